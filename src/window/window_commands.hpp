#pragma once

#include <memory>

#include "bridge/command_group.hpp"
#include "bridge/shell_state.hpp"
#include "platform/platform.hpp"
#include "platform/tasks.hpp"

namespace velmora::commands {

// Queries run on a worker and wait for the main thread; actions are posted there and answered at once. Both go
// through the one main-thread queue, so they take effect in the order handed over.
[[nodiscard]] std::unique_ptr<bridge::command_group> make_window_commands(shell_state& shell, platform::backend& loop,
                                                                          platform::worker_pool& workers);
[[nodiscard]] std::unique_ptr<bridge::command_group> make_webview_commands(shell_state& shell, platform::backend& loop,
                                                                           platform::worker_pool& workers);

} // namespace velmora::commands
