/*
 * Turns what a page sends about menu items into values, and keeps the state of one item. Kind tags
 * and icon values are read from JSON, ids come from the page or from a counter shared by the
 * process, and label text is cleaned before it is stored. A setter stores first and then notifies,
 * so an observer that reads the item back sees the new value. An icon takes two steps: it is read
 * without the handle table, then resolved with it.
 */
#include "menu/menu_item.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include "bridge/try.hpp"

namespace velmora::native {

namespace {

// Tags are compared byte for byte, so "Menu" is known and "menu" is not. The error text in
// read_menu_kind lists the same tags by hand and has to change together with this table.
constexpr std::array<std::pair<std::string_view, MenuKind>, 6> kind_tags{{
    {"Menu", MenuKind::menu},
    {"MenuItem", MenuKind::menu_item},
    {"Predefined", MenuKind::predefined},
    {"Submenu", MenuKind::submenu},
    {"Check", MenuKind::check},
    {"Icon", MenuKind::icon},
}};

std::atomic<std::uint64_t> item_counter{1};

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as an empty one matches everywhere.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::string_view menu_kind_tag(MenuKind kind) {
    for (const auto& [tag, k] : kind_tags)
        if (k == kind)
            return tag;
    return {};
}

std::expected<MenuKind, std::string> read_menu_kind(const nlohmann::json& value) {
    // The type is tested first because get_ref throws when the JSON value is not a string.
    if (!value.is_string())
        return std::unexpected("type must be string, but is " + std::string(value.type_name()));
    const auto& text = value.get_ref<const std::string&>();
    for (const auto& [tag, kind] : kind_tags)
        if (tag == text)
            return kind;
    return std::unexpected("unknown menu kind `" + text +
                           "`, expected one of `Menu`, `MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`");
}

resource_kind resource_kind_of(MenuKind kind) {
    switch (kind) {
    case MenuKind::menu:
        return resource_kind::menu;
    case MenuKind::menu_item:
        return resource_kind::menu_item;
    case MenuKind::predefined:
        return resource_kind::predefined_menu_item;
    case MenuKind::submenu:
        return resource_kind::submenu;
    case MenuKind::check:
        return resource_kind::check_menu_item;
    case MenuKind::icon:
        return resource_kind::icon_menu_item;
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return resource_kind::menu_item;
}

std::string unexpected_menu_item_kind() {
    return "unexpected menu item kind";
}

std::uint64_t draw_item_counter() {
    return item_counter.fetch_add(1);
}

ItemId item_id_or_counter(std::optional<std::string> given) {
    // Presence decides, not content: an empty id from the page is kept as it is and draws no
    // number.
    if (given)
        return std::move(*given);
    return std::to_string(draw_item_counter());
}

menu_ids menu_ids_for(std::optional<std::string> given) {
    // The id is settled before the internal number is drawn. On a fresh counter, no given id
    // yields id "1" and internal 2, while a given "file" yields "file" and internal 1.
    ItemId id = item_id_or_counter(std::move(given));
    return {std::move(id), draw_item_counter()};
}

std::string drawn_text(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A character starts at every byte that does not continue one.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            continue;
        // True at the start of character 257, so the cut falls between whole UTF-8 characters. A
        // text of exactly 256 characters never gets here and comes back without an ellipsis.
        if (characters++ == max_drawn_characters)
            return std::string(text.substr(0, at)) + "\u2026";
    }
    return std::string(text);
}

std::string clean_item_text(std::string_view text) {
    std::string out(text);
    // Pairs are set aside before lone markers are erased, or both halves of a pair would go too.
    // "&Save && Quit" becomes "&Save [~~] Quit", then "Save [~~] Quit", then "Save & Quit".
    replace_all(out, "&&", "[~~]");
    std::erase(out, '&');
    replace_all(out, "[~~]", "&");
    return out;
}

std::expected<icon_value, std::string> read_icon_value(const nlohmann::json& value) {
    if (value.is_string()) {
        if (auto icon = find_native_icon(value.get_ref<const std::string&>()))
            return *icon;
    }
    // A string that is no native icon name also ends up here, so it can still be an image
    // argument.
    auto image = read_image_argument(value);
    if (!image)
        return std::unexpected(matches_no_form("an icon"));
    return std::move(*image);
}

std::expected<item_icon, std::string> resolve_icon(const icon_value& value, const HandleTable::locked& table) {
    if (const auto* name = std::get_if<NativeIconName>(&value))
        return *name;
    VELMORA_TRY(picture, resolve_image(std::get<image_argument>(value), table));
    VELMORA_TRY_VOID(check_icon_pixels(**picture));
    return std::move(*picture);
}

menu_item::menu_item(MenuKind kind, ItemId id, std::string_view text, bool enabled, std::optional<KeyShortcut> shortcut)
    : m_kind(kind), m_id(std::move(id)), m_text(clean_item_text(text)), m_enabled(enabled),
      m_shortcut(std::move(shortcut)) {}

void menu_item::set_text(std::string_view text) {
    m_text = clean_item_text(text);
    notify(item_change::text);
}

void menu_item::set_enabled(bool enabled) {
    // There is no comparison with the old value: setting the same state again still tells the
    // observers.
    m_enabled = enabled;
    notify(item_change::enabled);
}

void menu_item::set_checked(bool checked) {
    m_checked = checked;
    notify(item_change::checked);
}

std::expected<void, std::string> menu_item::set_shortcut(std::optional<KeyShortcut> shortcut) {
    if (shortcut) {
        if (auto usable = check_key_equivalent(*shortcut); !usable)
            return usable;
    }
    m_shortcut = shortcut;
    if (m_shortcut)
        notify(item_change::shortcut);
    return {};
}

void menu_item::set_icon(item_icon icon) {
    m_icon = std::move(icon);
    notify(item_change::icon);
}

void menu_item::add_observer(item_observer* observer) {
    m_observers.push_back(observer);
}

void menu_item::remove_observer(item_observer* observer) {
    // Drops every registration of this observer. One that was added twice is told twice per
    // change, yet a single removal ends both.
    std::erase(m_observers, observer);
}

void menu_item::notify(item_change what) {
    // A copy: an observer may unregister itself while it is told.
    auto observers = m_observers;
    for (auto* observer : observers)
        observer->on_item_changed(what);
}

} // namespace velmora::native
