#pragma once

#include <expected>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "image/image.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace velmora::platform::gtk {

// The picture a native menu shows for an image: its pixels copied unchanged into a non-premultiplied RGBA pixbuf,
// which is the form the page's bytes already have, so nothing is lost. The image must pass the icon checks first
// (their texts are the error). An image with no pixels yields an empty pointer: no picture at all.
[[nodiscard]] std::expected<gobject_ptr<GdkPixbuf>, std::string> pixbuf_from_image(const native::image& picture);

} // namespace velmora::platform::gtk
