#pragma once

// Owners for the GLib and GDK values the backend holds, and the one guard every callback from a GLib C frame runs
// its body in.

#include <gdk/gdk.h>
#include <glib-object.h>
#include <string>
#include <utility>

#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace velmora::platform::gtk {

// One signal handler on an object. Disconnects in its destructor, so the handler's data can be freed right after
// its owner without a late emission reaching it. Holds a reference: disconnecting needs the instance to exist.
class signal_connection {
public:
    signal_connection() = default;
    signal_connection(gpointer instance, const char* signal, GCallback callback, gpointer data)
        : m_instance(gobject_ptr<GObject>::ref(G_OBJECT(instance))),
          m_id(g_signal_connect(instance, signal, callback, data)) {}
    signal_connection(const signal_connection&) = delete;
    signal_connection& operator=(const signal_connection&) = delete;
    signal_connection(signal_connection&& other) noexcept
        : m_instance(std::move(other.m_instance)), m_id(std::exchange(other.m_id, 0)) {}
    signal_connection& operator=(signal_connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            m_instance = std::move(other.m_instance);
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    ~signal_connection() { disconnect(); }

    void disconnect() {
        if (m_id != 0 && m_instance && g_signal_handler_is_connected(m_instance.get(), m_id))
            g_signal_handler_disconnect(m_instance.get(), m_id);
        m_id = 0;
        m_instance = {};
    }
    [[nodiscard]] bool connected() const { return m_id != 0; }

private:
    gobject_ptr<GObject> m_instance;
    gulong m_id = 0;
};

// Owns a copy of a GDK event; events handed to a signal handler die with the emission.
class gdk_event_ptr {
public:
    gdk_event_ptr() = default;
    static gdk_event_ptr copy(const GdkEvent* event) {
        gdk_event_ptr p;
        p.m_event = event ? gdk_event_copy(event) : nullptr;
        return p;
    }
    gdk_event_ptr(const gdk_event_ptr&) = delete;
    gdk_event_ptr& operator=(const gdk_event_ptr&) = delete;
    gdk_event_ptr(gdk_event_ptr&& other) noexcept : m_event(std::exchange(other.m_event, nullptr)) {}
    gdk_event_ptr& operator=(gdk_event_ptr&& other) noexcept {
        std::swap(m_event, other.m_event);
        return *this;
    }
    ~gdk_event_ptr() {
        if (m_event)
            gdk_event_free(m_event);
    }
    [[nodiscard]] const GdkEvent* get() const { return m_event; }
    explicit operator bool() const { return m_event != nullptr; }

private:
    GdkEvent* m_event = nullptr;
};

// The text of an error the GLib way, freeing it: every GError read in the backend goes through here.
[[nodiscard]] inline std::string take_error_message(GError*& error) {
    std::string text = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// Runs a callback body so that no C++ exception unwinds through GLib's C frames, which would end the process or
// leave GLib's state broken. A body that throws has done what it could; the fallback is what GLib gets back.
template <typename Body> void guarded(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

template <typename Result, typename Body> Result guarded(Result fallback, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return fallback;
    }
}

} // namespace velmora::platform::gtk
