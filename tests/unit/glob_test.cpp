/*
 * Pins down the rules of glob_match with tables of pattern, label and expected answer. Each test
 * passes one table to a shared helper, which tries every row and names the failing one. The tables
 * go from plain text through wildcards and bracket classes to malformed patterns and broken UTF-8.
 */
#include "url/glob.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using velmora::url::glob_match;

struct glob_case {
    std::string pattern;
    std::string label;
    bool matches;
};

void expect_cases(const std::vector<glob_case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("pattern \"" + c.pattern + "\" label \"" + c.label + "\"");
        EXPECT_EQ(glob_match(c.pattern, c.label), c.matches);
    }
}

TEST(label_glob, matches_plain_text_only_as_the_whole_label_and_case_sensitively) {
    expect_cases({
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", "xmain", false},
        {"main", "", false},
        {"", "", true},
        {"", "a", false},
        {"Ä", "ä", false},
        {"fenêtre/∂", "fenêtre/∂", true},
        // No escapes: a backslash is an ordinary character.
        {"\\*", "\\x", true},
        {"\\*", "*", false},
    });
}

TEST(label_glob, lets_a_star_match_any_run_including_slashes) {
    // A star may match nothing, so "main*" accepts "main". The row with 200 letters has about 64
    // million ways to place its four a's, so a matcher that retried every earlier star would take
    // very long to reject it.
    expect_cases({
        {"*", "", true},
        {"*", "a/b:c_d", true},
        {"main*", "main", true},
        {"main*", "main/sub", true},
        {"a*b", "a/x/b", true},
        {"a*b", "a/x/bc", false},
        {"*a*b*c", "xxaxbxc", true},
        {"*a*b*c", "xxaxbx", false},
        {"**", "x", true},
        {"*a*a*a*a*b", std::string(200, 'a'), false},
        {"*/*", "panel/settings", true},
        {"*/*", "panel", false},
    });
}

TEST(label_glob, lets_a_question_mark_match_exactly_one_character_of_any_width) {
    expect_cases({
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"?", "é", true},
        {"??", "é", false},
        {"m?in", "m🙂in", true},
        {"m??in", "m🙂in", false},
        {"?", "/", true},
    });
}

TEST(label_glob, matches_one_character_of_a_bracket_class) {
    // A "]" right after "[" or "[!" is a member, not the end, and a final "-" is literal. Ranges
    // compare whole characters, so "ê" lies between "é" and "ë".
    expect_cases({
        {"[!a]", "b", true},   {"[!a]", "a", false},  {"[!a]", "", false},    {"[!a]", "bb", false},
        {"[!a]", "é", true},   {"[ab]x", "bx", true}, {"[ab]x", "cx", false}, {"[a-c]", "b", true},
        {"[a-c]", "d", false}, {"[!a-c]", "d", true}, {"[é-ë]", "ê", true},   {"[é-ë]", "e", false},
        {"[]a]", "]", true},   {"[!]a]", "]", false}, {"[!]a]", "b", true},   {"[a-]", "-", true},
        {"[*]", "*", true},    {"[*]", "x", false},   {"[?]", "x", false},
    });
}

TEST(label_glob, treats_an_unclosed_bracket_as_an_ordinary_character) {
    // In "[]" the "]" counts as a first member, so nothing closes the class and both characters
    // are matched literally.
    expect_cases({
        {"[", "[", true},
        {"[ab", "[ab", true},
        {"[ab", "a", false},
        {"[]", "[]", true},
        {"[!]", "[!]", true},
    });
}

TEST(label_glob, counts_each_maximal_subpart_of_broken_utf8_as_one_character_equal_only_to_itself) {
    // F0 9F 98 is the start of a valid four-byte sequence and counts as one character, but ED
    // can't be followed by A0, so ED A0 80 counts as three. Replacing broken bytes with U+FFFD
    // before matching would make FF equal FE and fail these rows.
    expect_cases({
        {"?", "\xff", true},
        {"\xff", "\xff", true},
        {"\xff", "\xfe", false},
        {"?", "\xc3", true},
        {"??", "\xc3\x28", true},
        {"?", "\xed\xa0\x80", false},
        {"???", "\xed\xa0\x80", true},
        {"?", "\xf0\x9f\x98", true},
        {"???", "\xf0\x9f\x98", false},
        {"?z", "\xe2\x82z", true},
        {"[!a]", "\xff", true},
        {"*\xff", "a\xfe", false},
        {"[\xff]", "\xfe", false},
        {"*\xf0\x9f\x98", "a\xf0\x9f\x99", false},
        {"*\xf0\x9f\x98", "a\xf0\x9f\x98", true},
        {"*\xef\xbf\xbd", "a\xff", false},
        {"*\xff", "a\xef\xbf\xbd", false},
        {"*\xef\xbf\xbd", "a\xef\xbf\xbd", true},
    });
}

} // namespace
