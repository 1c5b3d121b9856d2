// Prints page scripts as the shell renders them, for the Node harness beside it (run.mjs):
//
//   velmora_render_page_scripts page [OPTIONS]   a JSON array: every script a page gets, in install order
//   velmora_render_page_scripts mouse EVENT      a JSON string: the script for one back or forward button event
//   velmora_render_page_scripts listen LISTENER  a JSON string: the registration script of one event listener
//   velmora_render_page_scripts deliver EMISSION a JSON string: the delivery script of one emission
//   velmora_render_page_scripts channel MESSAGE  a JSON string: the script of one small message on a stream channel
//
// LISTENER is {"event", "id", "target", "handler"}; EMISSION is {"event", "payload" (JSON text), "ids"}; MESSAGE is
// {"callback", "json" (JSON text), "index"}.
//
// OPTIONS is a JSON object; each member it leaves out takes the shell's own value: "key" (a fixed fake key, since
// the shell draws a fresh one per run), "os", "dragOs", "windowLabel", "webviewLabel" ("main"). EVENT is a JSON
// object with the fields of bridge::mouse_button_event ("type" is "mousedown" or "mouseup").

#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/channel.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/reply.hpp"
#include "events/emit_target.hpp"
#include "events/event_scripts.hpp"

namespace {

using nlohmann::json;
using namespace velmora;

constexpr std::string_view fake_invoke_key = "fake-invoke-key-for-the-page-script-tests";

json page(const json& options) {
    const bridge::page_script_values values{
        .invoke_key = options.value("key", std::string(fake_invoke_key)),
        .os_name = options.value("os", std::string(bridge::transport_os_name)),
        .window_label = options.value("windowLabel", std::string("main")),
        .webview_label = options.value("webviewLabel", std::string("main")),
    };
    // The groups that have a page script, in the shell's installation order (app/run.cpp): path, event, window,
    // webview.
    const std::string path = bridge::path_page_script();
    const std::string window =
        bridge::window_page_script(options.value("dragOs", std::string(bridge::drag_region_os_name)));
    const std::vector<std::string_view> groups{path, bridge::event_page_script(), window,
                                               bridge::webview_page_script()};

    // The page's `ipc` global comes from the web process extension, not from a script: the harness stands in for it.
    json scripts = json::array();
    for (std::string& script : bridge::build_page_scripts(values, groups))
        scripts.push_back(std::move(script));
    return scripts;
}

json mouse(const json& fields) {
    const std::string type = fields.at("type").get<std::string>();
    if (type != "mousedown" && type != "mouseup")
        throw std::invalid_argument("type must be mousedown or mouseup, not " + type);
    const bridge::mouse_button_event event{
        .action = type == "mousedown" ? bridge::mouse_button_action::press : bridge::mouse_button_action::release,
        .button = fields.at("button").get<int>(),
        .buttons = fields.value("buttons", 0u),
        .x = fields.at("x").get<double>(),
        .y = fields.at("y").get<double>(),
        .detail = fields.value("detail", 1),
        .ctrl = fields.value("ctrl", false),
        .meta = fields.value("meta", false),
        .shift = fields.value("shift", false),
        .alt = fields.value("alt", false),
    };
    return bridge::mouse_button_script(event);
}

json listen(const json& fields) {
    auto target = events::read_emit_target(fields.at("target"));
    if (!target)
        throw std::invalid_argument(target.error());
    return events::registration_script(fields.at("event").get<std::string>(), fields.at("id").get<std::uint32_t>(),
                                       *target, fields.at("handler").get<std::uint32_t>());
}

json deliver(const json& fields) {
    const auto ids = fields.at("ids").get<std::vector<events::listener_id>>();
    return events::delivery_script(fields.at("event").get<std::string>(), fields.at("payload").get<std::string>(), ids);
}

json channel(const json& fields) {
    return bridge::callback_script(fields.at("callback").get<std::uint32_t>(),
                                   bridge::channel_message_expression(fields.at("json").get<std::string>(),
                                                                      fields.at("index").get<std::uint64_t>()));
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view what = argc > 1 ? argv[1] : "";
    try {
        const json argument = argc > 2 ? json::parse(argv[2]) : json::object();
        json out;
        if (what == "page" && argc <= 3)
            out = page(argument);
        else if (what == "mouse" && argc == 3)
            out = mouse(argument);
        else if (what == "listen" && argc == 3)
            out = listen(argument);
        else if (what == "deliver" && argc == 3)
            out = deliver(argument);
        else if (what == "channel" && argc == 3)
            out = channel(argument);
        else {
            std::cerr << "usage: " << argv[0]
                      << " page [OPTIONS] | mouse EVENT | listen LISTENER | deliver EMISSION | channel MESSAGE\n";
            return 2;
        }
        // ASCII only, so nothing depends on how the reader decodes the pipe.
        std::cout << out.dump(-1, ' ', true) << '\n';
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
