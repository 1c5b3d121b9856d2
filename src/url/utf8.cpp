#include "url/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace velmora::url {

namespace {

constexpr std::string_view encoded_replacement_character = "\xEF\xBF\xBD";

struct sequence {
    char32_t code_point; // U+FFFD when ill-formed
    std::size_t length;  // the whole sequence, or the maximal subpart that one U+FFFD replaces
    bool well_formed;
};

// Reads the sequence that starts with the non-ASCII byte at `i`. The lead byte fixes the length and the range of the
// second byte (Unicode's table of well-formed byte sequences); narrowing that one range is what rules out overlong
// forms, surrogates and values above U+10FFFF, and it makes the first unexpected byte end the maximal subpart.
sequence decode_non_ascii(std::string_view text, std::size_t i) noexcept {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t needed = 0;
    char32_t cp = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        cp = lead & 0x0F;
        lower = lead == 0xE0 ? 0xA0 : 0x80;
        upper = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        cp = lead & 0x07;
        lower = lead == 0xF0 ? 0x90 : 0x80;
        upper = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {replacement_character, 1, false};
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        if (i + k >= text.size())
            return {replacement_character, k, false};
        const auto b = static_cast<unsigned char>(text[i + k]);
        if (b < lower || b > upper)
            return {replacement_character, k, false};
        cp = (cp << 6) | (b & 0x3F);
        lower = 0x80;
        upper = 0xBF;
    }
    return {cp, needed + 1, true};
}

// The index of the first non-ASCII byte at or after `i`, eight bytes at a time: URLs and labels are mostly ASCII.
std::size_t skip_ascii(std::string_view text, std::size_t i) noexcept {
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    for (std::uint64_t word = 0; i + sizeof word <= text.size(); i += sizeof word) {
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & high_bits) != 0)
            break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    return i;
}

} // namespace

char32_t detail::next_non_ascii_code_point(std::string_view text, std::size_t& i) noexcept {
    const sequence s = decode_non_ascii(text, i);
    i += s.length;
    return s.code_point;
}

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t i = skip_ascii(text, 0); i < text.size(); i = skip_ascii(text, i)) {
        const sequence s = decode_non_ascii(text, i);
        if (!s.well_formed)
            return false;
        i += s.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Well-formed runs are copied whole, when the next ill-formed sequence (or the end) shows where they stop.
    std::size_t copied = 0;
    for (std::size_t i = skip_ascii(text, 0); i < text.size(); i = skip_ascii(text, i)) {
        const sequence s = decode_non_ascii(text, i);
        if (!s.well_formed) {
            out.append(text.substr(copied, i - copied));
            out.append(encoded_replacement_character);
            copied = i + s.length;
        }
        i += s.length;
    }
    out.append(text.substr(copied));
    return out;
}

void append_utf32(std::u32string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        out.push_back(next_code_point(text, i));
}

std::u32string to_utf32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    append_utf32(out, text);
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t cp : text)
        append_utf8(out, cp);
    return out;
}

} // namespace velmora::url
