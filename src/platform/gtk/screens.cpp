/*
 * Asks GDK and GTK afresh on each call and caches nothing, so an answer holds only until the
 * monitors, pointer or theme change. Monitors are named by their index in the display's list, and
 * the primary one is first found as an object, then turned into that index. Pointer queries share
 * one lookup of the default seat's device and fall back to a fixed answer when there is none.
 */
#include "platform/gtk/screens.hpp"

#include <string>

#include "platform/gtk/main_loop.hpp"

namespace velmora::platform::gtk {

namespace {

rect to_rect(const GdkRectangle& r) {
    return {r.x, r.y, r.width, r.height};
}

// Null when the display has no seat or the seat no pointer, so callers check before use.
GdkDevice* default_pointer() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

} // namespace

std::vector<monitor_details> monitors() {
    assert_main_thread();
    std::vector<monitor_details> all;
    GdkDisplay* display = gdk_display_get_default();
    int count = gdk_display_get_n_monitors(display);
    // One entry per GDK index, none skipped: index_of_monitor counts the same list, and its result
    // must fit this vector.
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        monitor_details details;
        if (const char* model = gdk_monitor_get_model(monitor); model && *model)
            details.name = model;
        GdkRectangle geometry, work;
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work);
        details.geometry = to_rect(geometry);
        details.work_area = to_rect(work);
        // Geometry and work area are in logical pixels, so a 3840-pixel-wide panel at scale 2 has
        // width 1920 here.
        details.scale = gdk_monitor_get_scale_factor(monitor);
        all.push_back(std::move(details));
    }
    return all;
}

// Matches by object identity; a monitor no longer in the display's list gives nullopt.
std::optional<std::size_t> index_of_monitor(GdkMonitor* wanted) {
    if (!wanted)
        return std::nullopt;
    GdkDisplay* display = gdk_display_get_default();
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
        if (gdk_display_get_monitor(display, i) == wanted)
            return static_cast<std::size_t>(i);
    return std::nullopt;
}

std::optional<std::size_t> primary_monitor() {
    assert_main_thread();
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // X servers without RandR output priorities name no primary monitor: the first one carries the screen origin.
    if (!primary && gdk_display_get_n_monitors(display) > 0)
        primary = gdk_display_get_monitor(display, 0);
    return index_of_monitor(primary);
}

std::pair<double, double> pointer_position() {
    assert_main_thread();
    GdkDevice* pointer = default_pointer();
    double x = 0, y = 0;
    // Root-window coordinates; without a pointer the result stays 0, 0.
    if (pointer)
        gdk_device_get_position_double(pointer, nullptr, &x, &y);
    return {x, y};
}

// The page's command arrives after its press, sometimes after the release too (a quick click). A drag started
// then would wait for a release that already happened and swallow the next click, so it starts only while the
// pressed button is still down.
bool button_still_held(const GdkEventButton& press) {
    GdkDevice* pointer = default_pointer();
    if (!pointer)
        return false;
    GdkModifierType mask{};
    // Asks for the button state now, since the state stored in the press event is from the time of
    // the press.
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
    static constexpr GdkModifierType held[] = {GDK_BUTTON1_MASK, GDK_BUTTON2_MASK, GDK_BUTTON3_MASK, GDK_BUTTON4_MASK,
                                               GDK_BUTTON5_MASK};
    // The range check must come before the lookup: button 3 reads held[2], while button 8 would
    // read past the array.
    return press.button >= 1 && press.button <= 5 && (mask & held[press.button - 1]);
}

bool prefers_dark_theme() {
    assert_main_thread();
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme ? theme : "";
    // g_object_get hands over a copy of the string, freed once `name` has its own.
    g_free(theme);
    return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
}

} // namespace velmora::platform::gtk
