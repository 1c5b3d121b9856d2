#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "url/url.hpp"
#include "url/url_pattern_regexp.hpp"

// URL patterns after the WHATWG URL Pattern Standard (https://urlpattern.spec.whatwg.org/). The access table
// admits remote pages through them: a pattern is compiled once at start-up and then only tested, so test() on a
// parsed URL neither parses nor, for the plain shapes (literal text, a trailing wildcard), runs a regexp.
namespace velmora::url {

// The standard's URLPatternInit: a member that is absent is nullopt, which differs from the empty string.
struct url_pattern_init {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;

    bool operator==(const url_pattern_init&) const = default;
};

struct url_pattern_options {
    bool ignore_case = false;
};

// What exec() and test() accept: a URL string or an init dictionary.
using url_pattern_input = std::variant<std::string, url_pattern_init>;

struct url_pattern_component_result {
    std::string input;
    // Group names in pattern order; nullopt for an optional group that matched nothing.
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct url_pattern_result {
    std::vector<url_pattern_input> inputs;
    url_pattern_component_result protocol;
    url_pattern_component_result username;
    url_pattern_component_result password;
    url_pattern_component_result hostname;
    url_pattern_component_result port;
    url_pattern_component_result pathname;
    url_pattern_component_result search;
    url_pattern_component_result hash;
};

class url_pattern {
public:
    // The standard's constructor; every failure it throws a TypeError for is an error text here.
    [[nodiscard]] static std::expected<url_pattern, std::string> create(const url_pattern_init& init,
                                                                        url_pattern_options options = {});
    [[nodiscard]] static std::expected<url_pattern, std::string>
    create(std::string_view constructor_string, std::optional<std::string_view> base_url = std::nullopt,
           url_pattern_options options = {});
    // Either input with an optional base URL, as the script constructor takes them: a base URL given with an
    // init dictionary is an error.
    [[nodiscard]] static std::expected<url_pattern, std::string>
    create(const url_pattern_input& input, std::optional<std::string_view> base_url, url_pattern_options options);

    // The standard's "parse a constructor string": the components the string names, no base URL applied.
    [[nodiscard]] static std::expected<url_pattern_init, std::string> parse_constructor_string(std::string_view input);

    // Whether every component matches the URL's. The access check's hot path: no parsing; a regexp runs only for
    // components that are neither literal text nor literal text followed by "*". A regexp that runs out of steps
    // does not match.
    [[nodiscard]] bool test(const url& input) const;

    // The standard's exec(): nullopt when the input does not match or cannot be parsed; an error where the standard
    // throws (a base URL given with an init dictionary), and when a component's regexp runs out of steps.
    [[nodiscard]] std::expected<std::optional<url_pattern_result>, std::string>
    exec(const url_pattern_input& input, std::optional<std::string_view> base_url = std::nullopt) const;
    [[nodiscard]] std::expected<bool, std::string> test(const url_pattern_input& input,
                                                        std::optional<std::string_view> base_url = std::nullopt) const;

    // The component pattern strings, normalised.
    [[nodiscard]] const std::string& protocol() const { return m_protocol.pattern; }
    [[nodiscard]] const std::string& username() const { return m_username.pattern; }
    [[nodiscard]] const std::string& password() const { return m_password.pattern; }
    [[nodiscard]] const std::string& hostname() const { return m_hostname.pattern; }
    [[nodiscard]] const std::string& port() const { return m_port.pattern; }
    [[nodiscard]] const std::string& pathname() const { return m_pathname.pattern; }
    [[nodiscard]] const std::string& search() const { return m_search.pattern; }
    [[nodiscard]] const std::string& hash() const { return m_hash.pattern; }
    [[nodiscard]] bool has_regexp_groups() const;

    struct component {
        enum class shape {
            exact,       // literal text only: equality
            prefix_rest, // literal text, then "*": starts with the text, and the rest holds no line terminator
            general,     // anything else: the regexp
        };
        std::string pattern;
        pattern_detail::ecma_regexp regexp;
        std::vector<std::string> group_names;
        bool has_regexp_groups = false;
        shape kind = shape::general;
        std::string literal;

        [[nodiscard]] bool matches(std::string_view input) const;
        // An error when the regexp runs out of steps (see ecma_regexp::k_base_step_budget).
        [[nodiscard]] std::expected<std::optional<url_pattern_component_result>, std::string>
        exec(std::string_view input) const;
    };

private:
    url_pattern() = default;

    component m_protocol;
    component m_username;
    component m_password;
    component m_hostname;
    component m_port;
    component m_pathname;
    component m_search;
    component m_hash;
};

} // namespace velmora::url
