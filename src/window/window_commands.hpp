#pragma once

#include <memory>

#include "bridge/command_group.hpp"
#include "bridge/shell_state.hpp"
#include "platform/platform.hpp"

namespace velmora::commands {

// Both groups read their arguments at once, on the main thread where the transport calls them. Queries are posted
// to the main thread and answered from there; actions are posted and answered at once. Both go through the one
// main-thread queue, so they take effect in the order they arrived, and no worker waits for the main thread.
[[nodiscard]] std::unique_ptr<bridge::command_group> make_window_commands(shell_state& shell, platform::backend& loop);
[[nodiscard]] std::unique_ptr<bridge::command_group> make_webview_commands(shell_state& shell, platform::backend& loop);

} // namespace velmora::commands
