#pragma once

// Owners for plain GLib values. Only GLib, so the web process extension, which has no GTK, can use them too.

#include <glib.h>
#include <memory>

namespace velmora::platform::gtk {

template <auto free_function> struct glib_free {
    template <typename T> void operator()(T* value) const { free_function(value); }
};

// Owns one reference of a GVariant. A floating variant is sunk first: g_variant_ref_sink(g_variant_new_...()).
using variant_ptr = std::unique_ptr<GVariant, glib_free<&g_variant_unref>>;
using error_ptr = std::unique_ptr<GError, glib_free<&g_error_free>>;
using glib_string = std::unique_ptr<gchar, glib_free<&g_free>>;
using bytes_ptr = std::unique_ptr<GBytes, glib_free<&g_bytes_unref>>;

} // namespace velmora::platform::gtk
