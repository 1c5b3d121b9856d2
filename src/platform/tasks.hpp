#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

// What a caller is told when the loop stopped before its work could run.
inline constexpr std::string_view closed_loop_text = "runtime error: the event loop has been closed";

// Runs `work` on the main thread without waiting for it. When the loop has stopped and drops the work unrun,
// `dropped` runs instead, on the thread that drops it: whoever waits for an answer still gets one.
template <typename Work, typename Dropped> void post_or(backend& loop, Work work, Dropped dropped) {
    struct held {
        Work work;
        Dropped dropped;
        bool ran = false;
        held(Work w, Dropped d) : work(std::move(w)), dropped(std::move(d)) {}
        held(const held&) = delete;
        held& operator=(const held&) = delete;
        ~held() {
            if (!ran)
                dropped();
        }
    };
    loop.post([kept = std::make_unique<held>(std::move(work), std::move(dropped))] {
        kept->ran = true;
        kept->work();
    });
}

// Hands `question` to the main thread and waits for its answer: for threads outside the shell's own, such as a
// test's. A command body posts instead (see post_or), so that no worker is held while the main thread is busy.
// When the loop has already stopped, the question is dropped and the error says so.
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
        return std::unexpected(std::string(closed_loop_text));
    }
}

} // namespace velmora::platform
