#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "bridge/arguments.hpp"
#include "bridge/reply.hpp"
#include "bridge/request.hpp"

namespace velmora::bridge {

inline constexpr std::string_view channel_prefix = "__CHANNEL__:";
inline constexpr std::string_view channel_group = "channel";
inline constexpr std::string_view channel_fetch_command = "plugin:channel|fetch";

// Smaller messages go straight into the callback script; larger ones wait in the queue for the page to fetch them,
// so that they travel as a reply body instead of as script text.
inline constexpr std::size_t inline_json_limit = 8192;
inline constexpr std::size_t inline_bytes_limit = 1024;

// "invalid channel value `text`, expected a string in the `__CHANNEL__:ID` format"
[[nodiscard]] std::string invalid_channel_value(std::string_view text);

// The callback id in a "__CHANNEL__:<id>" text, or the invalid-channel-value error.
[[nodiscard]] std::expected<std::uint32_t, std::string> parse_channel_text(std::string_view text);

// A channel inside a larger value. A non-string fails with the reader's type text, a malformed string with the
// invalid-channel-value text: the caller tells them apart by `value.is_string()`. Both are reasons for the frame.
[[nodiscard]] std::expected<std::uint32_t, std::string> parse_channel_value(const nlohmann::json& value);

// A command's own channel argument. Missing keys, bytes payloads and non-strings fail in the argument frame; a
// malformed channel text is the command's whole error, unframed, as the page's client library expects.
[[nodiscard]] std::expected<std::uint32_t, std::string> read_channel_argument(const arguments& args,
                                                                              std::string_view key);

// Large stream messages waiting for the page's fetch. One per process; each body can be taken once.
class channel_data_queue {
public:
    explicit channel_data_queue(std::uint32_t first_id = 0) : m_next_id(first_id) {}

    // Ids wrap after 4294967295; a wrapped id replaces whatever was never fetched under it.
    [[nodiscard]] std::uint32_t store(body message);
    [[nodiscard]] std::optional<body> take(std::uint32_t id);
    [[nodiscard]] std::size_t size() const;

private:
    std::atomic<std::uint32_t> m_next_id;
    mutable std::mutex m_mutex;
    std::unordered_map<std::uint32_t, body> m_bodies;
};

// Evaluates a script in the channel's web view: at once on the main thread, queued from any other. The error
// says why the script could not be handed over (the web view is closing).
using script_sink = std::function<std::expected<void, std::string>(std::string script)>;

// A page callback that receives an indexed stream of messages. Copies share one counter; when the last copy is
// released the page gets the end marker with the number of messages sent.
class stream_channel {
public:
    stream_channel(std::uint32_t callback, script_sink sink, channel_data_queue& queue);

    // Safe from any thread. The index is used up even when the script cannot be delivered.
    [[nodiscard]] std::expected<void, std::string> send(body message) const;
    [[nodiscard]] std::uint32_t id() const;

private:
    struct state;
    std::shared_ptr<state> m_state;
};

// The three value forms a channel's callback receives.
[[nodiscard]] std::string channel_message_expression(std::string_view json, std::uint64_t index);
[[nodiscard]] std::string channel_bytes_expression(const bytes& data, std::uint64_t index);
[[nodiscard]] std::string channel_end_expression(std::uint64_t index);
// The script that makes the page fetch a queued body and pass it on with its index.
[[nodiscard]] std::string channel_fetch_script(std::uint32_t callback, std::uint32_t data_id, std::uint64_t index);

// The channel-fetch command: the stored body under the channel-id header, once.
[[nodiscard]] command_reply serve_channel_fetch(const header_list& headers, channel_data_queue& queue);

} // namespace velmora::bridge
