#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// What every target shares: a failed property stops the run with a message, which libFuzzer records as a crash
// together with the input that caused it.
namespace velmora::fuzz {

[[noreturn]] inline void fail(std::string_view property, std::string_view detail = {}) {
    std::fprintf(stderr, "property failed: %.*s\n%.*s\n", static_cast<int>(property.size()), property.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void require(bool holds, std::string_view property, std::string_view detail = {}) {
    if (!holds)
        fail(property, detail);
}

// A key of the invoke key's form (20 Z85 characters). The decoder targets give it to the decoder and check that no
// error text repeats it, or any 8 characters of it, unless the page put it somewhere that the text may quote.
inline constexpr std::string_view k_invoke_key = "v3L.m0r4-K3y&Z85+q!w";

inline bool holds_part_of_key(std::string_view text) {
    for (std::size_t i = 0; i + 8 <= k_invoke_key.size(); ++i)
        if (text.find(k_invoke_key.substr(i, 8)) != std::string_view::npos)
            return true;
    return false;
}

} // namespace velmora::fuzz
