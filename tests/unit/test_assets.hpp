/*
 * Compresses each given file with Brotli and wraps the results in a shell::AssetTable whose
 * entries point into storage that this object owns.
 */
#pragma once
// Builds small in-memory asset tables for tests.

#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.hpp"

namespace testing_assets {

class Table {
public:
    explicit Table(std::vector<std::pair<std::string, std::string>> files) {
        // Sorting first puts the entries in key order, which the packer's verify also demands of a
        // table.
        std::sort(files.begin(), files.end());
        for (auto& [key, content] : files) {
            keys_.push_back(key);
            std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
            size_t size = out.size();
            BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, content.size(),
                                  reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data());
            out.resize(size);
            streams_.push_back(std::move(out));
        }
        // Entries are built only after both vectors are complete, so no later push_back can move
        // the bytes they refer to.
        for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], streams_[i]});
        table_ = shell::AssetTable(entries_);
    }
    const shell::AssetTable& get() const { return table_; }

private:
    std::vector<std::string> keys_;
    std::vector<std::vector<std::uint8_t>> streams_;
    std::vector<shell::AssetEntry> entries_;
    shell::AssetTable table_;
};

}  // namespace testing_assets
