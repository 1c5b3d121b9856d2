#include "events/event_name.hpp"

#include <algorithm>
#include <array>
#include <cwctype>
#include <locale.h>

#include "bridge/arguments.hpp"
#include "url/utf8.hpp"

namespace velmora::events {

namespace {

struct code_point_range {
    char32_t first;
    char32_t last;
};

// General category No (Other_Number), Unicode 14.0.0: Numeric in the Unicode sense, but not in glibc's "alnum"
// class, which holds the letters (Alphabetic), the decimal digits (Nd) and the letter numbers (Nl) of the same
// version. Together they make Alphabetic or Numeric.
// clang-format off
constexpr std::array<code_point_range, 71> other_number_ranges{{
    {0xB2, 0xB3}, {0xB9, 0xB9}, {0xBC, 0xBE}, {0x9F4, 0x9F9}, {0xB72, 0xB77}, {0xBF0, 0xBF2}, {0xC78, 0xC7E},
    {0xD58, 0xD5E}, {0xD70, 0xD78}, {0xF2A, 0xF33}, {0x1369, 0x137C}, {0x17F0, 0x17F9}, {0x19DA, 0x19DA},
    {0x2070, 0x2070}, {0x2074, 0x2079}, {0x2080, 0x2089}, {0x2150, 0x215F}, {0x2189, 0x2189}, {0x2460, 0x249B},
    {0x24EA, 0x24FF}, {0x2776, 0x2793}, {0x2CFD, 0x2CFD}, {0x3192, 0x3195}, {0x3220, 0x3229}, {0x3248, 0x324F},
    {0x3251, 0x325F}, {0x3280, 0x3289}, {0x32B1, 0x32BF}, {0xA830, 0xA835}, {0x10107, 0x10133}, {0x10175, 0x10178},
    {0x1018A, 0x1018B}, {0x102E1, 0x102FB}, {0x10320, 0x10323}, {0x10858, 0x1085F}, {0x10879, 0x1087F},
    {0x108A7, 0x108AF}, {0x108FB, 0x108FF}, {0x10916, 0x1091B}, {0x109BC, 0x109BD}, {0x109C0, 0x109CF},
    {0x109D2, 0x109FF}, {0x10A40, 0x10A48}, {0x10A7D, 0x10A7E}, {0x10A9D, 0x10A9F}, {0x10AEB, 0x10AEF},
    {0x10B58, 0x10B5F}, {0x10B78, 0x10B7F}, {0x10BA9, 0x10BAF}, {0x10CFA, 0x10CFF}, {0x10E60, 0x10E7E},
    {0x10F1D, 0x10F26}, {0x10F51, 0x10F54}, {0x10FC5, 0x10FCB}, {0x11052, 0x11065}, {0x111E1, 0x111F4},
    {0x1173A, 0x1173B}, {0x118EA, 0x118F2}, {0x11C5A, 0x11C6C}, {0x11FC0, 0x11FD4}, {0x16B5B, 0x16B61},
    {0x16E80, 0x16E96}, {0x1D2E0, 0x1D2F3}, {0x1D360, 0x1D378}, {0x1E8C7, 0x1E8CF}, {0x1EC71, 0x1ECAB},
    {0x1ECAD, 0x1ECAF}, {0x1ECB1, 0x1ECB4}, {0x1ED01, 0x1ED2D}, {0x1ED2F, 0x1ED3D}, {0x1F100, 0x1F10C}
}};
// clang-format on

bool is_other_number(char32_t c) {
    const auto after =
        std::upper_bound(other_number_ranges.begin(), other_number_ranges.end(), c,
                         [](char32_t value, const code_point_range& range) { return value < range.first; });
    return after != other_number_ranges.begin() && c <= std::prev(after)->last;
}

// The C.UTF-8 locale always exists in glibc, so the answer does not depend on the user's locale.
bool is_unicode_letter_or_digit(char32_t c) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return utf8 != nullptr && iswalnum_l(static_cast<wint_t>(c), utf8);
}

} // namespace

bool is_event_name_character(char32_t c) {
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    return is_unicode_letter_or_digit(c) || is_other_number(c);
}

bool is_valid_event_name(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        // U+FFFD is neither letter nor number, so ill-formed UTF-8 fails here too.
        if (!is_event_name_character(url::next_code_point(name, i)))
            return false;
    }
    return true;
}

std::string_view invalid_event_name_reason() {
    return "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
}

std::string invalid_event_name_error(std::string_view name) {
    std::string text = "only alphanumeric, '-', '/', ':', '_' permitted for event names: \"";
    for (const char c : name) {
        if (c == '"' || c == '\\')
            text += '\\';
        text += c;
    }
    text += '"';
    return text;
}

std::expected<std::string, std::string> read_event_name(const nlohmann::json& value) {
    auto name = bridge::read_value<std::string>(value);
    if (!name)
        return name;
    if (!is_valid_event_name(*name))
        return std::unexpected(std::string(invalid_event_name_reason()));
    return name;
}

} // namespace velmora::events
