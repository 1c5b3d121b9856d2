#pragma once

// The desktop's light or dark preference: the settings portal's colour scheme on the session bus when the portal
// states one, else the GTK theme settings. Nothing here waits for the bus: the portal's answer and its change
// signals arrive on the main loop, and until then the GTK settings decide.

#include <functional>
#include <gio/gio.h>
#include <optional>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_raii.hpp"

namespace velmora::platform::gtk {

class appearance {
public:
    // Called on the main thread once per switch between light and dark.
    using changed_handler = std::function<void(bool dark)>;

    explicit appearance(changed_handler on_changed);
    appearance(const appearance&) = delete;
    appearance& operator=(const appearance&) = delete;
    ~appearance();

    [[nodiscard]] bool dark() const { return m_dark; }

private:
    static void on_bus(GObject*, GAsyncResult* result, gpointer data);
    static void on_read(GObject* source, GAsyncResult* result, gpointer data);
    static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer data);
    static void on_gtk_setting(GObject*, GParamSpec*, gpointer data);
    void read_portal(const char* method);
    // The portal's "color-scheme": 1 prefers dark, 2 prefers light, anything else states no preference.
    void take_portal_value(GVariant* value);
    void update();

    changed_handler m_on_changed;
    bool m_dark = false;
    std::optional<bool> m_portal_dark;
    gobject_ptr<GCancellable> m_cancellable;
    gobject_ptr<GDBusConnection> m_bus;
    guint m_subscription = 0;
    std::vector<signal_connection> m_connections;
};

} // namespace velmora::platform::gtk
