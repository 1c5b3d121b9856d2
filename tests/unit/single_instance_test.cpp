/*
 * Exercises the claim that lets one launch own a data folder, using real folders, locks and
 * sockets. The first claim becomes the owner and listens; a later claim sends it a request line
 * and ends as handed over, or as unanswered once its time is up. A claim blocks while it waits, so
 * tests that must act meanwhile run it on a second thread.
 */
#include "app/single_instance.hpp"

#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace velmora::app;
using namespace std::chrono_literals;
using outcome = instance_claim::outcome;

// Declare it before any claim in a test: locals are destroyed in reverse order, so the claim ends
// before its folder is removed.
struct temporary_folder {
    std::filesystem::path path;
    temporary_folder() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-instance-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~temporary_folder() { std::filesystem::remove_all(path); }
    // Neither this folder nor its parent "share" exists yet; the claim has to create both.
    [[nodiscard]] std::string data() const { return (path / "share/example.velmora.desktop").string(); }
};

// Answers launches on the owner's socket until `done` is ready, recording the startup ids it was given.
std::vector<std::string> serve_until(instance_owner& owner, std::future<instance_claim>& done) {
    std::vector<std::string> presented;
    // A zero wait just polls. The future must come from std::launch::async, since a deferred one
    // never becomes ready and the loop would not end.
    while (done.wait_for(0ms) != std::future_status::ready) {
        pollfd waiting{owner.listener(), POLLIN, 0};
        // The 10 ms limit brings the loop back to check `done` when nobody connects.
        if (poll(&waiting, 1, 10) > 0)
            owner.answer_waiting([&](const std::string& id) { presented.push_back(id); });
    }
    return presented;
}

TEST(single_instance, request_lines_carry_a_plain_startup_id_and_nothing_else) {
    struct request_case {
        std::string startup_id;
        std::string line;
    };
    // An id that cannot be carried is left out and the request still goes: 256 characters fit, 257
    // shrink the line to "present\n".
    const std::vector<request_case> requests{
        {"", "present\n"},
        {"launcher-12-host-velmora-3_TIME4711", "present launcher-12-host-velmora-3_TIME4711\n"},
        {"two words", "present\n"},
        {"line\nbreak", "present\n"},
        {std::string(257, 'x'), "present\n"},
        {std::string(256, 'x'), "present " + std::string(256, 'x') + "\n"},
    };
    for (const auto& c : requests) {
        SCOPED_TRACE(c.startup_id);
        EXPECT_EQ(handover_request(c.startup_id), c.line);
        // A line without an id reads back as an empty id, which is a valid request and differs
        // from nullopt.
        EXPECT_EQ(handover_startup_id(c.line), c.startup_id == "" || c.line == "present\n" ? "" : c.startup_id);
    }

    struct received_case {
        std::string bytes;
        std::optional<std::string> startup_id;
    };
    // The line must end in its newline with nothing after it, and a space after "present" promises
    // an id, so "present \n" is refused.
    const std::vector<received_case> received{
        {"present id\n", "id"},
        {"", std::nullopt},
        {"present", std::nullopt},
        {"present id", std::nullopt},
        {"present\nrest", std::nullopt},
        {"present \n", std::nullopt},
        {"present  id\n", std::nullopt},
        {"presentid\n", std::nullopt},
        {"quit\n", std::nullopt},
        {"GET / HTTP/1.1", std::nullopt},
        {"present " + std::string(300, 'x'), std::nullopt},
        {std::string("present \x01\n"), std::nullopt},
    };
    for (const auto& c : received) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(handover_startup_id(c.bytes), c.startup_id);
    }
}

TEST(single_instance, a_later_claim_hands_over_to_the_owner_which_presents_its_window) {
    temporary_folder home;
    auto first = claim_instance(home.data(), 0700, "", 5s);
    ASSERT_EQ(first.result, outcome::owner);
    ASSERT_TRUE(first.owner);
    ASSERT_GE(first.owner->listener(), 0);
    struct stat folder {};
    ASSERT_EQ(stat(home.data().c_str(), &folder), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    for (std::string startup_id : {"", "launcher-1_TIME99"}) {
        SCOPED_TRACE(startup_id);
        // The lambda captures startup_id by reference, so later.get() has to finish before the
        // iteration ends.
        auto later = std::async(std::launch::async, [&] { return claim_instance(home.data(), 0700, startup_id, 5s); });
        auto presented = serve_until(*first.owner, later);
        auto claim = later.get();
        EXPECT_EQ(claim.result, outcome::handed_over);
        EXPECT_FALSE(claim.owner);
        // Exactly one entry is expected, even for the empty id, where the vector holds one empty
        // string.
        EXPECT_EQ(presented, std::vector<std::string>{startup_id});
    }
}

// The owner stays alive here but answer_waiting is never called.
TEST(single_instance, an_owner_that_does_not_answer_is_given_up_after_the_bound) {
    temporary_folder home;
    auto first = claim_instance(home.data(), 0700, "", 5s);
    ASSERT_EQ(first.result, outcome::owner);
    const auto start = std::chrono::steady_clock::now();
    auto later = claim_instance(home.data(), 0700, "", 300ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(later.result, outcome::no_answer);
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 3s) << "the wait is not bounded";
    // The expected text spells out 5 seconds, so changing handover_wait means changing it too.
    EXPECT_EQ(no_answer_message("Velmora", handover_wait),
              "Velmora is already running but did not answer within 5 seconds; not starting another instance");
}

TEST(single_instance, the_lock_goes_with_its_holder_even_before_it_listens) {
    temporary_folder home;
    {
        auto first = claim_instance(home.data(), 0700, "", 5s);
        ASSERT_EQ(first.result, outcome::owner);
    }
    auto second = claim_instance(home.data(), 0700, "", 5s);
    ASSERT_EQ(second.result, outcome::owner) << "a lock outlived its owner";
    // Frees the lock so that the test can take it itself below.
    second.owner.reset();

    // A holder that took the lock but never listened, then ended: the waiting launch becomes the owner.
    const std::string lock_path = home.data() + "/instance.lock";
    // Opened without O_CREAT, so the lock file has to remain after its owner is gone.
    int holder = open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // A flock lock belongs to the open file description, so it also blocks a claim in this same
    // process that opens the file anew.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    auto later = std::async(std::launch::async, [&] { return claim_instance(home.data(), 0700, "", 5s); });
    EXPECT_EQ(later.wait_for(200ms), std::future_status::timeout);
    // Closing the only descriptor releases the lock while the launch is still within its 5
    // seconds.
    close(holder);
    auto claim = later.get();
    EXPECT_EQ(claim.result, outcome::owner);
    EXPECT_TRUE(claim.owner && claim.owner->listener() >= 0);
}

TEST(single_instance, a_folder_that_cannot_be_made_leaves_the_launch_unguarded) {
    // Folders cannot be created under /proc even by root, so this fails whoever runs the test.
    auto claim = claim_instance("/proc/velmora-no-such-folder/data", 0700, "", 1s);
    EXPECT_EQ(claim.result, outcome::unguarded);
}

} // namespace
