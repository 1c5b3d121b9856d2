#include "url/url_detail.hpp"

#include <array>

#include <idn2.h>

#include "url/utf8.hpp"

namespace velmora::url {
namespace {

using detail::is_ascii_digit;
using detail::is_ascii_hex_digit;
using detail::to_ascii_lower;

enum : std::uint8_t { forbidden_host = 1, forbidden_domain = 2 };

constexpr std::array<std::uint8_t, 256> make_forbidden_table() {
    std::array<std::uint8_t, 256> table{};
    for (const char c : std::string_view{"\0\t\n\r #/:<>?@[\\]^|", 17})
        table[static_cast<unsigned char>(c)] = forbidden_host | forbidden_domain;
    for (unsigned c = 0; c <= 0x1f; ++c)
        table[c] |= forbidden_domain;
    table['%'] |= forbidden_domain;
    table[0x7f] |= forbidden_domain;
    return table;
}

constexpr auto k_forbidden = make_forbidden_table();

constexpr bool is_forbidden_host_code_point(unsigned char c) {
    return (k_forbidden[c] & forbidden_host) != 0;
}

constexpr bool is_forbidden_domain_code_point(unsigned char c) {
    return (k_forbidden[c] & forbidden_domain) != 0;
}

// ---- IPv4 -------------------------------------------------------------------------------------------------------

// Parses one dotted part. Values are saturated well above 2^32 so that any overflow still reads as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty())
        return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = static_cast<unsigned>(detail::hex_value(c));
        else if (radix == 10 && is_ascii_digit(c))
            digit = static_cast<unsigned>(c - '0');
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = static_cast<unsigned>(c - '0');
        else
            return std::nullopt;
        value = value * radix + digit;
        if (value > (std::uint64_t{1} << 40))
            value = std::uint64_t{1} << 40;
    }
    return value;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    std::array<std::string_view, 5> parts{};
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const std::size_t dot = input.find('.', start);
        if (count == parts.size())
            return std::nullopt;
        parts[count++] = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts[count - 1].empty() && count > 1)
        --count;
    if (count > 4)
        return std::nullopt;

    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = parse_ipv4_number(parts[i]);
        if (!n)
            return std::nullopt;
        numbers[i] = *n;
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count))))
        return std::nullopt;

    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    out.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xff);
        if (shift != 0)
            out.push_back('.');
    }
    return out;
}

// ---- IPv6 -------------------------------------------------------------------------------------------------------

using ipv6_address = std::array<std::uint16_t, 8>;

std::optional<ipv6_address> parse_ipv6(std::string_view input) {
    ipv6_address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        compress = ++piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8)
            return std::nullopt;
        if (at(p) == ':') {
            if (compress)
                return std::nullopt;
            ++p;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_ascii_hex_digit(at(p))) {
            value = value * 0x10 + static_cast<unsigned>(detail::hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0)
                return std::nullopt;
            p -= length;
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_ascii_digit(at(p)))
                    return std::nullopt;
                while (is_ascii_digit(at(p))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return std::nullopt;
                    ++p;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1)
                return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece_index++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const ipv6_address& address) {
    // The first longest run of at least two zero pieces is the one that "::" replaces.
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }

    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (address[i] >> shift) & 0xf;
            if (leading && digit == 0 && shift != 0)
                continue;
            leading = false;
            out.push_back(hex[digit]);
        }
        if (i != 7)
            out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// ---- opaque hosts -----------------------------------------------------------------------------------------------

std::optional<std::string> parse_opaque_host(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
            return std::nullopt;
        detail::append_encoded(out, static_cast<unsigned char>(c), encode_set::c0_control);
    }
    return out;
}

// ---- domains -------------------------------------------------------------------------------------------------------
//
// Domain to ASCII is UTS #46 with CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off and CheckBidi,
// CheckJoiners and nontransitional processing on. libidn2 cannot turn off the hyphen and length checks and adds
// IDNA2008 rules of its own; each difference is handled where it arises. What remains: we refuse a non-ASCII label
// with a hyphen at its start, its end or in positions 3 and 4, an A-label over 63 octets, and a label holding both
// a deviation character (ß, ς, ZWJ, ZWNJ) and an IDNA2008-disallowed symbol such as U+2603, all of which the
// standard accepts; we accept a non-ASCII left-to-right label in a domain with right-to-left text without the Bidi
// rule, and an "xn--" label without validating what it decodes to. An accepted host always has the standard's text.

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool starts_with_xn(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// UTS #46 maps these four full stops to "." before it splits a domain into labels; splitting on them first keeps
// each label's IDNA call independent, so the whole-domain length limit of the IDNA library never applies.
std::size_t find_label_separator(std::string_view domain, std::size_t start, std::size_t& length) {
    for (std::size_t i = start; i < domain.size();) {
        const std::size_t at = i;
        const char32_t cp = next_code_point(domain, i);
        if (cp == U'.' || cp == U'\u3002' || cp == U'\uFF0E' || cp == U'\uFF61') {
            length = i - at;
            return at;
        }
    }
    length = 0;
    return domain.size();
}

// RFC 3492 decoding, used only to tell whether an "xn--" label holds valid Punycode.
bool is_valid_punycode(std::string_view input) {
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    constexpr std::uint32_t max = 0x10ffff;
    const auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    const std::size_t delimiter = input.rfind('-');
    std::uint32_t length = 0;
    std::size_t in = 0;
    if (delimiter != std::string_view::npos && delimiter > 0) {
        length = static_cast<std::uint32_t>(delimiter);
        in = delimiter + 1;
    }
    std::uint32_t n = 0x80, i = 0, bias = 72;
    while (in < input.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (in >= input.size())
                return false;
            const char c = input[in++];
            std::uint32_t digit = 0;
            if (is_ascii_digit(c))
                digit = static_cast<std::uint32_t>(c - '0') + 26;
            else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
                digit = static_cast<std::uint32_t>((c | 0x20) - 'a');
            else
                return false;
            if (digit > (UINT32_MAX - i) / w)
                return false;
            i += digit * w;
            const std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
            if (digit < t)
                break;
            if (w > UINT32_MAX / (base - t))
                return false;
            w *= base - t;
        }
        ++length;
        bias = adapt(i - old_i, length, old_i == 0);
        if (i / length > max - n)
            return false;
        n += i / length;
        i %= length;
        if (n < 0x80 || (n >= 0xd800 && n <= 0xdfff))
            return false;
        ++i;
    }
    return true;
}

// Transitional and nontransitional processing differ only for these four deviation characters.
bool has_deviation_character(std::string_view label) {
    for (std::size_t i = 0; i < label.size();) {
        const char32_t cp = next_code_point(label, i);
        if (cp == U'\u00DF' || cp == U'\u03C2' || cp == U'\u200C' || cp == U'\u200D')
            return true;
    }
    return false;
}

// A superset of the code points whose bidirectional class is right-to-left: the blocks of the right-to-left scripts.
bool may_be_right_to_left(std::string_view label) {
    for (std::size_t i = 0; i < label.size();) {
        const char32_t cp = next_code_point(label, i);
        if ((cp >= 0x0590 && cp <= 0x08ff) || (cp >= 0xfb1d && cp <= 0xfdff) || (cp >= 0xfe70 && cp <= 0xfeff) ||
            (cp >= 0x10800 && cp <= 0x10fff) || (cp >= 0x1e800 && cp <= 0x1efff) || cp == 0x200f)
            return true;
    }
    return false;
}

// RFC 5893 for an ASCII label, which can only be left-to-right: it starts with a letter and ends with a letter or
// digit. "xn--" labels are left out, their content being kept undecoded.
bool passes_bidi_rule(std::string_view ascii_label) {
    if (ascii_label.empty() || starts_with_xn(ascii_label))
        return true;
    return detail::is_ascii_alpha(ascii_label.front()) && detail::is_ascii_alphanumeric(ascii_label.back());
}

// Returns libidn2's result code; `out` receives the A-label text on success.
int idna_lookup(const std::string& label, int flags, std::string& out) {
    std::uint8_t* output = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()), &output, flags);
    if (rc == IDN2_OK)
        out = reinterpret_cast<const char*>(output);
    idn2_free(output);
    return rc;
}

// UTS #46 ToASCII of one label (CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off, CheckBidi and
// CheckJoiners on, nontransitional).
std::optional<std::string> label_to_ascii(std::string_view label) {
    if (is_ascii(label)) {
        std::string out(label);
        for (char& c : out)
            c = to_ascii_lower(c);
        // An "xn--" label must hold valid Punycode; what it decodes to is kept as written, which is how the
        // conformance data reads such labels (it accepts "xn--" and labels that decode to mapped code points).
        if (starts_with_xn(out) && !is_valid_punycode(std::string_view(out).substr(4)))
            return std::nullopt;
        return out;
    }

    // libidn2's nontransitional lookup adds the IDNA2008 rules (DISALLOWED symbols such as U+2603, CONTEXTO) on
    // top of UTS #46. Its transitional lookup checks UTS #46 alone but skips the Bidi rule and maps the deviation
    // characters, so it stands in only where neither matters: no deviation character and no right-to-left script.
    const std::string input(label);
    std::string out;
    int rc = idna_lookup(input, IDN2_NONTRANSITIONAL, out);
    if ((rc == IDN2_DISALLOWED || rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE || rc == IDN2_UNASSIGNED) &&
        !has_deviation_character(label) && !may_be_right_to_left(label))
        rc = idna_lookup(input, IDN2_TRANSITIONAL, out);
    if (rc != IDN2_OK)
        return std::nullopt;
    // A code point that maps to text with a full stop would split the label; refuse rather than guess.
    if (out.find('.') != std::string::npos)
        return std::nullopt;
    return out;
}

} // namespace

namespace detail {

bool ends_in_a_number(std::string_view input) {
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
        if (input.empty())
            return false;
    }
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (last.empty())
        return false;
    bool all_digits = true;
    for (char c : last)
        all_digits = all_digits && is_ascii_digit(c);
    if (all_digits)
        return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] | 0x20) == 'x') {
        for (char c : last.substr(2))
            if (!is_ascii_hex_digit(c))
                return false;
        return true;
    }
    return false;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // UTS #46 processing of an ASCII domain without "xn--" labels is ASCII lower-casing, so the common case is one
    // pass that never reaches the IDNA code.
    std::string lowered(domain.size(), '\0');
    bool fast = true;
    for (std::size_t i = 0; i < domain.size() && fast; ++i) {
        const char c = domain[i];
        if (static_cast<unsigned char>(c) >= 0x80 ||
            ((i == 0 || domain[i - 1] == '.') && starts_with_xn(domain.substr(i))))
            fast = false;
        lowered[i] = to_ascii_lower(c);
    }
    if (fast)
        return lowered;

    std::string out;
    out.reserve(domain.size() + 16);
    bool bidi_domain = false;
    bool ascii_labels_pass_bidi_rule = true;
    std::size_t start = 0;
    while (true) {
        std::size_t separator_length = 0;
        const std::size_t end = find_label_separator(domain, start, separator_length);
        const std::string_view label = domain.substr(start, end - start);
        const auto ascii_label = label_to_ascii(label);
        if (!ascii_label)
            return std::nullopt;
        bidi_domain = bidi_domain || may_be_right_to_left(label);
        if (is_ascii(label))
            ascii_labels_pass_bidi_rule = ascii_labels_pass_bidi_rule && passes_bidi_rule(label);
        out += *ascii_label;
        if (end == domain.size())
            break;
        out.push_back('.');
        start = end + separator_length;
    }
    // libidn2 applies the Bidi rule only to labels with right-to-left text; UTS #46 applies it to every label of a
    // domain that has any. The ASCII labels we check here; see passes_bidi_rule().
    if (bidi_domain && !ascii_labels_pass_bidi_rule)
        return std::nullopt;
    if (out.empty())
        return std::nullopt;
    return out;
}

} // namespace detail

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (is_opaque)
        return parse_opaque_host(input);

    std::string decoded;
    std::string_view domain = input;
    if (domain.find('%') != std::string_view::npos) {
        decoded = percent_decode(domain);
        domain = decoded;
    }
    std::string valid;
    if (!is_ascii(domain) && !is_valid_utf8(domain)) {
        valid = to_valid_utf8(domain);
        domain = valid;
    }

    auto ascii_domain = detail::domain_to_ascii(domain);
    if (!ascii_domain)
        return std::nullopt;
    for (char c : *ascii_domain)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::nullopt;
    if (detail::ends_in_a_number(*ascii_domain)) {
        const auto ipv4 = parse_ipv4(*ascii_domain);
        if (!ipv4)
            return std::nullopt;
        return serialize_ipv4(*ipv4);
    }
    return ascii_domain;
}

} // namespace velmora::url
