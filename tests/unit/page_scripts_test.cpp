/*
 * Checks how page script text is built, from the escaping of single values up to the complete
 * install list. The first tests pin the two ways of writing data into JavaScript, as a string
 * literal and as a JSON.parse call, and then the template renderer that puts such values in place
 * of placeholders. The later tests render the real scripts and look for exact fragments, so
 * rewording a script line can fail a test here even when its behaviour is unchanged. Misuse of a
 * template ends the process, which is why those cases are death tests.
 */
#include "bridge/page_scripts.hpp"
#include "platform/diagnostics.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

using namespace velmora::bridge;

namespace {

page_script_values main_values() {
    return {"0123456789abcdefghij", "linux", "main", "main"};
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

TEST(js_string_literal, escapes_what_could_end_the_literal_or_the_script) {
    struct case_ {
        const char* name;
        std::string_view text;
        std::string_view literal;
    };
    const case_ cases[] = {
        {"plain", "main", R"("main")"},
        {"empty", "", R"("")"},
        {"double quote", "a\"b", R"("a\"b")"},
        {"backslash", "a\\b", R"("a\\b")"},
        {"single quote stays", "it's", R"("it's")"},
        {"script end tag", "</script>", R"("\u003c/script\u003e")"},
        {"html comment", "<!--", R"("\u003c!--")"},
        {"ampersand", "a&b", R"("a\u0026b")"},
        {"named control characters", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other control characters", std::string_view("\x00\x1f\x7f", 3), R"("\u0000\u001f\u007f")"},
        {"line separator", "a\u2028b", R"("a\u2028b")"},
        {"paragraph separator", "a\u2029b", R"("a\u2029b")"},
        {"letters of other scripts stay", "\u00e9\u65e5\u03a9\U0001F600", "\"\u00e9\u65e5\u03a9\U0001F600\""},
        {"lone continuation byte", "a\x80z", "\"a\uFFFDz\""},
        {"truncated sequence", "\xE2\x82", "\"\uFFFD\""},
        {"truncated sequence before a separator", "\xE2\x82\xE2\x80\xA8", "\"\uFFFD\\u2028\""},
        {"overlong slash", "\xC0\xAF", "\"\uFFFD\uFFFD\""},
        {"surrogate", "\xED\xA0\x80", "\"\uFFFD\uFFFD\uFFFD\""},
        {"above the last code point", "\xF4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(js_string_literal(c.text), c.literal);
    }
}

TEST(js_json_parse_call, puts_a_backslash_before_every_backslash_and_single_quote) {
    struct case_ {
        const char* name;
        std::string_view json;
        std::string_view call;
    };
    // The text is read twice in the page, first as a JavaScript literal and then as JSON, so each
    // backslash has to be doubled to reach the JSON parser. For "a\"b" the call holds \\", the
    // literal turns that back into \", and JSON reads a plain quote.
    const case_ cases[] = {
        {"string", R"("abc")", R"(JSON.parse('"abc"'))"},
        {"object", R"({"pattern":"brownfield"})", R"(JSON.parse('{"pattern":"brownfield"}'))"},
        {"single quote", R"("it's")", R"(JSON.parse('"it\'s"'))"},
        {"escaped quote", R"("a\"b")", R"(JSON.parse('"a\\"b"'))"},
        {"escaped backslash", R"("a\\b")", R"(JSON.parse('"a\\\\b"'))"},
        {"unicode escape", R"("\u003c")", R"(JSON.parse('"\\u003c"'))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(js_json_parse_call(c.json), c.call);
    }
}

TEST(render_template, replaces_every_occurrence_and_leaves_the_rest_alone) {
    // The lower-case __velmoraBridge has to survive, so the prefix match is case-sensitive. The
    // two names differ in length from each other and from their values, which shows up any wrong
    // offset after a replacement.
    EXPECT_EQ(render_template("a(__VELMORA_X__, __VELMORA_LONG_NAME__, __VELMORA_X__); __velmoraBridge",
                              {{"__VELMORA_X__", "1"}, {"__VELMORA_LONG_NAME__", "\"two\""}}),
              "a(1, \"two\", 1); __velmoraBridge");
    EXPECT_EQ(render_template("no placeholders", {}), "no placeholders");
}

// Inserted values must not be scanned again. Replacing one name after another over the whole text
// would turn the first result into "b" as well and give "b b".
TEST(render_template, writes_a_value_that_looks_like_a_placeholder_as_it_is) {
    EXPECT_EQ(
        render_template("__VELMORA_A__ __VELMORA_B__", {{"__VELMORA_A__", "__VELMORA_B__"}, {"__VELMORA_B__", "b"}}),
        "__VELMORA_B__ b");
}

TEST(render_template_death, aborts_on_a_placeholder_without_a_value) {
    // EXPECT_DEATH runs the statement in a child process and matches the pattern against what the
    // child wrote to standard error. The value for A is supplied, so the message has to name B.
    EXPECT_DEATH((void)render_template("x = __VELMORA_A__ + __VELMORA_B__;", {{"__VELMORA_A__", "1"}}),
                 "no value for placeholder __VELMORA_B__");
}

// A value that is never used also aborts, so a misspelt name is caught even if the template itself
// is fully served.
TEST(render_template_death, aborts_on_a_value_for_a_placeholder_the_template_lacks) {
    EXPECT_DEATH((void)render_template("x = __VELMORA_A__;", {{"__VELMORA_A__", "1"}, {"__VELMORA_TYPO__", "2"}}),
                 "__VELMORA_TYPO__");
}

TEST(render_template_death, aborts_on_a_malformed_placeholder) {
    // The first name ends in one underscore instead of two, and the second has nothing after the
    // prefix. Both must be reported as malformed rather than left in the script as text.
    EXPECT_DEATH((void)render_template("x = __VELMORA_A_;", {}), "malformed placeholder");
    EXPECT_DEATH((void)render_template("x = __VELMORA_;", {}), "malformed placeholder");
}

TEST(render_template_death, reports_on_the_shells_own_standard_error_once_children_get_none) {
    // The shell hands its children /dev/null as standard error at start; its own reports must still be seen.
    EXPECT_DEATH(
        {
            velmora::platform::keep_standard_error_for_the_shell();
            (void)render_template("x = __VELMORA_A__;", {});
        },
        "page script template: no value for placeholder __VELMORA_A__");
}

TEST(page_scripts, leave_no_placeholder_behind) {
    // The window label is deliberately spelled like a placeholder, to prove that data passes
    // through the real scripts unchanged.
    const page_script_values values{"key", "linux", "__VELMORA_WINDOW_LABEL__", "w"};
    const std::string rendered[] = {
        std::string(namespace_script()),
        transport_init_script(values),
        metadata_script(values),
        core_init_script(),
        path_page_script(),
        std::string(event_page_script()),
        window_page_script(drag_region_os_name),
        std::string(webview_page_script()),
        mouse_button_script({}),
    };
    for (std::size_t i = 0; i < std::size(rendered); ++i) {
        SCOPED_TRACE(i);
        // Work on a copy, since the quoted label is cut out before the search. The 26 erased
        // characters are the 24 of the label and its two quotes.
        std::string text = rendered[i];
        // The label above is data, written inside a string literal; only bare placeholders count.
        for (std::size_t at; (at = text.find("\"__VELMORA_WINDOW_LABEL__\"")) != std::string::npos;)
            text.erase(at, 26);
        EXPECT_FALSE(contains(text, "__VELMORA_")) << text;
    }
}

TEST(page_scripts, write_labels_as_json_string_literals_that_cannot_break_out) {
    // The third value ends up in currentWindow and the fourth in currentWebview. Between them they
    // hold a quote, a backslash, a script end tag, a line separator and a newline, and the checks
    // below also require that the raw tag and raw separator are gone.
    const page_script_values values{"key", "linux", "a\"b\\c</script>\u2028", "it's\n"};
    const std::string script = metadata_script(values);
    EXPECT_TRUE(contains(script, R"(currentWindow: { label: "a\"b\\c\u003c/script\u003e\u2028" })")) << script;
    EXPECT_TRUE(contains(script, R"(currentWebview: { label: "it's\n" })")) << script;
    EXPECT_FALSE(contains(script, "</script>"));
    EXPECT_FALSE(contains(script, "\u2028"));
}

TEST(page_scripts, write_the_invoke_key_and_the_os_name_into_the_transport_script) {
    EXPECT_TRUE(
        contains(transport_init_script(main_values()), R"(const invokeKey = JSON.parse('"0123456789abcdefghij"');)"));
    EXPECT_TRUE(contains(transport_init_script(main_values()), R"(const osName = "linux";)"));

    // The key is escaped twice: a'b\c"d first becomes the JSON string "a'b\\c\"d", then every
    // backslash and single quote gets another backslash in front.
    page_script_values odd = main_values();
    odd.invoke_key = "a'b\\c\"d";
    odd.os_name = "android";
    const std::string script = transport_init_script(odd);
    EXPECT_TRUE(contains(script, R"(const invokeKey = JSON.parse('"a\'b\\\\c\\"d"');)")) << script;
    EXPECT_TRUE(contains(script, R"(const osName = "android";)"));
}

TEST(page_scripts, write_the_pattern_and_the_path_constants_through_the_json_parser) {
    const std::string core = core_init_script();
    EXPECT_TRUE(contains(core, R"(deepFreeze(JSON.parse('{"pattern":"brownfield"}')))")) << core;
    EXPECT_FALSE(contains(core, "Object.freeze(Object.prototype)"));

    const std::string path = path_page_script();
    EXPECT_TRUE(contains(path, R"(sep: JSON.parse('"/"'),)")) << path;
    EXPECT_TRUE(contains(path, R"(delimiter: JSON.parse('":"'),)")) << path;
}

TEST(page_scripts, render_the_drag_script_with_the_chosen_os_name) {
    EXPECT_TRUE(contains(window_page_script("macos"), R"(const osName = "macos";)"));
    EXPECT_TRUE(contains(window_page_script("linux"), R"(const osName = "linux";)"));
}

TEST(page_scripts, come_in_install_order_with_the_group_scripts_wrapped) {
    const std::string path = path_page_script();
    const std::string window = window_page_script(drag_region_os_name);
    // The views for path and window point into the strings above, so those strings must outlive
    // the list.
    const std::vector<std::string_view> groups{path, event_page_script(), window, webview_page_script()};

    const std::vector<std::string> list = build_page_scripts(main_values(), groups);

    // Stops the test on a wrong size, because the indexing below relies on four fixed scripts
    // followed by the groups.
    ASSERT_EQ(list.size(), 4 + groups.size());
    EXPECT_EQ(list[0], namespace_script());
    EXPECT_EQ(list[1], transport_init_script(main_values()));
    EXPECT_EQ(list[2], metadata_script(main_values()));
    EXPECT_EQ(list[3], core_init_script());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[4 + i], "(function () { " + std::string(groups[i]) + " })();");
    }
    EXPECT_EQ(build_page_scripts(main_values(), {}).size(), 4u);
}

// The wrapper adds " })();" straight after the script. If the script ended in a // comment without
// a newline, that closing text would become part of the comment.
TEST(page_scripts, end_group_scripts_with_a_newline_so_a_last_comment_cannot_swallow_the_wrapper) {
    const std::string path = path_page_script();
    const std::string window = window_page_script(drag_region_os_name);
    for (std::string_view script :
         {std::string_view(path), event_page_script(), std::string_view(window), webview_page_script()}) {
        // Calling back() on an empty view is undefined, so emptiness has to stop the test first.
        ASSERT_FALSE(script.empty());
        EXPECT_EQ(script.back(), '\n') << script;
    }
}

TEST(mouse_button_script, writes_whole_non_negative_coordinates) {
    struct case_ {
        const char* name;
        double value;
        std::string_view written;
    };
    // Coordinates are cut towards zero and held between 0 and 2147483647, the largest 32-bit int.
    // NaN becomes 0, and -0.25 must be written as "0", not "-0". Converting NaN or 1e300 to an int
    // without such limits is undefined in C++.
    const case_ cases[] = {
        {"whole", 12.0, "12"},          {"fraction dropped", 12.99, "12"},
        {"below one", 0.75, "0"},       {"negative", -3.5, "0"},
        {"small negative", -0.25, "0"}, {"not a number", std::numeric_limits<double>::quiet_NaN(), "0"},
        {"huge", 1e300, "2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mouse_button_event event;
        event.x = c.value;
        event.y = c.value;
        const std::string script = mouse_button_script(event);
        EXPECT_TRUE(contains(script, "const x = " + std::string(c.written) + ";")) << script;
        EXPECT_TRUE(contains(script, "const y = " + std::string(c.written) + ";")) << script;
    }
}

TEST(mouse_button_script, writes_the_type_button_mask_count_and_modifiers) {
    // Button and mask are set separately and must each appear as given. Only ctrl and alt are on,
    // so two swapped modifiers would show.
    mouse_button_event release;
    release.action = mouse_button_action::release;
    release.button = 4;
    release.buttons = 16;
    release.x = 10.5;
    release.y = 20.5;
    release.detail = 2;
    release.ctrl = true;
    release.alt = true;
    const std::string script = mouse_button_script(release);
    for (std::string_view part :
         {R"(const type = "mouseup";)", "const button = 4;", "buttons: 16,", "const x = 10;", "const y = 20;",
          "detail: 2,", "ctrlKey: true,", "metaKey: false,", "shiftKey: false,", "altKey: true,"})
        EXPECT_TRUE(contains(script, part)) << part;

    // Action and button are left alone here, which pins the defaults of the event: a press of
    // button 3. The modifiers are the opposite set from the release above.
    mouse_button_event press;
    press.meta = true;
    press.shift = true;
    const std::string pressed = mouse_button_script(press);
    for (std::string_view part : {R"(const type = "mousedown";)", "const button = 3;", "ctrlKey: false,",
                                  "metaKey: true,", "shiftKey: true,", "altKey: false,"})
        EXPECT_TRUE(contains(pressed, part)) << part;
}
