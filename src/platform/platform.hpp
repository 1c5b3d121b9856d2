#pragma once

// The narrow interface between the shell and the desktop. Only src/platform/gtk implements it; everything else
// talks to windows, web views and the main loop through these types, by label.

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <chrono>

#include "platform/ipc_types.hpp"

namespace velmora::native {
class menu;
class menu_children;
class menu_item;
} // namespace velmora::native

namespace velmora::platform {

using task = std::move_only_function<void()>;

struct icon_image {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;
};

// Whether the pixels are exactly width x height x 4 bytes, with sizes a pixbuf can count in int (rows of width x 4
// bytes). A native picture made from anything else would read past the buffer.
[[nodiscard]] inline bool has_whole_pixels(const icon_image& icon) {
    const auto width = static_cast<std::int64_t>(icon.width);
    const auto height = static_cast<std::int64_t>(icon.height);
    return width > 0 && height > 0 && width * 4 <= std::numeric_limits<int>::max() &&
           static_cast<std::uint64_t>(width * height * 4) == icon.rgba.size();
}

// A window as the desktop should build it; decided by window/ from a WindowSpec.
struct window_options {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    std::optional<int> min_width, min_height, max_width, max_height;
    std::optional<int> x, y;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorated = true;
    bool overlay_title_bar = false;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    icon_image icon;
};

struct webview_options {
    std::string label;
    std::string url;
    // The scheme the bridge's requests come in on.
    std::string ipc_scheme;
    // Run at document start in the top frame, in this order, after the engine layer's own transport primitive.
    std::vector<std::string> scripts;
    std::string local_scheme;
    // Present when the automation switch is on: a WebDriver session may then drive this view, and the driver is told
    // the application's name and version.
    struct automation_identity {
        std::string name;
        std::uint64_t major = 0, minor = 0, patch = 0;
    };
    std::optional<automation_identity> automation;
    bool drag_drop = true;
    std::optional<std::string> user_agent;
    // Where the engine keeps the site's cookies, storage and caches across launches.
    std::optional<std::string> data_directory;
    std::optional<std::string> cache_directory;
};

// Committed: the new document replaced the old one; from here on requests come from it.
enum class load_stage { started, committed, finished };

// Logical pixels, from the top-left of the screen.
struct rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct monitor_details {
    std::optional<std::string> name;
    rect geometry;
    rect work_area;
    int scale = 1;
};

// A window's state as the main thread saw it at one moment.
struct window_details {
    int scale = 1;
    rect inner; // the content area
    rect outer; // the whole window
    bool always_on_top = false;
    bool closable = true;
    bool decorated = true;
    bool enabled = true;
    bool focused = false;
    bool fullscreen = false;
    bool maximizable = true;
    bool maximized = false;
    bool minimizable = true;
    bool minimized = false;
    bool resizable = true;
    bool visible = true;
    std::string title;
};

enum class window_action { close, minimize, maximize, unmaximize, focus, start_dragging };

// A press or release of the mouse's back or forward button over a web view. The engine never sees these: it would
// hand them to the page as the main button.
struct history_button_event {
    enum class kind { back, forward } button = kind::back;
    bool pressed = true;
    bool primary_held = false, secondary_held = false, middle_held = false;
    double x = 0, y = 0; // in the web view's own coordinates
    bool ctrl = false, super = false, shift = false, alt = false;
};
enum class resize_edge { east, north, north_east, north_west, south, south_east, south_west, west };

// One step of a drag of files from outside over a web view. Paths are the platform's bytes, in its order, present
// for enter and drop; the position is in points from the web view's top-left corner.
struct file_drag {
    enum class stage { enter, over, drop, leave } step = stage::enter;
    std::vector<std::string> paths;
    int x = 0, y = 0;
};

// What windows and web views report to the application core. Called on the main thread.
class host {
public:
    virtual ~host() = default;
    virtual void on_ipc_request(const std::string& webview_label, scheme_request request,
                                std::shared_ptr<scheme_responder> responder) = 0;
    virtual void on_ipc_message(const std::string& webview_label, ipc_message message) = 0;
    [[nodiscard]] virtual scheme_response on_local_request(const std::string& webview_label, std::string_view path) = 0;
    virtual void on_page_load(const std::string& webview_label, load_stage stage, const std::string& uri) = 0;
    [[nodiscard]] virtual bool allow_navigation(const std::string& webview_label, const std::string& uri) = 0;
    [[nodiscard]] virtual bool allow_media_capture(const std::string& webview_label, const std::string& uri) = 0;
    [[nodiscard]] virtual bool allow_new_window(const std::string& webview_label, const std::string& uri) = 0;
    [[nodiscard]] virtual bool allow_download(const std::string& webview_label, const std::string& uri) = 0;
    // A response the engine cannot show: true lets the engine go on with it (it would become a download).
    [[nodiscard]] virtual bool allow_undisplayable_response(const std::string& webview_label,
                                                            const std::string& uri) = 0;
    virtual void on_history_button(const std::string& webview_label, const history_button_event& event) = 0;
    // False keeps the window open.
    [[nodiscard]] virtual bool on_close_requested(const std::string& window_label) = 0;
    virtual void on_window_destroyed(const std::string& window_label) = 0;
    // The user chose a plain, check or icon item in one of the window's menus.
    virtual void on_menu_item_activated(const std::shared_ptr<native::menu_item>& item) = 0;

    // Window changes, reported as they happen; sizes and positions in logical pixels with the window's scale
    // factor. Each report may repeat the last value: the receiver decides what counts as a change.
    virtual void on_window_resized(const std::string& window_label, int width, int height, int scale) = 0;
    virtual void on_window_moved(const std::string& window_label, int x, int y, int scale) = 0;
    virtual void on_window_focus(const std::string& window_label, bool focused) = 0;
    virtual void on_window_scale(const std::string& window_label, int scale, int width, int height) = 0;
    // The desktop switched between light and dark.
    virtual void on_window_theme(const std::string& window_label, bool dark) = 0;
    virtual void on_file_drag(const std::string& webview_label, const file_drag& drag) = 0;
};

// Lifecycle events of the loop, delivered on the main thread.
class lifecycle {
public:
    virtual ~lifecycle() = default;
    virtual void on_ready() = 0;
    // The loop has stopped or the system asked the process to end; delivered once.
    virtual void on_exit() = 0;
};

class backend {
public:
    virtual ~backend() = default;

    // Runs the loop on the calling thread until quit() or a termination request; returns the exit status.
    virtual int run(lifecycle& events) = 0;
    virtual void quit(int exit_status) = 0;
    // Thread-safe: runs the task on the main thread, in the order posted.
    virtual void post(task work) = 0;
    // Thread-safe: runs the task on the main thread once the delay has passed.
    virtual void post_after(std::chrono::milliseconds delay, task work) = 0;
    [[nodiscard]] virtual bool on_main_thread() const = 0;

    [[nodiscard]] virtual std::expected<void, std::string>
    create_window(const window_options& window, const webview_options& webview, host& events) = 0;
    virtual void evaluate_script(const std::string& webview_label, std::string script) = 0;

    // Windows, web views, monitors and the pointer. Main thread only; nullopt when no window has the label.
    [[nodiscard]] virtual std::vector<monitor_details> monitors() = 0;
    [[nodiscard]] virtual std::optional<std::size_t> primary_monitor() = 0;
    [[nodiscard]] virtual std::optional<std::size_t> window_monitor(const std::string& window_label) = 0;
    // Logical coordinates, not rounded.
    [[nodiscard]] virtual std::pair<double, double> pointer_position() = 0;
    [[nodiscard]] virtual std::optional<window_details> window(const std::string& window_label) = 0;
    [[nodiscard]] virtual bool prefers_dark_theme() = 0;
    virtual void act(const std::string& window_label, window_action action) = 0;
    virtual void start_resize_drag(const std::string& window_label, resize_edge edge) = 0;
    // Shows the window, restores it when minimised, raises and focuses it: a later launch asked for it. A launcher's
    // startup id, when the launch had one, ends the launcher's startup notice and dates the focus request.
    virtual void present(const std::string& window_label, const std::string& startup_id) = 0;
    // Calls `on_input` on the main thread whenever the descriptor has input, until the loop has stopped.
    virtual void watch_input(int fd, std::function<void()> on_input) = 0;
    // The web view's bounds inside its window's content area, and the window's scale factor.
    [[nodiscard]] virtual std::optional<std::pair<rect, int>> webview_bounds(const std::string& webview_label) = 0;

    // Menus, main thread only. Every window opens the application menu from its menu button and with F10 and takes
    // its shortcuts; windows made later too.
    virtual void set_application_menu(std::shared_ptr<native::menu> menu) = 0;
    // Opens the menu over the window's web view, its top-left corner at a logical point of the content area, or at
    // the pointer, and returns at once. `closed` runs on the main thread once the menu has closed, after the click of
    // the entry chosen in it has been reported; the process ending first drops it. False, showing nothing and
    // dropping `closed` unrun, when no window has the label.
    virtual bool popup_menu(const std::string& window_label, std::shared_ptr<native::menu_children> menu,
                            std::optional<std::pair<double, double>> at, task closed) = 0;
};

} // namespace velmora::platform
