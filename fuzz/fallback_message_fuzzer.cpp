// The script-message road's decoder on any text. Checks: a decoded message carries the key member's value, a text
// that does not parse gets an error without any of the key, and other errors repeat the key only when the message
// holds it outside the key member.

#include <string>

#include "bridge/request.hpp"
#include "fuzz_support.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    auto decoded = bridge::decode_fallback_message(text, "https://app.velmora.example/app");
    auto parsed = bridge::parse_page_json(text);
    if (!parsed) {
        fuzz::require(!decoded, "a text that does not parse is refused");
        if (fuzz::holds_part_of_key(decoded.error()))
            fuzz::fail("a reader error repeats the invoke key", decoded.error());
        return 0;
    }
    std::string key_member;
    if (parsed->is_object()) {
        if (const auto it = parsed->find(bridge::invoke_key_member); it != parsed->end()) {
            if (it->is_string())
                key_member = it->get<std::string>();
            parsed->erase(it);
        }
    }
    if (!decoded) {
        const std::string quotable = parsed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (fuzz::holds_part_of_key(decoded.error()) && !fuzz::holds_part_of_key(quotable))
            fuzz::fail("an error text repeats the invoke key", decoded.error());
        return 0;
    }
    fuzz::require(decoded->key == key_member, "the decoded key is the key member's");
    return 0;
}
