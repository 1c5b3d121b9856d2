#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmora::bridge {

// ZeroMQ base-85: every 4 bytes, read big-endian, become 5 characters. The input length must be a multiple of 4.
[[nodiscard]] std::string z85_encode(std::span<const std::uint8_t> bytes);

} // namespace velmora::bridge
