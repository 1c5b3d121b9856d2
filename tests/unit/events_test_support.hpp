#pragma once

// What the event tests share: a recording stand-in for the shell's pages, the bus's invariants, and the expected
// text of a delivery script.

#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "events/emit_target.hpp"
#include "events/event_bus.hpp"
#include "events/event_name.hpp"
#include "events/page_host.hpp"
#include "recording_pages.hpp"

namespace velmora::events::testing {

using nlohmann::json;

using test_support::recording_pages;

// What must hold after every step: no empty name or page entries, labels only on labelled kinds, and (without a
// wrap in the test) every recorded id below the next one to be handed out.
inline void check_invariants(const EventBus& bus, bool wrapped = false) {
    const auto registry = bus.snapshot();
    const listener_id next = bus.next_listener_id();
    for (const auto& [page, names] : registry) {
        SCOPED_TRACE("page " + page);
        EXPECT_FALSE(names.empty()) << "a page entry without names";
        for (const auto& [name, entries] : names) {
            SCOPED_TRACE("event " + name);
            EXPECT_FALSE(entries.empty()) << "a name entry without listeners";
            EXPECT_TRUE(is_valid_event_name(name));
            for (const auto& entry : entries) {
                EXPECT_EQ(has_label(entry.target.kind) || entry.target.label.empty(), true);
                EXPECT_TRUE(wrapped || entry.id < next) << "listener id " << entry.id << " is not below " << next;
            }
        }
    }
}

inline std::set<listener_id> ids_of(const EventBus& bus, const std::string& page, const std::string& name) {
    std::set<listener_id> ids;
    const auto registry = bus.snapshot();
    if (auto p = registry.find(page); p != registry.end())
        if (auto n = p->second.find(name); n != p->second.end())
            for (const auto& entry : n->second)
                ids.insert(entry.id);
    return ids;
}

inline listener_id listen(EventBus& bus, const std::string& page, const std::string& name, const EmitTarget& target,
                          std::uint32_t handler = 1) {
    auto id = bus.listen(page, name, target, handler);
    EXPECT_TRUE(id) << (id ? "" : id.error());
    check_invariants(bus);
    return id.value_or(0);
}

inline std::string delivery(std::string_view name, std::string_view payload, std::string_view ids) {
    return "window.__velmoraBridge.__velmoraDeliverEvent([\"" + std::string(name) + "\"," + std::string(ids) + "," +
           std::string(payload) + "])";
}

// What a delivery script hands the page, [name, ids, payload] with object members in the order written, or nothing
// for any other script.
inline std::optional<nlohmann::ordered_json> delivery_data(std::string_view script) {
    constexpr std::string_view start = "window.__velmoraBridge.__velmoraDeliverEvent(";
    if (!script.starts_with(start) || !script.ends_with(")"))
        return std::nullopt;
    script.remove_prefix(start.size());
    script.remove_suffix(1);
    auto data = nlohmann::ordered_json::parse(script);
    // The text of the array, for a payload that names "__proto__".
    if (data.is_string())
        data = nlohmann::ordered_json::parse(data.get<std::string>());
    return data;
}

inline EmitTarget target_from(std::string_view text) {
    auto target = read_emit_target(json::parse(text));
    EXPECT_TRUE(target) << text;
    return target.value_or(EmitTarget::any());
}

} // namespace velmora::events::testing
