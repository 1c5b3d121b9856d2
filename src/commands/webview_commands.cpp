/*
 * Answers a page's questions about web views: which ones exist, and where one lies or how large it
 * is, in pixels. The call is checked and its target chosen at once, and the rest runs as a worker
 * task. The list comes straight from the shell's registries, while bounds are read on the main
 * thread as the worker waits for them.
 */
#include "bridge/arguments.hpp"
#include "bridge/page_scripts.hpp"
#include "commands/geometry_json.hpp"
#include "commands/window_commands.hpp"

namespace velmora::commands {

namespace {

using nlohmann::ordered_json;

class webview_commands final : public bridge::command_group {
public:
    webview_commands(shell_state& shell, platform::backend& loop, platform::worker_pool& workers)
        : m_shell(shell), m_loop(loop), m_workers(workers) {}

    std::string_view name() const override { return "webview"; }
    std::string page_script() const override { return std::string(bridge::webview_page_script()); }

    bool handle(bridge::invocation& call) override {
        // The tasks below hold their own copy of the responder, because call is only borrowed for
        // the length of this function.
        auto respond = call.respond;
        if (call.command == "get_all_webviews") {
            bridge::spawn_command(m_workers, respond, [this, respond] {
                ordered_json list = ordered_json::array();
                for (const auto& [window, label] : m_shell.webview_labels()) {
                    ordered_json reference;
                    reference["window_label"] = window;
                    reference["label"] = label;
                    list.push_back(std::move(reference));
                }
                respond->resolve(list);
            });
            return true;
        }
        // Once the next check has passed, false here can only mean webview_size.
        bool position = call.command == "webview_position";
        if (!position && call.command != "webview_size")
            return false; // internal_toggle_devtools included: there is no web inspector in this build

        bridge::arguments args(call.command, call.payload);
        auto label = args.optional<std::string>("label");
        if (!label) {
            respond->reject(label.error());
            return true;
        }
        // An absent or empty label means the web view that sent the call.
        std::string target = *label && !(*label)->empty() ? **label : call.webview_label;
        if (!m_shell.has_webview(target)) {
            respond->reject("webview not found");
            return true;
        }
        bridge::spawn_command(m_workers, respond, [this, respond, target, position] {
            // The view can close after the check above, so two failures remain: the main thread
            // gave no answer, or it answered that there are no bounds.
            auto bounds = platform::ask_main_thread(m_loop, [&] { return m_loop.webview_bounds(target); });
            if (!bounds)
                return respond->reject(bounds.error());
            if (!*bounds)
                return respond->reject("webview not found");
            const auto& [rect, scale] = **bounds;
            respond->resolve(position ? pixel_position(rect.x, rect.y, scale)
                                      : pixel_size(rect.width, rect.height, scale));
        });
        return true;
    }

private:
    shell_state& m_shell;
    platform::backend& m_loop;
    platform::worker_pool& m_workers;
};

} // namespace

std::unique_ptr<bridge::command_group> make_webview_commands(shell_state& shell, platform::backend& loop,
                                                             platform::worker_pool& workers) {
    return std::make_unique<webview_commands>(shell, loop, workers);
}

} // namespace velmora::commands
