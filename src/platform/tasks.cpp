/*
 * Queues tasks under one mutex and runs them in order of arrival on threads started by the first
 * spawns, until destruction sets the stop flag and joins them.
 */
#include "platform/tasks.hpp"

#include <pthread.h>

namespace velmora::platform {

worker_pool::~worker_pool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void worker_pool::spawn(task work) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(work));
        // With m_size 2, the first two spawns each start a thread, even if one is idle; later ones
        // only queue.
        if (m_threads.size() < m_size && m_tasks.size() > 0) {
            m_threads.emplace_back([this] {
                pthread_setname_np(pthread_self(), "velmora-worker");
                work_loop();
            });
        }
    }
    m_wake.notify_one();
}

void worker_pool::work_loop() {
    while (true) {
        task work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // Stopping ends a worker only once the queue is empty, so tasks already queued still
            // run.
            if (m_tasks.empty())
                return;
            work = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // A throwing task must not end the process; the command that spawned it answers its own failures.
        try {
            work();
        } catch (...) {
        }
    }
}

} // namespace velmora::platform
