/*
 * Gives pages a command that closes a resource id: a call is matched against the row table, the id
 * is read and removed, and one answer goes back on each path.
 */
#include "resources/resources_commands.hpp"

#include "bridge/arguments.hpp"
#include "bridge/command_table.hpp"

namespace velmora::native {

namespace {

class resources_commands final : public bridge::command_group {
public:
    explicit resources_commands(handle_tables& tables) : m_tables(tables) {}

    std::string_view name() const override { return "resources"; }

    bool handle(bridge::invocation& call) override { return bridge::run_command(*this, table, call); }

private:
    using row = bridge::command<resources_commands>;
    static const std::array<row, 1> table;

    // Searches the web view's table, then the window's, then the application's, one lock at a time.
    void close(bridge::invocation& call) {
        bridge::arguments args(call.command, call.payload);
        // An id that cannot be read is rejected with the argument error before any table is
        // touched.
        auto rid = args.required<std::uint32_t>("rid");
        if (!rid)
            return call.respond->reject(rid.error());
        if (auto closed = m_tables.close(call.webview_label, call.window_label, *rid); !closed)
            call.respond->reject(closed.error());
        else
            call.respond->resolve(nlohmann::json(nullptr));
    }

    // Held by reference, so the tables must outlive the group.
    handle_tables& m_tables;
};

// A new command needs a row here and a larger count both here and in the declaration inside the
// class.
const std::array<resources_commands::row, 1> resources_commands::table{{
    {"close", &resources_commands::close, bridge::runs_on::main_thread},
}};

} // namespace

std::unique_ptr<bridge::command_group> make_resources_commands(handle_tables& tables) {
    return std::make_unique<resources_commands>(tables);
}

} // namespace velmora::native
