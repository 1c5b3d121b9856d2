/*
 * Checks how images arrive as JSON, how their pixels are validated and how the image commands
 * answer. An argument is first decoded by its shape and then resolved to a picture, with a handle
 * table at hand for resource ids. The command tests run whole calls through a small runner that
 * turns each reply into text, so values and error messages are compared the same way. Resolving an
 * image and the command "new" both accept sizes that don't fit the pixels; check_icon_pixels is
 * the separate step that rejects them.
 */
#include "image/image.hpp"

#include <string>

#include <gtest/gtest.h>

#include "bridge/command_group.hpp"
#include "image/image_commands.hpp"
#include "menu/menu.hpp"

using namespace velmora::native;
using nlohmann::json;

namespace {

template <typename T> std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("<no error>") : result.error();
}

// What an argument resolves to, as one comparable text.
std::string resolved(const json& value, HandleTable& table) {
    // The two stages get different prefixes: "undecodable" for a value that fits no form, and
    // "error" for one that was decoded but gives no RGBA image.
    auto argument = read_image_argument(value);
    if (!argument)
        return "undecodable: " + argument.error();
    // The locked view is a temporary that ends with this statement, so the table is free again
    // before the picture is read.
    auto picture = resolve_image(*argument, table.lock());
    if (!picture)
        return "error: " + picture.error();
    const auto& p = **picture;
    return "image " + std::to_string(p.width) + "x" + std::to_string(p.height) + " with " +
           std::to_string(p.rgba.size()) + " bytes";
}

} // namespace

TEST(image_argument, tries_the_four_forms_in_order) {
    // The constant source suits a table with a single entry. A second insert would draw 5 again
    // and again and never return.
    HandleTable table([] { return std::uint32_t{5}; });
    ASSERT_EQ(table.insert(resource_kind::image, std::make_shared<image>(image{{1, 2, 3, 4}, 1, 1})), 5u);
    // Whatever the reason a value doesn't fit, the answer is this one general text, not the detail
    // from a single form.
    const std::string none = "undecodable: " + matches_no_form("an image");
    struct form {
        const char* name;
        json value;
        std::string expected;
    };
    // The bytes form is tried before the positional one, so [0, 1, 1] counts as three bytes; only
    // a nested array in front leads to the positional form, which needs exactly three elements.
    // Object members that aren't known, such as "x", are ignored.
    const form cases[] = {
        {"any string is a path", "icon.png", "error: expected RGBA image data, found a file path"},
        {"a native icon name is still a path here", "Add", "error: expected RGBA image data, found a file path"},
        {"bytes are encoded data", json::array({137, 80, 78, 71}), "error: expected RGBA image data, found raw bytes"},
        {"the empty array is encoded data", json::array(), "error: expected RGBA image data, found raw bytes"},
        {"three numbers are encoded data, not a positional image", json::array({0, 1, 1}),
         "error: expected RGBA image data, found raw bytes"},
        {"a number is a resource id", 5, "image 1x1 with 4 bytes"},
        {"an unknown id", 7, "error: The resource id 7 is invalid."},
        {"the largest id", 4294967295u, "error: The resource id 4294967295 is invalid."},
        {"an object with pixels", json{{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}, {"x", 0}},
         "image 2x1 with 8 bytes"},
        {"an object with no pixels is not checked", json{{"rgba", json::array()}, {"width", 3}, {"height", 5}},
         "image 3x5 with 0 bytes"},
        {"positional pixels, width and height", json::array({json::array({9, 9, 9, 9}), 1, 1}),
         "image 1x1 with 4 bytes"},
        {"a negative number", -1, none},
        {"a number above 32 bits", 4294967296u, none},
        {"a fraction", 1.5, none},
        {"a pixel above 255 in an array", json::array({1, 256}), none},
        {"an object without height", json{{"rgba", json::array()}, {"width", 1}}, none},
        {"an object with a pixel above 255", json{{"rgba", {300}}, {"width", 1}, {"height", 1}}, none},
        {"an object with a negative width", json{{"rgba", json::array()}, {"width", -1}, {"height", 1}}, none},
        {"an object with a null width", json{{"rgba", json::array()}, {"width", nullptr}, {"height", 1}}, none},
        {"a four-element positional array", json::array({json::array(), 1, 1, 1}), none},
        {"null", nullptr, none},
        {"a boolean", true, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolved(c.value, table), c.expected);
    }
}

TEST(image_argument, a_resource_id_must_name_an_image) {
    HandleTable table([] { return std::uint32_t{3}; });
    // The id exists but names a menu item, which reads the same as an unknown id.
    ASSERT_EQ(table.insert(resource_kind::menu_item, std::make_shared<menu_item>(MenuKind::menu_item, "a", "A", true)),
              3u);
    EXPECT_EQ(resolved(3, table), "error: The resource id 3 is invalid.");
}

TEST(image_argument, an_inline_image_is_a_copy_of_the_pixels) {
    HandleTable table;
    json value{{"rgba", {10, 20, 30, 40}}, {"width", 1}, {"height", 1}};
    auto argument = read_image_argument(value);
    ASSERT_TRUE(argument);
    auto picture = resolve_image(*argument, table.lock());
    ASSERT_TRUE(picture);
    EXPECT_EQ((*picture)->rgba, (std::vector<std::uint8_t>{10, 20, 30, 40}));
    // Resolving an inline image doesn't register it, so the table stays empty.
    EXPECT_EQ(table.size(), 0u);
}

TEST(read_byte_array, names_the_first_value_that_is_not_a_byte) {
    struct reading {
        json value;
        std::string error;
    };
    // Only JSON integers count as bytes: 1.0 is refused although its value would fit, and the
    // message keeps its fraction. A value of the wrong type is named by its type instead.
    const reading cases[] = {
        {json::array({0, 255}), ""},
        {json::array({0, 256}), "number 256 is out of range for a byte (0 to 255)"},
        {json::array({-1}), "number -1 is out of range for a byte (0 to 255)"},
        {json::array({1.0}), "number 1.0 is out of range for a byte (0 to 255)"},
        {json::array({"1"}), "type must be number, but is string"},
        {json{{"0", 1}}, "type must be array, but is object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        auto bytes = read_byte_array(c.value);
        EXPECT_EQ(bytes ? std::string() : bytes.error(), c.error);
    }
}

TEST(icon_pixels, checks_the_byte_count_then_the_dimensions) {
    struct check {
        const char* name;
        std::size_t bytes;
        std::uint32_t width, height;
        std::string error;
    };
    // The fitting row has 24 bytes, which make 6 pixels for 2 by 3. The largest size needs
    // 4294967295 squared, or 18446744065119617025, which still fits an unsigned 64-bit integer.
    const check cases[] = {
        {"a fitting image", 4 * 6, 2, 3, ""},
        {"no pixels for no size", 0, 0, 0, ""},
        {"no pixels for a zero width", 0, 0, 7, ""},
        {"six bytes", 6, 1, 1,
         "The length of the `rgba` argument (6) isn't divisible by 4, making it impossible to interpret as 32bpp RGBA "
         "pixels."},
        {"the byte count is checked before the size", 6, 0, 0,
         "The length of the `rgba` argument (6) isn't divisible by 4, making it impossible to interpret as 32bpp RGBA "
         "pixels."},
        {"3 by 5 with no pixels", 0, 3, 5,
         "The specified dimensions (3x5) don't match the number of pixels supplied by the `rgba` argument (0). For "
         "those dimensions, the expected pixel count is 15."},
        {"too many pixels", 4 * 16, 3, 5,
         "The specified dimensions (3x5) don't match the number of pixels supplied by the `rgba` argument (16). For "
         "those dimensions, the expected pixel count is 15."},
        // A 32-bit product would wrap to 0 and let the empty image pass.
        {"65536 by 65536 with no pixels", 0, 65536, 65536,
         "The specified dimensions (65536x65536) don't match the number of pixels supplied by the `rgba` argument (0). "
         "For those dimensions, the expected pixel count is 4294967296."},
        {"the largest size", 4, 4294967295u, 4294967295u,
         "The specified dimensions (4294967295x4294967295) don't match the number of pixels supplied by the `rgba` "
         "argument (1). For those dimensions, the expected pixel count is 18446744065119617025."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The parentheses matter: they make c.bytes elements of value 1, while braces would make a
        // list of two elements.
        auto checked = check_icon_pixels(image{std::vector<std::uint8_t>(c.bytes, 1), c.width, c.height});
        EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
    }
}

namespace {

// Runs one command of a group as the transport would and returns its answer as one text.
struct group_runner {
    // Declared before group because the group is built from the tables; the reverse order of
    // destruction also removes the group first.
    handle_tables tables;
    std::unique_ptr<velmora::bridge::command_group> group;

    explicit group_runner(random_source random) : tables(std::move(random)), group(make_image_commands(tables)) {
        tables.add_window("main");
        tables.add_webview("main");
    }

    std::string run(std::string command, velmora::bridge::body payload, std::string webview = "main") {
        // The responder writes to this local variable by reference, and it is read as soon as
        // handle returns. A command run here must therefore reply before that; if it sends no
        // reply, the text stays as it is.
        std::string answer = "<no answer>";
        velmora::bridge::invocation call{
            std::move(command),
            std::move(payload),
            {},
            webview,
            webview,
            std::make_shared<velmora::bridge::responder>([&](velmora::bridge::command_reply reply) {
                // Any reply that is neither JSON nor an error becomes the word "bytes", without
                // its content.
                if (auto* ok = std::get_if<velmora::bridge::reply_json>(&reply))
                    answer = "ok " + ok->text;
                else if (auto* error = std::get_if<velmora::bridge::reply_error>(&reply))
                    answer = "error " + error->json_text;
                else
                    answer = "bytes";
            })};
        // A false result means the group doesn't know the command, which differs from a known
        // command that answers with an error.
        if (!group->handle(call))
            return "<unknown command>";
        return answer;
    }
};

} // namespace

TEST(image_commands, new_registers_an_unchecked_image_that_size_and_rgba_read_back) {
    group_runner g([] { return std::uint32_t{77}; });
    // A 3 by 5 image would need 60 bytes, so accepting none shows that "new" doesn't compare the
    // pixels with the size.
    EXPECT_EQ(g.run("new", json{{"rgba", json::array()}, {"width", 3}, {"height", 5}}), "ok 77");
    EXPECT_EQ(g.tables.webview("main")->size(), 1u);
    EXPECT_EQ(g.run("size", json{{"rid", 77}}), R"(ok {"width":3,"height":5})");
    EXPECT_EQ(g.run("rgba", json{{"rid", 77}}), "ok []");
    // The resources group closes it; afterwards it is unknown here as well.
    EXPECT_TRUE(g.tables.close("main", "main", 77));
    EXPECT_EQ(g.run("size", json{{"rid", 77}}), R"(error "The resource id 77 is invalid.")");
}

TEST(image_commands, rgba_answers_every_byte_in_stored_order) {
    group_runner g([] { return std::uint32_t{1}; });
    // Steps of 51 run from 0 to 255 and touch both ends of the byte range. Six bytes are no whole
    // number of pixels and don't fit 9 by 9, yet they must come back unchanged.
    json pixels = json::array();
    for (int i = 0; i < 6; ++i)
        pixels.push_back(i * 51);
    ASSERT_EQ(g.run("new", json{{"rgba", pixels}, {"width", 9}, {"height", 9}}), "ok 1");
    EXPECT_EQ(g.run("rgba", json{{"rid", 1}}), "ok [0,51,102,153,204,255]");
}

TEST(image_commands, answers_argument_and_lookup_failures_with_their_texts) {
    group_runner g([] { return std::uint32_t{4}; });
    (void)g.tables.webview("main")->insert(resource_kind::menu, std::make_shared<menu>(menu_ids_for(std::nullopt)));
    struct failure {
        const char* name;
        std::string command;
        velmora::bridge::body payload;
        std::string answer;
    };
    // The table already holds 4, the only id the source gives, so the "new" rows must fail while
    // their arguments are read, before an id is drawn. The from_bytes and from_path rows get their
    // fixed texts whatever payload they send.
    const failure cases[] = {
        {"a rid of another kind", "size", json{{"rid", 4}}, R"(error "The resource id 4 is invalid.")"},
        {"a missing rid", "rgba", json::object(),
         "error \"invalid args `rid` for command `rgba`: command rgba missing required key rid\""},
        {"a pixel out of range", "new", json{{"rgba", {256}}, {"width", 1}, {"height", 1}},
         "error \"invalid args `rgba` for command `new`: number 256 is out of range for a byte (0 to 255)\""},
        {"a width above 32 bits", "new", json{{"rgba", json::array()}, {"width", 4294967296u}, {"height", 1}},
         "error \"invalid args `width` for command `new`: number 4294967296 is out of range for an unsigned 32-bit "
         "integer\""},
        {"from_bytes with no arguments at all", "from_bytes", velmora::bridge::bytes{},
         "error \"" + image_from_bytes_not_supported() + "\""},
        {"from_path with an argument", "from_path", json{{"path", "/tmp/x.png"}},
         "error \"" + image_from_path_not_supported() + "\""},
        {"an unknown command", "decode", json::object(), "<unknown command>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(g.run(c.command, c.payload), c.answer);
    }
    // Only the menu inserted at the start remains, so no failed command left an entry behind.
    EXPECT_EQ(g.tables.webview("main")->size(), 1u);
}

TEST(image_commands, an_image_is_known_only_to_the_web_view_that_made_it) {
    group_runner g([] { return std::uint32_t{8}; });
    g.tables.add_webview("other");
    // The image goes into the table of "main", the runner's default web view. A call from "other"
    // then gets the same text as for an id that was never handed out.
    ASSERT_EQ(g.run("new", json{{"rgba", json::array()}, {"width", 0}, {"height", 0}}), "ok 8");
    EXPECT_EQ(g.run("size", json{{"rid", 8}}, "other"), R"(error "The resource id 8 is invalid.")");
}
