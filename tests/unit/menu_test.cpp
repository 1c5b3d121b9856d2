/*
 * Exercises the menu tree: child lists with their observers and limits, the default menu, click
 * delivery and the shortening of drawn text. Submenus are held by shared pointer and one can sit
 * in several lists, so the tests check that a change inside it reaches the counts of the lists
 * above. An insertion is checked against the whole structure, upwards and downwards, before it
 * takes effect, and the tests of refusals look at sizes or counts afterwards. In the two tables of
 * steps the rows work on the same menus in turn, so a row cannot be moved or dropped alone.
 */
#include "menu/menu.hpp"
#include "menu/menu_handler_map.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "small_stack.hpp"

using namespace velmora;
using namespace velmora::native;

namespace {

// The kind is stated twice, once for the child entry and once for the item, and the two must
// agree. The id doubles as the text.
menu_child plain(const char* id) {
    return {MenuKind::menu_item, std::make_shared<menu_item>(MenuKind::menu_item, id, id, true)};
}

// Ids need not be unique: the deep chains below are made of many submenus called "level" or
// "wrap".
std::shared_ptr<submenu> new_submenu(const char* id) {
    return std::make_shared<submenu>(menu_ids_for(std::string(id)), id, true);
}

std::vector<std::string> ids_of(const menu_children& children) {
    std::vector<std::string> ids;
    for (const auto& child : children.list())
        ids.push_back(child.item->id());
    return ids;
}

// Replays the notifications on a list of its own: what a widget following the model would show.
struct shown_copy : children_observer {
    const menu_children& model;
    std::vector<std::string> shown;
    explicit shown_copy(const menu_children& m) : model(m) {}
    // Reads the new child from the model by its index, so the list must already hold the child
    // when it notifies. A removal needs the index alone.
    void on_child_inserted(std::size_t index) override {
        shown.insert(shown.begin() + static_cast<std::ptrdiff_t>(index), model.list()[index].item->id());
    }
    void on_child_removed(std::size_t index) override {
        shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(index));
    }
};

// A fatal assertion returns only from the function it stands in. A failure here or inside work is
// recorded, but the calling test carries on with its next statement.
void on_small_stack(const std::function<void()>& work) {
    ASSERT_TRUE(velmora::test_support::run_on_small_stack(work));
}

} // namespace

TEST(menu_children, observers_follow_every_insertion_and_removal) {
    menu list(menu_ids_for(std::nullopt));
    // The copy is filled by notifications alone, so it has to be attached while the list is still
    // empty, or the two would differ from the start.
    shown_copy copy(list.children());
    list.children().add_observer(&copy);
    struct step {
        const char* what;
        std::size_t at;
        bool remove;
        std::vector<std::string> after;
    };
    // Inserting at 1 when the list has one child appends it; A at 1 then goes between X and Y.
    // Removing at 2 from B, X, A, Y takes out A, and removing at 0 takes out B.
    const step steps[] = {
        {"X", 0, false, {"X"}},           {"Y", 1, false, {"X", "Y"}},
        {"A", 1, false, {"X", "A", "Y"}}, {"B", 0, false, {"B", "X", "A", "Y"}},
        {"", 2, true, {"B", "X", "Y"}},   {"", 0, true, {"X", "Y"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.what << " at " << s.at);
        if (s.remove)
            list.children().remove_at(s.at);
        else
            ASSERT_TRUE(list.children().insert(s.at, plain(s.what)));
        EXPECT_EQ(ids_of(list.children()), s.after);
        EXPECT_EQ(copy.shown, s.after);
    }
    // The copy is declared after the list and destroyed before it, so it must be taken off first.
    list.children().remove_observer(&copy);
}

TEST(menu_children, refuses_what_a_menu_cannot_hold_and_changes_nothing) {
    auto outer = new_submenu("outer");
    auto inner = new_submenu("inner");
    ASSERT_TRUE(outer->children().append({MenuKind::submenu, inner}));
    // The constructor accepts this shortcut although set_shortcut would refuse it. Insertion into
    // a list is where such an item is stopped.
    auto keypad = std::make_shared<menu_item>(MenuKind::menu_item, "k", "k", true, *parse_shortcut("Ctrl+NumpadAdd"));

    struct refusal {
        const char* name;
        std::shared_ptr<submenu> into;
        std::size_t at;
        menu_child child;
        std::string error;
    };
    // Inner is empty, so 0 is its only valid position and 1 is past the end. Outer already holds
    // inner, so placing outer in inner would close a loop that a walk through the tree could not
    // leave.
    const refusal cases[] = {
        {"past the end", inner, 1, plain("p"), "menu error: cannot insert at position 1, the menu has only 0 items"},
        {"into itself", outer, 0, {MenuKind::submenu, outer}, "menu error: a submenu cannot be placed inside itself"},
        {"into a submenu below it",
         inner,
         0,
         {MenuKind::submenu, outer},
         "menu error: a submenu cannot be placed inside itself"},
        {"a keypad shortcut",
         inner,
         0,
         {MenuKind::menu_item, keypad},
         "menu error: Couldn't recognize \"NumpadAdd\" as a valid key for accelerator, if you feel like it should be, "
         "please report this to https://issues.velmora.example/desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = c.into->children().size();
        auto added = c.into->children().insert(c.at, c.child);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error(), c.error);
        EXPECT_EQ(c.into->children().size(), before);
    }
    // The same submenu may still sit twice in one list, and beside itself elsewhere.
    auto other = new_submenu("other");
    EXPECT_TRUE(other->children().append({MenuKind::submenu, inner}));
    EXPECT_TRUE(other->children().append({MenuKind::submenu, inner}));
}

TEST(submenu, lets_go_of_the_deepest_chain_allowed_on_a_small_stack_and_no_deeper_one_exists) {
    // Letting go of the outermost level must not take stack for every level.
    std::weak_ptr<submenu> innermost;
    // With little stack to spare, a destructor that called itself once for each level of the chain
    // would run out.
    on_small_stack([&] {
        auto top = new_submenu("top");
        auto leaf = top;
        // Top is not counted as a level, so the chain is max_menu_nesting + 1 submenus long and
        // leaf ends up at the lowest place allowed.
        for (std::size_t i = 0; i < max_menu_nesting; ++i) {
            auto next = new_submenu("level");
            ASSERT_TRUE(leaf->children().append({MenuKind::submenu, next}));
            leaf = std::move(next);
        }
        auto refused = leaf->children().append({MenuKind::submenu, new_submenu("one too many")});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), too_deep_error());
        EXPECT_EQ(top->children().depth_below(), max_menu_nesting);
        // The weak pointer does not keep the innermost submenu alive. Leaf must be reset before
        // top, so that top is then the last owner of the chain and its reset releases all of it.
        innermost = leaf;
        leaf.reset();
        top.reset();
    });
    EXPECT_TRUE(innermost.expired());

    // A nested submenu that something else still holds keeps its children, and forgets the list it sat in.
    auto kept = new_submenu("kept");
    ASSERT_TRUE(kept->children().append(plain("child")));
    auto outer = new_submenu("outer");
    ASSERT_TRUE(outer->children().append({MenuKind::submenu, kept}));
    // Starts at 1 because outer already has kept one level below it. The wraps bring kept to
    // exactly max_menu_nesting, so anything placed in it would be one level too deep.
    for (std::size_t i = 1; i < max_menu_nesting; ++i) {
        auto wrap = new_submenu("wrap");
        ASSERT_TRUE(wrap->children().append({MenuKind::submenu, outer}));
        outer = std::move(wrap);
    }
    auto below = new_submenu("below");
    EXPECT_FALSE(kept->children().append({MenuKind::submenu, below}));
    // Frees the wraps around kept. With no list above it the depth is counted afresh, and the
    // append refused a moment ago succeeds.
    outer.reset();
    EXPECT_EQ(ids_of(kept->children()), std::vector<std::string>{"child"});
    EXPECT_TRUE(kept->children().append({MenuKind::submenu, below}));
}

TEST(menu_children, count_every_place_a_submenu_is_shown_through_changes_below_and_above) {
    menu top(menu_ids_for(std::nullopt));
    auto shared = new_submenu("shared");
    auto middle = new_submenu("middle");
    auto& list = top.children();
    struct step {
        const char* what;
        std::function<void()> change;
        // An entry counts once for each place it is shown. Two items in shared make 2; middle
        // holds shared twice, 2 x (1 + 2) = 6; the menu holds middle and shared, (1 + 6) + (1 + 2)
        // = 10. A third item in shared makes middle 8 and the menu 13. The submenus' own counts do
        // not depend on where they are placed.
        std::uint64_t top_entries, middle_entries;
        std::size_t top_depth;
    };
    const step steps[] = {
        {"two items in the shared submenu",
         [&] {
             ASSERT_TRUE(shared->children().append(plain("a")));
             ASSERT_TRUE(shared->children().append(plain("b")));
         },
         0, 0, 0},
        {"the shared submenu twice in the middle one",
         [&] {
             ASSERT_TRUE(middle->children().append({MenuKind::submenu, shared}));
             ASSERT_TRUE(middle->children().append({MenuKind::submenu, shared}));
         },
         0, 6, 0},
        {"the middle one in the menu, beside the shared one",
         [&] {
             ASSERT_TRUE(list.append({MenuKind::submenu, middle}));
             ASSERT_TRUE(list.append({MenuKind::submenu, shared}));
         },
         10, 6, 2},
        {"an item added below reaches every place", [&] { ASSERT_TRUE(shared->children().append(plain("c"))); }, 13, 8,
         2},
        {"one place taken away", [&] { middle->children().remove_at(0); }, 9, 4, 2},
        {"the middle one taken away", [&] { list.remove_at(0); }, 4, 4, 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // The change must come before the counts are read. A failed assertion inside it leaves
        // only the lambda, and the expectations below still run.
        s.change();
        EXPECT_EQ(list.shown_entries(), s.top_entries);
        EXPECT_EQ(middle->children().shown_entries(), s.middle_entries);
        EXPECT_EQ(list.depth_below(), s.top_depth);
    }
}

TEST(menu_children, refuse_a_small_structure_that_would_show_too_many_entries_and_change_nothing) {
    // Each level holds the one below twice: 26 objects that would show some 2^26 entries.
    auto level = new_submenu("0");
    ASSERT_TRUE(level->children().append(plain("leaf")));
    std::string refused;
    std::uint64_t entries_before = 0;
    // With n entries in the level below, a full level shows 2 x (n + 1): 1, 4, 10, 22 and so on,
    // up to 24574 at level 13. At level 14 the first copy brings 24575, and the second would bring
    // 49150, above the limit of 25000. The loop therefore ends long before 25.
    for (int i = 1; i <= 25 && refused.empty(); ++i) {
        auto next = new_submenu("n");
        for (int twice = 0; twice < 2 && refused.empty(); ++twice) {
            entries_before = next->children().shown_entries();
            if (auto added = next->children().append({MenuKind::submenu, level}); !added) {
                refused = added.error();
                // Twice is also the number of copies accepted so far, so the refused one must not
                // have been added.
                EXPECT_EQ(next->children().size(), static_cast<std::size_t>(twice));
                EXPECT_EQ(next->children().shown_entries(), entries_before);
            }
        }
        // Runs after a refusal too, so the last check looks at the very submenu that refused its
        // second copy.
        level = std::move(next);
    }
    EXPECT_EQ(refused, too_many_entries_error());
    EXPECT_LE(level->children().shown_entries(), max_shown_entries);

    // The same bound for a list that something above shows several times over.
    auto wide = new_submenu("wide");
    menu shown(menu_ids_for(std::nullopt));
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(shown.children().append({MenuKind::submenu, wide}));
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(wide->children().append(plain("x")));
    // Each of the 1000 places shows wide itself and its 24 items, 1000 x 25 = 25000, exactly the
    // limit. One more item would add 1000 entries at once, so wide refuses it although its own
    // list is short.
    EXPECT_EQ(shown.children().shown_entries(), max_shown_entries);
    EXPECT_FALSE(wide->children().append(plain("x")).has_value());
    EXPECT_EQ(wide->children().size(), 24u);
}

TEST(menu_errors, are_worded_for_the_page) {
    EXPECT_EQ(not_a_child_error(), "menu error: This menu item is not a child of this `Menu` or `Submenu`");
    EXPECT_EQ(position_past_end_error(5, 2), "menu error: cannot insert at position 5, the menu has only 2 items");
    // The only one of these messages without the "menu error: " prefix.
    EXPECT_EQ(predefined_without_item_error(), "a predefined menu item needs an `item` option naming its kind");
    EXPECT_EQ(too_many_entries_error(),
              "menu error: a menu can show at most 25000 entries, counting a submenu once for every place it is shown");
    EXPECT_EQ(too_deep_error(), "menu error: submenus can be nested at most 64 levels deep");
    // A separate limit from the 25000 above: it covers only the pop-up's own list, not what its
    // submenus show.
    EXPECT_EQ(popup_too_long_error(), "menu error: a pop-up menu can show at most 1000 entries in its own list");
}

TEST(default_menu, has_the_six_standard_submenus_with_the_reserved_ids_last) {
    auto made = build_default_menu("Velmora", "1.2.3");
    struct expected_submenu {
        const char* title;
        std::vector<PredefinedKind> items;
    };
    using enum PredefinedKind;
    const expected_submenu expected[] = {
        {"Velmora", {about, separator, services, separator, hide, hide_others, separator, quit}},
        {"File", {close_window}},
        {"Edit", {undo, redo, separator, cut, copy, paste, select_all}},
        {"View", {fullscreen}},
        {"Window", {minimize, maximize, separator, close_window}},
        {"Help", {}},
    };
    const auto& children = made->children().list();
    ASSERT_EQ(children.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(expected[i].title);
        ASSERT_EQ(children[i].kind, MenuKind::submenu);
        // The cast is unchecked and relies on the assertion on the kind just before it.
        const auto& part = static_cast<const submenu&>(*children[i].item);
        EXPECT_EQ(part.text(), expected[i].title);
        std::vector<PredefinedKind> kinds;
        for (const auto& item : part.children().list()) {
            EXPECT_EQ(item.kind, MenuKind::predefined);
            kinds.push_back(static_cast<const predefined_menu_item&>(*item.item).predefined());
        }
        EXPECT_EQ(kinds, expected[i].items);
    }
    // The reserved ids belong to the Window and Help submenus, at positions 4 and 5 of the
    // expected list.
    EXPECT_EQ(children[4].item->id(), window_menu_id);
    EXPECT_EQ(children[5].item->id(), help_menu_id);
    // The Window submenu's items are made first and take the lowest counter values.
    const auto& window = static_cast<const submenu&>(*children[4].item);
    const auto& about_item = static_cast<const predefined_menu_item&>(
        *static_cast<const submenu&>(*children[0].item).children().list()[0].item);
    // Compared as numbers, because as strings "10" would sort before "9".
    EXPECT_LT(std::stoull(window.children().list()[0].item->id()), std::stoull(about_item.id()));
    ASSERT_TRUE(about_item.about());
    EXPECT_EQ(about_item.about()->name, "Velmora");
    EXPECT_EQ(about_item.about()->version, "1.2.3");
    EXPECT_FALSE(about_item.about()->short_version);
    EXPECT_EQ(about_item.text(), "About Velmora");
}

TEST(click_delivery, flips_a_check_item_before_sending_its_id_and_sends_nothing_without_a_channel) {
    bridge::channel_data_queue queue;
    std::vector<std::string> scripts;
    menu_item check(MenuKind::check, "bold", "Bold", true);
    menu_item plain_item(MenuKind::menu_item, "plain", "Plain", true);
    // Set inside the channel's sender, so it holds the check state at the moment of sending. A
    // flip made after the send would leave it false.
    bool checked_when_sent = false;
    // Last: its channel sends the end marker into the values above when it goes.
    MenuHandlerMap handlers;
    auto lease = handlers.set("bold", bridge::stream_channel(
                                          7,
                                          [&](std::string script) -> std::expected<void, std::string> {
                                              checked_when_sent = check.checked();
                                              scripts.push_back(std::move(script));
                                              return {};
                                          },
                                          queue));

    deliver_click(check, handlers);
    EXPECT_TRUE(check.checked());
    EXPECT_TRUE(checked_when_sent);
    ASSERT_EQ(scripts.size(), 1u);
    // The message is the item's id, "bold", not its text, "Bold".
    EXPECT_NE(scripts[0].find("{ message: \"bold\", index: 0 }"), std::string::npos) << scripts[0];

    // The second click turns the check off and is sent like the first.
    deliver_click(check, handlers);
    EXPECT_FALSE(check.checked());
    EXPECT_EQ(scripts.size(), 2u);

    // No handler is registered under "plain", so the script count stays at 2, and an item of the
    // plain kind has no check state to flip.
    deliver_click(plain_item, handlers);
    EXPECT_FALSE(plain_item.checked());
    EXPECT_EQ(scripts.size(), 2u);
}

TEST(drawn_text, keeps_at_most_the_drawn_characters_and_never_splits_one) {
    const auto repeat = [](std::string_view piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    // The limit counts characters, not bytes: at two bytes each, twice as many bytes are kept, and
    // at four bytes each, four times as many.
    const std::size_t most = max_drawn_characters;
    struct sample {
        const char* name;
        std::string text, drawn;
    };
    // The ellipsis appears only when something was cut and comes on top of the limit, so a
    // shortened text has one character more than most. A text of exactly that length stays whole.
    const sample cases[] = {
        {"short", "Save", "Save"},
        {"empty", "", ""},
        {"exactly the bound", repeat("a", most), repeat("a", most)},
        {"one over", repeat("a", most + 1), repeat("a", most) + "\u2026"},
        {"two-byte characters", repeat("\u00e9", most + 5), repeat("\u00e9", most) + "\u2026"},
        {"four-byte characters", repeat("\U0001F600", most + 1), repeat("\U0001F600", most) + "\u2026"},
        {"megabytes", repeat("x", 16 << 20), repeat("x", most) + "\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drawn_text(c.text), c.drawn);
    }
}
