/*
 * Declares a 32 by 32 icon, four bytes per pixel: 4096.
 */
#pragma once

#include <array>
#include <cstdint>

namespace velmora::config {

inline constexpr int default_icon_size = 32;
extern const std::array<std::uint8_t, 4096> default_icon_rgba;

} // namespace velmora::config
