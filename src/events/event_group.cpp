#include "events/event_group.hpp"

#include <array>
#include <optional>

#include "bridge/arguments.hpp"
#include "bridge/page_scripts.hpp"
#include "events/event_name.hpp"

namespace velmora::events {

namespace {

using answer = std::expected<nlohmann::json, std::string>;

// Arguments are decoded in the order the commands list them; the first failure is the answer.
answer listen(EventBus& bus, const bridge::arguments& args, const std::string& page) {
    auto event = args.required_with("event", &read_event_name);
    if (!event)
        return std::unexpected(event.error());
    auto target = args.required_with("target", &read_emit_target);
    if (!target)
        return std::unexpected(target.error());
    auto handler = args.required<std::uint32_t>("handler");
    if (!handler)
        return std::unexpected(handler.error());
    auto id = bus.listen(page, *event, *target, *handler);
    if (!id)
        return std::unexpected(id.error());
    return *id;
}

answer unlisten(EventBus& bus, const bridge::arguments& args, const std::string&) {
    auto event = args.required_with("event", &read_event_name);
    if (!event)
        return std::unexpected(event.error());
    auto id = args.required<std::uint32_t>("eventId");
    if (!id)
        return std::unexpected(id.error());
    bus.unlisten(*event, *id);
    return nullptr;
}

answer emit(EventBus& bus, const bridge::arguments& args, const std::string&) {
    auto event = args.required_with("event", &read_event_name);
    if (!event)
        return std::unexpected(event.error());
    auto payload = args.optional<nlohmann::json>("payload");
    if (!payload)
        return std::unexpected(payload.error());
    if (auto sent = bus.emit(*event, payload->value_or(nullptr)); !sent)
        return std::unexpected(sent.error());
    return nullptr;
}

answer emit_to(EventBus& bus, const bridge::arguments& args, const std::string&) {
    auto target = args.required_with("target", &read_emit_target);
    if (!target)
        return std::unexpected(target.error());
    auto event = args.required_with("event", &read_event_name);
    if (!event)
        return std::unexpected(event.error());
    auto payload = args.optional<nlohmann::json>("payload");
    if (!payload)
        return std::unexpected(payload.error());
    if (auto sent = bus.emit_to(*target, *event, payload->value_or(nullptr)); !sent)
        return std::unexpected(sent.error());
    return nullptr;
}

struct command {
    std::string_view name;
    answer (*run)(EventBus& bus, const bridge::arguments& args, const std::string& page);
};

constexpr std::array event_commands{
    command{"listen", &listen},
    command{"unlisten", &unlisten},
    command{"emit", &emit},
    command{"emit_to", &emit_to},
};

class event_group final : public bridge::command_group {
public:
    event_group(EventBus& bus, platform::worker_pool& workers) : m_bus(bus), m_workers(workers) {}

    std::string_view name() const override { return "event"; }
    std::string page_script() const override { return std::string(bridge::event_page_script()); }

    bool handle(bridge::invocation& call) override {
        const command* found = nullptr;
        for (const auto& c : event_commands)
            if (c.name == call.command)
                found = &c;
        if (!found)
            return false;
        // Each request is a task of its own: two requests sent one after the other may run in either order.
        m_workers.spawn([&bus = m_bus, run = found->run, command = std::move(call.command),
                         payload = std::move(call.payload), page = call.webview_label, respond = call.respond] {
            try {
                const bridge::arguments args(command, payload);
                auto result = run(bus, args, page);
                if (result)
                    respond->resolve(*result);
                else
                    respond->reject(result.error());
            } catch (const std::exception& failure) {
                // The worker pool swallows what a task throws; the page must still get its answer.
                respond->reject(failure.what());
            }
        });
        return true;
    }

private:
    EventBus& m_bus;
    platform::worker_pool& m_workers;
};

} // namespace

std::unique_ptr<bridge::command_group> make_event_group(EventBus& bus, platform::worker_pool& workers) {
    return std::make_unique<event_group>(bus, workers);
}

} // namespace velmora::events
