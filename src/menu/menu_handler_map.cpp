#include "menu/menu_handler_map.hpp"

namespace velmora::native {

MenuHandlerMap::MenuHandlerMap() : m_state(std::make_shared<state>()) {}

handler_lease MenuHandlerMap::set(const ItemId& id, bridge::stream_channel channel) {
    std::optional<bridge::stream_channel> replaced;
    std::lock_guard guard(m_state->mutex);
    auto [it, inserted] = m_state->handlers.try_emplace(id, entry{channel, 0});
    if (!inserted) {
        // The replaced channel ends (and tells its page) after the lock is released.
        replaced.emplace(std::move(it->second.channel));
        it->second.channel = std::move(channel);
    }
    ++it->second.leases;
    return handler_lease(nullptr, [owner = std::weak_ptr<state>(m_state), it](const void*) { release(owner, it); });
}

void MenuHandlerMap::release(const std::weak_ptr<state>& owner, std::map<ItemId, entry, std::less<>>::iterator at) {
    auto held = owner.lock();
    if (!held)
        return;
    std::optional<bridge::stream_channel> ended;
    std::lock_guard guard(held->mutex);
    // The entry stays while any lease on it lives, so the iterator is still good here.
    if (--at->second.leases == 0) {
        ended.emplace(std::move(at->second.channel));
        held->handlers.erase(at);
    }
}

std::optional<bridge::stream_channel> MenuHandlerMap::find(std::string_view id) const {
    std::lock_guard guard(m_state->mutex);
    auto it = m_state->handlers.find(id);
    return it == m_state->handlers.end() ? std::nullopt : std::optional(it->second.channel);
}

std::size_t MenuHandlerMap::size() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->handlers.size();
}

} // namespace velmora::native
