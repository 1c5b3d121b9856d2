/*
 * Sends commands through the event command group and compares both the reply and what the bus and
 * its pages hold afterwards. Each test stacks recorded pages, a bus on them, a worker pool and the
 * group, then goes through `call`, which turns the asynchronous reply into one string. A JSON or
 * error reply becomes text starting with `ok` or `error`, so one comparison covers both kind and
 * content. The locals are destroyed in reverse order, so the group goes first and the pages last.
 */
#include "events/event_group.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "bridge/command_group.hpp"
#include "events_test_support.hpp"
#include "platform/tasks.hpp"

// The four commands as the transport hands them over: read on a worker of the pool, answered once from there.
using namespace velmora::events;
using namespace velmora::events::testing;

namespace {

// Runs one command of the group as the transport would, and waits for its one answer.
std::string call(velmora::bridge::command_group& group, std::string command, velmora::bridge::body payload,
                 std::string page = "main") {
    // Shared with the responder: an answer that comes after the wait gave up must not find the promise gone.
    auto promise = std::make_shared<std::promise<velmora::bridge::command_reply>>();
    auto answer = promise->get_future();
    // The lambda holds its own copy of the shared pointer, so the promise lives as long as the
    // responder does. A promise takes one value: a second answer would make `set_value` throw
    // instead of replacing the first.
    auto respond = std::make_shared<velmora::bridge::responder>(
        [promise](velmora::bridge::command_reply reply) { promise->set_value(std::move(reply)); });
    // `command` and `payload` are moved from here on and must not be read again. The one page
    // label fills two neighbouring fields.
    velmora::bridge::invocation invocation{std::move(command), std::move(payload), {}, page, page, respond};
    // A false result means that the group does not know the command. No answer is awaited then, so
    // the wait below is skipped.
    if (!group.handle(invocation))
        return "<not found>";
    // The limit turns a lost answer into a failed comparison instead of a test run that hangs.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return "<no answer>";
    const auto reply = answer.get();
    if (const auto* ok = std::get_if<velmora::bridge::reply_json>(&reply))
        return "ok " + ok->text;
    if (const auto* error = std::get_if<velmora::bridge::reply_error>(&reply))
        return "error " + error->json_text;
    return "<bytes>";
}

} // namespace

TEST(event_commands, answer_from_a_worker_with_ids_and_nulls) {
    recording_pages pages({"main"});
    EventBus bus(pages);
    velmora::platform::worker_pool workers;
    auto group = make_event_group(bus, workers);
    EXPECT_EQ(group->name(), "event");

    // Ids come from a fresh bus, so the two listeners get 0 and 1, and the reply is the bare
    // number as JSON.
    EXPECT_EQ(call(*group, "listen", json::parse(R"({"event":"e","target":{"kind":"Any"},"handler":7})")), "ok 0");
    EXPECT_EQ(call(*group, "listen", json::parse(R"({"event":"e","target":{"kind":"App"},"handler":8})")), "ok 1");
    check_invariants(bus);
    // Drops the two registration scripts, so that the indexes 0 to 3 below line up with the four
    // emissions.
    pages.take();
    EXPECT_EQ(call(*group, "emit", json::parse(R"({"event":"e"})")), "ok null");
    EXPECT_EQ(call(*group, "emit", json::parse(R"({"event":"e","payload":null})")), "ok null");
    EXPECT_EQ(call(*group, "emit", json::parse(R"({"event":"e","payload":{"b":1,"a":2}})")), "ok null");
    EXPECT_EQ(call(*group, "emit_to",
                   json::parse(R"({"target":{"kind":"Window","label":"main"},"event":"e","payload":[1]})")),
              "ok null");
    const auto scripts = pages.take();
    ASSERT_EQ(scripts.size(), 4u);
    // A missing payload and an explicit null give the same script. A plain emit reaches both
    // listeners, whatever their targets.
    EXPECT_EQ(scripts[0].second, delivery("e", "null", "[0,1]"));
    EXPECT_EQ(scripts[1].second, delivery("e", "null", "[0,1]"));
    EXPECT_EQ(scripts[2].second, delivery("e", R"({"a":2,"b":1})", "[0,1]"));
    // Sent to window `main`, the event reaches listener 0 through its `Any` target but not
    // listener 1, whose target is `App`.
    EXPECT_EQ(scripts[3].second, delivery("e", "[1]", "[0]"));

    // An id that was never handed out still gets a normal reply. Removing id 0 afterwards leaves 1
    // as the remaining listener.
    EXPECT_EQ(call(*group, "unlisten", json::parse(R"({"event":"e","eventId":4000})")), "ok null");
    EXPECT_EQ(call(*group, "unlisten", json::parse(R"({"event":"e","eventId":0})")), "ok null");
    check_invariants(bus);
    EXPECT_EQ(ids_of(bus, "main", "e"), std::set<listener_id>{1});
    EXPECT_EQ(call(*group, "no_such_command", json::object()), "<not found>");
}

TEST(event_commands, frame_every_argument_failure_in_the_order_the_arguments_are_listed) {
    recording_pages pages({"main"});
    EventBus bus(pages);
    velmora::platform::worker_pool workers;
    auto group = make_event_group(bus, workers);
    const std::string name_reason = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
    struct case_ {
        std::string command;
        std::string_view payload;
        std::string error; // the text inside the JSON string
    };
    // Rows with two faults fix the order of the checks. For `listen` with a bad name and the
    // target 7, the name is reported; for `emit_to` with a bad name and no target, the target is
    // reported, because that command reads its target first.
    const case_ cases[] = {
        {"listen", R"({})", "invalid args `event` for command `listen`: command listen missing required key event"},
        {"listen", R"({"event":"a b","target":7})", "invalid args `event` for command `listen`: " + name_reason},
        {"listen", R"({"event":"a.b"})", "invalid args `event` for command `listen`: " + name_reason},
        {"listen", R"({"event":3})", "invalid args `event` for command `listen`: type must be string, but is number"},
        {"listen", R"({"event":"e"})",
         "invalid args `target` for command `listen`: command listen missing required key target"},
        {"listen", R"({"event":"e","target":{"kind":"Nope"},"handler":1})",
         "invalid args `target` for command `listen`: unknown variant `Nope`, expected one of `Any`, `AnyLabel`, "
         "`App`, `Window`, `Webview`, `WebviewWindow`"},
        {"listen", R"({"event":"e","target":{"kind":"Window"},"handler":1})",
         "invalid args `target` for command `listen`: missing field `label`"},
        {"listen", R"({"event":"e","target":{"kind":"Any"}})",
         "invalid args `handler` for command `listen`: command listen missing required key handler"},
        {"listen", R"({"event":"e","target":{"kind":"Any"},"handler":-1})",
         "invalid args `handler` for command `listen`: number -1 is out of range for an unsigned 32-bit integer"},
        {"listen", R"({"event":"e","target":{"kind":"Any"},"handler":"1"})",
         "invalid args `handler` for command `listen`: type must be number, but is string"},
        {"unlisten", R"({"eventId":1})",
         "invalid args `event` for command `unlisten`: command unlisten missing required key event"},
        {"unlisten", R"({"event":"e"})",
         "invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId"},
        {"unlisten", R"({"event":"e","eventId":4294967296})",
         "invalid args `eventId` for command `unlisten`: number 4294967296 is out of range for an unsigned 32-bit "
         "integer"},
        {"emit", R"({"payload":1})",
         "invalid args `event` for command `emit`: command emit missing required key event"},
        {"emit", R"({"event":"a\"b"})", "invalid args `event` for command `emit`: " + name_reason},
        {"emit_to", R"({"event":"a.b"})",
         "invalid args `target` for command `emit_to`: command emit_to missing required key target"},
        {"emit_to", R"({"target":"main","event":"e"})",
         "invalid args `target` for command `emit_to`: type must be object, but is string"},
        {"emit_to", R"({"target":{"kind":"Any"},"event":"a b"})",
         "invalid args `event` for command `emit_to`: " + name_reason},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + std::string(c.payload));
        // `dump` adds the quotes and escapes of a JSON string, so the table can hold the plain
        // text.
        EXPECT_EQ(call(*group, c.command, json::parse(c.payload)), "error " + json(c.error).dump());
    }
    // A bytes payload fails the first argument.
    EXPECT_EQ(call(*group, "emit", velmora::bridge::bytes{1, 2}),
              "error " + json("invalid args `event` for command `emit`: command emit expected a value for key event "
                              "but the IPC call used a bytes payload")
                             .dump());
    // Arguments are checked before the bus is asked for an id. A page that refuses the script
    // comes later and does cost an id, as the next test shows.
    EXPECT_EQ(bus.next_listener_id(), 0u) << "no failed listen took an id";
    EXPECT_TRUE(bus.snapshot().empty());
    EXPECT_TRUE(pages.take().empty()) << "nothing was stored or delivered";
}

TEST(event_commands, reply_with_the_runtime_error_when_a_page_cannot_take_a_script) {
    recording_pages pages({"main"});
    EventBus bus(pages);
    velmora::platform::worker_pool workers;
    auto group = make_event_group(bus, workers);
    pages.refuse("main");
    EXPECT_EQ(call(*group, "listen", json::parse(R"({"event":"e","target":{"kind":"Any"},"handler":1})")),
              R"(error "runtime error: webview `main` not found")");
    pages.accept("main");
    // The refused attempt used up id 0, so the same request now gets 1.
    EXPECT_EQ(call(*group, "listen", json::parse(R"({"event":"e","target":{"kind":"Any"},"handler":1})")), "ok 1");
    pages.refuse("main");
    // The listener on `main` is recorded by now, so the emission has a script to send and the
    // page's refusal comes back as the command's error.
    EXPECT_EQ(call(*group, "emit", json::parse(R"({"event":"e"})")),
              R"(error "runtime error: webview `main` not found")");
    check_invariants(bus);
}
