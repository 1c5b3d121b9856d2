/*
 * Sends a numbered stream of messages to a page callback by evaluating scripts in its web view. A
 * small message is written into the script itself; a large one is parked in the queue under an id,
 * and the script makes the page ask for it, which serve_channel_fetch() answers. Copies of a
 * channel share one state, whose counter numbers the messages and whose destructor sends the end
 * marker. The queue is held by plain pointer and must outlive every channel that uses it.
 */
#include "bridge/channel.hpp"

#include <initializer_list>
#include <utility>

#include "bridge/page_scripts.hpp"
#include "bridge/try.hpp"

namespace velmora::bridge {

namespace {

// Placeholders are @name@; each value is already JavaScript (JSON text or a number), so nothing is escaped here.
constexpr std::string_view fetch_script_template =
    R"js(window.@bridge@.invoke(@command@, null, {headers: {@header@: @data_id@}}))js"
    R"js(.then((response) => window.@bridge@.runCallback(@callback@, {message: response, index: @index@})))js"
    R"js(.catch((error) => console.error(error)))js";

// Goes through the template once and never rescans inserted values, so an "@" inside a value stays
// as it is. Each "@" in the template must belong to a pair, and a name without a value is dropped
// from the output.
std::string render(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string>> values) {
    std::string out;
    while (true) {
        const auto open = text.find('@');
        if (open == std::string_view::npos) {
            out.append(text);
            return out;
        }
        const auto close = text.find('@', open + 1);
        // In "a@index@b" the signs are at 1 and 7, so the name is the 5 characters from 2,
        // "index".
        const auto name = text.substr(open + 1, close - open - 1);
        out.append(text.substr(0, open));
        for (const auto& [placeholder, value] : values)
            if (placeholder == name)
                out.append(value);
        text.remove_prefix(close + 1);
    }
}

std::string json_string(std::string_view text) {
    return json_text(nlohmann::json(std::string(text)));
}

} // namespace

std::string invalid_channel_value(std::string_view text) {
    std::string out = "invalid channel value `";
    out.append(text).append("`, expected a string in the `").append(channel_prefix).append("ID` format");
    return out;
}

// "__CHANNEL__:7" gives 7. A wrong prefix and an unreadable id give the same error, which quotes
// the whole text.
std::expected<std::uint32_t, std::string> parse_channel_text(std::string_view text) {
    if (!text.starts_with(channel_prefix))
        return std::unexpected(invalid_channel_value(text));
    const auto id = parse_u32_decimal(text.substr(channel_prefix.size()));
    if (!id)
        return std::unexpected(invalid_channel_value(text));
    return *id;
}

std::expected<std::uint32_t, std::string> parse_channel_value(const nlohmann::json& value) {
    VELMORA_TRY(text, read_value<std::string>(value));
    return parse_channel_text(*text);
}

std::expected<std::uint32_t, std::string> read_channel_argument(const arguments& args, std::string_view key) {
    VELMORA_TRY(text, args.required<std::string>(key));
    return parse_channel_text(*text);
}

std::uint32_t channel_data_queue::store(body message) {
    // fetch_add returns the old value, so the first body gets first_id itself. The counter is
    // atomic and needs no lock.
    const std::uint32_t id = m_next_id.fetch_add(1);
    const std::lock_guard lock(m_mutex);
    // After a wrap the id may still be occupied. A plain insert would keep the old body, and the
    // page would fetch the wrong message.
    m_bodies.insert_or_assign(id, std::move(message));
    return id;
}

// Finding and erasing happen under one lock, so two fetches of the same id cannot both receive the
// body.
std::optional<body> channel_data_queue::take(std::uint32_t id) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_bodies.find(id);
    if (it == m_bodies.end())
        return std::nullopt;
    body message = std::move(it->second);
    m_bodies.erase(it);
    return message;
}

std::size_t channel_data_queue::size() const {
    const std::lock_guard lock(m_mutex);
    return m_bodies.size();
}

// The part shared by all copies of a channel. It must not be copied itself, as each copy's
// destructor would send another end marker.
struct stream_channel::state {
    state(std::uint32_t callback, script_sink sink, channel_data_queue& queue)
        : callback(callback), sink(std::move(sink)), queue(&queue) {}
    state(const state&) = delete;
    state& operator=(const state&) = delete;

    // The end marker's index is one past the last message: after three messages, numbered 0, 1 and
    // 2, it is 3. Exceptions are swallowed because one leaving a destructor would terminate the
    // process.
    ~state() {
        // Released from whatever thread dropped the last copy; a web view that is already gone just misses it.
        try {
            (void)sink(callback_script(callback, channel_end_expression(sent.load())));
        } catch (...) {
        }
    }

    std::uint32_t callback;
    script_sink sink;
    channel_data_queue* queue;
    // Serves both as the index of the next message and as the number sent so far.
    std::atomic<std::uint64_t> sent{0};
};

stream_channel::stream_channel(std::uint32_t callback, script_sink sink, channel_data_queue& queue)
    : m_state(std::make_shared<state>(callback, std::move(sink), queue)) {}

std::uint32_t stream_channel::id() const {
    return m_state->callback;
}

std::expected<void, std::string> stream_channel::send(body message) const {
    // The index is claimed before any script is built, so concurrent senders never share one.
    // Their scripts may still reach the sink in another order, and the index is what records the
    // right one.
    const std::uint64_t index = m_state->sent.fetch_add(1);
    std::string script;
    if (const auto* json = std::get_if<nlohmann::json>(&message)) {
        std::string text = json_text(*json);
        // The limit applies to the serialised text in bytes: 8191 go inline, 8192 go to the queue.
        // Over the limit the script stays empty, which is the signal tested below.
        if (text.size() < inline_json_limit)
            script = callback_script(m_state->callback, channel_message_expression(text, index));
    } else if (const auto& data = std::get<bytes>(message); data.size() < inline_bytes_limit) {
        script = callback_script(m_state->callback, channel_bytes_expression(data, index));
    }
    std::optional<std::uint32_t> data_id;
    if (script.empty()) {
        // The body is moved away here, so the pointers into the message taken above must not be
        // used after this line.
        data_id = m_state->queue->store(std::move(message));
        script = channel_fetch_script(m_state->callback, *data_id, index);
    }
    auto delivered = m_state->sink(std::move(script));
    // Only the page's fetch takes a body out of the queue: one whose fetch script never reached the page would stay.
    if (!delivered && data_id)
        (void)m_state->queue->take(*data_id);
    return delivered;
}

// The first argument must already be JSON text; a plain string has to be serialised before it is
// passed.
std::string channel_message_expression(std::string_view json, std::uint64_t index) {
    std::string out = "{ message: ";
    out.append(js_json_value(json)).append(", index: ").append(std::to_string(index)).append(" }");
    return out;
}

// Taking .buffer hands the callback an ArrayBuffer instead of the Uint8Array that was built from
// the numbers.
std::string channel_bytes_expression(const bytes& data, std::uint64_t index) {
    std::string out = "{ message: new Uint8Array(";
    out.append(bytes_as_json_array(data)).append(").buffer, index: ").append(std::to_string(index)).append(" }");
    return out;
}

std::string channel_end_expression(std::uint64_t index) {
    return "{ end: true, index: " + std::to_string(index) + " }";
}

// The data id is quoted because it travels as a header value, while the callback and index are
// inserted as bare numbers. The fetched body is passed on in the same message and index form as an
// inline one.
std::string channel_fetch_script(std::uint32_t callback, std::uint32_t data_id, std::uint64_t index) {
    return render(fetch_script_template, {{"bridge", std::string(bridge_global)},
                                          {"command", json_string(channel_fetch_command)},
                                          {"header", json_string(channel_id_header)},
                                          {"data_id", json_string(std::to_string(data_id))},
                                          {"callback", std::to_string(callback)},
                                          {"index", std::to_string(index)}});
}

command_reply serve_channel_fetch(const header_list& headers, channel_data_queue& queue) {
    const std::string* value = find_header(headers, channel_id_header);
    // A missing header, one with unsuitable characters and one that is not a 32-bit decimal all
    // end in the same error, and the queue is not touched.
    const auto id = value != nullptr && is_visible_header_value(*value) ? parse_u32_decimal(*value) : std::nullopt;
    if (!id)
        return error_reply("missing channel id header");
    // The body leaves the queue before the reply is built, so a repeated fetch of the same id gets
    // "data not found".
    auto message = queue.take(*id);
    if (!message)
        return error_reply("data not found");
    if (auto* json = std::get_if<nlohmann::json>(&*message))
        return json_reply(*json);
    return reply_bytes{std::move(std::get<bytes>(*message))};
}

} // namespace velmora::bridge
