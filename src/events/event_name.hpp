#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::events {

// A character an event name may hold: a Unicode letter or number (Alphabetic or Numeric), "-", "/", ":" or "_".
[[nodiscard]] bool is_event_name_character(char32_t c);

// Every character passes; the empty name passes too. Ill-formed UTF-8 never does.
[[nodiscard]] bool is_valid_event_name(std::string_view name);

// The reason inside the "invalid args" frame when the "event" argument breaks the rule.
[[nodiscard]] std::string_view invalid_event_name_reason();

// What a shell operation fails with for such a name: the name in double quotes, quotes and backslashes escaped.
[[nodiscard]] std::string invalid_event_name_error(std::string_view name);

// Reads an "event" argument: a JSON string that obeys the rule. The error is the reason, without the frame.
[[nodiscard]] std::expected<std::string, std::string> read_event_name(const nlohmann::json& value);

} // namespace velmora::events
