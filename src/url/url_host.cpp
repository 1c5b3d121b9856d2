/*
 * Parses a host into its serialised form, or gives nothing when it is invalid. parse_host picks
 * the path: brackets mean IPv6, an opaque host is only checked and escaped, and the rest is
 * percent-decoded, repaired to valid UTF-8, mapped to ASCII and checked for forbidden characters.
 * A domain whose last label looks numeric must then parse as IPv4. Numeric addresses are parsed to
 * integers and written out again, so different spellings of one address give the same text.
 */
#include "url/url_detail.hpp"

#include <array>
#include <cstdlib>
#include <limits>
#include <memory>

#include <unicode/uidna.h>

#include "url/utf8.hpp"

namespace velmora::url {
namespace {

using detail::is_ascii_digit;
using detail::is_ascii_hex_digit;
using detail::to_ascii_lower;

// Bits in a table entry. "%" is forbidden in a domain but not in an opaque host, where it may
// begin an escape.
enum : std::uint8_t { forbidden_host = 1, forbidden_domain = 2 };

constexpr std::array<std::uint8_t, 256> make_forbidden_table() {
    std::array<std::uint8_t, 256> table{};
    // The explicit length of 17 is needed because the text starts with a NUL, at which a length
    // counted from the literal would stop.
    for (const char c : std::string_view{"\0\t\n\r #/:<>?@[\\]^|", 17})
        table[static_cast<unsigned char>(c)] = forbidden_host | forbidden_domain;
    // Or-ing keeps the forbidden_host bit already set for NUL, tab, line feed and carriage return.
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
    // The prefix picks the radix: "0x1f" is hexadecimal, "017" is octal 15, and a lone "0" stays
    // decimal because the octal case needs two characters.
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // A part that is only "0x" has no digits left here and reads as 0. "08" fails, since 8 is not
    // an octal digit.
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
        // With the cap at 2^40, the next step gives at most 2^40 * 16 + 15, far from overflowing
        // 64 bits however long the input is.
        if (value > (std::uint64_t{1} << 40))
            value = std::uint64_t{1} << 40;
    }
    return value;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    // Five slots for at most four numbers: the fifth takes the empty part after a trailing dot, as
    // in "1.2.3.4.". A sixth part fails before it is stored.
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
    // One trailing dot is allowed. The count check keeps a sole empty part, so that an empty input
    // still fails as a number.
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
    // Parts before the last stand for one byte each.
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    // The last part fills the bytes the others leave: with two parts it must be below 2^24, with
    // one part below 2^32.
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count))))
        return std::nullopt;

    // "127.1" has numbers 127 and 1, so the sum is 1 + (127 << 24), which is 127.0.0.1.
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

// Fills address from the left and notes in compress where "::" stood; the pieces after it are
// moved to the right end once the input is read. piece_index counts the pieces taken so far, and
// "::" counts as one, so it stands for at least one zero piece.
std::optional<ipv6_address> parse_ipv6(std::string_view input) {
    ipv6_address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Gives -1 past the end, which is neither a digit nor a separator, so look-ahead needs no
    // bounds checks of its own.
    const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

    // A leading colon is only valid as the first half of "::".
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        compress = ++piece_index;
    }
    while (at(p) != -1) {
        // Guards the writes to address below; a ninth piece, or a "::" after eight, ends here.
        if (piece_index == 8)
            return std::nullopt;
        // The colon that ended the previous piece is already consumed, so another one here is the
        // second half of "::". It may occur only once.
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
        // The digits just read were the start of a dotted IPv4 tail, so the position goes back and
        // they are read again as decimal.
        if (at(p) == '.') {
            if (length == 0)
                return std::nullopt;
            p -= length;
            // The tail fills two pieces, so at most six may come before it.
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
                // Two decimal parts share one piece: 192 then 168 gives 192 * 0x100 + 168 =
                // 0xc0a8. The index moves on after the second and fourth part.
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
            // A single colon at the end has no piece after it. "1::" passes, because there the
            // next character is the second colon.
            if (at(p) == -1)
                return std::nullopt;
        } else if (at(p) != -1) {
            // Also reached by a fifth hex digit, since a piece reads at most four.
            return std::nullopt;
        }
        address[piece_index++] = static_cast<std::uint16_t>(value);
    }
    // For "::1" the parse leaves 1 in address[1], with compress 1 and piece_index 2. One swap
    // moves it to address[7] and leaves zeros between.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // Without "::" all eight pieces must be written out.
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const ipv6_address& address) {
    // The first longest run of at least two zero pieces is the one that "::" replaces.
    std::optional<std::size_t> compress;
    // Starting at 1 means a single zero piece is not compressed, and the strict comparison below
    // keeps the first of two equally long runs.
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
            // Elsewhere than at the start, the piece before the run has already written one colon,
            // so one more completes "::".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (address[i] >> shift) & 0xf;
            // Leading zero digits are dropped except the last one, so 0x00ff gives "ff" and 0
            // gives "0".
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
    // No decoding, lower-casing or IPv4 reading here. "%" passes both the check and the c0_control
    // set, so existing escapes stay as written, and an empty host gives an empty string.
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
// Domain to ASCII is UTS #46 as the web engine runs it: ICU with nontransitional processing, CheckBidi and
// CheckJoiners on and the STD3 rules off. The engine reads a host the same way, so the access check and the page
// never disagree on which host a URL names.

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

struct idna_closer {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Built once; ICU's UTS #46 object is immutable and safe to share between threads.
const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, idna_closer> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, idna_closer> idna(uidna_openUTS46(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
            &status));
        // Only a broken ICU installation fails here, and then no host can be read at all.
        if (U_FAILURE(status))
            std::abort();
        return idna;
    }();
    return instance.get();
}

// The URL Standard turns CheckHyphens and VerifyDnsLength off: these findings do not make a host invalid.
constexpr std::uint32_t k_ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> icu_domain_to_ascii(std::string_view domain) {
    // ICU takes lengths as int32_t; a host this long cannot come from a URL the shell would load anyway.
    if (domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4))
        return std::nullopt;
    // The first guess leaves room for growth through "xn--" labels. If it is too small, ICU
    // reports the length it needs and the second attempt uses exactly that.
    std::string out(domain.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t length =
            uidna_nameToASCII_UTF8(uts46(), domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                                   static_cast<std::int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        // Findings about the domain come back in info.errors, not in status, so both are checked.
        // An empty result is no host either.
        if (U_FAILURE(status) || (info.errors & ~k_ignored_idna_errors) != 0 || length <= 0)
            return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

} // namespace

namespace detail {

// Looks only at the last label, ignoring one trailing dot. "1.2.3.4." and "foo.0x" count as
// numeric, "1.." does not, because its last label is still empty after one dot is removed.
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
    // UTS #46 processing of an ASCII domain without "xn--" labels is ASCII lower-casing: no mapping, no Bidi
    // domain, nothing to decode. The common case is one pass that never reaches ICU.
    std::string lowered(domain.size(), '\0');
    for (std::size_t i = 0; i < domain.size(); ++i) {
        const char c = domain[i];
        // An "xn--" label is looked for only at label starts. ICU gets the whole original domain,
        // and the partly lowered copy is dropped.
        if (static_cast<unsigned char>(c) >= 0x80 ||
            ((i == 0 || domain[i - 1] == '.') && starts_with_xn(domain.substr(i))))
            return icu_domain_to_ascii(domain);
        lowered[i] = to_ascii_lower(c);
    }
    if (lowered.empty())
        return std::nullopt;
    return lowered;
}

} // namespace detail

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    // Tested before is_opaque, so bracketed addresses read the same for both kinds of host. The
    // size check keeps a lone "[" from counting as its own closing bracket.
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

    // decoded and valid own the text that domain may come to point at, so they must live until the
    // mapping is done.
    std::string decoded;
    std::string_view domain = input;
    if (domain.find('%') != std::string_view::npos) {
        decoded = percent_decode(domain);
        domain = decoded;
    }
    std::string valid;
    // Runs after decoding, since escapes can produce bytes that are not valid UTF-8.
    if (!is_ascii(domain) && !is_valid_utf8(domain)) {
        valid = to_valid_utf8(domain);
        domain = valid;
    }

    auto ascii_domain = detail::domain_to_ascii(domain);
    if (!ascii_domain)
        return std::nullopt;
    // Checked on the mapped form, so that characters brought in by decoding are caught: "a%2Fb"
    // becomes "a/b" and is refused.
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
