/*
 * Checks how UTF-8 is decoded, validated, repaired and encoded. One table pairs raw bytes with the
 * code points they must read as, and the table-driven decoding, validation and repair tests all
 * walk it, so a new row is tried by all three. Whether a row counts as valid is worked out from
 * its code points rather than stored beside them. The encoding tests use no table: one writes each
 * scalar value and reads it back through the decoder, so it depends on both directions agreeing.
 */
#include "url/utf8.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using namespace velmora::url;

struct decode_case {
    const char* name;
    // A view built from a plain literal ends at the first NUL, so a row that holds one must pass
    // its length explicitly, here and in code_points.
    std::string_view bytes;
    std::u32string_view code_points;
};

// Ill-formed input reads as one U+FFFD per maximal subpart: the longest prefix of a well-formed sequence, or one byte.
constexpr decode_case decode_cases[] = {
    {"empty", "", U""},
    {"ascii", "a\x7F", U"a\x7F"},
    {"nul", std::string_view("\0", 1), std::u32string_view(U"\0", 1)},
    {"smallest and largest two-byte forms", "\xC2\x80\xDF\xBF", U"\u0080\u07FF"},
    {"smallest and largest three-byte forms", "\xE0\xA0\x80\xEF\xBF\xBF", U"\u0800\uFFFF"},
    {"three-byte forms next to the surrogates", "\xED\x9F\xBF\xEE\x80\x80", U"\uD7FF\uE000"},
    {"smallest and largest four-byte forms", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", U"\U00010000\U0010FFFF"},
    {"a real replacement character", "\xEF\xBF\xBD", U"\uFFFD"},
    {"overlong two-byte forms", "\xC0\x80\xC1\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"overlong three-byte form", "\xE0\x9F\xBF", U"\uFFFD\uFFFD\uFFFD"},
    {"overlong four-byte form", "\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"truncated overlong four-byte form", "\xF0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},
    {"high surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
    {"low surrogate", "\xED\xBF\xBF", U"\uFFFD\uFFFD\uFFFD"},
    {"just above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"lead bytes that start nothing", "\xF5\x80\xF8\xFE\xFF", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"truncated two-byte form", "\xC3", U"\uFFFD"},
    {"truncated three-byte form", "\xE2\x82", U"\uFFFD"},
    {"truncated four-byte form", "\xF0\x9F\x98", U"\uFFFD"},
    {"truncated largest four-byte form", "\xF4\x8F\xBF", U"\uFFFD"},
    {"truncated form before ASCII", "\xF0\x9F\x98z", U"\uFFFDz"},
    {"truncated form before a lead byte", "\xE2\x82\xE2\x82\xAC", U"\uFFFD\u20AC"},
    {"ASCII byte inside a form", "\xC3(\xA9", U"\uFFFD(\uFFFD"},
    {"lone continuation bytes", "\x80\xBF", U"\uFFFD\uFFFD"},
    {"continuation byte after a complete form", "\xC3\xA9\xA9", U"\u00E9\uFFFD"},
    {"the Unicode standard's example",
     "a\xF1\x80\x80\xE1\x80\xC2"
     "b\x80"
     "c\x80\xBF"
     "d",
     U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
    // Long ASCII runs, which are skipped eight bytes at a time.
    {"form across a word boundary", "abcdefg\xC3\xA9hijklmnop", U"abcdefg\u00E9hijklmnop"},
    {"error after a long ASCII run", "abcdefghijklmnop\xFFq", U"abcdefghijklmnop\uFFFDq"},
    {"error at the start of a word", "abcdefgh\xFFijklmnop", U"abcdefgh\uFFFDijklmnop"},
    {"error at the end of a long ASCII run", "0123456789abcdef\xC3", U"0123456789abcdef\uFFFD"},
};

// The exception matches the whole byte string, so a row mixing a real U+FFFD with other text would
// be taken for ill-formed.
bool is_well_formed(const decode_case& c) {
    // Every U+FFFD of the table stands for ill-formed bytes, except the one spelled out as its own encoding.
    return c.code_points.find(replacement_character) == std::u32string_view::npos || c.bytes == "\xEF\xBF\xBD";
}

TEST(utf8_decoding, reads_each_ill_formed_maximal_subpart_as_one_replacement_character) {
    for (const decode_case& c : decode_cases) {
        SCOPED_TRACE(c.name);
        std::u32string read;
        // The loop has no step of its own, because next_code_point moves i past the bytes it read.
        for (std::size_t i = 0; i < c.bytes.size();) {
            const std::size_t before = i;
            read.push_back(next_code_point(c.bytes, i));
            // Without progress the loop would never end, so this has to stop the test rather than
            // just record a failure.
            ASSERT_GT(i, before);
            ASSERT_LE(i, c.bytes.size());
        }
        EXPECT_EQ(read, c.code_points);
        EXPECT_EQ(to_utf32(c.bytes), c.code_points);
    }
}

TEST(utf8_decoding, appends_code_points_after_what_the_buffer_holds) {
    std::u32string buffer = U"x";
    // C3 A9 reads as U+00E9 and the lone FF as U+FFFD, both placed after the "x" already there.
    append_utf32(buffer, "\xC3\xA9\xFF");
    EXPECT_EQ(buffer, U"x\u00E9\uFFFD");
}

TEST(utf8_validation, accepts_only_well_formed_text) {
    for (const decode_case& c : decode_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), is_well_formed(c));
    }
}

TEST(utf8_repair, writes_the_replacement_character_for_each_maximal_subpart_and_keeps_the_rest) {
    for (const decode_case& c : decode_cases) {
        SCOPED_TRACE(c.name);
        const std::string repaired = to_valid_utf8(c.bytes);
        // The expected text is the row's code points encoded again, so E2 82 must come back as EF
        // BF BD, one replacement for the two bytes.
        EXPECT_EQ(repaired, to_utf8(c.code_points));
        EXPECT_TRUE(is_valid_utf8(repaired));
        // Well-formed bytes are left as they are.
        EXPECT_TRUE(!is_well_formed(c) || repaired == c.bytes);
    }
}

TEST(utf8_encoding, round_trips_every_unicode_scalar_value) {
    std::string text;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates D800 to DFFF are not scalar values and have no UTF-8 form, so the count jumps
        // over them.
        if (cp == 0xD800)
            cp = 0xE000;
        text.clear();
        append_utf8(text, cp);
        std::size_t i = 0;
        const char32_t read = next_code_point(text, i);
        // Comparing i with the size catches an encoding that leaves bytes behind after the first
        // code point.
        if (read != cp || i != text.size() || !is_valid_utf8(text)) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp);
            // Stops at the first mismatch, since one mistake could otherwise report over a million
            // failures.
            return;
        }
    }
}

TEST(utf8_encoding, uses_the_shortest_form) {
    // The four characters take one, two, three and four bytes in turn.
    EXPECT_EQ(to_utf8(U"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

} // namespace
