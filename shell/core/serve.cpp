/*
 * Serves the application's bundled assets and builds each page's content security policy.
 * resolve_asset_path turns a request path into a key of the asset table, and serve_asset
 * decompresses the stored file and sets its type and headers. HTML pages get a
 * Content-Security-Policy from page_policy, which parses the configured policy into directives,
 * adds 'self', nonces and script or style hashes to script-src and style-src unless additions are
 * disabled, and writes the directives back out joined by "; ".
 */
#include "shell/serve.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An all-whitespace text gives an empty view; otherwise leading and trailing spaces, tabs and line
// breaks are cut.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Splits on spaces and tabs only; runs of them yield no empty words.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto start = text.find_first_not_of(" \t", pos);
        if (start == std::string_view::npos) break;
        const auto end = text.find_first_of(" \t", start);
        words.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        pos = end == std::string_view::npos ? text.size() : end;
    }
    return words;
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

std::vector<Directive> split_policy(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t pos = 0;
    // The <= lets the segment after the last ';' be read; e.g. "a b; c" gives directive a with
    // source b and directive c with none, and empty segments such as ";;" add nothing.
    while (pos <= policy.size()) {
        auto end = policy.find(';', pos);
        if (end == std::string_view::npos) end = policy.size();
        auto words = split_words(trim(policy.substr(pos, end - pos)));
        if (!words.empty()) {
            Directive d{words.front(), {words.begin() + 1, words.end()}};
            directives.push_back(std::move(d));
        }
        pos = end + 1;
    }
    return directives;
}

void add_source(Directive& d, const std::string& source) {
    // A source already present is not added again, so the order of first appearance is kept.
    if (std::find(d.sources.begin(), d.sources.end(), source) == d.sources.end()) d.sources.push_back(source);
}

void add_to_directive(std::vector<Directive>& directives, const std::string& name,
                      const std::vector<std::string>& additions) {
    // With nothing to add, a directive is neither created nor given 'self'.
    if (additions.empty()) return;
    auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
        directives.push_back({name, {}});
        it = directives.end() - 1;
    }
    // 'self' goes first into a new directive so the app's own files stay allowed; an existing
    // directive gets it appended only when absent.
    add_source(*it, "'self'");
    for (const auto& source : additions) add_source(*it, source);
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two characters after it; "a%20b" becomes "a b", while "%zz" or a trailing
        // "%2" pass through unchanged. One pass only, so "%2541" becomes "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<std::string> resolve_asset_path(const AssetTable& table, std::string_view request_path,
                                              const MissLogger& log_miss) {
    std::string_view raw = request_path;
    // One trailing slash is dropped before decoding, so "/docs/" is looked up as "/docs".
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    // e.g. "/about" tries "/about", "/about.html", "/about/index.html" and finally "/index.html",
    // so an unknown path falls back to the root page when the table has one.
    const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html", "index.html"};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string key = "/" + candidates[i];
        if (table.contains(key)) return key;
        // log_miss gets each missed candidate and the one tried next, with "" after the last.
        if (log_miss) log_miss(candidates[i], i + 1 < candidates.size() ? std::string_view(candidates[i + 1]) : "");
    }
    return std::nullopt;
}

std::string content_type_for(std::string_view key) {
    static const std::array<std::pair<std::string_view, std::string_view>, 16> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".txt", "text/plain"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
    }};
    // The first suffix in table order decides, and matching is case-sensitive, so "/x.min.js" is
    // text/javascript while ".PNG" gets application/octet-stream.
    for (const auto& [ext, type] : types)
        if (key.ends_with(ext)) return std::string(type);
    return "application/octet-stream";
}

std::string page_policy(const SecuritySettings& security, const ScriptHashes& hashes, std::string_view page_key,
                        const std::vector<std::string>& script_nonces, const std::vector<std::string>& style_nonces) {
    auto directives = split_policy(security.content_security_policy);
    if (!security.policy_additions_disabled) {
        std::vector<std::string> scripts;
        for (const auto& nonce : script_nonces) scripts.push_back("'nonce-" + nonce + "'");
        // The shared hash list holds both kinds; this loop takes the script hashes and the next
        // one the style hashes.
        for (const auto& h : hashes.script_hashes)
            if (h.kind == HashKind::script) scripts.push_back(h.source);
        std::vector<std::string> styles;
        for (const auto& nonce : style_nonces) styles.push_back("'nonce-" + nonce + "'");
        for (const auto& h : hashes.script_hashes)
            if (h.kind == HashKind::style) styles.push_back(h.source);
        // Hashes for this page alone follow the shared ones, each going to script-src or style-src
        // by its kind.
        if (auto page = hashes.page_script_hashes.find(std::string(page_key)); page != hashes.page_script_hashes.end()) {
            for (const auto& h : page->second) (h.kind == HashKind::script ? scripts : styles).push_back(h.source);
        }
        add_to_directive(directives, "script-src", scripts);
        add_to_directive(directives, "style-src", styles);
    }
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

std::optional<SchemeResponse> serve_asset(const AppContext& context, std::string_view request_path,
                                          const MissLogger& log_miss) {
    // Each failure here, no table, an unresolved path, a missing entry or failed decompression,
    // gives nullopt with no reason.
    if (!context.assets) return std::nullopt;
    auto key = resolve_asset_path(*context.assets, request_path, log_miss);
    if (!key) return std::nullopt;
    auto stored = context.assets->get(*key);
    if (!stored) return std::nullopt;
    auto body = decompress(*stored);
    if (!body) return std::nullopt;

    SchemeResponse response;
    response.mime = content_type_for(*key);
    response.headers["Content-Type"] = response.mime;
    // No answer of ours is shown inside a frame: a frame holding one of the
    // files that come without the page's policy (a text file, the icon) would
    // run scripts outside that policy, and the page itself has no frames.
    response.headers["X-Frame-Options"] = "DENY";
    if (key->ends_with(".html")) {
        // With no script hashes configured an empty set is used, and with no nonces either the
        // configured policy goes out with only its spacing rewritten.
        static const ScriptHashes none;
        response.headers["Content-Security-Policy"] =
            page_policy(context.security, context.script_hashes ? *context.script_hashes : none, *key);
    }
    response.body = std::move(*body);
    return response;
}

}  // namespace shell
