#pragma once
// A decoded picture the page holds by number (the image service makes them;
// menus and trays take them as icons). Pixels are straight, not premultiplied,
// RGBA, row by row with no padding: rgba.size() == width * height * 4.

#include <cstdint>
#include <vector>

namespace shell {

struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace shell
