/*
 * Builds the JavaScript text that registers one listener in a page and the text that hands one
 * event to a set of listeners. Both start from a script template, trim its line end and replace
 * the placeholders with values already written as JavaScript or JSON. No state is kept, so the
 * result depends on the arguments and the templates alone.
 */
#include "events/event_scripts.hpp"

#include <nlohmann/json.hpp>

#include "bridge/page_scripts.hpp"
#include "bridge/reply.hpp"
#include "bridge/scripts/scripts.hpp"

namespace velmora::events {

namespace {

// The template files end in a newline like any text file; the scripts themselves do not.
std::string_view without_final_newline(std::string_view text) {
    // Strips a whole run of trailing line ends, so "x;\r\n" becomes "x;"; the empty check keeps
    // back() off an empty view.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string registration_script(std::string_view event, listener_id id, const EmitTarget& target,
                                std::uint32_t handler) {
    // The id becomes a quoted property name while the handler stays a bare number: id 7 is written
    // as a string literal holding 7, handler 12 as plain 12.
    const std::string name = bridge::js_string_literal(event);
    const std::string property = bridge::js_string_literal(std::to_string(id));
    const std::string target_value = bridge::js_json_parse_call(target_json(target));
    const std::string handler_id = std::to_string(handler);
    return bridge::render_template(without_final_newline(bridge::scripts::event_listen),
                                   {
                                       {"__VELMORA_EVENT__", name},
                                       {"__VELMORA_LISTENER_ID__", property},
                                       {"__VELMORA_TARGET__", target_value},
                                       {"__VELMORA_HANDLER__", handler_id},
                                   });
}

std::string delivery_script(std::string_view event, std::string_view payload_json, std::span<const listener_id> ids) {
    std::string data = bridge::json_text(nlohmann::json(std::string(event)));
    data.insert(0, 1, '[');
    data.push_back(',');
    data.append(bridge::json_text(nlohmann::json(std::vector<listener_id>(ids.begin(), ids.end()))));
    data.push_back(',');
    // Spliced in unparsed, so it must be one complete JSON value: empty text would leave a
    // dangling comma before the bracket.
    data.append(payload_json);
    data.push_back(']');
    // The same test as the bridge's literal-or-parse choice: a payload holding that name goes as the array's text.
    if (payload_json.find("\"__proto__\"") != std::string_view::npos)
        data = bridge::json_text(nlohmann::json(std::move(data)));
    return bridge::render_template(without_final_newline(bridge::scripts::event_delivery),
                                   {{"__VELMORA_DELIVERY__", data}});
}

} // namespace velmora::events
