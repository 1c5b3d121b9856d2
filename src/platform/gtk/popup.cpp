#include "platform/gtk/popup.hpp"

#include <utility>

#include "platform/gtk/gtk_raii.hpp"
#include "platform/gtk/main_loop.hpp"

namespace velmora::platform::gtk {

namespace {

// Menus that may be open now: pop-ups until their close is handled, and each window's application menu. Main
// thread only.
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

namespace {

// One pop-up from its opening until its close has been handled.
struct open_popup_state {
    open_popup_state(std::unique_ptr<menu_widget> menu, gdk_event_ptr event, popup_closed done)
        : shown(std::move(menu)), trigger(std::move(event)), closed(std::move(done)), registered(shown->menu()) {}

    std::unique_ptr<menu_widget> shown;
    gdk_event_ptr trigger;
    popup_closed closed;
    menu_that_may_open registered;
    signal_connection deactivated;
    bool closing = false;
};

gboolean finish_popup(gpointer data) {
    guarded([data] {
        std::unique_ptr<open_popup_state> popup(static_cast<open_popup_state*>(data));
        popup->deactivated.disconnect();
        auto shown = std::move(popup->shown);
        auto closed = std::move(popup->closed);
        popup.reset(); // off the list of open menus before the menu may go
        closed(std::move(shown));
    });
    return G_SOURCE_REMOVE;
}

void on_popup_deactivated(GtkMenuShell*, gpointer data) {
    auto* popup = static_cast<open_popup_state*>(data);
    if (std::exchange(popup->closing, true))
        return;
    // A chosen item's "activate" runs after "deactivate", in the same call: its click is reported before this runs.
    g_idle_add_full(G_PRIORITY_DEFAULT, &finish_popup, popup, nullptr);
}

} // namespace

void open_popup(std::unique_ptr<menu_widget> shown, GtkWidget* over, gdk_event_ptr trigger,
                std::optional<std::pair<double, double>> at, popup_closed closed) {
    assert_main_thread();
    GdkWindow* target = gtk_widget_get_window(over);
    if (!target) {
        closed(std::move(shown));
        return;
    }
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
    // Owned by the idle that handles the close; the process ending before that leaves it to the system.
    auto* popup = new open_popup_state(std::move(shown), std::move(trigger), std::move(closed));
    GtkMenu* menu = popup->shown->menu();
    popup->deactivated = signal_connection(menu, "deactivate", G_CALLBACK(&on_popup_deactivated), popup);
    gtk_menu_popup_at_rect(menu, target, &place, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, popup->trigger.get());
    // A menu that could not take the pointer never opens, and would never close either.
    if (!gtk_widget_get_visible(GTK_WIDGET(menu)))
        on_popup_deactivated(nullptr, popup);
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
    return guarded(
        TRUE,
        [menu]() -> gboolean {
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
