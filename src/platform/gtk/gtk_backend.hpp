#pragma once

// The only way into the GTK backend from outside src/platform/gtk: no GTK types cross this header.

#include <memory>
#include <string>

#include "platform/platform.hpp"

namespace velmora::platform::gtk {

// Initialises GTK (preferring X11, where window positions and the pointer are real) and silences the window
// layer's diagnostics; windows are classed under the reverse-domain application identifier. Call once, on the main
// thread.
[[nodiscard]] std::unique_ptr<backend> make_backend(const std::string& application_id);

} // namespace velmora::platform::gtk
