/*
 * Turns a JSON value into a typed menu item descriptor without creating a menu object. Control
 * enters at `read_item_descriptor` and goes to `read_descriptor`, which offers the value to one
 * form reader after another; `submenu` calls back into it for its nested entries. The form readers
 * fetch keys through two shared helpers, so a missing or unreadable key means "this form does not
 * fit", not an error. The one thing a failed reader leaves behind is the `nesting` flag, which
 * ends the search instead of letting it move on to the next form.
 */
#include "menu/item_descriptor.hpp"

#include "bridge/arguments.hpp"
#include "bridge/channel.hpp"

namespace velmora::native {

namespace {

// Each form reader answers "does not fit" as nullopt; only the caller words the failure.
using fit = std::optional<ItemDescriptor>;

// A key that must be there, read with `read`; nullopt when missing or unreadable.
template <typename Reader>
auto required_key(const nlohmann::json& object, const char* key, Reader&& read)
    -> std::optional<typename std::invoke_result_t<Reader, const nlohmann::json&>::value_type> {
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    // A null is not taken as missing here, unlike in `optional_key`: it goes to `read`, which
    // decides whether it fits.
    auto value = read(*it);
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

// A key that may be missing or null (absent); false when it is there but unreadable.
template <typename T, typename Reader>
bool optional_key(const nlohmann::json& object, const char* key, Reader&& read, std::optional<T>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    auto value = read(*it);
    if (!value)
        return false;
    // Reached only with a value that was read. On the other paths `out` is untouched, so a field
    // the caller left empty stays empty.
    out = std::move(*value);
    return true;
}

constexpr auto read_text = &bridge::read_value<std::string>;
constexpr auto read_flag = &bridge::read_value<bool>;

std::optional<item_fields> read_item_fields(const nlohmann::json& object) {
    auto text = required_key(object, "text", read_text);
    if (!text)
        return std::nullopt;
    item_fields fields{std::move(*text), {}, {}, {}, {}};
    // One optional key that is present but unreadable makes the whole form not fit, so an item is
    // not built with that setting silently dropped.
    if (!optional_key(object, "id", read_text, fields.id) ||
        !optional_key(object, "enabled", read_flag, fields.enabled) ||
        !optional_key(object, "accelerator", read_text, fields.accelerator) ||
        !optional_key(object, "handler", &bridge::parse_channel_value, fields.handler))
        return std::nullopt;
    return fields;
}

fit existing_item(const nlohmann::json& value) {
    // The exact length matters: an array of one or three entries is not cut or padded, it simply
    // fits no form.
    if (!value.is_array() || value.size() != 2)
        return std::nullopt;
    auto rid = bridge::read_value<std::uint32_t>(value[0]);
    auto kind = read_menu_kind(value[1]);
    if (!rid || !kind)
        return std::nullopt;
    return ItemDescriptor{existing_item_descriptor{*rid, *kind}};
}

fit predefined_item(const nlohmann::json& object) {
    auto item = required_key(object, "item", &read_predefined_item);
    if (!item)
        return std::nullopt;
    predefined_item_descriptor descriptor{std::move(*item), {}};
    if (!optional_key(object, "text", read_text, descriptor.text))
        return std::nullopt;
    return ItemDescriptor{std::move(descriptor)};
}

fit check_item(const nlohmann::json& object) {
    auto checked = required_key(object, "checked", read_flag);
    if (!checked)
        return std::nullopt;
    auto fields = read_item_fields(object);
    if (!fields)
        return std::nullopt;
    return ItemDescriptor{check_item_descriptor{std::move(*fields), *checked}};
}

fit icon_item(const nlohmann::json& object) {
    auto icon = required_key(object, "icon", &read_icon_value);
    if (!icon)
        return std::nullopt;
    auto fields = read_item_fields(object);
    if (!fields)
        return std::nullopt;
    return ItemDescriptor{icon_item_descriptor{std::move(*fields), std::move(*icon)}};
}

// Set once a submenu is nested too deep: the whole descriptor is refused rather than read as some other form.
struct nesting {
    bool too_deep = false;
};

// Declared ahead because `submenu` and `read_descriptor` call each other.
fit read_descriptor(const nlohmann::json& value, std::size_t depth, nesting& state);

fit submenu(const nlohmann::json& object, std::size_t depth, nesting& state) {
    auto text = required_key(object, "text", read_text);
    auto items = object.find("items");
    if (!text || items == object.end() || !items->is_array())
        return std::nullopt;
    // Tested after the shape, so only a value that really looks like a submenu sets the flag. The
    // outermost has depth 0: submenus at depths 0 to 255 are read, one at depth 256 is refused,
    // while a plain item at depth 256 still fits.
    if (depth >= max_submenu_depth) {
        state.too_deep = true;
        return std::nullopt;
    }
    submenu_descriptor descriptor{std::move(*text), {}, {}, {}, {}};
    if (!optional_key(object, "id", read_text, descriptor.id) ||
        !optional_key(object, "enabled", read_flag, descriptor.enabled) ||
        !optional_key(object, "icon", &read_icon_value, descriptor.icon))
        return std::nullopt;
    descriptor.items.reserve(items->size());
    for (const auto& entry : *items) {
        auto child = read_descriptor(entry, depth + 1, state);
        // One entry that fits no form makes this form not fit either; the children read so far are
        // dropped with `descriptor`.
        if (!child)
            return std::nullopt;
        descriptor.items.push_back(std::move(*child));
    }
    return ItemDescriptor{std::move(descriptor)};
}

fit plain_item(const nlohmann::json& object) {
    auto fields = read_item_fields(object);
    if (!fields)
        return std::nullopt;
    return ItemDescriptor{plain_item_descriptor{std::move(*fields)}};
}

// The order decides the result because unlisted keys are ignored. `{"text": "Wrap", "checked":
// true}` would also fit a plain item and lose its check mark, so the check form is tried earlier
// and the plain form, which asks for nothing but `text`, comes last.
fit read_descriptor(const nlohmann::json& value, std::size_t depth, nesting& state) {
    if (auto found = existing_item(value))
        return found;
    if (!value.is_object())
        return std::nullopt;
    if (auto found = predefined_item(value))
        return found;
    if (auto found = check_item(value))
        return found;
    if (auto found = icon_item(value))
        return found;
    if (auto found = submenu(value, depth, state))
        return found;
    // A submenu also has a `text`, so without this stop one nested too deep would be read as a
    // plain item and lose its children. The flag stays set, so each enclosing level gives up here
    // in turn.
    if (state.too_deep)
        return std::nullopt;
    return plain_item(value);
}

} // namespace

std::expected<ItemDescriptor, std::string> read_item_descriptor(const nlohmann::json& value) {
    nesting state;
    if (auto descriptor = read_descriptor(value, 0, state))
        return std::move(*descriptor);
    return std::unexpected(matches_no_form("a menu item"));
}

} // namespace velmora::native
