#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "events/emit_target.hpp"

// The two scripts the event bus evaluates in a page, rendered from bridge/scripts/event_listen.js and
// event_delivery.js. Every value goes in through one of the bridge's escaping functions.
namespace velmora::events {

using listener_id = std::uint32_t;

// The page's listener registry and delivery function: fixed names, the same in every page and every run.
inline constexpr std::string_view listeners_object_name = "__internal_unstable_listeners_object_id__";
inline constexpr std::string_view listeners_function_name = "__internal_unstable_listeners_function_id__";

// Creates the registry and the name's object when they are missing, then defines the listener object
// {target, handlerId} under the id (read-only, non-enumerable, deletable).
[[nodiscard]] std::string registration_script(std::string_view event, listener_id id, const EmitTarget& target,
                                              std::uint32_t handler);

// Hands one event to the page's delivery function for the listeners with these ids, through the bridge's entry
// that takes the event as one JSON argument [name, ids, payload]:
//   window.__velmoraBridge.__velmoraDeliverEvent(["<name>",[0,3],<payload>])
// A script that is one such call is run by the engine without being compiled. `payload_json` is compact JSON text;
// when it names a member "__proto__" (which a literal would take for the prototype) the argument is the array's
// text as a JSON string, which the page hands to JSON.parse.
[[nodiscard]] std::string delivery_script(std::string_view event, std::string_view payload_json,
                                          std::span<const listener_id> ids);

} // namespace velmora::events
