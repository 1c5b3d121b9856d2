/*
 * Checks the RAII helpers around GLib signals and errors, and the wrapper that stops exceptions.
 * The signal tests activate a GSimpleAction and read how often a counting handler ran, so a
 * connection that ends too early or too late shows up as a wrong count. The other tests mostly run
 * small tables of cases, including a null error and bodies that throw.
 */
#include "platform/gtk/gtk_raii.hpp"

#include <gio/gio.h>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using velmora::platform::gtk::guarded;
using velmora::platform::gtk::signal_connection;
using velmora::platform::gtk::take_error_message;

namespace {

void count_activation(GSimpleAction*, GVariant*, gpointer data) {
    ++*static_cast<int*>(data);
}

// Owns one reference to the action and counts its activations. Connections from connect() hold the
// address of calls, so the probe must stay in place and outlive them; the tests declare it first,
// so it is destroyed last.
struct counted_action {
    GSimpleAction* action = g_simple_action_new("probe", nullptr);
    int calls = 0;
    ~counted_action() { g_object_unref(action); }
    signal_connection connect() { return {action, "activate", G_CALLBACK(&count_activation), &calls}; }
    void fire() { g_action_activate(G_ACTION(action), nullptr); }
};

} // namespace

TEST(signal_connection, reaches_the_handler_only_while_it_lives) {
    counted_action probe;
    {
        auto connection = probe.connect();
        EXPECT_TRUE(connection.connected());
        probe.fire();
        EXPECT_EQ(probe.calls, 1);
    }
    probe.fire();
    EXPECT_EQ(probe.calls, 1) << "a handler ran after its connection was destroyed";
}

TEST(signal_connection, moves_keep_exactly_one_handler_connected) {
    counted_action probe;
    auto first = probe.connect();
    signal_connection moved(std::move(first));
    // Reading the moved-from object is deliberate: it must report no connection, or two objects
    // would claim one handler.
    EXPECT_FALSE(first.connected());
    EXPECT_TRUE(moved.connected());
    probe.fire();
    EXPECT_EQ(probe.calls, 1);

    // Move-assigning over a live connection ends the handler it held.
    moved = probe.connect();
    probe.fire();
    EXPECT_EQ(probe.calls, 2) << "the replaced handler still runs";

    std::vector<signal_connection> held;
    held.push_back(std::move(moved));
    for (int i = 0; i < 8; ++i) // growth moves the elements
        held.push_back(probe.connect());
    probe.fire();
    // Nine handlers are live, the moved one and the eight new ones, so one activation takes the
    // count from 2 to 11. A handler lost or doubled while the vector grew would change the sum.
    EXPECT_EQ(probe.calls, 2 + 9);
    held.clear();
    probe.fire();
    EXPECT_EQ(probe.calls, 11);
}

TEST(signal_connection, keeps_the_object_valid_until_it_disconnects) {
    GSimpleAction* action = g_simple_action_new("probe", nullptr);
    bool finalized = false;
    g_object_weak_ref(
        G_OBJECT(action), +[](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &finalized);
    int calls = 0;
    {
        signal_connection connection(action, "activate", G_CALLBACK(&count_activation), &calls);
        // Drops the test's own reference, so the connection's is the last one and the weak notify
        // runs when the block ends.
        g_object_unref(action);
        EXPECT_FALSE(finalized) << "the connection must hold the object it disconnects from";
    }
    EXPECT_TRUE(finalized);
}

TEST(signal_connection, disconnecting_twice_or_after_the_handler_is_gone_is_harmless) {
    counted_action probe;
    auto connection = probe.connect();
    // Removes the handler without going through the connection, so disconnect() must cope with one
    // GLib no longer knows.
    g_signal_handlers_disconnect_by_data(probe.action, &probe.calls);
    connection.disconnect();
    connection.disconnect();
    EXPECT_FALSE(connection.connected());
    probe.fire();
    EXPECT_EQ(probe.calls, 0);
}

TEST(take_error_message, reads_the_message_and_frees_the_error) {
    struct case_t {
        const char* name;
        bool with_error;
        const char* message;
        std::string expected;
    };
    const case_t cases[] = {
        {"a message", true, "stream closed", "stream closed"},
        {"an empty message", true, "", ""},
        {"no error at all", false, nullptr, "unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GError* error = c.with_error ? g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, c.message) : nullptr;
        EXPECT_EQ(take_error_message(error), c.expected);
        EXPECT_EQ(error, nullptr);
    }
}

TEST(guarded, returns_the_body_result_or_the_fallback_when_it_throws) {
    struct case_t {
        const char* name;
        int (*body)();
        int expected;
    };
    // The thrown int does not derive from std::exception, so only a catch-all can turn it into -1.
    const case_t cases[] = {
        {"a body that returns", [] { return 7; }, 7},
        {"a standard exception", []() -> int { throw std::runtime_error("x"); }, -1},
        {"anything thrown", []() -> int { throw 3; }, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(guarded(-1, c.body), c.expected);
    }
    bool ran = false;
    guarded([&] {
        ran = true;
        throw std::logic_error("stops here");
    });
    EXPECT_TRUE(ran);
}
