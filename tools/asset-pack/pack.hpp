#pragma once
// Turns a page build folder into the compiled-in asset table source.

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace asset_pack {

class PackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int window_bits = 22;

struct SourceFile {
    std::string key;              // "/" + path relative to the page build, "/" separators
    std::filesystem::path path;   // where the bytes were read from
    std::string bytes;
};

struct PageBuild {
    std::vector<SourceFile> files;              // sorted by key
    std::vector<std::filesystem::path> inputs;  // every folder and file read, for the depfile
};

struct PackedFile {
    std::string key;
    std::vector<std::uint8_t> stream;  // one Brotli stream of the file
};

struct PackedTable {
    std::vector<PackedFile> files;                                  // sorted by key
    std::vector<std::string> script_hashes;                         // one per distinct ".js" digest
    std::map<std::string, std::vector<std::string>> page_script_hashes;  // ".html" key -> inline scripts
};

// "'sha256-" + padded standard Base64 of the SHA-256 of bytes + "'".
std::string sha256_source(std::string_view bytes);

// Text of every inline script element (no src attribute) of an HTML document,
// in document order, as the browser hashes it (line breaks normalised to LF).
std::vector<std::string> inline_scripts(std::string_view html);

// Window size announced in a Brotli stream header; 0 when the header is unreadable.
int stream_window_bits(std::span<const std::uint8_t> stream);

std::vector<std::uint8_t> compress(std::string_view bytes, std::string_view key);

// Reads every file below dir, following symlinks that stay inside it.
PageBuild read_page_build(const std::filesystem::path& dir);

PackedTable pack(const PageBuild& build);

// Checks the table against the folder as it is now: every stream decodes to
// the file's current bytes, and the hash lists match the decoded files exactly.
void verify(const std::filesystem::path& dir, const PackedTable& table);

std::string cpp_string_literal(std::string_view text);
std::string render_source(const PackedTable& table);
std::string render_depfile(const std::filesystem::path& output, const PageBuild& build);

// Replaces path with content, or leaves it untouched on failure.
void write_atomically(const std::filesystem::path& path, std::string_view content);

// asset-pack [--depfile FILE] <page-build-dir> <output.cpp>; returns the exit status.
int run(std::span<const std::string_view> args, std::ostream& err);

}  // namespace asset_pack
