#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "menu/native_icon.hpp"
#include "menu/shortcut.hpp"
#include "resources/handle_table.hpp"

namespace velmora::native {

// The kind tag a command names a menu object by: "Menu", "MenuItem", "Predefined", "Submenu", "Check", "Icon".
enum class MenuKind { menu, menu_item, predefined, submenu, check, icon };

[[nodiscard]] std::string_view menu_kind_tag(MenuKind kind);
// The reason is the JSON reader's text for a value that is not one of the six tags.
[[nodiscard]] std::expected<MenuKind, std::string> read_menu_kind(const nlohmann::json& value);
// The handle table kind an object of this menu kind is registered under.
[[nodiscard]] resource_kind resource_kind_of(MenuKind kind);
// "unexpected menu item kind": a kind a command does not take, or "Menu" where an item is expected.
[[nodiscard]] std::string unexpected_menu_item_kind();

// The text id of a menu object; click events carry it. Ids need not be unique.
using ItemId = std::string;

// The next value of the one counter of the process, from 1 on: an item without an id of its own gets its decimal
// form. Menus and submenus draw a second value for their internal identity.
[[nodiscard]] std::uint64_t draw_item_counter();
[[nodiscard]] ItemId item_id_or_counter(std::optional<std::string> given);
struct menu_ids {
    ItemId id;
    std::uint64_t internal;
};
[[nodiscard]] menu_ids menu_ids_for(std::optional<std::string> given);

// What of an item's text a menu draws: at most this many characters, then an ellipsis. The item keeps its whole
// text; a page's label of megabytes would otherwise be laid out, in every place it is shown.
inline constexpr std::size_t max_drawn_characters = 256;
[[nodiscard]] std::string drawn_text(std::string_view text);

// "&&" is a literal ampersand, a lone "&" (a mnemonic marker elsewhere) is dropped, and "[~~]" also reads as "&".
[[nodiscard]] std::string clean_item_text(std::string_view text);

// A picture an item shows: a standard one by name, or an image that passed the icon checks.
using item_icon = std::variant<std::monostate, NativeIconName, std::shared_ptr<const image>>;

// The value under an item's "icon" key: a native icon name first, anything else as an image argument.
using icon_value = std::variant<NativeIconName, image_argument>;
[[nodiscard]] std::expected<icon_value, std::string> read_icon_value(const nlohmann::json& value);
// Resolves an image through the caller's table and checks it; a native icon name needs neither.
[[nodiscard]] std::expected<item_icon, std::string> resolve_icon(const icon_value& value,
                                                                 const HandleTable::locked& table);

enum class item_change { text, enabled, checked, shortcut, icon };

// Told of every change that the places showing an item must follow. The widget layer implements it; the model
// knows nothing of widgets.
class item_observer {
public:
    virtual ~item_observer() = default;
    virtual void on_item_changed(item_change what) = 0;
};

// The state of a plain, check or icon item or a submenu's own entry, as the page sees it. Main thread only, like
// every native menu object.
class menu_item {
public:
    // The shortcut given here is not checked: an item that no menu accelerator can carry is refused only when it is
    // placed into a menu.
    menu_item(MenuKind kind, ItemId id, std::string_view text, bool enabled,
              std::optional<KeyShortcut> shortcut = std::nullopt);

    [[nodiscard]] MenuKind kind() const { return m_kind; }
    [[nodiscard]] const ItemId& id() const { return m_id; }
    [[nodiscard]] const std::string& text() const { return m_text; }
    [[nodiscard]] bool enabled() const { return m_enabled; }
    [[nodiscard]] bool checked() const { return m_checked; }
    [[nodiscard]] const std::optional<KeyShortcut>& shortcut() const { return m_shortcut; }
    [[nodiscard]] const item_icon& icon() const { return m_icon; }

    // The text is cleaned first.
    void set_text(std::string_view text);
    void set_enabled(bool enabled);
    void set_checked(bool checked);
    // A shortcut no menu accelerator can carry fails and changes nothing. Clearing it tells no one: the places
    // already showing the item keep their shortcut; only places made afterwards show none.
    [[nodiscard]] std::expected<void, std::string> set_shortcut(std::optional<KeyShortcut> shortcut);
    void set_icon(item_icon icon);

    // The click handler registered with the item stays registered while the item lives.
    void keep_handler(std::shared_ptr<const void> lease) { m_handler = std::move(lease); }

    // The observer must outlive its registration; the widget layer removes it when its widget goes.
    void add_observer(item_observer* observer);
    void remove_observer(item_observer* observer);

private:
    void notify(item_change what);

    MenuKind m_kind;
    ItemId m_id;
    std::string m_text;
    bool m_enabled;
    bool m_checked = false;
    std::optional<KeyShortcut> m_shortcut;
    item_icon m_icon;
    std::vector<item_observer*> m_observers;
    std::shared_ptr<const void> m_handler;
};

} // namespace velmora::native
