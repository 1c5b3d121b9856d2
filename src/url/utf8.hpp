#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one UTF-8 decoder of the shell. Ill-formed input is read the way the Encoding Standard's UTF-8 decoder reads it:
// each maximal subpart (the longest prefix of a well-formed sequence that the bytes start with, or else one byte)
// becomes one U+FFFD. A script's TextDecoder sees the same characters, so every part of the shell agrees with the
// page on what a broken string says.
namespace velmora::url {

inline constexpr char32_t replacement_character = U'\uFFFD';

namespace detail {
[[nodiscard]] char32_t next_non_ascii_code_point(std::string_view text, std::size_t& i) noexcept;
}

// Decodes the code point at `i` (which must be < text.size()) and moves `i` past it; an ill-formed sequence yields
// U+FFFD and moves `i` past its maximal subpart.
[[nodiscard]] inline char32_t next_code_point(std::string_view text, std::size_t& i) noexcept {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    return detail::next_non_ascii_code_point(text, i);
}

[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// The text with every maximal subpart of an ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

// The code points of the text, ill-formed sequences read as U+FFFD.
[[nodiscard]] std::u32string to_utf32(std::string_view text);
void append_utf32(std::u32string& out, std::string_view text);

// `cp` must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);
[[nodiscard]] std::string to_utf8(std::u32string_view text);

} // namespace velmora::url
