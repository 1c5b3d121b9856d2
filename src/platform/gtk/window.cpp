#include "platform/gtk/window.hpp"

#include <charconv>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "platform/gtk/main_loop.hpp"
#include "platform/gtk/popup.hpp"
#include "platform/gtk/screens.hpp"

namespace velmora::platform::gtk {

namespace {

// A launcher's startup id ends in "_TIME" and the X time of the input that started the launch.
guint32 startup_time(std::string_view startup_id) {
    const auto at = startup_id.rfind("_TIME");
    if (at == std::string_view::npos)
        return GDK_CURRENT_TIME;
    const std::string_view digits = startup_id.substr(at + 5);
    guint32 time = GDK_CURRENT_TIME;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    return error == std::errc() && end == digits.data() + digits.size() ? time : GDK_CURRENT_TIME;
}

GtkWidget* make_button_bar(std::string_view layout, GtkAlign align) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), std::string(layout).c_str());
    gtk_header_bar_set_has_subtitle(GTK_HEADER_BAR(bar), FALSE);
    gtk_widget_set_halign(bar, align);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "velmora-floating-buttons");
    return bar;
}

void install_floating_button_style() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    auto css = gobject_ptr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(),
                                    ".velmora-floating-buttons { background: transparent; background-image: none; "
                                    "border: none; box-shadow: none; min-height: 0; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The window buttons float over the page where the desktop's decoration layout puts them. The bar at the start
// is always made: the application menu's button floats there, where the layout's "menu" would put it.
GtkWidget* add_floating_buttons(GtkOverlay* overlay) {
    install_floating_button_style();
    gchar* layout = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &layout, nullptr);
    std::string text = layout ? layout : "menu:minimize,maximize,close";
    g_free(layout);
    auto colon = text.find(':');
    std::string left = text.substr(0, colon);
    std::string right = colon == std::string::npos ? "" : text.substr(colon + 1);
    // "menu" and "icon" have nothing to show on a window without an application menu of GTK's own.
    auto has_buttons = [](const std::string& part) {
        return part.find("close") != std::string::npos || part.find("minimize") != std::string::npos ||
               part.find("maximize") != std::string::npos;
    };
    GtkWidget* start = make_button_bar(has_buttons(left) ? left + ":" : ":", GTK_ALIGN_START);
    gtk_overlay_add_overlay(overlay, start);
    if (has_buttons(right))
        gtk_overlay_add_overlay(overlay, make_button_bar(":" + right, GTK_ALIGN_END));
    return start;
}

void set_icon(GtkWindow* win, const icon_image& icon) {
    // A size that does not match the pixels leaves the window without an icon rather than reading past the end.
    if (!has_whole_pixels(icon))
        return;
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    auto pixbuf = gobject_ptr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    g_bytes_unref(pixels);
    gtk_window_set_icon(win, pixbuf.get());
}

} // namespace

std::expected<std::unique_ptr<window>, std::string> window::create(const window_options& options, GtkWidget* content,
                                                                   host& events, destroyed_handler on_destroyed) {
    assert_main_thread();
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!widget)
        return std::unexpected("runtime error: failed to create window");
    std::unique_ptr<window> made(new window(options, widget, events, std::move(on_destroyed)));
    made->build(options, content);
    return made;
}

window::window(const window_options& options, GtkWidget* widget, host& events, destroyed_handler on_destroyed)
    : m_label(options.label), m_events(&events), m_on_destroyed(std::move(on_destroyed)),
      m_maximizable(options.maximizable), m_minimizable(options.minimizable),
      // GTK owns top-level windows; this reference keeps the object valid until this window lets go of it.
      m_window(gobject_ptr<GtkWindow>::ref(GTK_WINDOW(widget))) {}

window::~window() {
    // The handlers go first, so destroying the widget below reaches none of them.
    m_connections.clear();
    if (!m_destroyed)
        gtk_widget_destroy(GTK_WIDGET(m_window.get()));
}

void window::build(const window_options& options, GtkWidget* content) {
    GtkWindow* win = m_window.get();
    gtk_window_set_title(win, options.title.c_str());
    gtk_window_set_default_size(win, options.width, options.height);
    gtk_window_set_resizable(win, options.resizable);
    gtk_window_set_decorated(win, options.decorated);
    gtk_window_set_deletable(win, options.closable);
    gtk_window_set_keep_above(win, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, options.skip_taskbar);
    gtk_window_set_accept_focus(win, options.focus);
    if (options.x && options.y)
        gtk_window_move(win, *options.x, *options.y);
    else
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (options.max_width || options.max_height) {
        GdkGeometry geometry{};
        geometry.max_width = options.max_width.value_or(G_MAXINT);
        geometry.max_height = options.max_height.value_or(G_MAXINT);
        gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MAX_SIZE);
    }
    if (!options.icon.rgba.empty())
        set_icon(win, options.icon);

    if (options.overlay_title_bar) {
        // No title bar: the page fills the window and the window buttons float over it.
        GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_no_show_all(empty, TRUE);
        gtk_window_set_titlebar(win, empty);
    }
    m_overlay = gobject_ptr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_overlay_new())));
    GtkWidget* overlay = m_overlay.get();
    gtk_container_add(GTK_CONTAINER(overlay), content);
    if (options.min_width || options.min_height)
        gtk_widget_set_size_request(overlay, options.min_width.value_or(-1), options.min_height.value_or(-1));
    if (options.overlay_title_bar)
        m_button_bar = add_floating_buttons(GTK_OVERLAY(overlay));
    gtk_container_add(GTK_CONTAINER(win), overlay);

    m_connections.emplace_back(win, "delete-event", G_CALLBACK(&window::on_delete), this);
    m_connections.emplace_back(win, "destroy", G_CALLBACK(&window::on_destroy), this);
    m_connections.emplace_back(win, "key-press-event", G_CALLBACK(&window::on_key_press), nullptr);

    if (options.maximized)
        gtk_window_maximize(win);
    if (options.fullscreen)
        gtk_window_fullscreen(win);
    gtk_widget_show_all(overlay);
    if (options.visible) {
        gtk_widget_show(GTK_WIDGET(win));
        if (options.focus)
            gtk_window_present(win);
    }
    gtk_widget_grab_focus(content);
}

gboolean window::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    // A failed answer keeps the window: closing is the one step that cannot be taken back.
    return guarded(TRUE, [data]() -> gboolean {
        auto* self = static_cast<window*>(data);
        return self->m_events->on_close_requested(self->m_label) ? FALSE : TRUE;
    });
}

void window::on_destroy(GtkWidget*, gpointer data) {
    guarded([data] {
        auto* self = static_cast<window*>(data);
        self->m_destroyed = true;
        self->m_on_destroyed(self->m_label);
    });
}

// The page acts on a key first; the application's accelerators take only what it leaves.
gboolean window::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    guarded([&] {
        if (!gtk_window_propagate_key_event(GTK_WINDOW(widget), event))
            gtk_window_activate_key(GTK_WINDOW(widget), event);
    });
    // Handled either way: the engine re-sends a key the page left through this window, and GTK's own handler would
    // give it to the engine again as a new press, for ever.
    return TRUE;
}

GdkMonitor* window::monitor() const {
    assert_main_thread();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    return gdk ? gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk) : nullptr;
}

window_details window::details() const {
    assert_main_thread();
    GtkWindow* win = m_window.get();
    GtkWidget* widget = GTK_WIDGET(win);
    window_details details;
    details.scale = gtk_widget_get_scale_factor(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    if (gdk) {
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        details.outer = {x, y, gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
        GtkAllocation content;
        gtk_widget_get_allocation(m_overlay.get(), &content);
        int cx = 0, cy = 0;
        gtk_widget_translate_coordinates(m_overlay.get(), widget, 0, 0, &cx, &cy);
        details.inner = {x + cx, y + cy, content.width, content.height};
    }
    details.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
    details.closable = gtk_window_get_deletable(win);
    details.decorated = gtk_window_get_decorated(win);
    details.enabled = gtk_widget_get_sensitive(widget);
    details.focused = gtk_window_is_active(win);
    details.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    details.resizable = gtk_window_get_resizable(win);
    details.maximizable = m_maximizable && details.resizable;
    details.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    details.minimizable = m_minimizable;
    details.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    details.visible = gtk_widget_get_visible(widget);
    const char* title = gtk_window_get_title(win);
    details.title = title ? title : "";
    return details;
}

void window::act(window_action action, const GdkEvent* last_press) {
    assert_main_thread();
    GtkWindow* win = m_window.get();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
    switch (action) {
    case window_action::close:
        // An open menu holds the pointer, and GTK drops a window's close while something else holds it.
        close_open_menus();
        gtk_window_close(win); // the same path as the close button: the close request comes first
        break;
    case window_action::minimize:
        gtk_window_iconify(win);
        break;
    case window_action::maximize:
        gtk_window_maximize(win);
        break;
    case window_action::unmaximize:
        gtk_window_unmaximize(win);
        break;
    case window_action::focus:
        // A minimised or hidden window stays as it is.
        if (!gtk_widget_get_visible(GTK_WIDGET(win)) ||
            (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)))
            break;
        gtk_window_present(win);
        break;
    case window_action::start_dragging: {
        if (!last_press || !button_still_held(last_press->button))
            break;
        const GdkEventButton& press = last_press->button;
        gtk_window_begin_move_drag(win, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                                   static_cast<gint>(press.y_root), press.time);
        break;
    }
    }
}

void window::present(const std::string& startup_id) {
    assert_main_thread();
    GtkWindow* win = m_window.get();
    guint32 time = GDK_CURRENT_TIME;
    if (!startup_id.empty()) {
        // Ends the launcher's startup notice; GTK also takes the launch's time from the id.
        gtk_window_set_startup_id(win, startup_id.c_str());
        time = startup_time(startup_id);
    }
    gtk_widget_show(GTK_WIDGET(win));
    gtk_window_deiconify(win);
#ifdef GDK_WINDOWING_X11
    // Without the launch's own time, now: the user has just asked for the window, and window managers that refuse
    // focus to requests older than the last input would otherwise keep it behind.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
    if (time == GDK_CURRENT_TIME && gdk && GDK_IS_X11_WINDOW(gdk))
        time = gdk_x11_get_server_time(gdk);
#endif
    gtk_window_present_with_time(win, time);
}

void window::start_resize_drag(resize_edge edge, const GdkEvent* last_press) {
    assert_main_thread();
    if (!last_press)
        return;
    static constexpr GdkWindowEdge edges[] = {
        GDK_WINDOW_EDGE_EAST,  GDK_WINDOW_EDGE_NORTH,      GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_NORTH_WEST,
        GDK_WINDOW_EDGE_SOUTH, GDK_WINDOW_EDGE_SOUTH_EAST, GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_WEST};
    if (!button_still_held(last_press->button))
        return;
    const GdkEventButton& press = last_press->button;
    gtk_window_begin_resize_drag(m_window.get(), edges[static_cast<int>(edge)], static_cast<gint>(press.button),
                                 static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
}

} // namespace velmora::platform::gtk
