#pragma once

// Watches one top-level window for what pages hear about it: size steps of its content, moves of its frame, focus
// and scale changes. It reports raw values to the host; the host decides which of them are events.

#include <gtk/gtk.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_raii.hpp"
#include "platform/platform.hpp"

namespace velmora::platform::gtk {

class window_events {
public:
    // Main thread. `content` is the widget whose size is the window's content area.
    window_events(GtkWindow* window, GtkWidget* content, std::string label, host& events);
    window_events(const window_events&) = delete;
    window_events& operator=(const window_events&) = delete;
    ~window_events() = default;

private:
    static void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer data);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data);
    static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data);
    static void on_scale(GObject*, GParamSpec*, gpointer data);

    GtkWindow* m_window;
    GtkWidget* m_content;
    std::string m_label;
    host* m_events;
    // Allocations repeat on every relayout; only a new size is a size step.
    std::optional<std::pair<int, int>> m_size;
    // Last: ended first, before anything the handlers read is gone.
    std::vector<signal_connection> m_connections;
};

} // namespace velmora::platform::gtk
