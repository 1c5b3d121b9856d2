/*
 * Keeps one stream channel per item id behind a mutex that every method takes, so registration and
 * lookup may run on different threads.
 */
#include "native/menu_handler_map.hpp"

namespace velmora::native {

void MenuHandlerMap::set(const ItemId& id, bridge::stream_channel channel) {
    // Declared before the guard because locals are destroyed in reverse order, so its destructor
    // runs with the mutex free.
    std::optional<bridge::stream_channel> replaced;
    std::lock_guard guard(m_mutex);
    auto [it, inserted] = m_handlers.try_emplace(id, channel);
    if (!inserted) {
        // The replaced channel ends (and tells its page) after the lock is released.
        replaced.emplace(std::move(it->second));
        it->second = std::move(channel);
    }
}

std::optional<bridge::stream_channel> MenuHandlerMap::find(std::string_view id) const {
    std::lock_guard guard(m_mutex);
    auto it = m_handlers.find(id);
    return it == m_handlers.end() ? std::nullopt : std::optional(it->second);
}

std::size_t MenuHandlerMap::size() const {
    std::lock_guard guard(m_mutex);
    return m_handlers.size();
}

} // namespace velmora::native
