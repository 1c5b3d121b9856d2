/*
 * Compiles URL patterns and matches URLs against them. A constructor string is split into
 * components by a lenient tokenizer and a state machine; an init dictionary brings them ready
 * split. Components still missing become "*", then each is tokenized strictly, parsed into parts,
 * and turned into a regular expression and a normalised pattern string. The protocol is compiled
 * first, because whether it can match a special scheme decides how the pathname is read. A URL
 * matches when its eight components all match. Errors travel back as texts in std::expected.
 */
#include "url/url_pattern.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "url/utf8.hpp"

namespace velmora::url {

namespace {

using pattern_detail::ecma_regexp;

template <typename T> using result = std::expected<T, std::string>;

// ---------------------------------------------------------------------------------------------------------------
// Text. Patterns are processed as code points, as the standard reads them; everything at the interface is UTF-8.
// Ill-formed UTF-8 reads as U+FFFD per maximal subpart, the text a script's USVString conversion would hand over.

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

// What "." cannot match, and so what a trailing "*" cannot swallow.
bool has_line_terminator(std::string_view s) {
    // The three-byte forms are U+2028 and U+2029 in UTF-8. Together with line feed and carriage
    // return these are the line terminators of ECMAScript.
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\n' || c == '\r')
            return true;
        if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9'))
            return true;
    }
    return false;
}

// Puts a backslash before each code unit listed in specials and copies the rest. One body serves
// UTF-8 and UTF-32, because the listed characters are ASCII and bytes of longer UTF-8 sequences
// are 0x80 or above.
template <typename String>
String escape_with(std::basic_string_view<typename String::value_type> input, std::string_view specials) {
    String out;
    for (auto c : input) {
        // The range test must come before the narrowing cast: U+012A cut to a char would be 0x2A,
        // "*", and would wrongly get a backslash.
        if (static_cast<char32_t>(c) < 0x80 && specials.find(static_cast<char>(c)) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The sets differ because some characters are special in only one syntax. "a.b" becomes "a\.b" in
// a regular expression but stays "a.b" in a pattern, where in turn ":" has to be escaped since it
// begins a name.
constexpr std::string_view regexp_specials = ".+*?^${}()[]|/\\";
constexpr std::string_view pattern_specials = "+*?:{}()\\";

std::u32string escape_regexp_string(std::u32string_view s) {
    return escape_with<std::u32string>(s, regexp_specials);
}
std::u32string escape_pattern_string(std::u32string_view s) {
    return escape_with<std::u32string>(s, pattern_specials);
}
std::string escape_pattern_string(std::string_view s) {
    return escape_with<std::string>(s, pattern_specials);
}

// ---------------------------------------------------------------------------------------------------------------
// Canonicalisation: every component goes through the URL parser, with a state override where the standard uses one.

result<std::string> invalid_component(std::string_view what, std::string_view value) {
    return std::unexpected("invalid " + std::string(what) + " \"" + std::string(value) + "\"");
}

// An empty protocol is returned as it is, since a dummy URL built from it would have no scheme to
// parse.
result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty())
        return std::string{};
    // No state override: it carries the protocol setter's restrictions; a whole dummy URL is parsed instead.
    auto parsed = parse(std::string(value) + "://dummy.invalid/");
    if (!parsed)
        return invalid_component("protocol", value);
    return parsed->scheme;
}

// Does not report errors itself; the result type is there so that it fits encoding_callback beside
// the canonicalisers that run the parser.
result<std::string> canonicalize_username(std::string_view value) {
    return percent_encode(value, encode_set::userinfo);
}

result<std::string> canonicalize_password(std::string_view value) {
    return percent_encode(value, encode_set::userinfo);
}

// Host names and paths are read as a special URL's would be: domain to ASCII for hosts, "\\" as a separator in
// paths. Opaque paths have their own canonicaliser.
url special_dummy_url() {
    url dummy;
    dummy.scheme = "https";
    dummy.host = "dummy.invalid";
    return dummy;
}

// Parses the value from the hostname state into a dummy https URL and reads the host back from it.
// Empty input returns early, because a special URL may not have an empty host while a pattern's
// fixed text may be empty.
result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty())
        return std::string{};
    url dummy = special_dummy_url();
    if (!basic_parse(value, nullptr, dummy, parser_state::hostname))
        return invalid_component("hostname", value);
    return dummy.host.value_or(std::string{});
}

// Checks characters only, not the shape of an address, because as a callback it sees pieces of a
// pattern: in "[:*]" the fixed texts are "[:" and "]". Hex digits are lower-cased. A "." is
// refused, so a dotted IPv4 tail does not pass.
result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
        bool hex = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
        if (!hex && c != '[' && c != ']' && c != ':')
            return invalid_component("IPv6 hostname", value);
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c);
    }
    return out;
}

// Reads the value in the port state and returns the port as text. For "443" with protocol "https"
// that text is empty, the same as for a parsed URL on its default port.
result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty())
        return std::string{};
    url dummy;
    // With the scheme known the parser drops its default port.
    if (protocol)
        dummy.scheme = std::string(*protocol);
    if (!basic_parse(value, nullptr, dummy, parser_state::port))
        return invalid_component("port", value);
    return dummy.port_text();
}

// Adapts canonicalize_port to the one-argument encoding_callback. No scheme is known here, so a
// default port is not dropped; create() deals with that before compiling.
result<std::string> canonicalize_port_alone(std::string_view value) {
    return canonicalize_port(value, std::nullopt);
}

// For "foo" the parser is given "/-foo" and the first two characters are cut from the result,
// which leaves "foo". A value that starts with "/" is parsed and returned without the detour.
result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty())
        return std::string{};
    // The parser would put a "/" ahead of a piece of path that lacks one, and a leading "." next to it would
    // then read as a dot segment; "/-" keeps both out and is taken off again.
    bool leading_slash = value.front() == '/';
    std::string modified = leading_slash ? std::string{} : std::string("/-");
    modified += value;
    url dummy = special_dummy_url();
    if (!basic_parse(modified, nullptr, dummy, parser_state::path_start))
        return invalid_component("pathname", value);
    std::string out = dummy.pathname();
    // The min keeps substr from throwing should the parsed path be shorter than the two added
    // characters.
    return leading_slash ? out : out.substr(std::min<std::size_t>(2, out.size()));
}

// An opaque path is one string rather than a list of segments, so the flag is set before parsing
// and the result is read from opaque_path.
result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty())
        return std::string{};
    url dummy;
    dummy.has_opaque_path = true;
    if (!basic_parse(value, nullptr, dummy, parser_state::opaque_path))
        return invalid_component("pathname", value);
    return dummy.opaque_path;
}

result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty())
        return std::string{};
    url dummy;
    // The query starts as an empty string instead of absent, because the parser is entered after
    // the point where a "?" would have opened it. canonicalize_hash prepares the fragment in the
    // same way.
    dummy.query = std::string{};
    if (!basic_parse(value, nullptr, dummy, parser_state::query))
        return invalid_component("search", value);
    return dummy.query.value_or(std::string{});
}

result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty())
        return std::string{};
    url dummy;
    dummy.fragment = std::string{};
    if (!basic_parse(value, nullptr, dummy, parser_state::fragment))
        return invalid_component("hash", value);
    return dummy.fragment.value_or(std::string{});
}

using encoding_callback = result<std::string> (*)(std::string_view);

// ---------------------------------------------------------------------------------------------------------------
// Tokenizer.

enum class token_type {
    open,
    close,
    regexp,
    name,
    character,
    escaped_character,
    // Holds "+" or "?". The "*" has a type of its own, since it is a wildcard or a modifier
    // depending on what comes before it.
    other_modifier,
    asterisk,
    // Closes the list of each successful run. Its value is empty and its index is the length of
    // the input, which gives the last component of a constructor string its end.
    end,
    // Made only under the lenient policy; the strict one fails at the same place.
    invalid_character
};

struct token {
    token_type type;
    std::size_t index; // code point index into the input
    // The text without its syntax: a name without the colon, a regexp without the outer
    // parentheses, an escaped character without the backslash.
    std::u32string value;
};

enum class tokenize_policy { strict, lenient };

// A digit can continue a name but not start one, which keeps written names apart from the numeric
// names given to unnamed groups. The two joiners U+200C and U+200D are likewise allowed only after
// the first code point.
bool is_valid_name_code_point(char32_t c, bool first) {
    if (first)
        return pattern_detail::is_id_start(c) || c == '$' || c == '_';
    return pattern_detail::is_id_continue(c) || c == '$' || c == 0x200C || c == 0x200D;
}

// Cuts a pattern into tokens in one pass. m_index stays at the start of the token being read while
// m_next_index runs ahead, and adding a token moves m_index to the end of it. Tokens own copies of
// their text, but the input is held as a view and must outlive the run. One object serves one run,
// which moves the token list out.
class tokenizer {
public:
    tokenizer(std::u32string_view input, tokenize_policy policy) : m_input(input), m_policy(policy) {}

    result<std::vector<token>> run() {
        while (m_index < m_input.size()) {
            seek_and_get_next_code_point(m_index);
            if (m_code_point == '*') {
                add_token_with_default_position_and_length(token_type::asterisk);
            } else if (m_code_point == '+' || m_code_point == '?') {
                add_token_with_default_position_and_length(token_type::other_modifier);
            } else if (m_code_point == '\\') {
                // A backslash at the very end has nothing to escape. Under the lenient policy it
                // becomes an invalid token, and the loop then ends because m_index has reached the
                // end.
                if (m_index == m_input.size() - 1) {
                    if (!tokenizing_error(m_next_index, m_index))
                        return std::unexpected(m_error);
                    continue;
                }
                // The value starts after the backslash, while the token's index stays at the
                // backslash, so text cut out by index keeps the escape.
                std::size_t escaped_index = m_next_index;
                get_next_code_point();
                add_token_with_default_length(token_type::escaped_character, m_next_index, escaped_index);
            } else if (m_code_point == '{') {
                add_token_with_default_position_and_length(token_type::open);
            } else if (m_code_point == '}') {
                add_token_with_default_position_and_length(token_type::close);
            } else if (m_code_point == ':') {
                if (!name())
                    return std::unexpected(m_error);
            } else if (m_code_point == '(') {
                if (!regexp())
                    return std::unexpected(m_error);
            } else {
                add_token_with_default_position_and_length(token_type::character);
            }
        }
        add_token_with_default_length(token_type::end, m_index, m_index);
        return std::move(m_tokens);
    }

private:
    // Reads the name after a colon at m_index. In ":id/x" the "/" stops the loop without being
    // consumed, the value is "id", and the next token starts at the "/".
    bool name() {
        std::size_t name_position = m_next_index;
        std::size_t name_start = name_position;
        while (name_position < m_input.size()) {
            seek_and_get_next_code_point(name_position);
            if (!is_valid_name_code_point(m_code_point, name_position == name_start))
                break;
            name_position = m_next_index;
        }
        // No valid code point followed the colon. The lenient token then covers just the ":", and
        // scanning goes on right after it.
        if (name_position <= name_start)
            return tokenizing_error(name_start, m_index);
        add_token_with_default_length(token_type::name, name_position, name_start);
        return true;
    }

    // Reads up to the parenthesis that closes the group, counting nested ones in depth. Each error
    // passes regexp_start as the next position, so under the lenient policy only the "(" becomes
    // an invalid token and what follows it is tokenized afresh.
    bool regexp() {
        std::size_t depth = 1;
        std::size_t regexp_position = m_next_index;
        std::size_t regexp_start = regexp_position;
        while (regexp_position < m_input.size()) {
            seek_and_get_next_code_point(regexp_position);
            if (m_code_point >= 0x80)
                return tokenizing_error(regexp_start, m_index);
            // The value is later wrapped in parentheses again, so a leading "?" would turn the
            // part's own capturing group into another kind, such as "(?:...)".
            if (regexp_position == regexp_start && m_code_point == '?')
                return tokenizing_error(regexp_start, m_index);
            // The escaped code point is skipped together with the backslash, so "\)" does not
            // close the group and "\(" does not open one.
            if (m_code_point == '\\') {
                if (regexp_position == m_input.size() - 1)
                    return tokenizing_error(regexp_start, m_index);
                get_next_code_point();
                if (m_code_point >= 0x80)
                    return tokenizing_error(regexp_start, m_index);
                regexp_position = m_next_index;
                continue;
            }
            if (m_code_point == ')') {
                if (--depth == 0) {
                    regexp_position = m_next_index;
                    break;
                }
            } else if (m_code_point == '(') {
                ++depth;
                // Makes sure there is a code point to peek at below.
                if (regexp_position == m_input.size() - 1)
                    return tokenizing_error(regexp_start, m_index);
                std::size_t temporary_position = m_next_index;
                get_next_code_point();
                // Only non-capturing and assertion groups may nest: a capturing one would shift the group numbers.
                if (m_code_point != '?')
                    return tokenizing_error(regexp_start, m_index);
                // The "?" was only peeked at. Going back lets the loop read it as an ordinary
                // character.
                m_next_index = temporary_position;
            }
            regexp_position = m_next_index;
        }
        // The input ended before the group was closed.
        if (depth != 0)
            return tokenizing_error(regexp_start, m_index);
        // The position is just past the closing parenthesis, so one is taken off: for "(ab)" at
        // offset 0 that is 4 - 1 - 1 = 2.
        std::size_t regexp_length = regexp_position - regexp_start - 1;
        if (regexp_length == 0)
            return tokenizing_error(regexp_start, m_index);
        add_token(token_type::regexp, regexp_position, regexp_start, regexp_length);
        return true;
    }

    // Does not check bounds. Callers must know that m_next_index is inside the input, which is why
    // they test for the last position first.
    void get_next_code_point() { m_code_point = m_input[m_next_index++]; }
    void seek_and_get_next_code_point(std::size_t index) {
        m_next_index = index;
        get_next_code_point();
    }

    void add_token(token_type type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
        // The token records m_index as its start, so it has to be stored before m_index moves on.
        m_tokens.push_back({type, m_index, std::u32string(m_input.substr(value_position, value_length))});
        m_index = next_position;
    }
    // The value runs from value_position up to the next token, for tokens with no closing syntax
    // to leave out.
    void add_token_with_default_length(token_type type, std::size_t next_position, std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }
    void add_token_with_default_position_and_length(token_type type) {
        add_token_with_default_length(type, m_next_index, m_index);
    }

    // Strict tokenizing fails; lenient tokenizing (constructor strings) keeps going with an invalid-char token.
    bool tokenizing_error(std::size_t next_position, std::size_t value_position) {
        if (m_policy == tokenize_policy::strict) {
            // The offset counts code points, not bytes.
            m_error = "invalid pattern at offset " + std::to_string(m_index);
            return false;
        }
        add_token_with_default_length(token_type::invalid_character, next_position, value_position);
        return true;
    }

    std::u32string_view m_input;
    tokenize_policy m_policy;
    std::vector<token> m_tokens;
    // Start of the token being read; error messages and token indexes use it.
    std::size_t m_index = 0;
    // Position after the code point last read into m_code_point.
    std::size_t m_next_index = 0;
    char32_t m_code_point = 0;
    std::string m_error;
};

result<std::vector<token>> tokenize(std::u32string_view input, tokenize_policy policy) {
    return tokenizer{input, policy}.run();
}

// ---------------------------------------------------------------------------------------------------------------
// Pattern strings to part lists.

enum class part_type { fixed_text, regexp, segment_wildcard, full_wildcard };
// How often a part, together with its prefix and suffix, may occur.
enum class part_modifier { none, optional, zero_or_more, one_or_more };

// One piece of a parsed pattern, either fixed text or a matching group. Fixed text uses only value
// and modifier; a group also has a name, and the prefix and suffix that are repeated or left out
// along with it.
struct part {
    part_type type;
    // Canonicalised text for fixed text and the regexp source for a regexp part. Empty for the two
    // wildcards, whose expressions are put in again from the options.
    std::u32string value;
    part_modifier modifier;
    // Empty for fixed text only. An unnamed group gets a decimal number, so a leading digit marks
    // a name that was not written in the pattern.
    std::u32string name;
    std::u32string prefix;
    std::u32string suffix;
};

// The delimiter is what a segment wildcard stops at. The prefix is the character that is drawn
// into a group standing right after it.
struct compile_options {
    std::u32string_view delimiter; // a single code point or empty
    std::u32string_view prefix;    // a single code point or empty
    bool ignore_case = false;
};

constexpr compile_options default_options{};
constexpr compile_options hostname_options{U".", U"", false};
// With "/" as prefix, the slash before a group belongs to the group, so "/a/:id?" matches "/a" as
// well as "/a/1". Hostnames have no such prefix, and their dots stay fixed text.
constexpr compile_options pathname_options{U"/", U"/", false};

constexpr std::u32string_view full_wildcard_regexp = U".*";

// For a pathname this gives "[^\/]+?", at least one character other than the delimiter, as few as
// possible. With an empty delimiter it is "[^]+?", which in ECMAScript accepts any character.
std::u32string segment_wildcard_regexp(const compile_options& options) {
    return U"[^" + escape_regexp_string(options.delimiter) + U"]+?";
}

std::u32string_view modifier_text(part_modifier modifier) {
    switch (modifier) {
    case part_modifier::zero_or_more:
        return U"*";
    case part_modifier::optional:
        return U"?";
    case part_modifier::one_or_more:
        return U"+";
    case part_modifier::none:
        break;
    }
    return U"";
}

// Builds the part list from strict tokens. Fixed text collects in m_pending_fixed_value and is
// encoded in one go when a group or the end interrupts it, so the canonicaliser sees whole runs
// instead of single characters. The options are held by reference and must outlive the parser, and
// run() moves the parts out, so it is called once.
class pattern_parser {
public:
    pattern_parser(std::vector<token> tokens, encoding_callback encode, const compile_options& options)
        : m_tokens(std::move(tokens)), m_encode(encode), m_options(options),
          m_segment_wildcard(segment_wildcard_regexp(options)) {}

    result<std::vector<part>> run() {
        while (m_index < m_tokens.size()) {
            // A plain character is taken first because it may be the prefix of a group that
            // follows. If no group follows, it is added to the pending text below.
            const token* char_token = try_consume(token_type::character);
            const token* name_token = try_consume(token_type::name);
            const token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::u32string prefix = char_token ? char_token->value : std::u32string{};
                // Only the configured prefix joins the group. In the hostname "a.:b" the "." goes
                // back to the fixed text, so "a." becomes a part of its own before the group.
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pending_fixed_value += prefix;
                    prefix.clear();
                }
                if (auto r = maybe_add_part_from_pending_fixed_value(); !r)
                    return std::unexpected(r.error());
                const token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, regexp_or_wildcard, U"", modifier); !r)
                    return std::unexpected(r.error());
                continue;
            }
            // An escaped character is not tried as a prefix, so in "\/:id" the slash remains fixed
            // text.
            const token* fixed_token = char_token ? char_token : try_consume(token_type::escaped_character);
            if (fixed_token) {
                m_pending_fixed_value += fixed_token->value;
                continue;
            }
            // A braced group holds text, at most one name or regexp or wildcard, and more text.
            // Nested braces or a second group inside leave a token that is not the closing brace,
            // and that is the error below.
            if (try_consume(token_type::open)) {
                std::u32string prefix = consume_text();
                name_token = try_consume(token_type::name);
                regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
                std::u32string suffix = consume_text();
                if (!try_consume(token_type::close))
                    return std::unexpected(unexpected_token());
                const token* modifier = try_consume_modifier();
                if (auto r = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !r)
                    return std::unexpected(r.error());
                continue;
            }
            // What is left is the end token or something misplaced, such as a "+" with nothing to
            // repeat. Pending text must be flushed before the list ends.
            if (auto r = maybe_add_part_from_pending_fixed_value(); !r)
                return std::unexpected(r.error());
            if (!try_consume(token_type::end))
                return std::unexpected(unexpected_token());
        }
        return std::move(m_parts);
    }

private:
    std::string unexpected_token() const {
        return "invalid pattern: unexpected token at offset " + std::to_string(m_tokens[m_index].index);
    }

    // Moves on only when the type fits. The pointer stays valid because the parser does not change
    // m_tokens after construction.
    const token* try_consume(token_type type) {
        if (m_index >= m_tokens.size() || m_tokens[m_index].type != type)
            return nullptr;
        return &m_tokens[m_index++];
    }

    const token* try_consume_modifier() {
        const token* t = try_consume(token_type::other_modifier);
        return t ? t : try_consume(token_type::asterisk);
    }

    // After a name, a "*" is left for try_consume_modifier: ":id*" repeats the name, while a "*"
    // standing alone is a wildcard. In "**" the first is the wildcard and the second its modifier.
    const token* try_consume_regexp_or_wildcard(const token* name_token) {
        const token* t = try_consume(token_type::regexp);
        if (!name_token && !t)
            t = try_consume(token_type::asterisk);
        return t;
    }

    std::u32string consume_text() {
        std::u32string out;
        while (true) {
            const token* t = try_consume(token_type::character);
            if (!t)
                t = try_consume(token_type::escaped_character);
            if (!t)
                return out;
            out += t->value;
        }
    }

    // Bridges the parser's code points and the canonicalisers, which work on UTF-8.
    result<std::u32string> encode(std::u32string_view value) const {
        auto encoded = m_encode(to_utf8(value));
        if (!encoded)
            return std::unexpected(encoded.error());
        return to_utf32(*encoded);
    }

    result<void> maybe_add_part_from_pending_fixed_value() {
        // Does nothing without pending text, so callers can flush freely and no part is made from
        // empty text.
        if (m_pending_fixed_value.empty())
            return {};
        auto encoded = encode(m_pending_fixed_value);
        if (!encoded)
            return std::unexpected(encoded.error());
        m_pending_fixed_value.clear();
        m_parts.push_back({part_type::fixed_text, std::move(*encoded), part_modifier::none, {}, {}, {}});
        return {};
    }

    result<void> add_part(const std::u32string& prefix, const token* name_token, const token* regexp_or_wildcard,
                          std::u32string_view suffix, const token* modifier_token) {
        // Stays none without a token. A "*" taken by try_consume_modifier has the asterisk type,
        // so the value is compared rather than the type.
        part_modifier modifier = part_modifier::none;
        if (modifier_token) {
            if (modifier_token->value == U"?")
                modifier = part_modifier::optional;
            else if (modifier_token->value == U"*")
                modifier = part_modifier::zero_or_more;
            else if (modifier_token->value == U"+")
                modifier = part_modifier::one_or_more;
        }
        // Braces without a group or modifier, as in "a{b}c", only delimit text. Their content
        // joins the pending text, so the whole of "abc" becomes one part. The suffix is empty
        // here, since the first consume_text call took all the text.
        if (!name_token && !regexp_or_wildcard && modifier == part_modifier::none) {
            m_pending_fixed_value += prefix;
            return {};
        }
        if (auto r = maybe_add_part_from_pending_fixed_value(); !r)
            return r;
        // Text with a modifier, as in "{foo}?", must be a part of its own, because the modifier
        // applies to just that text. An empty "{}?" adds nothing.
        if (!name_token && !regexp_or_wildcard) {
            if (prefix.empty())
                return {};
            auto encoded = encode(prefix);
            if (!encoded)
                return std::unexpected(encoded.error());
            m_parts.push_back({part_type::fixed_text, std::move(*encoded), modifier, {}, {}, {}});
            return {};
        }
        std::u32string regexp_value;
        if (!regexp_or_wildcard)
            regexp_value = m_segment_wildcard;
        else if (regexp_or_wildcard->type == token_type::asterisk)
            regexp_value = full_wildcard_regexp;
        else
            regexp_value = regexp_or_wildcard->value;
        part_type type = part_type::regexp;
        // Comparing texts makes a wildcard written by hand equal to the short form: "(.*)" becomes
        // the same kind of part as "*". Such a group then does not count as a custom regexp and
        // can use the quick match.
        if (regexp_value == m_segment_wildcard) {
            type = part_type::segment_wildcard;
            regexp_value.clear();
        } else if (regexp_value == full_wildcard_regexp) {
            type = part_type::full_wildcard;
            regexp_value.clear();
        }
        std::u32string name;
        // Only unnamed groups advance the counter, so in ":a(b)*" the numbering starts at "0" with
        // the group "(b)" if it follows other text, whatever named groups came before it.
        if (name_token)
            name = name_token->value;
        else
            for (char c : std::to_string(m_next_numeric_name++))
                name.push_back(static_cast<char32_t>(c));
        // Fixed text parts have an empty name, which no group has, so they do not clash here.
        if (std::any_of(m_parts.begin(), m_parts.end(), [&](const part& p) { return p.name == name; }))
            return std::unexpected("invalid pattern: duplicate group name \"" + to_utf8(name) + "\"");
        auto encoded_prefix = encode(prefix);
        if (!encoded_prefix)
            return std::unexpected(encoded_prefix.error());
        auto encoded_suffix = encode(suffix);
        if (!encoded_suffix)
            return std::unexpected(encoded_suffix.error());
        m_parts.push_back({type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix),
                           std::move(*encoded_suffix)});
        return {};
    }

    std::vector<token> m_tokens;
    encoding_callback m_encode;
    const compile_options& m_options;
    // Kept ready because add_part uses it or compares against it for each group.
    std::u32string m_segment_wildcard;
    std::vector<part> m_parts;
    // Fixed text that has been read but not yet encoded or turned into a part.
    std::u32string m_pending_fixed_value;
    std::size_t m_index = 0;
    std::size_t m_next_numeric_name = 0;
};

result<std::vector<part>> parse_pattern_string(std::u32string_view input, const compile_options& options,
                                               encoding_callback encode) {
    auto tokens = tokenize(input, tokenize_policy::strict);
    if (!tokens)
        return std::unexpected(tokens.error());
    return pattern_parser{std::move(*tokens), encode, options}.run();
}

// ---------------------------------------------------------------------------------------------------------------
// Part lists to a regular expression and back to a normalised pattern string.

std::pair<std::u32string, std::vector<std::u32string>> generate_regular_expression(const std::vector<part>& parts,
                                                                                   const compile_options& options) {
    // Anchored at both ends, so the expression has to cover the whole component and not just some
    // stretch of it.
    std::u32string out = U"^";
    std::vector<std::u32string> names;
    for (const auto& p : parts) {
        if (p.type == part_type::fixed_text) {
            if (p.modifier == part_modifier::none) {
                out += escape_regexp_string(p.value);
            } else {
                // The non-capturing group makes the modifier apply to the whole text without
                // adding a capture.
                out += U"(?:" + escape_regexp_string(p.value) + U")";
                out += modifier_text(p.modifier);
            }
            continue;
        }
        // Fixed text adds no name, so the list follows the order in which the matching parts open
        // their groups.
        names.push_back(p.name);
        std::u32string value = p.value;
        if (p.type == part_type::segment_wildcard)
            value = segment_wildcard_regexp(options);
        else if (p.type == part_type::full_wildcard)
            value = full_wildcard_regexp;
        // When the group repeats, the capture goes around the repetition, as in "((?:v)+)". With
        // "(v)+" it would hold only the last round.
        if (p.prefix.empty() && p.suffix.empty()) {
            if (p.modifier == part_modifier::none || p.modifier == part_modifier::optional)
                out += U"(" + value + U")" + std::u32string(modifier_text(p.modifier));
            else
                out += U"((?:" + value + U")" + std::u32string(modifier_text(p.modifier)) + U")";
            continue;
        }
        std::u32string prefix = escape_regexp_string(p.prefix);
        std::u32string suffix = escape_regexp_string(p.suffix);
        if (p.modifier == part_modifier::none || p.modifier == part_modifier::optional) {
            // The prefix and suffix lie outside the capture but under the modifier. "/foo/:id?"
            // gives "^\/foo(?:\/([^\/]+?))?$", which matches "/foo" and captures "1" from
            // "/foo/1".
            out += U"(?:" + prefix + U"(" + value + U")" + suffix + U")" + std::u32string(modifier_text(p.modifier));
            continue;
        }
        // Between two rounds the suffix of one and the prefix of the next must appear. "/:x+"
        // matches "/a/b" and captures "a/b", without the first slash. The outer "?" below turns
        // one or more into zero or more.
        out += U"(?:" + prefix + U"((?:" + value + U")(?:" + suffix + prefix + U"(?:" + value + U"))*)" + suffix + U")";
        if (p.modifier == part_modifier::zero_or_more)
            out += U"?";
    }
    out += U"$";
    return {std::move(out), std::move(names)};
}

// Writes the parts back as a pattern, adding braces, parentheses and backslashes where plain text
// would be read as something else. The result is normalised: "(.*)" may come out as "*", and names
// made up for unnamed groups are not written.
std::u32string generate_pattern_string(const std::vector<part>& parts, const compile_options& options) {
    std::u32string out;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const part& p = parts[index];
        const part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (p.type == part_type::fixed_text) {
            if (p.modifier == part_modifier::none) {
                out += escape_pattern_string(p.value);
                continue;
            }
            out += U"{" + escape_pattern_string(p.value) + U"}" + std::u32string(modifier_text(p.modifier));
            continue;
        }
        // A name starting with a digit was generated by add_part. Calling front() is fine here,
        // since only fixed text has an empty name.
        bool custom_name = !is_ascii_digit(p.name.front());
        // A suffix, or a prefix other than the one that attaches by itself, can only be written
        // inside braces.
        bool needs_grouping = !p.suffix.empty() || (!p.prefix.empty() && p.prefix != options.prefix);
        if (!needs_grouping && custom_name && p.type == part_type::segment_wildcard &&
            p.modifier == part_modifier::none && next && next->prefix.empty() && next->suffix.empty()) {
            // ":name" followed by what could continue the name, or by an unnamed group, needs braces.
            if (next->type == part_type::fixed_text)
                needs_grouping = !next->value.empty() && is_valid_name_code_point(next->value.front(), false);
            else
                needs_grouping = is_ascii_digit(next->name.front());
        }
        // Fixed text ending in "/" before a group without a prefix came from something like
        // "/{:id}". Written as "/:id" the slash would become the group's prefix, so the braces are
        // kept. With an empty options.prefix the comparison is false.
        if (!needs_grouping && p.prefix.empty() && previous && previous->type == part_type::fixed_text &&
            !previous->value.empty() && std::u32string_view(&previous->value.back(), 1) == options.prefix)
            needs_grouping = true;
        if (needs_grouping)
            out += U"{";
        out += escape_pattern_string(p.prefix);
        if (custom_name)
            out += U":" + p.name;
        if (p.type == part_type::regexp) {
            out += U"(" + p.value + U")";
        } else if (p.type == part_type::segment_wildcard && !custom_name) {
            // An unnamed segment wildcard has no short form, so its expression is written out.
            out += U"(" + segment_wildcard_regexp(options) + U")";
        } else if (p.type == part_type::full_wildcard) {
            // A bare "*" right after an unmodified group would be read as that group's modifier,
            // so there the wildcard is written "(.*)". After text, after a modifier, inside braces
            // or behind a prefix it cannot be mistaken. A named one also needs the long form.
            if (!custom_name && (!previous || previous->type == part_type::fixed_text ||
                                 previous->modifier != part_modifier::none || needs_grouping || !p.prefix.empty()))
                out += U"*";
            else
                out += U"(" + std::u32string(full_wildcard_regexp) + U")";
        }
        // Ends the name where the suffix could continue it: name "id" with suffix "x" is written
        // "{:id\x}".
        if (p.type == part_type::segment_wildcard && custom_name && !p.suffix.empty() &&
            is_valid_name_code_point(p.suffix.front(), false))
            out += U"\\";
        out += escape_pattern_string(p.suffix);
        if (needs_grouping)
            out += U"}";
        out += modifier_text(p.modifier);
    }
    return out;
}

// Runs one component through all the stages: tokens, parts, regular expression and normalised
// string. The encode callback is applied to the fixed text, prefixes and suffixes, not to names or
// regexp sources.
result<url_pattern::component> compile_component(std::string_view input, encoding_callback encode,
                                                 const compile_options& options) {
    auto parts = parse_pattern_string(to_utf32(input), options, encode);
    if (!parts)
        return std::unexpected(parts.error());
    auto [source, names] = generate_regular_expression(*parts, options);
    auto regexp = ecma_regexp::compile(source, options.ignore_case);
    if (!regexp)
        return std::unexpected("invalid regular expression in pattern \"" + std::string(input) +
                               "\": " + regexp.error());

    url_pattern::component c;
    // Made from the parts rather than from the input, so equivalent spellings report the same
    // pattern.
    c.pattern = to_utf8(generate_pattern_string(*parts, options));
    c.regexp = std::move(*regexp);
    for (const auto& name : names)
        c.group_names.push_back(to_utf8(name));
    // Wildcards were sorted out by add_part, so only expressions written in the pattern itself
    // count.
    c.has_regexp_groups =
        std::any_of(parts->begin(), parts->end(), [](const part& p) { return p.type == part_type::regexp; });

    // Two shapes cover nearly every pattern a shell compiles (a host, "/*", "*") and need no regexp to test.
    if (!options.ignore_case) {
        // Gathers the fixed text up to the first part that is not plain. After a break, i is the
        // index of that part, so it may be used below.
        bool literal_only = true;
        std::u32string literal;
        std::size_t i = 0;
        for (; i < parts->size(); ++i) {
            const part& p = (*parts)[i];
            if (p.type != part_type::fixed_text || p.modifier != part_modifier::none) {
                literal_only = false;
                break;
            }
            literal += p.value;
        }
        // An empty pattern has no parts and ends here with an empty literal, so it matches only an
        // empty component.
        if (literal_only) {
            c.kind = url_pattern::component::shape::exact;
            c.literal = to_utf8(literal);
        } else if (i + 1 == parts->size() && (*parts)[i].type == part_type::full_wildcard &&
                   (*parts)[i].modifier == part_modifier::none && (*parts)[i].suffix.empty()) {
            c.kind = url_pattern::component::shape::prefix_rest;
            c.literal = to_utf8(literal + (*parts)[i].prefix);
        }
    }
    return c;
}

// Tries the compiled protocol on the six special schemes, so "http{s}?" and "*" both count as
// special.
bool protocol_component_matches_a_special_scheme(const url_pattern::component& protocol) {
    constexpr std::array<std::string_view, 6> special{"ftp", "file", "http", "https", "ws", "wss"};
    return std::any_of(special.begin(), special.end(), [&](std::string_view s) { return protocol.matches(s); });
}

// ---------------------------------------------------------------------------------------------------------------
// URLPatternInit processing.

enum class init_type { pattern, url };

std::string strip_one(std::string_view value, char c, bool leading) {
    if (!value.empty() && (leading ? value.front() : value.back()) == c)
        return std::string(leading ? value.substr(1) : value.substr(0, value.size() - 1));
    return std::string(value);
}

// Text from a base URL is literal. In a pattern it has to be escaped, or a "*" in the base path
// would become a wildcard.
std::string process_base_url_string(std::string_view input, init_type type) {
    return type == init_type::pattern ? escape_pattern_string(input) : std::string(input);
}

bool is_absolute_pathname(std::string_view input, init_type type) {
    if (input.empty())
        return false;
    if (input[0] == '/')
        return true;
    // In a pattern the leading slash may also be written "\/" or "{/", hence the two-character
    // check. A URL has no such syntax.
    if (type == init_type::url || input.size() < 2)
        return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// Resolves an init dictionary against its base URL and the defaults. With type pattern the members
// stay pattern text, while with type url they are canonicalised for matching. Members that neither
// source supplies keep their defaults.
result<url_pattern_init> process_init(const url_pattern_init& init, init_type type, const url_pattern_init& defaults) {
    url_pattern_init out = defaults;
    // The base is used up here, so the result does not carry it on.
    out.base_url.reset();
    std::optional<url> base;
    if (init.base_url) {
        base = parse(*init.base_url);
        if (!base)
            return std::unexpected("invalid base URL \"" + *init.base_url + "\"");
        if (!init.protocol)
            out.protocol = process_base_url_string(base->scheme, type);
        // User names and passwords are inherited only when matching a URL. In a pattern they stay
        // unset and later become "*", so a base URL does not tie the pattern to its credentials.
        if (type != init_type::pattern && !init.protocol && !init.hostname && !init.port && !init.username)
            out.username = process_base_url_string(base->username, type);
        if (type != init_type::pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
            !init.password)
            out.password = process_base_url_string(base->password, type);
        if (!init.protocol && !init.hostname)
            out.hostname = process_base_url_string(base->host.value_or(std::string{}), type);
        // Needs no escaping, since a port is digits or empty. Empty stands for the default port,
        // not for any port.
        if (!init.protocol && !init.hostname && !init.port)
            out.port = base->port_text();
        if (!init.protocol && !init.hostname && !init.port && !init.pathname)
            out.pathname = process_base_url_string(base->pathname(), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
            out.search = process_base_url_string(base->query.value_or(std::string{}), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash)
            out.hash = process_base_url_string(base->fragment.value_or(std::string{}), type);
    }

    // Members of a pattern are taken as written (compiling canonicalises them piece by piece); members of a URL
    // are canonicalised whole.
    std::string error;
    // Stores the value, or keeps its error and returns false. The test relies on error texts not
    // being empty, which invalid_component ensures.
    auto assign = [&](std::optional<std::string>& target, result<std::string> value) {
        if (value)
            target = std::move(*value);
        else
            error = std::move(value.error());
        return error.empty();
    };
    auto as_written_or = [&](std::string value, auto canonicalize) -> result<std::string> {
        if (type == init_type::pattern)
            return value;
        return canonicalize(value);
    };

    if (init.protocol &&
        !assign(out.protocol, as_written_or(strip_one(*init.protocol, ':', false), canonicalize_protocol)))
        return std::unexpected(error);
    if (init.username && !assign(out.username, as_written_or(*init.username, canonicalize_username)))
        return std::unexpected(error);
    if (init.password && !assign(out.password, as_written_or(*init.password, canonicalize_password)))
        return std::unexpected(error);
    if (init.hostname && !assign(out.hostname, as_written_or(*init.hostname, canonicalize_hostname)))
        return std::unexpected(error);
    // Read after the protocol has been assigned, so it is the inherited or canonical one. The port
    // and the pathname depend on it, which fixes the order of these steps.
    std::string protocol = out.protocol.value_or(std::string{});
    auto port_for_protocol = [&](std::string_view value) { return canonicalize_port(value, protocol); };
    if (init.port && !assign(out.port, as_written_or(*init.port, port_for_protocol)))
        return std::unexpected(error);
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative pathname is resolved against the base URL's directory.
        if (base && !base->has_opaque_path && !is_absolute_pathname(pathname, type)) {
            std::string base_path = process_base_url_string(base->pathname(), type);
            // Keeps the base path up to its last slash: "/a/b" and "c" give "/a/c". For a pattern
            // the base part is escaped already, while the relative part stays pattern syntax.
            if (auto slash = base_path.rfind('/'); slash != std::string::npos)
                pathname = base_path.substr(0, slash + 1) + pathname;
        }
        auto path_for_protocol = [&](std::string_view value) {
            // With no protocol known, the path is read as a special URL's. Only a known scheme
            // that is not special selects the opaque form.
            return protocol.empty() || is_special_scheme(protocol) ? canonicalize_pathname(value)
                                                                   : canonicalize_opaque_pathname(value);
        };
        if (!assign(out.pathname, as_written_or(std::move(pathname), path_for_protocol)))
            return std::unexpected(error);
    }
    if (init.search && !assign(out.search, as_written_or(strip_one(*init.search, '?', true), canonicalize_search)))
        return std::unexpected(error);
    if (init.hash && !assign(out.hash, as_written_or(strip_one(*init.hash, '#', true), canonicalize_hash)))
        return std::unexpected(error);
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// The constructor string parser.

class constructor_string_parser {
public:
    // Splits a constructor string into components. The tokens show where one component ends, but
    // the component's text is cut from the input itself, so the input must outlive the parser and
    // be the text the tokens were made from.
    constructor_string_parser(std::u32string_view input, std::vector<token> tokens)
        : m_input(input), m_tokens(std::move(tokens)) {}

    // Walks the tokens as a state machine. Some boundaries are known only afterwards, such as
    // whether there is a protocol or an "@", so the init and authority states scan ahead and then
    // rewind to read the same tokens again in the right state.
    result<url_pattern_init> run() {
        while (m_token_index < m_tokens.size()) {
            // One step forward by default. State changes and rewinds set it to 0, because they
            // have already put m_token_index where reading should go on.
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == token_type::end) {
                if (m_state == state::init) {
                    // No protocol terminator: a relative pattern, starting with whichever component it names.
                    rewind();
                    // Back at the first token, its kind tells where the relative pattern begins.
                    // The "#" or "?" is skipped, while a pathname keeps its first character.
                    if (is_hash_prefix())
                        change_state(state::hash, 1);
                    else if (is_search_prefix())
                        change_state(state::search, 1);
                    else
                        change_state(state::pathname, 0);
                    m_token_index += m_token_increment;
                    continue;
                }
                if (m_state == state::authority) {
                    // No "@" came: there is no username or password.
                    rewind_and_set_state(state::hostname);
                    m_token_index += m_token_increment;
                    continue;
                }
                // Stores the text of the last component before the loop ends.
                change_state(state::done, 0);
                break;
            }
            if (is_group_open()) {
                // Component boundaries never fall inside "{ ... }".
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            if (m_group_depth > 0) {
                // The closing brace goes on to the switch below but triggers nothing there, as its
                // token type is not one that can end a component.
                if (is_group_close())
                    --m_group_depth;
                else {
                    m_token_index += m_token_increment;
                    continue;
                }
            }
            switch (m_state) {
            case state::init:
                // Finding the colon only proves that there is a protocol. The rewind lets the
                // protocol state read it from the start and store it.
                if (is_protocol_suffix())
                    rewind_and_set_state(state::protocol);
                break;
            case state::protocol:
                if (is_protocol_suffix()) {
                    // Must run before change_state, while the component start and the current
                    // token still enclose the protocol text.
                    if (auto r = compute_protocol_matches_special_scheme(); !r)
                        return std::unexpected(r.error());
                    // "data\:foo" goes straight to the pathname. With "//" an authority follows
                    // and three tokens are skipped, the colon and both slashes. A special scheme
                    // has an authority even without slashes.
                    state next = state::pathname;
                    std::size_t skip = 1;
                    if (next_is_authority_slashes()) {
                        next = state::authority;
                        skip = 3;
                    } else if (m_protocol_matches_special_scheme) {
                        next = state::authority;
                    }
                    change_state(next, skip);
                }
                break;
            case state::authority:
                // An "@" means that credentials come first. A "/", "?" or "#" before any "@" means
                // there are none. Either way the tokens are read again from the start of the
                // authority.
                if (is_identity_terminator())
                    rewind_and_set_state(state::username);
                else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
                    rewind_and_set_state(state::hostname);
                break;
            case state::username:
                // The first colon ends the user name. Later ones are part of the password, whose
                // state looks only for "@".
                if (is_password_prefix())
                    change_state(state::password, 1);
                else if (is_identity_terminator())
                    change_state(state::hostname, 1);
                break;
            case state::password:
                if (is_identity_terminator())
                    change_state(state::hostname, 1);
                break;
            case state::hostname:
                // Inside brackets a colon belongs to the IPv6 address, so "[::1]:80" has its port
                // prefix only after the "]".
                if (is_ipv6_open())
                    ++m_hostname_ipv6_bracket_depth;
                else if (is_ipv6_close())
                    --m_hostname_ipv6_bracket_depth;
                else if (is_port_prefix() && m_hostname_ipv6_bracket_depth == 0)
                    change_state(state::port, 1);
                else if (is_pathname_start())
                    change_state(state::pathname, 0);
                else if (is_search_prefix())
                    change_state(state::search, 1);
                else if (is_hash_prefix())
                    change_state(state::hash, 1);
                break;
            case state::port:
                // The slash is not skipped, because it is the first character of the pathname. "?"
                // and "#" are separators and are dropped.
                if (is_pathname_start())
                    change_state(state::pathname, 0);
                else if (is_search_prefix())
                    change_state(state::search, 1);
                else if (is_hash_prefix())
                    change_state(state::hash, 1);
                break;
            case state::pathname:
                if (is_search_prefix())
                    change_state(state::search, 1);
                else if (is_hash_prefix())
                    change_state(state::hash, 1);
                break;
            case state::search:
                if (is_hash_prefix())
                    change_state(state::hash, 1);
                break;
            case state::hash:
            // A hash runs to the end of the input, so no character ends it.
            case state::done:
                break;
            }
            m_token_index += m_token_increment;
        }
        // A host without a port means the default port; "*" must be written out to allow any.
        if (m_result.hostname && !m_result.port)
            m_result.port = std::string{};
        return std::move(m_result);
    }

private:
    enum class state { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

    // The init, authority and done states have no text of their own, so they give null and
    // change_state stores nothing for them.
    std::optional<std::string>* component_of(state s) {
        switch (s) {
        case state::protocol:
            return &m_result.protocol;
        case state::username:
            return &m_result.username;
        case state::password:
            return &m_result.password;
        case state::hostname:
            return &m_result.hostname;
        case state::port:
            return &m_result.port;
        case state::pathname:
            return &m_result.pathname;
        case state::search:
            return &m_result.search;
        case state::hash:
            return &m_result.hash;
        default:
            return nullptr;
        }
    }

    // Lets change_state state its groups of old and new states as lists.
    static bool one_of(state s, std::initializer_list<state> states) {
        return std::find(states.begin(), states.end(), s) != states.end();
    }

    // Ends the current component at the current token and starts the next one after skip tokens.
    // The text must be stored first, since it is cut with the old m_state and m_component_start.
    void change_state(state new_state, std::size_t skip) {
        if (auto* target = component_of(m_state))
            *target = make_component_string();
        if (m_state != state::init && new_state != state::done) {
            using enum state;
            if (one_of(m_state, {protocol, authority, username, password}) &&
                one_of(new_state, {port, pathname, search, hash}) && !m_result.hostname)
                m_result.hostname = std::string{};
            if (one_of(m_state, {protocol, authority, username, password, hostname, port}) &&
                one_of(new_state, {search, hash}) && !m_result.pathname)
                m_result.pathname = m_protocol_matches_special_scheme ? "/" : "";
            if (one_of(m_state, {protocol, authority, username, password, hostname, port, pathname}) &&
                new_state == hash && !m_result.search)
                m_result.search = std::string{};
        }
        m_state = new_state;
        m_token_index += skip;
        m_component_start = m_token_index;
        m_token_increment = 0;
    }

    // Goes back to the first token of the current component without storing anything, so the same
    // tokens can be read again in another state.
    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }

    void rewind_and_set_state(state s) {
        rewind();
        m_state = s;
    }

    // Look-ahead past the end gives the end token, whose empty value matches no character. The
    // list has at least that token, because the tokenizer adds it on success.
    const token& safe_token(std::size_t index) const {
        return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
    }

    bool is_non_special_pattern_char(std::size_t index, char32_t value) const {
        const token& t = safe_token(index);
        if (t.value.size() != 1 || t.value[0] != value)
            return false;
        return t.type == token_type::character || t.type == token_type::escaped_character ||
               t.type == token_type::invalid_character;
    }

    bool is_protocol_suffix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(m_token_index + 1, '/') &&
               is_non_special_pattern_char(m_token_index + 2, '/');
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(m_token_index, '@'); }
    bool is_password_prefix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool is_port_prefix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool is_pathname_start() const { return is_non_special_pattern_char(m_token_index, '/'); }
    bool is_search_prefix() const {
        // Catches an escaped "?". An unescaped one is tokenized as a modifier, so the tests below
        // decide from its neighbour: in "/a?b" it starts the search, in "/:id?" it makes the group
        // optional.
        if (is_non_special_pattern_char(m_token_index, '?'))
            return true;
        if (m_tokens[m_token_index].value != U"?")
            return false;
        // A "?" modifier after a name, regexp, group or wildcard belongs to the pattern, not to the URL.
        if (m_token_index == 0)
            return true;
        token_type previous = safe_token(m_token_index - 1).type;
        return previous != token_type::name && previous != token_type::regexp && previous != token_type::close &&
               previous != token_type::asterisk;
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, '#'); }
    bool is_group_open() const { return m_tokens[m_token_index].type == token_type::open; }
    bool is_group_close() const { return m_tokens[m_token_index].type == token_type::close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(m_token_index, '['); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(m_token_index, ']'); }

    // Cuts the text by token index instead of joining token values, so braces, colons and
    // backslashes are kept for compiling. The current token is the terminator and stays out.
    std::string make_component_string() const {
        std::size_t start = safe_token(m_component_start).index;
        std::size_t end = m_tokens[m_token_index].index;
        return to_utf8(m_input.substr(start, end - start));
    }

    result<void> compute_protocol_matches_special_scheme() {
        // The protocol decides whether an authority follows and whether the path defaults to "/", so it is
        // compiled here already.
        auto protocol = compile_component(make_component_string(), canonicalize_protocol, default_options);
        if (!protocol)
            return std::unexpected(protocol.error());
        // Only this answer is kept. The protocol text itself is stored by change_state and
        // compiled again in create().
        m_protocol_matches_special_scheme = protocol_component_matches_a_special_scheme(*protocol);
        return {};
    }

    std::u32string_view m_input;
    std::vector<token> m_tokens;
    url_pattern_init m_result;
    // Index of the token, not the code point, at which the current component begins.
    std::size_t m_component_start = 0;
    std::size_t m_token_index = 0;
    std::size_t m_token_increment = 1;
    std::size_t m_group_depth = 0;
    // Signed, so that a stray "]" goes below zero instead of wrapping around. Colons are then not
    // taken as port prefixes until a "[" brings it back to zero.
    std::ptrdiff_t m_hostname_ipv6_bracket_depth = 0;
    bool m_protocol_matches_special_scheme = false;
    state m_state = state::init;
};

// Also accepts the bracket as the first thing in braces or after a backslash. Such a hostname is
// compiled with the IPv6 canonicaliser, because its fixed texts are fragments that the host parser
// would refuse.
bool is_ipv6_hostname_pattern(std::string_view input) {
    if (input.size() < 2)
        return false;
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// Compares pattern texts, so it applies to a protocol written out as one scheme, such as "https"
// with "443". A protocol like "http{s}?" has no single default.
bool is_default_port(std::string_view protocol, std::string_view port) {
    auto default_for_scheme = default_port(protocol);
    return default_for_scheme && is_special_scheme(protocol) && port == std::to_string(*default_for_scheme);
}

// The serialised path, built in a per-thread buffer so that testing a URL allocates nothing once warm.
std::string_view serialized_path(const url& u) {
    // The result is a view, either of the URL or of the thread's buffer. The latter lasts only
    // until the next call on the same thread, so it has to be used at once.
    if (u.has_opaque_path)
        return u.opaque_path;
    thread_local std::string buffer;
    buffer.clear();
    for (const auto& segment : u.path) {
        buffer.push_back('/');
        buffer += segment;
    }
    return buffer;
}

} // namespace

// -------------------------------------------------------------------------------------------------------------------

bool url_pattern::component::matches(std::string_view input) const {
    // The two quick shapes give the same answer as the regular expression would. For a prefix with
    // "*" that includes refusing line terminators in the rest, which "." does not match.
    switch (kind) {
    case shape::exact:
        return input == literal;
    case shape::prefix_rest:
        return input.starts_with(literal) && !has_line_terminator(input.substr(literal.size()));
    case shape::general:
        break;
    }
    // Keeps its capacity between calls, so converting the input need not allocate each time.
    thread_local std::u32string buffer;
    buffer.clear();
    append_utf32(buffer, input);
    // A match that runs out of steps admits nothing: the access check refuses what it cannot decide.
    return regexp.test(buffer).value_or(false);
}

std::expected<std::optional<url_pattern_component_result>, std::string>
url_pattern::component::exec(std::string_view input) const {
    // The expression works on code points, so capture spans are offsets into this text and not
    // into the UTF-8 input.
    std::u32string text = to_utf32(input);
    std::vector<pattern_detail::capture_span> captures;
    const auto matched = regexp.exec(text, captures);
    if (!matched)
        return std::unexpected(matched.error());
    if (!*matched)
        return std::nullopt;
    url_pattern_component_result out;
    out.input = std::string(input);
    // Groups that a regexp part opens itself, such as (?<x>...), have no name in the list and are not reported.
    for (std::size_t index = 1; index < captures.size() && index - 1 < group_names.size(); ++index) {
        std::optional<std::string> value;
        // A group that took no part in the match, such as an optional one left out, is reported
        // without a value, which differs from an empty match.
        if (captures[index])
            value = to_utf8(std::u32string_view(text).substr(captures[index]->first,
                                                             captures[index]->second - captures[index]->first));
        out.groups.emplace_back(group_names[index - 1], std::move(value));
    }
    return out;
}

std::expected<url_pattern_init, std::string> url_pattern::parse_constructor_string(std::string_view input) {
    // Must outlive the parser below, which holds a view of it.
    std::u32string text = to_utf32(input);
    auto tokens = tokenize(text, tokenize_policy::lenient);
    if (!tokens)
        return std::unexpected(tokens.error());
    return constructor_string_parser{text, std::move(*tokens)}.run();
}

// Compiles a pattern from an init dictionary: resolves the base URL, fills unset members with "*",
// compiles the protocol, then the other seven. The first component that fails ends the whole
// creation with its error.
std::expected<url_pattern, std::string> url_pattern::create(const url_pattern_init& init, url_pattern_options options) {
    auto processed = process_init(init, init_type::pattern, url_pattern_init{});
    if (!processed)
        return std::unexpected(processed.error());
    for (auto* member : {&processed->protocol, &processed->username, &processed->password, &processed->hostname,
                         &processed->port, &processed->pathname, &processed->search, &processed->hash})
        if (!*member)
            *member = "*";
    // A parsed URL on its default port has an empty port, so "https" with "443" must compile to
    // empty to match it. This has to happen here, because the port's canonicaliser does not know
    // the protocol.
    if (is_default_port(*processed->protocol, *processed->port))
        processed->port = std::string{};

    url_pattern pattern;
    auto protocol = compile_component(*processed->protocol, canonicalize_protocol, default_options);
    if (!protocol)
        return std::unexpected(protocol.error());
    pattern.m_protocol = std::move(*protocol);

    // Whether the protocol can be a special scheme decides how the pathname reads.
    bool special = protocol_component_matches_a_special_scheme(pattern.m_protocol);
    // Copies, so that ignore_case can be set without touching the shared constants. It applies to
    // the pathname, search and hash; the other components are compiled case-sensitively.
    compile_options path_options = special ? pathname_options : default_options;
    path_options.ignore_case = options.ignore_case;
    compile_options case_options = default_options;
    case_options.ignore_case = options.ignore_case;
    struct pending {
        component* target;
        // Refers into processed, which stays unchanged until the loop below is done.
        const std::string& input;
        encoding_callback encode;
        compile_options options;
    };
    const std::array<pending, 7> rest{{
        {&pattern.m_username, *processed->username, canonicalize_username, default_options},
        {&pattern.m_password, *processed->password, canonicalize_password, default_options},
        {&pattern.m_hostname, *processed->hostname,
         is_ipv6_hostname_pattern(*processed->hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname,
         hostname_options},
        {&pattern.m_port, *processed->port, canonicalize_port_alone, default_options},
        {&pattern.m_pathname, *processed->pathname, special ? canonicalize_pathname : canonicalize_opaque_pathname,
         path_options},
        {&pattern.m_search, *processed->search, canonicalize_search, case_options},
        {&pattern.m_hash, *processed->hash, canonicalize_hash, case_options},
    }};
    for (const auto& c : rest) {
        // Each result is moved straight into its member of pattern through the target pointer.
        auto compiled = compile_component(c.input, c.encode, c.options);
        if (!compiled)
            return std::unexpected(compiled.error());
        *c.target = std::move(*compiled);
    }
    return pattern;
}

std::expected<url_pattern, std::string> url_pattern::create(std::string_view constructor_string,
                                                            std::optional<std::string_view> base_url,
                                                            url_pattern_options options) {
    auto init = parse_constructor_string(constructor_string);
    if (!init)
        return std::unexpected(init.error());
    // Without a protocol the string can only be resolved against a base URL. The check uses the
    // parsed result, since only the parser knows whether a colon ended a protocol.
    if (!base_url && !init->protocol)
        return std::unexpected("a relative pattern needs a base URL");
    // Only recorded here; process_init parses and applies it.
    if (base_url)
        init->base_url = std::string(*base_url);
    return create(*init, options);
}

std::expected<url_pattern, std::string> url_pattern::create(const url_pattern_input& input,
                                                            std::optional<std::string_view> base_url,
                                                            url_pattern_options options) {
    if (const auto* text = std::get_if<std::string>(&input))
        return create(std::string_view(*text), base_url, options);
    // A dictionary has its own base_url member, so a second base beside it is refused.
    if (base_url)
        return std::unexpected("a base URL cannot be given with an init dictionary");
    return create(std::get<url_pattern_init>(input), options);
}

bool url_pattern::has_regexp_groups() const {
    return m_protocol.has_regexp_groups || m_username.has_regexp_groups || m_password.has_regexp_groups ||
           m_hostname.has_regexp_groups || m_port.has_regexp_groups || m_pathname.has_regexp_groups ||
           m_search.has_regexp_groups || m_hash.has_regexp_groups;
}

bool url_pattern::test(const url& input) const {
    std::array<char, 8> port_text{};
    std::string_view port;
    if (input.port) {
        // The digits go into a local buffer and are not terminated, so the view takes its length
        // from the end pointer. Eight characters are enough for the longest 16-bit port, "65535".
        auto written = std::to_chars(port_text.data(), port_text.data() + port_text.size(), *input.port);
        port = std::string_view(port_text.data(), static_cast<std::size_t>(written.ptr - port_text.data()));
    }
    // An absent host, query or fragment is matched as empty text, so a URL ending in a bare "?"
    // and one without a query test the same.
    std::string_view host = input.host ? std::string_view(*input.host) : std::string_view{};
    std::string_view search = input.query ? std::string_view(*input.query) : std::string_view{};
    std::string_view hash = input.fragment ? std::string_view(*input.fragment) : std::string_view{};
    // Cheapest and most telling first: a foreign page usually fails on its host.
    return m_protocol.matches(input.scheme) && m_hostname.matches(host) && m_port.matches(port) &&
           m_username.matches(input.username) && m_password.matches(input.password) &&
           m_pathname.matches(serialized_path(input)) && m_search.matches(search) && m_hash.matches(hash);
}

// Has three outcomes: an error for misuse or for an expression that could not be run to an answer,
// an empty optional for no match, and otherwise the groups of all eight components.
std::expected<std::optional<url_pattern_result>, std::string>
url_pattern::exec(const url_pattern_input& input, std::optional<std::string_view> base_url) const {
    url_pattern_init values;
    url_pattern_result out;
    out.inputs.push_back(input);
    if (const auto* init = std::get_if<url_pattern_init>(&input)) {
        if (base_url)
            return std::unexpected("a base URL cannot be given with an init dictionary");
        // Members that the input leaves out are matched as empty text. Unlike in create(), they do
        // not stand for anything at all.
        url_pattern_init empty{"", "", "", "", "", "", "", "", std::nullopt};
        auto applied = process_init(*init, init_type::url, empty);
        // An input that is no valid URL simply does not match; the error text is dropped.
        if (!applied)
            return std::optional<url_pattern_result>{};
        values = std::move(*applied);
    } else {
        std::optional<url> base;
        if (base_url) {
            base = parse(*base_url);
            if (!base)
                return std::optional<url_pattern_result>{};
            // The result lists the base as a second input when one was given as a string.
            out.inputs.emplace_back(std::string(*base_url));
        }
        auto parsed = parse(std::get<std::string>(input), base ? &*base : nullptr);
        if (!parsed)
            return std::optional<url_pattern_result>{};
        values.protocol = parsed->scheme;
        values.username = parsed->username;
        values.password = parsed->password;
        values.hostname = parsed->host.value_or(std::string{});
        values.port = parsed->port_text();
        values.pathname = parsed->pathname();
        values.search = parsed->query.value_or(std::string{});
        values.hash = parsed->fragment.value_or(std::string{});
    }

    // Ties a component's pattern to its text and to the place for its result. The references point
    // into this object, values and out, which all outlive the loop.
    struct step {
        const component& pattern;
        const std::optional<std::string>& text;
        url_pattern_component_result& result;
    };
    const std::array<step, 8> steps{{
        {m_protocol, values.protocol, out.protocol},
        {m_username, values.username, out.username},
        {m_password, values.password, out.password},
        {m_hostname, values.hostname, out.hostname},
        {m_port, values.port, out.port},
        {m_pathname, values.pathname, out.pathname},
        {m_search, values.search, out.search},
        {m_hash, values.hash, out.hash},
    }};
    for (const auto& s : steps) {
        auto matched = s.pattern.exec(s.text.value_or(std::string{}));
        if (!matched)
            return std::unexpected(matched.error());
        // The first component that does not match settles the answer, and the results gathered so
        // far are dropped with out.
        if (!*matched)
            return std::optional<url_pattern_result>{};
        s.result = std::move(**matched);
    }
    return std::optional<url_pattern_result>{std::move(out)};
}

// Does the full work of exec and drops the groups. Unlike the overload for a parsed URL, which
// counts a match that gives up as false, it passes that error on to the caller.
std::expected<bool, std::string> url_pattern::test(const url_pattern_input& input,
                                                   std::optional<std::string_view> base_url) const {
    auto matched = exec(input, base_url);
    if (!matched)
        return std::unexpected(matched.error());
    return matched->has_value();
}

} // namespace velmora::url
