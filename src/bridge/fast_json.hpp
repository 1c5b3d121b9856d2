#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::bridge {

// Large page JSON read at the speed of a vectorised parser. Gives the value the reference reader (nlohmann) would
// give, or nothing when it cannot vouch for that: on any error, and on the few inputs where the two could differ
// (a negative zero, a number out of range, an escaped lone surrogate). The caller then asks the reference reader,
// whose value or error text is the answer. The text must be nested no deeper than max_json_depth.
[[nodiscard]] std::optional<nlohmann::json> read_json_fast(std::string_view text);

} // namespace velmora::bridge
