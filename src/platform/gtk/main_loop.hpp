#pragma once

// The GTK main loop behind the backend's loop operations: the batched hop from any thread to the main thread,
// timers, running and quitting, and the termination signals.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <glib.h>
#include <mutex>
#include <set>
#include <thread>

#include "platform/platform.hpp"

namespace velmora::platform::gtk {

class main_loop {
public:
    // Constructed on the thread that will run the loop; that thread is the main thread from then on.
    main_loop();
    main_loop(const main_loop&) = delete;
    main_loop& operator=(const main_loop&) = delete;
    ~main_loop();

    // Runs until quit() or SIGTERM/SIGINT; on_ready first, on_exit once the loop has stopped.
    int run(lifecycle& events);
    // Any thread.
    void quit(int exit_status);
    // Any thread: the task runs on the main thread, in the order posted. Dropped once the loop has stopped.
    void post(task work);
    // Any thread: the task runs on the main thread once the delay has passed, counted from when the main thread takes
    // it. Dropped once the loop has stopped, even when it was waiting by then.
    void post_after(std::chrono::milliseconds delay, task work);
    [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }
    // True once a quit has been asked for: the process ends as soon as the stack unwinds to the loop.
    [[nodiscard]] bool quitting() const { return m_quitting; }
    // Main thread: `on_input` runs whenever the descriptor has input, until the loop is destroyed.
    void watch_input(int fd, std::function<void()> on_input);

private:
    static gboolean queue_ready(GSource* source, gint* timeout);
    static gboolean queue_check(GSource* source);
    static gboolean queue_dispatch(GSource* source, GSourceFunc, gpointer);
    void drain();

    std::thread::id m_main_thread;
    lifecycle* m_lifecycle = nullptr;
    bool m_running = false;
    bool m_quitting = false;
    int m_exit_status = 0;
    // The termination signals' pipe on the loop's source, once the loop runs.
    gpointer m_termination_tag = nullptr;

    // The descriptors watched on the loop's source; main thread only. A deque: a handler that runs may add a watch.
    struct watch {
        gpointer tag;
        std::function<void()> on_input;
    };
    std::deque<watch> m_watches;
    // The delayed tasks still waiting, by GLib source; main thread only.
    std::set<guint> m_timers;

    GSource* m_source = nullptr;
    std::mutex m_queue_mutex;
    std::deque<task> m_queue;
    // Whether the queue holds tasks; read by the source without the lock, written under it.
    std::atomic<bool> m_pending{false};
    bool m_closed = false;
};

// GTK and WebKit are main-thread only: debug builds stop at the first entry point reached from another thread.
void assert_main_thread();

} // namespace velmora::platform::gtk
