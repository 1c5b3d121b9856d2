#pragma once

#include <memory>

#include "bridge/command_group.hpp"
#include "resources/handle_table.hpp"

namespace velmora::native {

// The "resources" group: pages give up the handles they hold. Answered at once, on the main thread.
[[nodiscard]] std::unique_ptr<bridge::command_group> make_resources_commands(handle_tables& tables);

} // namespace velmora::native
