#pragma once

// One top-level window: the GtkWindow, the overlay holding its web view and floating window buttons, and the
// handlers for closing and keys. It owns the widget and the handlers' connections; freeing it ends both.

#include <expected>
#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_raii.hpp"
#include "platform/platform.hpp"

namespace velmora::platform::gtk {

class window {
public:
    // Called from inside the widget's "destroy" emission: the receiver must not free the window there.
    using destroyed_handler = std::function<void(const std::string& label)>;

    // Main thread. The window shows `content` (the web view's widget) and is shown itself when the options say so.
    [[nodiscard]] static std::expected<std::unique_ptr<window>, std::string>
    create(const window_options& options, GtkWidget* content, host& events, destroyed_handler on_destroyed);
    window(const window&) = delete;
    window& operator=(const window&) = delete;
    ~window();

    [[nodiscard]] const std::string& label() const { return m_label; }
    [[nodiscard]] GtkWindow* native() const { return m_window.get(); }
    // The area under the window's own decorations that holds the web view.
    [[nodiscard]] GtkWidget* content() const { return m_overlay.get(); }
    [[nodiscard]] GtkWindow* widget() const { return m_window.get(); }
    // The floating bar at the start of the top area, where a menu button goes; null without floating buttons.
    [[nodiscard]] GtkContainer* button_bar() const { return m_button_bar ? GTK_CONTAINER(m_button_bar) : nullptr; }
    [[nodiscard]] window_details details() const;
    [[nodiscard]] GdkMonitor* monitor() const;
    // A drag starts from the last main-button press over the window's web view; none without one.
    void act(window_action action, const GdkEvent* last_press);
    void start_resize_drag(resize_edge edge, const GdkEvent* last_press);
    // Shown, restored, raised and focused, dated by the startup id of the launch that asked for it when it has one.
    void present(const std::string& startup_id);

private:
    window(const window_options& options, GtkWidget* widget, host& events, destroyed_handler on_destroyed);
    void build(const window_options& options, GtkWidget* content);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer);

    std::string m_label;
    host* m_events;
    destroyed_handler m_on_destroyed;
    bool m_maximizable;
    bool m_minimizable;
    bool m_destroyed = false;
    gobject_ptr<GtkWindow> m_window;
    gobject_ptr<GtkWidget> m_overlay;
    GtkWidget* m_button_bar = nullptr; // owned by the overlay
    // Last: ended first, before anything the handlers read is gone.
    std::vector<signal_connection> m_connections;
};

} // namespace velmora::platform::gtk
