/*
 * Keeps native objects alive under random 32-bit ids and releases them by id or a whole table at a
 * time. Work on a table happens under its own mutex, through a locked view that can span several
 * steps or a shorthand for one. Window and web view tables sit in two label maps, each with its
 * own mutex; a lookup copies the shared pointer out, so the map's lock is free before the table's
 * is taken.
 */
#include "resources/handle_table.hpp"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <sys/random.h>
#include <vector>

#include "platform/fatal.hpp"

namespace velmora::native {

std::string invalid_resource_id(std::uint32_t rid) {
    return "The resource id " + std::to_string(rid) + " is invalid.";
}

std::string random_failure(std::string_view reason) {
    return "failed to get random bytes: " + std::string(reason);
}

random_source system_random_source() {
    return [] {
        std::uint32_t value = 0;
        auto* out = reinterpret_cast<unsigned char*>(&value);
        std::size_t filled = 0;
        // The loop accepts a short read: after 3 of 4 bytes, the next call asks for 1 byte at
        // offset 3. A call interrupted by a signal gives EINTR and is simply repeated.
        while (filled < sizeof value) {
            ssize_t n = getrandom(out + filled, sizeof value - filled, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                app::fatal(
                    random_failure(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")"));
            }
            filled += static_cast<std::size_t>(n);
        }
        return value;
    };
}

bool holds_kind(const resource& object, resource_kind kind) {
    switch (kind) {
    case resource_kind::menu:
        return std::holds_alternative<std::shared_ptr<menu>>(object);
    case resource_kind::submenu:
        return std::holds_alternative<std::shared_ptr<submenu>>(object);
    case resource_kind::menu_item:
    // Three kinds share one held type, so the variant alone cannot tell a check item from a plain
    // one; the entry's stored kind does.
    case resource_kind::check_menu_item:
    case resource_kind::icon_menu_item:
        return std::holds_alternative<std::shared_ptr<menu_item>>(object);
    case resource_kind::predefined_menu_item:
        return std::holds_alternative<std::shared_ptr<predefined_menu_item>>(object);
    case resource_kind::image:
        return std::holds_alternative<std::shared_ptr<const image>>(object);
    }
    return false;
}

std::uint32_t HandleTable::locked::insert(resource_kind kind, resource object) {
    assert(holds_kind(object, kind));
    auto& entries = m_table.m_entries;
    std::uint32_t rid = m_table.m_random();
    // If 7 is in use and the source yields 7, 7, 9, the object gets 9. Without the redraw, emplace
    // would keep the old entry and the caller would receive another object's id.
    while (entries.contains(rid))
        rid = m_table.m_random();
    entries.emplace(rid, entry{kind, std::move(object)});
    return rid;
}

std::expected<resource, std::string> HandleTable::locked::find(std::uint32_t rid, resource_kind kind) const {
    auto it = m_table.m_entries.find(rid);
    if (it == m_table.m_entries.end() || it->second.kind != kind)
        return std::unexpected(invalid_resource_id(rid));
    // Copies the shared pointer, so the object outlives a later removal of its entry for as long
    // as the caller keeps it.
    return it->second.object;
}

std::optional<resource> HandleTable::locked::remove(std::uint32_t rid) {
    auto it = m_table.m_entries.find(rid);
    if (it == m_table.m_entries.end())
        return std::nullopt;
    auto object = std::move(it->second.object);
    m_table.m_entries.erase(it);
    return object;
}

HandleTable::HandleTable(random_source random) : m_random(std::move(random)) {}

std::uint32_t HandleTable::insert(resource_kind kind, resource object) {
    return lock().insert(kind, std::move(object));
}

std::expected<resource, std::string> HandleTable::find(std::uint32_t rid, resource_kind kind) {
    return lock().find(rid, kind);
}

bool HandleTable::remove(std::uint32_t rid) {
    // Declared outside the locked scope so that the reference drops after unlocking; std::mutex is
    // not recursive, and an object's destructor that came back to this table would otherwise
    // deadlock.
    std::optional<resource> removed;
    {
        auto table = lock();
        removed = table.remove(rid);
    }
    return removed.has_value();
}

void HandleTable::clear() {
    // The swap empties the table in one step under the lock; the references drop with this map
    // when the function returns, after the unlock.
    std::map<std::uint32_t, entry> released;
    {
        std::lock_guard guard(m_mutex);
        released.swap(m_entries);
    }
}

std::size_t HandleTable::size() const {
    std::lock_guard guard(m_mutex);
    return m_entries.size();
}

std::optional<resource_kind> HandleTable::kind_of(std::uint32_t rid) const {
    std::lock_guard guard(m_mutex);
    auto it = m_entries.find(rid);
    return it == m_entries.end() ? std::nullopt : std::optional(it->second.kind);
}

// The first member takes a copy, and only then is the argument moved into the application table;
// this rests on m_random being declared first.
handle_tables::handle_tables(random_source random) : m_random(random), m_application(std::move(random)) {}

namespace {

std::shared_ptr<HandleTable> find_table(std::mutex& mutex,
                                        const std::map<std::string, std::shared_ptr<HandleTable>, std::less<>>& tables,
                                        std::string_view label) {
    std::lock_guard guard(mutex);
    auto it = tables.find(label);
    return it == tables.end() ? nullptr : it->second;
}

} // namespace

std::shared_ptr<HandleTable> handle_tables::window(std::string_view label) const {
    return find_table(m_windows_mutex, m_windows, label);
}

std::shared_ptr<HandleTable> handle_tables::webview(std::string_view label) const {
    return find_table(m_webviews_mutex, m_webviews, label);
}

void handle_tables::add_window(const std::string& label) {
    auto table = std::make_shared<HandleTable>(m_random);
    std::lock_guard guard(m_windows_mutex);
    m_windows.insert_or_assign(label, std::move(table));
}

void handle_tables::add_webview(const std::string& label) {
    auto table = std::make_shared<HandleTable>(m_random);
    std::lock_guard guard(m_webviews_mutex);
    m_webviews.insert_or_assign(label, std::move(table));
}

void handle_tables::drop_window(std::string_view label) {
    // Locals die in reverse order, so a pointer declared before the guard lets the table go after
    // the map's mutex is unlocked.
    std::shared_ptr<HandleTable> dropped;
    std::lock_guard guard(m_windows_mutex);
    if (auto it = m_windows.find(label); it != m_windows.end()) {
        dropped = std::move(it->second);
        m_windows.erase(it);
    }
}

void handle_tables::drop_webview(std::string_view label) {
    // Must stay above the guard, for the same reason as in drop_window.
    std::shared_ptr<HandleTable> dropped;
    std::lock_guard guard(m_webviews_mutex);
    if (auto it = m_webviews.find(label); it != m_webviews.end()) {
        dropped = std::move(it->second);
        m_webviews.erase(it);
    }
}

std::expected<void, std::string> handle_tables::close(std::string_view webview_label, std::string_view window_label,
                                                      std::uint32_t rid) {
    // Each table is locked only inside its own remove, so no two are ever held together.
    if (auto view = webview(webview_label); view && view->remove(rid))
        return {};
    // Ids are unique only within a table. If just the window's and the application's tables hold
    // 7, this removes the window's entry, and the application's stays until a second close.
    if (auto owner = window(window_label); owner && owner->remove(rid))
        return {};
    if (m_application.remove(rid))
        return {};
    return std::unexpected(invalid_resource_id(rid));
}

void handle_tables::clear_all() {
    m_application.clear();
    std::vector<std::shared_ptr<HandleTable>> windows, webviews;
    {
        // Only pointers are collected under the map's mutex; clearing can run object destructors,
        // which may then look up labels here without deadlock. The emptied tables stay registered.
        std::lock_guard guard(m_windows_mutex);
        for (const auto& [label, table] : m_windows)
            windows.push_back(table);
    }
    for (const auto& table : windows)
        table->clear();
    {
        std::lock_guard guard(m_webviews_mutex);
        for (const auto& [label, table] : m_webviews)
            webviews.push_back(table);
    }
    for (const auto& table : webviews)
        table->clear();
}

} // namespace velmora::native
