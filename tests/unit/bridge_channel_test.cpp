/*
 * Tests how a channel value becomes a callback id, how a channel sends messages to the page, and
 * how the page collects the large ones. A send either writes the message into a runCallback
 * script, or stores the body in a queue under a data id and sends a script that fetches it. Copies
 * of a channel share one index counter, and releasing the last copy sends an end script with the
 * next index. Tests that need to see that script put the channel in an inner block. The recorder
 * and the queue are declared first, so they are still alive when the channel sends from its
 * destructor.
 */
#include "bridge/channel.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora::bridge;
using nlohmann::json;

namespace {

// The error of a result that must have failed; a success shows up as a mismatch instead of a crash.
template <typename T> std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("<no error>") : result.error();
}

// Stands in for the web view: keeps every script, and can refuse them as a closing view does.
struct script_recorder {
    // Held by the sink only. The tests read `scripts` without it, which works because the sending
    // threads have been joined by then.
    std::mutex mutex;
    std::vector<std::string> scripts;
    std::optional<std::string> refusal;

    // The returned function captures `this`, so the recorder must stay in place and outlive each
    // channel that holds the sink.
    script_sink sink() {
        return [this](std::string script) -> std::expected<void, std::string> {
            const std::lock_guard lock(mutex);
            // Recorded before the refusal is looked at, so a refused script counts too: one
            // refused send followed by one accepted send leaves two scripts here.
            scripts.push_back(std::move(script));
            if (refusal)
                return std::unexpected(*refusal);
            return {};
        };
    }
};

std::string run_callback(std::uint32_t id, std::string_view value) {
    return "window.__velmoraBridge.runCallback(" + std::to_string(id) + ", " + std::string(value) + ")";
}

// A JSON string whose compact text is exactly `size` bytes.
json json_of_size(std::size_t size) {
    // The quotes take two bytes and `m` needs no escaping, so a size of 8191 gives 8189 letters.
    // The size must be at least 2, or the unsigned subtraction wraps.
    return json(std::string(size - 2, 'm'));
}

// Flattens the variant into one line that starts with the kind of reply, so a wrong kind shows up
// as a text mismatch. Bytes are reduced to their count: 2048 bytes give `bytes 2048` whatever
// their values.
std::string reply_text(const command_reply& reply) {
    if (const auto* error = std::get_if<reply_error>(&reply))
        return "error " + error->json_text;
    if (const auto* ok = std::get_if<reply_json>(&reply))
        return "json " + ok->text;
    return "bytes " + std::to_string(std::get<reply_bytes>(reply).data.size());
}

// Reads the index from inline, fetch and end scripts alike. It follows the last `index: `, which
// is 7 characters long, and stoull stops at the first character that is not a digit, so `index:
// 2}))` gives 2.
std::uint64_t index_in(const std::string& script) {
    const auto at = script.rfind("index: ");
    return std::stoull(script.substr(at + 7));
}

} // namespace

TEST(channel_argument, reads_the_callback_id_after_the_prefix) {
    struct channel_case {
        json value;
        std::optional<std::uint32_t> id;
    };
    // The id is a decimal unsigned 32-bit number with an optional plus sign: 4294967295 is the
    // largest accepted and 4294967296 is one too many. A space, a trailing letter or a prefix in
    // another letter case refuses the whole value.
    const std::vector<channel_case> cases{
        {"__CHANNEL__:42", 42u},
        {"__CHANNEL__:+42", 42u},
        {"__CHANNEL__:0", 0u},
        {"__CHANNEL__:4294967295", 4294967295u},
        {"__CHANNEL__:", {}},
        {"__CHANNEL__:-1", {}},
        {"__CHANNEL__:4294967296", {}},
        {"__CHANNEL__:4x", {}},
        {"__CHANNEL__:+", {}},
        {"__CHANNEL__: 42", {}},
        {"__channel__:42", {}},
        {"CHANNEL:42", {}},
        {"42", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const auto text = c.value.get<std::string>();
        SCOPED_TRACE(text);
        const body payload = json{{"handler", c.value}};
        const auto id = read_channel_argument(arguments("new", payload), "handler");
        if (c.id) {
            // Comparing the expected object itself, not its dereferenced value, makes a failed
            // read an ordinary mismatch.
            EXPECT_EQ(id, *c.id);
        } else {
            // The command's whole error, not wrapped in the argument frame.
            EXPECT_EQ(error_of(id),
                      "invalid channel value `" + text + "`, expected a string in the `__CHANNEL__:ID` format");
        }
    }
}

TEST(channel_argument, frames_failures_that_are_not_about_the_text) {
    // Here the value is no string, the key is absent or the payload is raw bytes, so there is no
    // channel text to quote. These reasons get the `invalid args` frame that a malformed string
    // does not get.
    const std::vector<std::pair<body, std::string>> cases{
        {json{{"handler", 42}}, "type must be string, but is number"},
        {json{{"handler", nullptr}}, "type must be string, but is null"},
        {json::object(), "command new missing required key handler"},
        {bytes{1}, "command new expected a value for key handler but the IPC call used a bytes payload"},
    };
    for (const auto& [payload, reason] : cases) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(error_of(read_channel_argument(arguments("new", payload), "handler")),
                  "invalid args `handler` for command `new`: " + reason);
    }
}

TEST(channel_argument, gives_a_nested_channel_a_reason_for_the_frame) {
    EXPECT_EQ(parse_channel_value("__CHANNEL__:7"), 7u);
    // Called directly, the parser returns the bare reason for both kinds of failure, which leaves
    // the framing to its caller.
    EXPECT_EQ(error_of(parse_channel_value("nope")),
              "invalid channel value `nope`, expected a string in the `__CHANNEL__:ID` format");
    EXPECT_EQ(error_of(parse_channel_value(7)), "type must be string, but is number");
}

TEST(stream_channel, inlines_small_messages_and_queues_large_ones) {
    struct size_case {
        std::string name;
        body message;
        std::string inline_value; // empty: expect the fetch road
    };
    const bytes small_bytes(1023, 0xAB);
    // The cases sit on both sides of two limits: JSON is inlined up to 8191 bytes of compact text
    // and queued from 8192, while bytes are inlined up to 1023 and queued from 1024. An empty byte
    // message is still sent, as an empty buffer.
    const std::vector<size_case> cases{
        {"json of 8191 bytes", json_of_size(8191), "{ message: " + json_of_size(8191).dump() + ", index: 0 }"},
        {"json of 8192 bytes", json_of_size(8192), ""},
        {"bytes of 1023", small_bytes,
         "{ message: new Uint8Array(" + bytes_as_json_array(small_bytes) + ").buffer, index: 0 }"},
        {"bytes of 1024", bytes(1024, 0xAB), ""},
        {"empty bytes", bytes{}, "{ message: new Uint8Array([]).buffer, index: 0 }"},
        {"object", json{{"id", "item-1"}}, R"({ message: {"id":"item-1"}, index: 0 })"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script_recorder page;
        channel_data_queue queue;
        {
            // The block ends the channel's life before the checks, which is why two scripts are
            // expected after a single send.
            const stream_channel channel(9, page.sink(), queue);
            ASSERT_TRUE(channel.send(c.message));
        }
        ASSERT_EQ(page.scripts.size(), 2u);
        EXPECT_EQ(page.scripts[1], run_callback(9, "{ end: true, index: 1 }"));
        if (!c.inline_value.empty()) {
            EXPECT_EQ(page.scripts[0], run_callback(9, c.inline_value));
            EXPECT_EQ(queue.size(), 0u);
        } else {
            // The arguments are the callback id 9, the data id 0 and the message index 0. The ids
            // count separately, which the two zeros hide here; a later test starts the queue at
            // 100 to tell them apart.
            EXPECT_EQ(page.scripts[0], channel_fetch_script(9, 0, 0));
            ASSERT_EQ(queue.size(), 1u);
            EXPECT_EQ(queue.take(0), c.message);
        }
    }
}

TEST(stream_channel, writes_the_fetch_script_for_a_queued_body) {
    // The data id 5 travels in the request header, while the callback id 9 and the index 2 stay in
    // the script and are used once the response has arrived.
    EXPECT_EQ(channel_fetch_script(9, 5, 2),
              R"(window.__velmoraBridge.invoke("plugin:channel|fetch", null, {headers: {"Velmora-Channel-Id": "5"}}))"
              R"(.then((response) => window.__velmoraBridge.runCallback(9, {message: response, index: 2})))"
              R"(.catch((error) => console.error(error)))");
}

TEST(stream_channel, keeps_indices_in_send_order_on_both_roads) {
    script_recorder page;
    // Starting at 100 keeps data ids and indices from being confused: the two queued messages have
    // data ids 100 and 101 but indices 1 and 2.
    channel_data_queue queue(100);
    const stream_channel channel(3, page.sink(), queue);
    ASSERT_TRUE(channel.send(json(1)));
    ASSERT_TRUE(channel.send(json_of_size(9000)));
    ASSERT_TRUE(channel.send(bytes(2000)));
    ASSERT_TRUE(channel.send(bytes{5}));
    // The channel is still alive here, so there is no end script yet.
    ASSERT_EQ(page.scripts.size(), 4u);
    EXPECT_EQ(page.scripts[0], run_callback(3, "{ message: 1, index: 0 }"));
    EXPECT_EQ(page.scripts[1], channel_fetch_script(3, 100, 1));
    EXPECT_EQ(page.scripts[2], channel_fetch_script(3, 101, 2));
    EXPECT_EQ(page.scripts[3], run_callback(3, "{ message: new Uint8Array([5]).buffer, index: 3 }"));
    EXPECT_EQ(queue.size(), 2u);
}

TEST(stream_channel, ends_when_the_last_copy_is_released) {
    script_recorder page;
    channel_data_queue queue;
    // Optionals let the test release each copy at a chosen moment with reset().
    std::optional<stream_channel> first(std::in_place, 12, page.sink(), queue);
    std::optional<stream_channel> copy = *first;
    EXPECT_EQ(copy->id(), 12u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        // Sends 0 and 2 go through `first` and send 1 through `copy`, so separate counters would
        // give the indices 0, 0, 1.
        ASSERT_TRUE((i % 2 == 0 ? first : copy)->send(json("m")));
        ASSERT_EQ(page.scripts.size(), i + 1);
        EXPECT_EQ(index_in(page.scripts.back()), i); // copies share one counter
    }
    // Releasing one of two copies must stay silent, since the other can still send.
    first.reset();
    EXPECT_EQ(page.scripts.size(), 3u);
    copy.reset();
    ASSERT_EQ(page.scripts.size(), 4u);
    EXPECT_EQ(page.scripts.back(), run_callback(12, "{ end: true, index: 3 }"));
}

TEST(stream_channel, uses_up_the_index_of_a_message_the_page_could_not_take) {
    script_recorder page;
    channel_data_queue queue;
    {
        const stream_channel channel(1, page.sink(), queue);
        page.refusal = "webview is closing";
        EXPECT_EQ(error_of(channel.send(json(0))), "webview is closing");
        page.refusal.reset();
        ASSERT_TRUE(channel.send(json(1)));
    }
    // The refused message with index 0 is among the three. The next message gets index 1 instead
    // of reusing 0, and the end gets 2.
    ASSERT_EQ(page.scripts.size(), 3u);
    EXPECT_EQ(page.scripts[1], run_callback(1, "{ message: 1, index: 1 }"));
    EXPECT_EQ(page.scripts[2], run_callback(1, "{ end: true, index: 2 }"));
}

// A body waits in the queue only for the page's fetch; when the fetch script cannot reach the page, nothing ever takes
// the body, and it would stay for the rest of the run.
TEST(stream_channel, keeps_no_large_message_that_the_page_could_not_take) {
    script_recorder page;
    channel_data_queue queue;
    {
        const stream_channel channel(2, page.sink(), queue);
        page.refusal = "webview is closing";
        EXPECT_EQ(error_of(channel.send(bytes(4096, 1))), "webview is closing");
        EXPECT_EQ(error_of(channel.send(json_of_size(9000))), "webview is closing");
        EXPECT_EQ(queue.size(), 0u);
        page.refusal.reset();
        ASSERT_TRUE(channel.send(bytes(4096, 2)));
    }
    ASSERT_EQ(page.scripts.size(), 4u);
    // The callback id, the data id and the index are all 2 here. The two refused bodies left the
    // queue but used up data ids 0 and 1, just as they used up indices 0 and 1.
    EXPECT_EQ(page.scripts[2], channel_fetch_script(2, 2, 2));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.take(2), body(bytes(4096, 2)));
}

TEST(stream_channel, gives_concurrent_senders_distinct_indices) {
    constexpr int threads = 4;
    constexpr int per_thread = 250;
    script_recorder page;
    channel_data_queue queue;
    {
        const stream_channel channel(5, page.sink(), queue);
        std::vector<std::thread> senders;
        for (int t = 0; t < threads; ++t) {
            // Each thread owns a copy of the channel. Those copies are gone after the joins, so
            // the one in this block is the last, and its release sends the end script after all
            // messages.
            senders.emplace_back([copy = channel] {
                for (int i = 0; i < per_thread; ++i)
                    (void)copy.send(bytes(i % 2 == 0 ? 1 : 1500));
            });
        }
        for (auto& sender : senders)
            sender.join();
    }
    ASSERT_EQ(page.scripts.size(), threads * per_thread + 1u);
    EXPECT_EQ(page.scripts.back(), run_callback(5, "{ end: true, index: 1000 }"));
    std::set<std::uint64_t> indices;
    std::set<std::string> fetch_ids;
    // Stops before the last script, since the end script carries an index of its own.
    for (std::size_t i = 0; i + 1 < page.scripts.size(); ++i)
        indices.insert(index_in(page.scripts[i]));
    EXPECT_EQ(indices.size(), static_cast<std::size_t>(threads * per_thread));
    // With 1000 distinct indices and a largest of 999, the indices must be 0 to 999 without a gap.
    EXPECT_EQ(*indices.rbegin(), threads * per_thread - 1u);
    // The odd turns send 1500 bytes, which is past the inline limit: 125 in each of 4 threads, 500
    // in all.
    EXPECT_EQ(queue.size(), threads * per_thread / 2u); // every large body under its own data id
}

TEST(channel_data_queue, numbers_bodies_from_zero_and_wraps_after_the_largest_id) {
    channel_data_queue queue;
    EXPECT_EQ(queue.store(json(0)), 0u);
    EXPECT_EQ(queue.store(json(1)), 1u);

    // Starts two ids before the 32-bit counter wraps, so the third body gets id 0.
    channel_data_queue near_end(4294967294u);
    EXPECT_EQ(near_end.store(json("a")), 4294967294u);
    EXPECT_EQ(near_end.store(json("b")), 4294967295u);
    EXPECT_EQ(near_end.store(json("c")), 0u);
    EXPECT_EQ(near_end.take(4294967295u), body(json("b")));
    EXPECT_EQ(near_end.take(0), body(json("c")));
}

TEST(channel_fetch, answers_each_stored_body_once) {
    channel_data_queue queue;
    const auto json_id = queue.store(json{{"big", true}});
    const auto bytes_id = queue.store(bytes(2048, 1));
    // The two requests spell the header name in different letter case, and both must be found.
    const header_list json_request{{"Velmora-Channel-Id", std::to_string(json_id)}};
    const header_list bytes_request{{"velmora-channel-id", std::to_string(bytes_id)}};

    EXPECT_EQ(reply_text(serve_channel_fetch(json_request, queue)), R"(json {"big":true})");
    EXPECT_EQ(queue.size(), 1u);
    // The first fetch removed the body, so repeating it fails. The error text is JSON, hence the
    // quotes around it.
    EXPECT_EQ(reply_text(serve_channel_fetch(json_request, queue)), R"(error "data not found")");
    EXPECT_EQ(reply_text(serve_channel_fetch(bytes_request, queue)), "bytes 2048");
    EXPECT_EQ(reply_text(serve_channel_fetch(bytes_request, queue)), R"(error "data not found")");
    EXPECT_EQ(queue.size(), 0u);
}

TEST(channel_fetch, refuses_a_request_without_a_usable_channel_id) {
    channel_data_queue queue;
    (void)queue.store(json(1));
    const std::vector<header_list> requests{
        {},
        {{"Velmora-Callback", "0"}},
        {{"Velmora-Channel-Id", ""}},
        {{"Velmora-Channel-Id", "zero"}},
        {{"Velmora-Channel-Id", "-0"}},
        {{"Velmora-Channel-Id", "0\x01"}},
        {{"Velmora-Channel-Id", "4294967296"}},
    };
    for (const auto& headers : requests) {
        SCOPED_TRACE(headers.empty() ? "<none>" : headers[0].name + ": " + headers[0].value);
        EXPECT_EQ(reply_text(serve_channel_fetch(headers, queue)), R"(error "missing channel id header")");
    }
    EXPECT_EQ(queue.size(), 1u);
    // Shows that the body was there to be found all along, and that a plus sign is accepted where
    // `-0` is not.
    EXPECT_EQ(reply_text(serve_channel_fetch({{"Velmora-Channel-Id", "+0"}}, queue)), "json 1");
}
