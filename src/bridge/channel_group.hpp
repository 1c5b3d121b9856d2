#pragma once

#include <memory>

#include "bridge/channel.hpp"
#include "bridge/command_group.hpp"

namespace velmora::bridge {

// The group that serves "plugin:channel|fetch": large stream messages wait in the queue until the page fetches
// them. The access table never sees this command.
[[nodiscard]] std::unique_ptr<command_group> make_channel_group(channel_data_queue& queue);

} // namespace velmora::bridge
