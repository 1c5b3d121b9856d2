/*
 * Checks the values a window is built from: its label, error texts, page address, origin, options,
 * sizes and icon. Several tests run a local table of rows through one function, with SCOPED_TRACE
 * naming the row that failed. The main window definition serves two tests, one checking the
 * options made from it and the other passing its icon through the same pixel check as the handmade
 * rows.
 */
#include "window/window_plan.hpp"

#include <limits>

#include <gtest/gtest.h>

using namespace velmora;

TEST(window_labels, accept_unicode_letters_digits_and_four_marks_only) {
    struct label_case {
        const char* label;
        bool valid;
    };
    // An empty label is accepted. The last two rows are overlong forms of "A" and "/", both
    // allowed characters, so a decoder that took overlong bytes would wrongly let them through.
    const label_case cases[] = {
        {"main", true},       {"", true},       {"a-b/c:d_e", true}, {"Fenêtre2", true},
        {"окно", true},       {"窗口", true},   {"٣", true},         {"with space", false},
        {"dot.ted", false},   {"semi;", false}, {"emoji😀", false},   {"\xff", false},
        {"tab\there", false}, {"a+b", false},   {"\xC1\x81", false}, {"\xC0\xAF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(window::is_valid_label(c.label), c.valid);
    }
}

TEST(window_errors, have_their_exact_texts) {
    EXPECT_EQ(window::invalid_label_error(),
              "runtime error: Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
    EXPECT_EQ(window::duplicate_window_error("main"), "a window with label `main` already exists");
    EXPECT_EQ(window::duplicate_webview_error("main"), "a webview with label `main` already exists");
    EXPECT_EQ(window::window_creation_error(), "runtime error: failed to create window");
    // Only the prefix is fixed here; the rest of the text may change without failing this test.
    EXPECT_TRUE(window::data_url_error().starts_with("invalid window url: "));
}

TEST(page_url, resolves_application_paths_against_the_page_base_url) {
    config::AppConfig config;
    // The base has a path without a trailing slash, so "settings" replaces "app" instead of going
    // below it. "index.html" is a special case that gives the base itself, and external addresses
    // ignore the base.
    config.page_base_url = "https://app.example.com/app";
    struct url_case {
        config::page_location location;
        std::string expected;
    };
    const url_case cases[] = {
        {config::app_path{"index.html"}, "https://app.example.com/app"},
        {config::app_path{"settings"}, "https://app.example.com/settings"},
        {config::app_path{"/x/y?q=1"}, "https://app.example.com/x/y?q=1"},
        {config::app_path{"../up"}, "https://app.example.com/up"},
        {config::external_url{"https://other.example/page"}, "https://other.example/page"},
        {config::external_url{"custom://thing/path"}, "custom://thing/path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(window::resolve_page_url(c.location, config), c.expected);
    }
}

TEST(page_url, falls_back_to_the_local_content_origin_and_refuses_data_urls) {
    config::AppConfig config;
    // With page_base_url left at its default, "index.html" again stands for the bare origin, while
    // other paths are appended to it.
    EXPECT_EQ(window::resolve_page_url(config::app_path{"index.html"}, config), "velmora://localhost");
    EXPECT_EQ(window::resolve_page_url(config::app_path{"page.html"}, config), "velmora://localhost/page.html");
    auto refused = window::resolve_page_url(config::external_url{"data:text/html,<p>hi"}, config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), window::data_url_error());
}

TEST(window_origin, is_scheme_host_and_port_or_null) {
    EXPECT_EQ(window::window_origin("http://127.0.0.1:38080/app"), "http://127.0.0.1:38080");
    // 443 is the default port for https, so it drops out of the origin, whereas 38080 above is
    // kept.
    EXPECT_EQ(window::window_origin("https://app.example.com:443/app"), "https://app.example.com");
    EXPECT_EQ(window::window_origin("velmora://localhost/index.html"), "velmora://localhost");
    // Addresses without a host have an opaque origin, written as the text "null".
    EXPECT_EQ(window::window_origin("data:text/plain,x"), "null");
    EXPECT_EQ(window::window_origin("about:blank"), "null");
}

TEST(window_options, carry_the_main_window_definition) {
    auto options = window::window_options_from(config::main_window_definition());
    EXPECT_EQ(options.label, "main");
    EXPECT_EQ(options.title, "Velmora");
    EXPECT_EQ(std::pair(options.width, options.height), std::pair(1280, 800));
    EXPECT_EQ(options.min_width, 900);
    EXPECT_EQ(options.min_height, 600);
    EXPECT_FALSE(options.max_width);
    EXPECT_FALSE(options.x);
    EXPECT_TRUE(options.overlay_title_bar);
    EXPECT_TRUE(options.visible && options.focus && options.resizable && options.closable);
    // 32 by 32 pixels at four bytes each make 4096 bytes.
    EXPECT_EQ(options.icon.rgba.size(), 4096u);
    EXPECT_EQ(options.icon.width, 32);
    // The icon's corners are transparent, its middle is not.
    EXPECT_EQ(options.icon.rgba[3], 0);
    // Row 16, column 16 is pixel 528; its alpha is the fourth byte, at index 528 * 4 + 3 = 2115.
    EXPECT_EQ(options.icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(window_plan, sizes_outside_the_desktops_range_are_clamped_not_cast) {
    struct row {
        double value;
        int expected;
    };
    const row rows[] = {
        {1280.9, 1280},
        {-5.5, -5},
        {1e12, std::numeric_limits<int>::max()},
        {-1e12, std::numeric_limits<int>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int>::max()},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(velmora::window::to_window_int(r.value), r.expected);
    }
}

TEST(window_icon, is_shown_only_when_its_pixels_match_its_size) {
    // Each row views the first bytes of this 60-byte buffer, so a row's byte count must not exceed
    // 60.
    const std::vector<std::uint8_t> pixels(3 * 5 * 4);
    struct row {
        int width, height;
        std::size_t bytes;
        bool whole;
    };
    // A 3 by 5 icon needs exactly 3 * 5 * 4 = 60 bytes. The row -3 by -5 has the same product, so
    // the signs must be checked as well. 65536 * 65536 is 2^32, which would wrap to 0 in 32-bit
    // arithmetic and seem to match the empty view.
    const row rows[] = {
        {3, 5, 60, true},         {5, 3, 60, true},
        {3, 5, 59, false},        {4, 5, 60, false},
        {0, 0, 0, false},         {-3, -5, 60, false},
        {65536, 65536, 0, false}, {std::numeric_limits<int>::max(), 1, 60, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
        EXPECT_EQ(platform::has_whole_pixels({r.width, r.height, std::span(pixels.data(), r.bytes)}), r.whole);
    }
    const auto shipped = window::window_options_from(config::main_window_definition());
    EXPECT_TRUE(platform::has_whole_pixels(shipped.icon));
}
