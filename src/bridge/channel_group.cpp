/*
 * Answers "fetch" within handle itself, letting the request's headers pick the message from the
 * queue; for another command handle returns false and leaves the responder unused.
 */
#include "bridge/channel_group.hpp"

namespace velmora::bridge {

namespace {

class channel_group_impl final : public command_group {
public:
    explicit channel_group_impl(channel_data_queue& queue) : m_queue(queue) {}
    std::string_view name() const override { return channel_group; }
    bool handle(invocation& call) override {
        if (call.command != "fetch")
            return false;
        call.respond->reply(serve_channel_fetch(call.headers, m_queue));
        return true;
    }

private:
    // Held by reference, so the queue must outlive the group.
    channel_data_queue& m_queue;
};

} // namespace

std::unique_ptr<command_group> make_channel_group(channel_data_queue& queue) {
    return std::make_unique<channel_group_impl>(queue);
}

} // namespace velmora::bridge
