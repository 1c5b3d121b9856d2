/*
 * Turns an image into a GdkPixbuf: checks it, sorts out the empty and the oversized, then hands
 * GTK a copy of the pixels.
 */
#include "platform/gtk/image_pixbuf.hpp"

#include <climits>
#include <cstdint>

#include "bridge/try.hpp"

namespace velmora::platform::gtk {

std::expected<gobject_ptr<GdkPixbuf>, std::string> pixbuf_from_image(const native::image& picture) {
    VELMORA_TRY_VOID(native::check_icon_pixels(picture));
    if (picture.width == 0 || picture.height == 0)
        return gobject_ptr<GdkPixbuf>();
    // GdkPixbuf counts in int: the row stride (width * 4) and the height must both fit.
    if (std::uint64_t{picture.width} * 4 > INT_MAX || picture.height > INT_MAX)
        return std::unexpected(std::string("the image is too large for a native picture"));
    // Neither cast overflows, nor does width * 4 below: the widest image let through, 536870911
    // pixels, has a stride of 2147483644.
    const int width = static_cast<int>(picture.width);
    const int height = static_cast<int>(picture.height);
    // g_bytes_new copies, and the pixbuf takes its own reference to that copy, so the picture may
    // go.
    GBytes* pixels = g_bytes_new(picture.rgba.data(), picture.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
    g_bytes_unref(pixels);
    if (!pixbuf)
        return std::unexpected(std::string("the image could not be turned into a native picture"));
    return gobject_ptr<GdkPixbuf>::adopt(pixbuf);
}

} // namespace velmora::platform::gtk
