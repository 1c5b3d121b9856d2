#pragma once

#include <memory>

#include "bridge/command_group.hpp"
#include "events/event_bus.hpp"
#include "platform/tasks.hpp"

namespace velmora::events {

// The "event" group: listen, unlisten, emit and emit_to on the bus, each run as a task of its own on the worker
// pool (arguments are read there too), and the event-support script in every page.
[[nodiscard]] std::unique_ptr<bridge::command_group> make_event_group(EventBus& bus, platform::worker_pool& workers);

} // namespace velmora::events
