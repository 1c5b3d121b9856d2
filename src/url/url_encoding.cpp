#include "url/url_detail.hpp"

#include <array>

namespace velmora::url {
namespace {

constexpr std::uint8_t bit(encode_set set) {
    return std::uint8_t(1u << static_cast<unsigned>(set));
}

// One byte per input byte, one bit per encode set: each set of the standard includes the one before it, except
// that the special-query set branches off the query set and the path set does not include it.
constexpr std::array<std::uint8_t, 256> make_encode_sets() {
    std::array<std::uint8_t, 256> table{};
    auto add = [&](std::uint8_t sets, std::string_view chars) {
        for (char c : chars)
            table[static_cast<unsigned char>(c)] |= sets;
    };
    const std::uint8_t c0 = bit(encode_set::c0_control);
    const std::uint8_t fragment = bit(encode_set::fragment);
    const std::uint8_t query = bit(encode_set::query);
    const std::uint8_t special_query = bit(encode_set::special_query);
    const std::uint8_t path = bit(encode_set::path);
    const std::uint8_t userinfo = bit(encode_set::userinfo);
    const std::uint8_t component = bit(encode_set::component);
    const std::uint8_t form = bit(encode_set::form_urlencoded);

    const std::uint8_t from_userinfo = userinfo | component | form;
    const std::uint8_t from_path = path | from_userinfo;
    const std::uint8_t from_query = query | special_query | from_path;
    const std::uint8_t all = c0 | fragment | from_query;

    for (unsigned b = 0; b < 0x20; ++b)
        table[b] = all;
    for (unsigned b = 0x7f; b < 0x100; ++b)
        table[b] = all;
    add(fragment | from_query, " \"<>");
    add(fragment, "`");
    add(from_query, "#");
    add(special_query, "'");
    add(from_path, "?^`{}");
    add(from_userinfo, "/:;=@[\\]|");
    add(component | form, "$%&+,");
    add(form, "!'()~");
    return table;
}

constexpr auto k_encode_sets = make_encode_sets();
constexpr char k_hex[] = "0123456789ABCDEF";

} // namespace

namespace detail {

bool in_encode_set(unsigned char byte, encode_set set) {
    return (k_encode_sets[byte] & bit(set)) != 0;
}

void append_encoded(std::string& out, unsigned char byte, encode_set set) {
    if (in_encode_set(byte, set)) {
        const char escape[3] = {'%', k_hex[byte >> 4], k_hex[byte & 0xf]};
        out.append(escape, 3);
    } else {
        out.push_back(static_cast<char>(byte));
    }
}

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are ill-formed. `maximal` receives how
// many bytes form the maximal subpart that one U+FFFD replaces.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& maximal) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    maximal = 1;
    if (b0 < 0x80)
        return 1;
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        needed = 1;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        needed = 2;
        if (b0 == 0xe0)
            lower = 0xa0;
        if (b0 == 0xed)
            upper = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        needed = 3;
        if (b0 == 0xf0)
            lower = 0x90;
        if (b0 == 0xf4)
            upper = 0x8f;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        if (i + k >= s.size())
            return 0;
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < lower || b > upper)
            return 0;
        lower = 0x80;
        upper = 0xbf;
        maximal = k + 1;
    }
    return needed + 1;
}

} // namespace

bool is_valid_utf8(std::string_view input) {
    std::size_t maximal = 0;
    for (std::size_t i = 0; i < input.size();) {
        if (static_cast<unsigned char>(input[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = sequence_length(input, i, maximal);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

void replace_invalid_utf8(std::string_view input, std::string& out) {
    out.clear();
    out.reserve(input.size() + 8);
    std::size_t maximal = 0;
    for (std::size_t i = 0; i < input.size();) {
        const std::size_t n = sequence_length(input, i, maximal);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += maximal;
        } else {
            out.append(input.substr(i, n));
            i += n;
        }
    }
}

} // namespace detail

std::string percent_encode(std::string_view input, encode_set set) {
    std::string valid;
    if (!detail::is_valid_utf8(input)) {
        detail::replace_invalid_utf8(input, valid);
        input = valid;
    }
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        // The form serialiser writes spaces as "+", which is why "+" itself is in its set.
        if (set == encode_set::form_urlencoded && c == ' ')
            out.push_back('+');
        else
            detail::append_encoded(out, static_cast<unsigned char>(c), set);
    }
    return out;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && detail::is_ascii_hex_digit(input[i + 1]) &&
            detail::is_ascii_hex_digit(input[i + 2])) {
            out.push_back(static_cast<char>(detail::hex_value(input[i + 1]) * 16 + detail::hex_value(input[i + 2])));
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

} // namespace velmora::url
