#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "bridge/channel.hpp"
#include "native/menu_item.hpp"

namespace velmora::native {

// The channel a click on an item with a given id is sent on. One per application; a later registration under the
// same id replaces the earlier one, and nothing is ever removed, so a channel lives as long as the application.
class MenuHandlerMap {
public:
    void set(const ItemId& id, bridge::stream_channel channel);
    [[nodiscard]] std::optional<bridge::stream_channel> find(std::string_view id) const;
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::map<ItemId, bridge::stream_channel, std::less<>> m_handlers;
};

} // namespace velmora::native
