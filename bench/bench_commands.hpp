#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/channel.hpp"
#include "bridge/command_group.hpp"
#include "platform/tasks.hpp"

// Commands that exist to load the bridge: only the bench program (bench_shell.cpp) has them, never the shell.
namespace velmora::commands {

// The pattern of the bytes that blob and stream answer: byte i of message k is (k + i) mod 256, and the first four
// bytes (as many as fit) hold k in little-endian order, so a page can check a message by its ends alone.
[[nodiscard]] bridge::bytes bench_bytes(std::uint32_t index, std::size_t size);

// The largest blob or stream message: far above any reply the shell gives, far below the engine's limits.
inline constexpr std::uint32_t bench_max_size = 256u * 1024 * 1024;

struct bench_services {
    platform::worker_pool& workers;
    std::function<bridge::stream_channel(std::uint32_t callback, const std::string& webview_label)> make_channel;
    const bridge::channel_data_queue& queue;
};

[[nodiscard]] std::unique_ptr<bridge::command_group> make_bench_commands(bench_services services);

} // namespace velmora::commands
