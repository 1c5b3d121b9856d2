#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "bridge/channel.hpp"
#include "menu/menu_item.hpp"

namespace velmora::native {

// Keeps a registration alive; held by the menu object the handler was given with.
using handler_lease = std::shared_ptr<const void>;

// The channel a click on an item with a given id is sent on. One per application; a later registration under the
// same id replaces the earlier one. A registration lives as long as some object it was given with: once the last of
// them is gone, nothing can be clicked under that id through it, and its id and channel are let go.
class MenuHandlerMap {
public:
    MenuHandlerMap();
    [[nodiscard]] handler_lease set(const ItemId& id, bridge::stream_channel channel);
    [[nodiscard]] std::optional<bridge::stream_channel> find(std::string_view id) const;
    [[nodiscard]] std::size_t size() const;

private:
    struct entry {
        bridge::stream_channel channel;
        std::size_t leases = 0;
    };
    struct state {
        std::mutex mutex;
        std::map<ItemId, entry, std::less<>> handlers;
    };
    static void release(const std::weak_ptr<state>& owner, std::map<ItemId, entry, std::less<>>::iterator at);

    // Shared with the leases, which may outlive the map.
    std::shared_ptr<state> m_state;
};

} // namespace velmora::native
