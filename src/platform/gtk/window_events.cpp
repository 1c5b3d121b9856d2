/*
 * Turns GTK signals from a window and its content widget into host reports tagged with the
 * window's label. The constructor connects the handlers, and each one gets the object back through
 * the signal's data pointer. Only the size handler keeps state between signals; the others report
 * on every signal that gets through to the host.
 */
#include "platform/gtk/window_events.hpp"

#include "platform/gtk/main_loop.hpp"

namespace velmora::platform::gtk {

// The window and content pointers are borrowed: no reference is taken here. The handlers hold this
// object's address, so it must stay in place while connected.
window_events::window_events(GtkWindow* window, GtkWidget* content, std::string label, host& events)
    : m_window(window), m_content(content), m_label(std::move(label)), m_events(&events) {
    assert_main_thread();
    m_connections.emplace_back(content, "size-allocate", G_CALLBACK(&window_events::on_size_allocate), this);
    m_connections.emplace_back(window, "configure-event", G_CALLBACK(&window_events::on_configure), this);
    m_connections.emplace_back(window, "focus-in-event", G_CALLBACK(&window_events::on_focus), this);
    m_connections.emplace_back(window, "focus-out-event", G_CALLBACK(&window_events::on_focus), this);
    m_connections.emplace_back(window, "notify::scale-factor", G_CALLBACK(&window_events::on_scale), this);
}

void window_events::on_size_allocate(GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
    guarded([&] {
        auto* self = static_cast<window_events*>(data);
        std::pair size{allocation->width, allocation->height};
        // An empty m_size equals no pair, so the first allocation is reported: 800x600, 800x600,
        // 800x601 gives two reports.
        if (self->m_size == size)
            return;
        self->m_size = size;
        self->m_events->on_window_resized(self->m_label, size.first, size.second, gtk_widget_get_scale_factor(widget));
    });
}

// The frame's top-left corner as the window's outer position reads it, so that a move event and a later query
// agree.
gboolean window_events::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    guarded([&] {
        auto* self = static_cast<window_events*>(data);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        // Before the widget is realized there is no GdkWindow to ask for an origin.
        if (!gdk)
            return;
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        self->m_events->on_window_moved(self->m_label, x, y, gtk_widget_get_scale_factor(widget));
    });
    // TRUE would stop the emission before GTK's own configure handling.
    return FALSE;
}

gboolean window_events::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    guarded([&] {
        auto* self = static_cast<window_events*>(data);
        self->m_events->on_window_focus(self->m_label, event->in != 0);
    });
    // GTK's own focus handling must still run, for both directions.
    return FALSE;
}

void window_events::on_scale(GObject*, GParamSpec*, gpointer data) {
    guarded([&] {
        auto* self = static_cast<window_events*>(data);
        GtkAllocation content;
        gtk_widget_get_allocation(self->m_content, &content);
        self->m_events->on_window_scale(self->m_label, gtk_widget_get_scale_factor(GTK_WIDGET(self->m_window)),
                                        content.width, content.height);
    });
}

} // namespace velmora::platform::gtk
