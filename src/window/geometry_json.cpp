/*
 * Turns logical window and monitor geometry into the JSON objects that replies carry. monitor_info
 * builds on pixel_position and pixel_size and passes the monitor's one scale to both, so the full
 * area and the work area come out in the same units, while pixel_point writes its values as they
 * are and leaves scaling to the caller.
 */
#include "window/geometry_json.hpp"

#include <cmath>
#include <cstdint>

namespace velmora::commands {

nlohmann::ordered_json pixel_position(int x, int y, int scale) {
    nlohmann::ordered_json position;
    // Computed wide: a far-off window times a large scale must not overflow int.
    position["x"] = static_cast<std::int64_t>(x) * scale;
    position["y"] = static_cast<std::int64_t>(y) * scale;
    return position;
}

nlohmann::ordered_json pixel_size(int width, int height, int scale) {
    nlohmann::ordered_json size;
    // Negative inputs count as 0 before the cast, which would otherwise wrap them to huge values:
    // width -5 at scale 2 gives 0, and 800 gives 1600.
    size["width"] = static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(scale, 0));
    size["height"] = static_cast<std::uint64_t>(std::max(height, 0)) * static_cast<std::uint64_t>(std::max(scale, 0));
    return size;
}

nlohmann::ordered_json pixel_point(double x, double y) {
    nlohmann::ordered_json point;
    point["x"] = x;
    point["y"] = y;
    return point;
}

nlohmann::ordered_json monitor_info(const platform::monitor_details& monitor) {
    nlohmann::ordered_json info;
    // A nameless monitor keeps the member, with null as its value.
    info["name"] = monitor.name ? nlohmann::ordered_json(*monitor.name) : nlohmann::ordered_json(nullptr);
    const auto& g = monitor.geometry;
    const auto& w = monitor.work_area;
    info["size"] = pixel_size(g.width, g.height, monitor.scale);
    info["position"] = pixel_position(g.x, g.y, monitor.scale);
    nlohmann::ordered_json work;
    work["position"] = pixel_position(w.x, w.y, monitor.scale);
    work["size"] = pixel_size(w.width, w.height, monitor.scale);
    info["workArea"] = std::move(work);
    info["scaleFactor"] = static_cast<double>(monitor.scale);
    return info;
}

} // namespace velmora::commands
