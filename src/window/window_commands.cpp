/*
 * Answers the page's window commands: queries about windows, monitors and the pointer, and actions
 * on a window. handle passes a call and the static table to bridge::run_command, and several
 * commands share one method, which looks the command name up again in a smaller table to learn
 * which fact or action is meant. Methods that take a window resolve its label through
 * target_window first. Queries then go through answer_on_main, which runs a question against the
 * backend in a posted task and settles the reply there; actions are posted and answered with null
 * at once.
 */
#include "window/window_commands.hpp"

#include <array>
#include <functional>

#include "bridge/arguments.hpp"
#include "bridge/command_table.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/try.hpp"
#include "platform/tasks.hpp"
#include "window/geometry_json.hpp"

namespace velmora::commands {

namespace {

using nlohmann::ordered_json;
using platform::backend;
using platform::window_details;

// Gives null both for a missing index and for one past the end of the list fetched here, so an
// index that no longer fits is not used for reading. With two monitors, index 1 gives the second
// and index 2 gives null.
ordered_json monitor_or_null(backend& loop, std::optional<std::size_t> index) {
    auto all = loop.monitors();
    if (!index || *index >= all.size())
        return nullptr;
    return monitor_info(all[*index]);
}

// The window facts a query reads: one table, each row a member of the details or a shape made from them.
using detail_reader = ordered_json (*)(const window_details&);

// The member pointer is a template argument, so each flag gets a plain function of its own whose
// address fits detail_reader without any capture.
template <bool window_details::*flag> ordered_json read_flag(const window_details& w) {
    return w.*flag;
}

// Each command routed to window_commands::detail needs a row here under the same name, because
// that method dereferences the lookup result without testing it. Adding a fact therefore means
// adding a row to both tables.
const std::array<std::pair<std::string_view, detail_reader>, 18> window_detail_table{{
    {"scale_factor", [](const window_details& w) { return ordered_json(static_cast<double>(w.scale)); }},
    {"inner_position", [](const window_details& w) { return pixel_position(w.inner.x, w.inner.y, w.scale); }},
    {"outer_position", [](const window_details& w) { return pixel_position(w.outer.x, w.outer.y, w.scale); }},
    {"inner_size", [](const window_details& w) { return pixel_size(w.inner.width, w.inner.height, w.scale); }},
    {"outer_size", [](const window_details& w) { return pixel_size(w.outer.width, w.outer.height, w.scale); }},
    {"is_always_on_top", &read_flag<&window_details::always_on_top>},
    {"is_closable", &read_flag<&window_details::closable>},
    {"is_decorated", &read_flag<&window_details::decorated>},
    {"is_enabled", &read_flag<&window_details::enabled>},
    {"is_focused", &read_flag<&window_details::focused>},
    {"is_fullscreen", &read_flag<&window_details::fullscreen>},
    {"is_maximizable", &read_flag<&window_details::maximizable>},
    {"is_maximized", &read_flag<&window_details::maximized>},
    {"is_minimizable", &read_flag<&window_details::minimizable>},
    {"is_minimized", &read_flag<&window_details::minimized>},
    {"is_resizable", &read_flag<&window_details::resizable>},
    {"is_visible", &read_flag<&window_details::visible>},
    {"title", [](const window_details& w) { return ordered_json(w.title); }},
}};

// Tied to window_commands::act in the same way: a command routed there must have its name in this
// table.
const std::array<std::pair<std::string_view, platform::window_action>, 6> window_actions{{
    {"close", platform::window_action::close},
    {"minimize", platform::window_action::minimize},
    {"maximize", platform::window_action::maximize},
    {"unmaximize", platform::window_action::unmaximize},
    {"set_focus", platform::window_action::focus},
    {"start_dragging", platform::window_action::start_dragging},
}};

// The names are what the page sends, matched with exact case, and their order here is the order in
// which read_direction lists them in its error text.
const std::array<std::pair<std::string_view, platform::resize_edge>, 8> resize_directions{{
    {"East", platform::resize_edge::east},
    {"North", platform::resize_edge::north},
    {"NorthEast", platform::resize_edge::north_east},
    {"NorthWest", platform::resize_edge::north_west},
    {"South", platform::resize_edge::south},
    {"SouthEast", platform::resize_edge::south_east},
    {"SouthWest", platform::resize_edge::south_west},
    {"West", platform::resize_edge::west},
}};

// Searches and builds the list of names in one pass. The list is complete only when the loop ends
// without a match, which is the only case that uses it: `north` in lower case matches nothing, so
// the error names all eight directions.
std::expected<platform::resize_edge, std::string> read_direction(const nlohmann::json& value) {
    VELMORA_TRY(text, bridge::read_value<std::string>(value));
    std::string names;
    for (const auto& [name, edge] : resize_directions) {
        if (name == *text)
            return edge;
        // The first name gets only an opening backtick and later ones a comma before it, so the
        // text grows as `East`, then `East`, `North`.
        names += (names.empty() ? "`" : ", `") + std::string(name) + "`";
    }
    return std::unexpected("unknown variant `" + *text + "`, expected one of " + names);
}

// Linear search that returns a pointer into the table itself, or null when the name has no row.
// The pointer lives as long as the table, so a temporary array must not be passed and its result
// kept.
template <typename T, std::size_t N>
const T* find_named(const std::array<std::pair<std::string_view, T>, N>& table, std::string_view name) {
    for (const auto& [key, value] : table)
        if (key == name)
            return &value;
    return nullptr;
}

using answer = std::expected<ordered_json, std::string>;

class window_commands final : public bridge::command_group {
public:
    window_commands(shell_state& shell, backend& loop) : m_shell(shell), m_loop(loop) {}

    std::string_view name() const override { return "window"; }
    std::string page_script() const override { return bridge::window_page_script(bridge::drag_region_os_name); }

    bool handle(bridge::invocation& call) override { return bridge::run_command(*this, table, call); }

private:
    using row = bridge::command<window_commands>;
    static constexpr auto main_thread = bridge::runs_on::main_thread;
    static const std::array<row, 33> table;

    // Resolved directly from the shell state without a post, so it neither reads a label nor waits
    // behind queued actions.
    void get_all_windows(bridge::invocation& call) { call.respond->resolve(nlohmann::json(m_shell.window_labels())); }

    // The question ignores the label, yet on_window still checks it: a call that names an unknown
    // window is rejected instead of getting the list.
    void available_monitors(bridge::invocation& call) {
        on_window(
            call,
            [](backend& loop, const std::string&) -> answer {
                ordered_json list = ordered_json::array();
                for (const auto& monitor : loop.monitors())
                    list.push_back(monitor_info(monitor));
                return list;
            });
    }

    // The backend reports the window's monitor as an optional index into the monitor list; when it
    // has none, the reply is a successful null.
    void current_monitor(bridge::invocation& call) {
        on_window(
            call,
            [](backend& loop, const std::string& label) -> answer {
                return monitor_or_null(loop, loop.window_monitor(label));
            });
    }

    void primary_monitor(bridge::invocation& call) {
        on_window(
            call,
            [](backend& loop, const std::string&) -> answer { return monitor_or_null(loop, loop.primary_monitor()); });
    }

    void cursor_position(bridge::invocation& call) {
        on_window(
            call,
            [](backend& loop, const std::string&) -> answer {
                auto [x, y] = loop.pointer_position();
                auto primary = loop.primary_monitor();
                auto all = loop.monitors();
                // The pointer is scaled by the primary monitor's factor, whichever monitor it is
                // on. With no primary, or an index outside the list, the factor 1 leaves the
                // values as they are. At scale 2, a pointer at (100, 50) is reported as (200,
                // 100).
                double scale = primary && *primary < all.size() ? all[*primary].scale : 1;
                return pixel_point(x * scale, y * scale);
            });
    }

    // Shared by the commands that have a row in window_detail_table. The reader is chosen before
    // posting, so the task carries a plain function pointer and does not need the call's command
    // name later.
    void detail(bridge::invocation& call) {
        const detail_reader read = *find_named(window_detail_table, call.command);
        on_window(call, [read](backend& loop, const std::string& label) -> answer {
            // Read when the task runs, not when the command arrives; a window that went away after
            // the label check gives an error here.
            auto details = loop.window(label);
            if (!details)
                return std::unexpected(std::string("window not found"));
            return read(*details);
        });
    }

    void theme(bridge::invocation& call) {
        on_window(
            call,
            [](backend& loop, const std::string& label) -> answer {
                // The window is looked up only to confirm that it still exists. The theme itself
                // is asked of the backend without a label, so it is not a property of this window.
                if (!loop.window(label))
                    return std::unexpected(std::string("window not found"));
                return ordered_json(loop.prefers_dark_theme() ? "dark" : "light");
            });
    }

    // The label and the action are copied into the task, since the call is only a reference here.
    // Errors about the label are the only ones the page can see from this method.
    void act(bridge::invocation& call) {
        const platform::window_action action = *find_named(window_actions, call.command);
        auto label = target_window(call);
        if (!label)
            return call.respond->reject(label.error());
        m_loop.post([this, label = std::move(*label), action] { m_loop.act(label, action); });
        // Sent without waiting for the task, so null means that the action was queued, not that it
        // has taken effect.
        call.respond->resolve(nlohmann::json(nullptr));
    }

    void monitor_from_point(bridge::invocation& call) {
        bridge::arguments args(call.command, call.payload);
        auto label = target_window(call);
        // Each argument is read only if the steps before it succeeded. The 0.0 merely fills the
        // type and is never used, because the test below rejects with the first failure in the
        // order label, x, y.
        auto x = label ? args.required<double>("x") : std::expected<double, std::string>(0.0);
        auto y = label && x ? args.required<double>("y") : std::expected<double, std::string>(0.0);
        if (!label || !x || !y)
            return call.respond->reject(!label ? label.error() : !x ? x.error() : y.error());
        answer_on_main(call, std::move(*label), [x = *x, y = *y](backend& loop, const std::string&) -> answer {
            for (const auto& monitor : loop.monitors()) {
                const auto& g = monitor.geometry;
                // The left and top edges belong to a monitor, the right and bottom edges do not,
                // so neighbours never both claim a point. With monitors 1920 wide at x 0 and x
                // 1920, the point x = 1920 falls on the second. The comparison uses the geometry
                // before scaling.
                if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height)
                    return monitor_info(monitor);
            }
            // A point that lies on no monitor is a successful answer of null, not an error.
            return nullptr;
        });
    }

    void start_resize_dragging(bridge::invocation& call) {
        bridge::arguments args(call.command, call.payload);
        auto label = target_window(call);
        // As in monitor_from_point, the fallback value only fills the type: when the label failed,
        // the check below returns before east could be used.
        auto edge = label ? args.required_with("value", &read_direction)
                          : std::expected<platform::resize_edge, std::string>(platform::resize_edge::east);
        if (!label || !edge)
            return call.respond->reject(!label ? label.error() : edge.error());
        // GTK offers resize drags, so the drag really starts from that edge.
        m_loop.post([this, label = std::move(*label), edge = *edge] { m_loop.start_resize_drag(label, edge); });
        call.respond->resolve(nlohmann::json(nullptr));
    }

    // Reading the state and acting on it happen in one main-thread task, so actions queued earlier
    // have had their turn before the direction is chosen. Choosing before the post could use an
    // outdated state.
    void internal_toggle_maximize(bridge::invocation& call) {
        auto label = target_window(call);
        if (!label)
            return call.respond->reject(label.error());
        answer_on_main(call, std::move(*label), [](backend& loop, const std::string& window) -> answer {
            auto details = loop.window(window);
            if (!details)
                return std::unexpected(std::string("window not found"));
            // A window that is not resizable is left as it is, and the page still gets null as for
            // a completed toggle.
            if (details->resizable)
                loop.act(window,
                         details->maximized ? platform::window_action::unmaximize : platform::window_action::maximize);
            return nullptr;
        });
    }

    // "label" absent, null or empty means the caller's own window; it is resolved before anything else.
    std::expected<std::string, std::string> target_window(const bridge::invocation& call) const {
        auto label = bridge::target_label(bridge::arguments(call.command, call.payload), call.window_label);
        // Checked against the shell's own record of windows. This does not promise that the
        // backend still has the window when a posted task runs, which is why the tasks that need
        // its details look it up again.
        if (label && !m_shell.has_window(*label))
            return std::unexpected(std::string("window not found"));
        return label;
    }

    // The question goes behind the actions posted before it, and its answer leaves from the main thread: nothing
    // waits for it meanwhile.
    template <typename Question> void answer_on_main(bridge::invocation& call, std::string label, Question question) {
        // The task owns the label, the question and a copy of the responder, so it holds no
        // reference to the call. Its lambda is not mutable, so a question must be callable as
        // const, and it must own whatever it captures because it runs later.
        platform::post_or(
            m_loop,
            [this, respond = call.respond, label = std::move(label), question = std::move(question)] {
                respond->settle(question(m_loop, label));
            },
            [respond = call.respond] { respond->reject(platform::closed_loop_text); });
    }

    // A query of one window: the label first, then the question on the main thread.
    template <typename Question> void on_window(bridge::invocation& call, Question question) {
        // A failed label ends the call here, so the question is never posted for a window the
        // shell does not know.
        auto label = target_window(call);
        if (!label)
            return call.respond->reject(label.error());
        answer_on_main(call, std::move(*label), std::move(question));
    }

    // Posted tasks reach the backend through `this`, so the group and both referenced objects must
    // stay alive until the queue has run or dropped them.
    shell_state& m_shell;
    backend& m_loop;
};

// Every window command reads its arguments where the transport calls it, on the main thread, and posts the rest.
const std::array<window_commands::row, 33> window_commands::table{{
    {"get_all_windows", &window_commands::get_all_windows, main_thread},
    {"available_monitors", &window_commands::available_monitors, main_thread},
    {"current_monitor", &window_commands::current_monitor, main_thread},
    {"primary_monitor", &window_commands::primary_monitor, main_thread},
    {"cursor_position", &window_commands::cursor_position, main_thread},
    {"monitor_from_point", &window_commands::monitor_from_point, main_thread},
    {"scale_factor", &window_commands::detail, main_thread},
    {"inner_position", &window_commands::detail, main_thread},
    {"outer_position", &window_commands::detail, main_thread},
    {"inner_size", &window_commands::detail, main_thread},
    {"outer_size", &window_commands::detail, main_thread},
    {"is_always_on_top", &window_commands::detail, main_thread},
    {"is_closable", &window_commands::detail, main_thread},
    {"is_decorated", &window_commands::detail, main_thread},
    {"is_enabled", &window_commands::detail, main_thread},
    {"is_focused", &window_commands::detail, main_thread},
    {"is_fullscreen", &window_commands::detail, main_thread},
    {"is_maximizable", &window_commands::detail, main_thread},
    {"is_maximized", &window_commands::detail, main_thread},
    {"is_minimizable", &window_commands::detail, main_thread},
    {"is_minimized", &window_commands::detail, main_thread},
    {"is_resizable", &window_commands::detail, main_thread},
    {"is_visible", &window_commands::detail, main_thread},
    {"title", &window_commands::detail, main_thread},
    {"theme", &window_commands::theme, main_thread},
    {"close", &window_commands::act, main_thread},
    {"minimize", &window_commands::act, main_thread},
    {"maximize", &window_commands::act, main_thread},
    {"unmaximize", &window_commands::act, main_thread},
    {"set_focus", &window_commands::act, main_thread},
    {"start_dragging", &window_commands::act, main_thread},
    {"start_resize_dragging", &window_commands::start_resize_dragging, main_thread},
    {"internal_toggle_maximize", &window_commands::internal_toggle_maximize, main_thread},
}};

} // namespace

std::unique_ptr<bridge::command_group> make_window_commands(shell_state& shell, platform::backend& loop) {
    return std::make_unique<window_commands>(shell, loop);
}

} // namespace velmora::commands
