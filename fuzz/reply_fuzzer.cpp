// The reply writer on any text, JSON value and byte string. Checks: single-quoted literals read back to their text
// and hold no raw line terminator; JSON replies, error replies and byte arrays parse back to what was written;
// a JSON.parse expression carries the JSON text unchanged.

#include <fuzzer/FuzzedDataProvider.h>

#include "bridge/reply.hpp"
#include "bridge/request.hpp"
#include "fuzz_support.hpp"
#include "url/utf8.hpp"

using namespace velmora;

// Takes one text through a quoted script literal, a byte array, an error reply and finally a JSON
// value, reading each result back to compare it with its source. The first three stages accept any
// bytes, while the last runs only if the text itself parses as JSON. Calls cast to void have no
// expected result and are run only to exercise them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    // Integers come off the end of the input and the string off its front, so the last six bytes
    // steer these two values and a plain JSON seed stays readable.
    const std::size_t longest = data.ConsumeIntegralInRange<std::size_t>(0, 40000);
    const std::uint32_t callback = data.ConsumeIntegral<std::uint32_t>();
    const std::string text = data.ConsumeRemainingBytesAsString();

    const std::string literal = bridge::js_single_quoted(text);
    const auto unquoted = fuzz::read_single_quoted(literal);
    fuzz::require(unquoted && *unquoted == text, "a single-quoted literal reads back to its text", literal);
    (void)bridge::console_error_script(text);

    const bridge::bytes raw(text.begin(), text.end());
    const auto array = bridge::parse_page_json(bridge::bytes_as_json_array(raw));
    fuzz::require(array && array->get<std::vector<std::uint8_t>>() == raw, "a byte array parses back to its bytes");
    (void)bridge::scheme_reply(bridge::command_reply{bridge::reply_bytes{raw}});
    (void)bridge::fallback_reply_script(callback, callback + 1, bridge::command_reply{bridge::reply_bytes{raw}});

    const auto error = bridge::error_reply(text);
    const auto& error_json = std::get<bridge::reply_error>(error).json_text;
    const auto error_value = bridge::parse_page_json(error_json);
    fuzz::require(error_value && error_value->is_string(), "an error reply is a JSON string", error_json);
    // Text that is not valid UTF-8 cannot come back unchanged from a JSON string, so for it only
    // the string type is checked.
    if (url::is_valid_utf8(text))
        fuzz::require(error_value->get<std::string>() == text, "an error reply carries its text");
    (void)bridge::scheme_reply(error);
    (void)bridge::fallback_reply_script(callback, callback + 1, error);

    const auto value = bridge::parse_page_json(text);
    if (!value)
        return 0;
    const std::string json = bridge::json_text(*value);
    const auto again = bridge::parse_page_json(json);
    fuzz::require(again && *again == *value, "a JSON reply parses back to its value", json);
    const std::string expression = bridge::json_value_expression(json, longest);
    // No JSON text begins with a J, so this prefix alone tells the two forms apart.
    if (expression.starts_with("JSON.parse(")) {
        fuzz::require(expression.ends_with(")"), "a JSON.parse call is closed");
        // Drops the 11-character prefix and the closing parenthesis: JSON.parse('[1]') has 17
        // characters, so 5 remain, the literal '[1]' with its quotes.
        const auto inner = fuzz::read_single_quoted(std::string_view(expression).substr(11, expression.size() - 12));
        fuzz::require(inner && *inner == json, "a JSON.parse call carries the JSON text");
    } else {
        fuzz::require(expression == json, "a small value is its JSON text");
    }
    const auto reply = bridge::json_reply(*value);
    (void)bridge::scheme_reply(reply);
    (void)bridge::fallback_value_text(reply);
    (void)bridge::callback_script(callback, expression);
    return 0;
}
