/*
 * Wraps one WebKitGTK view: it builds the view with its own scripts, settings and engine context,
 * then turns the engine's signals for messages, navigation, loading, permissions and history
 * buttons into calls on the host, tagged with the view's label. Where the engine waits for a
 * decision, the host is asked inside the signal handler and its answer is applied before the
 * handler returns. The load handler records the URI of the committed document, and the permission
 * handler judges requests by it. Closing drops the signal connections and the alive token but
 * keeps the engine view itself.
 */
#include "platform/gtk/web_view.hpp"

#include "platform/gtk/main_loop.hpp"
#include "platform/gtk/popup.hpp"
#include "platform/gtk/web_process.hpp"

namespace velmora::platform::gtk {

namespace {

// This view's own content manager carries its scripts, in order, at document start in the top frame.
gobject_ptr<WebKitUserContentManager> make_content_manager(const std::vector<std::string>& scripts) {
    auto content = gobject_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (const auto& source : scripts) {
        // The two null arguments are the allow and block lists: without them the script is
        // injected whatever the document's URL.
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        // The manager holds its own reference by now, so the one from webkit_user_script_new is
        // given back here.
        webkit_user_script_unref(script);
    }
    return content;
}

gobject_ptr<WebKitSettings> make_settings(const webview_options& options) {
    auto settings = gobject_ptr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_tabs_to_links(settings.get(), TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    // A page brought back from the back-forward cache would find that the shell let go of its listeners and channels
    // when the next document committed: every document is loaded afresh instead.
    webkit_settings_set_enable_page_cache(settings.get(), FALSE);
    // Without an override the engine's default user agent stays in place.
    if (options.user_agent)
        webkit_settings_set_user_agent(settings.get(), options.user_agent->c_str());
    return settings;
}

} // namespace

// Content manager and settings are made first because the view takes them as construction
// properties; it holds its own references, so the local ones may go at the end. The host is kept
// as a plain pointer and must outlive the connections made here. Nothing is loaded until load() is
// called.
web_view::web_view(const webview_options& options, std::string window_label, WebKitWebContext* context, host& events)
    : m_label(options.label), m_window_label(std::move(window_label)), m_events(&events) {
    assert_main_thread();
    auto content = make_content_manager(options.scripts);
    auto settings = make_settings(options);
    // Sunk and held: the view stays a valid object for the handlers' disconnection even after its window is gone.
    // Set at construction or never: a WebDriver session takes only a view the engine made for automation.
    GObject* view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                          options.automation ? TRUE : FALSE, nullptr));
    // A new widget's reference is floating. Sinking turns it into a full one, which adopt takes
    // over without adding another; a container the view is put in later holds its own.
    m_view = gobject_ptr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));

    // The handlers get a raw `this`, so these connections must not outlast the object; close()
    // clears them.
    m_connections.emplace_back(view, "user-message-received", G_CALLBACK(&web_view::on_user_message), this);
    m_connections.emplace_back(view, "decide-policy", G_CALLBACK(&web_view::on_decide_policy), this);
    // No new windows: window.open and target=_blank do nothing. The handler reads no data.
    // The shell opens no windows for pages: even an allowed request gets none from here.
    m_connections.emplace_back(
        view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);
    m_connections.emplace_back(view, "load-changed", G_CALLBACK(&web_view::on_load_changed), this);
    m_connections.emplace_back(view, "permission-request", G_CALLBACK(&web_view::on_permission_request), this);
    // Press and release share one handler, which tells them apart by the event's type.
    m_connections.emplace_back(view, "button-press-event", G_CALLBACK(&web_view::on_button), this);
    m_connections.emplace_back(view, "button-release-event", G_CALLBACK(&web_view::on_button), this);
    m_connections.emplace_back(view, "context-menu", G_CALLBACK(&trim_context_menu), nullptr);
}

web_view::~web_view() {
    close();
}

// May run more than once, as the destructor calls it again: clearing an empty list and resetting
// an empty token do nothing. The connections go first, so the host hears nothing more from this
// view. Dropping the token lets holders of a weak copy see that the view has closed.
void web_view::close() {
    m_connections.clear();
    m_alive.reset();
}

// Returns before the load has happened; its progress arrives through on_load_changed.
void web_view::load(const std::string& uri) {
    assert_main_thread();
    webkit_web_view_load_uri(m_view.get(), uri.c_str());
}

// The length is passed because a string_view need not end in a null. The script runs later, in the
// page's own script world, and with no callback neither its result nor an error in it is reported.
void web_view::evaluate(std::string_view script) {
    assert_main_thread();
    webkit_web_view_evaluate_javascript(m_view.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// Returns the view's rectangle in GTK's logical pixels, with the scale factor beside it. A view of
// 800 by 600 placed 40 below the ancestor's top at scale 2 gives {0, 40, 800, 600} and 2, which is
// 1600 by 1200 device pixels. Without an ancestor the position stays 0, 0.
std::pair<rect, int> web_view::bounds_in(GtkWidget* ancestor) const {
    assert_main_thread();
    GtkWidget* view = widget();
    GtkAllocation allocation;
    gtk_widget_get_allocation(view, &allocation);
    int x = 0, y = 0;
    if (ancestor)
        gtk_widget_translate_coordinates(view, ancestor, 0, 0, &x, &y);
    return {rect{x, y, allocation.width, allocation.height}, gtk_widget_get_scale_factor(view)};
}

// The label comes from the view that received the signal, not from the message. TRUE is returned
// even for a message that could not be read, so it ends here and no other handler sees it.
gboolean web_view::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    guarded([&] {
        auto* self = static_cast<web_view*>(data);
        if (auto decoded = read_ipc_message(message))
            self->m_events->on_ipc_message(self->m_label, std::move(*decoded));
    });
    return TRUE;
}

// TRUE tells the engine that the decision was made here; FALSE leaves it to the engine's default.
// A missing URI is put to the host as an empty string, so the host still decides.
gboolean web_view::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
    return guarded(
        FALSE,
        [&]() -> gboolean {
            auto* self = static_cast<web_view*>(data);
            switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                auto* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                if (self->m_events->allow_navigation(self->m_label, uri ? uri : ""))
                    webkit_policy_decision_use(decision);
                else
                    webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
                auto* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                // Allowing only lets the request go on to the "create" handler, which returns
                // null, so no window opens with either answer.
                if (self->m_events->allow_new_window(self->m_label, uri ? uri : ""))
                    webkit_policy_decision_use(decision);
                else
                    webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
                auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                const char* uri =
                    webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
                // The host is asked only about a type the engine cannot show: an HTML response is
                // used without a question, while an archive is used or ignored as the host
                // answers.
                if (!webkit_response_policy_decision_is_mime_type_supported(response_decision) &&
                    !self->m_events->allow_undisplayable_response(self->m_label, uri ? uri : ""))
                    webkit_policy_decision_ignore(decision);
                else
                    webkit_policy_decision_use(decision);
                return TRUE;
            }
            default:
                return FALSE;
            }
        });
}

void web_view::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    guarded([&] {
        auto* self = static_cast<web_view*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        switch (event) {
        case WEBKIT_LOAD_STARTED:
            // m_committed_uri stays as it is here, because the previous document is shown until
            // the commit. On the way from A to B, a capture request made before the commit is
            // still judged as A's.
            self->m_events->on_page_load(self->m_label, load_stage::started, uri ? uri : "");
            break;
        case WEBKIT_LOAD_COMMITTED:
            // The view's URI means the requested one; only at commit is it the shown document's.
            self->m_committed_uri = uri ? uri : "";
            self->m_events->on_page_load(self->m_label, load_stage::committed, self->m_committed_uri);
            break;
        case WEBKIT_LOAD_FINISHED:
            // The engine also sends this after a failed load, so it marks the end of loading, not
            // its success.
            self->m_events->on_page_load(self->m_label, load_stage::finished, uri ? uri : "");
            break;
        // Redirects end up here unreported; the address they lead to comes with the commit.
        default:
            break;
        }
    });
}

gboolean web_view::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    return guarded(
        FALSE,
        [&]() -> gboolean {
            // Only camera and microphone style requests are put to the host. FALSE leaves the
            // others to the engine, which denies a request that nobody handles.
            if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
                return FALSE;
            auto* self = static_cast<web_view*>(data);
            if (self->m_events->allow_media_capture(self->m_label, self->m_committed_uri))
                webkit_permission_request_allow(request);
            else
                webkit_permission_request_deny(request);
            return TRUE;
        });
}

gboolean web_view::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    return guarded(
        FALSE, [&] { return static_cast<web_view*>(data)->handle_button(*event); });
}

// Back and forward buttons (X11 buttons 8 and 9) never reach the engine, which would hand them to the page as the
// main button and start a window drag on a drag region; the page gets synthetic events for buttons 3 and 4.
gboolean web_view::handle_button(const GdkEventButton& event) {
    if (event.button == 8 || event.button == 9) {
        // GDK adds a GDK_2BUTTON_PRESS to the ordinary second press of a double click. It is
        // swallowed, so a double click on button 8 is reported as press, release, press, release.
        if (event.type != GDK_BUTTON_PRESS && event.type != GDK_BUTTON_RELEASE)
            return TRUE;
        history_button_event reported;
        reported.button = event.button == 8 ? history_button_event::kind::back : history_button_event::kind::forward;
        reported.pressed = event.type == GDK_BUTTON_PRESS;
        // The state holds the buttons and modifiers as they were just before this event. X11
        // numbers the middle button 2 and the right one 3, hence mask 3 for secondary.
        reported.primary_held = event.state & GDK_BUTTON1_MASK;
        reported.secondary_held = event.state & GDK_BUTTON3_MASK;
        reported.middle_held = event.state & GDK_BUTTON2_MASK;
        reported.x = event.x;
        reported.y = event.y;
        reported.ctrl = event.state & GDK_CONTROL_MASK;
        reported.super = event.state & GDK_SUPER_MASK;
        reported.shift = event.state & GDK_SHIFT_MASK;
        reported.alt = event.state & GDK_MOD1_MASK;
        m_events->on_history_button(m_label, reported);
        // TRUE stops the signal before the engine's own handler.
        return TRUE;
    }
    // Copied because GDK owns the event only for the length of the signal. After a plain left
    // click m_last_button holds the release, while m_last_press still holds the press; the extra
    // event of a double click replaces only m_last_button.
    m_last_button = gdk_event_ptr::copy(reinterpret_cast<const GdkEvent*>(&event));
    if (event.type == GDK_BUTTON_PRESS && event.button == 1)
        m_last_press = gdk_event_ptr::copy(reinterpret_cast<const GdkEvent*>(&event));
    // FALSE passes the event on, so the page still gets its ordinary clicks.
    return FALSE;
}

} // namespace velmora::platform::gtk
