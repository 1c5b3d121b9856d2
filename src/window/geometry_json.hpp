#pragma once

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace velmora::commands {

// The reply shapes of positions, sizes and monitors, in physical pixels (logical pixels times the scale factor)
// and with their fixed member order.
[[nodiscard]] nlohmann::ordered_json pixel_position(int x, int y, int scale);
[[nodiscard]] nlohmann::ordered_json pixel_size(int width, int height, int scale);
[[nodiscard]] nlohmann::ordered_json pixel_point(double x, double y);
[[nodiscard]] nlohmann::ordered_json monitor_info(const platform::monitor_details& monitor);

} // namespace velmora::commands
