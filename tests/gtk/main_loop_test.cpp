#include "platform/gtk/main_loop.hpp"

#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

using velmora::platform::gtk::main_loop;

namespace {

// Runs what is ready on the default context, as the loop would, without a display.
void run_pending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

} // namespace

TEST(main_loop, runs_posted_tasks_in_order_and_past_one_that_throws) {
    main_loop loop;
    std::string trace;
    loop.post([&] { trace += "a"; });
    loop.post([&] {
        trace += "b";
        throw std::runtime_error("a failing task");
    });
    loop.post([&] { trace += "c"; });
    run_pending();
    EXPECT_EQ(trace, "abc");

    // A task posted by a task runs in a later batch, after the ones already queued.
    loop.post([&] {
        trace += "d";
        loop.post([&] { trace += "f"; });
    });
    loop.post([&] { trace += "e"; });
    run_pending();
    EXPECT_EQ(trace, "abcdef");
}

TEST(main_loop, tasks_from_another_thread_run_on_the_main_thread_in_their_order) {
    main_loop loop;
    std::string trace;
    bool all_on_main = true;
    std::thread worker([&] {
        EXPECT_FALSE(loop.on_main_thread());
        for (char c : std::string("worker"))
            loop.post([&, c] {
                all_on_main = all_on_main && loop.on_main_thread();
                trace += c;
            });
    });
    worker.join();
    run_pending();
    EXPECT_EQ(trace, "worker");
    EXPECT_TRUE(all_on_main);
    EXPECT_TRUE(loop.on_main_thread());
}

TEST(main_loop, a_delayed_task_that_throws_does_not_stop_the_loop) {
    main_loop loop;
    int ran = 0;
    loop.post_after(std::chrono::milliseconds(1), [&] {
        ++ran;
        throw std::runtime_error("a failing timer");
    });
    loop.post_after(std::chrono::milliseconds(1), [&] { ++ran; });
    for (int i = 0; i < 200 && ran < 2; ++i)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(ran, 2);
}
