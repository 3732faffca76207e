/*
 * Serves lexical path operations. split breaks a path into an absolute flag and its non-empty
 * components, the free functions rewrite that list, and assemble joins it back with single
 * slashes. The "path" handlers check their arguments, call those functions and resolve or reject
 * the call. Only resolve reads the working folder. resolve_directory maps a base-directory number
 * to a folder through directory, which puts the App* entries under the application's identifier
 * inside their desktop folder.
 */
#include "path.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "call_args.hpp"
#include "shell/window.hpp"

namespace services::builtin {

namespace {

using shell::Json;

// A path cut at each slash; absolute records the leading slash so assemble can put it back.
struct Parts {
    bool absolute = false;
    std::vector<std::string_view> names;  // no empty names, no "." but a leading one
};

Parts split(std::string_view path) {
    Parts parts;
    parts.absolute = path.starts_with('/');
    std::size_t start = 0;
    // The bound is inclusive so the text after the last slash is read too; for "" one empty name
    // is seen and dropped, leaving no names.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(start, end - start);
        // A "." survives only as the first component of a relative path, so "./a/./b" yields [".",
        // "a", "b"] and "a/./b" yields ["a", "b"].
        if (!name.empty() && (name != "." || (!parts.absolute && parts.names.empty() && start == 0)))
            parts.names.push_back(name);
        start = end + 1;
    }
    return parts;
}

// An absolute empty list gives "/", while a relative empty list gives an empty string.
std::string assemble(bool absolute, const std::vector<std::string_view>& names) {
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += '/';
        out += names[i];
    }
    return out;
}

// The list is refused as a whole if it is not an array or if any item is not a string.
shell::Result<std::vector<std::string>> string_list(const shell::ServiceCall& call, std::string_view key) {
    auto value = required_arg(call, key);
    if (!value) return shell::make_error(value.error());
    if (!value.value()->is_array()) return shell::make_error(invalid_arg(call, key, "expected a list of strings"));
    std::vector<std::string> out;
    for (const auto& item : *value.value()) {
        if (!item.is_string()) return shell::make_error(invalid_arg(call, key, "expected a list of strings"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Empty pieces are skipped and the joined text is normalized, so an absolute piece in the middle
// does not restart the path: ["a", "/b", "c/"] gives "a/b/c".
std::string joined(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) {
        if (p.empty()) continue;
        if (!out.empty()) out += '/';
        out += p;
    }
    return normalize_path(out);
}

// Which desktop folder an App* directory lives in, and the folder below the identifier.
struct AppFolder {
    // parent is a desktop folder by the name BaseDirectories gives it; below is an extra folder
    // under the identifier, empty when there is none.
    std::string_view name, parent, below;
};
// For an identifier <id>, AppLog becomes <LocalData>/<id>/logs and AppConfig becomes
// <Config>/<id>.
constexpr AppFolder kAppFolders[] = {
    {"AppConfig", "Config", ""}, {"AppData", "Data", ""},       {"AppLocalData", "LocalData", ""},
    {"AppCache", "Cache", ""},   {"AppLog", "LocalData", "logs"},
};

// Turns a directory name back into its number by trying 1 through 999 against name_of, giving 0
// when no number in that range has the name.
long long number_of(std::string_view name) {
    for (long long n = 1; n < 1000; ++n)
        if (BaseDirectories::name_of(n) == name) return n;
    return 0;
}

}  // namespace

std::string normalize_path(std::string_view path) {
    Parts parts = split(path);
    std::vector<std::string_view> out;
    for (auto name : parts.names) {
        // The leading "." that split keeps is dropped here as well.
        if (name == ".") continue;
        if (name == "..") {
            // A ".." removes the previous real name. With nothing to remove it is kept in a
            // relative path and dropped in an absolute one, so "a/../../b" gives "../b" and
            // "/../x" gives "/x".
            if (!out.empty() && out.back() != "..") out.pop_back();
            else if (!parts.absolute) out.push_back(name);
            continue;
        }
        out.push_back(name);
    }
    std::string text = assemble(parts.absolute, out);
    // A path that folds away entirely, as "" or "a/.." does, is written as ".".
    return text.empty() ? "." : text;
}

std::optional<std::string> path_basename(std::string_view path) {
    Parts parts = split(path);
    // No names means the path was "/" or empty.
    if (parts.names.empty()) return std::nullopt;
    std::string_view last = parts.names.back();
    // A trailing "." remains only when the path is a lone leading dot, as in "./".
    if (last == ".." || last == ".") return std::nullopt;
    return std::string(last);
}

std::optional<std::string> path_dirname(std::string_view path) {
    Parts parts = split(path);
    if (parts.names.empty()) return std::nullopt;
    // Drops the last name without folding "..": "/a/b/" gives "/a" and "/a" gives "/".
    parts.names.pop_back();
    return assemble(parts.absolute, parts.names);
}

std::optional<std::string> path_extname(std::string_view path) {
    auto name = path_basename(path);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    // dot 0 is a leading dot, so ".bashrc" has no extension, while "a.tar.gz" gives "gz" without
    // the dot.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

PathService::PathService(BaseDirectories desktop, std::string resource_dir)
    : TableService("path"), desktop_(std::move(desktop)), resource_dir_(std::move(resource_dir)) {
    on("normalize", [](shell::ServiceCall& call) {
        auto path = string_arg(call, "path");
        if (!path) return call.reply.reject(path.error());
        call.reply.resolve(normalize_path(*path));
    });
    on("is_absolute", [](shell::ServiceCall& call) {
        auto path = string_arg(call, "path");
        if (!path) return call.reply.reject(path.error());
        call.reply.resolve(path->starts_with('/'));
    });
    on("basename", [](shell::ServiceCall& call) {
        auto path = string_arg(call, "path");
        if (!path) return call.reply.reject(path.error());
        auto ext = optional_string_arg(call, "ext");
        if (!ext) return call.reply.reject(ext.error());
        auto name = path_basename(*path);
        if (!name) return call.reply.reject("the path has no base name: " + *path);
        // ext is cut only when the name ends with it: "note.txt" with ".txt" gives "note". An
        // empty ext leaves the name as it is.
        if (*ext && !(*ext)->empty() && name->ends_with(**ext)) name->resize(name->size() - (*ext)->size());
        call.reply.resolve(*name);
    });
    on("dirname", [](shell::ServiceCall& call) {
        auto path = string_arg(call, "path");
        if (!path) return call.reply.reject(path.error());
        auto parent = path_dirname(*path);
        if (!parent) return call.reply.reject("the path has no parent folder: " + *path);
        call.reply.resolve(*parent);
    });
    on("extname", [](shell::ServiceCall& call) {
        auto path = string_arg(call, "path");
        if (!path) return call.reply.reject(path.error());
        auto ext = path_extname(*path);
        if (!ext) return call.reply.reject("the path has no extension: " + *path);
        call.reply.resolve(*ext);
    });
    on("join", [](shell::ServiceCall& call) {
        auto paths = string_list(call, "paths");
        if (!paths) return call.reply.reject(paths.error());
        call.reply.resolve(joined(*paths));
    });
    on("resolve", [](shell::ServiceCall& call) {
        auto paths = string_list(call, "paths");
        if (!paths) return call.reply.reject(paths.error());
        std::vector<std::string> from;
        // Read from the right: everything left of the last absolute path is dropped.
        for (auto it = paths->rbegin(); it != paths->rend(); ++it) {
            if (it->empty()) continue;
            // Pieces are prepended while walking from the right, and the walk stops after the
            // first absolute one: ["a", "/b", "c"] keeps ["/b", "c"] and gives "/b/c".
            from.insert(from.begin(), *it);
            if (it->starts_with('/')) break;
        }
        // When there is no absolute piece, including an empty or all-empty list, the working
        // folder goes first, so [] resolves to the normalized working folder.
        if (from.empty() || !from.front().starts_with('/')) {
            std::error_code error;
            auto cwd = std::filesystem::current_path(error);
            if (error) return call.reply.reject("failed to read the working folder: " + error.message());
            from.insert(from.begin(), cwd.string());
        }
        call.reply.resolve(joined(from));
    });
    on("resolve_directory", [this](shell::ServiceCall& call) {
        // Only the range is checked here; directory rejects numbers that name_of does not know.
        auto number = integer_arg(call, "directory", 1, 1000000);
        if (!number) return call.reply.reject(number.error());
        auto path = optional_string_arg(call, "path");
        if (!path) return call.reply.reject(path.error());
        auto folder = directory(call, *number);
        if (!folder) return call.reply.reject(folder.error());
        // A missing or empty path returns the folder as directory built it, without normalizing.
        if (!*path || (*path)->empty()) return call.reply.resolve(*folder);
        if ((*path)->starts_with('/'))
            return call.reply.reject(invalid_arg(call, "path", "expected a path relative to the base directory"));
        // The relative path is folded together with the folder, so any ".." in it removes the
        // folder's own trailing components.
        call.reply.resolve(normalize_path(*folder + "/" + **path));
    });
}

shell::Result<std::string> PathService::directory(const shell::ServiceCall& call, long long number) const {
    auto name = BaseDirectories::name_of(number);
    if (!name) return shell::make_error("unknown base directory: " + std::to_string(number));
    // Resource comes from the folder given to the constructor; an empty one means it is not
    // available.
    if (*name == "Resource") {
        if (resource_dir_.empty()) return shell::make_error("base directory Resource is not available");
        return resource_dir_;
    }
    for (const auto& app : kAppFolders) {
        if (app.name != *name) continue;
        const std::string& identifier = call.app.context().identifier;
        // The identifier becomes a single folder name, so an empty one, one with a slash, or "."
        // or ".." is refused rather than joined.
        if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." || identifier == "..")
            return shell::make_error("base directory " + std::string(*name) + " is not available");
        // The desktop parent is looked up by number through number_of, and its error is passed on.
        auto parent = desktop_.folder(number_of(app.parent));
        if (!parent) return shell::make_error(parent.error());
        std::string folder = *parent + "/" + identifier;
        if (!app.below.empty()) folder += "/" + std::string(app.below);
        return folder;
    }
    // Any other known name is left to the desktop directories.
    return desktop_.folder(number);
}

}  // namespace services::builtin
