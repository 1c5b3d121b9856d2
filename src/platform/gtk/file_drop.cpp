/*
 * Follows one drag of files through GTK's signals and tells the host its enter, over, drop and
 * leave steps. A motion adopts a new drag and requests its file list; the enter is told when that
 * list arrives, because only then are the paths known. A drop requests the list again and marks
 * the drag, so that the arriving data finishes it. A leave is parked in an idle source until it is
 * clear whether a drop follows. The handlers share m_context, which says whose drag it is, and the
 * flags that say how far it has come.
 */
#include "platform/gtk/file_drop.hpp"

#include "platform/gtk/main_loop.hpp"

namespace velmora::platform::gtk {

namespace {

GdkAtom uri_list() {
    return gdk_atom_intern_static_string("text/uri-list");
}

// Atoms are interned, so comparing the pointers compares the names. The target list belongs to the
// context and is not freed here.
bool offers_files(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list())
            return true;
    return false;
}

} // namespace

std::vector<std::string> paths_of_uri_list(const guchar* data, gint length) {
    std::vector<std::string> paths;
    if (!data || length <= 0 || length > max_uri_list_bytes)
        return paths;
    // Lines end in CRLF by the format, in LF alone from some programs; "#" starts a comment.
    std::string_view text(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline has `end` at npos: substr has taken all that was left, and
        // the empty text ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0'))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        // g_filename_from_uri needs a terminated string, which a view into the buffer is not. It
        // returns null for a URI that names no local file, and that entry is left out.
        std::string uri(line);
        gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
        if (path) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    return paths;
}

file_drop::file_drop(GtkWidget* view, std::string label, host& events)
    : m_view(view), m_label(std::move(label)), m_events(&events) {
    assert_main_thread();
    m_connections.emplace_back(view, "drag-motion", G_CALLBACK(&file_drop::on_motion), this);
    m_connections.emplace_back(view, "drag-drop", G_CALLBACK(&file_drop::on_drop), this);
    m_connections.emplace_back(view, "drag-data-received", G_CALLBACK(&file_drop::on_data), this);
    m_connections.emplace_back(view, "drag-leave", G_CALLBACK(&file_drop::on_leave), this);
}

file_drop::~file_drop() {
    m_connections.clear();
    // The idle source holds a bare `this` and would otherwise run after the object is gone.
    if (m_pending_leave != 0)
        g_source_remove(m_pending_leave);
}

void file_drop::report(file_drag::stage step, std::vector<std::string> paths, int x, int y) {
    file_drag drag;
    drag.step = step;
    drag.paths = std::move(paths);
    drag.x = x;
    drag.y = y;
    m_events->on_file_drag(m_label, drag);
}

void file_drop::reset() {
    m_context = {};
    m_entered = false;
    m_dropping = false;
}

// A leave that no drop followed: the drag went away.
void file_drop::flush_leave() {
    if (m_pending_leave == 0)
        return;
    g_source_remove(m_pending_leave);
    m_pending_leave = 0;
    // Copied because reset clears it: a drag whose enter was never told gets no leave either.
    const bool entered = m_entered;
    reset();
    if (entered)
        report(file_drag::stage::leave, {}, 0, 0);
}

gboolean file_drop::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    return guarded(
        FALSE,
        [&]() -> gboolean {
            auto* self = static_cast<file_drop*>(data);
            // A drag from inside the shell (text or an image of the page) is the page's own business.
            if (gtk_drag_get_source_widget(context) || !offers_files(context))
                return FALSE;
            self->flush_leave();
            // After a flushed leave m_context is empty, so the same drag coming back counts as new
            // and gets a fresh enter. Holding a reference keeps the address from being reused
            // while `ours` compares pointers.
            if (!self->ours(context)) {
                self->reset();
                self->m_context = gobject_ptr<GdkDragContext>::ref(context);
                // The paths come back in "drag-data-received"; positions there are 0,0 during a motion, so keep these.
                gtk_drag_get_data(widget, context, uri_list(), time);
            } else if (self->m_entered) {
                self->report(file_drag::stage::over, {}, x, y);
            }
            // on_data reports the enter at this position. Motions that come before the list are
            // not told as moves, but they still update it.
            self->m_x = x;
            self->m_y = y;
            // Returning TRUE claims the drag, and GTK then expects this handler to set the status
            // itself. Copy stands in when the source suggests no action.
            const GdkDragAction suggested = gdk_drag_context_get_suggested_action(context);
            gdk_drag_status(context, suggested ? suggested : GDK_ACTION_COPY, time);
            return TRUE;
        });
}

gboolean file_drop::on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    return guarded(
        FALSE,
        [&]() -> gboolean {
            auto* self = static_cast<file_drop*>(data);
            if (!self->ours(context))
                return FALSE;
            // The leave that GTK sent just before this drop was no leave.
            if (self->m_pending_leave != 0) {
                g_source_remove(self->m_pending_leave);
                self->m_pending_leave = 0;
            }
            // Set before the data is requested, since on_data ends the drag only when it finds
            // this flag. If the first list is still due, its arrival reports enter and drop in one
            // go.
            self->m_dropping = true;
            self->m_x = x;
            self->m_y = y;
            gtk_drag_get_data(widget, context, uri_list(), time);
            return TRUE;
        });
}

void file_drop::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                        guint time, gpointer data) {
    guarded([&] {
        auto* self = static_cast<file_drop*>(data);
        if (!self->ours(context))
            return;
        // Keeps handlers connected later from seeing this data; for other drags the emission runs
        // on.
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        auto paths =
            paths_of_uri_list(gtk_selection_data_get_data(selection), gtk_selection_data_get_length(selection));
        // The list can arrive for the motion and again for the drop, and the flag keeps the second
        // arrival from telling another enter. The enter gets a copy because the drop below moves
        // the list away.
        if (!self->m_entered) {
            self->m_entered = true;
            self->report(file_drag::stage::enter, paths, self->m_x, self->m_y);
        }
        if (self->m_dropping) {
            const int x = self->m_x, y = self->m_y;
            self->reset();
            // The FALSE tells the source not to delete its data, even if it had suggested a move.
            // State is already cleared, so nothing triggered from here finds the drag still
            // active.
            gtk_drag_finish(context, TRUE, FALSE, time);
            self->report(file_drag::stage::drop, std::move(paths), x, y);
        }
    });
}

void file_drop::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    guarded([&] {
        auto* self = static_cast<file_drop*>(data);
        if (!self->ours(context))
            return;
        g_signal_stop_emission_by_name(widget, "drag-leave");
        // One waiting source is enough: a second would overwrite the only id by which the first
        // can be cancelled.
        if (self->m_pending_leave == 0)
            self->m_pending_leave = g_idle_add(&file_drop::on_deferred_leave, self);
    });
}

gboolean file_drop::on_deferred_leave(gpointer data) {
    guarded([&] {
        auto* self = static_cast<file_drop*>(data);
        // The source ends when this callback returns, so its id is forgotten first and nobody
        // tries to remove it later.
        self->m_pending_leave = 0;
        // A drop is waiting for its data: the drag ends there, not here.
        if (self->m_dropping)
            return;
        const bool entered = self->m_entered;
        self->reset();
        if (entered)
            self->report(file_drag::stage::leave, {}, 0, 0);
    });
    return G_SOURCE_REMOVE;
}

} // namespace velmora::platform::gtk
