/*
 * Turns text, optionally resolved against a base URL, into a url record, and turns such a record
 * back into text. basic_parse cleans the input, then walks its bytes through a state machine in
 * which each state fills fields of the target and picks the next state. The small table of special
 * schemes steers many of those choices: backslashes as slashes, default ports, how hosts are
 * parsed. parse wraps this for a fresh URL, while the getters join the stored fields, which are
 * already percent-encoded and so are written out as they stand.
 */
#include "url/url.hpp"

#include <array>
#include <charconv>

#include "url/url_detail.hpp"
#include "url/utf8.hpp"

namespace velmora::url {
namespace {

using detail::append_encoded;
using detail::is_ascii_alpha;
using detail::is_ascii_alphanumeric;
using detail::is_ascii_digit;
using detail::is_ascii_hex_digit;
using detail::to_ascii_lower;

// End of input is -1 because bytes are read through unsigned char and so lie in 0 to 255; a byte
// 0xFF can never be taken for the end.
constexpr int eof = -1;

// The port is nullopt for a scheme that is special but has no default port, which is the case for
// "file".
struct special_scheme {
    std::string_view name;
    std::optional<std::uint16_t> port;
};

constexpr std::array<special_scheme, 6> k_special_schemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// The comparison is exact, so the scheme must already be in lower case, as the scheme state leaves
// it. The pointer refers to the constant table and stays valid; null means not special.
const special_scheme* find_special(std::string_view scheme) {
    for (const auto& s : k_special_schemes)
        if (s.name == scheme)
            return &s;
    return nullptr;
}

bool includes_credentials(const url& u) {
    return !u.username.empty() || !u.password.empty();
}

// Accepts both spellings, "C:" and "C|", and nothing longer than two characters.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Takes only the ":" spelling. The path state rewrites "C|" to "C:" before storing it as a file
// URL's first segment, so stored paths are tested with this stricter form.
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter must end the text or be followed by a delimiter: "C:" and "C|/x" qualify, "C:x" does
// not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    const char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Only `a` is lowered, so `lower` must be given in lower case or nothing with a capital in it
// would match.
bool iequals_ascii(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_ascii_lower(a[i]) != lower[i])
            return false;
    return true;
}

// The escaped dot counts as a dot in either case, "%2e" or "%2E", so escaping cannot keep a dot
// segment from being resolved.
bool is_single_dot_segment(std::string_view s) {
    return s == "." || iequals_ascii(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

// Removes the last segment, for ".." and for relative references. A file path holding just a drive
// letter keeps it: ["C:", "a"] becomes ["C:"] and then stays so. An empty path stays empty, so
// extra ".." segments stop at the root.
void shorten_path(url& u) {
    if (u.scheme == "file" && u.path.size() == 1 && is_normalized_windows_drive_letter(u.path[0]))
        return;
    if (!u.path.empty())
        u.path.pop_back();
}

// Without the cast, bytes from 0x80 up would be negative where char is signed, and the trim would
// eat the ends of non-ASCII text.
bool is_c0_control_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// Trims (when asked), drops tabs and newlines, and replaces ill-formed UTF-8. Copies only when something changes.
std::string_view prepare_input(std::string_view input, bool trim, std::string& storage) {
    // Trimming comes before the scan, so control characters at the ends cannot cause a copy by
    // themselves.
    if (trim) {
        while (!input.empty() && is_c0_control_or_space(input.front()))
            input.remove_prefix(1);
        while (!input.empty() && is_c0_control_or_space(input.back()))
            input.remove_suffix(1);
    }
    bool has_tab_or_newline = false;
    bool has_non_ascii = false;
    for (char c : input) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x80)
            continue;
        has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
        has_non_ascii = has_non_ascii || b >= 0x80;
    }
    // Bytes become code points before tabs and newlines go, so a tab inside a broken sequence cannot mend it.
    const bool repair = has_non_ascii && !is_valid_utf8(input);
    // Nothing needs changing, so the result still views the caller's bytes and `storage` stays
    // unused.
    if (!repair && !has_tab_or_newline)
        return input;
    // The repaired text needs its own buffer when tabs must go too, since the filter loop below
    // reads from it while writing to `storage`. It may die on return because the result then views
    // `storage`.
    std::string repaired;
    if (repair) {
        repaired = to_valid_utf8(input);
        if (!has_tab_or_newline) {
            storage = std::move(repaired);
            return storage;
        }
        input = repaired;
    }
    storage.clear();
    storage.reserve(input.size());
    for (char c : input)
        if (!is_tab_or_newline(c))
            storage.push_back(c);
    return storage;
}

// End of the run of bytes from `p` on that `plain` accepts: such runs are copied in one piece.
template <typename Plain> std::ptrdiff_t run_end(std::string_view input, std::ptrdiff_t p, Plain plain) {
    // Positions are signed throughout the parser because a state may step back to -1; the size is
    // converted to match.
    const auto size = static_cast<std::ptrdiff_t>(input.size());
    while (p < size && plain(static_cast<unsigned char>(input[p])))
        ++p;
    // The result equals the starting `p` when the first byte is refused or the input has ended.
    // The path, query and fragment states test for this to find a byte that must be encoded.
    return p;
}

// Callers pass 16-bit ports, at most five digits as in 65535, so the eight-byte buffer is large
// enough and the conversion result needs no error check.
void append_number(std::string& out, unsigned value) {
    char digits[8];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, result.ptr);
}

} // namespace

bool is_special_scheme(std::string_view scheme) {
    return find_special(scheme) != nullptr;
}

// The result is nullopt both for a scheme that is not special and for "file", so it cannot be used
// to tell whether a scheme is special.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    const auto* s = find_special(scheme);
    return s ? s->port : std::nullopt;
}

// On false the target may already hold some of the new parts, so callers must not use it as a
// whole URL. Neither `raw_input` nor `base` may refer into `u`: the target is reset or written
// while both are still being read. Path, query and fragment text is appended, so with a state
// override, whatever the target already holds there stays in front.
bool basic_parse(std::string_view raw_input, const url* base, url& u, std::optional<parser_state> state_override) {
    // Without a state override the target starts as a new URL, the standard's case of "url not given".
    if (!state_override)
        u = url{};
    // Declared before `input` and kept for the whole call, because `input` may be a view of it.
    std::string storage;
    const std::string_view input = prepare_input(raw_input, !state_override, storage);
    const auto size = static_cast<std::ptrdiff_t>(input.size());

    parser_state state = state_override.value_or(parser_state::scheme_start);
    // Shared by the scheme, port, file host and path states. Each must leave it empty for the next
    // one, except where a drive letter is handed on on purpose.
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    // The host is a slice of the input, so the host states keep its start instead of copying it into the buffer.
    std::ptrdiff_t host_start = -1;
    // Start of the authority part not yet consumed; it moves past each "@", and -1 means the state
    // has not been entered.
    std::ptrdiff_t authority_start = -1;
    const auto host_text = [&](std::ptrdiff_t end) {
        return host_start < 0
                   ? std::string_view{}
                   : input.substr(static_cast<std::size_t>(host_start), static_cast<std::size_t>(end - host_start));
    };
    // Cached for the per-byte tests below, so every place that assigns u.scheme must update it
    // too.
    bool special = is_special_scheme(u.scheme);

    // The text after the current byte, used to look ahead; empty at or near the end rather than
    // out of range.
    const auto remaining = [&](std::ptrdiff_t p) { return p + 1 < size ? input.substr(p + 1) : std::string_view{}; };

    // The increment runs after every state, so a state that writes `--p` has the same byte read
    // again by the next state, and one that writes `++p` skips a byte.
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = p < size ? static_cast<unsigned char>(input[p]) : eof;
        switch (state) {
        case parser_state::scheme_start:
            if (is_ascii_alpha(c)) {
                buffer.push_back(to_ascii_lower(static_cast<char>(c)));
                state = parser_state::scheme;
            } else if (!state_override) {
                // No leading letter means no scheme. The byte is not consumed, so the no_scheme
                // state sees it again.
                state = parser_state::no_scheme;
                --p;
            } else {
                return false;
            }
            break;

        case parser_state::scheme:
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                buffer.push_back(to_ascii_lower(static_cast<char>(c)));
            } else if (c == ':') {
                const bool buffer_special = is_special_scheme(buffer);
                if (state_override) {
                    // With an override, a refused scheme change is not a failure: the URL stays as
                    // it was and the call returns true. A special scheme cannot become a
                    // non-special one or the reverse, so "http" to "foo" is ignored.
                    if (special != buffer_special)
                        return true;
                    // A file URL holds neither credentials nor a port, so a URL that has them
                    // cannot become one.
                    if ((includes_credentials(u) || u.port) && buffer == "file")
                        return true;
                    if (u.scheme == "file" && u.host && u.host->empty())
                        return true;
                }
                u.scheme = std::move(buffer);
                // A moved-from string has unspecified contents, and later states expect the buffer
                // to be empty.
                buffer.clear();
                special = buffer_special;
                if (state_override) {
                    // A port kept under the old scheme may be the default of the new one: "http"
                    // with port 443 changed to "https" loses its port, which keeps the rule that a
                    // default port is never stored.
                    if (u.port && u.port == default_port(u.scheme))
                        u.port.reset();
                    return true;
                }
                if (u.scheme == "file") {
                    state = parser_state::file;
                } else if (special && base && base->scheme == u.scheme) {
                    state = parser_state::special_relative_or_authority;
                } else if (special) {
                    state = parser_state::special_authority_slashes;
                } else if (remaining(p).starts_with('/')) {
                    state = parser_state::path_or_authority;
                    // Skips the slash just seen by the look-ahead, so the next state looks at the
                    // byte after it: a second "/" means an authority, anything else a path.
                    ++p;
                } else {
                    u.has_opaque_path = true;
                    u.opaque_path.clear();
                    state = parser_state::opaque_path;
                }
            } else if (!state_override) {
                // What looked like a scheme was not one, as in "foo/bar". Reading starts over: -1
                // becomes 0 after the loop's increment.
                buffer.clear();
                state = parser_state::no_scheme;
                p = -1;
            } else {
                // With an override the scheme must be ended by ":"; reaching the end of the input
                // first is a failure as well.
                return false;
            }
            break;

        case parser_state::no_scheme:
            // A relative reference needs a base, and an opaque path has no segments to resolve
            // against, so such a base accepts just a fragment.
            if (!base || (base->has_opaque_path && c != '#'))
                return false;
            if (base->has_opaque_path && c == '#') {
                u.scheme = base->scheme;
                special = is_special_scheme(u.scheme);
                u.has_opaque_path = true;
                u.opaque_path = base->opaque_path;
                u.query = base->query;
                u.fragment.emplace();
                state = parser_state::fragment;
            } else if (base->scheme != "file") {
                state = parser_state::relative;
                --p;
            } else {
                state = parser_state::file;
                --p;
            }
            break;

        case parser_state::special_relative_or_authority:
            if (c == '/' && remaining(p).starts_with('/')) {
                state = parser_state::special_authority_ignore_slashes;
                ++p;
            } else {
                state = parser_state::relative;
                --p;
            }
            break;

        case parser_state::path_or_authority:
            if (c == '/') {
                state = parser_state::authority;
            } else {
                state = parser_state::path;
                --p;
            }
            break;

        case parser_state::relative:
            // The base is not null here: both states that lead to this one have checked it.
            u.scheme = base->scheme;
            special = is_special_scheme(u.scheme);
            if (c == '/' || (special && c == '\\')) {
                state = parser_state::relative_slash;
            } else {
                u.username = base->username;
                u.password = base->password;
                u.host = base->host;
                u.port = base->port;
                u.path = base->path;
                u.query = base->query;
                if (c == '?') {
                    u.query.emplace();
                    state = parser_state::query;
                } else if (c == '#') {
                    u.fragment.emplace();
                    state = parser_state::fragment;
                } else if (c != eof) {
                    u.query.reset();
                    shorten_path(u);
                    state = parser_state::path;
                    --p;
                }
            }
            break;

        case parser_state::relative_slash:
            // For a special scheme a second slash of either kind starts a new authority, as in
            // "//other/x". A single slash keeps the base's authority, and the path starts empty.
            if (special && (c == '/' || c == '\\')) {
                state = parser_state::special_authority_ignore_slashes;
            } else if (c == '/') {
                state = parser_state::authority;
            } else {
                u.username = base->username;
                u.password = base->password;
                u.host = base->host;
                u.port = base->port;
                state = parser_state::path;
                --p;
            }
            break;

        case parser_state::special_authority_slashes:
            if (c == '/' && remaining(p).starts_with('/'))
                ++p;
            else
                --p;
            state = parser_state::special_authority_ignore_slashes;
            break;

        case parser_state::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state = parser_state::authority;
                --p;
            }
            break;

        case parser_state::authority:
            // Like the host, the part since the last "@" is a slice of the input rather than a copy in the buffer.
            if (authority_start < 0)
                authority_start = p;
            if (c == '@') {
                std::string& target = password_token_seen ? u.password : u.username;
                if (at_sign_seen)
                    target += "%40";
                at_sign_seen = true;
                for (const char b : input.substr(static_cast<std::size_t>(authority_start),
                                                 static_cast<std::size_t>(p - authority_start))) {
                    // Only the first ":" separates username from password; later ones are part of
                    // the password.
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? u.password : u.username, static_cast<unsigned char>(b),
                                   encode_set::userinfo);
                }
                authority_start = p + 1;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                if (at_sign_seen && p == authority_start)
                    return false;
                // Goes back to the byte after the last "@", or to the start of the authority if
                // there was none. For "u:p@h:80/" the host state starts reading at "h".
                p = authority_start - 1;
                state = parser_state::host;
            } else {
                // Jumps to the last byte of the run, so that the increment lands on the next
                // delimiter or the end.
                p = run_end(
                        input, p + 1,
                        [&](unsigned char b) {
                            return b != '@' && b != '/' && b != '?' && b != '#' && !(special && b == '\\');
                        }) -
                    1;
            }
            break;

        case parser_state::host:
        case parser_state::hostname:
            // File URLs have host rules of their own, so an override on one is passed to the
            // file_host state with the byte unread.
            if (state_override && u.scheme == "file") {
                --p;
                state = parser_state::file_host;
            } else if (c == ':' && !inside_brackets) {
                if (host_start < 0)
                    return false;
                if (state_override == parser_state::hostname)
                    return false;
                auto host = parse_host(host_text(p), !special);
                if (!host)
                    return false;
                u.host = std::move(host);
                host_start = -1;
                state = parser_state::port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                const std::string_view text = host_text(p);
                // The delimiter is left for the path_start state, which decides whether a path,
                // query or fragment follows.
                --p;
                if (special && text.empty())
                    return false;
                // An override may not empty the host while credentials or a port still depend on
                // it.
                if (state_override && text.empty() && (includes_credentials(u) || u.port))
                    return false;
                auto host = parse_host(text, !special);
                if (!host)
                    return false;
                u.host = std::move(host);
                host_start = -1;
                state = parser_state::path_start;
                if (state_override)
                    return true;
            } else {
                if (host_start < 0)
                    host_start = p;
                // In "[::1]:80" the colons between the brackets do not end the host; "]" clears
                // the flag, and the next ":" starts the port, leaving "[::1]" as the host text.
                if (c == '[' || c == ']') {
                    inside_brackets = c == '[';
                } else {
                    // A ":" inside brackets belongs to the host; it starts the next run.
                    p = run_end(input, p + 1,
                                [&](unsigned char b) {
                                    return b != ':' && b != '[' && b != ']' && b != '/' && b != '?' && b != '#' &&
                                           !(special && b == '\\');
                                }) -
                        1;
                }
            }
            break;

        case parser_state::port:
            if (is_ascii_digit(c)) {
                buffer.push_back(static_cast<char>(c));
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\') || state_override) {
                if (!buffer.empty()) {
                    std::uint32_t port = 0;
                    for (char d : buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        // Checked after each digit, so the value before the next step is at most
                        // 65535 and the sum cannot overflow 32 bits, however many digits follow.
                        // Leading zeros do no harm: "00080" is 80.
                        if (port > 0xffff)
                            return false;
                    }
                    const auto default_for_scheme = default_port(u.scheme);
                    if (default_for_scheme && *default_for_scheme == port)
                        u.port.reset();
                    else
                        u.port = static_cast<std::uint16_t>(port);
                    buffer.clear();
                    if (state_override)
                        return true;
                }
                if (state_override)
                    return false;
                state = parser_state::path_start;
                --p;
            } else {
                return false;
            }
            break;

        case parser_state::file:
            u.scheme = "file";
            special = true;
            u.host.emplace();
            if (c == '/' || c == '\\') {
                state = parser_state::file_slash;
            } else if (base && base->scheme == "file") {
                u.host = base->host;
                u.path = base->path;
                u.query = base->query;
                if (c == '?') {
                    u.query.emplace();
                    state = parser_state::query;
                } else if (c == '#') {
                    u.fragment.emplace();
                    state = parser_state::fragment;
                } else if (c != eof) {
                    u.query.reset();
                    if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(p))))
                        shorten_path(u);
                    else
                        u.path.clear();
                    state = parser_state::path;
                    --p;
                }
            } else {
                state = parser_state::path;
                --p;
            }
            break;

        case parser_state::file_slash:
            if (c == '/' || c == '\\') {
                state = parser_state::file_host;
            } else {
                if (base && base->scheme == "file") {
                    u.host = base->host;
                    const std::string_view rest =
                        p < size ? input.substr(static_cast<std::size_t>(p)) : std::string_view{};
                    if (!starts_with_windows_drive_letter(rest) && !base->path.empty() &&
                        is_normalized_windows_drive_letter(base->path[0]))
                        u.path.push_back(base->path[0]);
                }
                state = parser_state::path;
                --p;
            }
            break;

        case parser_state::file_host:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (!state_override && is_windows_drive_letter(buffer)) {
                    // The buffer stays: the path state takes it as the drive letter.
                    state = parser_state::path;
                } else if (buffer.empty()) {
                    u.host.emplace();
                    if (state_override)
                        return true;
                    state = parser_state::path_start;
                } else {
                    auto host = parse_host(buffer, !special);
                    if (!host)
                        return false;
                    if (*host == "localhost")
                        host->clear();
                    u.host = std::move(host);
                    if (state_override)
                        return true;
                    // The path state uses the same buffer, and a host left in it would turn up in
                    // the first segment.
                    buffer.clear();
                    state = parser_state::path_start;
                }
            } else {
                buffer.push_back(static_cast<char>(c));
            }
            break;

        case parser_state::path_start:
            if (special) {
                state = parser_state::path;
                if (c != '/' && c != '\\')
                    --p;
            } else if (!state_override && c == '?') {
                u.query.emplace();
                state = parser_state::query;
            } else if (!state_override && c == '#') {
                u.fragment.emplace();
                state = parser_state::fragment;
            } else if (c != eof) {
                state = parser_state::path;
                if (c != '/')
                    --p;
            } else if (state_override && !u.host) {
                u.path.emplace_back();
            }
            break;

        case parser_state::path:
            // With an override "?" and "#" do not end the path; they are handled as path
            // characters.
            if (c == eof || c == '/' || (special && c == '\\') || (!state_override && (c == '?' || c == '#'))) {
                const bool slash = c == '/' || (special && c == '\\');
                // A dot segment with no slash after it leaves an empty last segment, so that the
                // path still ends in "/": "/a/b/.." becomes "/a/", while "/a/b/../c" becomes
                // "/a/c".
                if (is_double_dot_segment(buffer)) {
                    shorten_path(u);
                    if (!slash)
                        u.path.emplace_back();
                } else if (is_single_dot_segment(buffer)) {
                    if (!slash)
                        u.path.emplace_back();
                } else {
                    // Only the first segment of a file path can be a drive letter; "C|" is stored
                    // as "C:", the form shorten_path looks for.
                    if (u.scheme == "file" && u.path.empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    u.path.push_back(std::move(buffer));
                }
                buffer.clear();
                if (c == '?') {
                    u.query.emplace();
                    state = parser_state::query;
                } else if (c == '#') {
                    u.fragment.emplace();
                    state = parser_state::fragment;
                }
            } else {
                const auto end = run_end(input, p, [&](unsigned char b) {
                    return !detail::in_encode_set(b, encode_set::path) && b != '/' && !(special && b == '\\');
                });
                // The byte itself needs encoding, since separators were handled above. It is
                // encoded alone and the loop moves on by one.
                if (end == p) {
                    append_encoded(buffer, static_cast<unsigned char>(c), encode_set::path);
                } else {
                    buffer.append(input.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)));
                    p = end - 1;
                }
            }
            break;

        case parser_state::opaque_path:
            if (c == '?') {
                u.query.emplace();
                state = parser_state::query;
            } else if (c == '#') {
                u.fragment.emplace();
                state = parser_state::fragment;
            } else if (c == ' ') {
                // A space right before the query or fragment is escaped so that it survives a round trip.
                const std::string_view rest = remaining(p);
                // Only the byte right after is looked at, so in "a  ?q" the first space stays and
                // the second becomes "%20".
                if (rest.starts_with('?') || rest.starts_with('#'))
                    u.opaque_path += "%20";
                else
                    u.opaque_path.push_back(' ');
            } else if (c != eof) {
                append_encoded(u.opaque_path, static_cast<unsigned char>(c), encode_set::c0_control);
            }
            break;

        case parser_state::query:
            if ((!state_override && c == '#') || c == eof) {
                if (c == '#') {
                    u.fragment.emplace();
                    state = parser_state::fragment;
                }
            } else {
                // With an override the target may have no query yet. It is created on the first
                // byte, so an empty input leaves it unset.
                if (!u.query)
                    u.query.emplace();
                // The encoding depends on the scheme, so the same text may be stored differently
                // for a special and a non-special URL.
                const encode_set set = special ? encode_set::special_query : encode_set::query;
                const auto end = run_end(input, p, [&](unsigned char b) { return !detail::in_encode_set(b, set); });
                if (end == p) {
                    append_encoded(*u.query, static_cast<unsigned char>(c), set);
                } else {
                    u.query->append(input.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)));
                    p = end - 1;
                }
            }
            break;

        case parser_state::fragment:
            if (c != eof) {
                if (!u.fragment)
                    u.fragment.emplace();
                const auto end =
                    run_end(input, p, [](unsigned char b) { return !detail::in_encode_set(b, encode_set::fragment); });
                if (end == p) {
                    append_encoded(*u.fragment, static_cast<unsigned char>(c), encode_set::fragment);
                } else {
                    u.fragment->append(input.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)));
                    p = end - 1;
                }
            }
            break;
        }
        // Ends the loop only after a state has handled the end of input and not stepped back. A
        // state that did `--p` there gets another round, so the next state sees the end too.
        if (p >= size)
            break;
    }
    return true;
}

std::optional<url> parse(std::string_view input, const url* base) {
    std::optional<url> result{std::in_place};
    // A failed parse may have filled some fields, so the whole result is dropped.
    if (!basic_parse(input, base, *result))
        result.reset();
    return result;
}

std::string url::href() const {
    std::string out;
    // An estimate to avoid regrowing the string; a wrong guess costs time but not correctness.
    out.reserve(scheme.size() + username.size() + password.size() + (host ? host->size() : 0) + opaque_path.size() +
                (query ? query->size() : 0) + (fragment ? fragment->size() : 0) + 16 + path.size() * 8);
    out += scheme;
    out.push_back(':');
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out.push_back(':');
                out += password;
            }
            out.push_back('@');
        }
        out += *host;
        if (port) {
            out.push_back(':');
            append_number(out, *port);
        }
    }
    // Without this "/." a path starting with an empty segment would read back as a host.
    if (!host && !has_opaque_path && path.size() > 1 && path[0].empty())
        out += "/.";
    out += pathname();
    if (query) {
        out.push_back('?');
        out += *query;
    }
    if (fragment) {
        out.push_back('#');
        out += *fragment;
    }
    return out;
}

std::string url::origin() const {
    if (scheme == "blob") {
        // A blob URL's origin is the one of the URL in its path, for http and https only.
        const auto inner = parse(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https"))
            return inner->origin();
        return "null";
    }
    // These are the special schemes without "file", which falls through to "null" like every
    // non-special scheme. A default port is not stored, so it does not show up in the origin
    // either.
    if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
        std::string out = scheme;
        out += "://";
        out += host.value_or("");
        if (port) {
            out.push_back(':');
            append_number(out, *port);
        }
        return out;
    }
    return "null";
}

std::string url::protocol() const {
    return scheme + ":";
}

// A missing host and an empty one both give an empty string here; callers that need the difference
// must look at the field.
std::string url::host_port() const {
    if (!host)
        return {};
    std::string out = *host;
    if (port) {
        out.push_back(':');
        append_number(out, *port);
    }
    return out;
}

std::string url::hostname() const {
    return host.value_or("");
}

// Empty when the port is the scheme's default, because the parser does not store it.
std::string url::port_text() const {
    std::string out;
    if (port)
        append_number(out, *port);
    return out;
}

std::string url::pathname() const {
    if (has_opaque_path)
        return opaque_path;
    std::size_t length = path.size();
    for (const auto& segment : path)
        length += segment.size();
    std::string out;
    out.reserve(length);
    // Each segment brings its own leading slash: no segments give "", one empty segment gives "/",
    // and ["a", ""] gives "/a/".
    for (const auto& segment : path) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

// A missing query and an empty one both give an empty string, without a lone "?"; hash() treats
// the fragment alike.
std::string url::search() const {
    return query && !query->empty() ? "?" + *query : std::string{};
}

std::string url::hash() const {
    return fragment && !fragment->empty() ? "#" + *fragment : std::string{};
}

} // namespace velmora::url
