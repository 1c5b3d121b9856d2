#pragma once

// One running shell per website-data folder. WebKit's storage cannot be shared by two processes: a second launch
// asks the running one to present its window and leaves. Plain POSIX: the GTK loop only watches the descriptor.
//
// The owner holds an flock on a file in the data folder, which the kernel drops when the process ends however it
// ends, and receives on an abstract unix datagram socket named after that file's device, inode and the user id. A
// later launch that finds the lock taken sends one request there and waits, for a bounded time, for "ok".

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace velmora::app {

// The running instance's side. Moved from, or destroyed, it releases the lock.
class instance_owner {
public:
    instance_owner(int lock, int listener) : m_lock(lock), m_listener(listener) {}
    instance_owner(instance_owner&& other) noexcept;
    instance_owner& operator=(instance_owner&&) = delete;
    ~instance_owner();

    // -1 when the socket could not be made: the folder is still guarded, later launches then give up unanswered.
    // Watched for input by the loop.
    [[nodiscard]] int listener() const { return m_listener; }
    // Takes the requests waiting on the socket without blocking; each one from this user gets present(its startup
    // id, possibly empty), then "ok".
    void answer_waiting(const std::function<void(const std::string& startup_id)>& present);

private:
    int m_lock = -1;
    int m_listener = -1;
};

struct instance_claim {
    enum class outcome {
        owner,       // this launch runs the application
        handed_over, // the running instance took the request: exit 0
        no_answer,   // the running instance did not answer in time: say so, exit 1
        unguarded,   // the folder or its lock file could not be opened: go on as before, its errors are reported later
    } result = outcome::unguarded;
    std::optional<instance_owner> owner;
};

inline constexpr std::chrono::seconds handover_wait{5};

// Creates the folder (with `mode`) when it is missing, then owns it or hands over to its owner, waiting at most
// `bound`. While the owner has taken the lock but is not yet listening, the request is sent again; an owner that
// ends meanwhile leaves the lock to this launch.
[[nodiscard]] instance_claim claim_instance(const std::string& data_folder, mode_t mode, std::string_view startup_id,
                                            std::chrono::milliseconds bound);

// The request, one line; a startup id that is not a plain printable token of up to 256 bytes is left out.
[[nodiscard]] std::string handover_request(std::string_view startup_id);
// The startup id of a request (empty when it carries none); nullopt for anything else.
[[nodiscard]] std::optional<std::string> handover_startup_id(std::string_view received);

// The one line a launch prints when the running instance did not answer.
[[nodiscard]] std::string no_answer_message(std::string_view product_name, std::chrono::seconds waited);

} // namespace velmora::app
