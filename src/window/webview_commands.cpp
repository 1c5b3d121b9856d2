/*
 * Answers the commands of the webview group: one lists pairs of window and webview labels, the
 * other two report a webview's position or size. Calls enter through handle, which hands them to
 * bridge::run_command together with the static table. The list is resolved straight from the shell
 * state, while bounds checks the label first and then posts a task that asks the backend for the
 * rectangle.
 */
#include "bridge/arguments.hpp"
#include "bridge/command_table.hpp"
#include "bridge/page_scripts.hpp"
#include "platform/tasks.hpp"
#include "window/geometry_json.hpp"
#include "window/window_commands.hpp"

namespace velmora::commands {

namespace {

using nlohmann::ordered_json;

class webview_commands final : public bridge::command_group {
public:
    webview_commands(shell_state& shell, platform::backend& loop) : m_shell(shell), m_loop(loop) {}

    std::string_view name() const override { return "webview"; }
    std::string page_script() const override { return std::string(bridge::webview_page_script()); }

    // internal_toggle_devtools has no row: there is no web inspector in this build.
    bool handle(bridge::invocation& call) override { return bridge::run_command(*this, table, call); }

private:
    using row = bridge::command<webview_commands>;
    static constexpr auto main_thread = bridge::runs_on::main_thread;
    static const std::array<row, 3> table;

    void get_all_webviews(bridge::invocation& call) {
        ordered_json list = ordered_json::array();
        for (const auto& [window, label] : m_shell.webview_labels()) {
            ordered_json reference;
            reference["window_label"] = window;
            reference["label"] = label;
            list.push_back(std::move(reference));
        }
        call.respond->resolve(list);
    }

    // Serves both webview_position and webview_size. The command name is reduced to a flag before
    // posting, so the task needs nothing from the call except its responder.
    void bounds(bridge::invocation& call) {
        const bool position = call.command == "webview_position";
        auto target = bridge::target_label(bridge::arguments(call.command, call.payload), call.webview_label);
        if (!target)
            return call.respond->reject(target.error());
        // An unknown label is refused here, before anything is posted.
        if (!m_shell.has_webview(*target))
            return call.respond->reject("webview not found");
        // Answered from the main thread, behind whatever was posted there before it.
        platform::post_or(
            m_loop,
            [this, position, target = std::move(*target), respond = call.respond] {
                // Looked up again, because the webview can disappear between the check above and
                // the moment this task runs.
                auto found = m_loop.webview_bounds(target);
                if (!found)
                    return respond->reject("webview not found");
                const auto& [rect, scale] = *found;
                respond->resolve(position ? pixel_position(rect.x, rect.y, scale)
                                          : pixel_size(rect.width, rect.height, scale));
            },
            [respond = call.respond] { respond->reject(platform::closed_loop_text); });
    }

    // Held by reference and used from posted tasks through `this`, so the shell state, the backend
    // and the group itself must outlive those tasks.
    shell_state& m_shell;
    platform::backend& m_loop;
};

const std::array<webview_commands::row, 3> webview_commands::table{{
    {"get_all_webviews", &webview_commands::get_all_webviews, main_thread},
    {"webview_position", &webview_commands::bounds, main_thread},
    {"webview_size", &webview_commands::bounds, main_thread},
}};

} // namespace

std::unique_ptr<bridge::command_group> make_webview_commands(shell_state& shell, platform::backend& loop) {
    return std::make_unique<webview_commands>(shell, loop);
}

} // namespace velmora::commands
