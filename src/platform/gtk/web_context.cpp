#include "platform/gtk/web_context.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/gtk/gtk_raii.hpp"
#include "platform/gtk/web_view.hpp"

namespace velmora::platform::gtk {

namespace {

void finish_as_network_failure(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "connection closed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The body as the engine holds it (already in memory), read up to one byte past the shell's limit: a larger body is
// refused by its size and never held whole. A failed read is an error, never a shorter body.
// The engine gives no length with it, so the body is read through a chunk on the stack: a small body, the common
// call, costs one allocation of its own size, and no buffer is zeroed or freed that the body does not fill.
std::expected<bytes, std::string> read_body(WebKitURISchemeRequest* request) {
    bytes body;
    auto stream = gobject_ptr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream)
        return body;
    std::array<std::uint8_t, 65536> chunk; // left unset: only what a read writes is used
    while (body.size() <= max_request_size) {
        const std::size_t room = std::min(chunk.size(), max_request_size + 1 - body.size());
        GError* error = nullptr;
        const gssize n = g_input_stream_read(stream.get(), chunk.data(), room, nullptr, &error);
        if (n < 0)
            return std::unexpected(take_error_message(error));
        if (n == 0)
            break;
        body.insert(body.end(), chunk.data(), chunk.data() + n);
    }
    return body;
}

header_list read_headers(WebKitURISchemeRequest* request) {
    header_list headers;
    SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
    if (!soup)
        return headers;
    // A fetch from the page carries about ten headers: room for them at once, not four reallocations.
    headers.reserve(16);
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&iter, &name, &value))
        headers.push_back({name, value});
    return headers;
}

void finish_empty_404(WebKitURISchemeRequest* request) {
    auto stream = gobject_ptr<GInputStream>::adopt(g_memory_input_stream_new());
    auto reply = gobject_ptr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), 0));
    webkit_uri_scheme_response_set_status(reply.get(), 404, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

} // namespace

scheme_reply::scheme_reply(main_loop& loop, WebKitURISchemeRequest* request, std::weak_ptr<int> alive)
    : m_loop(loop), m_request(gobject_ptr<WebKitURISchemeRequest>::ref(request)), m_alive(std::move(alive)) {}

scheme_reply::~scheme_reply() {
    if (!m_request)
        return;
    // Released unanswered: end the engine's request rather than keep it for the rest of the run. The request is a
    // WebKit object, so it is finished and released on the main thread.
    if (m_loop.on_main_thread()) {
        finish_as_network_failure(m_request.get());
        return;
    }
    m_loop.post([request = std::move(m_request)] { finish_as_network_failure(request.get()); });
}

void scheme_reply::respond(scheme_response response) {
    if (m_loop.on_main_thread()) {
        finish(std::move(response));
        return;
    }
    m_loop.post(
        [self = shared_from_this(), response = std::move(response)]() mutable { self->finish(std::move(response)); });
}

void scheme_reply::abandon() {
    if (m_loop.on_main_thread()) {
        fail();
        return;
    }
    m_loop.post([self = shared_from_this()] { self->fail(); });
}

void scheme_reply::fail() {
    if (!m_request)
        return;
    finish_as_network_failure(m_request.get());
    m_request = {};
}

void scheme_reply::finish(scheme_response response) {
    assert_main_thread();
    // A reply for a web view that closed goes nowhere; the request is still ended, so the engine does not keep it.
    if (!m_request)
        return;
    if (m_alive.expired()) {
        fail();
        return;
    }
    // The engine reads the body from these bytes: they take the reply's buffer over instead of copying it.
    const std::size_t size = response.body.size();
    auto* held = new bytes(std::move(response.body));
    auto* body = g_bytes_new_with_free_func(
        held->data(), size, [](gpointer data) { delete static_cast<bytes*>(data); }, held);
    auto stream = gobject_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
    g_bytes_unref(body);
    auto reply = gobject_ptr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& h : response.headers)
        soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    soup_message_headers_replace(headers, "content-length", std::to_string(size).c_str());
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers); // takes ownership
    webkit_uri_scheme_request_finish_with_response(m_request.get(), reply.get());
    m_request = {};
}

web_context::web_context(main_loop& loop, std::string extension_directory, view_finder find_view)
    : m_loop(loop), m_extension_directory(std::move(extension_directory)), m_find_view(std::move(find_view)) {}

void web_context::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    guarded([&] { static_cast<web_context*>(data)->answer_scheme_request(request); });
}

void web_context::on_local_request(WebKitURISchemeRequest* request, gpointer data) {
    guarded([&] { static_cast<web_context*>(data)->answer_local_request(request); });
}

void web_context::answer_scheme_request(WebKitURISchemeRequest* request) {
    assert_main_thread();
    web_view* view = m_find_view(webkit_uri_scheme_request_get_web_view(request));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!method || !path) {
        finish_empty_404(request);
        return;
    }
    auto reply = std::make_shared<scheme_reply>(m_loop, request, view ? view->alive() : std::weak_ptr<int>());
    scheme_request decoded{method, path, read_headers(request), {}, view ? view->committed_uri() : std::string(), {}};
    // Only a POST carries a body the shell reads; for any other method the engine's stream is left alone.
    if (std::string_view(method) == "POST") {
        auto body = read_body(request);
        if (body)
            decoded.body = std::move(*body);
        else
            decoded.body_read_error = std::move(body.error());
    }
    // A view the shell no longer knows is reported without a label: the core knows what to answer.
    if (m_host)
        m_host->on_ipc_request(view ? view->label() : std::string(), std::move(decoded), reply);
}

void web_context::answer_local_request(WebKitURISchemeRequest* request) {
    assert_main_thread();
    web_view* view = m_find_view(webkit_uri_scheme_request_get_web_view(request));
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!view || !path) {
        finish_empty_404(request);
        return;
    }
    scheme_reply reply(m_loop, request, view->alive());
    reply.finish(view->events().on_local_request(view->label(), path));
}

void web_context::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    guarded([&] {
        auto* self = static_cast<web_context*>(data);
        web_view* view = self->m_find_view(webkit_download_get_web_view(download));
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (!view || !view->events().allow_download(view->label(), uri ? uri : ""))
            webkit_download_cancel(download);
    });
}

WebKitWebContext* web_context::context_for(const webview_options& webview, host& events) {
    assert_main_thread();
    m_host = &events;
    std::string key = webview.data_directory.value_or("");
    if (auto it = m_contexts.find(key); it != m_contexts.end())
        return it->second.get();

    WebKitWebsiteDataManager* data = nullptr;
    if (webview.data_directory)
        data = webkit_website_data_manager_new(
            "base-data-directory", webview.data_directory->c_str(), "base-cache-directory",
            webview.cache_directory.value_or(*webview.data_directory).c_str(), nullptr);
    auto context = gobject_ptr<WebKitWebContext>::adopt(data ? webkit_web_context_new_with_website_data_manager(data)
                                                             : webkit_web_context_new());
    if (data)
        g_object_unref(data);
    // The engine keeps cookies in memory unless told where to store them: a login would not survive a restart.
    if (webview.data_directory) {
        std::string cookies = *webview.data_directory + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context.get()),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    // Only the first context may allow automation: the engine ignores the call for any other.
    if (webview.automation && !m_automation) {
        m_automation = webview.automation;
        webkit_web_context_set_automation_allowed(context.get(), TRUE);
        g_signal_connect(context.get(), "automation-started", G_CALLBACK(&web_context::on_automation_started), this);
    }

    // The message road's page end lives in the web process, the only place that sees which frame posts.
    webkit_web_context_set_web_extensions_directory(context.get(), m_extension_directory.c_str());

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    for (const char* scheme : {webview.ipc_scheme.c_str(), webview.local_scheme.c_str()}) {
        // Secure, or every request from an https page is blocked as mixed content.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    // The handlers' data is this object, which owns the context and so outlives every request it hands over.
    webkit_web_context_register_uri_scheme(context.get(), webview.local_scheme.c_str(), &web_context::on_local_request,
                                           this, nullptr);
    webkit_web_context_register_uri_scheme(context.get(), webview.ipc_scheme.c_str(), &web_context::on_scheme_request,
                                           this, nullptr);
    // The shell has no download handling of its own: the core decides, and a refused download ends as it starts.
    g_signal_connect(context.get(), "download-started", G_CALLBACK(&web_context::on_download_started), this);
    return m_contexts.emplace(key, std::move(context)).first->second.get();
}

void web_context::offer_to_automation(WebKitWebView* view) {
    assert_main_thread();
    if (!m_automation || m_automated_view)
        return;
    m_automated_view = gobject_ptr<WebKitWebView>::ref(view);
    g_signal_connect(view, "close", G_CALLBACK(&web_context::on_automated_view_close), this);
}

void web_context::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    guarded([&] {
        auto* self = static_cast<web_context*>(data);
        // The driver matches the client's browserName and browserVersion against these.
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->m_automation->name.c_str());
        webkit_application_info_set_version(info, self->m_automation->major, self->m_automation->minor,
                                            self->m_automation->patch);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        self->m_session = session;
        self->m_session_has_view = false;
        g_signal_connect(session, "create-web-view", G_CALLBACK(&web_context::on_create_web_view), self);
        g_signal_connect(session, "will-close", G_CALLBACK(&web_context::on_session_closing), self);
    });
}

// The session drives the main window as it is, once: a request for another browsing context gets no view, which the
// engine answers with its own error. The shell never opens a window for a driver.
WebKitWebView* web_context::on_create_web_view(WebKitAutomationSession* session, gpointer data) {
    return guarded(
        static_cast<WebKitWebView*>(nullptr),
        [&]() -> WebKitWebView* {
            auto* self = static_cast<web_context*>(data);
            if (session != self->m_session || self->m_session_has_view || !self->m_automated_view ||
                !self->m_find_view(self->m_automated_view.get()))
                return nullptr;
            self->m_session_has_view = true;
            return self->m_automated_view.get();
        });
}

void web_context::on_session_closing(WebKitAutomationSession* session, gpointer data) {
    guarded([&] {
        auto* self = static_cast<web_context*>(data);
        if (session == self->m_session)
            self->m_session = nullptr;
    });
}

// The driver closes its browsing contexts to end the session and waits for the browser to go. Outside a session the
// engine's close request is left unanswered, as for every other view.
void web_context::on_automated_view_close(WebKitWebView*, gpointer data) {
    guarded([&] {
        auto* self = static_cast<web_context*>(data);
        if (self->m_session && self->m_session_has_view)
            self->m_loop.quit(0);
    });
}

} // namespace velmora::platform::gtk
