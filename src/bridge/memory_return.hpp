#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/memory.hpp"

namespace velmora::bridge {

// Large messages leave freed pages with the allocator. Handing them back to the system after each one would make
// the next one fault its pages in again; they are handed back once large messages have stopped for a while.
class memory_return {
public:
    using clock = std::chrono::steady_clock;
    using task = std::move_only_function<void()>;
    // Runs a task after a delay; may be asked from any thread.
    using scheduler = std::function<void(std::chrono::milliseconds, task)>;

    static constexpr std::size_t large_size = 256 * 1024;
    static constexpr std::chrono::milliseconds default_quiet{2000};

    explicit memory_return(scheduler run_after, std::function<void()> release = &platform::release_freed_memory,
                           std::chrono::milliseconds quiet = default_quiet,
                           std::function<clock::time_point()> now = &clock::now);

    // A message of `size` bytes was read or written; any thread.
    void note(std::size_t size);

private:
    void check();

    scheduler m_run_after;
    std::function<void()> m_release;
    std::chrono::milliseconds m_quiet;
    std::function<clock::time_point()> m_now;
    std::mutex m_mutex;
    clock::time_point m_last{};
    bool m_scheduled = false;
};

} // namespace velmora::bridge
