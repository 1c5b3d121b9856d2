#pragma once

#include <memory>

#include "bridge/command_group.hpp"

namespace velmora::events {

// The "event" group in its installation slot: it puts the event-support script into every page. Its commands
// (listen, unlisten, emit, emit_to) come with the event bus; until then they answer "Command ... not found".
[[nodiscard]] std::unique_ptr<bridge::command_group> make_event_group();

} // namespace velmora::events
