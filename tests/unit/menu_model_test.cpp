/*
 * Checks how menu input is read and stored: label text, kind tags, ids, icons, predefined items,
 * item descriptors and the map from item ids to click channels. The tables for icons, predefined
 * items and descriptors turn each outcome, success or refusal, into one string, so a failing row
 * shows what was read beside what was expected. Tests that draw generated ids compare them with
 * one another and not with fixed numbers, because the counter runs on from call to call. The
 * handler map tests hold on to the leases that set returns, because an id stays registered only
 * while a lease for it lives.
 */
#include "menu/item_descriptor.hpp"
#include "menu/menu_handler_map.hpp"
#include "menu/menu_item.hpp"
#include "menu/native_icon.hpp"
#include "menu/predefined_item.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora::native;
using nlohmann::json;

TEST(item_text, keeps_doubled_ampersands_and_drops_single_ones) {
    struct cleaning {
        const char* text;
        const char* shown;
    };
    // Ampersands are taken in pairs from the left. In "&&&" the first two give one ampersand and
    // the third, left single, is dropped; "a&b&&c&" loses its first and last and keeps one from
    // the pair. The bracketed mark in "A[~~]B" also gives an ampersand, but only when complete, so
    // "[~~" stays as typed.
    const cleaning cases[] = {
        {"Save && Close", "Save & Close"},
        {"&File", "File"},
        {"A[~~]B", "A&B"},
        {"&&&", "&"},
        {"&&&&", "&&"},
        {"a&b&&c&", "ab&c"},
        {"[~~", "[~~"},
        {"", ""},
        {"Plain", "Plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(clean_item_text(c.text), c.shown);
    }
}

TEST(menu_kind, reads_the_six_tags_and_nothing_else) {
    for (auto kind : {MenuKind::menu, MenuKind::menu_item, MenuKind::predefined, MenuKind::submenu, MenuKind::check,
                      MenuKind::icon}) {
        // Reading back what menu_kind_tag wrote shows only that the two functions agree. The
        // spellings a page must send are fixed by the descriptor cases further down, such as
        // "Check" and "MenuItem".
        auto read = read_menu_kind(json(menu_kind_tag(kind)));
        ASSERT_TRUE(read) << menu_kind_tag(kind);
        EXPECT_EQ(*read, kind);
    }
    // Letter case counts, so "menu" is refused. A number or null must come back as an empty result
    // too: an exception from the JSON library would fail the test.
    for (const json& bad : {json("menu"), json("Item"), json(""), json(1), json(nullptr)}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_FALSE(read_menu_kind(bad));
    }
    // Each kind is its own table kind, so an id of one is invalid as another.
    std::set<resource_kind> kinds;
    // A set drops duplicates, so if two menu kinds shared one table kind the size would be 5. The
    // image kind must stay outside the set, or an image's id could pass for a menu item's.
    for (auto kind : {MenuKind::menu, MenuKind::menu_item, MenuKind::predefined, MenuKind::submenu, MenuKind::check,
                      MenuKind::icon})
        kinds.insert(resource_kind_of(kind));
    EXPECT_EQ(kinds.size(), 6u);
    EXPECT_FALSE(kinds.contains(resource_kind::image));
}

TEST(item_id, items_without_an_id_get_different_counter_values_and_menus_draw_two) {
    // Each expectation counts on from the draw before it, so nothing else may draw in between. If
    // first is 10, second is 11, the menu named "file" takes 12 as its internal identity, the
    // unnamed menu takes 13 and 14, and the last call gets 15. The call with "save" draws nothing.
    auto first = item_id_or_counter(std::nullopt);
    auto second = item_id_or_counter(std::nullopt);
    EXPECT_EQ(std::stoull(second), std::stoull(first) + 1);
    EXPECT_EQ(item_id_or_counter("save"), "save");
    // A menu with a given id still draws its internal identity from the counter.
    auto menu = menu_ids_for("file");
    EXPECT_EQ(menu.id, "file");
    EXPECT_EQ(menu.internal, std::stoull(second) + 1);
    // Without a given id the menu draws its id first and its internal identity second; swapping
    // the two draws would break the next two expectations.
    auto generated = menu_ids_for(std::nullopt);
    EXPECT_EQ(std::stoull(generated.id), menu.internal + 1);
    EXPECT_EQ(generated.internal, menu.internal + 2);
    EXPECT_EQ(item_id_or_counter(std::nullopt), std::to_string(menu.internal + 3));
}

namespace {

// Keeps the changes in the order they arrive, so one comparison catches a missing, doubled or
// misplaced notification.
struct change_log : item_observer {
    std::vector<item_change> changes;
    void on_item_changed(item_change what) override { changes.push_back(what); }
};

} // namespace

TEST(menu_item_model, tells_its_observers_what_the_shown_places_must_follow) {
    // The constructor cleans the text just as set_text does, which is why "&Bold" reads back as
    // "Bold".
    menu_item item(MenuKind::check, "7", "&Bold", true);
    EXPECT_EQ(item.text(), "Bold");
    change_log log;
    // The item is given the address of log, which is declared later and so destroyed first. The
    // remove_observer call below takes it off again before that happens.
    item.add_observer(&log);

    item.set_text("Save && Close");
    EXPECT_EQ(item.text(), "Save & Close");
    item.set_enabled(false);
    EXPECT_FALSE(item.enabled());
    item.set_checked(true);
    EXPECT_TRUE(item.checked());
    ASSERT_TRUE(item.set_shortcut(*parse_shortcut("Ctrl+B")));
    // Four setters, four entries: each successful change is announced once, in call order.
    EXPECT_EQ(log.changes,
              (std::vector{item_change::text, item_change::enabled, item_change::checked, item_change::shortcut}));

    // A shortcut no accelerator can carry fails and leaves the item as it was.
    auto refused = item.set_shortcut(*parse_shortcut("Cmd+NumpadAdd"));
    // The text itself parses, so the refusal comes from set_shortcut. KeyB and the count of 4
    // below show that the check comes before both the store and the notification.
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("menu error: Couldn't recognize \"NumpadAdd\""));
    EXPECT_EQ(item.shortcut()->code, "KeyB");
    EXPECT_EQ(log.changes.size(), 4u);

    // Clearing is stored but not shown: the places that show the item keep their shortcut.
    ASSERT_TRUE(item.set_shortcut(std::nullopt));
    EXPECT_FALSE(item.shortcut());
    EXPECT_EQ(log.changes.size(), 4u);

    item.remove_observer(&log);
    // The log is detached by now, so its count stays at 4 whatever set_icon announces. The item is
    // a check item and stores the icon all the same.
    item.set_icon(*find_native_icon("Add"));
    EXPECT_EQ(log.changes.size(), 4u);
    EXPECT_EQ(std::get<NativeIconName>(item.icon()).icon_name, "list-add");
}

TEST(icon_value, prefers_a_native_icon_name_and_otherwise_reads_an_image) {
    // The table stays empty, so looking up the id 7 in the cases below has to fail.
    HandleTable table;
    struct icon_case {
        const char* name;
        json value;
        std::string result;
    };
    // Reading decides only which form a value has; resolving then judges its content. "add" is no
    // native name, so it reads as a path and is refused in the second stage. Pixel data must be
    // whole RGBA groups and match the size: 3 by 5 needs 15 pixels and gets 0, while 0 by 0 needs
    // none and passes. Six bytes leave a remainder of 2 when divided by 4, and that is reported
    // instead of the mismatch with 1 by 1.
    const icon_case cases[] = {
        {"a native name", "Add", "native list-add"},
        {"native names count letter case", "add", "error: expected RGBA image data, found a file path"},
        {"any other string is a path", "/usr/share/icons/a.png", "error: expected RGBA image data, found a file path"},
        {"bytes", json::array({1, 2}), "error: expected RGBA image data, found raw bytes"},
        {"an unknown id", 7, "error: The resource id 7 is invalid."},
        {"a fitting image", json{{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}, "image 1x1"},
        {"a 0 by 0 image", json{{"rgba", json::array()}, {"width", 0}, {"height", 0}}, "image 0x0"},
        {"3 by 5 with no pixels", json{{"rgba", json::array()}, {"width", 3}, {"height", 5}},
         "error: The specified dimensions (3x5) don't match the number of pixels supplied by the `rgba` argument (0). "
         "For those dimensions, the expected pixel count is 15."},
        {"six bytes", json{{"rgba", {1, 2, 3, 4, 5, 6}}, {"width", 1}, {"height", 1}},
         "error: The length of the `rgba` argument (6) isn't divisible by 4, making it impossible to interpret as "
         "32bpp RGBA pixels."},
        {"neither", json{{"width", 1}}, "undecodable: the value matches none of the accepted forms of an icon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = read_icon_value(c.value);
        // The prefix tells the stages apart: "undecodable" for a value that fits no form, "error"
        // for one that was read but could not be resolved.
        if (!value) {
            EXPECT_EQ("undecodable: " + value.error(), c.result);
            continue;
        }
        auto icon = resolve_icon(*value, table.lock());
        std::string result;
        if (!icon)
            result = "error: " + icon.error();
        else if (const auto* name = std::get_if<NativeIconName>(&*icon))
            result = "native " + std::string(name->icon_name);
        else {
            // std::get throws if the icon holds some other alternative, which would fail the test
            // instead of printing a wrong result.
            const auto& picture = *std::get<std::shared_ptr<const image>>(*icon);
            result = "image " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
        }
        EXPECT_EQ(result, c.result);
    }
}

TEST(native_icons, lists_56_distinct_names_and_the_reference_page_shows_each) {
    auto icons = native_icon_names();
    EXPECT_EQ(icons.size(), 56u);
    // Comparing the size of the set with the size of the list shows that no name occurs twice.
    // Adding or removing an icon means changing both counts in this test and the reference page.
    std::set<std::string_view> names;
    for (const auto& icon : icons) {
        names.insert(icon.name);
        EXPECT_FALSE(icon.icon_name.empty()) << icon.name;
    }
    EXPECT_EQ(names.size(), 56u);
    for (const char* name : {"Add", "UserGuest", "StopProgressFreestanding", "IChatTheater", "FolderBurnable"})
        EXPECT_TRUE(find_native_icon(name)) << name;
    EXPECT_FALSE(find_native_icon("AddTemplate"));

    // The path is joined from adjacent string literals, so the build has to define
    // VELMORA_SOURCE_DIR as a quoted string.
    std::ifstream in(VELMORA_SOURCE_DIR "/docs/native-icons.md");
    ASSERT_TRUE(in);
    std::stringstream page;
    page << in.rdbuf();
    for (const auto& icon : icons) {
        // The row is searched for as exact text, with one space on each side of both names, so
        // padding the table's columns on the page would break the match. The search goes from the
        // icon list to the page.
        std::string row = "| `" + std::string(icon.name) + "` | `" + std::string(icon.icon_name) + "` |";
        EXPECT_NE(page.str().find(row), std::string::npos) << row;
    }
}

TEST(predefined_item, reads_a_tag_or_a_single_key_object) {
    struct reading {
        json value;
        std::string result;
    };
    // Braces in nlohmann's JSON make an object when each element is a pair that starts with a
    // string, and an array otherwise: {"a", 2} under "authors" is an array. About is the one tag
    // here that is refused as a bare string; it needs an object, whose value may be null. Unknown
    // keys inside it are ignored, but a known key of the wrong type refuses the whole value.
    const reading cases[] = {
        {"Copy", "Copy"},
        {"Separator", "Separator"},
        {json{{"Quit", nullptr}}, "Quit"},
        {json{{"About", nullptr}}, "About"},
        {json{{"About", {{"name", "Velmora"}, {"version", "1.0"}, {"unknown", 1}}}}, "About with Velmora 1.0"},
        {json{{"About", {{"icon", {{"rgba", json::array()}, {"width", 0}, {"height", 0}}}}}}, "About with an icon"},
        {"About", "refused"},
        {"copy", "refused"},
        {json{{"Copy", json::object()}}, "refused"},
        {json{{"Copy", nullptr}, {"Cut", nullptr}}, "refused"},
        {json{{"About", {{"name", 1}}}}, "refused"},
        {json{{"About", {{"authors", {"a", 2}}}}}, "refused"},
        {json{{"About", {{"icon", true}}}}, "refused"},
        {json::array({"Copy"}), "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        auto read = read_predefined_item(c.value);
        std::string result = "refused";
        if (read) {
            // A null payload prints as plain "About" whether about is absent or merely empty. The
            // name is looked at before the icon, so a case with both would print only the name.
            result = std::string(predefined_tag(read->kind));
            if (read->about && read->about->name)
                result += " with " + *read->about->name + " " + read->about->version.value_or("");
            else if (read->about && read->about->icon)
                result += " with an icon";
        }
        EXPECT_EQ(result, c.result);
    }
}

TEST(predefined_item, composes_default_texts_and_linux_shortcuts) {
    // Quit, Hide and About take the application's name, with trailing blanks cut off. An empty
    // name must not leave a space behind, hence "Hide". Maximize and the separator ignore the
    // name.
    EXPECT_EQ(predefined_default_text(PredefinedKind::quit, "Velmora"), "Quit Velmora");
    EXPECT_EQ(predefined_default_text(PredefinedKind::hide, ""), "Hide");
    EXPECT_EQ(predefined_default_text(PredefinedKind::about, "Velmora \t"), "About Velmora");
    EXPECT_EQ(predefined_default_text(PredefinedKind::maximize, "Velmora"), "Zoom");
    EXPECT_EQ(predefined_default_text(PredefinedKind::separator, "Velmora"), "");

    auto redo = predefined_shortcut(PredefinedKind::redo);
    ASSERT_TRUE(redo);
    // Redo is Ctrl+Shift+Z. Super is ruled out as well, so a shortcut built on the Cmd key would
    // fail here.
    EXPECT_TRUE(redo->modifiers.has(modifier::shift));
    EXPECT_TRUE(redo->modifiers.has(modifier::control));
    EXPECT_FALSE(redo->modifiers.has(modifier::super));
    EXPECT_EQ(redo->code, "KeyZ");
    EXPECT_EQ(predefined_shortcut(PredefinedKind::fullscreen)->code, "F11");
    EXPECT_FALSE(predefined_shortcut(PredefinedKind::about));
}

namespace {

// Which form a descriptor was read as, with the few fields the cases look at.
std::string form_of(const json& value) {
    auto read = read_item_descriptor(value);
    if (!read)
        return "refused: " + read.error();
    // std::visit needs an overload for each form in the variant, so a newly added form does not
    // compile until it gets a printed shape here.
    struct visitor {
        // Only the id and the kind are known at this point. Nothing is looked up, which is why an
        // id that belongs to no object still reads.
        std::string operator()(const existing_item_descriptor& d) const {
            return "existing " + std::to_string(d.rid) + " " + std::string(menu_kind_tag(d.kind));
        }
        std::string operator()(const predefined_item_descriptor& d) const {
            return "predefined " + std::string(predefined_tag(d.item.kind)) + (d.text ? " " + *d.text : "");
        }
        std::string operator()(const check_item_descriptor& d) const {
            return "check " + d.fields.text + (d.checked ? " on" : " off");
        }
        std::string operator()(const icon_item_descriptor& d) const {
            // "image" means only that the icon is no native name. A string such as "Addd" lands
            // here too, since whether it can be used is settled when the icon is resolved.
            return "icon " + d.fields.text + (std::holds_alternative<NativeIconName>(d.icon) ? " native" : " image");
        }
        std::string operator()(const submenu_descriptor& d) const {
            std::string out = "submenu " + d.text + " [";
            // Prints each child as its position in the variant, so "[50]" is a plain item followed
            // by an existing one. Reordering the variant's alternatives changes these digits.
            for (const auto& child : d.items)
                out += std::to_string(child.form.index());
            return out + "]";
        }
        // Optional fields appear only when they are set, so a null key and a missing key give the
        // same output. Enabled has three outcomes: on, off and not given.
        std::string operator()(const plain_item_descriptor& d) const {
            std::string out = "plain " + d.fields.text;
            if (d.fields.id)
                out += " id=" + *d.fields.id;
            if (d.fields.enabled)
                out += *d.fields.enabled ? " enabled" : " disabled";
            if (d.fields.accelerator)
                out += " accelerator=" + *d.fields.accelerator;
            if (d.fields.handler)
                out += " handler=" + std::to_string(*d.fields.handler);
            return out;
        }
    };
    return std::visit(visitor{}, read->form);
}

} // namespace

TEST(item_descriptor, takes_the_first_form_that_fits) {
    // The message is the same for each refusal and does not say which form came closest.
    const std::string none = "refused: the value matches none of the accepted forms of a menu item";
    struct descriptor_case {
        const char* name;
        json value;
        std::string form;
    };
    // Forms are tried in a fixed order: "item" with a known tag wins over the rest, and "checked"
    // wins over "icon". A bad value under a key that only a richer form uses, such as a true icon
    // or a broken child list, lets the object fall back to a plain item. A bad value under a key
    // the plain item itself reads, such as "handler" or "enabled", leaves no form to fall back to.
    const descriptor_case cases[] = {
        {"an existing item", json::array({12, "Check"}), "existing 12 Check"},
        {"an existing menu reads, and fails only when used", json::array({12, "Menu"}), "existing 12 Menu"},
        {"an existing item with an unknown kind", json::array({12, "Thing"}), none},
        {"an existing item with a negative id", json::array({-1, "Check"}), none},
        {"three elements", json::array({12, "Check", 1}), none},
        {"a predefined item", json{{"item", "Copy"}, {"text", "Copy it"}, {"checked", true}},
         "predefined Copy Copy it"},
        {"a predefined item with a wrong text falls through to no form", json{{"item", "Copy"}, {"text", 3}}, none},
        {"an unknown predefined item with a text is a plain item", json{{"item", "Nope"}, {"text", "T"}}, "plain T"},
        {"checked and icon make a check item", json{{"text", "B"}, {"checked", true}, {"icon", "Add"}}, "check B on"},
        {"text and icon make an icon item", json{{"text", "I"}, {"icon", "Add"}}, "icon I native"},
        {"an icon that is no native name is an image", json{{"text", "I"}, {"icon", "Addd"}}, "icon I image"},
        {"an icon that fits no image form makes a plain item", json{{"text", "I"}, {"icon", true}}, "plain I"},
        {"a submenu", json{{"text", "S"}, {"items", {json{{"text", "a"}}, json::array({1, "MenuItem"})}}},
         "submenu S [50]"},
        {"a misspelt items key is a plain item", json{{"text", "S"}, {"itmes", json::array()}}, "plain S"},
        {"a submenu with a bad child is a plain item", json{{"text", "S"}, {"items", {json{{"txt", "a"}}}}}, "plain S"},
        {"a checked null is not a check item", json{{"text", "P"}, {"checked", nullptr}}, "plain P"},
        {"null optional keys are absent",
         json{{"text", "P"}, {"id", nullptr}, {"enabled", nullptr}, {"accelerator", nullptr}, {"handler", nullptr}},
         "plain P"},
        {"every optional key of a plain item",
         json{{"text", "P"},
              {"id", "save"},
              {"enabled", false},
              {"accelerator", "Ctrl+S"},
              {"handler", "__CHANNEL__:42"}},
         "plain P id=save disabled accelerator=Ctrl+S handler=42"},
        {"a bad accelerator text is still read", json{{"text", "P"}, {"accelerator", "Hyper+A"}},
         "plain P accelerator=Hyper+A"},
        {"a malformed handler fits no form", json{{"text", "P"}, {"handler", "__CHANNEL__:-1"}}, none},
        {"a handler given as a number fits no form", json{{"text", "P"}, {"handler", 42}}, none},
        {"a wrong enabled type fits no form", json{{"text", "P"}, {"enabled", "yes"}}, none},
        {"no text", json{{"id", "x"}}, none},
        {"a string", "Copy", none},
        {"null", nullptr, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(form_of(c.value), c.form);
    }
}

TEST(item_descriptor, refuses_submenus_nested_beyond_the_limit) {
    // Builds from the inside out. Depth counts the submenus around the leaf: 0 gives the leaf
    // alone, 2 gives a level holding a level holding the leaf.
    auto nested = [](std::size_t depth) {
        json value{{"text", "leaf"}};
        for (std::size_t i = 0; i < depth; ++i)
            value = json{{"text", "level"}, {"items", json::array({value})}};
        return value;
    };
    // Only the first eight characters, the form's name and a space, are compared; the rest depends
    // on the title and the children.
    EXPECT_EQ(form_of(nested(max_submenu_depth)).substr(0, 8), "submenu ");
    // One level more and the whole descriptor is refused, not read with its innermost submenu as a plain item.
    EXPECT_EQ(form_of(nested(max_submenu_depth + 1)),
              "refused: the value matches none of the accepted forms of a menu item");
}

// Channels whose scripts land in `scripts`, for the handler map's tests.
struct recorded_channels {
    // Channels made here are handed this queue, and their senders write to scripts through this.
    // The struct therefore has to stay where it is and outlive them, so the tests declare it
    // before the handler map.
    velmora::bridge::channel_data_queue queue;
    std::vector<std::string> scripts;
    velmora::bridge::stream_channel make(std::uint32_t id) {
        return velmora::bridge::stream_channel(
            id,
            [this](std::string script) -> std::expected<void, std::string> {
                scripts.push_back(std::move(script));
                return {};
            },
            queue);
    }
};

TEST(menu_handler_map, a_later_handler_replaces_the_earlier_one) {
    recorded_channels channels;
    auto& scripts = channels.scripts;
    MenuHandlerMap handlers;
    // The lease has to be kept in a variable. Dropped at once, it would take the id away again
    // before the next line looks it up.
    auto first = handlers.set("save", channels.make(1));
    EXPECT_EQ(handlers.find("save")->id(), 1u);
    auto second = handlers.set("save", channels.make(2));
    EXPECT_EQ(handlers.find("save")->id(), 2u);
    // The size counts ids, not leases: two leases are alive here for one id.
    EXPECT_EQ(handlers.size(), 1u);
    EXPECT_FALSE(handlers.find("open"));
    // The replaced channel was released: its page got the end marker.
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("runCallback(1, { end: true, index: 0 })"), std::string::npos) << scripts[0];
}

TEST(menu_handler_map, lets_an_id_and_its_channel_go_with_the_last_object_it_was_given_with) {
    recorded_channels channels;
    auto& scripts = channels.scripts;
    MenuHandlerMap handlers;
    // Two leases now stand for "save" and one for "open". Replacing channel 1 has already sent one
    // end marker, so channel 2's marker is the second script.
    auto first = handlers.set("save", channels.make(1));
    auto second = handlers.set("save", channels.make(2));
    auto other = handlers.set("open", channels.make(3));
    second.reset();
    // The other object under the same id still clicks through the channel registered last.
    ASSERT_TRUE(handlers.find("save"));
    EXPECT_EQ(handlers.find("save")->id(), 2u);
    // This lease came with channel 1, yet it is what kept channel 2 registered. Once it goes, the
    // id and channel 2 go together and only "open" is left.
    first.reset();
    EXPECT_FALSE(handlers.find("save"));
    EXPECT_EQ(handlers.size(), 1u);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_NE(scripts[1].find("runCallback(2, { end: true, index: 0 })"), std::string::npos) << scripts[1];
    // A lease that outlives its map is harmless.
    {
        MenuHandlerMap gone;
        // The assignment also lets go of the lease for "open", which belongs to the outer map. The
        // map gone is destroyed at the closing brace while its lease lives on.
        other = gone.set("late", channels.make(4));
    }
    // Resetting here puts the release after the destruction of its map, so the lease must not
    // reach back into it.
    other.reset();
}
