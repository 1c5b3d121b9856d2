#include "platform/gtk/main_loop.hpp"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tasks.hpp"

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
    loop.post_after(
        std::chrono::milliseconds(1),
        [&] {
            ++ran;
            throw std::runtime_error("a failing timer");
        });
    loop.post_after(std::chrono::milliseconds(1), [&] { ++ran; });
    for (int i = 0; i < 200 && ran < 2; ++i)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(ran, 2);
}

TEST(main_loop, tasks_posted_while_a_task_runs_a_nested_loop_run_inside_it) {
    // A pop-up menu opened from a posted task waits for its close in a nested loop; the page goes on meanwhile.
    main_loop loop;
    GMainLoop* nested = nullptr; // main thread only, set while the nested loop runs
    bool ran_inside = false;
    loop.post([&] {
        nested = g_main_loop_new(nullptr, FALSE);
        // Only a guard against a hang: the inner task quits the nested loop long before.
        const guint guard = g_timeout_add_seconds(
            60,
            +[](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            nested);
        std::thread worker([&] {
            loop.post([&] {
                if (!nested)
                    return;
                ran_inside = true;
                g_main_loop_quit(nested);
            });
        });
        g_main_loop_run(nested);
        worker.join();
        if (ran_inside)
            g_source_remove(guard);
        g_main_loop_unref(std::exchange(nested, nullptr));
    });
    run_pending();
    EXPECT_TRUE(ran_inside);
}

namespace {

// The core's hop to the main thread over the GTK loop, and nothing else of the desktop.
class loop_only final : public velmora::platform::backend {
public:
    explicit loop_only(main_loop& loop) : m_loop(loop) {}
    int run(velmora::platform::lifecycle& events) override { return m_loop.run(events); }
    void quit(int exit_status) override { m_loop.quit(exit_status); }
    void post(velmora::platform::task work) override { m_loop.post(std::move(work)); }
    void post_after(std::chrono::milliseconds delay, velmora::platform::task work) override {
        m_loop.post_after(delay, std::move(work));
    }
    bool on_main_thread() const override { return m_loop.on_main_thread(); }

    std::expected<void, std::string> create_window(const velmora::platform::window_options&,
                                                   const velmora::platform::webview_options&,
                                                   velmora::platform::host&) override {
        return std::unexpected("no windows here");
    }
    void evaluate_script(const std::string&, std::string) override {}
    std::vector<velmora::platform::monitor_details> monitors() override { return {}; }
    std::optional<std::size_t> primary_monitor() override { return std::nullopt; }
    std::optional<std::size_t> window_monitor(const std::string&) override { return std::nullopt; }
    std::pair<double, double> pointer_position() override { return {0, 0}; }
    std::optional<velmora::platform::window_details> window(const std::string&) override { return std::nullopt; }
    bool prefers_dark_theme() override { return false; }
    void act(const std::string&, velmora::platform::window_action) override {}
    void start_resize_drag(const std::string&, velmora::platform::resize_edge) override {}
    void present(const std::string&, const std::string&) override {}
    void watch_input(int, std::function<void()>) override {}
    std::optional<std::pair<velmora::platform::rect, int>> webview_bounds(const std::string&) override {
        return std::nullopt;
    }
    void set_application_menu(std::shared_ptr<velmora::native::menu>) override {}
    bool popup_menu(const std::string&, std::shared_ptr<velmora::native::menu_children>,
                    std::optional<std::pair<double, double>>, velmora::platform::task) override {
        return false;
    }

private:
    main_loop& m_loop;
};

struct counted_lifecycle final : velmora::platform::lifecycle {
    void on_ready() override { ++ready; }
    void on_exit() override { ++exits; }
    int ready = 0, exits = 0;
};

} // namespace

TEST(main_loop, questions_and_delayed_tasks_from_workers_end_once_while_the_loop_stops) {
    main_loop loop;
    loop_only hop(loop);
    counted_lifecycle events;
    constexpr int askers = 4;
    // Each asker goes on until it has been told this often that the loop is closed.
    constexpr int closed_answers_wanted = 8;
    constexpr int answers_before_quit = 40;
    int answered_on_main = 0; // main thread only
    std::atomic<int> wrong_answers{0}, ran_after_return{0}, closed_answers{0}, delayed_runs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < askers; ++t)
        threads.emplace_back([&, t] {
            int closed = 0;
            for (int i = 0; closed < closed_answers_wanted; ++i) {
                // Owned by the asker: a question run after the asker returned would read it freed.
                auto returned = std::make_shared<std::atomic<bool>>(false);
                const int asked = t * 100000 + i;
                auto answer = velmora::platform::ask_main_thread(hop, [&, asked, returned] {
                    if (returned->load())
                        ++ran_after_return;
                    // The last window closing quits the loop from a task like this one.
                    if (++answered_on_main == answers_before_quit)
                        loop.quit(0);
                    return loop.on_main_thread() ? asked : -1;
                });
                returned->store(true);
                if (!answer) {
                    EXPECT_EQ(answer.error(), "runtime error: the event loop has been closed");
                    ++closed;
                    ++closed_answers;
                } else if (*answer != asked) {
                    ++wrong_answers;
                }
                if (i % 4 == 0)
                    loop.post_after(std::chrono::milliseconds(0), [&] { ++delayed_runs; });
            }
        });
    EXPECT_EQ(loop.run(events), 0);
    for (auto& thread : threads)
        thread.join();
    // What the workers posted after the loop stopped is dropped, not run by whoever turns the context next.
    const int delayed_before = delayed_runs.load();
    run_pending();
    EXPECT_EQ(delayed_runs.load(), delayed_before);
    EXPECT_EQ(events.ready, 1);
    EXPECT_EQ(events.exits, 1);
    EXPECT_GE(answered_on_main, answers_before_quit);
    EXPECT_EQ(wrong_answers.load(), 0);
    EXPECT_EQ(ran_after_return.load(), 0);
    EXPECT_EQ(closed_answers.load(), askers * closed_answers_wanted);
}
