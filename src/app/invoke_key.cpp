/*
 * Draws random bytes from the kernel and returns them as Z85 text, or the system's error text.
 */
#include "app/invoke_key.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include "bridge/z85.hpp"

namespace velmora::app {

std::expected<std::string, std::string> draw_invoke_key() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may return fewer bytes than asked, so each turn requests only the remainder,
        // written after those already filled.
        ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
        }
        filled += static_cast<std::size_t>(n);
    }
    return bridge::z85_encode(bytes);
}

} // namespace velmora::app
