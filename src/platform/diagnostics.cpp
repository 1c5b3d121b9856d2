#include "platform/diagnostics.hpp"

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmora::platform {

namespace {
std::atomic<int> shell_stderr{STDERR_FILENO};

constexpr bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}
} // namespace

void keep_standard_error_for_the_shell() {
    if (sanitized_build())
        return;
    int own = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (own < 0 || null < 0) {
        if (own >= 0)
            close(own);
        if (null >= 0)
            close(null);
        return;
    }
    dup2(null, STDERR_FILENO); // dup2 clears close-on-exec: children get /dev/null as their standard error
    close(null);
    shell_stderr = own;
}

void write_to_standard_error(std::string_view text) {
    int fd = shell_stderr.load();
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace velmora::platform

namespace velmora::platform {

bool try_write_to_standard_error(std::string_view text) {
    int fd = shell_stderr.load();
    // A pipe nobody reads must not stop the main thread: write only when the descriptor takes a line without waiting.
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, 0) != 1 || !(ready.revents & POLLOUT))
        return false;
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

} // namespace velmora::platform
