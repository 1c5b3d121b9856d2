#include "events/event_group.hpp"

#include <array>
#include <optional>

#include "bridge/arguments.hpp"
#include "bridge/command_table.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/try.hpp"
#include "events/event_name.hpp"

namespace velmora::events {

namespace {

using answer = std::expected<nlohmann::json, std::string>;

// Arguments are decoded in the order the commands list them; the first failure is the answer.
answer listen(EventBus& bus, const bridge::arguments& args, const bridge::invocation& call) {
    VELMORA_TRY(event, args.required_with("event", &read_event_name));
    VELMORA_TRY(target, args.required_with("target", &read_emit_target));
    VELMORA_TRY(handler, args.required<std::uint32_t>("handler"));
    VELMORA_TRY(id, bus.listen(call.webview_label, *event, *target, *handler, call.document));
    return *id;
}

answer unlisten(EventBus& bus, const bridge::arguments& args, const bridge::invocation&) {
    VELMORA_TRY(event, args.required_with("event", &read_event_name));
    VELMORA_TRY(id, args.required<std::uint32_t>("eventId"));
    bus.unlisten(*event, *id);
    return nullptr;
}

answer emit(EventBus& bus, const bridge::arguments& args, const bridge::invocation&) {
    VELMORA_TRY(event, args.required_with("event", &read_event_name));
    VELMORA_TRY(payload, args.optional<nlohmann::json>("payload"));
    VELMORA_TRY_VOID(bus.emit(*event, payload->value_or(nullptr)));
    return nullptr;
}

answer emit_to(EventBus& bus, const bridge::arguments& args, const bridge::invocation&) {
    VELMORA_TRY(target, args.required_with("target", &read_emit_target));
    VELMORA_TRY(event, args.required_with("event", &read_event_name));
    VELMORA_TRY(payload, args.optional<nlohmann::json>("payload"));
    VELMORA_TRY_VOID(bus.emit_to(*target, *event, payload->value_or(nullptr)));
    return nullptr;
}

class event_group final : public bridge::command_group {
public:
    event_group(EventBus& bus, platform::worker_pool& workers) : m_bus(bus), m_workers(workers) {}

    std::string_view name() const override { return "event"; }
    std::string page_script() const override { return std::string(bridge::event_page_script()); }

    // Each request is a task of its own: two requests sent one after the other may run in either order.
    bool handle(bridge::invocation& call) override { return bridge::run_command(*this, table, call, &m_workers); }

private:
    using row = bridge::command<event_group>;
    static constexpr auto worker = bridge::runs_on::worker;
    static const std::array<row, 4> table;

    template <answer (*compute)(EventBus&, const bridge::arguments&, const bridge::invocation&)>
    void run(bridge::invocation& call) {
        // A request that waited for a worker while its document went acts for nobody: nothing it asks for may
        // reach the next document. Its answer has no page to go to either.
        if (!m_bus.is_current(call.webview_label, call.document)) {
            call.respond->reject("runtime error: " + std::string(document_gone_text));
            return;
        }
        call.respond->settle(compute(m_bus, bridge::arguments(call.command, call.payload), call));
    }

    EventBus& m_bus;
    platform::worker_pool& m_workers;
};

const std::array<event_group::row, 4> event_group::table{{
    {"listen", &event_group::run<&listen>, worker},
    {"unlisten", &event_group::run<&unlisten>, worker},
    {"emit", &event_group::run<&emit>, worker},
    {"emit_to", &event_group::run<&emit_to>, worker},
}};

} // namespace

std::unique_ptr<bridge::command_group> make_event_group(EventBus& bus, platform::worker_pool& workers) {
    return std::make_unique<event_group>(bus, workers);
}

} // namespace velmora::events
