/*
 * Turns binary data into printable text, the most significant base-85 digit of each group first.
 */
#include "bridge/z85.hpp"

#include <cassert>
#include <string_view>

namespace velmora::bridge {

namespace {
constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(alphabet.size() == 85);
} // namespace

std::string z85_encode(std::span<const std::uint8_t> bytes) {
    assert(bytes.size() % 4 == 0);
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char group[5];
        // Remainders come out lowest digit first, so the group is filled from its end: bytes 0, 0,
        // 0, 86 give the value 86 and the text "00011".
        for (int d = 4; d >= 0; --d) {
            group[d] = alphabet[value % 85];
            value /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

} // namespace velmora::bridge
