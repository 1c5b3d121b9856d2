#include "bridge/memory_return.hpp"

#include <vector>

#include <gtest/gtest.h>

using namespace velmora::bridge;
using namespace std::chrono_literals;

namespace {

// A scheduler that keeps what it is asked to run, and a clock the test moves.
struct fixture {
    std::vector<std::pair<std::chrono::milliseconds, memory_return::task>> scheduled;
    memory_return::clock::time_point now{};
    int releases = 0;
    memory_return memory{[this](std::chrono::milliseconds delay, memory_return::task work) {
                             scheduled.emplace_back(delay, std::move(work));
                         },
                         [this] { ++releases; }, 2000ms, [this] { return now; }};

    void run_next() {
        auto work = std::move(scheduled.front().second);
        scheduled.erase(scheduled.begin());
        work();
    }
};

} // namespace

TEST(memory_return, hands_memory_back_once_large_messages_have_stopped_for_the_quiet_time) {
    fixture f;
    f.memory.note(memory_return::large_size - 1);
    EXPECT_TRUE(f.scheduled.empty()) << "small messages leave nothing to hand back";

    f.memory.note(memory_return::large_size);
    f.now += 500ms;
    f.memory.note(4 << 20);
    ASSERT_EQ(f.scheduled.size(), 1u) << "one check for a run of large messages";
    EXPECT_EQ(f.scheduled[0].first, 2000ms);

    // The check comes 2 s after the first message, but the last was 1.5 s ago: it waits the rest, and keeps the pages.
    f.now += 1500ms;
    f.run_next();
    EXPECT_EQ(f.releases, 0);
    ASSERT_EQ(f.scheduled.size(), 1u);
    EXPECT_EQ(f.scheduled[0].first, 500ms);

    f.now += 500ms;
    f.run_next();
    EXPECT_EQ(f.releases, 1);
    EXPECT_TRUE(f.scheduled.empty());

    // The next large message starts the wait again.
    f.memory.note(memory_return::large_size);
    EXPECT_EQ(f.scheduled.size(), 1u);
}
