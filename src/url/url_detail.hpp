#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

// Helpers shared by the parser files; not part of the URL interface.
namespace velmora::url::detail {

[[nodiscard]] constexpr bool is_ascii_alpha(int c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
[[nodiscard]] constexpr bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
[[nodiscard]] constexpr bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
[[nodiscard]] constexpr bool is_ascii_alphanumeric(int c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
[[nodiscard]] constexpr char to_ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c;
}
[[nodiscard]] constexpr int hex_value(int c) {
    return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Whether the byte must be percent-encoded in the set. Bytes of non-ASCII code points always are, so encoding a
// UTF-8 string byte by byte gives the same result as encoding it code point by code point.
[[nodiscard]] bool in_encode_set(unsigned char byte, encode_set set);

// Appends the byte, percent-encoded when the set asks for it.
void append_encoded(std::string& out, unsigned char byte, encode_set set);

// The host parser's pieces.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain);
[[nodiscard]] bool ends_in_a_number(std::string_view input);

} // namespace velmora::url::detail
