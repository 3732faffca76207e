/*
 * Embeds a 16 x 16 image at four bytes per pixel and hands it out as the default window icon.
 */
#include <array>
#include <cstdint>

#include "app_config/app_context.hpp"

namespace app_config {

namespace {
constexpr std::array<std::uint8_t, 16 * 16 * 4> kIcon{
#include "default_icon.inc"
};
}  // namespace

shell::IconImage default_window_icon() { return {kIcon, 16, 16}; }

}  // namespace app_config
