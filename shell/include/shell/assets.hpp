#pragma once
// Page files compiled into the program, with the policy hashes of their scripts.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// One stored page file: a complete Brotli stream of the file's bytes.
struct AssetEntry {
    std::string_view key;                      // "/" + path relative to the page build
    std::span<const std::uint8_t> compressed;  // one Brotli stream, 22-bit window
};

enum class HashKind { script, style };

// A policy source such as 'sha256-<base64>'.
struct HashSource {
    HashKind kind = HashKind::script;
    std::string source;
};

struct ScriptHashes {
    std::vector<HashSource> script_hashes;                          // one per ".js" file
    std::map<std::string, std::vector<HashSource>> page_script_hashes;  // page key -> inline scripts
};

// Read-only map from key to stored bytes; safe to read from any thread.
class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(std::span<const AssetEntry> entries);

    [[nodiscard]] std::optional<std::span<const std::uint8_t>> get(std::string_view key) const;
    [[nodiscard]] bool contains(std::string_view key) const { return get(key).has_value(); }
    [[nodiscard]] std::span<const AssetEntry> entries() const { return entries_; }

private:
    std::span<const AssetEntry> entries_;  // sorted by key
};

// Decodes one stored stream; nothing when the stream is damaged or does not
// end exactly at the end of the stored bytes.
std::optional<std::string> decompress(std::span<const std::uint8_t> stream);

// The generated table compiled into the program (tools/asset-pack).
const AssetTable& embedded_assets();
const ScriptHashes& embedded_script_hashes();

}  // namespace shell
