#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "platform/gtk/menu.hpp"

namespace velmora::platform::gtk {

// Closes every open menu at once. A pop-up runs a loop of its own and every open menu holds the pointer, which would
// hold back a quit or a window's close until the user closed the menu.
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

// Opens the menu over `over` (the web view), its top-left corner at a logical point of that widget or at the
// pointer, and returns once it has closed; a chosen item's "activate" has run by then. `trigger` is the last button
// event over the view, which the pointer grab is taken with; without one GTK uses the current event.
void run_popup(menu_widget& shown, GtkWidget* over, const GdkEvent* trigger,
               std::optional<std::pair<double, double>> at);

// The engine's own context menu keeps its editing and selection items only: no navigation, no inspector. Where
// nothing is left, no menu opens. Connect to the web view's "context-menu".
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);

} // namespace velmora::platform::gtk
