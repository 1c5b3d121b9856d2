#pragma once

// Takes drags of files from other programs away from the engine: the page's document sees none of them, and the
// host hears each step (enter with the paths, moves, the drop with the paths, or the leave) instead. Drags that
// start inside the shell, and drags that carry no file list, stay the page's own.

#include <gtk/gtk.h>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_raii.hpp"
#include "platform/platform.hpp"

namespace velmora::platform::gtk {

// A file list larger than this is not read at all.
inline constexpr gint max_uri_list_bytes = 16 * 1024 * 1024;

// The file paths of a text/uri-list, in its order, percent-decoded; URIs of other schemes are left out. Empty for a
// list that is too large.
[[nodiscard]] std::vector<std::string> paths_of_uri_list(const guchar* data, gint length);

class file_drop {
public:
    // Main thread. Connects before the engine's own handlers, so that it can stop them.
    file_drop(GtkWidget* view, std::string label, host& events);
    file_drop(const file_drop&) = delete;
    file_drop& operator=(const file_drop&) = delete;
    ~file_drop();

private:
    static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data);
    static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data);
    static void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
                        guint info, guint time, gpointer data);
    static void on_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer data);
    static gboolean on_deferred_leave(gpointer data);

    [[nodiscard]] bool ours(GdkDragContext* context) const { return context && context == m_context.get(); }
    void report(file_drag::stage step, std::vector<std::string> paths, int x, int y);
    void flush_leave();
    void reset();

    GtkWidget* m_view;
    std::string m_label;
    host* m_events;
    // The drag being taken, while there is one.
    gobject_ptr<GdkDragContext> m_context;
    bool m_entered = false;
    bool m_dropping = false;
    int m_x = 0, m_y = 0;
    // GTK says the drag left just before it says it dropped: a leave waits one turn of the loop for a drop.
    guint m_pending_leave = 0;
    std::vector<signal_connection> m_connections;
};

} // namespace velmora::platform::gtk
