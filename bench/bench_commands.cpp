#include "bench_commands.hpp"

#include <array>

#include "bridge/arguments.hpp"
#include "bridge/command_table.hpp"

namespace velmora::commands {

namespace {

std::expected<std::uint32_t, std::string> read_size(const nlohmann::json& value) {
    auto size = bridge::read_value<std::uint32_t>(value);
    if (size && *size > bench_max_size)
        return std::unexpected("expected at most " + std::to_string(bench_max_size) + " bytes");
    return size;
}

class bench_commands final : public bridge::command_group {
public:
    explicit bench_commands(bench_services services) : m_services(std::move(services)) {}

    std::string_view name() const override { return "bench"; }

    bool handle(bridge::invocation& call) override {
        return bridge::run_command(*this, table, call, &m_services.workers);
    }

private:
    using row = bridge::command<bench_commands>;
    static const std::array<row, 4> table;

    // The answer is the argument itself: JSON as JSON, a bytes payload as the same bytes.
    void echo(bridge::invocation& call) {
        if (auto* data = std::get_if<bridge::bytes>(&call.payload))
            call.respond->resolve_bytes(std::move(*data));
        else
            call.respond->resolve(std::get<nlohmann::json>(call.payload));
    }

    void blob(bridge::invocation& call) {
        const bridge::arguments args(call.command, call.payload);
        const auto size = args.required_with("size", &read_size);
        if (!size) {
            call.respond->reject(size.error());
            return;
        }
        call.respond->resolve_bytes(bench_bytes(0, *size));
    }

    // Runs on a worker for its whole length, as a command streaming a download would. The channel is released
    // before the answer, so the page has the end marker's script queued ahead of the reply.
    void stream(bridge::invocation& call) {
        const bridge::arguments args(call.command, call.payload);
        const auto callback = bridge::read_channel_argument(args, "channel");
        if (!callback) {
            call.respond->reject(callback.error());
            return;
        }
        const auto count = args.required<std::uint32_t>("count");
        if (!count) {
            call.respond->reject(count.error());
            return;
        }
        const auto size = args.required_with("size", &read_size);
        if (!size) {
            call.respond->reject(size.error());
            return;
        }
        std::uint32_t sent = 0;
        {
            const auto channel = m_services.make_channel(*callback, call.webview_label);
            for (; sent < *count; ++sent) {
                if (auto delivered = channel.send(bench_bytes(sent, *size)); !delivered) {
                    call.respond->reject(delivered.error());
                    return;
                }
            }
        }
        call.respond->resolve(nlohmann::json(sent));
    }

    // Large channel messages that no page has fetched yet: what a run leaves behind in the shell.
    void queued(bridge::invocation& call) { call.respond->resolve(nlohmann::json(m_services.queue.size())); }

    bench_services m_services;
};

const std::array<bench_commands::row, 4> bench_commands::table{{
    {"echo", &bench_commands::echo, bridge::runs_on::main_thread},
    {"blob", &bench_commands::blob, bridge::runs_on::worker},
    {"stream", &bench_commands::stream, bridge::runs_on::worker},
    {"queued", &bench_commands::queued, bridge::runs_on::main_thread},
}};

} // namespace

bridge::bytes bench_bytes(std::uint32_t index, std::size_t size) {
    bridge::bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((index + i) & 0xff);
    for (std::size_t i = 0; i < 4 && i < size; ++i)
        data[i] = static_cast<std::uint8_t>((index >> (8 * i)) & 0xff);
    return data;
}

std::unique_ptr<bridge::command_group> make_bench_commands(bench_services services) {
    return std::make_unique<bench_commands>(std::move(services));
}

} // namespace velmora::commands
