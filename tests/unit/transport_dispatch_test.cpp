/*
 * Drives the real transport and access table with a recording host, command group and responder
 * around them. Requests enter either as scheme requests, through send, or as posted messages;
 * their effects are read from the reply, the host's scripts and the group's list of calls. The
 * host runs worker and main-thread tasks inline, so everything has happened by the time a handle
 * call returns and no test has to wait.
 */
#include "bridge/transport.hpp"

#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using namespace velmora;

// The fixture builds its transport with this key, and a request has to repeat it; the case that
// sends "wrong" is abandoned.
const std::string key = "abcdefghijABCDEFGHIJ";

// A group that records what reached it: "version" answers, "identifier" throws, "name" drops its responder.
class recording_group final : public bridge::command_group {
public:
    std::string_view name() const override { return "app"; }
    bool handle(bridge::invocation& call) override {
        // Recorded before any branch, so a command that throws or goes unanswered still shows that
        // it arrived.
        calls.push_back(call.command);
        // The exception has to stop inside the transport, which answers with its text: the page
        // gets "the body failed".
        if (call.command == "identifier")
            throw std::runtime_error("the body failed");
        if (call.command == "version") {
            call.respond->resolve(nlohmann::json("1.0.0"));
            return true;
        }
        if (call.command == "name")
            return true; // drops its responder without answering
        return false;
    }
    std::vector<std::string> calls;
};

class recording_host final : public bridge::transport_host {
public:
    std::optional<std::string> window_of(const std::string& label) const override {
        return label == "main" ? std::optional<std::string>("main") : std::nullopt;
    }
    // The lookup is const but hands out a mutable group, hence the cast. Other names give null,
    // which is how the tray case reaches "plugin tray not found".
    bridge::command_group* find_group(std::string_view name) const override {
        return name == "app" ? const_cast<recording_group*>(&group) : nullptr;
    }
    bridge::document_serial current_document(const std::string&) const override { return document; }
    // Answers to posted messages arrive here as scripts, so the size of the list counts them.
    void run_script(const std::string&, bridge::document_serial, std::string script) override {
        scripts.push_back(std::move(script));
    }
    void run_on_worker(task work) override { work(); }
    void run_on_main(task work) override { work(); }
    // Delayed work is discarded, so no timeout can fire during these tests.
    void run_on_main_after(std::chrono::milliseconds, task) override {}

    recording_group group;
    std::vector<std::string> scripts;
    bridge::document_serial document = 1;
};

// Abandoning is counted apart from responses, and responses are kept in a list, so a test can tell
// a dropped request from an answered one and notice a second answer.
struct recorded_reply final : platform::scheme_responder {
    void respond(platform::scheme_response response) override { responses.push_back(std::move(response)); }
    void abandon() override { ++abandoned; }
    std::vector<platform::scheme_response> responses;
    int abandoned = 0;
};

std::string body_text(const platform::scheme_response& response) {
    return std::string(response.body.begin(), response.body.end());
}

struct dispatch_case {
    std::string name;
    std::string command; // percent-encoded path without the leading "/"
    std::string key;
    std::string origin;
    std::vector<platform::header> extra;
    // What the page sees: "abandoned", or the body of the one response.
    std::string outcome;
    // Empty when the request must be stopped before it reaches the group.
    std::vector<std::string> group_calls;
};

class transport_dispatch : public ::testing::Test {
protected:
    transport_dispatch()
        : m_table(bridge::access_table::create("app.velmora.example").value()),
          m_transport(m_host, m_table, *url::parse("http://127.0.0.1:38080/app"), key) {}

    // The path stays percent-encoded as a page would send it: "plugin%3Aapp%7Cversion" stands for
    // plugin:app|version. The request always claims document 1, so it becomes stale once the host
    // shows another document.
    recorded_reply send(const dispatch_case& c) {
        platform::scheme_request request{"POST",
                                         "/" + c.command,
                                         {{"Content-Type", "application/json"},
                                          {"Origin", c.origin},
                                          {"Velmora-Callback", "1"},
                                          {"Velmora-Error", "2"},
                                          {"Velmora-Invoke-Key", c.key}},
                                         {'{', '}'},
                                         "http://127.0.0.1:38080/app",
                                         {}};
        for (const auto& h : c.extra)
            request.headers.push_back(h);
        auto reply = std::make_shared<recorded_reply>();
        m_transport.handle_scheme_request("main", 1, std::move(request), reply);
        // Returns a copy, which is complete only because the host ran all work inline; an answer
        // given later would be missing from it.
        return *reply;
    }

    // Members are constructed in declaration order, so the host and table must stay above the
    // transport that is built from them.
    recording_host m_host;
    bridge::access_table m_table;
    bridge::transport m_transport;
};

TEST_F(transport_dispatch, checks_the_frame_then_the_key_then_the_table_then_the_group) {
    const std::string local = "http://127.0.0.1:38080";
    // Several rows carry two faults at once to pin the order of the checks: a wrong key on a
    // refused command must be abandoned, not answered with the table's refusal. Most bodies are
    // JSON strings and keep their quotes, but the Origin error is plain text.
    const dispatch_case cases[] = {
        {"answered", "plugin%3Aapp%7Cversion", key, local, {}, R"("1.0.0")", {"version"}},
        {"a wrong key is never answered, even for a refused command",
         "plugin%3Aapp%7Capp_show",
         "wrong",
         local,
         {},
         "abandoned",
         {}},
        {"another site's frame is dropped before its key is looked at",
         "plugin%3Aapp%7Cversion",
         key,
         "http://127.0.0.2:38080",
         {},
         "abandoned",
         {}},
        {"an Origin that is not a URL, right after one that is",
         "plugin%3Aapp%7Cversion",
         key,
         "not a url",
         {},
         "Origin header is not a valid URL",
         {}},
        {"refused by the table before any group is looked up",
         "plugin%3Aapp%7Capp_show",
         key,
         local,
         {},
         R"("Command plugin:app|app_show not allowed by ACL")",
         {}},
        {"an allowed command of a group that is not installed",
         "plugin%3Atray%7Cnew",
         key,
         local,
         {},
         R"("plugin tray not found")",
         {}},
        {"the channel fetch never asks the table",
         "plugin%3Achannel%7Cfetch",
         key,
         local,
         {},
         R"("plugin channel not found")",
         {}},
        {"a bare name", "foo", key, local, {}, R"("Command foo not found")", {}},
        {"a throwing group answers with its failure",
         "plugin%3Aapp%7Cidentifier",
         key,
         local,
         {},
         R"("the body failed")",
         {"identifier"}},
        {"a group that drops its responder still answers",
         "plugin%3Aapp%7Cname",
         key,
         local,
         {},
         R"("the command ended without an answer")",
         {"name"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one host, so calls left from the previous row would spoil the comparison
        // below.
        m_host.group.calls.clear();
        const auto reply = send(c);
        if (c.outcome == "abandoned") {
            EXPECT_EQ(reply.abandoned, 1);
            EXPECT_TRUE(reply.responses.empty());
        } else {
            EXPECT_EQ(reply.abandoned, 0);
            // Stops the test unless there is exactly one response, since the next line reads the
            // first element.
            ASSERT_EQ(reply.responses.size(), 1u);
            EXPECT_EQ(body_text(reply.responses[0]), c.outcome);
        }
        // Catches a refused request that still ran its command, even when the reply looks right.
        EXPECT_EQ(m_host.group.calls, c.group_calls);
    }
}

// A request reaches its group only while the view still shows the document it came from; after a commit it acts
// for nobody, on either road.
TEST_F(transport_dispatch, a_request_of_a_document_no_longer_shown_is_dropped) {
    // The empty outcome and call list are not read here; send uses just the command, key, origin
    // and extra headers.
    const dispatch_case version{"version", "plugin%3Aapp%7Cversion", key, "http://127.0.0.1:38080", {}, "", {}};
    const auto message = [&](bridge::document_serial document) {
        // dump() adds the quotes and escaping that the key needs inside the JSON text.
        platform::ipc_message posted{R"({"__velmoraInvokeKey":)" + nlohmann::json(key).dump() +
                                         R"(,"cmd":"plugin:app|version","callback":1,"error":2,"payload":{}})",
                                     "http://127.0.0.1:38080/app", false};
        m_transport.handle_message("main", document, std::move(posted));
    };
    // The same message is first sent while document 1 is shown. Its success proves the message
    // well formed, so the later silence can come only from the changed document.
    message(1);
    ASSERT_EQ(m_host.scripts.size(), 1u);
    EXPECT_EQ(m_host.group.calls, std::vector<std::string>{"version"});

    // The host now shows document 2, while both requests below still claim document 1.
    m_host.document = 2;
    m_host.scripts.clear();
    m_host.group.calls.clear();
    message(1);
    const auto reply = send(version);
    // A scheme request has a responder that must be released, so it is abandoned once; a posted
    // message has none, and the empty script list is its evidence.
    EXPECT_EQ(reply.abandoned, 1);
    EXPECT_TRUE(reply.responses.empty());
    EXPECT_TRUE(m_host.scripts.empty());
    EXPECT_TRUE(m_host.group.calls.empty());
}

} // namespace
