// The channel argument: "__CHANNEL__:<id>" texts on their own, inside JSON values and through the argument reader.
// Checks: an id read from a text reads back from its canonical text, a refused text gets the channel error with
// the text in it, and the three readers agree.

#include <string>

#include "bridge/arguments.hpp"
#include "bridge/channel.hpp"
#include "fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    const auto id = bridge::parse_channel_text(text);
    if (id) {
        const auto again = bridge::parse_channel_text("__CHANNEL__:" + std::to_string(*id));
        fuzz::require(again && *again == *id, "a channel id reads back from its canonical text");
    } else {
        fuzz::require(id.error() == bridge::invalid_channel_value(text), "a refused text gets the channel error");
    }

    // The same text as a JSON string, and as the argument of a command. Ill-formed UTF-8 cannot be a JSON string.
    const auto as_json =
        bridge::parse_page_json(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!as_json)
        fuzz::fail("a dumped string parses", as_json.error());
    if (*as_json == nlohmann::json(text)) {
        const auto from_value = bridge::parse_channel_value(*as_json);
        fuzz::require(from_value == id, "the value reader agrees with the text reader");
        const bridge::body payload = nlohmann::json{{"onEvent", *as_json}};
        const bridge::arguments args("listen", payload);
        const auto from_argument = bridge::read_channel_argument(args, "onEvent");
        fuzz::require(from_argument == id, "the argument reader agrees with the text reader");
    }

    // And any JSON value at all.
    if (const auto value = bridge::parse_page_json(text)) {
        const auto from_value = bridge::parse_channel_value(*value);
        if (!value->is_string())
            fuzz::require(!from_value, "only strings are channels");
    }
    return 0;
}
