#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The regular expressions behind URL patterns: ECMAScript syntax with the "v" flag (and "i" for ignoreCase),
// matched over code points. We carry our own backtracking engine instead of std::regex: std::regex recurses once
// per input character (a 100 000 character URL overflows an 8 MiB stack), and it has no named groups, no
// lookbehind and no class set operations, all of which patterns may use.
namespace velmora::url::pattern_detail {

// Unicode character data (url_pattern_unicode.cpp).
[[nodiscard]] bool is_id_start(char32_t c);
[[nodiscard]] bool is_id_continue(char32_t c);
[[nodiscard]] char32_t simple_case_fold(char32_t c);
struct case_fold_pair {
    char32_t from;
    char32_t to;
};
[[nodiscard]] std::span<const case_fold_pair> case_fold_pairs();

// [begin, end) in code points; nullopt for a group that took no part in the match.
using capture_span = std::optional<std::pair<std::size_t, std::size_t>>;

// The error text of a match that ran out of steps.
[[nodiscard]] std::string step_budget_exceeded();

class ecma_regexp {
public:
    // Fails with a short description for what a "v"-flag RegExp constructor rejects, and for the few constructs
    // this engine does not carry (\p{...}, \q{...}, modifier groups).
    [[nodiscard]] static std::expected<ecma_regexp, std::string> compile(std::u32string_view source, bool ignore_case);

    // A backtracking engine can take exponential time: "(.*)(.*)(.*)...r" tries every split of the input. Each
    // match may run this many steps, plus as many per input code point; past that it stops with an error rather
    // than hold a thread for minutes. Ordinary patterns need a few steps per code point.
    static constexpr std::size_t k_base_step_budget = 1'000'000;
    static constexpr std::size_t k_step_budget_per_code_point = 1'000;

    // RegExpBuiltinExec from index 0 without the global and sticky flags. On a match `captures` holds the whole
    // match at 0 and one entry per capturing group. Fails with step_budget_exceeded() when the match runs out of
    // steps.
    [[nodiscard]] std::expected<bool, std::string> exec(std::u32string_view input,
                                                        std::vector<capture_span>& captures) const;
    [[nodiscard]] std::expected<bool, std::string> test(std::u32string_view input) const;

    // Capturing groups, the whole match not counted.
    [[nodiscard]] std::size_t group_count() const { return m_group_count; }

    enum class op : std::uint8_t {
        character,
        any,
        char_class,
        line_start,
        line_end,
        word_boundary,
        not_word_boundary,
        split,
        jump,
        save,
        backreference,
        look_start,
        look_end,
        loop_init,
        loop_enter,
        loop_iterate,
        loop_continue,
        repeat_atom,
        match
    };

    struct instruction {
        op code = op::match;
        bool backward = false; // consumes the code point before the position (inside lookbehind)
        bool flag = false;     // greedy for loops and repeats, negative for lookarounds
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::uint32_t c = 0;
        std::uint32_t d = 0;
    };

    using range_set = std::vector<std::pair<char32_t, char32_t>>;

private:
    struct state;
    enum class outcome : std::uint8_t { matched, failed, out_of_steps };
    outcome run(std::u32string_view input, std::size_t start, state& st, std::size_t& steps_left) const;
    bool step_atom(const instruction& atom, std::u32string_view input, std::size_t& pos) const;
    bool is_word_at(std::u32string_view input, std::size_t index) const;

    std::vector<instruction> m_code;
    std::vector<range_set> m_classes;
    std::size_t m_group_count = 0;
    std::size_t m_register_count = 0;
    bool m_ignore_case = false;
    bool m_anchored = false;

    friend class regexp_compiler;
};

} // namespace velmora::url::pattern_detail
