#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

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

    explicit memory_return(scheduler run_after, std::function<void()> release = &release_freed_memory,
                           std::chrono::milliseconds quiet = default_quiet,
                           std::function<clock::time_point()> now = &clock::now);

    // A message of `size` bytes was read or written; any thread.
    void note(std::size_t size);

    // What `release` does unless told otherwise: glibc's trim of every arena.
    static void release_freed_memory();

    // Makes the allocator keep what large messages free until release_freed_memory() hands it back. By default it
    // maps each block of megabytes afresh and returns it on free, so every large message faulted its pages in
    // again. Called once at start-up, before the threads.
    static void keep_freed_memory_until_released();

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
