#include "url/glob.hpp"

#include <optional>
#include <vector>

#include "url/utf8.hpp"

namespace velmora::url {

namespace {

// An ill-formed sequence decodes to U+FFFD, which a label may also hold for real. To keep decoding one-to-one, the
// bytes of the sequence's maximal subpart (at most three) become a value above the Unicode range, so they only ever
// equal themselves.
constexpr char32_t stray_base = 0x110000;

std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        char32_t c = next_code_point(text, i);
        const std::string_view bytes = text.substr(start, i - start);
        if (c == replacement_character && bytes != "\xEF\xBF\xBD") {
            c = 0;
            for (const char b : bytes)
                c = (c << 8) | static_cast<unsigned char>(b);
            c += stray_base;
        }
        out.push_back(c);
    }
    return out;
}

struct char_range {
    char32_t first;
    char32_t last;
};

struct token {
    enum class kind { literal, any_one, any_run, one_of };

    explicit token(kind k, char32_t c = 0) : what(k), ch(c) {}

    kind what;
    char32_t ch;
    bool negated = false;
    std::vector<char_range> ranges;

    [[nodiscard]] bool matches(char32_t c) const {
        switch (what) {
        case kind::literal:
            return c == ch;
        case kind::any_one:
            return true;
        case kind::any_run:
            return false;
        case kind::one_of:
            for (const char_range& r : ranges)
                if (c >= r.first && c <= r.last)
                    return !negated;
            return negated;
        }
        return false;
    }
};

// Reads the class that starts after the "[" at `start`; nullopt when no "]" closes it.
std::optional<token> read_class(const std::vector<char32_t>& p, std::size_t& start) {
    token t(token::kind::one_of);
    std::size_t j = start;
    if (j < p.size() && p[j] == U'!') {
        t.negated = true;
        ++j;
    }
    const std::size_t members_start = j;
    while (j < p.size()) {
        if (p[j] == U']' && j > members_start) {
            start = j + 1;
            return t;
        }
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
            t.ranges.push_back({p[j], p[j + 2]});
            j += 3;
        } else {
            t.ranges.push_back({p[j], p[j]});
            ++j;
        }
    }
    return std::nullopt;
}

std::vector<token> compile(std::string_view pattern) {
    const std::vector<char32_t> p = decode_utf8(pattern);
    std::vector<token> tokens;
    std::size_t i = 0;
    while (i < p.size()) {
        const char32_t c = p[i++];
        if (c == U'*') {
            if (tokens.empty() || tokens.back().what != token::kind::any_run)
                tokens.emplace_back(token::kind::any_run);
        } else if (c == U'?') {
            tokens.emplace_back(token::kind::any_one);
        } else if (c == U'[') {
            // An unclosed bracket is an ordinary character.
            if (auto one_of = read_class(p, i))
                tokens.push_back(std::move(*one_of));
            else
                tokens.emplace_back(token::kind::literal, c);
        } else {
            tokens.emplace_back(token::kind::literal, c);
        }
    }
    return tokens;
}

} // namespace

bool glob_match(std::string_view pattern, std::string_view label) {
    // Decoding is one-to-one, so a pattern without wildcards or classes matches exactly its own bytes. Labels like
    // "main" take this road on every access check.
    if (pattern.find_first_of("*?[") == std::string_view::npos)
        return pattern == label;
    const std::vector<token> tokens = compile(pattern);
    const std::vector<char32_t> text = decode_utf8(label);

    // Every token but "*" takes exactly one character, so backtracking to the latest "*" is enough.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t t = 0;
    std::size_t s = 0;
    std::size_t star = none;
    std::size_t star_text = 0;
    while (s < text.size()) {
        if (t < tokens.size() && tokens[t].what == token::kind::any_run) {
            star = t++;
            star_text = s;
        } else if (t < tokens.size() && tokens[t].matches(text[s])) {
            ++t;
            ++s;
        } else if (star != none) {
            t = star + 1;
            s = ++star_text;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].what == token::kind::any_run)
        ++t;
    return t == tokens.size();
}

} // namespace velmora::url
