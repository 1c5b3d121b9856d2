#pragma once

// The desktop around the windows: monitors, the pointer and the theme. Main thread only.

#include <cstddef>
#include <gtk/gtk.h>
#include <optional>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace velmora::platform::gtk {

[[nodiscard]] std::vector<monitor_details> monitors();
[[nodiscard]] std::optional<std::size_t> primary_monitor();
// The monitor's place in monitors(); nullopt for none.
[[nodiscard]] std::optional<std::size_t> index_of_monitor(GdkMonitor* monitor);
[[nodiscard]] std::pair<double, double> pointer_position();
// Whether the pointer's button of this press is still down now.
[[nodiscard]] bool button_still_held(const GdkEventButton& press);
[[nodiscard]] bool prefers_dark_theme();

} // namespace velmora::platform::gtk
