#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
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

// The inverse of the bridge's js_single_quoted for the escapes it writes; nullopt for anything else, such as a raw
// quote or line terminator inside the literal.
inline std::optional<std::string> read_single_quoted(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'')
        return std::nullopt;
    literal = literal.substr(1, literal.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '\'' || c == '\n' || c == '\r')
            return std::nullopt;
        if (literal.substr(i).starts_with("\xE2\x80\xA8") || literal.substr(i).starts_with("\xE2\x80\xA9"))
            return std::nullopt;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        const std::string_view escape = literal.substr(i + 1);
        if (escape.starts_with("\\") || escape.starts_with("'")) {
            out.push_back(escape[0]);
            i += 1;
        } else if (escape.starts_with("n")) {
            out.push_back('\n');
            i += 1;
        } else if (escape.starts_with("r")) {
            out.push_back('\r');
            i += 1;
        } else if (escape.starts_with("u2028") || escape.starts_with("u2029")) {
            out.append(escape[4] == '8' ? "\xE2\x80\xA8" : "\xE2\x80\xA9");
            i += 5;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace velmora::fuzz
