/*
 * Fires the built-in window events at a real bus whose pages are recorders, then checks which
 * listener ids and which payload the resulting scripts carry. Each test registers its listeners
 * first, empties the recorder, triggers an event and reads back what the page was handed. Beyond
 * the payloads and the listener filters, the tests cover calls that must stay silent because
 * nothing changed, the answer to a close request, and drags dropped for their paths.
 */
#include "events/builtin_events.hpp"

#include <functional>

#include "events_test_support.hpp"

namespace velmora::events {
namespace {

using testing::recording_pages;

// A bus with one page "main" and one listener per target kind for the name; the ids follow the list's order.
struct fixture {
    // Declaration order matters: the bus takes the pages and the events take the bus, so each is
    // built after what it is given and destroyed before it.
    recording_pages pages{{"main"}};
    EventBus bus{pages};
    builtin_events events{bus};

    // A failed ASSERT_TRUE returns from this helper only, so the calling test would carry on with
    // some listeners absent.
    void listen_with_every_target(std::string_view suffix) {
        for (const auto& target :
             {EmitTarget::any(), EmitTarget::app(), EmitTarget::any_label("main"), EmitTarget::window("main"),
              EmitTarget::webview("main"), EmitTarget::webview_window("main"), EmitTarget::window("other")})
            ASSERT_TRUE(bus.listen("main", builtin_name(suffix), target, 1).has_value());
        // Empties the recorder, so the next deliveries() call starts with the event under test.
        pages.take();
    }

    // The delivery scripts since the last call, each as "event payload ids".
    std::vector<std::string> deliveries() {
        std::vector<std::string> seen;
        for (const auto& [page, script] : pages.take()) {
            const auto data = testing::delivery_data(script);
            EXPECT_TRUE(data) << script;
            if (data)
                seen.push_back((*data)[0].get<std::string>() + " " + (*data)[2].dump() + " " + (*data)[1].dump());
        }
        return seen;
    }
};

// Ids: 0 Any, 1 App, 2 AnyLabel main, 3 Window main, 4 Webview main, 5 WebviewWindow main, 6 Window other.
TEST(builtin_events, each_event_reaches_the_listeners_its_filter_names_with_its_payload) {
    struct entry {
        std::string name;
        std::string suffix;
        std::function<void(builtin_events&)> fire;
        std::string expected;
    };
    // Sizes and corners go in as logical units and come out multiplied by the factor: 640 by 400
    // at 2 gives 1280 by 800. Payloads are compared as text, so key order and 2.0 against 2 both
    // count.
    const std::vector<entry> cases{
        {"a resize, in physical pixels", "resize", [](auto& e) { e.resized("main", 640, 400, 2); },
         "velmora://resize {\"width\":1280,\"height\":800} [0,3,5]"},
        {"a move", "move", [](auto& e) { e.moved("main", -10, 20, 2); }, "velmora://move {\"x\":-20,\"y\":40} [0,3,5]"},
        {"a blur", "blur", [](auto& e) { e.focus_changed("main", false); }, "velmora://blur null [0,3,5]"},
        {"a scale change", "scale-change", [](auto& e) { e.scale_changed("main", 2, 100, 50); },
         "velmora://scale-change {\"scaleFactor\":2.0,\"size\":{\"width\":200,\"height\":100}} [0,3,5]"},
        {"a theme switch", "theme-changed", [](auto& e) { e.theme_changed("main", true); },
         "velmora://theme-changed \"dark\" [0,3,5]"},
        {"a window created, to everyone", "window-created", [](auto& e) { e.window_created("main"); },
         "velmora://window-created {\"label\":\"main\"} [0,1,2,3,4,5,6]"},
        {"a drag entering, to the labelled target", "drag-enter",
         [](auto& e) {
             // The paths are deliberately out of alphabetical order, so sorting them on the way
             // would fail the case.
             e.file_drag("main", {builtin_events::drag_step::stage::enter, {"/b", "/a"}, 12, 7});
         },
         "velmora://drag-enter {\"paths\":[\"/b\",\"/a\"],\"position\":{\"x\":12.0,\"y\":7.0}} [0,2,3,4,5]"},
        {"a drag leaving", "drag-leave",
         [](auto& e) {
             e.file_drag("main", {builtin_events::drag_step::stage::leave, {}, 0, 0});
         },
         "velmora://drag-leave null [0,2,3,4,5]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case restarts the ids at 0 and forgets any earlier corner or
        // factor.
        fixture f;
        f.listen_with_every_target(c.suffix);
        c.fire(f.events);
        // Comparing the whole list also catches a second delivery: one script must name all
        // matching listeners.
        EXPECT_EQ(f.deliveries(), std::vector<std::string>{c.expected});
        testing::check_invariants(f.bus);
    }
}

// Each deliveries() call drains the recorder, so a count covers only the calls since the previous
// check: 5,5 sent twice gives one delivery, then 6,5 gives one more.
TEST(builtin_events, only_a_new_corner_is_a_move_and_only_a_new_factor_is_a_scale_change) {
    fixture f;
    f.listen_with_every_target("move");
    f.events.moved("main", 5, 5, 1);
    f.events.moved("main", 5, 5, 1);
    EXPECT_EQ(f.deliveries().size(), 1u);
    f.events.moved("main", 6, 5, 1);
    EXPECT_EQ(f.deliveries().size(), 1u);

    fixture g;
    g.listen_with_every_target("scale-change");
    g.events.resized("main", 10, 10, 1); // learns the starting factor
    g.events.scale_changed("main", 1, 10, 10);
    // Only scale-change has listeners on this bus, so the resize that taught the factor 1 adds
    // nothing here either.
    EXPECT_TRUE(g.deliveries().empty());
    g.events.scale_changed("main", 2, 10, 10);
    EXPECT_EQ(g.deliveries().size(), 1u);
}

TEST(builtin_events, a_close_is_held_only_by_a_window_listener_for_that_window) {
    struct entry {
        std::string name;
        EmitTarget target;
        bool may_close;
    };
    const std::vector<entry> cases{
        {"Window main", EmitTarget::window("main"), false},
        {"WebviewWindow main", EmitTarget::webview_window("main"), false},
        {"Any", EmitTarget::any(), true},
        {"AnyLabel main", EmitTarget::any_label("main"), true},
        {"Webview main", EmitTarget::webview("main"), true},
        {"Window other", EmitTarget::window("other"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture f;
        ASSERT_TRUE(f.bus.listen("main", "velmora://close-requested", c.target, 1).has_value());
        f.pages.take();
        EXPECT_EQ(f.events.close_requested("main"), c.may_close);
    }
    // A page that cannot take the event does not keep the window open, nor stop it closing.
    fixture f;
    f.pages.refuse("main");
    EXPECT_TRUE(f.events.close_requested("main"));
}

TEST(builtin_events, a_drag_with_paths_that_are_not_utf8_or_too_many_is_not_reported_at_all) {
    using stage = builtin_events::drag_step::stage;
    // One bad path spoils the whole list, even beside a good one. The byte 0xff never occurs in
    // UTF-8, and the other two cases exceed their limits by exactly one: the slash adds one byte,
    // the list one entry.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"invalid UTF-8", {"/ok", std::string("/bad\xff")}},
        {"a path too long", {"/" + std::string(max_drag_path_bytes, 'a')}},
        {"too many paths", std::vector<std::string>(max_drag_paths + 1, "/p")},
    };
    for (const auto& [name, paths] : cases) {
        SCOPED_TRACE(name);
        fixture f;
        // Listening for all four steps exposes a stray over, drop or leave from a drag whose enter
        // was refused.
        for (auto suffix : {"drag-enter", "drag-over", "drag-drop", "drag-leave"})
            ASSERT_TRUE(f.bus.listen("main", builtin_name(suffix), EmitTarget::any(), 1).has_value());
        f.pages.take();
        f.events.file_drag("main", {stage::enter, paths, 1, 1});
        // This step carries no paths of its own, so its silence has to come from the refused enter
        // before it.
        f.events.file_drag("main", {stage::over, {}, 2, 2});
        f.events.file_drag("main", {stage::drop, paths, 2, 2});
        EXPECT_TRUE(f.deliveries().empty());
        // The next drag is reported again.
        f.events.file_drag("main", {stage::enter, {"/\u00e9"}, 1, 1});
        // The accented letter takes two bytes in UTF-8, so valid names beyond ASCII must pass. No
        // leave was sent in between: the drop alone ends the refused drag.
        EXPECT_EQ(f.deliveries().size(), 1u);
    }
}

} // namespace
} // namespace velmora::events
