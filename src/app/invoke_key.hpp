#pragma once

#include <expected>
#include <string>

namespace velmora::app {

// 16 bytes from the system's entropy source, Z85-encoded into 20 characters. The error is the system's text.
[[nodiscard]] std::expected<std::string, std::string> draw_invoke_key();

} // namespace velmora::app
