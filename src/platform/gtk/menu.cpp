/*
 * Draws a native menu model as GTK menus and keeps them in step with it. A menu_widget observes a
 * list of children and holds one slot for each; a filled slot is an item_widget, which observes
 * its item unless that is a separator, and builds a further menu_widget for a submenu. Model
 * changes reach the widgets through observer calls. Activations go the other way: predefined items
 * are carried out here, other items are reported to the place's events. application_menu_view puts
 * such a menu on a window, with its shortcuts, the F10 key and, given a bar, a button.
 */
#include "platform/gtk/menu.hpp"

#include "platform/gtk/gtk_raii.hpp"
#include "platform/gtk/image_pixbuf.hpp"
#include "platform/gtk/main_loop.hpp"
#include "platform/gtk/popup.hpp"

namespace velmora::platform::gtk {

namespace {

using native::MenuKind;
using native::PredefinedKind;

// Side in pixels that a larger picture is scaled to, in line with the usual size of named icons at
// GTK_ICON_SIZE_MENU.
constexpr int menu_icon_size = 16;

struct accelerator {
    guint key = 0;
    GdkModifierType modifiers = GdkModifierType(0);
};

// Translates the model's shortcut into a GDK key and mask: the keysym F5 with shift and control
// gives GDK_KEY_F5 and mask 5 (shift is 1, control is 4). The result is empty without a shortcut,
// with an empty keysym or with a name GDK does not know, and the item then shows no key.
std::optional<accelerator> accelerator_of(const std::optional<native::KeyShortcut>& shortcut) {
    if (!shortcut || shortcut->keysym.empty())
        return std::nullopt;
    guint key = gdk_keyval_from_name(std::string(shortcut->keysym).c_str());
    if (key == GDK_KEY_VoidSymbol || key == 0)
        return std::nullopt;
    int modifiers = 0;
    if (shortcut->modifiers.has(native::modifier::shift))
        modifiers |= GDK_SHIFT_MASK;
    if (shortcut->modifiers.has(native::modifier::control))
        modifiers |= GDK_CONTROL_MASK;
    if (shortcut->modifiers.has(native::modifier::alt))
        modifiers |= GDK_MOD1_MASK;
    if (shortcut->modifiers.has(native::modifier::super))
        modifiers |= GDK_SUPER_MASK;
    return accelerator{key, GdkModifierType(modifiers)};
}

// Services, Hide Others and Show All have no action on this desktop: they stay in the model and are not shown.
bool shown_here(const native::menu_child& child) {
    if (child.kind != MenuKind::predefined)
        return true;
    // The cast is unchecked, so it must stay behind the test of the kind above.
    auto kind = static_cast<const native::predefined_menu_item&>(*child.item).predefined();
    return kind != PredefinedKind::services && kind != PredefinedKind::hide_others && kind != PredefinedKind::show_all;
}

// Goes by the state GDK holds for the window, not by a flag kept here, so a change made through
// the window manager is respected. A window that is not realized has no GdkWindow yet and counts
// as not being in the state, so it is set.
void toggle_state(GtkWindow* window, GdkWindowState flag, void (*set)(GtkWindow*), void (*unset)(GtkWindow*)) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk && (gdk_window_get_state(gdk) & flag))
        unset(window);
    else
        set(window);
}

// Shows the panel without waiting for it: there is no nested loop, and the dialog outlives this
// call.
void show_about(GtkWindow* parent, const native::about_panel& about) {
    GtkWidget* dialog = gtk_about_dialog_new();
    auto* panel = GTK_ABOUT_DIALOG(dialog);
    // Only the entries given: GTK would otherwise fill the name from the program's file name.
    gtk_about_dialog_set_program_name(panel, about.name ? about.name->c_str() : "");
    if (about.version) {
        // Version 2.1 with short version 42 reads "2.1 (42)". A short version without a version is
        // not shown.
        std::string version = *about.version;
        if (about.short_version)
            version += " (" + *about.short_version + ")";
        gtk_about_dialog_set_version(panel, version.c_str());
    }
    if (about.copyright)
        gtk_about_dialog_set_copyright(panel, about.copyright->c_str());
    if (about.credits)
        gtk_about_dialog_set_comments(panel, about.credits->c_str());
    if (about.icon) {
        if (auto pixbuf = pixbuf_from_image(*about.icon); pixbuf && *pixbuf)
            gtk_about_dialog_set_logo(panel, pixbuf->get());
    } else {
        gtk_about_dialog_set_logo_icon_name(panel, "");
    }
    if (parent)
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    // The signal passes the dialog as its first argument, so gtk_widget_destroy can serve as the
    // handler itself: any response, closing included, frees the dialog.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

// Carries out a predefined item on the place the menu was shown for. The window, the view and the
// quit function may each be missing, and the commands that need them then do nothing.
void run_predefined(const native::predefined_menu_item& item, const menu_place& place) {
    GtkWindow* window = place.window;
    auto edit = [&](const char* command) {
        if (place.view)
            webkit_web_view_execute_editing_command(place.view, command);
    };
    switch (item.predefined()) {
    case PredefinedKind::copy:
        edit(WEBKIT_EDITING_COMMAND_COPY);
        break;
    case PredefinedKind::cut:
        edit(WEBKIT_EDITING_COMMAND_CUT);
        break;
    case PredefinedKind::paste:
        edit(WEBKIT_EDITING_COMMAND_PASTE);
        break;
    case PredefinedKind::select_all:
        edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
    case PredefinedKind::undo:
        edit(WEBKIT_EDITING_COMMAND_UNDO);
        break;
    case PredefinedKind::redo:
        edit(WEBKIT_EDITING_COMMAND_REDO);
        break;
    case PredefinedKind::minimize:
        if (window)
            gtk_window_iconify(window);
        break;
    case PredefinedKind::maximize:
        if (window)
            toggle_state(window, GDK_WINDOW_STATE_MAXIMIZED, &gtk_window_maximize, &gtk_window_unmaximize);
        break;
    case PredefinedKind::fullscreen:
        if (window)
            toggle_state(window, GDK_WINDOW_STATE_FULLSCREEN, &gtk_window_fullscreen, &gtk_window_unfullscreen);
        break;
    case PredefinedKind::hide: {
        // Hiding the application is iconifying all of its windows here.
        GList* windows = gtk_window_list_toplevels();
        // The toplevel list also holds popup windows such as menus, hence the type test. Hidden
        // windows are skipped because iconifying one would make it come up iconified when it is
        // next shown.
        for (GList* at = windows; at; at = at->next)
            if (gtk_window_get_window_type(GTK_WINDOW(at->data)) == GTK_WINDOW_TOPLEVEL &&
                gtk_widget_get_visible(GTK_WIDGET(at->data)))
                gtk_window_iconify(GTK_WINDOW(at->data));
        // Only the list is the caller's to free; the windows in it are not.
        g_list_free(windows);
        break;
    }
    case PredefinedKind::close_window:
        // The window's close request runs as for its close button.
        if (window)
            gtk_window_close(window);
        break;
    case PredefinedKind::quit:
        // No close request and no exit request: the application ends at once.
        if (place.quit)
            place.quit();
        break;
    case PredefinedKind::about:
        if (item.about())
            show_about(window, *item.about());
        break;
    // A menu never leads here: separators connect no activation, and shown_here keeps the other
    // three from getting a widget.
    case PredefinedKind::separator:
    case PredefinedKind::hide_others:
    case PredefinedKind::show_all:
    case PredefinedKind::services:
        break;
    }
}

} // namespace

// One entry of one shown menu. A separator is a separator line; every other item is a menu item holding an
// accelerator label, and for the kinds that can show a picture, a box with an image (hidden while there is none)
// beside the label, so that such an item can take an icon later.
class item_widget final : public native::item_observer {
public:
    item_widget(native::menu_child child, const menu_place& place) : m_child(std::move(child)), m_place(place) {
        if (is_separator()) {
            // Sinking turns the floating reference into one this object owns. It keeps the
            // separator alive while tidy_separators has it out of the menu, ready to be put back.
            m_item = gobject_ptr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_separator_menu_item_new())));
            gtk_widget_show(m_item.get());
            // A separator is not observed and has no label, so the show_ methods, which need one,
            // are never called for it.
            return;
        }
        GtkWidget* item = m_child.kind == MenuKind::check ? gtk_check_menu_item_new() : gtk_menu_item_new();
        m_item = gobject_ptr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(item)));
        m_label = gtk_accel_label_new("");
        gtk_label_set_xalign(GTK_LABEL(m_label), 0);
        gtk_widget_set_hexpand(m_label, TRUE);
        // Only the kinds that can take a picture carry a place for one: a menu may hold tens of thousands of entries.
        if (m_child.kind == MenuKind::icon || m_child.kind == MenuKind::submenu) {
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            m_image = gtk_image_new();
            // Keeps the gtk_widget_show_all below from revealing the empty image; show_icon alone
            // decides when it is seen.
            gtk_widget_set_no_show_all(m_image, TRUE);
            gtk_box_pack_start(GTK_BOX(box), m_image, FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(box), m_label, TRUE, TRUE, 0);
            gtk_container_add(GTK_CONTAINER(item), box);
        } else {
            gtk_container_add(GTK_CONTAINER(item), m_label);
        }
        gtk_widget_show_all(item);

        // The first state is drawn by the same methods that later changes use. It happens before
        // "activate" is connected, so checking the item here cannot be taken for a click.
        show_text();
        show_enabled();
        show_icon();
        show_shortcut();
        show_checked();
        if (m_child.kind == MenuKind::submenu) {
            // The model bounds how deep and how large a menu is, so the whole structure can be drawn.
            auto inner = std::static_pointer_cast<native::submenu>(m_child.item);
            // Builds the nested menu, and through it the ones below, with the same place, so
            // shortcuts at every depth land in the same accelerator group. A submenu item connects
            // no activation of its own.
            m_submenu = std::make_unique<menu_widget>(native::children_of(inner), m_place);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), GTK_WIDGET(m_submenu->menu()));
        } else {
            m_activate = signal_connection(item, "activate", G_CALLBACK(&item_widget::on_activate), this);
        }
        m_child.item->add_observer(this);
    }

    item_widget(const item_widget&) = delete;
    item_widget& operator=(const item_widget&) = delete;

    // The model and the signal are cut off first, so neither can call into a half-destroyed
    // object. The widget is destroyed explicitly because the menu holds a reference too, and
    // dropping ours would leave it standing there. The nested menu goes after the item that it
    // hangs from.
    ~item_widget() override {
        m_child.item->remove_observer(this);
        m_activate.disconnect();
        gtk_widget_destroy(m_item.get());
        m_submenu.reset();
    }

    [[nodiscard]] GtkWidget* widget() const { return m_item.get(); }

    [[nodiscard]] bool is_separator() const {
        return m_child.kind == MenuKind::predefined &&
               static_cast<const native::predefined_menu_item&>(*m_child.item).predefined() ==
                   PredefinedKind::separator;
    }

    // Whether the widget is in its menu, and whether it should be: a separator that would stand at an end or next to
    // another is taken out.
    bool attached = false;
    // Only tidy_separators clears this, and only for separators; every other item keeps it true
    // and so stays in the menu.
    bool wanted = true;

    // Redraws just the part that changed, reading the new value from the item, since the
    // notification says only what kind of change it was.
    void on_item_changed(native::item_change what) override {
        assert_main_thread();
        switch (what) {
        case native::item_change::text:
            show_text();
            break;
        case native::item_change::enabled:
            show_enabled();
            break;
        case native::item_change::checked:
            show_checked();
            break;
        case native::item_change::shortcut:
            show_shortcut();
            break;
        case native::item_change::icon:
            show_icon();
            break;
        }
    }

private:
    void show_text() { gtk_label_set_text(GTK_LABEL(m_label), native::drawn_text(m_child.item->text()).c_str()); }

    // Predefined items are left as GTK made them, sensitive, whatever the model says.
    void show_enabled() {
        if (m_child.kind != MenuKind::predefined)
            gtk_widget_set_sensitive(m_item.get(), m_child.item->enabled());
    }

    void show_checked() {
        if (m_child.kind != MenuKind::check)
            return;
        // Setting the state emits "activate" again; that is the model talking, not a click.
        m_syncing = true;
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(m_item.get()), m_child.item->checked());
        m_syncing = false;
    }

    // Brings both the drawn key and the working one up to date. The label only draws the text; the
    // key works through the accelerator group, so in a place without a group the shortcut is shown
    // but not bound.
    void show_shortcut() {
        auto shown = accelerator_of(m_child.item->shortcut());
        // The old key has to be taken from m_accelerator, as the model already holds the new one.
        // Left in the group, it would go on activating the item.
        if (m_place.accelerators && m_accelerator)
            gtk_widget_remove_accelerator(m_item.get(), m_place.accelerators, m_accelerator->key,
                                          m_accelerator->modifiers);
        m_accelerator = shown;
        if (!shown) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(m_label), 0, GdkModifierType(0));
            return;
        }
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(m_label), shown->key, shown->modifiers);
        // The key emits the same "activate" as a click and so ends in on_activate. A submenu has
        // no handler there, so its key is drawn only.
        if (m_place.accelerators && m_child.kind != MenuKind::submenu)
            gtk_widget_add_accelerator(m_item.get(), "activate", m_place.accelerators, shown->key, shown->modifiers,
                                       GTK_ACCEL_VISIBLE);
    }

    void show_icon() {
        if (!m_image)
            return;
        const auto& icon = m_child.item->icon();
        auto* image = GTK_IMAGE(m_image);
        if (const auto* name = std::get_if<native::NativeIconName>(&icon)) {
            gtk_image_set_from_icon_name(image, std::string(name->icon_name).c_str(), GTK_ICON_SIZE_MENU);
            gtk_widget_show(m_image);
            return;
        }
        if (const auto* picture = std::get_if<std::shared_ptr<const native::image>>(&icon)) {
            auto pixbuf = pixbuf_from_image(**picture);
            // An image that fails the checks and one without pixels are treated alike: both fall
            // through to the clearing below, and the error text is not used.
            if (pixbuf && *pixbuf) {
                GdkPixbuf* source = pixbuf->get();
                // A picture within 16 by 16 is shown as it is; one of 64 by 64 is scaled down to
                // 16 by 16, so that it does not stretch its row.
                if (gdk_pixbuf_get_width(source) > menu_icon_size || gdk_pixbuf_get_height(source) > menu_icon_size) {
                    auto scaled = gobject_ptr<GdkPixbuf>::adopt(
                        gdk_pixbuf_scale_simple(source, menu_icon_size, menu_icon_size, GDK_INTERP_BILINEAR));
                    gtk_image_set_from_pixbuf(image, scaled.get());
                } else {
                    gtk_image_set_from_pixbuf(image, source);
                }
                gtk_widget_show(m_image);
                return;
            }
        }
        // Also reached when the item has lost its icon: the old picture is dropped, and hiding the
        // widget gives its room back to the label.
        gtk_image_clear(image);
        gtk_widget_hide(m_image);
    }

    static void on_activate(GtkMenuItem*, gpointer data) {
        guarded([data] {
            auto* self = static_cast<item_widget*>(data);
            if (self->m_syncing)
                return;
            // Predefined items are handled here in full and are not reported to the events.
            if (self->m_child.kind == MenuKind::predefined) {
                run_predefined(static_cast<const native::predefined_menu_item&>(*self->m_child.item), self->m_place);
                return;
            }
            // Held for the call: the report may change the menu this widget is in.
            auto item = self->m_child.item;
            if (self->m_place.events)
                self->m_place.events->on_menu_item_activated(item);
        });
    }

    // Shares ownership of the model item, so it is still there when the destructor removes the
    // observer.
    native::menu_child m_child;
    menu_place m_place;
    gobject_ptr<GtkWidget> m_item;
    GtkWidget* m_image = nullptr; // owned by m_item; only for the kinds that can show a picture
    GtkWidget* m_label = nullptr; // owned by m_item
    // The key last applied to the widget, kept so that show_shortcut can remove it when the
    // shortcut changes.
    std::optional<accelerator> m_accelerator;
    bool m_syncing = false;
    std::unique_ptr<menu_widget> m_submenu;
    signal_connection m_activate;
};

menu_widget::menu_widget(std::shared_ptr<native::menu_children> children, menu_place place)
    : m_children(std::move(children)), m_place(std::move(place)),
      m_menu(gobject_ptr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())))) {
    assert_main_thread();
    if (m_place.accelerators)
        gtk_menu_set_accel_group(menu(), m_place.accelerators);
    // GTK finds the end of a menu by walking its children, so the entries go in last to first, each at the front.
    m_items.reserve(m_children->size());
    // An entry that is not shown still gets a slot, a null one: m_items must match the model's
    // list index for index, because insertions and removals are reported by model index.
    for (const auto& child : m_children->list())
        m_items.push_back(shown_here(child) ? std::make_unique<item_widget>(child, m_place) : nullptr);
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
        if (*it && !(*it)->is_separator()) {
            gtk_menu_shell_insert(GTK_MENU_SHELL(m_menu.get()), (*it)->widget(), 0);
            (*it)->attached = true;
        }
    // No separator has been inserted so far, only built; marking the menu untidy makes its first
    // opening put them in.
    m_untidy = true;
    m_children->add_observer(this);
    // Separators are set right when the menu opens: doing it on every change would cost the length of the menu each
    // time a page adds an item.
    m_opening = signal_connection(m_menu.get(), "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                      guarded([data] { static_cast<menu_widget*>(data)->tidy_separators(); });
                                  }),
                                  this);
}

// Signal and model are disconnected before anything is torn down. Destroying the menu destroys the
// entries inside it, but each item_widget still holds a reference to its own widget, so clearing
// the items afterwards works on live objects. Separators that are out of the menu are destroyed
// only by that second step.
menu_widget::~menu_widget() {
    m_opening.disconnect();
    m_children->remove_observer(this);
    gtk_widget_destroy(m_menu.get());
    m_items.clear();
}

// Expects the model's list to hold the new child already, at the given index. The index counts all
// children, while GTK counts only widgets that are in the menu, so the one is converted into the
// other.
void menu_widget::on_child_inserted(std::size_t index) {
    const auto& child = m_children->list().at(index);
    std::unique_ptr<item_widget> made;
    if (shown_here(child)) {
        made = std::make_unique<item_widget>(child, m_place);
        if (!made->is_separator()) {
            // -1 appends, which spares the count for the common case of adding at the end.
            // Otherwise the position is the number of attached entries before the index: with
            // slots A, null, detached separator, B, inserting at index 3 gives position 1.
            int position = -1;
            if (index < m_items.size()) {
                position = 0;
                for (std::size_t i = 0; i < index; ++i)
                    if (m_items[i] && m_items[i]->attached)
                        ++position;
            }
            gtk_menu_shell_insert(GTK_MENU_SHELL(m_menu.get()), made->widget(), position);
            made->attached = true;
        }
    }
    // The slot is added even when it is null, to keep the indexes in step; a new separator stays
    // detached until the menu is tidied.
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(index), std::move(made));
    changed();
}

// Erasing the slot destroys its item_widget, which takes the widget out of the menu. A null slot
// is erased just the same.
void menu_widget::on_child_removed(std::size_t index) {
    if (index < m_items.size())
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    changed();
}

// A menu that is already open will not emit "show" for this change, so it is tidied at once; a
// closed one waits until it opens.
void menu_widget::changed() {
    m_untidy = true;
    if (gtk_widget_get_visible(m_menu.get()))
        tidy_separators();
}

// A separator stands only between two items that are drawn: entries this desktop has no place for must not leave
// two in a row, or one at either end.
void menu_widget::tidy_separators() {
    if (!m_untidy)
        return;
    m_untidy = false;
    // The first separator since the last drawn item. It is kept only once another item follows, so
    // for separator, A, separator, separator, B, separator, just the first one between A and B
    // stays.
    item_widget* pending = nullptr;
    bool item_before = false;
    for (const auto& entry : m_items) {
        if (!entry)
            continue;
        if (!entry->is_separator()) {
            if (pending)
                pending->wanted = true;
            pending = nullptr;
            item_before = true;
        } else {
            entry->wanted = false;
            if (item_before && !pending)
                pending = entry.get();
        }
    }
    // Counts the entries kept so far. Everything before the current entry is already in its final
    // state, so this is exactly where a returning separator belongs: position 1 in the example of
    // A and B.
    int position = 0;
    for (const auto& entry : m_items) {
        if (!entry)
            continue;
        const bool keep = entry->wanted;
        // Removing a separator does not free it, as its item_widget holds a reference; a later
        // pass can insert it again.
        if (keep && !entry->attached)
            gtk_menu_shell_insert(GTK_MENU_SHELL(m_menu.get()), entry->widget(), position);
        else if (!keep && entry->attached)
            gtk_container_remove(GTK_CONTAINER(m_menu.get()), entry->widget());
        entry->attached = keep;
        if (keep)
            ++position;
    }
}

application_menu_view::application_menu_view(std::shared_ptr<native::menu> shown, menu_place place,
                                             GtkContainer* button_bar, GtkWidget* content)
    : m_shown(std::move(shown)), m_accelerators(gobject_ptr<GtkAccelGroup>::adopt(gtk_accel_group_new())),
      m_window(gobject_ptr<GtkWindow>::ref(place.window)), m_content(gobject_ptr<GtkWidget>::ref(content)) {
    assert_main_thread();
    // Has to be set before the menu is built, since each item adds its key to the group as it is
    // constructed.
    place.accelerators = m_accelerators.get();
    m_menu = std::make_unique<menu_widget>(native::children_of(m_shown), place);
    m_open = std::make_unique<menu_that_may_open>(m_menu->menu());
    gtk_window_add_accel_group(m_window.get(), m_accelerators.get());
    // F10 opens the application menu, as it opens a menu bar elsewhere; like every shortcut, only when the page
    // left the key.
    gtk_accel_group_connect(m_accelerators.get(), GDK_KEY_F10, GdkModifierType(0), GtkAccelFlags(0),
                            g_cclosure_new(G_CALLBACK(&application_menu_view::on_menu_key), this, nullptr));
    if (button_bar) {
        GtkWidget* button = gtk_menu_button_new();
        // The bar takes over the button's floating reference when it is packed; the one held here
        // lets the destructor and on_menu_key reach the button.
        m_button = gobject_ptr<GtkWidget>::ref(button);
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_button_set_image(GTK_BUTTON(button),
                             gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
        // A click on the button leaves the keyboard focus where it was, for instance in a field of
        // the page.
        gtk_widget_set_focus_on_click(button, FALSE);
        gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
        gtk_menu_button_set_popup(GTK_MENU_BUTTON(button), GTK_WIDGET(m_menu->menu()));
        if (GTK_IS_HEADER_BAR(button_bar))
            gtk_header_bar_pack_start(GTK_HEADER_BAR(button_bar), button);
        else
            gtk_container_add(button_bar, button);
        gtk_widget_show_all(button);
    }
}

// The F10 closure holds a bare pointer to this object and must be gone before it. The accelerator
// group is a member and outlives the body, so the items can still take their keys out of it while
// m_menu is being reset.
application_menu_view::~application_menu_view() {
    gtk_accel_group_disconnect_key(m_accelerators.get(), GDK_KEY_F10, GdkModifierType(0));
    gtk_window_remove_accel_group(m_window.get(), m_accelerators.get());
    if (m_button) {
        // The button lets go of the menu before it is destroyed, because the menu belongs to
        // m_menu, which takes it down itself.
        gtk_menu_button_set_popup(GTK_MENU_BUTTON(m_button.get()), nullptr);
        gtk_widget_destroy(m_button.get());
    }
    // Was constructed on the menu's pointer, so it goes before the menu.
    m_open.reset();
    m_menu.reset();
}

gboolean application_menu_view::on_menu_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    guarded([data] {
        auto* self = static_cast<application_menu_view*>(data);
        // A button that is not on screen cannot anchor the menu, so then, or when there is none,
        // the menu opens at the top left corner of the content. The null event makes GTK use the
        // current one.
        if (self->m_button && gtk_widget_get_mapped(self->m_button.get()))
            gtk_button_clicked(GTK_BUTTON(self->m_button.get()));
        else
            gtk_menu_popup_at_widget(self->m_menu->menu(), self->m_content.get(), GDK_GRAVITY_NORTH_WEST,
                                     GDK_GRAVITY_NORTH_WEST, nullptr);
    });
    // The key counts as handled even if the body threw, so it goes no further.
    return TRUE;
}

} // namespace velmora::platform::gtk
