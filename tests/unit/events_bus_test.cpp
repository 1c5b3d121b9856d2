/*
 * Checks the event layer from its small rules up to the bus: names, targets, script texts, then
 * registration, emission and removal. The bus tests run on recording pages, which keep the scripts
 * handed to them as pairs of page and text and can be told to refuse. Calling `take` returns these
 * pairs and empties the record, so tests call it after registering to leave just the deliveries.
 * The last tests cover threads and the change of a page's document, where a serial number ties a
 * registration to the document that asked for it.
 */
#include "events/event_bus.hpp"

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "events/emit_target.hpp"
#include "events/event_name.hpp"
#include "events/event_scripts.hpp"
#include "events_test_support.hpp"

using namespace velmora::events;
using namespace velmora::events::testing;

// --- The event-name rule -------------------------------------------------------------------------------------------

TEST(event_name, admits_letters_and_numbers_of_any_script_and_the_four_marks) {
    // The text is a `string_view` so that a row can carry a NUL. Built from a plain literal,
    // `a\0b` would end at the NUL and be checked as the valid name `a`.
    struct case_ {
        const char* name;
        std::string_view text;
        bool valid;
    };
    // Names are judged by code point, not by byte: digits, letter numbers and other numbers of any
    // script pass, while a combining accent fails even after a valid letter. The replacement
    // character is refused in its own right, so a decoder that puts it in place of bad bytes also
    // ends in a refusal. The empty name is valid.
    const case_ cases[] = {
        {"the empty name", "", true},
        {"latin letters and digits", "abcXYZ0189", true},
        {"the four marks", "-/:_", true},
        {"a built-in event name", "velmora://close-requested", true},
        {"greek letters", "\u03b1\u03b2\u03b3\u0394\u03a9", true},
        {"latin, greek, digits and marks", "app:\u03c3\u03c4\u03b1\u03c4\u03bf\u03c2/zoom_2-in", true},
        {"cjk ideographs", "\u4e8b\u4ef6", true},
        {"arabic-indic digits", "\u0663\u0664", true},
        {"roman numeral, a letter number", "\u2163", true},
        {"superscript two, an other number", "\u00b2", true},
        {"vulgar fraction, an other number", "\u00bd", true},
        {"a space", "a b", false},
        {"a full stop", "a.b", false},
        {"a double quote", "a\"b", false},
        {"a single quote", "a'b", false},
        {"a backslash", "a\\b", false},
        {"a line separator", "a\u2028b", false},
        {"a combining accent, not alphabetic", "e\u0301", false},
        {"an emoji", "\U0001F600", false},
        {"the replacement character", "\uFFFD", false},
        {"ill-formed utf-8", "a\xC3", false},
        {"a nul", std::string_view("a\0b", 3), false},
        {"a star", "a*", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_event_name(c.text), c.valid);
    }
}

TEST(event_name, gives_the_argument_reason_and_the_shell_error_word_for_word) {
    EXPECT_EQ(invalid_event_name_reason(),
              "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    EXPECT_EQ(invalid_event_name_error("a b"),
              "only alphanumeric, '-', '/', ':', '_' permitted for event names: \"a b\"");
    // In the raw string, `\now` is a backslash followed by `now`, not a line break. The error
    // quotes the name with escapes, so the backslash is doubled and each quote gets one in front.
    EXPECT_EQ(invalid_event_name_error(R"(say "hi"\now)"),
              R"(only alphanumeric, '-', '/', ':', '_' permitted for event names: "say \"hi\"\\now")");
}

TEST(event_name, reads_the_argument_as_a_string_that_obeys_the_rule) {
    EXPECT_EQ(read_event_name(json("tick")), "tick");
    EXPECT_EQ(read_event_name(json("")), "");
    EXPECT_EQ(read_event_name(json("a.b")).error(), invalid_event_name_reason());
    // The type is checked before the name rule, so a number or null gets the type message and not
    // the rule's text.
    EXPECT_EQ(read_event_name(json(5)).error(), "type must be string, but is number");
    EXPECT_EQ(read_event_name(json(nullptr)).error(), "type must be string, but is null");
}

// --- EmitTarget ------------------------------------------------------------------------------------------------------

TEST(emit_target, reads_every_kind_and_writes_it_back_kind_first) {
    struct case_ {
        std::string_view json_text;
        std::string_view written;
    };
    // Input order does not matter, but the output puts `kind` first. A label given with `Any` is
    // dropped, as are unknown members. Labels are free text: one with spaces and quotes is
    // accepted, though the event-name rule would refuse it.
    const case_ cases[] = {
        {R"({"kind":"Any"})", R"({"kind":"Any"})"},
        {R"({"kind":"App"})", R"({"kind":"App"})"},
        {R"({"label":"main","kind":"AnyLabel"})", R"({"kind":"AnyLabel","label":"main"})"},
        {R"({"kind":"Window","label":"main"})", R"({"kind":"Window","label":"main"})"},
        {R"({"kind":"Webview","label":"w/1"})", R"({"kind":"Webview","label":"w/1"})"},
        {R"({"kind":"WebviewWindow","label":"x"})", R"({"kind":"WebviewWindow","label":"x"})"},
        {R"({"kind":"Any","label":"ignored","extra":1})", R"({"kind":"Any"})"},
        {R"({"kind":"Window","label":"say \"hi\"","other":[1]})", R"({"kind":"Window","label":"say \"hi\""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json_text);
        auto target = read_emit_target(json::parse(c.json_text));
        // Gtest evaluates the streamed `error()` just when the assertion fails, so it is not asked
        // of a successful result.
        ASSERT_TRUE(target) << target.error();
        EXPECT_EQ(target_json(*target), c.written);
    }
}

TEST(emit_target, refuses_a_wrong_type_an_unknown_kind_and_a_missing_label) {
    struct case_ {
        std::string_view json_text;
        std::string_view reason;
    };
    // The checks run from the outside in: object, presence of `kind`, its type, its value, then
    // the label. Kinds are case-sensitive, so `any` is unknown. A null label counts as present
    // with the wrong type, which gives another message than a missing one.
    const case_ cases[] = {
        {R"("Any")", "type must be object, but is string"},
        {R"(null)", "type must be object, but is null"},
        {R"({})", "missing field `kind`"},
        {R"({"kind":5})", "type must be string, but is number"},
        {R"({"kind":"any"})",
         "unknown variant `any`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"},
        {R"({"kind":"Window"})", "missing field `label`"},
        {R"({"kind":"AnyLabel","label":null})", "type must be string, but is null"},
        {R"({"kind":"Webview","label":7})", "type must be string, but is number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json_text);
        auto target = read_emit_target(json::parse(c.json_text));
        // A fatal assertion is needed because the next line reads `error()`, which a successful
        // result does not have.
        ASSERT_FALSE(target);
        EXPECT_EQ(target.error(), c.reason);
    }
}

TEST(emit_target, matches_listeners_by_the_emit_to_table) {
    struct case_ {
        std::string_view sent_to;
        std::string_view listener;
        bool hears;
    };
    // Equal labels do not make different kinds match: a window target does not reach a webview or
    // webview-window listener of the same label. Labels are compared exactly, so `Main` and `main`
    // differ.
    const case_ cases[] = {
        // "Any" on either side matches everything.
        {R"({"kind":"Any"})", R"({"kind":"App"})", true},
        {R"({"kind":"Any"})", R"({"kind":"Window","label":"other"})", true},
        {R"({"kind":"Window","label":"main"})", R"({"kind":"Any"})", true},
        {R"({"kind":"App"})", R"({"kind":"Any"})", true},
        // "AnyLabel" L reaches every labelled kind with L.
        {R"({"kind":"AnyLabel","label":"main"})", R"({"kind":"AnyLabel","label":"main"})", true},
        {R"({"kind":"AnyLabel","label":"main"})", R"({"kind":"Window","label":"main"})", true},
        {R"({"kind":"AnyLabel","label":"main"})", R"({"kind":"Webview","label":"main"})", true},
        {R"({"kind":"AnyLabel","label":"main"})", R"({"kind":"WebviewWindow","label":"main"})", true},
        {R"({"kind":"AnyLabel","label":"main"})", R"({"kind":"Window","label":"other"})", false},
        {R"({"kind":"AnyLabel","label":"main"})", R"({"kind":"App"})", false},
        // "Window" L: "AnyLabel" or "Window" with L.
        {R"({"kind":"Window","label":"main"})", R"({"kind":"AnyLabel","label":"main"})", true},
        {R"({"kind":"Window","label":"main"})", R"({"kind":"Window","label":"main"})", true},
        {R"({"kind":"Window","label":"main"})", R"({"kind":"Webview","label":"main"})", false},
        {R"({"kind":"Window","label":"main"})", R"({"kind":"WebviewWindow","label":"main"})", false},
        {R"({"kind":"Window","label":"main"})", R"({"kind":"Window","label":"Main"})", false},
        {R"({"kind":"Window","label":"main"})", R"({"kind":"AnyLabel","label":"other"})", false},
        {R"({"kind":"Window","label":"main"})", R"({"kind":"App"})", false},
        // "Webview" L: "AnyLabel" or "Webview" with L.
        {R"({"kind":"Webview","label":"main"})", R"({"kind":"AnyLabel","label":"main"})", true},
        {R"({"kind":"Webview","label":"main"})", R"({"kind":"Webview","label":"main"})", true},
        {R"({"kind":"Webview","label":"main"})", R"({"kind":"Window","label":"main"})", false},
        {R"({"kind":"Webview","label":"main"})", R"({"kind":"WebviewWindow","label":"main"})", false},
        // "WebviewWindow" L: "AnyLabel" or "WebviewWindow" with L.
        {R"({"kind":"WebviewWindow","label":"main"})", R"({"kind":"AnyLabel","label":"main"})", true},
        {R"({"kind":"WebviewWindow","label":"main"})", R"({"kind":"WebviewWindow","label":"main"})", true},
        {R"({"kind":"WebviewWindow","label":"main"})", R"({"kind":"Window","label":"main"})", false},
        {R"({"kind":"WebviewWindow","label":"main"})", R"({"kind":"Webview","label":"main"})", false},
        // "App": only "App".
        {R"({"kind":"App"})", R"({"kind":"App"})", true},
        {R"({"kind":"App"})", R"({"kind":"AnyLabel","label":"main"})", false},
        {R"({"kind":"App"})", R"({"kind":"Window","label":"main"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sent_to) + " -> " + std::string(c.listener));
        // The order of the arguments is the target sent to, then the listener's own target.
        EXPECT_EQ(reaches(target_from(c.sent_to), target_from(c.listener)), c.hears);
    }
}

// --- Scripts ---------------------------------------------------------------------------------------------------------

TEST(event_scripts, writes_the_delivery_script_word_for_word) {
    const std::vector<listener_id> ids{0, 3};
    // The payload goes in as finished JSON text. The page gets one array of name, listener ids and
    // payload, here written straight into the script as a literal.
    EXPECT_EQ(delivery_script("velmora://resize", R"({"height":600,"width":800})", ids),
              R"(window.__velmoraBridge.__velmoraDeliverEvent(["velmora://resize",[0,3],{"height":600,"width":800}]))");
    // A member named "__proto__" would be the prototype in a literal: the array goes as its text, for JSON.parse.
    EXPECT_EQ(
        delivery_script("app:\u03b1", R"({"__proto__":{"a":"\"\\"}})", std::span(ids).first(1)),
        R"(window.__velmoraBridge.__velmoraDeliverEvent("[\"app:α\",[0],{\"__proto__\":{\"a\":\"\\\"\\\\\"}}]"))");
    // Here `__proto__` is a string value and not a member name, yet the text form is used too: the
    // choice goes by the text occurring in the payload. An empty id list is written as `[]`.
    EXPECT_EQ(delivery_script("e", R"("__proto__")", {}),
              R"(window.__velmoraBridge.__velmoraDeliverEvent("[\"e\",[],\"__proto__\"]"))");
}

TEST(event_scripts, escapes_every_value_of_the_registration_script) {
    // The label passes through two escapings, first as JSON and then as a single-quoted JavaScript
    // string. The quote before `x` becomes `\"` and then `\\"`; the single backslash becomes two
    // and then four. The apostrophe needs no escape in JSON and gets its backslash in the second
    // step.
    const std::string script = registration_script("app:\u03b1", 42, EmitTarget::window("it's \"x\"\\</script>"), 7);
    EXPECT_NE(script.find(R"(registry["app:α"] === undefined)"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(Object.defineProperty(registry["app:α"], "42", {)"), std::string::npos) << script;
    EXPECT_NE(
        script.find(
            R"(value: { target: JSON.parse('{"kind":"Window","label":"it\'s \\"x\\"\\\\</script>"}'), handlerId: 7 },)"),
        std::string::npos)
        << script;
    // `Object.defineProperty` makes a property non-configurable unless told otherwise, and such a
    // property could not be deleted from the registry later.
    EXPECT_NE(script.find("configurable: true"), std::string::npos);
    EXPECT_EQ(script.find("__VELMORA_"), std::string::npos);
    EXPECT_FALSE(script.ends_with("\n"));
}

// --- The bus ---------------------------------------------------------------------------------------------------------

TEST(event_bus, hands_out_ids_from_zero_whichever_page_asks) {
    recording_pages pages({"main", "other"});
    EventBus bus(pages);
    check_invariants(bus);
    // One counter serves the whole bus, not one per page or name: the three calls get 0, 1 and 2
    // across two pages. An id therefore names a listener without its page, which is why `unlisten`
    // takes no page.
    EXPECT_EQ(listen(bus, "main", "a", EmitTarget::any()), 0u);
    EXPECT_EQ(listen(bus, "other", "b", EmitTarget::app()), 1u);
    EXPECT_EQ(listen(bus, "main", "a", EmitTarget::any()), 2u);
    EXPECT_EQ(bus.next_listener_id(), 3u);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ids_of(bus, "main", "a"), (std::set<listener_id>{0, 2}));
    EXPECT_EQ(ids_of(bus, "other", "b"), (std::set<listener_id>{1}));
}

TEST(event_bus, wraps_the_id_counter_after_the_largest_id) {
    recording_pages pages({"main"});
    // Starts the counter two steps before the end of the 32-bit range, so the wrap happens at the
    // third registration.
    EventBus bus(pages, 4294967294u);
    EXPECT_EQ(bus.listen("main", "a", EmitTarget::any(), 1), 4294967294u);
    EXPECT_EQ(bus.listen("main", "a", EmitTarget::any(), 1), 4294967295u);
    EXPECT_EQ(bus.listen("main", "a", EmitTarget::any(), 1), 0u);
    EXPECT_EQ(bus.listen("main", "a", EmitTarget::any(), 1), 1u);
    // The counter now stands at 2 while 4294967294 is still recorded, so recorded ids need not lie
    // below the next id in this case.
    check_invariants(bus, true);
    EXPECT_EQ(ids_of(bus, "main", "a"), (std::set<listener_id>{0, 1, 4294967294u, 4294967295u}));
}

TEST(event_bus, writes_the_registration_script_before_recording_the_listener) {
    recording_pages pages({"main"});
    EventBus bus(pages);
    // A fresh bus gives id 0, so the expected script can be built in advance from the name, id,
    // target and handler 99. It goes to the page that listens, with the target just as data inside
    // it.
    listen(bus, "main", "tick", EmitTarget::window("main"), 99);
    const auto scripts = pages.take();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].first, "main");
    EXPECT_EQ(scripts[0].second, registration_script("tick", 0, EmitTarget::window("main"), 99));
}

TEST(event_bus, uses_up_the_id_of_a_registration_the_page_could_not_take) {
    recording_pages pages({"main"});
    EventBus bus(pages);
    pages.refuse("main");
    auto refused = bus.listen("main", "tick", EmitTarget::any(), 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "runtime error: webview `main` not found");
    // The script is sent before the listener is recorded, so a refusal leaves no entry to take
    // back. The id was drawn earlier still and is not returned.
    check_invariants(bus);
    EXPECT_TRUE(bus.snapshot().empty());
    pages.accept("main");
    EXPECT_EQ(listen(bus, "main", "tick", EmitTarget::any()), 1u);
}

TEST(event_bus, delivers_one_script_per_page_with_all_its_listeners) {
    recording_pages pages({"main", "other", "quiet"});
    EventBus bus(pages);
    listen(bus, "main", "tick", EmitTarget::any());            // 0
    listen(bus, "other", "tick", EmitTarget::window("main"));  // 1
    listen(bus, "main", "tick", EmitTarget::app());            // 2
    listen(bus, "main", "tock", EmitTarget::any());            // 3
    listen(bus, "main", "tick", EmitTarget::webview("other")); // 4
    listen(bus, "quiet", "tock", EmitTarget::any());           // 5
    pages.take();

    // A plain emit ignores the listeners' targets, so ids 1 and 4 are included although their
    // targets name other labels. Id 3 waits for another name, and `quiet` has no listener for
    // `tick`, so it gets no script at all.
    ASSERT_TRUE(bus.emit("tick", json::parse(R"({"n":1})")));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"main", delivery("tick", R"({"n":1})", "[0,2,4]")},
        {"other", delivery("tick", R"({"n":1})", "[1]")},
    };
    EXPECT_EQ(pages.take(), expected);
    check_invariants(bus);
}

TEST(event_bus, delivers_null_when_there_is_no_payload_and_sorts_object_members) {
    recording_pages pages({"main"});
    EventBus bus(pages);
    listen(bus, "main", "tick", EmitTarget::any());
    pages.take();

    // Empty braces stand for no payload and `nullptr` for an explicit null. Both must arrive as
    // `null`, since the delivery array needs a value in its third place.
    ASSERT_TRUE(bus.emit("tick", {}));
    ASSERT_TRUE(bus.emit("tick", nullptr));
    ASSERT_TRUE(bus.emit("tick", json::parse(R"({"b":1,"a":2})")));
    // A repeated key keeps its last value; nested objects are sorted too; strings stay escaped.
    ASSERT_TRUE(bus.emit("tick", json::parse(R"({"z":{"y":1,"x":[{"d":0,"c":1}]},"a":"</script>\"","a":"last"})")));
    // The shell's own payload shapes keep their member order.
    nlohmann::ordered_json size;
    // Width is set first although `height` sorts before it, so a detour through a sorting JSON
    // type would show up as a swapped order.
    size["width"] = 800;
    size["height"] = 600;
    ASSERT_TRUE(bus.emit("tick", size));

    const auto scripts = pages.take();
    ASSERT_EQ(scripts.size(), 5u);
    EXPECT_EQ(scripts[0].second, delivery("tick", "null", "[0]"));
    EXPECT_EQ(scripts[1].second, delivery("tick", "null", "[0]"));
    EXPECT_EQ(scripts[2].second, delivery("tick", R"({"a":2,"b":1})", "[0]"));
    EXPECT_EQ(scripts[3].second, delivery("tick", R"({"a":"last","z":{"x":[{"c":1,"d":0}],"y":1}})", "[0]"));
    EXPECT_EQ(scripts[4].second, delivery("tick", R"({"width":800,"height":600})", "[0]"));
}

TEST(event_bus, sends_nothing_to_pages_without_listeners_of_the_name_or_that_are_gone) {
    recording_pages pages({"main"});
    EventBus bus(pages);
    listen(bus, "main", "tick", EmitTarget::any());
    // The page `closed` is not among the open ones, yet it can have a recorded listener. The
    // emission passes over it and still succeeds, whereas a page that refuses its script makes the
    // emission fail.
    listen(bus, "closed", "tick", EmitTarget::any());
    pages.take();
    // Having no listener for a name is not an error: the call succeeds and sends nothing.
    ASSERT_TRUE(bus.emit("tock", nullptr));
    EXPECT_TRUE(pages.take().empty());
    ASSERT_TRUE(bus.emit("tick", nullptr));
    const auto scripts = pages.take();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].first, "main");
}

TEST(event_bus, emits_to_a_target_by_the_matching_table) {
    recording_pages pages({"main"});
    EventBus bus(pages);
    listen(bus, "main", "e", EmitTarget::any());                  // 0
    listen(bus, "main", "e", EmitTarget::app());                  // 1
    listen(bus, "main", "e", EmitTarget::any_label("main"));      // 2
    listen(bus, "main", "e", EmitTarget::window("main"));         // 3
    listen(bus, "main", "e", EmitTarget::webview("main"));        // 4
    listen(bus, "main", "e", EmitTarget::webview_window("main")); // 5
    listen(bus, "main", "e", EmitTarget::window("other"));        // 6
    pages.take();

    struct case_ {
        EmitTarget target;
        std::string_view ids; // the page's delivery, or empty for none
    };
    // For window `main`, id 0 matches through `Any`, 2 through `AnyLabel` and 3 through the same
    // kind and label, which gives `[0,2,3]`. Ids 4 and 5 share the label but not the kind, and 6
    // has another label.
    const case_ cases[] = {
        {EmitTarget::any(), "[0,1,2,3,4,5,6]"},         {EmitTarget::app(), "[0,1]"},
        {EmitTarget::any_label("main"), "[0,2,3,4,5]"}, {EmitTarget::window("main"), "[0,2,3]"},
        {EmitTarget::webview("main"), "[0,2,4]"},       {EmitTarget::webview_window("main"), "[0,2,5]"},
        {EmitTarget::window("other"), "[0,6]"},         {EmitTarget::webview("nobody"), "[0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(target_json(c.target));
        ASSERT_TRUE(bus.emit_to(c.target, "e", nullptr));
        const auto scripts = pages.take();
        // Listener 0 has the target `Any` and matches in every row, so there is one script even
        // for the label `nobody`.
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_EQ(scripts[0].second, delivery("e", "null", c.ids));
    }
    check_invariants(bus);
}

TEST(event_bus, emits_with_a_predicate_and_always_reaches_any) {
    recording_pages pages({"main"});
    EventBus bus(pages);
    listen(bus, "main", "e", EmitTarget::any());                  // 0
    listen(bus, "main", "e", EmitTarget::window("main"));         // 1
    listen(bus, "main", "e", EmitTarget::any_label("main"));      // 2
    listen(bus, "main", "e", EmitTarget::webview_window("main")); // 3
    pages.take();
    // The window filter of the built-in window events.
    const auto window_filter = [](const EmitTarget& t) {
        return (t.kind == target_kind::window || t.kind == target_kind::webview_window) && t.label == "main";
    };
    // The predicate is false for ids 0 and 2. Id 0 is delivered all the same because its target is
    // `Any`; the `AnyLabel` listener gets no such exception, unlike in `emit_to` for window
    // `main`, which would reach it.
    ASSERT_TRUE(bus.emit_filter("e", nullptr, window_filter));
    EXPECT_EQ(pages.take().at(0).second, delivery("e", "null", "[0,1,3]"));
    // With a predicate that refuses everything, the `Any` listener is what remains.
    ASSERT_TRUE(bus.emit_filter("e", nullptr, [](const EmitTarget&) { return false; }));
    EXPECT_EQ(pages.take().at(0).second, delivery("e", "null", "[0]"));
}

TEST(event_bus, stops_an_emission_at_the_first_page_that_cannot_take_its_script) {
    recording_pages pages({"a", "b", "c"});
    EventBus bus(pages);
    listen(bus, "a", "e", EmitTarget::any());
    listen(bus, "b", "e", EmitTarget::any());
    listen(bus, "c", "e", EmitTarget::any());
    pages.take();
    // Refuses after registration, because a refusing page could not have taken its registration
    // script.
    pages.refuse("b");
    auto sent = bus.emit("e", nullptr);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "runtime error: webview `b` not found");
    // What was sent before the failure stays sent: `a` has its script, `b` failed, and `c` was not
    // tried. A caller that sees the error cannot assume that no page heard the event.
    const auto scripts = pages.take();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].first, "a");
    check_invariants(bus);
}

TEST(event_bus, checks_the_name_in_every_shell_operation) {
    recording_pages pages({"main"});
    EventBus bus(pages);
    const std::string error = "only alphanumeric, '-', '/', ':', '_' permitted for event names: \"a.b\"";
    // The name is checked before targets, predicates or pages come into play. The same text comes
    // back from emitting, listening and asking for window listeners.
    EXPECT_EQ(bus.emit("a.b", nullptr).error(), error);
    EXPECT_EQ(bus.emit_to(EmitTarget::app(), "a.b", nullptr).error(), error);
    EXPECT_EQ(bus.emit_filter("a.b", nullptr, [](const EmitTarget&) { return true; }).error(), error);
    EXPECT_EQ(bus.has_window_listener("a.b", "main").error(), error);
    EXPECT_EQ(bus.listen("main", "a.b", EmitTarget::any(), 1).error(), error);
    // The name check precedes the drawing of an id, in contrast to a page's refusal, which costs
    // one.
    EXPECT_EQ(bus.next_listener_id(), 0u) << "a refused name takes no id";
    EXPECT_TRUE(pages.take().empty());
}

TEST(event_bus, unlistens_an_id_in_every_page_and_ignores_unknown_ones) {
    recording_pages pages({"main", "other"});
    EventBus bus(pages);
    listen(bus, "main", "e", EmitTarget::any());  // 0
    listen(bus, "main", "f", EmitTarget::any());  // 1
    listen(bus, "other", "e", EmitTarget::app()); // 2
    pages.take();
    // Kept as the reference for the two calls below, which must change nothing.
    const auto before = bus.snapshot();

    bus.unlisten("e", 4242); // never handed out
    check_invariants(bus);
    EXPECT_EQ(bus.snapshot(), before);
    // The name has to fit as well as the id: 0 belongs to `e`, so asking for it under `f` removes
    // nothing.
    bus.unlisten("f", 0); // handed out, under another name
    check_invariants(bus);
    EXPECT_EQ(bus.snapshot(), before);

    // Takes the last listener of `e` on `main`. The name entry goes with it, while the page entry
    // stays because of `f`.
    bus.unlisten("e", 0);
    check_invariants(bus);
    EXPECT_EQ(ids_of(bus, "main", "e"), std::set<listener_id>{});
    EXPECT_FALSE(bus.snapshot().at("main").contains("e")) << "an emptied name entry is dropped";
    EXPECT_EQ(ids_of(bus, "main", "f"), std::set<listener_id>{1});

    bus.unlisten("f", 1);
    check_invariants(bus);
    EXPECT_FALSE(bus.snapshot().contains("main")) << "an emptied page entry is dropped";
    // Id 2 is recorded under `other`, and it is found without naming the page.
    bus.unlisten("e", 2);
    check_invariants(bus);
    EXPECT_TRUE(bus.snapshot().empty());
    EXPECT_TRUE(pages.take().empty()) << "unlisten evaluates nothing in the page";
    ASSERT_TRUE(bus.emit("e", nullptr));
    EXPECT_TRUE(pages.take().empty());
}

TEST(event_bus, counts_only_window_targets_with_the_exact_label_as_window_listeners) {
    recording_pages pages({"main"});
    EventBus bus(pages);
    listen(bus, "main", "close", EmitTarget::any());
    listen(bus, "main", "close", EmitTarget::any_label("main"));
    listen(bus, "main", "close", EmitTarget::webview("main"));
    listen(bus, "main", "close", EmitTarget::app());
    listen(bus, "main", "other-name", EmitTarget::window("main"));
    listen(bus, "main", "close", EmitTarget::window("Main"));
    // Compared with `false` instead of using `EXPECT_FALSE`, because the call returns a result
    // that can also hold an error. As a condition, such a result would tell whether the call
    // succeeded and not what it answered.
    EXPECT_EQ(bus.has_window_listener("close", "main"), false);

    // The listener sits on another page, but its target is window `main`. The target decides here,
    // not the page that registered it.
    const listener_id window = listen(bus, "other-page", "close", EmitTarget::window("main"));
    EXPECT_EQ(bus.has_window_listener("close", "main"), true);
    bus.unlisten("close", window);
    EXPECT_EQ(bus.has_window_listener("close", "main"), false);
    // A webview-window target counts as a window listener too, as it does in the filter for window
    // events above.
    listen(bus, "main", "close", EmitTarget::webview_window("main"));
    EXPECT_EQ(bus.has_window_listener("close", "main"), true);
    EXPECT_EQ(bus.has_window_listener("close", "other"), false);
    check_invariants(bus);
}

TEST(event_bus, hands_out_distinct_ids_while_other_threads_emit_and_unlisten) {
    recording_pages pages({"main", "other"});
    EventBus bus(pages);
    constexpr int threads = 4;
    constexpr int per_thread = 250;
    // Sized before the threads start. Each thread appends to its own inner vector, so the outer
    // one does not move and no lock is needed.
    std::vector<std::vector<listener_id>> taken(threads);
    {
        // The inner block ends the life of the `jthread` objects, whose destructors join. The
        // results below are read after that, when no thread is writing.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            // `t` is captured by value, since the loop changes it while the threads are already
            // running.
            workers.emplace_back([&bus, &taken, t] {
                // Two threads share each page, so they contend for the same page entry as well as
                // for the counter.
                const std::string page = t % 2 ? "main" : "other";
                for (int i = 0; i < per_thread; ++i) {
                    auto id = bus.listen(page, "e", EmitTarget::window("main"), 1);
                    if (id)
                        taken[t].push_back(*id);
                    (void)bus.emit_to(EmitTarget::window("main"), "e", nullptr);
                    // Removes the ids of rounds 0, 3 and so on up to 249, 84 per thread, so
                    // entries disappear while other threads emit to the same name.
                    if (i % 3 == 0 && id)
                        bus.unlisten("e", *id);
                }
            });
        }
    }
    std::set<listener_id> all;
    for (const auto& ids : taken)
        all.insert(ids.begin(), ids.end());
    // The set merges duplicates, so a size of 4 * 250 = 1000 shows that each registration
    // succeeded with an id of its own. Removed listeners count too, as their ids are not reused
    // here.
    EXPECT_EQ(all.size(), std::size_t{threads * per_thread});
    // The counter stands at exactly 1000, so no id was skipped either.
    EXPECT_EQ(bus.next_listener_id(), listener_id{threads * per_thread});
    check_invariants(bus);
}

// --- Documents -----------------------------------------------------------------------------------------------------

TEST(event_bus, a_commit_takes_the_old_documents_entries_away_and_keeps_the_counter) {
    recording_pages pages({"main", "other"});
    EventBus bus(pages);
    // Makes document 1 the current one of `main`, so that the registrations carrying serial 1 are
    // accepted.
    bus.document_committed("main", 1);
    ASSERT_TRUE(bus.listen("main", "close", EmitTarget::window("main"), 7, 1)); // 0
    ASSERT_TRUE(bus.listen("main", "tick", EmitTarget::any(), 8, 1));           // 1
    // No serial is given for `other`, which has had no commit. Its scripts carry serial 0, as the
    // check at the end shows.
    ASSERT_TRUE(bus.listen("other", "tick", EmitTarget::any(), 9));             // 2
    ASSERT_TRUE(bus.listen("other", "close", EmitTarget::window("main"), 9));   // 3
    // Removes the other page's listener for window `main`. Otherwise it would keep the answer true
    // after the commit and hide whether the entry of `main` is gone.
    bus.unlisten("close", 3);
    EXPECT_EQ(bus.has_window_listener("close", "main"), true);
    pages.take();

    // The commit drops ids 0 and 1 of `main` but leaves id 2, which belongs to another page.
    bus.document_committed("main", 2);
    EXPECT_EQ(bus.has_window_listener("close", "main"), false);
    EXPECT_TRUE(ids_of(bus, "main", "tick").empty());
    EXPECT_EQ(ids_of(bus, "other", "tick"), std::set<listener_id>{2});
    EXPECT_TRUE(bus.is_current("main", 2));
    EXPECT_FALSE(bus.is_current("main", 1));

    // A registration of the old document that was still on its way: its id is used, the page's registry is not
    // written for the new document, and nothing is recorded.
    auto late = bus.listen("main", "close", EmitTarget::window("main"), 7, 1);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "runtime error: " + std::string(document_gone_text));
    // The late script carries serial 1, the document that asked for it, and not the current serial
    // 2. The record holds just this one entry because `take` cleared the earlier ones.
    EXPECT_EQ(pages.documents(), std::vector<velmora::bridge::document_serial>{1});
    EXPECT_EQ(bus.has_window_listener("close", "main"), false);
    pages.take();

    auto fresh = bus.listen("main", "tick", EmitTarget::any(), 5, 2);
    ASSERT_TRUE(fresh);
    // Ids 0 to 3 went to the first registrations and 4 to the late one that failed. The commit
    // does not reset the counter, so an id of the old document is not handed out again to the new
    // one.
    EXPECT_EQ(*fresh, 5u);
    pages.take();
    ASSERT_TRUE(bus.emit("tick", nullptr));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"main", delivery("tick", "null", "[5]")},
        {"other", delivery("tick", "null", "[2]")},
    };
    // Read before `take`, which clears the serials together with the scripts. The emission goes to
    // document 2 of `main` and serial 0 of `other`.
    EXPECT_EQ(pages.documents(), (std::vector<velmora::bridge::document_serial>{2, 0}));
    EXPECT_EQ(pages.take(), expected);
    check_invariants(bus);
}

// Registrations of one document race its successor's commit: whichever wins, none of them outlives the commit.
TEST(event_bus, no_registration_of_a_document_survives_its_successors_commit) {
    recording_pages pages({"main"});
    EventBus bus(pages);
    // Repeated for 20 documents because the commit lands at a different point among the
    // registrations from round to round. Each round ends on `document + 1`, which the next one
    // commits again at its start.
    for (velmora::bridge::document_serial document = 1; document <= 20; ++document) {
        bus.document_committed("main", document);
        std::atomic<bool> go{false};
        std::vector<std::jthread> workers;
        for (int t = 0; t < 2; ++t)
            workers.emplace_back([&] {
                // The workers wait for the flag, so the time needed to create the threads does not
                // separate their registrations.
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < 50; ++i)
                    (void)bus.listen("main", "close", EmitTarget::window("main"), 1, document);
            });
        go = true;
        // Gives the workers a chance to get going, so that the commit is likely to fall among
        // their registrations and not before them.
        std::this_thread::yield();
        // A registration recorded before this call must be removed by it, and one that comes after
        // must be refused because its serial is no longer current. Either result is fine for the
        // worker, which ignores it.
        bus.document_committed("main", document + 1);
        // Joins both workers before the check, so registrations that end after the commit are
        // covered as well. It also ends their use of `go` and `document`, which they hold by
        // reference.
        workers.clear();
        EXPECT_EQ(bus.has_window_listener("close", "main"), false) << "document " << document;
        (void)pages.take();
    }
    check_invariants(bus);
}
