#pragma once

// One web view: the engine view, its scripts and settings, and the handlers that turn its signals into calls on the
// host. The handlers point at this object, so it owns their connections and ends them before it is freed.

#include <memory>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_raii.hpp"
#include "platform/platform.hpp"

namespace velmora::platform::gtk {

class web_view {
public:
    // Main thread. The view loads nothing until load() is called.
    web_view(const webview_options& options, std::string window_label, WebKitWebContext* context, host& events);
    web_view(const web_view&) = delete;
    web_view& operator=(const web_view&) = delete;
    ~web_view();

    [[nodiscard]] const std::string& label() const { return m_label; }
    [[nodiscard]] const std::string& window_label() const { return m_window_label; }
    [[nodiscard]] host& events() const { return *m_events; }
    [[nodiscard]] WebKitWebView* view() const { return m_view.get(); }
    [[nodiscard]] GtkWidget* widget() const { return GTK_WIDGET(m_view.get()); }
    // The top document as committed: what scheme requests are checked against.
    [[nodiscard]] const std::string& committed_uri() const { return m_committed_uri; }
    // Replies from workers hold this weakly; it expires when the web view closes.
    [[nodiscard]] std::weak_ptr<int> alive() const { return m_alive; }
    // The last main-button press over the view, or null: a window drag started by the page continues it.
    [[nodiscard]] const GdkEvent* last_press() const { return m_last_press.get(); }
    // The last button event of any button over the view: a pop-up menu takes its pointer grab with it.
    [[nodiscard]] const GdkEvent* last_button() const { return m_last_button.get(); }

    void load(const std::string& uri);
    void evaluate(std::string_view script);
    // The view's place inside an ancestor widget and its scale factor.
    [[nodiscard]] std::pair<rect, int> bounds_in(GtkWidget* ancestor) const;
    // Its window is gone: replies still on their way are dropped from now on, and no signal reaches the host.
    void close();

private:
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data);
    static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data);
    gboolean handle_button(const GdkEventButton& event);

    std::string m_label;
    std::string m_window_label;
    host* m_events;
    gobject_ptr<WebKitWebView> m_view;
    std::string m_committed_uri;
    gdk_event_ptr m_last_press;
    gdk_event_ptr m_last_button;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Last: ended first, before anything the handlers read is gone.
    std::vector<signal_connection> m_connections;
};

} // namespace velmora::platform::gtk
