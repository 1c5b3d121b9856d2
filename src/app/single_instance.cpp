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
#include <sys/uio.h>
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
// The owner may have taken the lock and not yet be listening, or may end: how often the lock is looked at again.
constexpr auto retry_pause = std::chrono::milliseconds(20);
constexpr auto resend_after = std::chrono::seconds(1);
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
// two spellings of one folder meet on one name. The user id keeps users apart; the sender check makes sure of it.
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

// Datagrams: a request arrives whole or not at all, so the owner never waits on a half-sent line. Every datagram
// carries its sender's credentials.
int datagram_socket() {
    descriptor made(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int on = 1;
    if (made.fd < 0 || setsockopt(made.fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
        return -1;
    return made.release();
}

struct datagram {
    std::string text;
    bool from_this_user = false;
    socket_address sender;
};

// Nothing when no datagram is waiting.
std::optional<datagram> receive(int fd) {
    char buffer[512];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    datagram got;
    iovec data{buffer, sizeof buffer};
    msghdr header{};
    header.msg_name = &got.sender.address;
    header.msg_namelen = sizeof got.sender.address;
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t size = -1;
    do
        size = recvmsg(fd, &header, MSG_DONTWAIT);
    while (size < 0 && errno == EINTR);
    if (size < 0)
        return std::nullopt;
    got.sender.length = header.msg_namelen;
    for (cmsghdr* part = CMSG_FIRSTHDR(&header); part; part = CMSG_NXTHDR(&header, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_CREDENTIALS ||
            part->cmsg_len < CMSG_LEN(sizeof(ucred)))
            continue;
        ucred credentials{};
        std::memcpy(&credentials, CMSG_DATA(part), sizeof credentials);
        got.from_this_user = credentials.uid == geteuid();
    }
    // A datagram longer than any request is nobody's request.
    if (!(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
        got.text.assign(buffer, static_cast<std::size_t>(size));
    return got;
}

int listen_on(const socket_address& address) {
    descriptor listener(datagram_socket());
    if (listener.fd < 0 || bind(listener.fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0)
        return -1;
    return listener.release();
}

// A socket of this launch's own, with an abstract name the kernel picks, for the owner's answer.
int asking_socket() {
    descriptor asking(datagram_socket());
    sockaddr_un any{};
    any.sun_family = AF_UNIX;
    if (asking.fd < 0 || bind(asking.fd, reinterpret_cast<const sockaddr*>(&any), sizeof(sa_family_t)) != 0)
        return -1;
    return asking.release();
}

bool plain_token(std::string_view text) {
    return !text.empty() && text.size() <= longest_startup_id &&
           std::all_of(
               text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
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
        auto request = receive(m_listener);
        if (!request)
            return;
        // Unnamed senders cannot be answered; nothing of ours sends unnamed.
        if (!request->from_this_user || request->sender.length <= offsetof(sockaddr_un, sun_path))
            continue;
        auto startup_id = handover_startup_id(request->text);
        if (!startup_id)
            continue;
        present(*startup_id);
        (void)sendto(m_listener, reply_ok.data(), reply_ok.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&request->sender.address), request->sender.length);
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
    descriptor asking(-1);
    std::optional<clock::time_point> sent;
    while (true) {
        if (flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
            int listener = listen_on(*address);
            return {instance_claim::outcome::owner, instance_owner(lock.release(), listener)};
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return {};
        const auto now = clock::now();
        if (now >= deadline)
            return {instance_claim::outcome::no_answer, std::nullopt};
        if (asking.fd < 0)
            asking.fd = asking_socket();
        // Refused while the owner is not yet listening: sent again on the next turn. Sent again now and then in
        // case it went to an owner that ended unanswered and another took over.
        if (asking.fd >= 0 && (!sent || now - *sent >= resend_after) &&
            sendto(asking.fd, request.data(), request.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&address->address),
                   address->length) == static_cast<ssize_t>(request.size()))
            sent = now;
        pollfd waiting{asking.fd, POLLIN, 0};
        const auto pause =
            std::chrono::ceil<std::chrono::milliseconds>(std::min<clock::duration>(retry_pause, deadline - now));
        if (asking.fd < 0) {
            std::this_thread::sleep_for(pause);
            continue;
        }
        if (poll(&waiting, 1, static_cast<int>(pause.count())) <= 0)
            continue;
        while (auto reply = receive(asking.fd))
            if (reply->from_this_user && reply->text == reply_ok)
                return {instance_claim::outcome::handed_over, std::nullopt};
    }
}

std::string handover_request(std::string_view startup_id) {
    std::string request(request_word);
    if (plain_token(startup_id))
        request.append(" ").append(startup_id);
    return request + "\n";
}

std::optional<std::string> handover_startup_id(std::string_view received) {
    if (!received.ends_with('\n'))
        return std::nullopt;
    std::string_view line = received.substr(0, received.size() - 1);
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
