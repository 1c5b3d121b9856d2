/*
 * Answers a page's window commands: some read the state of a window or monitor, others have the
 * backend change a window. The command is matched against two tables and a few special names, the
 * window it is meant for is settled, and a worker task does the rest. Reads cross to the main
 * thread and the worker waits for the answer, while actions are posted there and answered with
 * null. A missing window or a bad argument reaches the page as a rejection with a text.
 */
#include "commands/window_commands.hpp"

#include <array>
#include <functional>

#include "bridge/arguments.hpp"
#include "bridge/page_scripts.hpp"
#include "commands/geometry_json.hpp"

namespace velmora::commands {

namespace {

using nlohmann::ordered_json;
using platform::backend;
using platform::window_details;

// What a query asks of the main thread: the answer for one window, computed from the backend there.
using query = std::function<std::expected<ordered_json, std::string>(backend&, const std::string& window)>;

// Looks the window up at the moment of the read, so one that closed after the command was accepted
// gives an error instead of stale details.
std::expected<ordered_json, std::string> about_window(backend& loop, const std::string& label,
                                                      const std::function<ordered_json(const window_details&)>& read) {
    auto details = loop.window(label);
    if (!details)
        return std::unexpected(std::string("window not found"));
    return read(*details);
}

// Turns a plain reader of window details into a query, so a table row only has to pick its field
// and the missing window is handled in one place. The reader is moved into the returned query,
// which may outlive this call.
query window_fact(std::function<ordered_json(const window_details&)> read) {
    return [read = std::move(read)](backend& loop, const std::string& label) {
        return about_window(loop, label, read);
    };
}

// The index counts into the monitor list as it is now. No index, or one past the end, gives JSON
// null and not an error: index 2 with two monitors is null.
ordered_json monitor_or_null(backend& loop, std::optional<std::size_t> index) {
    auto all = loop.monitors();
    if (!index || *index >= all.size())
        return nullptr;
    return monitor_info(all[*index]);
}

// Commands that only read. The array's size must match its rows: a spare element would have an
// empty name and an empty function. The rows live as long as the program, which lets a worker task
// keep a bare pointer to one.
const std::array<std::pair<std::string_view, query>, 23> window_queries{{
    {"available_monitors",
     [](backend& loop, const std::string&) -> std::expected<ordered_json, std::string> {
         ordered_json list = ordered_json::array();
         for (const auto& monitor : loop.monitors())
             list.push_back(monitor_info(monitor));
         return list;
     }},
    {"current_monitor",
     [](backend& loop, const std::string& label) -> std::expected<ordered_json, std::string> {
         return monitor_or_null(loop, loop.window_monitor(label));
     }},
    {"primary_monitor",
     [](backend& loop, const std::string&) -> std::expected<ordered_json, std::string> {
         return monitor_or_null(loop, loop.primary_monitor());
     }},
    {"cursor_position",
     [](backend& loop, const std::string&) -> std::expected<ordered_json, std::string> {
         // The pointer position is multiplied by the primary monitor's scale, or by 1 when there
         // is no such monitor: (100, 50) at scale 2 is answered as (200, 100).
         auto [x, y] = loop.pointer_position();
         auto primary = loop.primary_monitor();
         auto all = loop.monitors();
         double scale = primary && *primary < all.size() ? all[*primary].scale : 1;
         return pixel_point(x * scale, y * scale);
     }},
    {"scale_factor", window_fact([](const window_details& w) { return ordered_json(static_cast<double>(w.scale)); })},
    {"inner_position",
     window_fact([](const window_details& w) { return pixel_position(w.inner.x, w.inner.y, w.scale); })},
    {"outer_position",
     window_fact([](const window_details& w) { return pixel_position(w.outer.x, w.outer.y, w.scale); })},
    {"inner_size",
     window_fact([](const window_details& w) { return pixel_size(w.inner.width, w.inner.height, w.scale); })},
    {"outer_size",
     window_fact([](const window_details& w) { return pixel_size(w.outer.width, w.outer.height, w.scale); })},
    {"is_always_on_top", window_fact([](const window_details& w) { return ordered_json(w.always_on_top); })},
    {"is_closable", window_fact([](const window_details& w) { return ordered_json(w.closable); })},
    {"is_decorated", window_fact([](const window_details& w) { return ordered_json(w.decorated); })},
    {"is_enabled", window_fact([](const window_details& w) { return ordered_json(w.enabled); })},
    {"is_focused", window_fact([](const window_details& w) { return ordered_json(w.focused); })},
    {"is_fullscreen", window_fact([](const window_details& w) { return ordered_json(w.fullscreen); })},
    {"is_maximizable", window_fact([](const window_details& w) { return ordered_json(w.maximizable); })},
    {"is_maximized", window_fact([](const window_details& w) { return ordered_json(w.maximized); })},
    {"is_minimizable", window_fact([](const window_details& w) { return ordered_json(w.minimizable); })},
    {"is_minimized", window_fact([](const window_details& w) { return ordered_json(w.minimized); })},
    {"is_resizable", window_fact([](const window_details& w) { return ordered_json(w.resizable); })},
    {"is_visible", window_fact([](const window_details& w) { return ordered_json(w.visible); })},
    {"title", window_fact([](const window_details& w) { return ordered_json(w.title); })},
    {"theme",
     [](backend& loop, const std::string& label) -> std::expected<ordered_json, std::string> {
         // The theme is one preference for all windows; the label is looked up only so that a
         // closed window fails here as it does in the other window queries.
         if (!loop.window(label))
             return std::unexpected(std::string("window not found"));
         return ordered_json(loop.prefers_dark_theme() ? "dark" : "light");
     }},
}};

// Commands that need nothing but a window and one backend action. Toggling is kept out because it
// has to read the window's state before it can choose an action.
const std::array<std::pair<std::string_view, platform::window_action>, 6> window_actions{{
    {"close", platform::window_action::close},
    {"minimize", platform::window_action::minimize},
    {"maximize", platform::window_action::maximize},
    {"unmaximize", platform::window_action::unmaximize},
    {"set_focus", platform::window_action::focus},
    {"start_dragging", platform::window_action::start_dragging},
}};

// The order of the rows is also the order in which the error text of read_direction lists the
// names.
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

// Matches the name exactly, case included. The accepted names are gathered during the search, so
// when no row matches the list is already complete: "Up" gives "unknown variant `Up`, expected one
// of `East`, `North`" and so on to `West`.
std::expected<platform::resize_edge, std::string> read_direction(const nlohmann::json& value) {
    auto text = bridge::read_value<std::string>(value);
    if (!text)
        return std::unexpected(text.error());
    std::string names;
    for (const auto& [name, edge] : resize_directions) {
        if (name == *text)
            return edge;
        names += (names.empty() ? "`" : ", `") + std::string(name) + "`";
    }
    return std::unexpected("unknown variant `" + *text + "`, expected one of " + names);
}

// Returns a pointer into the table itself, or null when no key matches, so the table must outlive
// every use of the result.
template <typename T, std::size_t N>
const T* find_named(const std::array<std::pair<std::string_view, T>, N>& table, std::string_view name) {
    for (const auto& [key, value] : table)
        if (key == name)
            return &value;
    return nullptr;
}

class window_commands final : public bridge::command_group {
public:
    window_commands(shell_state& shell, backend& loop, platform::worker_pool& workers)
        : m_shell(shell), m_loop(loop), m_workers(workers) {}

    std::string_view name() const override { return "window"; }
    std::string page_script() const override { return bridge::window_page_script(bridge::drag_region_os_name); }

    bool handle(bridge::invocation& call) override {
        const std::string& command = call.command;
        auto respond = call.respond;
        if (command == "get_all_windows") {
            bridge::spawn_command(m_workers, respond, [this, respond] { respond->resolve(nlohmann::json(m_shell.window_labels())); });
            return true;
        }
        const query* asked = find_named(window_queries, command);
        const platform::window_action* action = find_named(window_actions, command);
        // Settled before any argument is read, so an unknown command is reported by the dispatcher
        // as not found and not as a complaint about its arguments.
        bool known = asked || action || command == "monitor_from_point" || command == "internal_toggle_maximize" ||
                     command == "start_resize_dragging";
        if (!known)
            return false;

        bridge::arguments args(command, call.payload);
        auto window = target_window(args, call.window_label);
        if (!window) {
            respond->reject(window.error());
            return true;
        }
        // Tasks capture this copy by value, since the call and its strings may be gone by the time
        // they run.
        std::string label = std::move(*window);

        if (asked) {
            bridge::spawn_command(m_workers, respond, [this, respond, label, asked] { answer(*respond, ask(*asked, label)); });
        } else if (action) {
            // The action is copied out of the table; the page gets null once it has been posted,
            // and whatever the backend makes of it later is not reported.
            bridge::spawn_command(m_workers, respond, [this, respond, label, action = *action] {
                m_loop.post([this, label, action] { m_loop.act(label, action); });
                respond->resolve(nlohmann::json(nullptr));
            });
        } else if (command == "monitor_from_point") {
            auto x = args.required<double>("x");
            // With a bad x, y is not read and holds a dummy 0.0, so the rejection names the first
            // argument that failed.
            auto y = x ? args.required<double>("y") : std::expected<double, std::string>(0.0);
            if (!x || !y) {
                respond->reject(!x ? x.error() : y.error());
                return true;
            }
            bridge::spawn_command(m_workers, respond, [this, respond, label, x = *x, y = *y] {
                answer(*respond, ask(
                                     [x, y](backend& loop, const std::string&) -> std::expected<ordered_json, std::string> {
                                         for (const auto& monitor : loop.monitors()) {
                                             const auto& g = monitor.geometry;
                                             // The right and bottom edges are excluded, so
                                             // monitors side by side do not both claim a point:
                                             // with one at 0 and 1920 wide and the next starting
                                             // at 1920, x = 1920 belongs to the second.
                                             if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height)
                                                 return monitor_info(monitor);
                                         }
                                         // A point outside all monitors is a valid question with
                                         // the answer null, not a failure.
                                         return nullptr;
                                     },
                                     label));
            });
        } else if (command == "start_resize_dragging") {
            // The edge is read before a task is started, so a wrong name is rejected and no drag
            // is posted.
            auto edge = args.required_with("value", &read_direction);
            if (!edge) {
                respond->reject(edge.error());
                return true;
            }
            // GTK offers resize drags, so the drag really starts from that edge.
            bridge::spawn_command(m_workers, respond, [this, respond, label, edge = *edge] {
                m_loop.post([this, label, edge] { m_loop.start_resize_drag(label, edge); });
                respond->resolve(nlohmann::json(nullptr));
            });
        } else {
            // The check against known names leaves only internal_toggle_maximize for this branch.
            bridge::spawn_command(m_workers, respond, [this, respond, label] { toggle_maximize(*respond, label); });
        }
        return true;
    }

private:
    // "label" absent, null or empty means the caller's own window; it is resolved before anything else.
    std::expected<std::string, std::string> target_window(const bridge::arguments& args,
                                                          const std::string& own_window) const {
        auto label = args.optional<std::string>("label");
        if (!label)
            return std::unexpected(label.error());
        if (!*label || (*label)->empty())
            return own_window;
        // Only a label named by the page is checked here; the caller's own window is returned as
        // it stands, and a query finds out on the main thread if it has closed.
        if (!m_shell.has_window(**label))
            return std::unexpected(std::string("window not found"));
        return **label;
    }

    // Runs a question on the main thread and waits for it, which is why the lambda can capture by
    // reference. Errors come in two layers: the outer one says the main thread gave no answer, the
    // inner one is the question's own, and callers see both as the same kind of failure.
    std::expected<ordered_json, std::string> ask(const query& question, const std::string& label) {
        auto answer = platform::ask_main_thread(m_loop, [&] { return question(m_loop, label); });
        if (!answer)
            return std::unexpected(answer.error());
        return std::move(*answer);
    }

    static void answer(bridge::responder& respond, const std::expected<ordered_json, std::string>& result) {
        if (result)
            respond.resolve(*result);
        else
            respond.reject(result.error());
    }

    // Makes two separate trips to the main thread, so it belongs in a worker task, and posts the
    // action only after both reads succeeded.
    void toggle_maximize(bridge::responder& respond, const std::string& label) {
        auto resizable = ask(window_fact([](const window_details& w) { return ordered_json(w.resizable); }), label);
        if (!resizable)
            return respond.reject(resizable.error());
        // A window that cannot be resized is left as it is, and the page gets the same null as
        // after a real toggle.
        if (!resizable->get<bool>())
            return respond.resolve(nlohmann::json(nullptr));
        auto maximized = ask(window_fact([](const window_details& w) { return ordered_json(w.maximized); }), label);
        if (!maximized)
            return respond.reject(maximized.error());
        auto action = maximized->get<bool>() ? platform::window_action::unmaximize : platform::window_action::maximize;
        m_loop.post([this, label, action] { m_loop.act(label, action); });
        respond.resolve(nlohmann::json(nullptr));
    }

    // Held by reference and used from worker and main thread tasks that also capture this, so all
    // three objects and the group itself must outlive any task still queued.
    shell_state& m_shell;
    backend& m_loop;
    platform::worker_pool& m_workers;
};

} // namespace

std::unique_ptr<bridge::command_group> make_window_commands(shell_state& shell, platform::backend& loop,
                                                            platform::worker_pool& workers) {
    return std::make_unique<window_commands>(shell, loop, workers);
}

} // namespace velmora::commands
