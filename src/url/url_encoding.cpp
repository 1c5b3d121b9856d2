/*
 * Percent-encodes and decodes text through a 256-entry table built at compile time. A byte's entry
 * holds one bit for each encode set that escapes it, so a lookup is one index and one mask.
 * percent_encode repairs ill-formed UTF-8 before it passes bytes to append_encoded, which the host
 * parser also calls directly.
 */
#include "url/url_detail.hpp"

#include <array>

#include "url/utf8.hpp"

namespace velmora::url {
namespace {

constexpr std::uint8_t bit(encode_set set) {
    // The result has eight bits, so an encode_set value of 8 or more would be cut to zero and
    // escape nothing.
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

    // The from_ masks are built from the innermost set outwards, so a character is added once, at
    // the first set that needs it. "#" goes in with from_query and thereby reaches path, userinfo,
    // component and form as well.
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
    // "%" is only in these two sets, so under the others an existing "%20" passes through
    // unchanged instead of becoming "%2520".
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

} // namespace detail

std::string percent_encode(std::string_view input, encode_set set) {
    // Declared outside the branch because input may become a view of it for the rest of the
    // function.
    std::string valid;
    if (!is_valid_utf8(input)) {
        valid = to_valid_utf8(input);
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
        // An escape needs two hex digits after the "%": "%41" gives 4 * 16 + 1 = 65, "A", while
        // "%4" and "%zz" are copied as they stand.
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
