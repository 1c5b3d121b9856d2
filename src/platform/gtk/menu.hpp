#pragma once

// Native menus as GTK widgets. A widget has one parent, so every place where a menu or an item is shown (a window's
// application menu, a pop-up) gets widgets of its own; each follows the model through the model's observers.

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <vector>
#include <webkit2/webkit2.h>

#include "menu/menu.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_raii.hpp"
#include "platform/platform.hpp"

namespace velmora::platform::gtk {

// What the items of one shown menu act on: standard items on this window and its web view, clicks reported to
// `events`. Shortcuts work only where there is an accelerator group: the application menu's.
struct menu_place {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    host* events = nullptr;
    std::function<void()> quit;
    GtkAccelGroup* accelerators = nullptr;
};

class item_widget;
class menu_that_may_open;

// A GtkMenu showing a list of children, and following it as children come and go.
class menu_widget final : public native::children_observer {
public:
    menu_widget(std::shared_ptr<native::menu_children> children, menu_place place);
    menu_widget(const menu_widget&) = delete;
    menu_widget& operator=(const menu_widget&) = delete;
    ~menu_widget() override;

    [[nodiscard]] GtkMenu* menu() const { return GTK_MENU(m_menu.get()); }

    void on_child_inserted(std::size_t index) override;
    void on_child_removed(std::size_t index) override;

private:
    void changed();
    void tidy_separators();

    std::shared_ptr<native::menu_children> m_children;
    menu_place m_place;
    gobject_ptr<GtkWidget> m_menu;
    // One per child, in the model's order; null for the items this desktop has no place for.
    std::vector<std::unique_ptr<item_widget>> m_items;
    bool m_untidy = false;
    signal_connection m_opening;
};

// The application menu in one window: the floating menu button, F10, and the shortcuts of its items.
class application_menu_view {
public:
    // `button_bar` is where the menu button floats; without one, F10 opens the menu at the content's corner.
    application_menu_view(std::shared_ptr<native::menu> shown, menu_place place, GtkContainer* button_bar,
                          GtkWidget* content);
    application_menu_view(const application_menu_view&) = delete;
    application_menu_view& operator=(const application_menu_view&) = delete;
    ~application_menu_view();

private:
    static gboolean on_menu_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data);

    std::shared_ptr<native::menu> m_shown;
    gobject_ptr<GtkAccelGroup> m_accelerators;
    gobject_ptr<GtkWindow> m_window;
    gobject_ptr<GtkWidget> m_content;
    std::unique_ptr<menu_widget> m_menu;
    std::unique_ptr<menu_that_may_open> m_open;
    gobject_ptr<GtkWidget> m_button;
};

} // namespace velmora::platform::gtk
