#pragma once

#include <functional>
#include <memory>

#include "app/shell_context.hpp"
#include "platform/platform.hpp"

namespace velmora::app {

// Given the application identifier, under which the desktop groups the windows.
using backend_factory = std::function<std::unique_ptr<platform::backend>(const std::string& application_id)>;
using context_builder = std::expected<ShellContext, std::string> (*)();

// The start-up sequence, then the event loop; ends the process with the loop's exit status. The builder runs on
// the context thread; tests pass their own to start the real shell on another configuration.
[[noreturn]] void run(const backend_factory& make_backend, context_builder build = &build_shell_context);

} // namespace velmora::app
