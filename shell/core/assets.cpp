#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace shell {

AssetTable::AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {
    // Lookup is a binary search, so an unsorted or duplicated key would hide files.
    const auto out_of_order = std::adjacent_find(
        entries_.begin(), entries_.end(),
        [](const AssetEntry& a, const AssetEntry& b) { return !(a.key < b.key); });
    if (out_of_order != entries_.end()) {
        throw std::invalid_argument("asset keys not strictly sorted at \"" +
                                    std::string(out_of_order->key) + "\"");
    }
}

std::optional<std::span<const std::uint8_t>> AssetTable::get(std::string_view key) const {
    const auto it = std::lower_bound(
        entries_.begin(), entries_.end(), key,
        [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
    if (it == entries_.end() || it->key != key) {
        return std::nullopt;
    }
    return it->compressed;
}

std::optional<std::string> decompress(std::span<const std::uint8_t> stream) {
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) {
        return std::nullopt;
    }

    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    std::string out;
    // The decoder keeps the output in its own ring buffer and hands it over
    // piecewise, so no output size has to be guessed up front.
    for (;;) {
        std::size_t available_out = 0;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
        while (BrotliDecoderHasMoreOutput(state.get())) {
            std::size_t size = 0;
            const std::uint8_t* chunk = BrotliDecoderTakeOutput(state.get(), &size);
            out.append(reinterpret_cast<const char*>(chunk), size);
        }
        switch (result) {
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0) {
                    return std::nullopt;  // bytes after the end of the stream
                }
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
        return std::nullopt;
    }
}

}  // namespace shell
