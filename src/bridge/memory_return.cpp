/*
 * Delays the release of freed memory until large messages pause: note stamps the time and starts a
 * check unless one is pending, and check puts itself off until m_quiet has passed since the last
 * stamp.
 */
#include "bridge/memory_return.hpp"

#include <utility>

namespace velmora::bridge {

memory_return::memory_return(scheduler run_after, std::function<void()> release, std::chrono::milliseconds quiet,
                             std::function<clock::time_point()> now)
    : m_run_after(std::move(run_after)), m_release(std::move(release)), m_quiet(quiet), m_now(std::move(now)) {}

void memory_return::note(std::size_t size) {
    if (size < large_size)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_last = m_now();
        if (std::exchange(m_scheduled, true))
            return;
    }
    // Called with the mutex released, since a scheduler that ran the task at once would lock it
    // again in check.
    m_run_after(m_quiet, [this] { check(); });
}

void memory_return::check() {
    std::chrono::milliseconds wait{0};
    {
        std::lock_guard lock(m_mutex);
        const auto quiet_for = m_now() - m_last;
        // With 2000 ms of quiet asked and 1500 ms passed, the next check comes 500 ms later.
        if (quiet_for < m_quiet)
            wait = std::chrono::ceil<std::chrono::milliseconds>(m_quiet - quiet_for);
        else
            m_scheduled = false;
    }
    if (wait.count() > 0) {
        m_run_after(wait, [this] { check(); });
        return;
    }
    m_release();
}

} // namespace velmora::bridge
