#pragma once

#include <functional>
#include <pthread.h>

namespace velmora::test_support {

// Runs the work on a thread with a 256 KiB stack and waits for it, so that a recursion that grows with its input
// shows at a size a test or fuzz target builds quickly. False when the thread could not start.
inline bool run_on_small_stack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    const auto start = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const bool started = pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&work)) == 0;
    if (started)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return started;
}

} // namespace velmora::test_support
