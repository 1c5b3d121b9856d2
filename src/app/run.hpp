#pragma once

#include <functional>
#include <memory>

#include "platform/platform.hpp"

namespace velmora::app {

using backend_factory = std::function<std::unique_ptr<platform::backend>()>;

// The start-up sequence, then the event loop; ends the process with the loop's exit status.
[[noreturn]] void run(const backend_factory& make_backend);

} // namespace velmora::app
