#pragma once

// Menus and submenus: ordered children that the widget layer shows, in as many places as a menu is shown. Like
// every native menu object, they are read and changed on the main thread only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "menu/menu_item.hpp"
#include "menu/predefined_item.hpp"

namespace velmora::native {

// The fixed ids that make a submenu of the application menu its Window or Help menu.
inline constexpr std::string_view window_menu_id = "__velmora_window_menu__";
inline constexpr std::string_view help_menu_id = "__velmora_help_menu__";

// "menu error: " and the menu layer's own text.
[[nodiscard]] std::string menu_error(std::string_view text);
[[nodiscard]] std::string not_a_child_error();
[[nodiscard]] std::string position_past_end_error(std::size_t position, std::size_t count);
[[nodiscard]] std::string submenu_inside_itself_error();
[[nodiscard]] std::string predefined_without_item_error();

// What a menu may cost to show. Every place an item is shown is one entry, so a submenu placed twice counts twice,
// and a page can otherwise build a small structure that expands to millions of entries. Both bounds hold for every
// menu and submenu at all times, so whatever the widget layer draws stays within them.
inline constexpr std::uint64_t max_shown_entries = 25'000;
inline constexpr std::size_t max_menu_nesting = 64;
[[nodiscard]] std::string too_many_entries_error();
[[nodiscard]] std::string too_deep_error();
// A page opens a pop-up itself, and the toolkit lays out every entry of the opened list before it shows it, at a cost
// that grows faster than the list: a pop-up's own list is held to far fewer entries than a menu may have.
inline constexpr std::size_t max_popup_entries = 1'000;
[[nodiscard]] std::string popup_too_long_error();

// What an About item opens its panel with: exactly the entries present.
struct about_panel {
    std::optional<std::string> name, version, short_version, copyright, credits;
    std::shared_ptr<const image> icon;
};

// A standard item. Its text is kept in the item state it shares with the other kinds; its shortcut is the standard
// one and cannot be changed.
class predefined_menu_item : public menu_item {
public:
    predefined_menu_item(PredefinedKind kind, std::string_view text, std::optional<about_panel> about);
    [[nodiscard]] PredefinedKind predefined() const { return m_predefined; }
    [[nodiscard]] const std::optional<about_panel>& about() const { return m_about; }

private:
    PredefinedKind m_predefined;
    std::optional<about_panel> m_about;
};

// One place in a menu's list. Every item kind is a `menu_item`; `kind` says which one it is.
struct menu_child {
    MenuKind kind;
    std::shared_ptr<menu_item> item;
};

// The object as the handle table holds it: as its most derived type, which the child's kind names.
[[nodiscard]] resource table_object(const menu_child& child);

// Told when children come and go, so that every shown copy of the list follows.
class children_observer {
public:
    virtual ~children_observer() = default;
    virtual void on_child_inserted(std::size_t index) = 0;
    virtual void on_child_removed(std::size_t index) = 0;
};

class submenu;
struct list_above;

// The ordered children of a menu or a submenu.
class menu_children {
public:
    menu_children() = default;
    menu_children(const menu_children&) = delete;
    menu_children& operator=(const menu_children&) = delete;
    ~menu_children();

    [[nodiscard]] const std::vector<menu_child>& list() const { return m_children; }
    [[nodiscard]] std::size_t size() const { return m_children.size(); }
    // How many entries showing this list takes, with every submenu expanded in every place it sits.
    [[nodiscard]] std::uint64_t shown_entries() const { return m_entries; }
    // How many levels of submenus lie below this list.
    [[nodiscard]] std::size_t depth_below() const { return m_height; }

    // Refuses a position past the end, a shortcut no menu accelerator can carry, a submenu that holds this list (a
    // cycle would have no end to show), and a child that would take this list or any list it is shown in past the
    // bounds above. Costs the number of lists this one is shown in, not the size of the structure.
    [[nodiscard]] std::expected<void, std::string> insert(std::size_t at, menu_child child);
    [[nodiscard]] std::expected<void, std::string> append(menu_child child) {
        return insert(m_children.size(), std::move(child));
    }
    menu_child remove_at(std::size_t at);
    [[nodiscard]] std::optional<std::size_t> index_of(const menu_item* item) const;

    void add_observer(children_observer* observer);
    void remove_observer(children_observer* observer);

private:
    friend class submenu;
    // Empties the list without telling the observers: only for a list that is going away, which has none left.
    [[nodiscard]] std::vector<menu_child> release_all();
    // This list and every list it is shown in, each below the lists it is shown in, with the number of places.
    [[nodiscard]] std::vector<list_above> lists_above_this();
    // Carries a child's weight up the lists above; `sign` adds or takes away.
    void account(const std::vector<list_above>& order, bool nested, std::uint64_t entries, std::size_t depth, int sign);

    std::vector<menu_child> m_children;
    std::vector<children_observer*> m_observers;
    // The lists this list's submenu is placed in, once per place; empty for a menu and a free submenu.
    std::vector<menu_children*> m_parents;
    std::uint64_t m_entries = 0;
    std::size_t m_height = 0;
    // The depths of the submenus placed here, each counted, so that a removal finds the new deepest at once.
    std::map<std::size_t, std::size_t> m_child_depths;
};

class submenu : public menu_item {
public:
    submenu(menu_ids ids, std::string_view text, bool enabled);
    submenu(const submenu&) = delete;
    submenu& operator=(const submenu&) = delete;
    ~submenu();
    [[nodiscard]] std::uint64_t internal_id() const { return m_internal; }
    [[nodiscard]] menu_children& children() { return m_children; }
    [[nodiscard]] const menu_children& children() const { return m_children; }

private:
    std::uint64_t m_internal;
    menu_children m_children;
};

class menu {
public:
    explicit menu(menu_ids ids) : m_id(std::move(ids.id)), m_internal(ids.internal) {}
    [[nodiscard]] const ItemId& id() const { return m_id; }
    [[nodiscard]] std::uint64_t internal_id() const { return m_internal; }
    [[nodiscard]] menu_children& children() { return m_children; }
    [[nodiscard]] const menu_children& children() const { return m_children; }
    void keep_handler(std::shared_ptr<const void> lease) { m_handler = std::move(lease); }

private:
    ItemId m_id;
    std::uint64_t m_internal;
    menu_children m_children;
    std::shared_ptr<const void> m_handler;
};

// The children of a menu or a submenu, kept alive by their owner.
[[nodiscard]] std::shared_ptr<menu_children> children_of(const std::shared_ptr<menu>& owner);
[[nodiscard]] std::shared_ptr<menu_children> children_of(const std::shared_ptr<submenu>& owner);

// The application menu and each window's remembered menu. Workers read and swap them, hence the lock.
class application_menus {
public:
    // The menu installed before, if any.
    std::shared_ptr<menu> replace_application_menu(std::shared_ptr<menu> next);
    [[nodiscard]] std::shared_ptr<menu> application_menu() const;
    std::shared_ptr<menu> replace_window_menu(const std::string& window_label, std::shared_ptr<menu> next);
    void forget_window(std::string_view window_label);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<menu> m_application;
    std::map<std::string, std::shared_ptr<menu>, std::less<>> m_windows;
};

class MenuHandlerMap;

// A click on a plain, check or icon item: a check item flips on every place first, then the item's id goes as a
// JSON string to the channel registered for it. A failed delivery is dropped.
void deliver_click(menu_item& item, const MenuHandlerMap& handlers);

// The standard application menu: the product's own submenu, File, Edit, View, Window and Help, all of predefined
// items, built in the order that fixes their counter ids.
[[nodiscard]] std::shared_ptr<menu> build_default_menu(std::string_view product_name, std::string_view version);

} // namespace velmora::native
