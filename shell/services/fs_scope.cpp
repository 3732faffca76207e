#include "fs_scope.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace services::fs {

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit

// Splits on '/' and drops empty pieces: "/a//b/" gives ["a","b"], "" gives none.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Inverse of split for absolute paths: no parts give "/", ["a","b"] gives "/a/b".
std::string join_parts(const std::vector<std::string>& parts) {
    if (parts.empty()) return "/";
    std::string out;
    for (const auto& part : parts) out.append("/").append(part);
    return out;
}

// Appends a name without doubling the slash at the root: ("/", "x") gives "/x".
std::string child(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out != "/") out.push_back('/');
    out.append(name);
    return out;
}

// For a normal absolute path: "/a/b" gives "/a", while "/a" and "/" give "/".
std::string parent_of(const std::string& normal) {
    const auto slash = normal.rfind('/');
    return slash == 0 ? "/" : normal.substr(0, slash);
}

// The trailing slash keeps "/home" from matching "/homework" as a prefix.
std::string prefix_of(const std::string& root) { return root == "/" ? root : root + "/"; }

}  // namespace

// Removes "." and repeated or trailing slashes and applies ".." without touching the disk:
// "/a/./b/../c/" gives "/a/c". A ".." above the root refuses the path instead of staying at "/",
// as do relative paths and NUL bytes.
std::optional<std::string> normalise_absolute(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> parts;
    for (auto part : split(path)) {
        if (part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
    return join_parts(parts);
}

// ".." may not climb above the base: with base "/h/u", "docs/../x" gives "/h/u/x" but "../v" gives
// nullopt, even if a later part would come back inside. An empty relative path gives the base
// itself.
std::optional<std::string> join_relative(std::string_view base, std::string_view relative) {
    if (relative.find('\0') != std::string_view::npos) return std::nullopt;
    if (!relative.empty() && relative.front() == '/') return std::nullopt;
    auto root = normalise_absolute(base);
    if (!root) return std::nullopt;
    std::vector<std::string> parts;
    for (auto part : split(*root)) parts.emplace_back(part);
    const std::size_t floor = parts.size();
    for (auto part : split(relative)) {
        if (part == ".") continue;
        if (part == "..") {
            if (parts.size() == floor) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
    return join_parts(parts);
}

// Follows every link one name at a time: a link's target parts go in front of what remains, an
// absolute target restarts from "/", and a relative one continues from the link's folder. Example:
// with /a/l pointing to ../b, "/a/l/c" goes "/a", then "/", "/b", "/b/c". Names that do not exist
// are kept as written, so a path to a file yet to be made still resolves.
shell::Result<std::string> resolve_links(const std::string& path) {
    if (!normalise_absolute(path)) return shell::make_error("not a normal absolute path");
    std::deque<std::string> pending;
    for (auto part : split(path)) pending.emplace_back(part);
    std::string result = "/";
    int hops = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") continue;
        // Only link targets put ".." into pending, since the input was checked to be normal.
        if (part == "..") {
            result = parent_of(result);
            continue;
        }
        std::string candidate = child(result, part);
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) {
            // What does not exist (yet) has no links to follow; a later ".."
            // from a link target still steps back over it lexically.
            if (errno == ENOENT || errno == ENOTDIR) {
                result = std::move(candidate);
                continue;
            }
            // Any other lstat error, such as EACCES, fails the whole resolution.
            return shell::make_error(std::strerror(errno));
        }
        if (!S_ISLNK(st.st_mode)) {
            result = std::move(candidate);
            continue;
        }
        if (++hops > kMaxLinkHops) return shell::make_error(std::strerror(ELOOP));
        // Sized from the link's reported length plus one; a reported size of 0 starts at 256.
        std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
        ssize_t length = 0;
        while (true) {
            length = ::readlink(candidate.c_str(), target.data(), target.size());
            if (length < 0) return shell::make_error(std::strerror(errno));
            // A result that fills the buffer may be cut short, so the buffer doubles and readlink
            // runs again, until it has grown past 65536.
            if (static_cast<std::size_t>(length) < target.size()) break;
            if (target.size() > 65536) return shell::make_error(std::strerror(ENAMETOOLONG));
            target.resize(target.size() * 2);
        }
        target.resize(static_cast<std::size_t>(length));
        if (target.empty()) return shell::make_error(std::strerror(ENOENT));
        if (target.front() == '/') result = "/";
        auto parts = split(target);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_front(*it);
    }
    return result;
}

// folder matches the root alone; children match names exactly one level below it ("/r/x", not
// "/r/x/y"); descendants match anything below it at any depth. Neither of the last two matches the
// root itself.
bool ScopePattern::matches(std::string_view normal_path) const {
    switch (form) {
    case Form::folder:
        return normal_path == root;
    case Form::children: {
        const std::string prefix = prefix_of(root);
        return normal_path.size() > prefix.size() && normal_path.starts_with(prefix) &&
               normal_path.find('/', prefix.size()) == std::string_view::npos;
    }
    case Form::descendants: {
        const std::string prefix = prefix_of(root);
        return normal_path.size() > prefix.size() && normal_path.starts_with(prefix);
    }
    }
    return false;
}

std::optional<ScopePattern> parse_pattern(std::string_view text, const VariableLookup& variables) {
    if (text.empty() || text.front() != '$') return std::nullopt;
    std::size_t end = 1;
    while (end < text.size() && text[end] != '/') {
        const char c = text[end];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
        ++end;
    }
    const std::string_view name = text.substr(1, end - 1);
    std::string_view rest = text.substr(end);
    if (name.empty()) return std::nullopt;

    ScopePattern pattern;
    if (rest.ends_with("/**")) {
        pattern.form = ScopePattern::Form::descendants;
        rest.remove_suffix(3);
    } else if (rest.ends_with("/*")) {
        pattern.form = ScopePattern::Form::children;
        rest.remove_suffix(2);
    }
    if (rest.find_first_of("*?[]{}") != std::string_view::npos) return std::nullopt;

    auto folder = variables ? variables(name) : std::nullopt;
    if (!folder) return std::nullopt;
    auto root = normalise_absolute(*folder + std::string(rest));
    if (!root) return std::nullopt;
    pattern.root = std::move(*root);
    return pattern;
}

// Compiles each scope's allow entries, then its deny entries; an entry is a string or an object
// whose "path" is one, and anything else, or a pattern that does not parse, is skipped.
CompiledScope::CompiledScope(const std::vector<const shell::PathScope*>& scopes, const VariableLookup& variables) {
    auto compile = [&](const nlohmann::json& entry, bool deny) {
        const nlohmann::json* text = &entry;
        if (entry.is_object()) {
            auto found = entry.find("path");
            if (found == entry.end()) return;
            text = &*found;
        }
        if (!text->is_string()) return;
        auto pattern = parse_pattern(text->get_ref<const std::string&>(), variables);
        if (!pattern) return;

        // The three copies differ only in root: lexical keeps the written root, resolved has its
        // links followed, and entry follows only the parent, so a root that is itself a link is
        // matched where it stands too.
        Pattern p{*pattern, *pattern, *pattern};
        auto resolved = resolve_links(pattern->root);
        auto parent = resolve_links(parent_of(pattern->root));
        // A root that cannot be examined lets nothing in, and still keeps out
        // what it denies by its written form.
        if (!resolved || !parent) {
            if (!deny) return;
        } else {
            p.resolved.root = resolved.value();
            // The root "/" has no last name to keep, so its entry form is "/" as well.
            p.entry.root = pattern->root == "/" ? "/" : child(parent.value(), pattern->root.substr(pattern->root.rfind('/') + 1));
        }
        (deny ? deny_ : allow_).push_back(std::move(p));
    };
    for (const auto* scope : scopes) {
        if (!scope) continue;
        for (const auto& entry : scope->allow) compile(entry, false);
        for (const auto& entry : scope->deny) compile(entry, true);
    }
}

bool CompiledScope::allows(const std::string& lexical, const std::string& resolved) const {
    bool lexical_in = false, resolved_in = false;
    for (const auto& p : allow_) {
        lexical_in = lexical_in || p.lexical.matches(lexical);
        resolved_in = resolved_in || p.resolved.matches(resolved);
    }
    if (!lexical_in || !resolved_in) return false;
    for (const auto& p : deny_)
        if (p.lexical.matches(lexical) || p.resolved.matches(resolved)) return false;
    return true;
}

// For a path whose last name is left unfollowed, such as a link itself or a folder about to be
// made: it must match an allow in resolved or entry form, and a deny in any of the three forms
// refuses it.
bool CompiledScope::allows_entry(const std::string& unfollowed) const {
    bool in = false;
    for (const auto& p : allow_) in = in || p.resolved.matches(unfollowed) || p.entry.matches(unfollowed);
    if (!in) return false;
    for (const auto& p : deny_)
        if (p.lexical.matches(unfollowed) || p.resolved.matches(unfollowed) || p.entry.matches(unfollowed)) return false;
    return true;
}

std::string forbidden(std::string_view caller_path) { return "forbidden path: " + std::string(caller_path); }

// After the main check, works out the unfollowed form: the parent with its links followed plus the
// last name as written. That differs from the resolved path only when the last name is a link, and
// then the link's own place must also pass allows_entry. The root "/" has no parent, so both forms
// stay equal.
shell::Result<ScopedPath> resolve_in_scope(const CompiledScope& scope, std::string_view base, std::string_view relative) {
    auto lexical = join_relative(base, relative);
    if (!lexical) return shell::make_error(forbidden(relative));
    auto resolved = resolve_links(*lexical);
    // A path whose links cannot be resolved is refused exactly like one outside the scope.
    if (!resolved || !scope.allows(*lexical, resolved.value())) return shell::make_error(forbidden(relative));

    ScopedPath out{resolved.value(), resolved.value()};
    if (*lexical != "/") {
        auto parent = resolve_links(parent_of(*lexical));
        if (!parent) return shell::make_error(forbidden(relative));
        out.unfollowed = child(parent.value(), lexical->substr(lexical->rfind('/') + 1));
        if (out.unfollowed != out.resolved && !scope.allows_entry(out.unfollowed))
            return shell::make_error(forbidden(relative));
    }
    return out;
}

}  // namespace services::fs
