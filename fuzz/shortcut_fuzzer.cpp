// The shortcut grammar on any text. Checks: a parsed shortcut has a key, and neither upper-casing the text nor
// spaces around "+" change it.

#include <algorithm>
#include <string>

#include "fuzz_support.hpp"
#include "menu/shortcut.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    const auto parsed = native::parse_shortcut(text);
    if (!parsed)
        return 0;
    fuzz::require(!parsed->code.empty(), "a shortcut has a key", text);
    (void)native::check_key_equivalent(*parsed);

    std::string spaced;
    for (const char c : text)
        spaced += c == '+' ? std::string(" + ") : std::string(1, c);
    const auto again = native::parse_shortcut(spaced);
    fuzz::require(again && *again == *parsed, "spaces around \"+\" change nothing", spaced);
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; });
    const auto shouted = native::parse_shortcut(upper);
    fuzz::require(shouted && *shouted == *parsed, "upper-casing changes nothing", upper);
    return 0;
}
