#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/platform.hpp"

namespace velmora::platform {

// The worker threads that run command bodies off the main thread; started on first use.
class worker_pool {
public:
    explicit worker_pool(std::size_t threads = 2) : m_size(threads) {}
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;
    ~worker_pool();

    void spawn(task work);

private:
    void work_loop();

    std::size_t m_size;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<task> m_tasks;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
};

// Hands `question` to the main thread and waits for its answer. For workers only: the main thread waiting on
// itself would never wake. When the loop has already stopped, the question is dropped and the error says so.
template <typename F>
[[nodiscard]] auto ask_main_thread(backend& loop, F question) -> std::expected<std::invoke_result_t<F&>, std::string> {
    using answer_type = std::invoke_result_t<F&>;
    if (loop.on_main_thread())
        return question();
    std::promise<answer_type> promise;
    auto answer = promise.get_future();
    loop.post(
        [promise = std::move(promise), question = std::move(question)]() mutable { promise.set_value(question()); });
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string("runtime error: the event loop has been closed"));
    }
}

} // namespace velmora::platform
