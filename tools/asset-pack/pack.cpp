#include "pack.hpp"

#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <glib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

namespace asset_pack {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_script_key(std::string_view key) { return ends_with(key, ".js"); }
bool is_page_key(std::string_view key) { return ends_with(key, ".html"); }

std::string shown(const fs::path& path) { return "\"" + path.string() + "\""; }

// ---- HTML scanning -------------------------------------------------------

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool iequals(std::string_view a, std::string_view lower_b) {
    return a.size() == lower_b.size() &&
           std::equal(a.begin(), a.end(), lower_b.begin(),
                      [](char x, char y) { return ascii_lower(x) == y; });
}

// Start of the end tag "</name" that closes a raw-text element, or npos.
std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name) {
    for (std::size_t p = html.find("</", from); p != std::string_view::npos; p = html.find("</", p + 1)) {
        const std::size_t after = p + 2 + name.size();
        if (after < html.size() && iequals(html.substr(p + 2, name.size()), name) &&
            (is_html_space(html[after]) || html[after] == '/' || html[after] == '>')) {
            return p;
        }
    }
    return std::string_view::npos;
}

struct StartTag {
    std::size_t end = 0;  // just past '>'
    bool has_src = false;
};

// Reads the attributes of a start tag from pos (just past its name);
// nothing when the document ends inside the tag.
std::optional<StartTag> read_attributes(std::string_view html, std::size_t pos) {
    StartTag tag;
    const auto stops_name = [](char c) { return is_html_space(c) || c == '/' || c == '>' || c == '='; };
    while (pos < html.size()) {
        const char c = html[pos];
        if (is_html_space(c) || c == '/') {
            ++pos;
            continue;
        }
        if (c == '>') {
            tag.end = pos + 1;
            return tag;
        }
        const std::size_t name_start = pos++;  // a leading '=' belongs to the name
        while (pos < html.size() && !stops_name(html[pos])) {
            ++pos;
        }
        if (iequals(html.substr(name_start, pos - name_start), "src")) {
            tag.has_src = true;
        }
        while (pos < html.size() && is_html_space(html[pos])) {
            ++pos;
        }
        if (pos < html.size() && html[pos] == '=') {
            ++pos;
            while (pos < html.size() && is_html_space(html[pos])) {
                ++pos;
            }
            if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
                const std::size_t close = html.find(html[pos], pos + 1);
                if (close == std::string_view::npos) {
                    return std::nullopt;
                }
                pos = close + 1;
            } else {
                while (pos < html.size() && !is_html_space(html[pos]) && html[pos] != '>') {
                    ++pos;
                }
            }
        }
    }
    return std::nullopt;
}

// The browser hashes the script text after its input preprocessing, which
// turns CR LF and lone CR into LF.
std::string normalise_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

constexpr std::array<std::string_view, 8> raw_text_elements = {
    "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"};

// ---- files ---------------------------------------------------------------

std::string read_file(const fs::path& path) {
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        throw PackError("cannot read " + shown(path) + ": " + std::strerror(errno));
    }
    std::string bytes;
    std::array<char, 65536> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
        bytes.append(buffer.data(), n);
    }
    if (std::ferror(file.get())) {
        throw PackError("cannot read " + shown(path) + ": " + std::strerror(errno));
    }
    return bytes;
}

bool is_within(const fs::path& root, const fs::path& path) {
    const auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end();
}

std::string file_name_bytes(const fs::path& path) {
    const std::u8string name = path.filename().u8string();
    return {name.begin(), name.end()};
}

class Walker {
public:
    explicit Walker(fs::path root) : root_(std::move(root)) {
        std::error_code ec;
        if (!fs::is_directory(root_, ec)) {
            throw PackError("page build folder " + shown(root_) + " is not a folder");
        }
        root_canonical_ = fs::canonical(root_, ec);
        if (ec) {
            throw PackError("cannot resolve " + shown(root_) + ": " + ec.message());
        }
    }

    PageBuild walk() {
        chain_.push_back(root_canonical_);
        walk_folder(root_, "");
        std::sort(build_.files.begin(), build_.files.end(),
                  [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
        return std::move(build_);
    }

private:
    void walk_folder(const fs::path& folder, const std::string& key_prefix) {
        build_.inputs.push_back(folder);
        std::vector<fs::path> children;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            children.push_back(it->path());
        }
        if (ec) {
            throw PackError("cannot list " + shown(folder) + ": " + ec.message());
        }
        for (const fs::path& child : children) {
            visit(child, key_prefix + "/" + checked_name(child));
        }
    }

    void visit(const fs::path& path, const std::string& key) {
        std::error_code ec;
        fs::file_status status = fs::symlink_status(path, ec);
        if (ec) {
            throw PackError("cannot read " + shown(path) + ": " + ec.message());
        }
        fs::path resolved;
        if (fs::is_symlink(status)) {
            resolved = fs::canonical(path, ec);
            if (ec) {
                throw PackError("cannot read " + shown(path) + ": broken symlink (" + ec.message() + ")");
            }
            if (!is_within(root_canonical_, resolved)) {
                throw PackError(shown(path) + " is a symlink to " + shown(resolved) +
                                ", outside the page build folder");
            }
            status = fs::status(resolved, ec);
            if (ec) {
                throw PackError("cannot read " + shown(path) + ": " + ec.message());
            }
        }
        if (fs::is_directory(status)) {
            if (resolved.empty()) {
                resolved = fs::canonical(path, ec);
                if (ec) {
                    throw PackError("cannot resolve " + shown(path) + ": " + ec.message());
                }
            }
            if (std::find(chain_.begin(), chain_.end(), resolved) != chain_.end()) {
                throw PackError(shown(path) + " links back to a folder that contains it");
            }
            chain_.push_back(resolved);
            walk_folder(path, key);
            chain_.pop_back();
        } else if (fs::is_regular_file(status)) {
            build_.files.push_back({key, path, read_file(path)});
            build_.inputs.push_back(path);
        } else {
            throw PackError(shown(path) + " is neither a regular file nor a folder");
        }
    }

    // A name with control characters in it is a stray in a page build; such a
    // key could also never be asked for by the web view.
    static std::string checked_name(const fs::path& path) {
        std::string name = file_name_bytes(path);
        for (const char c : name) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f) {
                throw PackError(shown(path) + " has a control character in its name");
            }
        }
        return name;
    }

    fs::path root_;
    fs::path root_canonical_;
    std::vector<fs::path> chain_;  // canonical folders being walked, for loop detection
    PageBuild build_;
};

// ---- checks --------------------------------------------------------------

class Problems {
public:
    void add(std::string message) { messages_.push_back(std::move(message)); }

    void throw_if_any() const {
        if (messages_.empty()) {
            return;
        }
        std::string text = "the asset table does not match the page build:";
        for (const std::string& m : messages_) {
            text += "\n  " + m;
        }
        throw PackError(text);
    }

private:
    std::vector<std::string> messages_;
};

std::vector<std::string> page_hashes(std::string_view key, std::string_view html) {
    std::vector<std::string> hashes;
    try {
        for (const std::string& script : inline_scripts(html)) {
            hashes.push_back(sha256_source(script));
        }
    } catch (const PackError& e) {
        throw PackError(std::string(key) + ": " + e.what());
    }
    return hashes;
}

// Make-style escaping as Ninja and CMake read depfiles: a space or '#' gets a
// backslash, and backslashes right before one are doubled.
std::string depfile_escape(const fs::path& path) {
    const std::string text = path.string();
    std::string out;
    std::size_t backslashes = 0;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            throw PackError("cannot list " + shown(path) + " in a depfile: line break in its name");
        }
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == ' ' || c == '#') {
            out.append(2 * backslashes + 1, '\\');
        } else {
            out.append(backslashes, '\\');
            if (c == '$') {
                out.push_back('$');
            }
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes, '\\');
    return out;
}

}  // namespace

// ---- public --------------------------------------------------------------

std::string sha256_source(std::string_view bytes) {
    const std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                         &g_checksum_free);
    // g_checksum_update takes a signed length; feed large inputs in pieces.
    constexpr std::size_t piece = std::size_t{1} << 30;
    for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
        const std::size_t n = std::min(piece, bytes.size() - offset);
        g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data() + offset),
                          static_cast<gssize>(n));
    }
    std::array<guint8, 32> digest{};
    gsize digest_size = digest.size();
    g_checksum_get_digest(checksum.get(), digest.data(), &digest_size);
    const std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(digest.data(), digest_size), &g_free);
    return std::string("'sha256-") + base64.get() + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> scripts;
    std::size_t pos = 0;
    while ((pos = html.find('<', pos)) != std::string_view::npos) {
        const std::string_view rest = html.substr(pos);
        if (rest.starts_with("<!--")) {
            if (rest.starts_with("<!-->")) {
                pos += 5;
                continue;
            }
            if (rest.starts_with("<!--->")) {
                pos += 6;
                continue;
            }
            const std::size_t end = html.find("-->", pos + 4);
            if (end == std::string_view::npos) {
                break;  // the rest of the document is a comment
            }
            pos = end + 3;
            continue;
        }
        const char next = rest.size() > 1 ? rest[1] : '\0';
        if (next == '!' || next == '?' || next == '/') {
            // Doctype, bogus comment or end tag: nothing of interest up to '>'.
            const std::size_t end = html.find('>', pos + 1);
            if (end == std::string_view::npos) {
                break;
            }
            pos = end + 1;
            continue;
        }
        if (!is_ascii_alpha(next)) {
            ++pos;
            continue;
        }
        std::size_t name_end = pos + 1;
        while (name_end < html.size() && !is_html_space(html[name_end]) && html[name_end] != '/' &&
               html[name_end] != '>') {
            ++name_end;
        }
        std::string name(html.substr(pos + 1, name_end - pos - 1));
        std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
        const std::optional<StartTag> tag = read_attributes(html, name_end);
        if (!tag) {
            break;  // the document ends inside a tag
        }
        pos = tag->end;
        if (name == "script") {
            const std::size_t close = find_end_tag(html, pos, "script");
            if (close == std::string_view::npos) {
                throw PackError("a script element has no </script>");
            }
            if (!tag->has_src) {
                scripts.push_back(normalise_newlines(html.substr(pos, close - pos)));
            }
            pos = close;
        } else if (name == "plaintext") {
            break;
        } else if (std::find(raw_text_elements.begin(), raw_text_elements.end(), name) !=
                   raw_text_elements.end()) {
            const std::size_t close = find_end_tag(html, pos, name);
            if (close == std::string_view::npos) {
                break;
            }
            pos = close;
        }
    }
    return scripts;
}

int stream_window_bits(std::span<const std::uint8_t> stream) {
    if (stream.empty()) {
        return 0;
    }
    const std::uint8_t first = stream[0];
    if ((first & 1U) == 0) {
        return 16;
    }
    const int n = (first >> 1U) & 7U;
    if (n != 0) {
        return 17 + n;
    }
    const int m = (first >> 4U) & 7U;
    if (m == 0) {
        return 17;
    }
    return m == 1 ? 0 : 8 + m;  // m == 1 marks the non-standard large window
}

std::vector<std::uint8_t> compress(std::string_view bytes, std::string_view key) {
    const std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> state(
        BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
    if (!state) {
        throw PackError("cannot create a Brotli encoder");
    }
    constexpr std::array<std::string_view, 7> text_suffixes = {".html", ".js", ".css", ".svg",
                                                               ".json", ".txt", ".map"};
    const bool text = std::any_of(text_suffixes.begin(), text_suffixes.end(),
                                  [&](std::string_view s) { return ends_with(key, s); });
    const auto size_hint = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
    if (!BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_QUALITY, 11) ||
        !BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_LGWIN, window_bits) ||
        !BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_MODE, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC) ||
        !BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_SIZE_HINT, size_hint)) {
        throw PackError("cannot configure the Brotli encoder");
    }

    const auto* next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t available_in = bytes.size();
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 65536> buffer{};
    while (!BrotliEncoderIsFinished(state.get())) {
        std::uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        if (!BrotliEncoderCompressStream(state.get(), BROTLI_OPERATION_FINISH, &available_in, &next_in,
                                         &available_out, &next_out, nullptr)) {
            throw PackError("Brotli encoder failed on " + std::string(key));
        }
        out.insert(out.end(), buffer.data(), next_out);
    }
    return out;
}

PageBuild read_page_build(const fs::path& dir) {
    PageBuild build = Walker(fs::absolute(dir)).walk();
    if (build.files.empty()) {
        throw PackError("page build folder " + shown(dir) + " holds no files");
    }
    return build;
}

PackedTable pack(const PageBuild& build) {
    PackedTable table;
    std::set<std::string> seen_scripts;
    for (const SourceFile& file : build.files) {
        table.files.push_back({file.key, compress(file.bytes, file.key)});
        if (is_script_key(file.key)) {
            std::string hash = sha256_source(file.bytes);
            // Identical script files share one policy source.
            if (seen_scripts.insert(hash).second) {
                table.script_hashes.push_back(std::move(hash));
            }
        }
        if (is_page_key(file.key)) {
            table.page_script_hashes[file.key] = page_hashes(file.key, file.bytes);
        }
    }
    return table;
}

void verify(const fs::path& dir, const PackedTable& table) {
    const PageBuild now = read_page_build(dir);
    Problems problems;

    for (std::size_t i = 1; i < table.files.size(); ++i) {
        if (!(table.files[i - 1].key < table.files[i].key)) {
            problems.add("keys not strictly sorted at " + table.files[i].key);
        }
    }

    std::map<std::string, std::string_view> on_disk;
    for (const SourceFile& file : now.files) {
        on_disk.emplace(file.key, file.bytes);
    }
    std::set<std::string> stored_keys;
    std::map<std::string, std::string> script_digests;  // hash -> first key with it
    std::set<std::string> page_keys;
    for (const PackedFile& file : table.files) {
        stored_keys.insert(file.key);
        if (is_page_key(file.key)) {
            page_keys.insert(file.key);
        }
        if (stream_window_bits(file.stream) != window_bits) {
            problems.add(file.key + ": stream is not written with a " + std::to_string(window_bits) + "-bit window");
        }
        const std::optional<std::string> decoded = shell::decompress(file.stream);
        if (!decoded) {
            problems.add(file.key + ": stored stream does not decode, or does not end at the end of its bytes");
            continue;
        }
        const auto disk = on_disk.find(file.key);
        if (disk == on_disk.end()) {
            problems.add(file.key + ": stored, but no longer in the page build");
        } else if (*decoded != disk->second) {
            problems.add(file.key + ": stored stream differs from the file (the page build changed while packing?)");
        }
        if (is_script_key(file.key)) {
            script_digests.emplace(sha256_source(*decoded), file.key);
        }
        if (is_page_key(file.key)) {
            const auto listed = table.page_script_hashes.find(file.key);
            if (listed == table.page_script_hashes.end()) {
                problems.add(file.key + ": page has no entry in page_script_hashes");
                continue;
            }
            const std::vector<std::string> actual = page_hashes(file.key, *decoded);
            if (actual.size() != listed->second.size()) {
                problems.add(file.key + ": page has " + std::to_string(actual.size()) + " inline scripts, but " +
                             std::to_string(listed->second.size()) + " hashes are listed");
            }
            for (std::size_t i = 0; i < std::min(actual.size(), listed->second.size()); ++i) {
                if (actual[i] != listed->second[i]) {
                    problems.add(file.key + ": inline script " + std::to_string(i + 1) + " hashes to " + actual[i] +
                                 ", but " + listed->second[i] + " is listed");
                }
            }
        }
    }
    for (const SourceFile& file : now.files) {
        if (!stored_keys.contains(file.key)) {
            problems.add(file.key + ": in the page build, but not stored");
        }
    }

    std::set<std::string> listed_scripts;
    for (const std::string& hash : table.script_hashes) {
        if (!listed_scripts.insert(hash).second) {
            problems.add("script hash " + hash + " is listed twice");
        } else if (!script_digests.contains(hash)) {
            problems.add("script hash " + hash + " belongs to no stored script");
        }
    }
    for (const auto& [hash, key] : script_digests) {
        if (!listed_scripts.contains(hash)) {
            problems.add(key + ": script's hash " + hash + " is not listed");
        }
    }
    for (const auto& [key, hashes] : table.page_script_hashes) {
        if (!page_keys.contains(key)) {
            problems.add(key + ": listed in page_script_hashes, but no such page is stored");
        }
    }

    problems.throw_if_any();
}

std::string cpp_string_literal(std::string_view text) {
    static constexpr char digits[] = "01234567";
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
            out.push_back(c);
        } else {
            // Three-digit octal escapes cannot run into a following character.
            out.push_back('\\');
            out.push_back(digits[(byte >> 6U) & 7U]);
            out.push_back(digits[(byte >> 3U) & 7U]);
            out.push_back(digits[byte & 7U]);
        }
    }
    out.push_back('"');
    return out;
}

std::string render_source(const PackedTable& table) {
    if (table.files.empty()) {
        throw PackError("no files to embed");
    }
    std::ostringstream out;
    out << "// Generated by asset-pack from the page build. Do not edit.\n"
           "\n"
           "#include <cstdint>\n"
           "#include <span>\n"
           "#include <string>\n"
           "#include <string_view>\n"
           "\n"
           "#include \"shell/assets.hpp\"\n"
           "\n"
           "namespace {\n";
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < table.files.size(); ++i) {
        out << "\nconstexpr std::uint8_t asset_" << i << "[] = {";
        const std::vector<std::uint8_t>& stream = table.files[i].stream;
        for (std::size_t b = 0; b < stream.size(); ++b) {
            out << (b % 16 == 0 ? "\n    " : " ") << "0x" << hex[stream[b] >> 4U] << hex[stream[b] & 15U] << ',';
        }
        out << "\n};\n";
    }
    out << "\nconstexpr shell::AssetEntry asset_entries[] = {\n";
    for (std::size_t i = 0; i < table.files.size(); ++i) {
        const std::string& key = table.files[i].key;
        out << "    {std::string_view{" << cpp_string_literal(key) << ", " << key.size()
            << "}, std::span<const std::uint8_t>{asset_" << i << "}},\n";
    }
    out << "};\n"
           "\n"
           "}  // namespace\n"
           "\n"
           "namespace shell {\n"
           "\n"
           "const AssetTable& embedded_assets() {\n"
           "    static const AssetTable table{std::span<const AssetEntry>{asset_entries}};\n"
           "    return table;\n"
           "}\n"
           "\n"
           "const ScriptHashes& embedded_script_hashes() {\n"
           "    static const ScriptHashes hashes = [] {\n"
           "        ScriptHashes h;\n";
    for (const std::string& hash : table.script_hashes) {
        out << "        h.script_hashes.push_back({HashKind::script, std::string{" << cpp_string_literal(hash) << ", "
            << hash.size() << "}});\n";
    }
    for (const auto& [key, hashes] : table.page_script_hashes) {
        out << "        {\n"
               "            auto& page = h.page_script_hashes[std::string{"
            << cpp_string_literal(key) << ", " << key.size() << "}];\n";
        for (const std::string& hash : hashes) {
            out << "            page.push_back({HashKind::script, std::string{" << cpp_string_literal(hash) << ", "
                << hash.size() << "}});\n";
        }
        out << "        }\n";
    }
    out << "        return h;\n"
           "    }();\n"
           "    return hashes;\n"
           "}\n"
           "\n"
           "}  // namespace shell\n";
    return out.str();
}

std::string render_depfile(const fs::path& output, const PageBuild& build) {
    std::string out = depfile_escape(output) + ":";
    for (const fs::path& input : build.inputs) {
        out += " \\\n  " + depfile_escape(input);
    }
    out += "\n";
    return out;
}

void write_atomically(const fs::path& path, std::string_view content) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw PackError("cannot create " + shown(folder) + ": " + ec.message());
    }
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        throw PackError("cannot create a temporary file beside " + shown(path) + ": " + std::strerror(errno));
    }
    const auto fail = [&](const std::string& what) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        throw PackError(what + " " + shown(temp) + ": " + std::strerror(saved));
    };
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
        fail("cannot finish");
    }
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        throw PackError("cannot finish " + shown(temp) + ": " + std::strerror(saved));
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        throw PackError("cannot replace " + shown(path) + ": " + std::strerror(saved));
    }
}

int run(std::span<const std::string_view> args, std::ostream& err) {
    static constexpr std::string_view usage = "usage: asset-pack [--depfile FILE] <page-build-dir> <output.cpp>\n";
    std::vector<std::string_view> positional;
    std::optional<fs::path> depfile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--depfile") {
            if (i + 1 == args.size()) {
                err << usage;
                return 2;
            }
            depfile = fs::path(args[++i]);
        } else if (args[i].starts_with("--")) {
            err << "asset-pack: unknown option " << args[i] << '\n' << usage;
            return 2;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) {
        err << usage;
        return 2;
    }

    try {
        const fs::path page_dir = fs::absolute(fs::path(positional[0]));
        const fs::path output = fs::absolute(fs::path(positional[1]));
        const PageBuild build = read_page_build(page_dir);
        // Writing into the page build would pack the table into itself next time.
        const fs::path page_canonical = fs::canonical(page_dir);
        for (const std::optional<fs::path>& target : {std::optional<fs::path>(output), depfile}) {
            if (target && is_within(page_canonical, fs::weakly_canonical(fs::absolute(*target)))) {
                throw PackError(shown(*target) + " lies inside the page build folder");
            }
        }
        const PackedTable table = pack(build);
        verify(page_dir, table);
        write_atomically(output, render_source(table));
        if (depfile) {
            write_atomically(*depfile, render_depfile(output, build));
        }
        return 0;
    } catch (const std::exception& e) {
        err << "asset-pack: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace asset_pack
