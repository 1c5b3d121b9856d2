#pragma once

// The engine contexts the web views run in: one per data directory, each with the web process extension, the "ipc"
// and local-content schemes, no downloads, and cookies kept on disk.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <webkit2/webkit2.h>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/main_loop.hpp"
#include "platform/platform.hpp"

namespace velmora::platform::gtk {

class web_view;

// Answers one "ipc" request from any thread, once. The engine's request is finished on the main thread; a reply for
// a web view that closed ends the request as a network failure.
class scheme_reply final : public scheme_responder, public std::enable_shared_from_this<scheme_reply> {
public:
    scheme_reply(main_loop& loop, WebKitURISchemeRequest* request, std::weak_ptr<int> alive);
    scheme_reply(const scheme_reply&) = delete;
    scheme_reply& operator=(const scheme_reply&) = delete;
    ~scheme_reply() override;

    void respond(scheme_response response) override;
    void abandon() override;
    // Main thread.
    void finish(scheme_response response);
    void fail();

private:
    main_loop& m_loop;
    gobject_ptr<WebKitURISchemeRequest> m_request;
    std::weak_ptr<int> m_alive;
};

class web_context {
public:
    // Finds the shell's web view behind an engine view; null for one it no longer has.
    using view_finder = std::function<web_view*(WebKitWebView*)>;

    web_context(main_loop& loop, std::string extension_directory, view_finder find_view);
    web_context(const web_context&) = delete;
    web_context& operator=(const web_context&) = delete;

    // Empty when the extension was not found: no web view can work without it.
    [[nodiscard]] const std::string& extension_directory() const { return m_extension_directory; }
    // The context for the web view's data directory, made on first use. Main thread.
    [[nodiscard]] WebKitWebContext* context_for(const webview_options& webview, host& events);
    // Under the automation switch, the view that a WebDriver session gets: the first one offered, which is the main
    // window's. Main thread.
    void offer_to_automation(WebKitWebView* view);

private:
    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data);
    static void on_session_closing(WebKitAutomationSession* session, gpointer data);
    static void on_automated_view_close(WebKitWebView* view, gpointer data);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
    static void on_local_request(WebKitURISchemeRequest* request, gpointer data);
    static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer data);
    void answer_scheme_request(WebKitURISchemeRequest* request);
    void answer_local_request(WebKitURISchemeRequest* request);

    main_loop& m_loop;
    std::string m_extension_directory;
    view_finder m_find_view;
    host* m_host = nullptr;
    // Set once a context allows automation; the engine lets only one do so.
    std::optional<webview_options::automation_identity> m_automation;
    gobject_ptr<WebKitWebView> m_automated_view;
    // The live session, owned by the engine; and whether it has had the view.
    WebKitAutomationSession* m_session = nullptr;
    bool m_session_has_view = false;
    // One engine context per data directory ("" for the default), shared by the web views that use it.
    std::map<std::string, gobject_ptr<WebKitWebContext>> m_contexts;
};

} // namespace velmora::platform::gtk
