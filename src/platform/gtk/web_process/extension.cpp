// Loaded by the web engine into each of its web processes. It gives the top document of every page the `ipc`
// message channel and tells the shell which document posted each message: the shell's own process never learns
// which frame sent a script message, this code does. Frames get no channel at all.

#include <cstring>
#include <webkit2/webkit-web-extension.h>

#include "platform/gtk/web_process/message_names.hpp"
#include "platform/ipc_types.hpp"

namespace {

using namespace velmora::platform;
using namespace velmora::platform::gtk;

WebKitWebExtension* extension_instance = nullptr;
// A world of the extension's own: page code cannot replace or shadow what the extension reads there.
WebKitScriptWorld* private_world = nullptr;

// The posting document's URL and whether its origin is opaque (a sandboxed document), read in the private world.
bool describe_document(WebKitFrame* frame, std::string& url, bool& opaque) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, private_world);
    if (!context)
        return false;
    // Compiled once per document, as a function of the private world's own global object: evaluating a script for
    // each message cost more than the rest of the message's way out. Both answers come in one text, split at a line
    // break, which neither a serialised URL nor an origin holds.
    JSCValue* describe = jsc_context_get_value(context, "__velmoraDescribe");
    if (!jsc_value_is_function(describe)) {
        g_object_unref(describe);
        describe = jsc_context_evaluate(
            context, "(globalThis.__velmoraDescribe = function () { return document.URL + '\\n' + self.origin; })", -1);
    }
    if (!jsc_value_is_function(describe)) {
        g_object_unref(describe);
        g_object_unref(context);
        return false;
    }
    JSCValue* described = jsc_value_function_call(describe, G_TYPE_NONE);
    g_object_unref(describe);
    bool read = jsc_value_is_string(described);
    if (read) {
        char* text = jsc_value_to_string(described);
        const char* separator = std::strrchr(text, '\n');
        read = separator != nullptr;
        if (read) {
            url.assign(text, static_cast<std::size_t>(separator - text));
            opaque = std::strcmp(separator + 1, "null") == 0;
        }
        g_free(text);
    }
    g_object_unref(described);
    g_object_unref(context);
    return read;
}

// What the channel of one document knows: its page, and its top frame held weakly.
struct channel_owner {
    guint64 page_id = 0;
    GWeakRef frame;
};

void post_message(JSCValue* value, gpointer data) {
    // Anything but a text is ignored without an answer.
    if (!jsc_value_is_string(value))
        return;
    auto* owner = static_cast<channel_owner*>(data);
    WebKitWebPage* page = webkit_web_extension_get_page(extension_instance, owner->page_id);
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&owner->frame));
    if (!page || !frame || !webkit_frame_is_main_frame(frame)) {
        if (frame)
            g_object_unref(frame);
        return;
    }
    GBytes* text = jsc_value_to_string_as_bytes(value);
    if (!text)
        return;
    if (g_bytes_get_size(text) > max_request_size) {
        g_bytes_unref(text);
        g_object_unref(frame);
        jsc_context_throw(jsc_context_get_current(), "the message is larger than the shell accepts");
        return;
    }
    std::string url;
    bool opaque = false;
    bool described = describe_document(frame, url, opaque);
    g_object_unref(frame);
    if (!described || !g_utf8_validate(url.c_str(), -1, nullptr)) {
        g_bytes_unref(text);
        return;
    }
    GVariant* bytes = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, text, TRUE);
    g_bytes_unref(text);
    GVariant* children[] = {bytes, g_variant_new_string(url.c_str()), g_variant_new_boolean(opaque)};
    GVariant* parameters = g_variant_new_tuple(children, 3);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(ipc_message_name, parameters), nullptr, nullptr,
                                         nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame))
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context)
        return;
    auto* owner = new channel_owner{webkit_web_page_get_id(page), {}};
    g_weak_ref_init(&owner->frame, frame);
    JSCValue* post = jsc_value_new_function(
        context, "postMessage", G_CALLBACK(post_message), owner,
        +[](gpointer data) {
            auto* owner = static_cast<channel_owner*>(data);
            g_weak_ref_clear(&owner->frame);
            delete owner;
        },
        G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    // Runs before any script of the new document, so Object.freeze is still the engine's own.
    JSCValue* make = jsc_context_evaluate(context, "(post => Object.freeze({postMessage: post}))", -1);
    JSCValue* channel = jsc_value_function_call(make, JSC_TYPE_VALUE, post, G_TYPE_NONE);
    JSCValue* global = jsc_context_get_global_object(context);
    // Not writable, not enumerable, not configurable: page code cannot replace the channel.
    jsc_value_object_define_property_data(global, "ipc", static_cast<JSCValuePropertyFlags>(0), channel);
    g_object_unref(global);
    g_object_unref(channel);
    g_object_unref(make);
    g_object_unref(post);
    g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    extension_instance = extension;
    private_world = webkit_script_world_new();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
