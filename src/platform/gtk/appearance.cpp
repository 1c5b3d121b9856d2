/*
 * Keeps one light-or-dark answer fed by two sources and tells a handler when it flips.
 * Construction starts from the GTK settings and sets off a chain of asynchronous steps: get the
 * session bus, subscribe to the portal's change signal, read the current value. The read and the
 * signal both end in take_portal_value, which stores what the portal states, and update then
 * weighs it against GTK. Pending calls carry a bare pointer to the object, and a shared
 * cancellable tells their callbacks when it must not be used.
 */
#include "platform/gtk/appearance.hpp"

#include <cstring>
#include <gtk/gtk.h>

#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/screens.hpp"

namespace velmora::platform::gtk {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";

// Callbacks ask this before they touch `data`: after a cancellation the object behind that pointer
// may already be destroyed.
bool cancelled(const error_ptr& error) {
    return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

} // namespace

appearance::appearance(changed_handler on_changed)
    : m_on_changed(std::move(on_changed)), m_dark(prefers_dark_theme()),
      m_cancellable(gobject_ptr<GCancellable>::adopt(g_cancellable_new())) {
    GtkSettings* settings = gtk_settings_get_default();
    m_connections.emplace_back(settings, "notify::gtk-application-prefer-dark-theme",
                               G_CALLBACK(&appearance::on_gtk_setting), this);
    m_connections.emplace_back(settings, "notify::gtk-theme-name", G_CALLBACK(&appearance::on_gtk_setting), this);
    // Without a session bus this fails at once and the GTK settings stay the only source.
    g_bus_get(G_BUS_TYPE_SESSION, m_cancellable.get(), &appearance::on_bus, this);
}

appearance::~appearance() {
    // Callbacks still on their way see the cancellation and leave this object alone.
    g_cancellable_cancel(m_cancellable.get());
    // The cancellable does not cover the signal subscription, which also holds a bare `this`, so
    // it is ended by hand. An id of 0 means on_bus never got as far as subscribing.
    if (m_bus && m_subscription != 0)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
    m_connections.clear();
}

void appearance::on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* failure = nullptr;
    auto bus = gobject_ptr<GDBusConnection>::adopt(g_bus_get_finish(result, &failure));
    const error_ptr error(failure);
    if (cancelled(error) || !bus)
        return;
    guarded([&] {
        auto* self = static_cast<appearance*>(data);
        self->m_bus = std::move(bus);
        // Subscribing before the first read leaves no gap in which a change could be missed. The
        // namespace argument filters on the signal's first argument, so changes in other
        // namespaces are not delivered.
        self->m_subscription = g_dbus_connection_signal_subscribe(
            self->m_bus.get(), portal_name, settings_interface, "SettingChanged", portal_path, appearance_namespace,
            G_DBUS_SIGNAL_FLAGS_NONE, &appearance::on_setting_changed, self, nullptr);
        self->read_portal("ReadOne");
    });
}

// The "(v)" reply type makes GLib turn a reply of any other shape into an error, so on_read can
// unpack without a check of its own. The -1 selects the default timeout.
void appearance::read_portal(const char* method) {
    g_dbus_connection_call(m_bus.get(), portal_name, portal_path, settings_interface, method,
                           g_variant_new("(ss)", appearance_namespace, color_scheme_key), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(), &appearance::on_read, this);
}

void appearance::on_read(GObject* source, GAsyncResult* result, gpointer data) {
    GError* failure = nullptr;
    const variant_ptr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure));
    const error_ptr error(failure);
    if (cancelled(error))
        return;
    guarded([&] {
        auto* self = static_cast<appearance*>(data);
        if (!reply) {
            // Portals older than ReadOne only have Read, whose value comes wrapped once more.
            if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
                self->read_portal("Read");
            return;
        }
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        const variant_ptr owned(value);
        self->take_portal_value(value);
    });
}

void appearance::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                    GVariant* parameters, gpointer data) {
    guarded([&] {
        // g_variant_get requires a value that fits its format string, so a signal of another shape
        // is turned away first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
            return;
        const gchar* space = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
        // "v" hands out a new reference, which `owned` gives back; the "&s" strings are borrowed
        // from `parameters` and must not be freed.
        const variant_ptr owned(value);
        if (std::strcmp(space, appearance_namespace) == 0 && std::strcmp(key, color_scheme_key) == 0)
            static_cast<appearance*>(data)->take_portal_value(value);
    });
}

void appearance::take_portal_value(GVariant* value) {
    // Unwrap the extra variant layers that "Read" adds.
    variant_ptr inner(g_variant_ref(value));
    while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT))
        inner.reset(g_variant_get_variant(inner.get()));
    // Cleared first, so a 0 or a value of another type that follows a 1 withdraws the portal's say
    // and GTK decides again. A doubly wrapped 1 loses its layers above and ends here as true.
    m_portal_dark.reset();
    if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) {
        const guint32 scheme = g_variant_get_uint32(inner.get());
        if (scheme == 1 || scheme == 2)
            m_portal_dark = scheme == 1;
    }
    update();
}

void appearance::on_gtk_setting(GObject*, GParamSpec*, gpointer data) {
    guarded([&] { static_cast<appearance*>(data)->update(); });
}

// A portal answer outranks GTK: with m_portal_dark false, a switch to a dark GTK theme changes
// nothing and the handler is not called.
void appearance::update() {
    const bool dark = m_portal_dark ? *m_portal_dark : prefers_dark_theme();
    if (dark == m_dark)
        return;
    // Stored before the call, so a handler that asks dark() gets the new answer.
    m_dark = dark;
    m_on_changed(dark);
}

} // namespace velmora::platform::gtk
