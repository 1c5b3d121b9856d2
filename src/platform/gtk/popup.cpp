#include "platform/gtk/popup.hpp"

#include "platform/gtk/gtk_raii.hpp"
#include "platform/gtk/main_loop.hpp"

namespace velmora::platform::gtk {

namespace {

// Menus that may be open now: pop-ups while they run, and each window's application menu. Main thread only.
std::vector<GtkMenu*> g_open_menus;

} // namespace

void close_open_menus() {
    assert_main_thread();
    for (GtkMenu* menu : std::vector<GtkMenu*>(g_open_menus))
        if (gtk_widget_get_visible(GTK_WIDGET(menu)))
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
}

menu_that_may_open::menu_that_may_open(GtkMenu* menu) : m_menu(menu) {
    g_open_menus.push_back(menu);
}

menu_that_may_open::~menu_that_may_open() {
    std::erase(g_open_menus, m_menu);
}

void run_popup(menu_widget& shown, GtkWidget* over, const GdkEvent* trigger,
               std::optional<std::pair<double, double>> at) {
    assert_main_thread();
    GdkWindow* target = gtk_widget_get_window(over);
    if (!target)
        return;
    GdkRectangle place{0, 0, 1, 1};
    if (at) {
        place.x = static_cast<int>(at->first);
        place.y = static_cast<int>(at->second);
        // A widget without a window of its own is drawn in its parent's, at its allocation.
        if (!gtk_widget_get_has_window(over)) {
            GtkAllocation allocation;
            gtk_widget_get_allocation(over, &allocation);
            place.x += allocation.x;
            place.y += allocation.y;
        }
    } else {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target)));
        gdk_window_get_device_position(target, pointer, &place.x, &place.y, nullptr);
    }
    GtkMenu* menu = shown.menu();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    signal_connection closed(
        menu, "deactivate",
        G_CALLBACK(+[](GtkMenuShell*, gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); }), loop);
    menu_that_may_open open(menu);
    gtk_menu_popup_at_rect(menu, target, &place, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    // A menu that could not take the pointer never opens, and would never close either.
    if (gtk_widget_get_visible(GTK_WIDGET(menu)))
        g_main_loop_run(loop);
    closed.disconnect();
    g_main_loop_unref(loop);
}

namespace {

bool kept(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        return true;
    default:
        return false;
    }
}

} // namespace

gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return guarded(TRUE, [menu]() -> gboolean {
        // Separators stay only between two kept items.
        GList* items = g_list_copy(webkit_context_menu_get_items(menu));
        bool kept_before = false;
        WebKitContextMenuItem* pending_separator = nullptr;
        for (GList* at = items; at; at = at->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
            if (webkit_context_menu_item_is_separator(item)) {
                if (kept_before && !pending_separator)
                    pending_separator = item;
                else
                    webkit_context_menu_remove(menu, item);
                continue;
            }
            if (kept(webkit_context_menu_item_get_stock_action(item))) {
                kept_before = true;
                pending_separator = nullptr;
                continue;
            }
            webkit_context_menu_remove(menu, item);
        }
        if (pending_separator)
            webkit_context_menu_remove(menu, pending_separator);
        g_list_free(items);
        return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
    });
}

} // namespace velmora::platform::gtk
