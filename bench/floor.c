/* The engine's floor for the bridge benchmark: a window with a web view that has nothing but an "ipc" scheme
 * and an "ipc" message handler, both echoing what the page sends. Whatever the shell spends above this is the
 * bridge's own cost.
 *
 *   velmora_bridge_floor URL
 *
 * Scheme road: a POST to ipc://localhost/echo answers the request body; ipc://localhost/shaped does the same, reads
 * the request headers the bridge reads (the three Velmora- ones, Origin and Content-Type) and answers with the reply
 * headers the shell sends; ipc://localhost/sink answers a short JSON text, for measuring one direction;
 * ipc://localhost/blob/<size> answers <size> bytes (byte i is i mod 256), made for each request, as the shell's
 * bench group makes them.
 * Message road: a text that starts with "{" is answered by evaluating window.floorReply(<the text>); a text
 * "blob:<id>:<size>" with window.floorReply({id: <id>, payload: JSON.parse('[<the bytes as numbers>]')}), the form
 * in which bytes reach a page on that road; any other text is "<id>:<anything>" and is answered with
 * window.floorReply(<id>). A text in the shell's message form ({"__velmoraInvokeKey":..., "callback":<id>, ...}) is
 * answered as the shell answers it: window.__velmoraBridge.__velmoraRunCallback([<id>, "1.0.0"]).
 */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView *view;

static guint8 *pattern_bytes(gsize size) {
    guint8 *data = g_malloc(size ? size : 1);
    for (gsize i = 0; i < size; ++i)
        data[i] = (guint8)(i & 0xff);
    return data;
}

static void finish_bytes(WebKitURISchemeRequest *request, GBytes *bytes, const char *type, gboolean shaped) {
    gsize size = g_bytes_get_size(bytes);
    GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)size);
    webkit_uri_scheme_response_set_status(response, 200, NULL);
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    /* Without it the page's fetch fails although the handler ran. */
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Content-Type", type);
    if (shaped) {
        char length[32];
        g_snprintf(length, sizeof length, "%" G_GSIZE_FORMAT, size);
        soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Velmora-Response");
        soup_message_headers_append(headers, "Velmora-Response", "ok");
        soup_message_headers_append(headers, "content-length", length);
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

static void finish(WebKitURISchemeRequest *request, const void *data, gsize size, gboolean shaped) {
    finish_bytes(request, g_bytes_new(data, size), "application/json", shaped);
}

/* What the bridge needs from a request's headers, read through the engine's only way to them. */
static gboolean read_bridge_headers(WebKitURISchemeRequest *request) {
    SoupMessageHeaders *headers = webkit_uri_scheme_request_get_http_headers(request);
    static const char *const names[] = {"Content-Type", "Velmora-Invoke-Key", "Origin", "Velmora-Callback",
                                        "Velmora-Error"};
    gboolean all = headers != NULL;
    for (gsize i = 0; all && i < G_N_ELEMENTS(names); ++i)
        all = soup_message_headers_get_one(headers, names[i]) != NULL;
    return all;
}

static void on_scheme_request(WebKitURISchemeRequest *request, gpointer unused) {
    (void)unused;
    GByteArray *body = g_byte_array_new();
    GInputStream *in = webkit_uri_scheme_request_get_http_body(request);
    if (in) {
        guint8 chunk[16384];
        gssize n;
        while ((n = g_input_stream_read(in, chunk, sizeof chunk, NULL, NULL)) > 0)
            g_byte_array_append(body, chunk, (guint)n);
        g_object_unref(in);
    }
    const char *path = webkit_uri_scheme_request_get_path(request);
    if (path && g_str_has_prefix(path, "/blob/")) {
        gsize size = (gsize)g_ascii_strtoull(path + 6, NULL, 10);
        finish_bytes(request, g_bytes_new_take(pattern_bytes(size), size), "application/octet-stream", TRUE);
    } else if (path && strcmp(path, "/sink") == 0)
        finish(request, "\"1.0.0\"", 7, FALSE);
    else {
        gboolean shaped = path && (strcmp(path, "/shaped") == 0 || g_str_has_prefix(path, "/plugin"));
        if (shaped && !read_bridge_headers(request))
            g_printerr("floor: a shaped request without the bridge's headers\n");
        finish(request, body->data, body->len, shaped);
    }
    g_byte_array_unref(body);
}

static void on_message(WebKitUserContentManager *manager, WebKitJavascriptResult *result, gpointer unused) {
    (void)manager;
    (void)unused;
    JSCValue *value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
        return;
    char *text = jsc_value_to_string(value);
    GString *script = g_string_new("window.floorReply(");
    if (g_str_has_prefix(text, "blob:")) {
        char *end = NULL;
        guint64 id = g_ascii_strtoull(text + 5, &end, 10);
        gsize size = (gsize)g_ascii_strtoull(end + 1, NULL, 10);
        guint8 *data = pattern_bytes(size);
        g_string_append_printf(script, "{id: %" G_GUINT64_FORMAT ", payload: JSON.parse('[", id);
        for (gsize i = 0; i < size; ++i) {
            char digits[5];
            int n = 0;
            if (i)
                digits[n++] = ',';
            if (data[i] >= 100)
                digits[n++] = (char)('0' + data[i] / 100);
            if (data[i] >= 10)
                digits[n++] = (char)('0' + data[i] / 10 % 10);
            digits[n++] = (char)('0' + data[i] % 10);
            g_string_append_len(script, digits, n);
        }
        g_string_append(script, "]')}");
        g_free(data);
    } else if (g_str_has_prefix(text, "{\"__velmoraInvokeKey\"")) {
        const char *callback = strstr(text, "\"callback\":");
        guint64 id = callback ? g_ascii_strtoull(callback + 11, NULL, 10) : 0;
        g_string_assign(script, "");
        g_string_append_printf(script, "window.__velmoraBridge.__velmoraRunCallback([%" G_GUINT64_FORMAT ", \"1.0.0\"]",
                               id);
    } else if (text[0] == '{')
        g_string_append(script, text);
    else
        g_string_append_len(script, text, (gssize)strcspn(text, ":"));
    g_string_append_c(script, ')');
    webkit_web_view_evaluate_javascript(view, script->str, (gssize)script->len, NULL, NULL, NULL, NULL, NULL);
    g_string_free(script, TRUE);
    g_free(text);
}

static GLogWriterOutput discard_log(GLogLevelFlags level, const GLogField *fields, gsize count, gpointer data) {
    (void)level;
    (void)fields;
    (void)count;
    (void)data;
    return G_LOG_WRITER_HANDLED;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        g_printerr("usage: %s URL\n", argv[0]);
        return 2;
    }
    gdk_set_allowed_backends("x11,*");
    g_log_set_writer_func(discard_log, NULL, NULL);
    gtk_init(NULL, NULL);

    WebKitWebContext *context = webkit_web_context_new();
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
    webkit_web_context_register_uri_scheme(context, "ipc", on_scheme_request, NULL, NULL);

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), NULL);
    webkit_user_content_manager_register_script_message_handler(content, "ipc");

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, argv[1]);
    gtk_main();
    g_object_unref(context);
    return 0;
}
