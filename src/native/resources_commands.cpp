/*
 * Serves the "close" command, which closes the handle numbered "rid" in the shared tables on
 * behalf of the calling webview and window. Success is answered with null.
 */
#include "native/resources_commands.hpp"

#include "bridge/arguments.hpp"

namespace velmora::native {

namespace {

class resources_commands final : public bridge::command_group {
public:
    explicit resources_commands(handle_tables& tables) : m_tables(tables) {}

    std::string_view name() const override { return "resources"; }

    bool handle(bridge::invocation& call) override {
        if (call.command != "close")
            return false;
        bridge::arguments args(call.command, call.payload);
        auto rid = args.required<std::uint32_t>("rid");
        // A bad argument still returns true, since the call has been answered; false means that
        // the command is not this group's.
        if (!rid) {
            call.respond->reject(rid.error());
            return true;
        }
        if (auto closed = m_tables.close(call.webview_label, call.window_label, *rid); !closed)
            call.respond->reject(closed.error());
        else
            call.respond->resolve(nlohmann::json(nullptr));
        return true;
    }

private:
    // Held by reference, so the tables must outlive the group.
    handle_tables& m_tables;
};

} // namespace

std::unique_ptr<bridge::command_group> make_resources_commands(handle_tables& tables) {
    return std::make_unique<resources_commands>(tables);
}

} // namespace velmora::native
