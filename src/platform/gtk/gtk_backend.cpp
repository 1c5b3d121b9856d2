#include "platform/gtk/gtk_backend.hpp"

#include <cstring>
#include <deque>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <map>
#include <mutex>
#include <thread>
#include <webkit2/webkit2.h>

#include "bridge/page_scripts.hpp"
#include "bridge/reply.hpp"
#include "config/app_config.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/web_process.hpp"

namespace velmora::platform::gtk {

namespace {

// The shell has no log: GLib, GTK and WebKit diagnostics are dropped. The shell's own lines use stdio directly.
GLogWriterOutput discard_log(GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; }

class gtk_backend;

struct webview_entry {
    std::string label;
    std::string window_label;
    WebKitWebView* view = nullptr;
    host* events = nullptr;
    // The last main-button press over the view: a window drag started by the page continues it.
    GdkEvent* last_press = nullptr;
    // The top document as committed: what scheme requests are checked against.
    std::string committed_uri;
    // Replies from workers hold this weakly, so a reply for a closed web view is dropped.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

struct window_entry {
    std::string label;
    GtkWindow* window = nullptr;
    GtkWidget* content = nullptr;
    bool maximizable = true;
    bool minimizable = true;
    host* events = nullptr;
    std::vector<std::string> webviews;
    gtk_backend* owner = nullptr;
};

void finish_as_network_failure(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "connection closed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

class scheme_reply final : public scheme_responder, public std::enable_shared_from_this<scheme_reply> {
public:
    scheme_reply(gtk_backend& backend, WebKitURISchemeRequest* request, std::weak_ptr<int> alive)
        : m_backend(backend), m_request(gobject_ptr<WebKitURISchemeRequest>::ref(request)), m_alive(std::move(alive)) {}
    ~scheme_reply() override;

    void respond(scheme_response response) override;
    void abandon() override;
    void finish(const scheme_response& response);
    void fail();

private:
    gtk_backend& m_backend;
    gobject_ptr<WebKitURISchemeRequest> m_request;
    std::weak_ptr<int> m_alive;
};

class gtk_backend final : public backend {
public:
    explicit gtk_backend(std::string extension_directory)
        : m_main_thread(std::this_thread::get_id()), m_extension_directory(std::move(extension_directory)) {}

    int run(lifecycle& events) override {
        m_lifecycle = &events;
        g_unix_signal_add(SIGTERM, &gtk_backend::on_termination_signal, this);
        g_unix_signal_add(SIGINT, &gtk_backend::on_termination_signal, this);
        g_idle_add_full(
            G_PRIORITY_HIGH,
            +[](gpointer self) -> gboolean {
                static_cast<gtk_backend*>(self)->m_lifecycle->on_ready();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        m_running = true;
        gtk_main();
        m_running = false;
        std::deque<task> dropped;
        {
            std::lock_guard lock(m_queue_mutex);
            m_closed = true;
            dropped.swap(m_queue);
        }
        dropped.clear();
        events.on_exit();
        return m_exit_status;
    }

    void quit(int exit_status) override {
        if (!on_main_thread()) {
            post([this, exit_status] { quit(exit_status); });
            return;
        }
        m_exit_status = exit_status;
        if (m_running && gtk_main_level() > 0)
            gtk_main_quit();
    }

    void post_after(std::chrono::milliseconds delay, task work) override {
        auto* held = new task(std::move(work));
        // The timer is added from whichever thread asks; the default main context runs it on the main thread.
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            +[](gpointer data) -> gboolean {
                (*static_cast<task*>(data))();
                return G_SOURCE_REMOVE;
            },
            held, +[](gpointer data) { delete static_cast<task*>(data); });
    }

    void post(task work) override {
        bool first;
        {
            std::lock_guard lock(m_queue_mutex);
            // After the loop stopped nothing runs again: dropping the task tells a waiting caller so.
            if (m_closed)
                return;
            first = m_queue.empty() && !m_draining_scheduled;
            m_queue.push_back(std::move(work));
            if (first)
                m_draining_scheduled = true;
        }
        // One wake-up per batch keeps the hop cheap under load and preserves the posting order.
        if (first)
            g_idle_add_full(G_PRIORITY_DEFAULT, &gtk_backend::drain, this, nullptr);
    }

    bool on_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }

    std::expected<void, std::string> create_window(const window_options& window, const webview_options& webview,
                                                   host& events) override;

    void evaluate_script(const std::string& webview_label, std::string script) override {
        auto it = m_webviews.find(webview_label);
        if (it == m_webviews.end())
            return;
        webkit_web_view_evaluate_javascript(it->second->view, script.data(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    std::vector<monitor_details> monitors() override;
    std::optional<std::size_t> primary_monitor() override;
    std::optional<std::size_t> window_monitor(const std::string& window_label) override;
    std::pair<double, double> pointer_position() override;
    std::optional<window_details> window(const std::string& window_label) override;
    bool prefers_dark_theme() override;
    void act(const std::string& window_label, window_action action) override;
    void start_resize_drag(const std::string& window_label, resize_edge edge) override;
    std::optional<std::pair<rect, int>> webview_bounds(const std::string& webview_label) override;

    webview_entry* find_webview(WebKitWebView* view) {
        for (auto& [label, entry] : m_webviews)
            if (entry->view == view)
                return entry.get();
        return nullptr;
    }

private:
    static gboolean drain(gpointer data) {
        auto* self = static_cast<gtk_backend*>(data);
        std::deque<task> batch;
        {
            std::lock_guard lock(self->m_queue_mutex);
            batch.swap(self->m_queue);
            self->m_draining_scheduled = false;
        }
        for (auto& work : batch)
            work();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_termination_signal(gpointer data) {
        static_cast<gtk_backend*>(data)->quit(0);
        return G_SOURCE_CONTINUE;
    }

    WebKitWebContext* context_for(const webview_options& webview);
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
    static void on_local_request(WebKitURISchemeRequest* request, gpointer data);
    void remove_window(const std::string& label);
    window_entry* find_window(const std::string& label) {
        auto it = m_windows.find(label);
        return it == m_windows.end() ? nullptr : it->second.get();
    }
    webview_entry* webview_of(const window_entry& window) {
        if (window.webviews.empty())
            return nullptr;
        auto it = m_webviews.find(window.webviews.front());
        return it == m_webviews.end() ? nullptr : it->second.get();
    }

    std::thread::id m_main_thread;
    std::string m_extension_directory;
    lifecycle* m_lifecycle = nullptr;
    bool m_running = false;
    int m_exit_status = 0;

    std::mutex m_queue_mutex;
    std::deque<task> m_queue;
    bool m_draining_scheduled = false;
    bool m_closed = false;

    // One engine context per data directory ("" for the default), shared by the web views that use it.
    std::map<std::string, gobject_ptr<WebKitWebContext>> m_contexts;
    std::map<std::string, std::unique_ptr<webview_entry>> m_webviews;
    std::map<std::string, std::unique_ptr<window_entry>> m_windows;
};

scheme_reply::~scheme_reply() {
    if (!m_request)
        return;
    // Released unanswered: end the engine's request rather than keep it for the rest of the run. The request is a
    // WebKit object, so it is finished and released on the main thread.
    if (m_backend.on_main_thread()) {
        finish_as_network_failure(m_request.get());
        return;
    }
    m_backend.post([request = std::move(m_request)] { finish_as_network_failure(request.get()); });
}

void scheme_reply::respond(scheme_response response) {
    if (m_backend.on_main_thread()) {
        finish(response);
        return;
    }
    m_backend.post([self = shared_from_this(), response = std::move(response)] { self->finish(response); });
}

void scheme_reply::abandon() {
    if (m_backend.on_main_thread()) {
        fail();
        return;
    }
    m_backend.post([self = shared_from_this()] { self->fail(); });
}

void scheme_reply::fail() {
    if (!m_request)
        return;
    finish_as_network_failure(m_request.get());
    m_request = {};
}

void scheme_reply::finish(const scheme_response& response) {
    // A reply for a web view that closed goes nowhere; the request is still ended, so the engine does not keep it.
    if (!m_request)
        return;
    if (m_alive.expired()) {
        fail();
        return;
    }
    auto* bytes = g_bytes_new(response.body.data(), response.body.size());
    auto stream = gobject_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto reply = gobject_ptr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& h : response.headers)
        soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    soup_message_headers_replace(headers, "content-length", std::to_string(response.body.size()).c_str());
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers); // takes ownership
    webkit_uri_scheme_request_finish_with_response(m_request.get(), reply.get());
    m_request = {};
}

// The body as the engine holds it (already in memory), read up to one byte past the shell's limit: a larger body is
// refused by its size and never held whole. A failed read is an error, never a shorter body.
std::expected<bytes, std::string> read_body(WebKitURISchemeRequest* request) {
    bytes body;
    auto stream = gobject_ptr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream)
        return body;
    std::uint8_t chunk[65536];
    while (body.size() <= max_request_size) {
        GError* error = nullptr;
        gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, &error);
        if (n < 0) {
            std::string text = error ? error->message : "unknown error";
            g_clear_error(&error);
            return std::unexpected("failed to read the request body: " + text);
        }
        if (n == 0)
            break;
        body.insert(body.end(), chunk, chunk + n);
    }
    return body;
}

header_list read_headers(WebKitURISchemeRequest* request) {
    header_list headers;
    SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
    if (!soup)
        return headers;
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

void gtk_backend::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<gtk_backend*>(data);
    webview_entry* entry = self->find_webview(webkit_uri_scheme_request_get_web_view(request));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!method || !path) {
        finish_empty_404(request);
        return;
    }
    auto reply = std::make_shared<scheme_reply>(*self, request,
                                                entry ? std::weak_ptr<int>(entry->alive) : std::weak_ptr<int>());
    if (!entry) {
        // Only reachable for a view the shell does not know; the core answers "failed to acquire webview reference".
        reply->finish(bridge::plain_error_response("failed to acquire webview reference"));
        return;
    }
    scheme_request decoded{method, path, read_headers(request), {}, entry->committed_uri};
    // Only a POST carries a body the shell reads; for any other method the engine's stream is left alone.
    if (std::string_view(method) == "POST") {
        auto body = read_body(request);
        if (!body) {
            reply->finish(bridge::plain_error_response(body.error()));
            return;
        }
        decoded.body = std::move(*body);
    }
    entry->events->on_ipc_request(entry->label, std::move(decoded), reply);
}

void gtk_backend::on_local_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<gtk_backend*>(data);
    webview_entry* entry = self->find_webview(webkit_uri_scheme_request_get_web_view(request));
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!entry || !path) {
        finish_empty_404(request);
        return;
    }
    scheme_reply reply(*self, request, entry->alive);
    reply.finish(entry->events->on_local_request(entry->label, path));
}

WebKitWebContext* gtk_backend::context_for(const webview_options& webview) {
    std::string key = webview.data_directory.value_or("");
    if (auto it = m_contexts.find(key); it != m_contexts.end())
        return it->second.get();

    WebKitWebsiteDataManager* data = nullptr;
    if (webview.data_directory)
        data = webkit_website_data_manager_new(
            "base-data-directory", webview.data_directory->c_str(), "base-cache-directory",
            webview.cache_directory.value_or(*webview.data_directory).c_str(), nullptr);
    auto context = gobject_ptr<WebKitWebContext>::adopt(
        data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new());
    if (data)
        g_object_unref(data);
    // The engine keeps cookies in memory unless told where to store them: a login would not survive a restart.
    if (webview.data_directory) {
        std::string cookies = *webview.data_directory + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context.get()),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    webkit_web_context_set_automation_allowed(context.get(), webview.automation);

    // The message road's page end lives in the web process, the only place that sees which frame posts.
    webkit_web_context_set_web_extensions_directory(context.get(), m_extension_directory.c_str());

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    for (const char* scheme : {"ipc", webview.local_scheme.c_str()}) {
        // Secure, or every request from an https page is blocked as mixed content.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(context.get(), webview.local_scheme.c_str(), &gtk_backend::on_local_request,
                                           this, nullptr);
    webkit_web_context_register_uri_scheme(context.get(), "ipc", &gtk_backend::on_scheme_request, this, nullptr);
    // No download handler: every download is cancelled as it starts.
    g_signal_connect(context.get(), "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                         webkit_download_cancel(download);
                     }),
                     nullptr);
    return m_contexts.emplace(key, std::move(context)).first->second.get();
}

// Back and forward buttons (X11 buttons 8 and 9) never reach the engine, which would hand them to the page as the
// main button and start a window drag on a drag region; the page gets synthetic events for buttons 3 and 4.
gboolean on_view_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* entry = static_cast<webview_entry*>(data);
    if (event->button == 8 || event->button == 9) {
        if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)
            return TRUE;
        bridge::mouse_button_event synthetic;
        synthetic.action =
            event->type == GDK_BUTTON_PRESS ? bridge::mouse_button_action::press : bridge::mouse_button_action::release;
        synthetic.button = event->button == 8 ? 3 : 4;
        unsigned mask = 0;
        if (event->state & GDK_BUTTON1_MASK)
            mask |= 1;
        if (event->state & GDK_BUTTON3_MASK)
            mask |= 2;
        if (event->state & GDK_BUTTON2_MASK)
            mask |= 4;
        if (event->type == GDK_BUTTON_PRESS)
            mask |= event->button == 8 ? 8 : 16;
        synthetic.buttons = mask;
        synthetic.x = event->x;
        synthetic.y = event->y;
        synthetic.detail = 1;
        synthetic.ctrl = event->state & GDK_CONTROL_MASK;
        synthetic.meta = event->state & GDK_SUPER_MASK; // Command maps to Super
        synthetic.shift = event->state & GDK_SHIFT_MASK;
        synthetic.alt = event->state & GDK_MOD1_MASK;
        std::string script = bridge::mouse_button_script(synthetic);
        webkit_web_view_evaluate_javascript(entry->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return TRUE;
    }
    if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
        if (entry->last_press)
            gdk_event_free(entry->last_press);
        entry->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    }
    return FALSE;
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
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    ".velmora-floating-buttons { background: transparent; background-image: none; "
                                    "border: none; box-shadow: none; min-height: 0; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

std::expected<void, std::string> gtk_backend::create_window(const window_options& options,
                                                            const webview_options& webview, host& events) {
    if (m_extension_directory.empty())
        return std::unexpected("runtime error: the shell's web process extension was not found");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window)
        return std::unexpected("runtime error: failed to create window");
    GtkWindow* win = GTK_WINDOW(window);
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
    if (!options.icon.rgba.empty()) {
        GBytes* pixels = g_bytes_new(options.icon.rgba.data(), options.icon.rgba.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, options.icon.width,
                                                    options.icon.height, options.icon.width * 4);
        g_bytes_unref(pixels);
        gtk_window_set_icon(win, icon);
        g_object_unref(icon);
    }

    // The web view: its own content manager carries this view's scripts and message handler.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto add_script = [content](std::string_view source) {
        std::string text(source);
        WebKitUserScript* script =
            webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    for (const auto& script : webview.scripts)
        add_script(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_tabs_to_links(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (webview.user_agent)
        webkit_settings_set_user_agent(settings, webview.user_agent->c_str());

    GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_for(webview),
                                                     "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    auto* view = WEBKIT_WEB_VIEW(view_widget);

    auto entry = std::make_unique<webview_entry>();
    entry->label = webview.label;
    entry->window_label = options.label;
    entry->view = view;
    entry->events = &events;
    webview_entry* ve = entry.get();

    g_signal_connect(view, "user-message-received",
                     G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer data) -> gboolean {
                         auto* e = static_cast<webview_entry*>(data);
                         if (auto decoded = read_ipc_message(message))
                             e->events->on_ipc_message(e->label, std::move(*decoded));
                         return TRUE;
                     }),
                     ve);

    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                         auto* e = static_cast<webview_entry*>(data);
                         switch (type) {
                         case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                             auto* action = webkit_navigation_policy_decision_get_navigation_action(
                                 WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                             const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                             if (e->events->allow_navigation(e->label, uri ? uri : ""))
                                 webkit_policy_decision_use(decision);
                             else
                                 webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
                             // What the engine cannot show would become a download; keep the page instead.
                             if (!webkit_response_policy_decision_is_mime_type_supported(
                                     WEBKIT_RESPONSE_POLICY_DECISION(decision)))
                                 webkit_policy_decision_ignore(decision);
                             else
                                 webkit_policy_decision_use(decision);
                             return TRUE;
                         default:
                             return FALSE;
                         }
                     }),
                     ve);
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr; // no new windows: window.open and target=_blank do nothing
                     }),
                     nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                         auto* e = static_cast<webview_entry*>(data);
                         const char* uri = webkit_web_view_get_uri(v);
                         switch (event) {
                         case WEBKIT_LOAD_STARTED:
                             e->events->on_page_load(e->label, load_stage::started, uri ? uri : "");
                             break;
                         case WEBKIT_LOAD_COMMITTED:
                             // The view's URI means the requested one; only at commit is it the shown document's.
                             e->committed_uri = uri ? uri : "";
                             e->events->on_page_load(e->label, load_stage::committed, e->committed_uri);
                             break;
                         case WEBKIT_LOAD_FINISHED:
                             e->events->on_page_load(e->label, load_stage::finished, uri ? uri : "");
                             break;
                         default:
                             break;
                         }
                     }),
                     ve);
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer data) -> gboolean {
                         if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
                             return FALSE;
                         auto* e = static_cast<webview_entry*>(data);
                         if (e->events->allow_media_capture(e->label, e->committed_uri))
                             webkit_permission_request_allow(request);
                         else
                             webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     ve);

    g_signal_connect(view, "button-press-event", G_CALLBACK(&on_view_button), ve);
    g_signal_connect(view, "button-release-event", G_CALLBACK(&on_view_button), ve);

    if (options.overlay_title_bar) {
        // No title bar: the page fills the window and the window buttons float over it where the desktop's
        // decoration layout puts them.
        GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_no_show_all(empty, TRUE);
        gtk_window_set_titlebar(win, empty);
    }
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view_widget);
    if (options.min_width || options.min_height)
        gtk_widget_set_size_request(overlay, options.min_width.value_or(-1), options.min_height.value_or(-1));
    if (options.overlay_title_bar) {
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
        if (has_buttons(left))
            gtk_overlay_add_overlay(GTK_OVERLAY(overlay), make_button_bar(left + ":", GTK_ALIGN_START));
        if (has_buttons(right))
            gtk_overlay_add_overlay(GTK_OVERLAY(overlay), make_button_bar(":" + right, GTK_ALIGN_END));
    }
    gtk_container_add(GTK_CONTAINER(window), overlay);

    auto wentry = std::make_unique<window_entry>();
    wentry->label = options.label;
    wentry->window = win;
    wentry->content = overlay;
    wentry->maximizable = options.maximizable;
    wentry->minimizable = options.minimizable;
    wentry->events = &events;
    wentry->webviews.push_back(webview.label);
    wentry->owner = this;
    window_entry* we = wentry.get();

    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* e = static_cast<window_entry*>(data);
                         return e->events->on_close_requested(e->label) ? FALSE : TRUE;
                     }),
                     we);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* e = static_cast<window_entry*>(data);
                         e->owner->remove_window(e->label);
                     }),
                     we);
    // The page acts on a key first; the application's accelerators take only what it leaves.
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* event, gpointer) -> gboolean {
                         if (!gtk_window_propagate_key_event(GTK_WINDOW(w), event))
                             gtk_window_activate_key(GTK_WINDOW(w), event);
                         // Handled either way: the engine re-sends a key the page left through this window, and
                         // GTK's own handler would give it to the engine again as a new press, for ever.
                         return TRUE;
                     }),
                     nullptr);

    m_webviews.emplace(webview.label, std::move(entry));
    m_windows.emplace(options.label, std::move(wentry));

    if (options.maximized)
        gtk_window_maximize(win);
    if (options.fullscreen)
        gtk_window_fullscreen(win);
    gtk_widget_show_all(overlay);
    if (options.visible) {
        gtk_widget_show(window);
        if (options.focus)
            gtk_window_present(win);
    }
    gtk_widget_grab_focus(view_widget);
    webkit_web_view_load_uri(view, webview.url.c_str());
    return {};
}

void gtk_backend::remove_window(const std::string& label) {
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return;
    std::unique_ptr<window_entry> entry = std::move(it->second);
    m_windows.erase(it);
    for (const auto& view : entry->webviews) {
        if (auto found = m_webviews.find(view); found != m_webviews.end() && found->second->last_press)
            gdk_event_free(found->second->last_press);
        m_webviews.erase(view);
    }
    entry->events->on_window_destroyed(label);
}


rect to_rect(const GdkRectangle& r) { return {r.x, r.y, r.width, r.height}; }

std::vector<monitor_details> gtk_backend::monitors() {
    std::vector<monitor_details> all;
    GdkDisplay* display = gdk_display_get_default();
    int count = gdk_display_get_n_monitors(display);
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
        details.scale = gdk_monitor_get_scale_factor(monitor);
        all.push_back(std::move(details));
    }
    return all;
}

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

std::optional<std::size_t> gtk_backend::primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // X servers without RandR output priorities name no primary monitor: the first one carries the screen origin.
    if (!primary && gdk_display_get_n_monitors(display) > 0)
        primary = gdk_display_get_monitor(display, 0);
    return index_of_monitor(primary);
}

std::optional<std::size_t> gtk_backend::window_monitor(const std::string& window_label) {
    window_entry* entry = find_window(window_label);
    if (!entry)
        return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry->window));
    if (!gdk)
        return std::nullopt;
    return index_of_monitor(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk));
}

std::pair<double, double> gtk_backend::pointer_position() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    double x = 0, y = 0;
    if (pointer)
        gdk_device_get_position_double(pointer, nullptr, &x, &y);
    return {x, y};
}

std::optional<window_details> gtk_backend::window(const std::string& window_label) {
    window_entry* entry = find_window(window_label);
    if (!entry)
        return std::nullopt;
    GtkWidget* widget = GTK_WIDGET(entry->window);
    window_details details;
    details.scale = gtk_widget_get_scale_factor(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    if (gdk) {
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        details.outer = {x, y, gdk_window_get_width(gdk), gdk_window_get_height(gdk)};
        GtkAllocation content;
        gtk_widget_get_allocation(entry->content, &content);
        int cx = 0, cy = 0;
        gtk_widget_translate_coordinates(entry->content, widget, 0, 0, &cx, &cy);
        details.inner = {x + cx, y + cy, content.width, content.height};
    }
    details.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
    details.closable = gtk_window_get_deletable(entry->window);
    details.decorated = gtk_window_get_decorated(entry->window);
    details.enabled = gtk_widget_get_sensitive(widget);
    details.focused = gtk_window_is_active(entry->window);
    details.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    details.resizable = gtk_window_get_resizable(entry->window);
    details.maximizable = entry->maximizable && details.resizable;
    details.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    details.minimizable = entry->minimizable;
    details.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    details.visible = gtk_widget_get_visible(widget);
    const char* title = gtk_window_get_title(entry->window);
    details.title = title ? title : "";
    return details;
}

bool gtk_backend::prefers_dark_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme ? theme : "";
    g_free(theme);
    return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
}

// The page's command arrives after its press, sometimes after the release too (a quick click). A drag started
// then would wait for a release that already happened and swallow the next click, so it starts only while the
// pressed button is still down.
bool button_still_held(const GdkEventButton& press) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return false;
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
    static constexpr GdkModifierType held[] = {GDK_BUTTON1_MASK, GDK_BUTTON2_MASK, GDK_BUTTON3_MASK,
                                               GDK_BUTTON4_MASK, GDK_BUTTON5_MASK};
    return press.button >= 1 && press.button <= 5 && (mask & held[press.button - 1]);
}

void gtk_backend::act(const std::string& window_label, window_action action) {
    window_entry* entry = find_window(window_label);
    if (!entry)
        return;
    GtkWindow* win = entry->window;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
    switch (action) {
    case window_action::close:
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
        webview_entry* view = webview_of(*entry);
        if (!view || !view->last_press || !button_still_held(view->last_press->button))
            break;
        const GdkEventButton& press = view->last_press->button;
        gtk_window_begin_move_drag(win, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                                   static_cast<gint>(press.y_root), press.time);
        break;
    }
    }
}

void gtk_backend::start_resize_drag(const std::string& window_label, resize_edge edge) {
    window_entry* entry = find_window(window_label);
    webview_entry* view = entry ? webview_of(*entry) : nullptr;
    if (!view || !view->last_press)
        return;
    static constexpr GdkWindowEdge edges[] = {GDK_WINDOW_EDGE_EAST,       GDK_WINDOW_EDGE_NORTH,
                                              GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_NORTH_WEST,
                                              GDK_WINDOW_EDGE_SOUTH,      GDK_WINDOW_EDGE_SOUTH_EAST,
                                              GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_WEST};
    if (!button_still_held(view->last_press->button))
        return;
    const GdkEventButton& press = view->last_press->button;
    gtk_window_begin_resize_drag(entry->window, edges[static_cast<int>(edge)], static_cast<gint>(press.button),
                                 static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
}

std::optional<std::pair<rect, int>> gtk_backend::webview_bounds(const std::string& webview_label) {
    auto it = m_webviews.find(webview_label);
    if (it == m_webviews.end())
        return std::nullopt;
    window_entry* window = find_window(it->second->window_label);
    GtkWidget* view = GTK_WIDGET(it->second->view);
    GtkAllocation allocation;
    gtk_widget_get_allocation(view, &allocation);
    int x = 0, y = 0;
    if (window)
        gtk_widget_translate_coordinates(view, window->content, 0, 0, &x, &y);
    return std::pair{rect{x, y, allocation.width, allocation.height}, gtk_widget_get_scale_factor(view)};
}
} // namespace

std::unique_ptr<backend> make_backend() {
    // Window positions, moves and the pointer are only real on X11; XWayland serves Wayland sessions.
    gdk_set_allowed_backends("x11,*");
    // The windows' WM_CLASS (both parts) is the application identifier, the StartupWMClass of the installed desktop
    // entry, so docks and task switchers group the window under that entry and show its icon. GTK's initialisation
    // resets the class to the capitalised program name, so the class is set after it.
    const std::string identifier = config::velmora_app_config().identifier;
    g_set_prgname(identifier.c_str());
    g_log_set_writer_func(&discard_log, nullptr, nullptr);
    if (!gtk_init_check(nullptr, nullptr))
        return nullptr;
    gdk_set_program_class(identifier.c_str());
    return std::make_unique<gtk_backend>(web_process_extension_directory());
}

} // namespace velmora::platform::gtk
