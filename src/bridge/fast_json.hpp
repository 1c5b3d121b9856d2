#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::bridge {

// Page JSON read at the speed of a vectorised parser. Gives the value the reference reader (nlohmann) would
// give, or nothing when it cannot vouch for that: on any error, and on the few inputs where the two could differ
// (a negative zero, a number out of range, an escaped lone surrogate). The caller then asks the reference reader,
// whose value or error text is the answer. The text must be nested no deeper than max_json_depth.
[[nodiscard]] std::optional<nlohmann::json> read_json_fast(std::string_view text);
// Texts shorter than this are read with a parser the thread keeps, longer ones with a parser of their own.
inline constexpr std::size_t fast_json_kept_size = 4096;

} // namespace velmora::bridge
