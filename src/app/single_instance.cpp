#include "app/single_instance.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "app/folders.hpp"

namespace velmora::app {

namespace {

using clock = std::chrono::steady_clock;

constexpr std::string_view lock_file = "/instance.lock";
constexpr std::string_view request_word = "present";
constexpr std::string_view reply_ok = "ok\n";
constexpr std::size_t longest_startup_id = 256;
// The owner may have taken the lock and not yet be listening: a short pause before the next try.
constexpr auto retry_pause = std::chrono::milliseconds(20);
// Launches taken per wake of the loop; more wait for the next turn.
constexpr int launches_per_turn = 16;

struct descriptor {
    int fd = -1;
    explicit descriptor(int value) : fd(value) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() {
        if (fd >= 0)
            close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

struct socket_address {
    sockaddr_un address{};
    socklen_t length = 0;
};

// Abstract, so nothing is left on disk by an owner that was killed. Named by the lock file itself, not its path:
// two spellings of one folder meet on one name. The user id keeps users apart; the peer check makes sure of it.
std::optional<socket_address> address_of(int lock) {
    struct stat file {};
    if (fstat(lock, &file) != 0)
        return std::nullopt;
    const std::string name = "velmora-instance/" + std::to_string(geteuid()) + "/" + std::to_string(file.st_dev) + "/" +
                             std::to_string(file.st_ino);
    socket_address result;
    result.address.sun_family = AF_UNIX;
    static_assert(sizeof(result.address.sun_path) > 80);
    std::memcpy(result.address.sun_path + 1, name.data(), name.size());
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return result;
}

bool peer_is_this_user(int connection) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == geteuid();
}

int listen_on(const socket_address& address) {
    descriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.fd < 0 ||
        bind(listener.fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0 ||
        listen(listener.fd, launches_per_turn) != 0)
        return -1;
    return listener.release();
}

enum class asked { presented, no_answer, not_reached };

asked ask_owner(const socket_address& address, std::string_view request, clock::time_point deadline) {
    // Non-blocking: a full backlog or an owner not yet listening is one more try, not a wait.
    descriptor connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (connection.fd < 0 ||
        connect(connection.fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0 ||
        !peer_is_this_user(connection.fd))
        return asked::not_reached;
    if (send(connection.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return asked::not_reached;
    std::string reply;
    while (reply.size() < reply_ok.size()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            return asked::no_answer;
        pollfd waiting{connection.fd, POLLIN, 0};
        int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        char buffer[8];
        ssize_t got = ready > 0 ? recv(connection.fd, buffer, sizeof buffer, 0) : -1;
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Closed unanswered: the owner ended, or refused the request.
        if (got <= 0)
            return asked::not_reached;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    return reply.starts_with(reply_ok) ? asked::presented : asked::not_reached;
}

bool plain_token(std::string_view text) {
    return !text.empty() && text.size() <= longest_startup_id &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

} // namespace

instance_owner::instance_owner(instance_owner&& other) noexcept
    : m_lock(std::exchange(other.m_lock, -1)), m_listener(std::exchange(other.m_listener, -1)) {}

instance_owner::~instance_owner() {
    if (m_listener >= 0)
        close(m_listener);
    if (m_lock >= 0)
        close(m_lock);
}

void instance_owner::answer_waiting(const std::function<void(const std::string& startup_id)>& present) {
    if (m_listener < 0)
        return;
    for (int taken = 0; taken < launches_per_turn; ++taken) {
        descriptor connection(accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection.fd < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (!peer_is_this_user(connection.fd))
            continue;
        // The launch writes its line as soon as it has connected, so it is normally here already; the loop is never
        // held up waiting for it, a line still on its way just loses its startup id.
        char buffer[512];
        ssize_t got = recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        auto startup_id =
            handover_startup_id(got > 0 ? std::string_view(buffer, static_cast<std::size_t>(got)) : std::string_view());
        if (!startup_id)
            continue;
        present(*startup_id);
        (void)send(connection.fd, reply_ok.data(), reply_ok.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
}

instance_claim claim_instance(const std::string& data_folder, mode_t mode, std::string_view startup_id,
                              std::chrono::milliseconds bound) {
    const auto deadline = clock::now() + bound;
    if (!create_directories(data_folder, mode))
        return {};
    const std::string path = data_folder + std::string(lock_file);
    descriptor lock(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd < 0)
        return {};
    auto address = address_of(lock.fd);
    if (!address)
        return {};
    const std::string request = handover_request(startup_id);
    while (true) {
        if (flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
            int listener = listen_on(*address);
            return {instance_claim::outcome::owner, instance_owner(lock.release(), listener)};
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return {};
        switch (ask_owner(*address, request, deadline)) {
        case asked::presented:
            return {instance_claim::outcome::handed_over, std::nullopt};
        case asked::no_answer:
            return {instance_claim::outcome::no_answer, std::nullopt};
        case asked::not_reached:
            break;
        }
        const auto left = deadline - clock::now();
        if (left <= clock::duration::zero())
            return {instance_claim::outcome::no_answer, std::nullopt};
        std::this_thread::sleep_for(std::min<clock::duration>(retry_pause, left));
    }
}

std::string handover_request(std::string_view startup_id) {
    std::string request(request_word);
    if (plain_token(startup_id))
        request.append(" ").append(startup_id);
    return request + "\n";
}

std::optional<std::string> handover_startup_id(std::string_view received) {
    const auto end = received.find('\n');
    if (end == std::string_view::npos) {
        // A line still on its way.
        const bool partial = request_word.starts_with(received) ||
                             (received.starts_with(request_word) && received[request_word.size()] == ' ' &&
                              received.size() <= request_word.size() + 1 + longest_startup_id);
        return partial ? std::optional(std::string()) : std::nullopt;
    }
    std::string_view line = received.substr(0, end);
    if (line == request_word)
        return std::string();
    if (!line.starts_with(request_word) || line.size() < request_word.size() + 2 || line[request_word.size()] != ' ')
        return std::nullopt;
    std::string_view id = line.substr(request_word.size() + 1);
    if (!plain_token(id))
        return std::nullopt;
    return std::string(id);
}

std::string no_answer_message(std::string_view product_name, std::chrono::seconds waited) {
    return std::string(product_name) + " is already running but did not answer within " +
           std::to_string(waited.count()) + " seconds; not starting another instance";
}

} // namespace velmora::app
