#include "platform/gtk/main_loop.hpp"

#include <cassert>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <utility>

#include "platform/gtk/gtk_raii.hpp"
#include "platform/gtk/popup.hpp"

namespace velmora::platform::gtk {

namespace {

// Set once, before any worker exists.
std::thread::id g_main_thread_id;

struct delayed_task {
    std::set<guint>* waiting;
    guint source = 0;
    task work;
};

// The loop's one source: it runs posted tasks and reads the termination signals' pipe and the watched descriptors.
// GLib asks every source of the context before and after each poll, several polls per page request: one source for
// the three jobs is asked once.
struct queue_source {
    GSource base;
    main_loop* loop;
};

// Written by the signal handler, read by the loop's source; both ends close on exec.
int termination_pipe[2] = {-1, -1};

void on_termination_signal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const auto written = write(termination_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

gboolean main_loop::queue_ready(GSource* source, gint* timeout) {
    if (timeout)
        *timeout = -1;
    return reinterpret_cast<queue_source*>(source)->loop->m_pending.load(std::memory_order_acquire);
}

gboolean main_loop::queue_check(GSource* source) {
    const main_loop* loop = reinterpret_cast<queue_source*>(source)->loop;
    if (loop->m_pending.load(std::memory_order_acquire))
        return TRUE;
    if (loop->m_termination_tag && g_source_query_unix_fd(source, loop->m_termination_tag) != 0)
        return TRUE;
    for (const auto& watch : loop->m_watches)
        if (g_source_query_unix_fd(source, watch.tag) != 0)
            return TRUE;
    return FALSE;
}

gboolean main_loop::queue_dispatch(GSource* source, GSourceFunc, gpointer) {
    main_loop* loop = reinterpret_cast<queue_source*>(source)->loop;
    if (loop->m_pending.load(std::memory_order_acquire))
        loop->drain();
    if (loop->m_termination_tag && g_source_query_unix_fd(source, loop->m_termination_tag) != 0) {
        char bytes[16];
        while (read(termination_pipe[0], bytes, sizeof bytes) > 0) {
        }
        guarded([loop] { loop->quit(0); });
    }
    // By index: a handler may add a watch.
    for (std::size_t i = 0; i < loop->m_watches.size(); ++i)
        if (g_source_query_unix_fd(source, loop->m_watches[i].tag) != 0)
            guarded([loop, i] { loop->m_watches[i].on_input(); });
    return G_SOURCE_CONTINUE;
}

void assert_main_thread() {
    assert(std::this_thread::get_id() == g_main_thread_id);
}

main_loop::main_loop() : m_main_thread(std::this_thread::get_id()) {
    g_main_thread_id = m_main_thread;
    // Workers never call into GLib: they queue under the loop's own lock and wake the context, whose wake-up
    // descriptor is made here with the source, before any worker exists. GLib's locks are hidden from the thread
    // checker; this way nothing a worker hands over depends on them.
    static GSourceFuncs functions{
        &main_loop::queue_ready, &main_loop::queue_check, &main_loop::queue_dispatch, nullptr, nullptr, nullptr};
    m_source = g_source_new(&functions, sizeof(queue_source));
    reinterpret_cast<queue_source*>(m_source)->loop = this;
    g_source_set_priority(m_source, G_PRIORITY_DEFAULT);
    // Posted tasks still run inside a nested loop that GTK or the engine may run from a task.
    g_source_set_can_recurse(m_source, TRUE);
    g_source_attach(m_source, nullptr);
}

main_loop::~main_loop() {
    // The sources point at this loop; GLib must not call them once it is gone.
    if (m_termination_tag) {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        close(termination_pipe[0]);
        close(termination_pipe[1]);
        termination_pipe[0] = termination_pipe[1] = -1;
    }
    for (guint source : std::exchange(m_timers, {}))
        g_source_remove(source);
    while (g_idle_remove_by_data(this)) {
    }
    g_source_destroy(m_source);
    g_source_unref(m_source);
}

int main_loop::run(lifecycle& events) {
    assert_main_thread();
    m_lifecycle = &events;
    if (!m_termination_tag && pipe2(termination_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_termination_tag = g_source_add_unix_fd(m_source, termination_pipe[0], G_IO_IN);
        struct sigaction action {};
        action.sa_handler = &on_termination_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer self) -> gboolean {
            guarded([self] { static_cast<main_loop*>(self)->m_lifecycle->on_ready(); });
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    m_running = true;
    gtk_main();
    m_running = false;
    std::deque<task> dropped;
    {
        std::lock_guard lock(m_queue_mutex);
        m_closed = true;
        dropped.swap(m_queue);
    }
    dropped.clear();
    // Removing a source frees its task unrun.
    for (guint source : std::exchange(m_timers, {}))
        g_source_remove(source);
    events.on_exit();
    return m_exit_status;
}

void main_loop::quit(int exit_status) {
    if (!on_main_thread()) {
        post([this, exit_status] { quit(exit_status); });
        return;
    }
    m_exit_status = exit_status;
    if (m_running && gtk_main_level() > 0) {
        // An open menu holds the pointer: it is closed first.
        m_quitting = true;
        close_open_menus();
        gtk_main_quit();
    }
}

void main_loop::watch_input(int fd, std::function<void()> on_input) {
    assert_main_thread();
    m_watches.push_back({g_source_add_unix_fd(m_source, fd, G_IO_IN), std::move(on_input)});
}

void main_loop::post_after(std::chrono::milliseconds delay, task work) {
    // The timer is added on the main thread, after a hop through the queue: a request made after the loop stopped is
    // dropped like any posted task, and the task reaches the main thread through a lock, not through GLib's
    // internals, which the thread checker cannot see into.
    if (!on_main_thread()) {
        post([this, delay, work = std::move(work)]() mutable { post_after(delay, std::move(work)); });
        return;
    }
    {
        std::lock_guard lock(m_queue_mutex);
        if (m_closed)
            return;
    }
    auto* held = new delayed_task{&m_timers, 0, std::move(work)};
    held->source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<delayed_task*>(data);
            self->waiting->erase(self->source);
            guarded([self] { self->work(); });
            return G_SOURCE_REMOVE;
        },
        held, +[](gpointer data) { delete static_cast<delayed_task*>(data); });
    m_timers.insert(held->source);
}

void main_loop::post(task work) {
    {
        std::lock_guard lock(m_queue_mutex);
        // After the loop stopped nothing runs again: dropping the task tells a waiting caller so.
        if (m_closed)
            return;
        m_queue.push_back(std::move(work));
        // One wake-up per batch keeps the hop cheap under load; the queue keeps the posting order.
        if (m_pending.exchange(true, std::memory_order_release) || on_main_thread())
            return;
    }
    g_main_context_wakeup(nullptr);
}

void main_loop::drain() {
    std::deque<task> batch;
    {
        std::lock_guard lock(m_queue_mutex);
        batch.swap(m_queue);
        m_pending.store(false, std::memory_order_relaxed);
    }
    // A task that throws is done; the ones after it still run, in order. Tasks they post run in a later batch.
    for (auto& work : batch)
        guarded([&work] { work(); });
}

} // namespace velmora::platform::gtk
