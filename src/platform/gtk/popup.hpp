#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "platform/gtk/gtk_raii.hpp"
#include "platform/gtk/menu.hpp"

namespace velmora::platform::gtk {

// Closes every open menu at once. Every open menu holds the pointer, which would hold back a quit or a window's close
// until the user closed the menu.
void close_open_menus();

// Registers a menu with `close_open_menus` for as long as it lives.
class menu_that_may_open {
public:
    explicit menu_that_may_open(GtkMenu* menu);
    menu_that_may_open(const menu_that_may_open&) = delete;
    menu_that_may_open& operator=(const menu_that_may_open&) = delete;
    ~menu_that_may_open();

private:
    GtkMenu* m_menu;
};

// Gets the menu back once it has closed, to take it apart or keep it.
using popup_closed = std::move_only_function<void(std::unique_ptr<menu_widget> shown)>;

// Opens the menu over `over` (the web view), its top-left corner at a logical point of that widget or at the
// pointer, and returns at once. `closed` runs on the main thread once the menu has closed, after a chosen item's
// "activate"; soon, when the menu could not take the pointer and never opened. `trigger` is the last button event
// over the view, which the pointer grab is taken with; without one GTK uses the current event.
void open_popup(std::unique_ptr<menu_widget> shown, GtkWidget* over, gdk_event_ptr trigger,
                std::optional<std::pair<double, double>> at, popup_closed closed);

// The engine's own context menu keeps its editing and selection items only: no navigation, no inspector. Where
// nothing is left, no menu opens. Connect to the web view's "context-menu".
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);

} // namespace velmora::platform::gtk
