// Loaded by the web engine into each of its web processes. It gives the top document of every page the `ipc`
// message channel and tells the shell which document posted each message: the shell's own process never learns
// which frame sent a script message, this code does. Frames get no channel at all.

#include <cstring>
#include <webkit2/webkit-web-extension.h>

#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/web_process/message_names.hpp"
#include "platform/ipc_types.hpp"

namespace {

using namespace velmora::platform;
using namespace velmora::platform::gtk;

WebKitWebExtension* extension_instance = nullptr;
// A world of the extension's own: page code cannot replace or shadow what the extension reads there.
WebKitScriptWorld* private_world = nullptr;

// The private world's function that describes a page's top document: made at the document's first message and
// kept on the page until the next document's window object is cleared. Not kept by the channel: the collector frees
// that while it sweeps, when no script value may be released, and the function would keep the document alive through
// the document's own listeners.
constexpr const char* describe_key = "velmora-describe";

JSCValue* describe_function(WebKitWebPage* page, WebKitFrame* frame) {
    if (auto* kept = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), describe_key)))
        return kept;
    const auto context =
        gobject_ptr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, private_world));
    if (!context)
        return nullptr;
    // Both answers in one text, split at a line break, which neither a serialised URL nor an origin holds.
    auto describe = gobject_ptr<JSCValue>::adopt(
        jsc_context_evaluate(context.get(), "(function () { return document.URL + '\\n' + self.origin; })", -1));
    if (!jsc_value_is_function(describe.get()))
        return nullptr;
    JSCValue* kept = describe.release();
    g_object_set_data_full(G_OBJECT(page), describe_key, kept, g_object_unref);
    return kept;
}

// The posting document's URL and whether its origin is opaque (a sandboxed document), read in the private world.
bool describe_document(WebKitWebPage* page, WebKitFrame* frame, std::string& url, bool& opaque) {
    JSCValue* describe = describe_function(page, frame);
    if (!describe)
        return false;
    const auto described = gobject_ptr<JSCValue>::adopt(jsc_value_function_call(describe, G_TYPE_NONE));
    if (!jsc_value_is_string(described.get()))
        return false;
    const glib_string text(jsc_value_to_string(described.get()));
    const char* separator = text ? std::strrchr(text.get(), '\n') : nullptr;
    if (!separator)
        return false;
    url.assign(text.get(), static_cast<std::size_t>(separator - text.get()));
    opaque = std::strcmp(separator + 1, "null") == 0;
    return true;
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
    const auto frame = gobject_ptr<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&owner->frame)));
    if (!page || !frame || !webkit_frame_is_main_frame(frame.get()))
        return;
    const bytes_ptr text(jsc_value_to_string_as_bytes(value));
    if (!text)
        return;
    if (g_bytes_get_size(text.get()) > max_request_size) {
        jsc_context_throw(jsc_context_get_current(), "the message is larger than the shell accepts");
        return;
    }
    std::string url;
    bool opaque = false;
    if (!describe_document(page, frame.get(), url, opaque) || !g_utf8_validate(url.c_str(), -1, nullptr))
        return;
    // The floating children and tuple are taken over by the message.
    GVariant* children[] = {g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, text.get(), TRUE),
                            g_variant_new_string(url.c_str()), g_variant_new_boolean(opaque)};
    GVariant* parameters = g_variant_new_tuple(children, 3);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(ipc_message_name, parameters), nullptr, nullptr,
                                         nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame))
        return;
    // The previous document's describing function goes with it.
    g_object_set_data(G_OBJECT(page), describe_key, nullptr);
    const auto context = gobject_ptr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    if (!context)
        return;
    auto* owner = new channel_owner{webkit_web_page_get_id(page), {}};
    g_weak_ref_init(&owner->frame, frame);
    const auto post = gobject_ptr<JSCValue>::adopt(jsc_value_new_function(
        context.get(), "postMessage", G_CALLBACK(post_message), owner,
        +[](gpointer data) {
            auto* owner = static_cast<channel_owner*>(data);
            g_weak_ref_clear(&owner->frame);
            delete owner;
        },
        G_TYPE_NONE, 1, JSC_TYPE_VALUE));
    // Runs before any script of the new document, so Object.freeze is still the engine's own.
    const auto make = gobject_ptr<JSCValue>::adopt(
        jsc_context_evaluate(context.get(), "(post => Object.freeze({postMessage: post}))", -1));
    const auto channel =
        gobject_ptr<JSCValue>::adopt(jsc_value_function_call(make.get(), JSC_TYPE_VALUE, post.get(), G_TYPE_NONE));
    const auto global = gobject_ptr<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
    // Not writable, not enumerable, not configurable: page code cannot replace the channel.
    jsc_value_object_define_property_data(global.get(), "ipc", static_cast<JSCValuePropertyFlags>(0), channel.get());
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    extension_instance = extension;
    private_world = webkit_script_world_new();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
