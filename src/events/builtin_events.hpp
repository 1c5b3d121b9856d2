#pragma once

// The shell's own events: their names, who hears them, their payloads, and the one place that decides, per window,
// which platform reports are changes worth an event.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/emit_target.hpp"
#include "events/event_bus.hpp"

namespace velmora::events {

// Every built-in name is this prefix and a suffix; pages tell the shell's events from their own by it.
inline constexpr std::string_view builtin_prefix = "velmora://";
[[nodiscard]] std::string builtin_name(std::string_view suffix);

// The window filter: "Window" or "WebviewWindow" with the window's label ("Any" is heard by every emission).
[[nodiscard]] bool hears_window_events(const EmitTarget& listener, std::string_view window_label);

// Dropped paths come from another program: at most this many, each at most this long, all UTF-8, or the drag is
// not reported at all.
inline constexpr std::size_t max_drag_paths = 4096;
inline constexpr std::size_t max_drag_path_bytes = 4096;
[[nodiscard]] bool acceptable_drag_paths(const std::vector<std::string>& paths);

// {"paths": [...], "position": {"x": 1.0, "y": 2.0}}; without "paths" when none are given (a drag moving).
[[nodiscard]] nlohmann::ordered_json drag_payload(const std::vector<std::string>* paths, int x, int y);
// {"scaleFactor": 2.0, "size": {"width": .., "height": ..}} with the size in physical pixels.
[[nodiscard]] nlohmann::ordered_json scale_payload(int scale, int width, int height);

// Turns what the platform reports into the shell's events on the bus. Main thread only. A delivery that cannot be
// handed to a page is dropped: the window change behind it has happened anyway.
class builtin_events {
public:
    explicit builtin_events(EventBus& bus) : m_bus(bus) {}

    void window_created(const std::string& window_label);
    void webview_created(const std::string& webview_label);
    void resized(const std::string& window_label, int width, int height, int scale);
    // Only a top-left corner, in points, other than the last one reported is a move.
    void moved(const std::string& window_label, int x, int y, int scale);
    void focus_changed(const std::string& window_label, bool focused);
    void scale_changed(const std::string& window_label, int scale, int width, int height);
    void theme_changed(const std::string& window_label, bool dark);
    // True when the window may close: no page holds it with a "Window" or "WebviewWindow" listener for its label.
    // The decision is taken before the event goes out, so no handler can change it.
    [[nodiscard]] bool close_requested(const std::string& window_label);
    void destroyed(const std::string& window_label);

    struct drag_step {
        enum class stage { enter, over, drop, leave } step = stage::enter;
        std::vector<std::string> paths;
        int x = 0, y = 0;
    };
    // Sent to every listener labelled with `label` (the window that carries the page). A drag whose paths fail
    // acceptable_drag_paths() is not reported at all, from its enter to its end.
    void file_drag(const std::string& label, const drag_step& drag);

private:
    void to_window(const std::string& window_label, std::string_view suffix, const event_payload& payload);

    struct window_state {
        std::optional<std::pair<int, int>> position;
        std::optional<int> scale;
        std::optional<bool> focused;
        std::optional<bool> dark;
        bool drag_refused = false;
    };

    EventBus& m_bus;
    std::map<std::string, window_state, std::less<>> m_windows;
};

} // namespace velmora::events
