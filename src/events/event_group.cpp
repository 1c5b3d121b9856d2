#include "events/event_group.hpp"

#include "bridge/page_scripts.hpp"

namespace velmora::events {

namespace {

class event_group final : public bridge::command_group {
public:
    std::string_view name() const override { return "event"; }
    std::string page_script() const override { return std::string(bridge::event_page_script()); }
    bool handle(bridge::invocation&) override { return false; }
};

} // namespace

std::unique_ptr<bridge::command_group> make_event_group() { return std::make_unique<event_group>(); }

} // namespace velmora::events
