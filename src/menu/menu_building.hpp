/*
 * Turns JSON from the page into typed values, and those values into menu objects. The readers
 * check the shape of their input and return an error text when it is wrong, which a command can
 * pass on as its answer. item_builder sends a descriptor through build to the make overload for
 * its form; a submenu goes on through fill and back into build, so nested menus are made by
 * recursion. The builder looks up icons and existing items in a table its caller has already
 * locked, so it is of use only while that lock is held. find_container and child_from_table go
 * from a resource id's entry back to the object behind it.
 */
#pragma once

// How the menu group reads its arguments and builds items from descriptors against one locked handle table.

#include <array>
#include <initializer_list>
#include <variant>

#include "bridge/arguments.hpp"
#include "bridge/try.hpp"
#include "menu/item_descriptor.hpp"
#include "menu/menu_commands.hpp"

namespace velmora::native::menu_building {

using bridge::arguments;
using nlohmann::json;
using answer = std::expected<json, std::string>;

inline constexpr std::string_view no_webview = "failed to acquire webview reference";

// The item as a menu child, from the table's entry found as an item kind: every item kind is a `menu_item`.
inline menu_child child_from_table(MenuKind kind, const resource& object) {
    // The kind must be the one the entry was looked up under, because it is stored in the child as
    // given and not compared with the object here.
    return {kind, resource_as<menu_item>(object)};
}

// The rid and the kind tag are the pair later commands ask for to name the item; the id between
// them is the item's own.
inline json child_triple(std::uint32_t rid, const menu_child& child) {
    return json::array({rid, child.item->id(), menu_kind_tag(child.kind)});
}

// Reading a signed number first lets a negative one get its own message: -1 gives "invalid value:
// integer `-1`, expected usize", where a direct cast would wrap to a huge index. No upper bound is
// checked, as only the caller knows the container's size.
inline std::expected<std::size_t, std::string> read_position(const json& value) {
    VELMORA_TRY(number, bridge::read_value<std::int64_t>(value));
    if (*number < 0)
        return std::unexpected("invalid value: integer `" + std::to_string(*number) + "`, expected usize");
    return static_cast<std::size_t>(*number);
}

// Keeps the order of the array. The first bad entry fails the whole list, so a caller never sees
// part of it; an empty array gives an empty vector.
inline std::expected<std::vector<ItemDescriptor>, std::string> read_descriptors(const json& value) {
    if (!value.is_array())
        return std::unexpected("invalid type: " + std::string(value.type_name()) + ", expected a sequence");
    std::vector<ItemDescriptor> items;
    items.reserve(value.size());
    for (const auto& entry : value) {
        VELMORA_TRY(item, read_item_descriptor(entry));
        items.push_back(std::move(*item));
    }
    return items;
}

// Takes exactly [rid, kind]. A wrong shape gets the general message, while a bad rid or kind
// inside a good pair passes on its reader's own error. The kind for a whole menu is let through
// here and has to be refused by the caller.
inline std::expected<existing_item_descriptor, std::string> read_item_pair(const json& value) {
    const auto none = [] { return std::unexpected(matches_no_form("a menu item reference")); };
    if (!value.is_array() || value.size() != 2)
        return none();
    VELMORA_TRY(rid, bridge::read_value<std::uint32_t>(value[0]));
    VELMORA_TRY(kind, read_menu_kind(value[1]));
    return existing_item_descriptor{*rid, *kind};
}

// "Physical" points are divided by the window's scale factor once it is known; "Logical" ones are used as given.
struct popup_point {
    // Stays in the result because the scale factor is not known while arguments are read; popup
    // applies it later.
    bool physical = false;
    double x = 0, y = 0;
};

// Takes one tagged point, such as {"Physical": [300, 150]} or {"Logical": {"x": 10.5, "y": 20}}.
// The tag decides both how the numbers are read and whether they are scaled later.
inline std::expected<popup_point, std::string> read_popup_point(const json& value) {
    const auto none = [] { return std::unexpected(matches_no_form("a position")); };
    if (!value.is_object() || value.size() != 1)
        return none();
    // The size check above makes begin() the one and only member; on an empty object it could not
    // be dereferenced.
    const auto only = value.begin();
    const bool physical = only.key() == "Physical";
    if (!physical && only.key() != "Logical")
        return none();
    const json& inner = only.value();
    const json *x = nullptr, *y = nullptr;
    // An array must hold exactly two values, while an object needs x and y and may carry other
    // keys, which are ignored. Pointers are kept so that the number checks below are written once
    // for both shapes.
    if (inner.is_array() && inner.size() == 2) {
        x = &inner[0];
        y = &inner[1];
    } else if (inner.is_object() && inner.contains("x") && inner.contains("y")) {
        x = &inner["x"];
        y = &inner["y"];
    } else {
        return none();
    }
    popup_point point{physical, 0, 0};
    // Pairs each source value with its target field. x comes first, so when both are bad its error
    // is the one returned.
    for (auto [from, to] : {std::pair{x, &point.x}, std::pair{y, &point.y}}) {
        if (physical) {
            VELMORA_TRY(n, bridge::read_value<std::int64_t>(*from));
            // The 64-bit read leaves room to see a number that is too large: 2147483648 is read
            // whole and then refused, instead of wrapping to a negative coordinate. Logical points
            // have no such limit.
            if (*n < INT32_MIN || *n > INT32_MAX)
                return std::unexpected("invalid value: integer `" + std::to_string(*n) + "`, expected i32");
            *to = static_cast<double>(*n);
        } else {
            VELMORA_TRY(n, bridge::read_value<double>(*from));
            *to = *n;
        }
    }
    return point;
}

// The options of "new", each read when present; a null key is absent.
struct new_options {
    // An empty optional means the page gave nothing, which is kept apart from an empty text or
    // false so that defaults can be chosen later, per kind.
    std::optional<std::string> id, text, accelerator;
    std::optional<bool> enabled, checked;
    std::optional<predefined_item_spec> item;
    std::optional<icon_value> icon;
    std::optional<std::vector<ItemDescriptor>> items;
};

// Whether an option key means anything to the kind being made; the others are not read at all.
inline bool uses_option(MenuKind kind, std::string_view key) {
    using enum MenuKind;
    // These three kinds are the ones built from item_fields, which is why they share "enabled" and
    // "accelerator".
    const bool item_like = kind == menu_item || kind == check || kind == icon;
    if (key == "id")
        return kind != predefined;
    // Predefined items count here too, since a given text replaces their default one.
    if (key == "text")
        return kind != menu;
    if (key == "enabled")
        return item_like || kind == submenu;
    if (key == "checked")
        return kind == check;
    if (key == "accelerator")
        return item_like;
    if (key == "item")
        return kind == predefined;
    if (key == "icon")
        return kind == icon || kind == submenu;
    if (key == "items")
        return kind == menu || kind == submenu;
    return false;
}

// The kind must be known beforehand, because it decides which keys are looked at. Null gives a
// result with every option empty; any other value that is not an object is an error.
inline std::expected<new_options, std::string> read_new_options(const json& value, MenuKind kind) {
    new_options options;
    if (value.is_null())
        return options;
    if (!value.is_object())
        return std::unexpected("invalid type: " + std::string(value.type_name()) + ", expected struct NewOptions");
    // A key that is unused, missing or null reports success and leaves its output empty. A wrong
    // type under an unused key is therefore no error: {"checked": "yes"} passes for a submenu and
    // fails for a check item.
    auto field = [&]<typename T, typename Reader>(const char* key, std::optional<T>& out,
                                                  Reader read) -> std::expected<void, std::string> {
        if (!uses_option(kind, key))
            return {};
        auto it = value.find(key);
        if (it == value.end() || it->is_null())
            return {};
        VELMORA_TRY(read_value, read(*it));
        out = std::move(*read_value);
        return {};
    };
    const auto text = &bridge::read_value<std::string>;
    const auto flag = &bridge::read_value<bool>;
    // The braced list runs all eight reads, left to right, before the loop looks at the first
    // result. The error returned is the first in this order: with both "text" and "enabled" bad,
    // the one for "text" wins.
    for (auto read : {field("id", options.id, text), field("text", options.text, text),
                      field("accelerator", options.accelerator, text), field("enabled", options.enabled, flag),
                      field("checked", options.checked, flag), field("item", options.item, &read_predefined_item),
                      field("icon", options.icon, &read_icon_value), field("items", options.items, &read_descriptors)})
        VELMORA_TRY_VOID(std::move(read));
    return options;
}

// Makes items from descriptors against one locked table, registering their handlers as it goes.
class item_builder {
public:
    // Keeps references only, so the services, the lock and the label must all outlive the builder.
    item_builder(const menu_services& services, const HandleTable::locked& table, const std::string& webview)
        : m_services(services), m_table(table), m_webview(webview) {}

    // Overload resolution on the form's type picks the make function, so a new form added to the
    // variant does not compile until it has one.
    std::expected<menu_child, std::string> build(const ItemDescriptor& descriptor) {
        return std::visit([this](const auto& form) { return make(form); }, descriptor.form);
    }

    // The page's About data, or the application's own name and version when it gave none.
    std::expected<std::optional<about_panel>, std::string> about_of(const predefined_item_spec& spec) {
        // Two layers of result: an empty optional is a success meaning the item has no panel,
        // while an error means the given About data could not be used.
        if (spec.kind != PredefinedKind::about)
            return std::nullopt;
        if (!spec.about)
            return about_panel{m_services.product_name, m_services.version, {}, {}, {}, nullptr};
        const AboutInfo& info = *spec.about;
        about_panel panel{info.name, info.version, info.short_version, info.copyright, info.credits, nullptr};
        // The picture is resolved through the table already locked and its pixels are checked
        // before the panel takes it. A failure in either step fails the whole item instead of
        // leaving out the icon.
        if (info.icon) {
            VELMORA_TRY(picture, resolve_image(*info.icon, m_table));
            VELMORA_TRY_VOID(check_icon_pixels(**picture));
            panel.icon = std::move(*picture);
        }
        return panel;
    }

    // Makes no new item: the child refers to the object already registered under that rid. A whole
    // menu is refused before the lookup, so the error is about the kind even when the rid is
    // unknown.
    std::expected<menu_child, std::string> make(const existing_item_descriptor& form) {
        if (form.kind == MenuKind::menu)
            return std::unexpected(unexpected_menu_item_kind());
        VELMORA_TRY(found, m_table.find(form.rid, resource_kind_of(form.kind)));
        return child_from_table(form.kind, *found);
    }

    std::expected<menu_child, std::string> make(const predefined_item_descriptor& form) {
        // Empty for every kind but about, and passed on to the item's constructor in both cases.
        VELMORA_TRY(about, about_of(form.item));
        const auto kind = form.item.kind;
        // A separator takes no text.
        std::string text = form.text && kind != PredefinedKind::separator
                               ? *form.text
                               : predefined_default_text(kind, m_services.product_name);
        return menu_child{MenuKind::predefined, std::make_shared<predefined_menu_item>(kind, text, std::move(*about))};
    }

    // Plain, check and icon items all go through make_item; they differ in the kind, the starting
    // check state and whether an icon is passed, with null meaning none.
    std::expected<menu_child, std::string> make(const plain_item_descriptor& form) {
        return make_item(MenuKind::menu_item, form.fields, false, nullptr);
    }
    std::expected<menu_child, std::string> make(const check_item_descriptor& form) {
        return make_item(MenuKind::check, form.fields, form.checked, nullptr);
    }
    std::expected<menu_child, std::string> make(const icon_item_descriptor& form) {
        return make_item(MenuKind::icon, form.fields, false, &form.icon);
    }

    // The children are filled in before the submenu is handed to anyone, so an error at any depth
    // drops the half-made submenu instead of attaching it. "enabled" counts as true when not
    // given.
    std::expected<menu_child, std::string> make(const submenu_descriptor& form) {
        auto made = std::make_shared<submenu>(menu_ids_for(form.id), form.text, form.enabled.value_or(true));
        if (form.icon) {
            VELMORA_TRY(icon, resolve_icon(*form.icon, m_table));
            made->set_icon(std::move(*icon));
        }
        VELMORA_TRY_VOID(fill(made->children(), form.items));
        return menu_child{MenuKind::submenu, std::move(made)};
    }

    // Stops at the first item that cannot be built or that the container refuses. Items added
    // before it stay in children, so a caller has to drop the container on error, as the submenu
    // form and "new" do by returning.
    std::expected<void, std::string> fill(menu_children& children, const std::vector<ItemDescriptor>& items) {
        for (const auto& descriptor : items) {
            VELMORA_TRY(child, build(descriptor));
            if (auto added = children.append(std::move(*child)); !added)
                return added;
        }
        return {};
    }

private:
    // The icon is resolved before the item exists, so a bad one returns an error before any
    // handler has been registered.
    std::expected<menu_child, std::string> make_item(MenuKind kind, const item_fields& fields, bool checked,
                                                     const icon_value* icon_given) {
        std::optional<KeyShortcut> shortcut;
        // A text the grammar refuses is no shortcut at all, and no error.
        if (fields.accelerator)
            if (auto parsed = parse_shortcut(*fields.accelerator))
                shortcut = *parsed;
        std::optional<item_icon> icon;
        if (icon_given) {
            VELMORA_TRY(resolved, resolve_icon(*icon_given, m_table));
            icon = std::move(*resolved);
        }
        // The item settles its own id, given or counted, and the handler below is registered under
        // made->id(); that is why the item has to be made first.
        auto made = std::make_shared<menu_item>(kind, item_id_or_counter(fields.id), fields.text,
                                                fields.enabled.value_or(true), shortcut);
        if (checked)
            made->set_checked(true);
        if (icon)
            made->set_icon(std::move(*icon));
        // The item keeps what handlers.set returns, which ties the registration to the item. Items
        // made for "new" carry no handler in their fields, because that command registers one
        // itself.
        if (fields.handler)
            made->keep_handler(
                m_services.handlers.set(made->id(), m_services.make_channel(*fields.handler, m_webview)));
        return menu_child{kind, std::move(made)};
    }

    const menu_services& m_services;
    const HandleTable::locked& m_table;
    const std::string& m_webview;
};

// The menu or submenu a container command names, kept alive by its owner.
inline std::expected<std::shared_ptr<menu_children>, std::string> find_container(const HandleTable::locked& table,
                                                                                 std::uint32_t rid, MenuKind kind) {
    // Only a menu or a submenu has children. Each is looked up under its own resource kind, and
    // any other kind is refused below without touching the table.
    if (kind == MenuKind::menu) {
        VELMORA_TRY(found, table.find_as<menu>(rid, resource_kind::menu));
        return children_of(*found);
    }
    if (kind == MenuKind::submenu) {
        VELMORA_TRY(found, table.find_as<submenu>(rid, resource_kind::submenu));
        return children_of(*found);
    }
    return std::unexpected(unexpected_menu_item_kind());
}

// An empty list accepts nothing.
inline bool accepts(MenuKind kind, std::initializer_list<MenuKind> kinds) {
    for (auto k : kinds)
        if (k == kind)
            return true;
    return false;
}

} // namespace velmora::native::menu_building
