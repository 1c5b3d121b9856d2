#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "bridge/try.hpp"

namespace velmora::native {

// The types a page can hold by resource id. They live in the layers above; the table only names them.
struct image;
class menu;
class submenu;
class menu_item;
class predefined_menu_item;

// What an entry holds; a lookup names the kind it expects and any other kind is as good as a missing id.
enum class resource_kind { menu, submenu, menu_item, check_menu_item, icon_menu_item, predefined_menu_item, image };

// An entry's object as its own type: plain, check and icon items are all a `menu_item`, every other kind has a type
// of its own.
using resource = std::variant<std::shared_ptr<menu>, std::shared_ptr<submenu>, std::shared_ptr<menu_item>,
                              std::shared_ptr<predefined_menu_item>, std::shared_ptr<const image>>;

// Whether the object is of the type the kind stands for; the table holds nothing else.
[[nodiscard]] bool holds_kind(const resource& object, resource_kind kind);

// The object as a T, when it is one or derives from one (a submenu is a menu item); null otherwise. No object is
// ever cast to a type it is not.
template <typename T> [[nodiscard]] std::shared_ptr<T> resource_as(const resource& object) {
    return std::visit(
        []<typename Held>(const std::shared_ptr<Held>& held) -> std::shared_ptr<T> {
            if constexpr (std::is_convertible_v<Held*, T*>)
                return held;
            else
                return nullptr;
        },
        object);
}

// "The resource id N is invalid.": the one error the tables produce.
[[nodiscard]] std::string invalid_resource_id(std::uint32_t rid);

// Draws one 32-bit value. The system source ends the process when the kernel cannot give random bytes, since no
// id could be handed out safely after that; tests inject a scripted source.
using random_source = std::function<std::uint32_t()>;
[[nodiscard]] random_source system_random_source();
// "failed to get random bytes: <reason>", the fatal message of the system source.
[[nodiscard]] std::string random_failure(std::string_view reason);

// The native objects a page refers to by resource id. Holds one shared reference per entry; every other holder
// (a parent menu, the application menu) keeps its own.
class HandleTable {
public:
    struct entry {
        resource_kind kind;
        resource object;
    };

    // The table seen under its lock, for a request that must see one consistent table from its first lookup to its
    // last registration. Never hold two of these at once.
    class locked {
    public:
        // The object must be of the kind's type.
        [[nodiscard]] std::uint32_t insert(resource_kind kind, resource object);
        [[nodiscard]] std::expected<resource, std::string> find(std::uint32_t rid, resource_kind kind) const;
        // As find, then as a T; an entry that is no T is as good as a missing id.
        template <typename T>
        [[nodiscard]] std::expected<std::shared_ptr<T>, std::string> find_as(std::uint32_t rid,
                                                                             resource_kind kind) const {
            VELMORA_TRY(found, find(rid, kind));
            auto typed = resource_as<T>(*found);
            if (!typed)
                return std::unexpected(invalid_resource_id(rid));
            return typed;
        }
        // The removed entry's object, so that the caller can let it go after the lock is released.
        [[nodiscard]] std::optional<resource> remove(std::uint32_t rid);

    private:
        friend class HandleTable;
        explicit locked(HandleTable& table) : m_table(table), m_lock(table.m_mutex) {}
        HandleTable& m_table;
        std::unique_lock<std::mutex> m_lock;
    };

    explicit HandleTable(random_source random = system_random_source());
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    [[nodiscard]] locked lock() { return locked(*this); }

    // One-lock shorthands for single steps.
    [[nodiscard]] std::uint32_t insert(resource_kind kind, resource object);
    [[nodiscard]] std::expected<resource, std::string> find(std::uint32_t rid, resource_kind kind);
    template <typename T>
    [[nodiscard]] std::expected<std::shared_ptr<T>, std::string> find_as(std::uint32_t rid, resource_kind kind) {
        return lock().find_as<T>(rid, kind);
    }
    // True when the id was there. The object is released after the lock, so a destructor may take it again.
    bool remove(std::uint32_t rid);
    void clear();

    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::optional<resource_kind> kind_of(std::uint32_t rid) const;

private:
    mutable std::mutex m_mutex;
    random_source m_random;
    std::map<std::uint32_t, entry> m_entries;
};

// Every table of the process: the application's, one per window and one per web view, each keyed by its owner's
// label and living exactly as long as that owner is registered. The maps have their own mutexes; the tables
// themselves are shared so that a request holding one keeps it alive even while its owner goes away.
class handle_tables {
public:
    explicit handle_tables(random_source random = system_random_source());

    [[nodiscard]] HandleTable& application() { return m_application; }
    [[nodiscard]] std::shared_ptr<HandleTable> window(std::string_view label) const;
    [[nodiscard]] std::shared_ptr<HandleTable> webview(std::string_view label) const;

    void add_window(const std::string& label);
    void add_webview(const std::string& label);
    void drop_window(std::string_view label);
    void drop_webview(std::string_view label);

    // "plugin:resources|close": the web view's table, then its window's, then the application's, one lock at a
    // time. The error is the invalid-id text.
    [[nodiscard]] std::expected<void, std::string> close(std::string_view webview_label, std::string_view window_label,
                                                         std::uint32_t rid);

    // The clean-up at exit: the application table first, then every window's, then every web view's.
    void clear_all();

private:
    random_source m_random;
    HandleTable m_application;
    mutable std::mutex m_windows_mutex;
    std::map<std::string, std::shared_ptr<HandleTable>, std::less<>> m_windows;
    mutable std::mutex m_webviews_mutex;
    std::map<std::string, std::shared_ptr<HandleTable>, std::less<>> m_webviews;
};

} // namespace velmora::native
