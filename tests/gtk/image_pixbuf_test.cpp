/*
 * Checks the conversion of raw RGBA bytes to a GdkPixbuf. One test reads a small picture back row
 * by row, the other runs a table of empty and mismatched images. Three outcomes are told apart: a
 * pixbuf, a null pixbuf without an error, and an error text.
 */
#include "platform/gtk/image_pixbuf.hpp"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using velmora::native::image;
using velmora::platform::gtk::pixbuf_from_image;

TEST(image_pixbuf, copies_every_pixel_unchanged_including_alpha) {
    // Odd sizes and translucent pixels: a premultiplying or row-padding route would change some of them.
    const std::uint32_t width = 3, height = 5;
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    // 37 is odd, so the 60 bytes all differ even after wrapping at 256: byte 7 is 270, stored as
    // 14.
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(i * 37 + 11);
    auto pixbuf = pixbuf_from_image(image{rgba, width, height});
    ASSERT_TRUE(pixbuf) << pixbuf.error();
    GdkPixbuf* p = pixbuf->get();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(p), 3);
    EXPECT_EQ(gdk_pixbuf_get_height(p), 5);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(p));
    // GdkPixbuf may pad its rows, so each is found through the stride and only its 12 pixel bytes
    // are compared.
    const int stride = gdk_pixbuf_get_rowstride(p);
    const guint8* pixels = gdk_pixbuf_read_pixels(p);
    for (std::uint32_t row = 0; row < height; ++row)
        EXPECT_EQ(
            std::memcmp(pixels + std::size_t(row) * stride, rgba.data() + std::size_t(row) * width * 4, width * 4), 0)
            << "row " << row;
}

TEST(image_pixbuf, an_empty_image_passes_the_checks_and_gives_no_picture) {
    struct case_ {
        const char* name;
        image picture;
        std::string error; // empty: no error and no picture
    };
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would match the empty buffer. Six
    // bytes divided by 4 give 1 in integer arithmetic, which would pass for 1 by 1 if the
    // remainder went unchecked.
    const case_ cases[] = {
        {"0 by 0", image{{}, 0, 0}, ""},
        {"0 by 9", image{{}, 0, 9}, ""},
        {"3 by 5 with no pixels", image{{}, 3, 5},
         "The specified dimensions (3x5) don't match the number of pixels supplied by the `rgba` argument (0). For "
         "those dimensions, the expected pixel count is 15."},
        {"65536 by 65536 with no pixels", image{{}, 65536, 65536},
         "The specified dimensions (65536x65536) don't match the number of pixels supplied by the `rgba` argument (0). "
         "For those dimensions, the expected pixel count is 4294967296."},
        {"six bytes", image{{1, 2, 3, 4, 5, 6}, 1, 1},
         "The length of the `rgba` argument (6) isn't divisible by 4, making it impossible to interpret as 32bpp RGBA "
         "pixels."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pixbuf = pixbuf_from_image(c.picture);
        if (c.error.empty()) {
            ASSERT_TRUE(pixbuf);
            EXPECT_EQ(pixbuf->get(), nullptr);
        } else {
            ASSERT_FALSE(pixbuf);
            EXPECT_EQ(pixbuf.error(), c.error);
        }
    }
}
