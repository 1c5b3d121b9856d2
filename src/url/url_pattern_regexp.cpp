/*
 * Compiles a regular expression source into a flat list of instructions and matches it against
 * code points by backtracking. The compiler parses the source into a tree of nodes, resolves
 * backreferences once the number of groups is known, then emits instructions that name their jump
 * targets, character classes and loop registers by index. Matching starts in exec(), which calls
 * run() for one start position after another with a single step budget shared between them. run()
 * keeps its choice points on an explicit stack in a per-thread state and leaves the group
 * positions there for exec() to copy out.
 */
#include "url/url_pattern_regexp.hpp"

#include <algorithm>
#include <limits>
#include <map>

namespace velmora::url::pattern_detail {

namespace {

constexpr char32_t max_code_point = 0x10FFFF;
// Marks a capture slot that holds no position, and in a lazy repeat frame a repeat without an
// upper limit. It cannot clash with a real input position.
constexpr std::size_t unset = std::numeric_limits<std::size_t>::max();
// The maximum of a quantifier without an upper bound. parse_bound() clamps written numbers to one
// less, so "{4294967295}" is not mistaken for "no limit".
constexpr std::uint32_t unbounded = std::numeric_limits<std::uint32_t>::max();

using range_set = ecma_regexp::range_set;
using op = ecma_regexp::op;
using instruction = ecma_regexp::instruction;

// Sets of code points are kept as sorted, disjoint, non-adjacent closed ranges.
range_set normalized(range_set s) {
    // Sorting by start lets one pass merge everything: a range joins the last one when it overlaps
    // it or begins right after it. a-c and d-f become a-f, because d is c + 1.
    std::sort(s.begin(), s.end());
    range_set out;
    for (const auto& r : s)
        if (!out.empty() && r.first <= out.back().second + 1)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    return out;
}

// Both inputs may be in any order, since the joined list is normalised again.
range_set set_union(range_set a, const range_set& b) {
    a.insert(a.end(), b.begin(), b.end());
    return normalized(std::move(a));
}

// The input must be normalised: the walk goes upwards once and emits the gap before each range.
// For {b-d} it yields 0 to a, then e to the highest code point. An empty set gives the full range.
range_set set_complement(const range_set& a) {
    range_set out;
    char32_t next = 0;
    for (const auto& r : a) {
        // No gap exists when a range starts exactly at next, as it does for a set that begins at
        // code point 0. Skipping it also keeps r.first - 1 from wrapping below zero.
        if (r.first > next)
            out.emplace_back(next, r.first - 1);
        next = r.second + 1;
    }
    // A set that ends at the highest code point leaves next one past it, so no tail range is
    // added.
    if (next <= max_code_point)
        out.emplace_back(next, max_code_point);
    return out;
}

range_set set_intersection(const range_set& a, const range_set& b) {
    // De Morgan's law: what lies in both sets is what lies in neither complement. Both arguments
    // go to set_complement() as they are, so they must be normalised.
    return set_complement(set_union(set_complement(a), set_complement(b)));
}

range_set set_difference(const range_set& a, const range_set& b) {
    return set_intersection(a, set_complement(b));
}

bool set_contains(const range_set& s, char32_t c) {
    // Finds the first range that starts after c; the range before it is the only one that can hold
    // c. This relies on the ranges being sorted and disjoint. When c lies before the first range,
    // or the set is empty, there is no such candidate and the result is false.
    auto it = std::upper_bound(s.begin(), s.end(), c,
                               [](char32_t value, const std::pair<char32_t, char32_t>& r) { return value < r.first; });
    return it != s.begin() && c <= std::prev(it)->second;
}

// Under "v" and "i" every set lives in case-folded space: a code point matches when its folding is a member, so
// each leaf gets the foldings of its members added. Unfolded members left in a set are never looked up.
range_set with_case_folds(const range_set& s) {
    // The additions go to a separate list so that s is not changed while it is being searched. For
    // A-Z the foldings a-z are added, and an input "Q", looked up as "q", is then found.
    range_set added;
    for (const auto& pair : case_fold_pairs())
        if (set_contains(s, pair.from))
            added.emplace_back(pair.to, pair.to);
    return added.empty() ? s : set_union(s, added);
}

bool is_line_terminator(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

bool is_basic_word(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_decimal_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for anything that is not a hex digit, including the 0 that peek() gives at the end of
// the pattern. Callers test for a negative value before they use the result.
int hex_digit_value(char32_t c) {
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

bool is_syntax_character(char32_t c) {
    return std::u32string_view{U"^$\\.*+?()[]{}|"}.find(c) != std::u32string_view::npos;
}

range_set digit_set() {
    return {{'0', '9'}};
}
range_set word_set() {
    return {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
}
// The ranges are written in ascending order and must stay so: without case folding, leaf() hands
// them on unsorted, and the set operations of a class depend on the order.
range_set space_set() {
    return {{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
            {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
}

// Parse errors unwind to compile() with this; nothing else throws it and it never leaves this file.
struct syntax_error {
    std::string message;
};

// One node of the syntax tree. The fields are shared by all kinds, and each kind uses just a few:
// a repeat has one child plus min, max, greedy and its group range, while a character has only ch.
// Nodes own their children by value, so the tree is released together with its root.
struct node {
    enum class kind {
        empty,
        character,
        any,
        char_class,
        sequence,
        alternation,
        group,
        lookaround,
        backreference,
        line_start,
        line_end,
        word_boundary,
        not_word_boundary,
        repeat
    };
    kind type = kind::empty;
    char32_t ch = 0;
    std::size_t class_index = 0;
    std::vector<node> children{};
    // A named backreference keeps 0 here until resolve_backreferences() replaces it with the
    // number that belongs to ref_name.
    std::size_t group = 0; // capturing group number (0: non-capturing), or the group a backreference names
    std::u32string ref_name{};
    bool negative = false;
    bool behind = false;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    bool greedy = true;
    // The range is half open and filled in while parsing. In "(a)((b)(c))*" the repeat covers
    // groups 2 to 4, so first_group is 2 and end_group is 5.
    std::size_t first_group = 0; // capturing groups inside a repeat: [first_group, end_group)
    std::size_t end_group = 0;
};

} // namespace

// Turns one pattern into an ecma_regexp. An object is good for a single compile(), which consumes
// the source position, the group counter and the class table. The source is only viewed, so it
// must stay alive until compile() returns; the result keeps no reference to it.
class regexp_compiler {
public:
    regexp_compiler(std::u32string_view source, bool ignore_case) : m_src(source), m_ignore_case(ignore_case) {}

    ecma_regexp compile() {
        node root = parse_disjunction();
        // parse_disjunction() stops at the end of the source or at a ")" it did not open, so
        // leftover text here means a surplus ")".
        if (!at_end())
            fail("unmatched ')'");
        // This has to wait for the whole parse, because a reference may come before its group, as
        // in "\2(a)(b)", and only now is the total number of groups known.
        resolve_backreferences(root);

        ecma_regexp re;
        re.m_ignore_case = m_ignore_case;
        re.m_group_count = m_group_count;
        m_out = &re;
        // Slots 0 and 1 hold the start and end of the whole match, treated as group 0. Numbered
        // groups therefore begin at slot 2.
        emit(instruction{.code = op::save, .a = 0});
        emit_node(root, false);
        emit(instruction{.code = op::save, .a = 1});
        emit(instruction{.code = op::match});
        re.m_classes = std::move(m_classes);
        // Registers are handed out while loops are emitted, so the count is final only after
        // emit_node() has run.
        re.m_register_count = m_register_count;
        re.m_anchored = starts_with_line_start(root);
        return re;
    }

private:
    [[noreturn]] static void fail(std::string message) { throw syntax_error{std::move(message)}; }

    bool at_end() const { return m_pos >= m_src.size(); }
    // Returns 0 past the end instead of failing, so lookahead needs no bounds check. A U+0000 in
    // the pattern looks the same, which is why the parsing loops ask at_end() as well.
    char32_t peek(std::size_t ahead = 0) const { return m_pos + ahead < m_src.size() ? m_src[m_pos + ahead] : 0; }
    bool looking_at(std::u32string_view text) const { return m_src.substr(m_pos).starts_with(text); }
    char32_t advance() {
        if (at_end())
            fail("unexpected end of pattern");
        return m_src[m_pos++];
    }
    void expect(char32_t c, const char* what) {
        if (at_end() || m_src[m_pos] != c)
            fail(what);
        ++m_pos;
    }

    // Returns the index that char_class instructions carry. Indexes stay valid while further
    // classes are added, and the table moves to the finished regexp as a whole.
    std::size_t add_class(range_set set) {
        m_classes.push_back(normalized(std::move(set)));
        return m_classes.size() - 1;
    }

    // Folding is applied to each leaf before any complement or set operation combines it with
    // others. When case matters the set comes back as given, so callers must pass a sorted one or
    // normalise it later.
    range_set leaf(range_set set) const { return m_ignore_case ? with_case_folds(normalized(std::move(set))) : set; }

    // Disjunction :: Alternative ( | Alternative )*
    node parse_disjunction() {
        std::vector<node> alternatives;
        alternatives.push_back(parse_alternative());
        while (!at_end() && peek() == '|') {
            ++m_pos;
            alternatives.push_back(parse_alternative());
        }
        // A single alternative is returned bare, which saves a level in the tree and lets
        // starts_with_line_start() look straight into its sequence.
        if (alternatives.size() == 1)
            return std::move(alternatives.front());
        return node{.type = node::kind::alternation, .children = std::move(alternatives)};
    }

    // Stops before "|" or ")" and leaves it to the caller. An empty alternative, as in "a|", gives
    // a sequence without children, which emits no code and so matches the empty string.
    node parse_alternative() {
        node seq{.type = node::kind::sequence};
        while (!at_end() && peek() != '|' && peek() != ')')
            seq.children.push_back(parse_term());
        return seq;
    }

    node parse_term() {
        // Assertions take no quantifier in Unicode mode: a quantifier after one is then read as an atom and
        // rejected there.
        if (peek() == '^') {
            ++m_pos;
            return node{.type = node::kind::line_start};
        }
        if (peek() == '$') {
            ++m_pos;
            return node{.type = node::kind::line_end};
        }
        if (looking_at(U"\\b") || looking_at(U"\\B")) {
            m_pos += 2;
            return node{.type = m_src[m_pos - 1] == 'b' ? node::kind::word_boundary : node::kind::not_word_boundary};
        }
        // Lookarounds are tested before parse_atom() because "(?<=" and "(?<!" begin like a named
        // group "(?<name>".
        if (looking_at(U"(?=") || looking_at(U"(?!") || looking_at(U"(?<=") || looking_at(U"(?<!")) {
            bool behind = peek(2) == '<';
            // Skips "(?" or "(?<", so the next character is the "=" or "!" that tells a positive
            // lookaround from a negative one.
            m_pos += behind ? 3 : 2;
            bool negative = advance() == '!';
            node body = parse_disjunction();
            expect(')', "unterminated group");
            return node{
                .type = node::kind::lookaround, .children = {std::move(body)}, .negative = negative, .behind = behind};
        }
        // The counter is read before and after the atom, and the difference tells the repeat which
        // groups lie inside it.
        std::size_t groups_before = m_group_count;
        node atom = parse_atom();
        return parse_quantifier(std::move(atom), groups_before);
    }

    node parse_quantifier(node atom, std::size_t groups_before) {
        if (at_end())
            return atom;
        std::uint32_t min = 0;
        std::uint32_t max = 0;
        switch (peek()) {
        case '*':
            ++m_pos;
            min = 0;
            max = unbounded;
            break;
        case '+':
            ++m_pos;
            min = 1;
            max = unbounded;
            break;
        case '?':
            ++m_pos;
            min = 0;
            max = 1;
            break;
        case '{': {
            ++m_pos;
            min = parse_bound();
            // "{3}" keeps max equal to min, "{3,}" becomes unbounded and "{3,5}" parses a second
            // number. "{5,3}" is rejected below.
            max = min;
            if (peek() == ',') {
                ++m_pos;
                max = peek() == '}' ? unbounded : parse_bound();
            }
            expect('}', "incomplete quantifier");
            if (max < min)
                fail("numbers out of order in {} quantifier");
            break;
        }
        default:
            return atom;
        }
        bool greedy = true;
        if (!at_end() && peek() == '?') {
            ++m_pos;
            greedy = false;
        }
        return node{.type = node::kind::repeat,
                    .children = {std::move(atom)},
                    .min = min,
                    .max = max,
                    .greedy = greedy,
                    .first_group = groups_before + 1,
                    .end_group = m_group_count + 1};
    }

    std::uint32_t parse_bound() {
        if (!is_decimal_digit(peek()))
            fail("incomplete quantifier");
        // The sum is held in 64 bits and clamped after each digit, so a number of any length
        // neither overflows nor reaches the unbounded marker.
        std::uint64_t value = 0;
        while (is_decimal_digit(peek()))
            value = std::min<std::uint64_t>(value * 10 + (advance() - '0'), unbounded - 1);
        return static_cast<std::uint32_t>(value);
    }

    node parse_atom() {
        char32_t c = advance();
        switch (c) {
        case '.':
            return node{.type = node::kind::any};
        case '(':
            return parse_group();
        case '[':
            return node{.type = node::kind::char_class, .class_index = add_class(parse_class_body())};
        case '\\':
            return parse_atom_escape();
        case '*':
        case '+':
        case '?':
        case '{':
            // A quantifier gets here when no atom precedes it: at the start of an alternative,
            // after an assertion, or after another complete quantifier as in "a**".
            fail("nothing to repeat");
        case ')':
        case ']':
        case '}':
        case '|':
            fail("lone syntax character");
        default:
            return character_node(c);
        }
    }

    // The folding is done once here, so step_atom() has to fold only the input side.
    node character_node(char32_t c) const {
        return node{.type = node::kind::character, .ch = m_ignore_case ? simple_case_fold(c) : c};
    }

    node parse_group() {
        std::size_t number = 0;
        if (peek() == '?') {
            if (looking_at(U"?:")) {
                m_pos += 2;
            } else if (looking_at(U"?<")) {
                m_pos += 2;
                std::u32string name = parse_group_name();
                // The group's number is stored with its name before the counter moves on; a second
                // group with the same name is an error even in another alternative.
                if (!m_group_names.emplace(name, m_group_count + 1).second)
                    fail("duplicate capture group name");
                number = ++m_group_count;
            } else {
                fail("invalid group");
            }
        } else {
            // The number is taken at the opening parenthesis, before the body is parsed, so in
            // "((a)b)" the outer group is 1 and the inner one 2.
            number = ++m_group_count;
        }
        node body = parse_disjunction();
        expect(')', "unterminated group");
        return node{.type = node::kind::group, .children = {std::move(body)}, .group = number};
    }

    // RegExpIdentifierName followed by ">".
    std::u32string parse_group_name() {
        std::u32string name;
        while (true) {
            char32_t c = advance();
            if (c == '>')
                break;
            if (c == '\\') {
                if (advance() != 'u')
                    fail("invalid capture group name");
                c = parse_unicode_escape_body();
            }
            bool valid = name.empty() ? (is_id_start(c) || c == '$' || c == '_')
                                      : (is_id_continue(c) || c == '$' || c == 0x200C || c == 0x200D);
            if (!valid)
                fail("invalid capture group name");
            name.push_back(c);
        }
        if (name.empty())
            fail("invalid capture group name");
        return name;
    }

    node parse_atom_escape() {
        char32_t c = peek();
        if (at_end())
            fail("\\ at end of pattern");
        if (range_set set; class_escape(c, set)) {
            ++m_pos;
            return node{.type = node::kind::char_class, .class_index = add_class(std::move(set))};
        }
        if (c == 'k') {
            ++m_pos;
            expect('<', "invalid named reference");
            std::u32string name = parse_group_name();
            return node{.type = node::kind::backreference, .ref_name = std::move(name)};
        }
        if (c >= '1' && c <= '9') {
            // All following digits belong to the number, so "\12" means group 12 and not group 1
            // followed by "2". The clamp stops a long number from wrapping round to an existing
            // group; the range check follows in resolve_backreferences().
            std::uint64_t number = 0;
            while (is_decimal_digit(peek()))
                number = std::min<std::uint64_t>(number * 10 + (advance() - '0'), unbounded);
            return node{.type = node::kind::backreference, .group = static_cast<std::size_t>(number)};
        }
        return character_node(parse_character_escape(false));
    }

    // \d \D \s \S \w \W, as sets already in folded space (a complement must not be folded again: the complement
    // of \w holds U+017F, whose folding "s" is a word character). \p and \P need property tables this engine does
    // not carry.
    bool class_escape(char32_t c, range_set& set) const {
        switch (c) {
        case 'd':
        case 'D':
            set = leaf(digit_set());
            break;
        case 's':
        case 'S':
            set = leaf(space_set());
            break;
        case 'w':
        case 'W':
            set = leaf(word_set());
            break;
        case 'p':
        case 'P':
            fail("unsupported: Unicode property escapes");
        default:
            return false;
        }
        if (c == 'D' || c == 'S' || c == 'W')
            set = set_complement(normalized(std::move(set)));
        return true;
    }

    // CharacterEscape after the backslash; inside a class also \b and the reserved punctuators.
    char32_t parse_character_escape(bool in_class) {
        char32_t c = advance();
        switch (c) {
        case 'f':
            return 0x0C;
        case 'n':
            return 0x0A;
        case 'r':
            return 0x0D;
        case 't':
            return 0x09;
        case 'v':
            return 0x0B;
        case 'c': {
            char32_t letter = advance();
            if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')))
                fail("invalid unicode escape");
            // Letters of either case give the same control code: "J" is 74 and "j" is 106, and
            // both leave 10, the line feed.
            return letter % 32;
        }
        case '0':
            // "\0" stands for U+0000 only when no digit follows; "\01" is rejected rather than
            // read as an octal number.
            if (is_decimal_digit(peek()))
                fail("invalid decimal escape");
            return 0;
        case 'x': {
            int hi = hex_digit_value(advance());
            int lo = hex_digit_value(advance());
            if (hi < 0 || lo < 0)
                fail("invalid escape");
            return char32_t(hi * 16 + lo);
        }
        case 'u':
            return parse_unicode_escape_body();
        case 'b':
            if (in_class)
                return 0x08;
            break;
        default:
            break;
        }
        // Letters that have no meaning as an escape are errors, as Unicode mode demands, so a
        // mistyped escape does not silently match the letter itself.
        if (is_syntax_character(c) || c == '/')
            return c;
        if (in_class && std::u32string_view{U"&-!#%,:;<=>@`~"}.find(c) != std::u32string_view::npos)
            return c;
        fail("invalid escape");
    }

    // After "\u": HHHH (a surrogate pair written as two escapes is one code point) or {H...}.
    char32_t parse_unicode_escape_body() {
        if (peek() == '{') {
            ++m_pos;
            std::uint32_t value = 0;
            std::size_t digits = 0;
            while (!at_end() && peek() != '}') {
                int d = hex_digit_value(advance());
                if (d < 0)
                    fail("invalid unicode escape");
                value = value * 16 + std::uint32_t(d);
                // Checking after each digit keeps value small enough that the next multiplication
                // by 16 fits in 32 bits, however many digits follow. Leading zeros are allowed.
                if (value > max_code_point)
                    fail("invalid unicode escape");
                ++digits;
            }
            expect('}', "invalid unicode escape");
            if (digits == 0)
                fail("invalid unicode escape");
            return value;
        }
        char32_t value = parse_four_hex();
        if (value >= 0xD800 && value <= 0xDBFF && looking_at(U"\\u")) {
            std::size_t saved = m_pos;
            m_pos += 2;
            if (hex_digit_value(peek()) >= 0 && hex_digit_value(peek(1)) >= 0 && hex_digit_value(peek(2)) >= 0 &&
                hex_digit_value(peek(3)) >= 0) {
                char32_t trail = parse_four_hex();
                if (trail >= 0xDC00 && trail <= 0xDFFF)
                    return 0x10000 + ((value - 0xD800) << 10) + (trail - 0xDC00);
            }
            // The second escape was not a low surrogate, so it is put back and parsed again as a
            // character of its own. The four digits were tested with peek() so that a malformed
            // one does not raise its error here.
            m_pos = saved;
        }
        return value;
    }

    char32_t parse_four_hex() {
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hex_digit_value(advance());
            if (d < 0)
                fail("invalid unicode escape");
            value = value * 16 + char32_t(d);
        }
        return value;
    }

    // A class in "v" mode, after its "[": ClassUnion, ClassIntersection or ClassSubtraction, then "]".
    range_set parse_class_body() {
        // "[]" skips the parsing below and stays empty, so it matches nothing; "[^]" is its
        // complement and matches every code point.
        bool negated = false;
        if (peek() == '^') {
            ++m_pos;
            negated = true;
        }
        range_set result;
        if (peek() != ']') {
            bool single = false;
            range_set first = parse_class_operand_or_range(single);
            // The operator after the first operand fixes the kind of the whole class. "&&" and
            // "--" cannot be mixed at one level: the loop stops at the other operator and the
            // expect() for "]" fails. Nesting, as in "[[a&&b]--c]", is the way to combine them.
            if (looking_at(U"&&") || looking_at(U"--")) {
                // A bare range is not an operand, so "[a-z--[aeiou]]" is an error while
                // "[[a-z]--[aeiou]]" removes the vowels from a-z.
                if (!single)
                    fail("invalid set operation in character class");
                bool intersect = peek() == '&';
                result = std::move(first);
                while (looking_at(intersect ? U"&&" : U"--")) {
                    m_pos += 2;
                    if (intersect && peek() == '&')
                        fail("invalid set operation in character class");
                    bool operand_single = false;
                    range_set operand = parse_class_operand_or_range(operand_single);
                    if (!operand_single)
                        fail("invalid set operation in character class");
                    result = intersect ? set_intersection(result, operand) : set_difference(result, operand);
                }
            } else {
                result = std::move(first);
                while (peek() != ']') {
                    if (at_end())
                        fail("unterminated character class");
                    if (looking_at(U"&&") || looking_at(U"--"))
                        fail("invalid set operation in character class");
                    bool ignored = false;
                    result = set_union(std::move(result), parse_class_operand_or_range(ignored));
                }
            }
        }
        expect(']', "unterminated character class");
        // The leaves are already folded, so the complement is taken in folded space. With case
        // ignored, "[^a]" rejects "A" too, because "A" is looked up as "a".
        return negated ? set_complement(normalized(std::move(result))) : normalized(std::move(result));
    }

    // One ClassSetOperand, or a ClassSetRange (then `operand` is false: a range cannot take part in && or --).
    range_set parse_class_operand_or_range(bool& operand) {
        operand = true;
        if (at_end())
            fail("unterminated character class");
        if (peek() == '[') {
            ++m_pos;
            return parse_class_body();
        }
        if (peek() == '\\') {
            char32_t next = peek(1);
            if (next == 'q')
                fail("unsupported: class string disjunction");
            if (range_set set; class_escape(next, set)) {
                m_pos += 2;
                return set;
            }
        }
        char32_t lo = parse_class_set_character();
        // "a--b" is a subtraction, so a "-" followed by another "-" does not start a range.
        if (peek() == '-' && peek(1) != '-') {
            ++m_pos;
            // A class cannot be the upper end of a range, so "[a-\d]" is rejected here with a
            // fitting message.
            if (peek() == '[' || (peek() == '\\' && class_escape_letter(peek(1))))
                fail("invalid character class range");
            char32_t hi = parse_class_set_character();
            if (hi < lo)
                fail("range out of order in character class");
            operand = false;
            return leaf({{lo, hi}});
        }
        return leaf({{lo, lo}});
    }

    static bool class_escape_letter(char32_t c) {
        return std::u32string_view{U"dDsSwWpPq"}.find(c) != std::u32string_view::npos;
    }

    char32_t parse_class_set_character() {
        char32_t c = advance();
        if (c == '\\')
            return parse_character_escape(true);
        // These characters must be escaped inside a class in this mode. A literal "-" is among
        // them: "[a-]" fails, since the "]" is then read as the end of a range.
        if (std::u32string_view{U"()[]{}/-|"}.find(c) != std::u32string_view::npos)
            fail("invalid character in character class");
        char32_t next = peek();
        // Doubled punctuators are reserved, so "[!!]" is an error while a single "!" stands for
        // itself.
        if (c == next && std::u32string_view{U"&!#$%*+,.:;<=>?@^`~"}.find(c) != std::u32string_view::npos)
            fail("invalid set operation in character class");
        return c;
    }

    // Turns names into numbers and rejects references to groups that do not exist. After it each
    // backreference holds a valid group number, which run() relies on when it indexes the slots
    // without a check.
    void resolve_backreferences(node& n) {
        if (n.type == node::kind::backreference) {
            if (!n.ref_name.empty()) {
                auto it = m_group_names.find(n.ref_name);
                if (it == m_group_names.end())
                    fail("invalid named capture referenced");
                n.group = it->second;
            } else if (n.group > m_group_count) {
                fail("invalid escape");
            }
        }
        for (auto& child : n.children)
            resolve_backreferences(child);
    }

    // True only when each match must begin with "^", which lets exec() stop after position 0. It
    // is cautious: "^a|^b" and a repeated group give false, which costs extra attempts but loses
    // no match.
    static bool starts_with_line_start(const node& n) {
        if (n.type == node::kind::line_start)
            return true;
        if (n.type == node::kind::sequence)
            return !n.children.empty() && starts_with_line_start(n.children.front());
        if (n.type == node::kind::group)
            return starts_with_line_start(n.children.front());
        return false;
    }

    std::uint32_t pc() const { return static_cast<std::uint32_t>(m_out->m_code.size()); }
    // Appends one instruction and returns its index. Jump targets are patched later through that
    // index, because a reference into the code vector would dangle once it grows.
    std::uint32_t emit(instruction i) {
        m_out->m_code.push_back(i);
        return pc() - 1;
    }

    static bool is_single_atom(const node& n) {
        return n.type == node::kind::character || n.type == node::kind::any || n.type == node::kind::char_class;
    }

    // Emits the code for one subtree. The backward flag is handed down to the atoms, and a
    // lookaround sets it afresh for its own body, so a lookahead inside a lookbehind runs forwards
    // again.
    void emit_node(const node& n, bool backward) {
        switch (n.type) {
        case node::kind::empty:
            return;
        case node::kind::character:
            emit({.code = op::character, .backward = backward, .a = n.ch});
            return;
        case node::kind::any:
            emit({.code = op::any, .backward = backward});
            return;
        case node::kind::char_class:
            emit({.code = op::char_class, .backward = backward, .a = std::uint32_t(n.class_index)});
            return;
        case node::kind::line_start:
            emit({.code = op::line_start});
            return;
        case node::kind::line_end:
            emit({.code = op::line_end});
            return;
        case node::kind::word_boundary:
            emit({.code = op::word_boundary});
            return;
        case node::kind::not_word_boundary:
            emit({.code = op::not_word_boundary});
            return;
        case node::kind::backreference:
            emit({.code = op::backreference, .backward = backward, .a = std::uint32_t(n.group)});
            return;
        case node::kind::sequence:
            // Inside lookbehind the terms are matched from right to left.
            if (backward)
                for (auto it = n.children.rbegin(); it != n.children.rend(); ++it)
                    emit_node(*it, backward);
            else
                for (const auto& child : n.children)
                    emit_node(child, backward);
            return;
        case node::kind::alternation: {
            // "a|b" becomes split, a, jump, b: counted from 0, the split leads to 1 and 3 and the
            // jump to 4. The last alternative needs neither split nor jump. Exits are patched once
            // the end is known.
            std::vector<std::uint32_t> exits;
            for (std::size_t i = 0; i < n.children.size(); ++i) {
                bool last = i + 1 == n.children.size();
                std::uint32_t split = last ? 0 : emit({.code = op::split});
                if (!last)
                    m_out->m_code[split].a = pc();
                emit_node(n.children[i], backward);
                if (!last) {
                    exits.push_back(emit({.code = op::jump}));
                    m_out->m_code[split].b = pc();
                }
            }
            for (auto exit : exits)
                m_out->m_code[exit].a = pc();
            return;
        }
        case node::kind::group: {
            // Going backwards, the right edge of a group is reached first, so the closing slot is
            // saved before the opening one. The start of a capture thus stays at or before its end
            // in both directions.
            std::uint32_t open = std::uint32_t(n.group * 2);
            std::uint32_t close = open + 1;
            if (n.group != 0)
                emit({.code = op::save, .a = backward ? close : open});
            emit_node(n.children.front(), backward);
            if (n.group != 0)
                emit({.code = op::save, .a = backward ? open : close});
            return;
        }
        case node::kind::lookaround: {
            std::uint32_t start = emit({.code = op::look_start, .flag = n.negative});
            emit_node(n.children.front(), n.behind);
            emit({.code = op::look_end});
            // The target is the instruction after look_end, where matching goes on once the
            // lookaround has succeeded.
            m_out->m_code[start].a = pc();
            return;
        }
        case node::kind::repeat: {
            const node& body = n.children.front();
            // "x{0}" emits nothing. Groups inside it still count and have slots, but these stay
            // unset.
            if (n.max == 0)
                return;
            // A repeated single atom gets a compact form: one repeat_atom, then the atom itself as
            // its operand. run() steps over both, and one stack frame covers the entire run of
            // characters instead of one frame per repetition.
            if (is_single_atom(body)) {
                emit({.code = op::repeat_atom, .flag = n.greedy, .a = n.min, .b = n.max});
                emit_node(body, backward);
                return;
            }
            std::uint32_t reg = std::uint32_t(m_register_count);
            // Each loop owns two registers, the number of finished iterations and the position
            // where the current one began. Nested loops get pairs of their own.
            m_register_count += 2;
            emit({.code = op::loop_init, .a = reg});
            std::uint32_t enter = emit({.code = op::loop_enter, .flag = n.greedy, .a = reg, .b = n.min, .c = n.max});
            emit({.code = op::loop_iterate,
                  .a = reg,
                  .b = std::uint32_t(n.first_group),
                  .c = std::uint32_t(n.end_group)});
            emit_node(body, backward);
            // Control goes back to loop_enter after every iteration, and that instruction alone
            // decides whether to go round again. Its exit target is known only now, after the body
            // has been emitted.
            emit({.code = op::loop_continue, .a = reg, .b = n.min, .c = enter});
            m_out->m_code[enter].d = pc();
            return;
        }
        }
    }

    std::u32string_view m_src;
    std::size_t m_pos = 0;
    bool m_ignore_case;
    std::size_t m_group_count = 0;
    std::map<std::u32string, std::size_t> m_group_names;
    std::vector<range_set> m_classes;
    std::size_t m_register_count = 0;
    ecma_regexp* m_out = nullptr;
};

std::expected<ecma_regexp, std::string> ecma_regexp::compile(std::u32string_view source, bool ignore_case) {
    try {
        return regexp_compiler{source, ignore_case}.compile();
    } catch (const syntax_error& e) {
        return std::unexpected(e.message);
    }
}

// The backtracking state. Choice points and the undo records of capture and register writes share one stack, so
// unwinding to a choice point restores exactly the state it saw; nothing recurses, whatever the input length.
struct ecma_regexp::state {
    enum class kind : std::uint8_t { choice, restore_slot, restore_register, barrier, repeat_greedy, repeat_lazy };
    // The meaning of the fields depends on type. A choice uses pc and pos. Undo records hold an
    // index in x and the old value in y. A barrier has the exit in pc, the starting position in
    // pos and 1 in x when negated. Repeats keep the continuation in pc, the current end in pos and
    // the atom's index in y; x is the lowest end for a greedy one and the repetitions still
    // allowed for a lazy one.
    struct frame {
        kind type;
        std::uint32_t pc;
        std::size_t pos;
        std::size_t x;
        std::size_t y;
    };
    std::vector<frame> stack;
    std::vector<std::size_t> barriers; // stack indices of the open lookarounds
    std::vector<std::size_t> slots;    // two per group: start and end
    std::vector<std::size_t> registers;

    void set_slot(std::size_t index, std::size_t value) {
        // Writing the same value needs no undo record, which keeps the stack shorter. Every other
        // write during a match must go through these setters, or backtracking would leave stale
        // values behind.
        if (slots[index] == value)
            return;
        stack.push_back({kind::restore_slot, 0, 0, index, slots[index]});
        slots[index] = value;
    }
    void set_register(std::size_t index, std::size_t value) {
        if (registers[index] == value)
            return;
        stack.push_back({kind::restore_register, 0, 0, index, registers[index]});
        registers[index] = value;
    }
    void undo(const frame& f) {
        if (f.type == kind::restore_slot)
            slots[f.x] = f.y;
        else if (f.type == kind::restore_register)
            registers[f.x] = f.y;
    }
};

bool ecma_regexp::is_word_at(std::u32string_view input, std::size_t index) const {
    // Positions past the end count as non-word, so \b holds at the end of the input after a word
    // character.
    if (index >= input.size())
        return false;
    char32_t c = input[index];
    return is_basic_word(c) || (m_ignore_case && is_basic_word(simple_case_fold(c)));
}

// Tests one code point and moves pos past it, to the left for a backward atom. On failure pos is
// unchanged, which the repeat code relies on when it calls this until it fails.
bool ecma_regexp::step_atom(const instruction& atom, std::u32string_view input, std::size_t& pos) const {
    char32_t c = 0;
    if (atom.backward) {
        if (pos == 0)
            return false;
        c = input[pos - 1];
    } else {
        if (pos >= input.size())
            return false;
        c = input[pos];
    }
    bool ok = false;
    switch (atom.code) {
    case op::character:
        ok = (m_ignore_case ? simple_case_fold(c) : c) == atom.a;
        break;
    case op::any:
        ok = !is_line_terminator(c);
        break;
    case op::char_class:
        ok = set_contains(m_classes[atom.a], m_ignore_case ? simple_case_fold(c) : c);
        break;
    default:
        break;
    }
    if (ok)
        pos = atom.backward ? pos - 1 : pos + 1;
    return ok;
}

// Attempts a match at one start position. It returns matched with the captures left in st.slots,
// failed when no choice is left, or out_of_steps. The caller's step counter is reduced as it goes,
// so attempts at later positions get what remains.
ecma_regexp::outcome ecma_regexp::run(std::u32string_view input, std::size_t start, state& st,
                                      std::size_t& steps_left) const {
    using kind = state::kind;
    // The state still holds what the previous match on this thread left, possibly from another
    // pattern, so everything is cleared or resized first. The vectors keep their capacity.
    st.stack.clear();
    st.barriers.clear();
    st.slots.assign((m_group_count + 1) * 2, unset);
    st.registers.assign(m_register_count, 0);

    std::uint32_t pc = 0;
    std::size_t pos = start;
    while (true) {
        if (steps_left == 0)
            return outcome::out_of_steps;
        --steps_left;
        const instruction& in = m_code[pc];
        bool ok = true;
        switch (in.code) {
        case op::character:
        case op::any:
        case op::char_class:
            ok = step_atom(in, input, pos);
            ++pc;
            break;
        case op::line_start:
            ok = pos == 0;
            ++pc;
            break;
        case op::line_end:
            ok = pos == input.size();
            ++pc;
            break;
        case op::word_boundary:
        case op::not_word_boundary: {
            bool before = pos > 0 && is_word_at(input, pos - 1);
            bool after = is_word_at(input, pos);
            ok = (before != after) == (in.code == op::word_boundary);
            ++pc;
            break;
        }
        case op::split:
            // The second branch is put on the stack and the first is run, so alternatives are
            // tried from left to right.
            st.stack.push_back({kind::choice, in.b, pos, 0, 0});
            pc = in.a;
            break;
        case op::jump:
            pc = in.a;
            break;
        case op::save:
            st.set_slot(in.a, pos);
            ++pc;
            break;
        case op::backreference: {
            std::size_t s = st.slots[in.a * 2];
            std::size_t e = st.slots[in.a * 2 + 1];
            ++pc;
            // A group that has not taken part in the match, or is still open as in "(a\1)", makes
            // the reference match the empty string instead of failing.
            if (s == unset || e == unset)
                break;
            std::size_t length = e - s;
            // Makes sure that enough input is left on the side being read, so the comparison below
            // stays within bounds.
            if (in.backward ? pos < length : input.size() - pos < length) {
                ok = false;
                break;
            }
            std::size_t from = in.backward ? pos - length : pos;
            for (std::size_t i = 0; i < length && ok; ++i) {
                char32_t x = input[s + i];
                char32_t y = input[from + i];
                ok = m_ignore_case ? simple_case_fold(x) == simple_case_fold(y) : x == y;
            }
            if (ok)
                pos = in.backward ? pos - length : pos + length;
            break;
        }
        case op::look_start:
            // The barrier marks where the lookaround's own frames begin. If its body fails,
            // backtracking arrives here and decides by the flag in x whether the assertion holds.
            st.stack.push_back({kind::barrier, in.a, pos, in.flag ? 1u : 0u, 0});
            st.barriers.push_back(st.stack.size() - 1);
            ++pc;
            break;
        case op::look_end: {
            std::size_t index = st.barriers.back();
            st.barriers.pop_back();
            // This must be a copy: the compaction below writes its first kept record over the
            // barrier's place.
            state::frame barrier = st.stack[index];
            if (barrier.x == 0) {
                // A lookaround is atomic: drop the choices made inside it, keep the undo records of its captures.
                std::size_t write = index;
                // The undo records stay in their order, so if something later fails the captures
                // set inside the lookaround are still taken back.
                for (std::size_t i = index + 1; i < st.stack.size(); ++i)
                    if (st.stack[i].type == kind::restore_slot || st.stack[i].type == kind::restore_register)
                        st.stack[write++] = st.stack[i];
                st.stack.resize(write);
                pos = barrier.pos;
                pc = barrier.pc;
            } else {
                // The body of a negative lookaround matched, so the assertion fails. Its captures
                // are undone and its choices discarded, and ok = false then backtracks to a choice
                // made before the lookaround.
                while (st.stack.size() > index + 1) {
                    st.undo(st.stack.back());
                    st.stack.pop_back();
                }
                st.stack.pop_back();
                ok = false;
            }
            break;
        }
        case op::loop_init:
            // The counter must restart whenever the loop is reached anew, as an inner loop is on
            // each pass of an outer one.
            st.set_register(in.a, 0);
            ++pc;
            break;
        case op::loop_enter: {
            std::size_t count = st.registers[in.a];
            // Below the minimum there is no choice to record, and at the maximum the loop has to
            // be left. In between, a greedy loop runs the body first and keeps the exit as the
            // fallback; a lazy one does the reverse.
            if (count < in.b) {
                ++pc;
            } else if (in.c != unbounded && count >= in.c) {
                pc = in.d;
            } else if (in.flag) {
                st.stack.push_back({kind::choice, in.d, pos, 0, 0});
                ++pc;
            } else {
                st.stack.push_back({kind::choice, pc + 1, pos, 0, 0});
                pc = in.d;
            }
            break;
        }
        case op::loop_iterate:
            st.set_register(in.a + 1, pos);
            // Captures from the previous iteration are cleared. For "(?:(a)|b)*" on "ab" the
            // second pass takes "b", so group 1 ends up unset rather than holding "a".
            for (std::size_t g = in.b; g < in.c; ++g) {
                st.set_slot(g * 2, unset);
                st.set_slot(g * 2 + 1, unset);
            }
            ++pc;
            break;
        case op::loop_continue: {
            std::size_t count = st.registers[in.a];
            // An iteration past the minimum that consumed nothing fails, which ends the loop.
            if (count >= in.b && pos == st.registers[in.a + 1]) {
                ok = false;
                break;
            }
            st.set_register(in.a, count + 1);
            pc = in.c;
            break;
        }
        case op::repeat_atom: {
            const instruction& atom = m_code[pc + 1];
            std::size_t count = 0;
            if (in.flag) {
                // Takes as many atoms as possible and notes the position after the required ones.
                // "a{2,4}" on "aaaa" ends at 4 with limit 2, so backtracking may retry at 3 and at
                // 2 but no lower.
                std::size_t limit = pos;
                while (count < in.b && step_atom(atom, input, pos)) {
                    ++count;
                    if (count == in.a)
                        limit = pos;
                }
                // The atoms taken in this inner loop are charged in one go, so a long run counts
                // against the budget.
                steps_left -= std::min(steps_left, count);
                if (count < in.a) {
                    ok = false;
                    break;
                }
                // With exactly the minimum taken there is nothing to give back, so no frame is
                // needed.
                if (count > in.a)
                    st.stack.push_back({kind::repeat_greedy, pc + 2, pos, limit, pc + 1});
            } else {
                while (count < in.a && step_atom(atom, input, pos))
                    ++count;
                if (count < in.a) {
                    ok = false;
                    break;
                }
                // A lazy repeat stops at the minimum and leaves a frame that can take more atoms
                // later. "a{1,3}?" may take 2 more; a fixed count leaves no frame.
                if (in.b > in.a)
                    st.stack.push_back(
                        {kind::repeat_lazy, pc + 2, pos, in.b == unbounded ? unset : std::size_t(in.b - in.a), pc + 1});
            }
            pc += 2;
            break;
        }
        case op::match:
            return outcome::matched;
        }
        if (ok)
            continue;

        // Backtrack to the latest choice point, undoing writes on the way.
        bool resumed = false;
        // Frames are popped until one offers another way on. Undo records above it are applied
        // first, so slots and registers are again as they were when that choice was made. Each
        // frame costs a step as well, which bounds the time spent unwinding.
        while (!resumed) {
            if (st.stack.empty())
                return outcome::failed;
            if (steps_left == 0)
                return outcome::out_of_steps;
            --steps_left;
            state::frame& f = st.stack.back();
            switch (f.type) {
            case kind::restore_slot:
            case kind::restore_register:
                st.undo(f);
                st.stack.pop_back();
                break;
            case kind::choice:
                pc = f.pc;
                pos = f.pos;
                st.stack.pop_back();
                resumed = true;
                break;
            case kind::barrier:
                // The body of the lookaround has run out of choices. For a negative one that is
                // success, and matching goes on behind it from the original position; for a
                // positive one the search backtracks further. Either way the lookaround is no
                // longer open.
                st.barriers.pop_back();
                if (f.x != 0) {
                    pc = f.pc;
                    pos = f.pos;
                    resumed = true;
                }
                st.stack.pop_back();
                break;
            case kind::repeat_greedy:
                // The frame stays on the stack between retries and gives back one atom each time,
                // until the end reaches the lowest allowed position. For a backward atom, giving
                // back moves the end to the right.
                if (f.pos == f.x) {
                    st.stack.pop_back();
                    break;
                }
                f.pos = m_code[f.y].backward ? f.pos + 1 : f.pos - 1;
                pc = f.pc;
                pos = f.pos;
                resumed = true;
                break;
            case kind::repeat_lazy: {
                // Each retry extends the run by one atom and then tries the rest of the pattern
                // again. The frame goes away when its allowance is used up or the next character
                // does not fit.
                std::size_t next = f.pos;
                if (f.x == 0 || !step_atom(m_code[f.y], input, next)) {
                    st.stack.pop_back();
                    break;
                }
                f.pos = next;
                if (f.x != unset)
                    --f.x;
                pc = f.pc;
                pos = f.pos;
                resumed = true;
                break;
            }
            }
        }
    }
}

// exec() returns this text as an error, so that a caller can tell an exhausted budget from a plain
// mismatch, which is the value false.
std::string step_budget_exceeded() {
    return "the pattern needs too many steps to match this input";
}

// Searches for the leftmost match. On true, captures has one entry per group with the whole match
// at index 0, and nullopt for a group that took no part. On false or an error captures is left as
// it was, so callers should look at it only after true.
std::expected<bool, std::string> ecma_regexp::exec(std::u32string_view input,
                                                   std::vector<capture_span>& captures) const {
    // One scratch state per thread: after the first few calls a match allocates nothing.
    thread_local state st;
    // The budget grows linearly with the input and covers all start positions together, so trying
    // many of them does not multiply the work.
    std::size_t steps_left = k_base_step_budget + k_step_budget_per_code_point * input.size();
    // The position just past the last character is tried too, so a pattern that can match the
    // empty string also succeeds on empty input.
    for (std::size_t start = 0; start <= input.size(); ++start) {
        const outcome result = run(input, start, st, steps_left);
        if (result == outcome::out_of_steps)
            return std::unexpected(step_budget_exceeded());
        if (result == outcome::matched) {
            captures.assign(m_group_count + 1, std::nullopt);
            for (std::size_t g = 0; g <= m_group_count; ++g) {
                // The positions are copied out because the next match on this thread, with
                // whichever pattern, overwrites the slots.
                std::size_t s = st.slots[g * 2];
                std::size_t e = st.slots[g * 2 + 1];
                if (s != unset && e != unset)
                    captures[g] = std::pair{s, e};
            }
            return true;
        }
        // "^" holds only at position 0, so once that attempt has failed a later start cannot
        // succeed.
        if (m_anchored)
            break;
    }
    return false;
}

std::expected<bool, std::string> ecma_regexp::test(std::u32string_view input) const {
    // The captures are thrown away; the vector is kept per thread so that its memory is reused
    // between calls. Like exec(), this finds a match anywhere in the input unless the pattern
    // itself is anchored.
    thread_local std::vector<capture_span> captures;
    return exec(input, captures);
}

} // namespace velmora::url::pattern_detail
