#pragma once

#include <optional>
#include <utility>

#include <gtk/gtk.h>

#include "platform/gtk/menu.hpp"

namespace velmora::platform::gtk {

// Opens the menu over `over` (the web view), its top-left corner at a logical point of that widget or at the
// pointer, and returns once it has closed; a chosen item's "activate" has run by then. `trigger` is the last button
// event over the view, which the pointer grab is taken with; without one GTK uses the current event.
void run_popup(menu_widget& shown, GtkWidget* over, const GdkEvent* trigger,
               std::optional<std::pair<double, double>> at);

// The engine's own context menu keeps its editing and selection items only: no navigation, no inspector. Where
// nothing is left, no menu opens. Connect to the web view's "context-menu".
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);

} // namespace velmora::platform::gtk
