#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "bridge/request.hpp"

namespace velmora::bridge {

// The page-global bridge object that every callback script calls into.
inline constexpr std::string_view bridge_global = "__velmoraBridge";
// The bridge member through which the message road's replies reach runCallback.
inline constexpr std::string_view run_callback_entry = "__velmoraRunCallback";

// Above this size a JSON object or array reply is handed to JSON.parse as a string: engines parse that much faster
// than a script literal of the same size.
inline constexpr std::size_t parse_call_threshold = 10240;
// The longest string the engine will hold; a JSON.parse call longer than this could not even be built.
inline constexpr std::size_t max_parse_call_length = 1073741821;

struct reply_json {
    std::string text; // compact JSON
};
struct reply_bytes {
    bytes data;
};
struct reply_error {
    std::string json_text; // the error value as JSON, in practice a JSON string
};
using command_reply = std::variant<reply_json, reply_bytes, reply_error>;

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of failing.
[[nodiscard]] std::string json_text(const nlohmann::json& value);
[[nodiscard]] std::string json_text(const nlohmann::ordered_json& value);

[[nodiscard]] command_reply json_reply(const nlohmann::json& value);
[[nodiscard]] command_reply json_reply(const nlohmann::ordered_json& value);
// An error whose value is the text as a JSON string.
[[nodiscard]] command_reply error_reply(std::string_view text);

using scheme_response = platform::scheme_response;

// The 200 rows of the reply table.
[[nodiscard]] scheme_response scheme_reply(command_reply reply);
[[nodiscard]] scheme_response options_response();
[[nodiscard]] scheme_response method_not_allowed_response();
// A 500 with the text as its plain-text body: decoding failures and a web view that is gone.
[[nodiscard]] scheme_response plain_error_response(std::string_view text);
// The answer for a method that is not dispatched (OPTIONS, or anything but POST); nullopt for POST.
[[nodiscard]] std::optional<scheme_response> answer_without_dispatch(std::string_view method);

// `value_expression` is JavaScript, written by this module's own functions.
[[nodiscard]] std::string callback_script(std::uint32_t id, std::string_view value_expression);

// A byte string as a JSON array of decimal numbers.
[[nodiscard]] std::string bytes_as_json_array(const bytes& data);

// The reply value as JSON text on the script-message road, where bytes travel as an array of numbers.
[[nodiscard]] std::string fallback_value_text(const command_reply& reply);
// The JavaScript expression for a JSON text: the text itself, or JSON.parse('...') for large objects and arrays.
[[nodiscard]] std::string json_value_expression(std::string_view json,
                                                std::size_t longest_parse_call = max_parse_call_length);
// Calls the success callback for JSON and bytes, the error callback for an error.
[[nodiscard]] std::string fallback_reply_script(std::uint32_t callback, std::uint32_t error,
                                                const command_reply& reply);

// console.error with the text as a JSON string.
[[nodiscard]] std::string console_error_script(std::string_view text);

// The text as a single-quoted JavaScript string literal, quotes included. Backslash and single quote get a
// backslash; line terminators, which cannot stand raw in such a literal, become escapes.
[[nodiscard]] std::string js_single_quoted(std::string_view text);

} // namespace velmora::bridge
