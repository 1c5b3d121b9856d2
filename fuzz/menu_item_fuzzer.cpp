// Menu items from any JSON value: as an item descriptor (also nested inside submenus up to and past the depth
// limit), as the options of "new", and as every other menu argument reader; then built through the menu group's
// "append" and "new" and read back through "items", "text", "is_enabled" and "is_checked". Checks: a descriptor
// is read as the first form of the table that fits it, refused whole when a submenu sits deeper than the limit, and
// every field it keeps is the value's; what a command builds reads back with the kind, id, cleaned text, flags and
// children it was given, and its handler is the one its id finds; a failed build changes no menu; cleaned text is
// the three replacements of the cleaning rule; letting go of a submenu chain a page nested never recurses once per
// level.

#include <fuzzer/FuzzedDataProvider.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/arguments.hpp"
#include "bridge/channel.hpp"
#include "bridge/command_group.hpp"
#include "bridge/request.hpp"
#include "fuzz_support.hpp"
#include "menu/item_descriptor.hpp"
#include "menu/menu.hpp"
#include "menu/menu_building.hpp"
#include "menu/menu_commands.hpp"
#include "menu/menu_handler_map.hpp"
#include "platform/platform.hpp"
#include "platform/tasks.hpp"
#include "small_stack.hpp"

using namespace velmora;
using namespace velmora::native;
using nlohmann::json;

namespace {

// Given to the menu group and also used by predefined_text, so both sides build default texts for
// predefined items from the same name.
constexpr std::string_view product_name = "Velmora";

// The menu group needs a desktop only for pop-ups and the application menu, which this target does not call.
class no_desktop final : public platform::backend {
public:
    int run(platform::lifecycle&) override { return 0; }
    void quit(int) override {}
    // Drops the task, as post_after does. Work handed over this way never runs, so a command that
    // waited for it would leave call() without a reply and fail there.
    void post(platform::task) override {}
    void post_after(std::chrono::milliseconds, platform::task) override {}
    // Each thread counts as the main one here, which fits a backend that has no loop to move work
    // to.
    bool on_main_thread() const override { return true; }
    std::expected<void, std::string> create_window(const platform::window_options&, const platform::webview_options&,
                                                   platform::host&) override {
        return {};
    }
    void evaluate_script(const std::string&, std::string) override {}
    std::vector<platform::monitor_details> monitors() override { return {}; }
    std::optional<std::size_t> primary_monitor() override { return std::nullopt; }
    std::optional<std::size_t> window_monitor(const std::string&) override { return std::nullopt; }
    std::pair<double, double> pointer_position() override { return {0, 0}; }
    std::optional<platform::window_details> window(const std::string&) override { return std::nullopt; }
    bool prefers_dark_theme() override { return false; }
    void act(const std::string&, platform::window_action) override {}
    void start_resize_drag(const std::string&, platform::resize_edge) override {}
    void present(const std::string&, const std::string&) override {}
    void watch_input(int, std::function<void()>) override {}
    std::optional<std::pair<platform::rect, int>> webview_bounds(const std::string&) override { return std::nullopt; }
    void set_application_menu(std::shared_ptr<native::menu>) override {}
    bool popup_menu(const std::string&, std::shared_ptr<native::menu_children>,
                    std::optional<std::pair<double, double>>, platform::task) override {
        return false;
    }
};

// The cleaning rule as written: each replacement over the whole text, left to right, into a new string.
std::string replace_each(std::string_view text, std::string_view from, std::string_view to) {
    // Both branches move i on, since the loop header does not. A match skips all of `from`, so
    // inserted text is not scanned again: "&&&" gives "[~~]&" when "&&" becomes "[~~]". `from`
    // must not be empty, because an empty one matches without advancing and the loop would not
    // end.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i).starts_with(from)) {
            out.append(to);
            i += from.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// The order of the steps decides the result. "a&&b&c" becomes "a[~~]b&c", then "a[~~]bc", then
// "a&bc". Erasing single ampersands first would lose the pairs as well.
std::string cleaned_by_the_rule(std::string_view text) {
    std::string step = replace_each(text, "&&", "[~~]");
    // This step can create a marker that was not in the text: "[~&~]" turns into "[~~]" here and
    // then into "&".
    std::erase(step, '&');
    return replace_each(step, "[~~]", "&");
}

void check_cleaning(const std::string& text) {
    const std::string cleaned = clean_item_text(text);
    fuzz::require(cleaned == cleaned_by_the_rule(text), "cleaning is the three replacements of the rule", text);
    // Holds because a pair shrinks from two characters to one, a marker from four to one, and a
    // single ampersand vanishes.
    fuzz::require(cleaned.size() <= text.size(), "cleaning never lengthens a text", text);
    // Both conditions are needed: a marker the page typed itself also turns into "&", so a text
    // without ampersands can still change.
    if (text.find('&') == std::string::npos && text.find("[~~]") == std::string::npos)
        fuzz::require(cleaned == text, "a text without ampersands or markers stays as it is", text);
}

// --- The descriptor table, written from the forms and their order --------------------------------------------------

std::string shown(const json& value) {
    // The replace handler keeps dump() from throwing on a string that is not valid UTF-8, so a
    // failure report still gets printed.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A missing key and a null one count as the same thing. contains() has to come first, because at()
// throws on a key that is not there.
bool absent(const json& object, const char* key) {
    return !object.contains(key) || object.at(key).is_null();
}

bool optional_text(const json& object, const char* key) {
    return absent(object, key) || object.at(key).is_string();
}

bool optional_flag(const json& object, const char* key) {
    return absent(object, key) || object.at(key).is_boolean();
}

// The fields shared by the check, icon and plain item forms. Only "text" is required, and a null
// text does not fit; the other four may be missing or null, but a value of the wrong type makes
// the whole form fail.
bool fields_fit(const json& object) {
    return object.contains("text") && object.at("text").is_string() && optional_text(object, "id") &&
           optional_flag(object, "enabled") && optional_text(object, "accelerator") &&
           (absent(object, "handler") || bridge::parse_channel_value(object.at("handler")).has_value());
}

// The size test stands before the indexing, so value[0] and value[1] are only touched when both
// exist. [7, "Menu"] has the right shape whether or not object 7 exists; that is settled when the
// item is built.
bool existing_fits(const json& value) {
    return value.is_array() && value.size() == 2 && bridge::read_value<std::uint32_t>(value[0]) &&
           read_menu_kind(value[1]);
}

// The variant index of the form the table picks, nullopt for none; `too_deep` when a submenu sits at or past the
// limit, which refuses the whole descriptor. A submenu holds its children's expectations.
struct expectation {
    // Compared directly with read.form.index(), so the numbers must follow the variant's order: 0
    // existing item, 1 predefined, 2 check, 3 icon, 4 submenu, 5 plain item.
    std::optional<std::size_t> form;
    bool too_deep = false;
    // Filled for form 4 alone, one entry per child in the order of "items"; check_descriptor
    // indexes it with the child's position.
    std::vector<expectation> children;
};

expectation fitting(std::size_t form) {
    return {form, false, {}};
}

// Tries the forms in table order and returns the first that fits. The order matters because the
// forms overlap: an object with a valid text, a boolean "checked" and a readable icon would fit 2,
// 3 and 5, and gets 2. `depth` is the number of submenus around the value, 0 for the outermost.
expectation expected_form(const json& value, std::size_t depth) {
    if (existing_fits(value))
        return fitting(0);
    if (!value.is_object())
        return {};
    // An "item" that cannot be read does not refuse the object; the later forms still get their
    // turn.
    if (value.contains("item") && read_predefined_item(value.at("item")) && optional_text(value, "text"))
        return fitting(1);
    // A "checked" that is no boolean only rules out this form: {"text": "a", "checked": 1} passes
    // over the forms below as well and ends as a plain item, 5.
    if (value.contains("checked") && value.at("checked").is_boolean() && fields_fit(value))
        return fitting(2);
    if (value.contains("icon") && read_icon_value(value.at("icon")) && fields_fit(value))
        return fitting(3);
    if (value.contains("text") && value.at("text").is_string() && value.contains("items") &&
        value.at("items").is_array()) {
        // Asked before the submenu's own fields and children are looked at, so an object with a
        // text and an "items" array at the limit refuses the whole descriptor even if its id has
        // the wrong type or it would also fit as a plain item.
        if (depth >= max_submenu_depth)
            return {std::nullopt, true, {}};
        bool fits = optional_text(value, "id") && optional_flag(value, "enabled") &&
                    (absent(value, "icon") || read_icon_value(value.at("icon")).has_value());
        // Children are read in order and the first that fits no form ends the submenu: a deeper one after it is
        // never reached.
        std::vector<expectation> children;
        for (const auto& child : value.at("items")) {
            if (!fits)
                break;
            auto inner = expected_form(child, depth + 1);
            // Being too deep is handed up unchanged through each enclosing submenu, while a child
            // that merely fits no form only stops its parent from being a submenu.
            if (inner.too_deep)
                return inner;
            fits = inner.form.has_value();
            children.push_back(std::move(inner));
        }
        // Without a fit, control drops to the plain item form: {"text": "a", "items": [1]} has a
        // child that fits nothing, yet its text alone makes it form 5.
        if (fits)
            return {4, false, std::move(children)};
    }
    if (fields_fit(value))
        return fitting(5);
    return {};
}

// get() throws when the stored type is not T, so this is for values whose form has already been
// accepted and whose optional fields therefore have the right type.
template <typename T> std::optional<T> optional_value(const json& object, const char* key) {
    if (absent(object, key))
        return std::nullopt;
    return object.at(key).get<T>();
}

// Compares what was read with the raw JSON. The text is held against value.at("text"), which
// exists because the three forms using this function require it.
void check_fields(const json& value, const item_fields& fields) {
    fuzz::require(json(fields.text) == value.at("text"), "an item keeps its text");
    fuzz::require(fields.id == optional_value<std::string>(value, "id"), "an item keeps its id");
    fuzz::require(fields.enabled == optional_value<bool>(value, "enabled"), "an item keeps its enabled flag");
    fuzz::require(fields.accelerator == optional_value<std::string>(value, "accelerator"),
                  "an item keeps its accelerator text");
    // The parse result is dereferenced without a test. That relies on fields_fit having accepted
    // this handler, which check_descriptor ensures by comparing the forms before it comes here.
    const auto handler =
        absent(value, "handler") ? std::nullopt : std::optional(*bridge::parse_channel_value(value.at("handler")));
    fuzz::require(fields.handler == handler, "an item keeps its handler");
}

// Reads the icon a second time and compares the two results. A native icon must have the same
// name; for an image argument the comparison is which alternative it holds, not its contents.
bool same_icon(const icon_value& read, const json& value) {
    const auto again = read_icon_value(value);
    if (!again || again->index() != read.index())
        return false;
    if (const auto* name = std::get_if<NativeIconName>(&read))
        return *name == std::get<NativeIconName>(*again);
    return std::get<image_argument>(read).index() == std::get<image_argument>(*again).index();
}

// The descriptor against the value it was read from, form by form and child by child.
std::size_t check_descriptor(const json& value, const ItemDescriptor& read, const expectation& expected,
                             std::size_t depth) {
    // Has to come before everything else: the at() calls below and expected.children[i] presume
    // that both sides agree on the form. An empty expected.form differs from any index, so a
    // descriptor read where the table finds none fails here too.
    if (expected.too_deep || expected.form != read.form.index())
        fuzz::fail("a descriptor takes the first form that fits", shown(value));
    // Counts the submenu levels from this descriptor down: 0 for an item, 1 for a submenu holding
    // only items or nothing, 2 when one of its children is such a submenu.
    std::size_t height = 0;
    std::visit(
        [&](const auto& form) {
            using form_type = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<form_type, existing_item_descriptor>) {
                fuzz::require(value[0] == form.rid && value[1] == menu_kind_tag(form.kind),
                              "an existing item keeps its id and kind");
            } else if constexpr (std::is_same_v<form_type, predefined_item_descriptor>) {
                fuzz::require(form.item.kind == read_predefined_item(value.at("item"))->kind,
                              "a predefined item keeps its kind");
                fuzz::require(form.text == optional_value<std::string>(value, "text"),
                              "a predefined item keeps its text");
            } else if constexpr (std::is_same_v<form_type, check_item_descriptor>) {
                check_fields(value, form.fields);
                fuzz::require(form.checked == value.at("checked"), "a check item keeps its checked flag");
            } else if constexpr (std::is_same_v<form_type, icon_item_descriptor>) {
                check_fields(value, form.fields);
                fuzz::require(same_icon(form.icon, value.at("icon")), "an icon item keeps its icon");
            } else if constexpr (std::is_same_v<form_type, submenu_descriptor>) {
                fuzz::require(json(form.text) == value.at("text") &&
                                  form.id == optional_value<std::string>(value, "id") &&
                                  form.enabled == optional_value<bool>(value, "enabled"),
                              "a submenu keeps its text, id and enabled flag");
                // An icon must be present exactly when the value has one that is not null; only
                // then is it compared.
                fuzz::require(form.icon.has_value() == !absent(value, "icon") &&
                                  (!form.icon || same_icon(*form.icon, value.at("icon"))),
                              "a submenu keeps its icon");
                const auto& items = value.at("items");
                // The sizes must agree before the loop indexes form.items. expected.children has
                // the same length, since the table picks form 4 only after going through each
                // child.
                fuzz::require(form.items.size() == items.size(), "a submenu keeps every child");
                for (std::size_t i = 0; i < items.size(); ++i)
                    height =
                        std::max(height, check_descriptor(items[i], form.items[i], expected.children[i], depth + 1));
                // Added after the maximum over the children is known, so an empty submenu still
                // counts as one level.
                height += 1;
            } else {
                check_fields(value, form.fields);
            }
        },
        read.form);
    // `depth` counts the submenus above and `height` those from here down. A submenu at depth
    // max_submenu_depth - 1 that holds only items has height 1 and just reaches the limit, which
    // matches expected_form refusing one at depth max_submenu_depth.
    fuzz::require(depth + height <= max_submenu_depth, "submenus nest no deeper than the limit");
    return height;
}

// --- The menu group ------------------------------------------------------------------------------------------------

struct answer {
    bool ok = false;
    json value;        // the result
    std::string error; // the error text
};

// The commands this target calls run on the main thread, so the group answers before handle() returns.
answer call(bridge::command_group& group, std::string command, json payload) {
    // Filled by the responder through a reference to this local, so the reply has to arrive while
    // call() is still running.
    std::optional<bridge::command_reply> reply;
    auto respond = std::make_shared<bridge::responder>([&reply](bridge::command_reply r) { reply = std::move(r); });
    bridge::invocation invocation{std::move(command), std::move(payload), {}, "main", "main", std::move(respond)};
    // handle() is evaluated first and `reply` looked at afterwards, so the second test sees what
    // the command left behind. The webview name "main" in the invocation is the one the shell
    // registers.
    fuzz::require(group.handle(invocation) && reply.has_value(), "a menu command answers at once", invocation.command);
    if (const auto* ok = std::get_if<bridge::reply_json>(&*reply)) {
        auto value = bridge::parse_page_json(ok->text);
        fuzz::require(value.has_value(), "a result is JSON", ok->text);
        return {true, std::move(*value), {}};
    }
    // A reply has more forms than these two; one that is neither JSON nor an error fails in the
    // next check.
    const auto* error = std::get_if<bridge::reply_error>(&*reply);
    fuzz::require(error != nullptr, "a menu command answers JSON or an error");
    // The error text arrives encoded as a JSON string. It is decoded here so that callers can
    // compare plain texts such as "unexpected menu item kind".
    auto text = bridge::parse_page_json(error->json_text);
    fuzz::require(text && text->is_string(), "an error is a JSON string", error->json_text);
    return {false, nullptr, text->get<std::string>()};
}

// Compares beginnings because several of these texts go on with details of the input. The list is
// closed: a new error text from building an item must be added here, or the append and "new"
// checks fail on it.
bool known_build_error(const std::string& error) {
    for (std::string_view start : {"The resource id ", "unexpected menu item kind", "expected RGBA image data, found ",
                                   "The length of the `rgba`", "The specified dimensions (", "menu error: "})
        if (error.starts_with(start))
            return true;
    return false;
}

// What the page set up before: one object of each kind, and two images.
struct existing_object {
    std::uint32_t rid;
    MenuKind kind;
    std::string id;
    // The text as it reads back after cleaning, which can differ from the one the object was
    // created with.
    std::string text;
};

// Callbacks given to the tables and the group capture `this`, so a shell must stay where it was
// built and not be copied or moved. The group is declared after the queue, tables and handlers it
// works with and is therefore destroyed before them.
struct shell {
    // Starts at 1 in each shell, so the small numbers in an input have a chance of naming an
    // object that was set up.
    std::uint32_t next_rid = 1;
    bridge::channel_data_queue queue;
    handle_tables tables{[this] { return next_rid++; }};
    MenuHandlerMap handlers;
    application_menus menus;
    no_desktop desktop;
    std::unique_ptr<bridge::command_group> group;
    std::vector<existing_object> existing;

    // Also stores two images that are not listed in `existing`. The 1 by 1 image has the 4 bytes
    // its pixel needs; the 2 by 2 one would need 16 and has 4, so an input can name an image that
    // fits as an icon and one that does not.
    explicit shell(platform::worker_pool& workers) {
        // Must come before tables.webview("main") below. The same name is used by call() and
        // accepted by the window test given to the group.
        tables.add_webview("main");
        group = make_menu_commands(
            menu_services{tables, handlers, menus, desktop, workers,
                          [this](std::uint32_t callback, const std::string&) {
                              return bridge::stream_channel(
                                  callback, [](std::string) -> std::expected<void, std::string> { return {}; }, queue);
                          },
                          [](std::string_view window) { return window == "main"; }, std::string(product_name), "1.0"});
        auto table = tables.webview("main");
        auto locked = table->lock();
        // Puts the object into the table and notes the id it got, together with the id and cleaned
        // text that reading it back should give.
        const auto add = [&](MenuKind kind, resource object, std::string id, std::string text) {
            existing.push_back({locked.insert(resource_kind_of(kind), std::move(object)), kind, id, text});
        };
        // Has to be added first: append_and_read_back takes existing[0] as the menu it appends to.
        add(MenuKind::menu, std::make_shared<menu>(menu_ids_for(std::string("bar"))), "bar", "");
        // Given as "&File" and expected as "File". Its single plain child is what expect_built
        // lists for an existing submenu, so a change to the children here needs one there.
        auto inner = std::make_shared<submenu>(menu_ids_for(std::string("file")), "&File", true);
        (void)inner->children().append(
            {MenuKind::menu_item, std::make_shared<menu_item>(MenuKind::menu_item, "open", "Open", true)});
        add(MenuKind::submenu, inner, "file", "File");
        // The first text is the raw one and the second its cleaned form: the pair in "Save &&
        // Close" becomes one ampersand.
        add(MenuKind::menu_item, std::make_shared<menu_item>(MenuKind::menu_item, "save", "Save && Close", true),
            "save", "Save & Close");
        // The one object set up as disabled. expect_built relies on that when it expects each kind
        // except check to be enabled.
        add(MenuKind::check, std::make_shared<menu_item>(MenuKind::check, "bold", "Bold", false), "bold", "Bold");
        add(MenuKind::icon, std::make_shared<menu_item>(MenuKind::icon, "home", "Home", true), "home", "Home");
        // A predefined item is created without an id from outside, so the id it gave itself is
        // read and recorded.
        auto copy = std::make_shared<predefined_menu_item>(PredefinedKind::copy, "Copy", std::nullopt);
        const std::string copy_id = copy->id();
        add(MenuKind::predefined, copy, copy_id, "Copy");
        (void)locked.insert(resource_kind::image, std::make_shared<image>(image{{1, 2, 3, 4}, 1, 1}));
        (void)locked.insert(resource_kind::image, std::make_shared<image>(image{{1, 2, 3, 4}, 2, 2}));
    }
};

MenuKind kind_of_form(const ItemDescriptor& read) {
    // Indexed by the variant position, so it must follow the order of the forms. Slot 0 only fills
    // the place of an existing item, whose kind comes from its own reference and is returned
    // before the table is used.
    constexpr MenuKind kinds[] = {MenuKind::menu, MenuKind::predefined, MenuKind::check,
                                  MenuKind::icon, MenuKind::submenu,    MenuKind::menu_item};
    if (const auto* existing = std::get_if<existing_item_descriptor>(&read.form))
        return existing->kind;
    return kinds[read.form.index()];
}

struct expected_item {
    MenuKind kind;
    std::optional<std::string> id; // nullopt: a counter value
    std::string text;
    std::optional<bool> enabled; // nullopt where the kind has none to read
    std::optional<bool> checked;
    // The children's kinds in order; nullopt means that check_read_back does not ask for a
    // listing.
    std::optional<std::vector<MenuKind>> children;
    // The channel id that the handler map should give for the item's id; nullopt skips the lookup.
    std::optional<std::uint32_t> handler;
};

// An item without an enabled flag is expected to be enabled. The checked flag stays empty, and the
// check form fills it in afterwards.
expected_item expect_from_fields(MenuKind kind, const item_fields& fields) {
    return {kind,         fields.id,     clean_item_text(fields.text), fields.enabled.value_or(true), std::nullopt,
            std::nullopt, fields.handler};
}

// A separator ignores a given text and uses its default; other kinds use the default only when no
// text was given. Either one goes through cleaning.
std::string predefined_text(const predefined_item_spec& item, const std::optional<std::string>& text) {
    return clean_item_text(
        text && item.kind != PredefinedKind::separator ? *text : predefined_default_text(item.kind, product_name));
}

// Works out from the descriptor alone what the built item should look like. Call it only once the
// build has succeeded: a reference to an object that was not set up is then a failure, not a case
// to predict.
expected_item expect_built(const shell& s, const ItemDescriptor& read) {
    return std::visit(
        [&](const auto& form) -> expected_item {
            using form_type = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<form_type, existing_item_descriptor>) {
                // Both the id and the kind must match; the right id with another kind does not
                // name the object.
                for (const auto& object : s.existing)
                    if (object.rid == form.rid && object.kind == form.kind) {
                        const bool switchable = form.kind != MenuKind::predefined;
                        // Repeats the state set up in the shell: only the check item is disabled,
                        // it is not checked, and the submenu has one plain item. No handler is
                        // expected, as the setup registers none.
                        return {form.kind,
                                object.id,
                                object.text,
                                switchable ? std::optional(object.kind != MenuKind::check) : std::nullopt,
                                form.kind == MenuKind::check ? std::optional(false) : std::nullopt,
                                form.kind == MenuKind::submenu ? std::optional(std::vector{MenuKind::menu_item})
                                                               : std::nullopt,
                                std::nullopt};
                    }
                fuzz::fail("an existing item that was not set up is never built");
            } else if constexpr (std::is_same_v<form_type, predefined_item_descriptor>) {
                return {MenuKind::predefined, std::nullopt, predefined_text(form.item, form.text),
                        std::nullopt,         std::nullopt, std::nullopt,
                        std::nullopt};
            } else if constexpr (std::is_same_v<form_type, check_item_descriptor>) {
                auto out = expect_from_fields(MenuKind::check, form.fields);
                out.checked = form.checked;
                return out;
            } else if constexpr (std::is_same_v<form_type, icon_item_descriptor>) {
                return expect_from_fields(MenuKind::icon, form.fields);
            } else if constexpr (std::is_same_v<form_type, submenu_descriptor>) {
                // A child's kind is enough here, since check_read_back compares the listing by
                // length and kind and does not go down into the children.
                std::vector<MenuKind> children;
                for (const auto& child : form.items)
                    children.push_back(kind_of_form(child));
                return {MenuKind::submenu,
                        form.id,
                        clean_item_text(form.text),
                        form.enabled.value_or(true),
                        std::nullopt,
                        std::move(children),
                        std::nullopt};
            } else {
                return expect_from_fields(MenuKind::menu_item, form.fields);
            }
        },
        read.form);
}

// Accepts one or more decimal digits, so "12" passes and "1a" does not. The test for empty is
// needed because find_first_not_of also returns npos for an empty string.
bool is_counter_id(const std::string& id) {
    return !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
}

// Reads an object back through the item commands and its container's listing.
void check_read_back(shell& s, std::uint32_t rid, const std::string& id, const expected_item& expected) {
    if (expected.id)
        fuzz::require(id == *expected.id, "an item keeps the id it was given", id);
    else
        fuzz::require(is_counter_id(id), "an item without an id gets a counter value", id);
    const std::string tag(menu_kind_tag(expected.kind));
    const auto text = call(*s.group, "text", json{{"rid", rid}, {"kind", tag}});
    fuzz::require(text.ok && text.value == expected.text, "an item reads back its cleaned text", text.error);
    const auto enabled = call(*s.group, "is_enabled", json{{"rid", rid}, {"kind", tag}});
    // A predefined item must refuse the question with exactly this error; a missing flag in
    // `expected` means just that.
    if (expected.enabled)
        fuzz::require(enabled.ok && enabled.value == *expected.enabled, "an item reads back its enabled flag");
    else
        fuzz::require(!enabled.ok && enabled.error == "unexpected menu item kind", "a predefined item has no flag");
    // Asked of each kind, not only check items, so the others have to answer with an error. The
    // left half makes ok and expected.checked agree, which is why the right half can dereference
    // the expected flag once ok is true.
    const auto checked = call(*s.group, "is_checked", json{{"rid", rid}});
    fuzz::require(checked.ok == expected.checked.has_value() && (!checked.ok || checked.value == *expected.checked),
                  "only a check item reads back a checked flag");
    if (expected.children) {
        // Each entry of the listing is a triple of resource id, item id and kind tag, so the kind
        // sits at index 2. The length is compared first so that the loop stays inside the listing.
        const auto items = call(*s.group, "items", json{{"rid", rid}, {"kind", tag}});
        fuzz::require(items.ok && items.value.size() == expected.children->size(), "a submenu keeps every child");
        for (std::size_t i = 0; i < expected.children->size(); ++i)
            fuzz::require(items.value[i][2] == menu_kind_tag((*expected.children)[i]),
                          "a submenu's children keep their kinds");
    }
    // Looks the handler up by the id the item really got, which also covers items whose id came
    // from the counter.
    if (expected.handler) {
        const auto channel = s.handlers.find(id);
        fuzz::require(channel && channel->id() == *expected.handler, "an item's handler is found by its id");
    }
}

void append_and_read_back(shell& s, const json& value, const std::expected<ItemDescriptor, std::string>& read) {
    // The empty "bar" menu from the shell's setup. Listing it before and after the append shows
    // whether anything was added.
    const auto& bar = s.existing[0];
    const auto before = call(*s.group, "items", json{{"rid", bar.rid}, {"kind", "Menu"}});
    const auto appended =
        call(*s.group, "append", json{{"rid", bar.rid}, {"kind", "Menu"}, {"items", json::array({value})}});
    const auto after = call(*s.group, "items", json{{"rid", bar.rid}, {"kind", "Menu"}});
    // When this check passes, the append is known to have failed, so control goes on into the next
    // block, which also makes sure that the menu has not grown.
    if (!read) {
        fuzz::require(!appended.ok && appended.error == bridge::invalid_args("items", "append", read.error()),
                      "a descriptor that fits no form fails the items argument", appended.error);
    }
    if (!appended.ok) {
        fuzz::require(after.value.size() == before.value.size(), "a failed append adds nothing");
        // Only for a descriptor that was read: then the failure came from building and needs one
        // of the known texts. For an unread one the text was already compared above.
        if (read)
            fuzz::require(known_build_error(appended.error), "a build fails with a menu, icon or id text",
                          appended.error);
        return;
    }
    fuzz::require(read.has_value() && appended.value.is_null(), "append answers null for a descriptor it read");
    fuzz::require(after.value.size() == before.value.size() + 1, "append adds one child per descriptor");
    // The new child is expected at the end of the listing. Its triple supplies the resource id and
    // item id for the commands that read it back.
    const auto& triple = after.value.back();
    auto expected = expect_built(s, *read);
    fuzz::require(triple[2] == menu_kind_tag(expected.kind), "a built item has the kind of its form");
    check_read_back(s, triple[0].get<std::uint32_t>(), triple[1].get<std::string>(), expected);
}

void new_and_read_back(shell& s, MenuKind kind, const json& value) {
    // The channel text carries the id 4242, which the checks below expect from the handler map. It
    // is passed for each kind, whatever the options hold.
    const json handler = "__CHANNEL__:4242";
    const auto made =
        call(*s.group, "new", json{{"kind", menu_kind_tag(kind)}, {"options", value}, {"handler", handler}});
    // Runs the options reader directly to learn what the command should have done, including the
    // error text it should wrap.
    const auto options = menu_building::read_new_options(value, kind);
    if (!options) {
        fuzz::require(!made.ok && made.error == bridge::invalid_args("options", "new", options.error()),
                      "options that cannot be read fail the options argument", made.error);
        return;
    }
    // Such options can be read but not built. Returning here is also what allows options->item to
    // be dereferenced further down.
    if (kind == MenuKind::predefined && !options->item) {
        fuzz::require(!made.ok && made.error == predefined_without_item_error(), "a predefined item needs its kind");
        return;
    }
    if (!made.ok) {
        fuzz::require(known_build_error(made.error), "a build fails with a menu, icon or id text", made.error);
        return;
    }
    fuzz::require(made.value.is_array() && made.value.size() == 2, "new answers the resource id and the id");
    const auto rid = made.value[0].get<std::uint32_t>();
    const auto id = made.value[1].get<std::string>();
    const std::string given_text = options->text.value_or("");
    // Starts from what a plain item would give: a missing text reads back as empty and a missing
    // enabled flag as true. The kinds that differ are adjusted below.
    expected_item expected{
        kind,         options->id, clean_item_text(given_text), options->enabled.value_or(true), std::nullopt,
        std::nullopt, 4242};
    if (kind == MenuKind::check)
        expected.checked = options->checked.value_or(false);
    // An id or enabled flag in the options has no effect on a predefined item: it gets a counter
    // id and has no flag to read.
    if (kind == MenuKind::predefined) {
        expected.id = std::nullopt;
        expected.text = predefined_text(*options->item, options->text);
        expected.enabled = std::nullopt;
    }
    if (kind == MenuKind::menu || kind == MenuKind::submenu) {
        std::vector<MenuKind> children;
        // Missing "items" count as an empty list, so a menu or submenu made without them must list
        // no children.
        for (const auto& child : options->items.value_or(std::vector<ItemDescriptor>{}))
            children.push_back(kind_of_form(child));
        expected.children = std::move(children);
    }
    if (kind != MenuKind::menu) {
        check_read_back(s, rid, id, expected);
        return;
    }
    // A menu has no text or flags: its id and children are all there is to read.
    if (expected.id)
        fuzz::require(id == *expected.id, "a menu keeps the id it was given", id);
    const auto items = call(*s.group, "items", json{{"rid", rid}, {"kind", "Menu"}});
    fuzz::require(items.ok && items.value.size() == expected.children->size(), "a menu keeps every child");
    const auto channel = s.handlers.find(id);
    fuzz::require(channel && channel->id() == 4242, "a menu's handler is found by its id");
}

// The other readers of menu arguments, each against the value it was given.
void check_readers(const json& value) {
    // A reader that returns nothing passes without a check here, except for the descriptor list at
    // the end, where refusals are compared as well.
    if (const auto kind = read_menu_kind(value))
        fuzz::require(value == menu_kind_tag(*kind), "a kind is read from its tag");
    // The integer test is needed beside the comparison, because a JSON 3.0 compares equal to 3.
    if (const auto position = menu_building::read_position(value))
        fuzz::require(value.is_number_integer() && value == *position, "a position is the integer given");
    if (const auto pair = menu_building::read_item_pair(value))
        fuzz::require(existing_fits(value) && value[0] == pair->rid && value[1] == menu_kind_tag(pair->kind),
                      "an item reference keeps its id and kind");
    // The point is an object whose key names the kind and whose value is a pair or an object with
    // x and y: {"Logical": [10, 20]} must give x 10, y 20 and physical false.
    if (const auto point = menu_building::read_popup_point(value)) {
        const auto& only = value.begin();
        fuzz::require(only.key() == (point->physical ? "Physical" : "Logical"), "a position keeps its kind");
        const auto& inner = only.value();
        const auto& x = inner.is_array() ? inner[0] : inner.at("x");
        const auto& y = inner.is_array() ? inner[1] : inner.at("y");
        fuzz::require(x.get<double>() == point->x && y.get<double>() == point->y, "a position keeps x and y");
    }
    // A predefined item comes as a bare string or as an object whose first key is the tag. An
    // object with null as its value carries no data, just like the bare string.
    if (const auto predefined = read_predefined_item(value)) {
        const std::string tag = value.is_string() ? value.get<std::string>() : value.begin().key();
        fuzz::require(predefined_tag(predefined->kind) == tag, "a predefined item is read from its tag");
        fuzz::require(predefined->about.has_value() ==
                          (predefined->kind == PredefinedKind::about && value.is_object() && !value.begin()->is_null()),
                      "only an About item carries data");
    }
    if (const auto icon = read_icon_value(value); icon && std::holds_alternative<NativeIconName>(*icon))
        fuzz::require(value == std::get<NativeIconName>(*icon).name, "a native icon is read from its name");
    // The loop below works out the expected outcome entry by entry. With a good entry followed by
    // two bad ones, the list must fail with the error of the second entry; an empty array must
    // give an empty list.
    const auto list = menu_building::read_descriptors(value);
    if (value.is_array()) {
        std::optional<std::string> first_failure;
        for (const auto& entry : value)
            if (auto read = read_item_descriptor(entry); !read) {
                first_failure = read.error();
                break;
            }
        fuzz::require(list.has_value() == !first_failure && (list || list.error() == *first_failure),
                      "a list of descriptors fails with its first descriptor that fits no form");
    } else {
        fuzz::require(!list.has_value(), "a list of descriptors is an array");
    }
}

// `budget` limits the depth and not the number of texts: siblings get the same budget and each
// level down has one less. Strings below the limit are skipped. For an object only the values are
// visited, not the keys.
void visit_texts(const json& value, int budget, auto&& each) {
    if (budget <= 0)
        return;
    if (value.is_string())
        each(value.get<std::string>());
    else if (value.is_structured())
        for (const auto& inner : value)
            visit_texts(inner, budget - 1, each);
}

// Each pass makes the value the only child of a new submenu, so `levels` submenus end up around it
// and 0 returns it unchanged.
json wrapped(json value, std::size_t levels) {
    for (std::size_t i = 0; i < levels; ++i)
        value = json{{"text", "level"}, {"items", json::array({std::move(value)})}};
    return value;
}

// Work that recursed once per level of a long chain would overrun the small stack and end the run,
// which is how such recursion shows.
void on_small_stack(const std::function<void()>& work) {
    fuzz::require(test_support::run_on_small_stack(work), "a thread starts");
}

// A submenu chain nested one level per step, as a page nests one with a request per level, as deep as a menu may
// nest and one level more, which is refused; then let go.
void nest_and_let_go(shell& s) {
    auto top = std::make_shared<submenu>(menu_ids_for(std::string("top")), "top", true);
    auto leaf = top;
    // Builds the chain from the top down: each new submenu is appended to the current deepest one
    // and then takes its place. All max_menu_nesting appends must succeed, so the one after the
    // loop is the first past the limit.
    for (std::size_t i = 0; i < max_menu_nesting; ++i) {
        auto next = std::make_shared<submenu>(menu_ids_for(std::string("level")), "level", true);
        fuzz::require(leaf->children().append({MenuKind::submenu, next}).has_value(), "a new submenu nests");
        leaf = std::move(next);
    }
    auto beyond = std::make_shared<submenu>(menu_ids_for(std::string("beyond")), "beyond", true);
    const auto refused = leaf->children().append({MenuKind::submenu, beyond});
    fuzz::require(!refused && refused.error() == too_deep_error(), "nesting past the limit is refused");
    // Drops the extra reference to the deepest submenu. With it still held, that submenu would
    // outlive the removal below and be released outside the small stack.
    leaf.reset();
    const auto table = s.tables.webview("main");
    // Moving `top` leaves the table entry as the owner of the chain, so removing the entry is what
    // lets it go.
    const auto rid = table->insert(resource_kind::submenu, std::move(top));
    on_small_stack([&] { fuzz::require(table->remove(rid), "the chain's entry is there to remove"); });
}

} // namespace

// FuzzedDataProvider takes integers from the end of the input and the remaining bytes from the
// front. The last byte therefore picks the kind for "new", the two before it the depth and chain
// choices, and everything ahead of them is the JSON text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    // One worker thread shared by all runs in the process; each shell only borrows it.
    static platform::worker_pool workers(1);
    FuzzedDataProvider data(bytes, size);
    const auto new_kind = static_cast<MenuKind>(data.ConsumeIntegralInRange(0, 5));
    const std::uint8_t depth_choice = data.ConsumeIntegral<std::uint8_t>();
    const std::uint8_t chain_choice = data.ConsumeIntegral<std::uint8_t>();
    const auto value = bridge::parse_page_json(data.ConsumeRemainingBytesAsString());
    if (!value)
        return 0;

    visit_texts(*value, 64, [](const std::string& text) { check_cleaning(text); });
    check_readers(*value);

    const auto read = read_item_descriptor(*value);
    // Worked out by the table apart from the reader, so that the two results can be held against
    // each other.
    const auto expected = expected_form(*value, 0);
    if (read) {
        check_descriptor(*value, *read, expected, 0);
    } else {
        // Covers a fitting value that was refused. The opposite case, a value read although no
        // form fits, is caught by the first check in check_descriptor.
        if (expected.form)
            fuzz::fail("a descriptor that fits a form is read", shown(*value));
        fuzz::require(read.error() == matches_no_form("a menu item"),
                      "a refused descriptor gets the none-of-the-forms text");
    }

    // The same value below a run of submenus: read the same while the nesting is within the limit.
    if (depth_choice >= 160) {
        // The choices 160 to 255 give 26 levels below the limit up to 69 past it; 186 lands
        // exactly on it. There an item as the innermost value is still read, while a submenu in
        // its place is one too deep. The limit must be at least 26, or the unsigned subtraction
        // wraps.
        const std::size_t levels = max_submenu_depth - 26 + (depth_choice - 160);
        const json deep = wrapped(*value, levels);
        const auto deep_read = read_item_descriptor(deep);
        const auto deep_expected = expected_form(deep, 0);
        fuzz::require(deep_read.has_value() == deep_expected.form.has_value(),
                      "a nested descriptor is read exactly when the table reads it", std::to_string(levels));
        // A refused descriptor has nothing to compare. One that was read is checked through all
        // the added levels, starting again at depth 0.
        if (deep_read)
            check_descriptor(deep, *deep_read, deep_expected, 0);
    }

    // Built anew for each input, so ids, handlers and menus from one run cannot affect the next.
    // Both build checks below share it.
    shell s(workers);
    append_and_read_back(s, *value, read);
    new_and_read_back(s, new_kind, *value);
    // Only 6 of the 256 values get here, so the long chain is built for a small share of the
    // inputs.
    if (chain_choice >= 250)
        nest_and_let_go(s);
    return 0;
}
