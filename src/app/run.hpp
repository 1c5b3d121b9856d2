#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/shell_context.hpp"
#include "bridge/command_group.hpp"
#include "platform/platform.hpp"

namespace velmora::app {

class app_core;

// Given the application identifier, under which the desktop groups the windows.
using backend_factory = std::function<std::unique_ptr<platform::backend>(const std::string& application_id)>;
using context_builder = std::expected<ShellContext, std::string> (*)();
// Groups a program adds after the shipped ones, in their installation order. Their commands pass the access table
// only when the program's context builder grants them.
using group_maker = std::function<std::vector<std::unique_ptr<bridge::command_group>>(app_core& core)>;

// The start-up sequence, then the event loop; ends the process with the loop's exit status. Tests and benchmarks
// pass their own builder and groups to start the real shell on another configuration.
[[noreturn]] void run(const backend_factory& make_backend, context_builder build = &build_shell_context,
                      const group_maker& add_groups = {});

} // namespace velmora::app
