/*
 * Feeds the URL pattern cases of a JSON data file to url_pattern and compares the outcome with
 * what the data expects, then checks hand-written patterns and the regexp engine underneath.
 * load_cases repairs the text and parses it; run_case then builds a pattern from a case, compares
 * its component strings, matches the inputs with test() and exec(), and compares the captures.
 * What the data leaves out is derived by expected_pattern_string. Later tests fix which URLs a
 * host pattern admits, that costly matches end in an error, and which expressions ecma_regexp
 * accepts. Helpers shared by the tests hold no mutable state, so the tests can run in any order.
 */
#include "url/url_pattern.hpp"

#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using json = nlohmann::json;
using velmora::url::url_pattern;
using velmora::url::url_pattern_component_result;
using velmora::url::url_pattern_init;
using velmora::url::url_pattern_input;
using velmora::url::url_pattern_options;
using velmora::url::url_pattern_result;

// ---------------------------------------------------------------------------------------------------------------
// The Web Platform Tests data, run the way the harness script beside it in that project runs it.

// Cases we knowingly fail, with the reason. Each is printed on every run.
const std::map<std::size_t, std::string_view> excluded_cases{};

// These names serve both as JSON keys and as keys of the lookup tables below, which throw on a
// name they lack. A name added here therefore needs an entry in member, pattern_string,
// component_result and the table in expected_pattern_string. The order decides which mismatch of a
// case is reported first.
constexpr std::array<std::string_view, 8> component_names{"protocol", "username", "password", "hostname",
                                                          "port",     "pathname", "search",   "hash"};

// A script hands the pattern USVStrings: a lone surrogate escape in the data reaches it as U+FFFD. The JSON reader
// rejects lone surrogates, so they are replaced in the text before it is read.
std::string replace_lone_surrogates(std::string_view text) {
    auto code_unit_at = [&](std::size_t i) -> int {
        // The length test comes first, so the look-ahead below may ask for a position at or past
        // the end of the text and simply gets -1.
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
            return -1;
        int value = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            char c = text[k];
            // Setting bit 0x20 turns an ASCII capital into its small letter, so "D" and "d" both
            // give 13.
            int digit = c >= '0' && c <= '9'                     ? c - '0'
                        : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                 : -1;
            if (digit < 0)
                return -1;
            // For "D800" the value runs 13, 216, 3456, 55296, which is 0xD800.
            value = value * 16 + digit;
        }
        return value;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out.push_back(text[i++]);
            continue;
        }
        int unit = code_unit_at(i);
        if (unit < 0) {
            out.append(text.substr(i, 2)); // any other escape, "\\" included, passes whole
            i += 2;
            continue;
        }
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        int next = code_unit_at(i + 6);
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            out.append(text.substr(i, 12));
            i += 12;
        } else {
            out.append(high || low ? std::string_view("\\uFFFD") : text.substr(i, 6));
            i += 6;
        }
    }
    return out;
}

// The directory macro has to be a string literal, since it is joined to the path at compile time.
// A file that can't be opened gives empty text, which json::parse rejects by throwing, so the
// calling test fails instead of passing over zero cases.
json load_cases() {
    std::ifstream file(VELMORA_TESTDATA_DIR "/wpt/urlpatterntestdata.json", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(replace_lone_surrogates(text.str()));
}

// Returns a pointer to a data member, which callers apply with .* to read or write that field of
// an init they hold. An unknown name throws from at(), so names taken from the data have to be
// filtered first, as init_from_json does.
std::optional<std::string> url_pattern_init::*member(std::string_view name) {
    static const std::map<std::string_view, std::optional<std::string> url_pattern_init::*> members{
        {"protocol", &url_pattern_init::protocol}, {"username", &url_pattern_init::username},
        {"password", &url_pattern_init::password}, {"hostname", &url_pattern_init::hostname},
        {"port", &url_pattern_init::port},         {"pathname", &url_pattern_init::pathname},
        {"search", &url_pattern_init::search},     {"hash", &url_pattern_init::hash},
        {"baseURL", &url_pattern_init::base_url}};
    return members.at(name);
}

// The table holds pointers to the getters, and the reference a getter returns is handed on without
// a copy, so it must not be used after the pattern is gone.
const std::string& pattern_string(const url_pattern& pattern, std::string_view name) {
    static const std::map<std::string_view, const std::string& (url_pattern::*)() const> getters{
        {"protocol", &url_pattern::protocol}, {"username", &url_pattern::username},
        {"password", &url_pattern::password}, {"hostname", &url_pattern::hostname},
        {"port", &url_pattern::port},         {"pathname", &url_pattern::pathname},
        {"search", &url_pattern::search},     {"hash", &url_pattern::hash}};
    return (pattern.*getters.at(name))();
}

// The reference points into result, which has to outlive its use.
const url_pattern_component_result& component_result(const url_pattern_result& result, std::string_view name) {
    static const std::map<std::string_view, url_pattern_component_result url_pattern_result::*> members{
        {"protocol", &url_pattern_result::protocol}, {"username", &url_pattern_result::username},
        {"password", &url_pattern_result::password}, {"hostname", &url_pattern_result::hostname},
        {"port", &url_pattern_result::port},         {"pathname", &url_pattern_result::pathname},
        {"search", &url_pattern_result::search},     {"hash", &url_pattern_result::hash}};
    return result.*members.at(name);
}

// A dictionary member that is not a component (ignoreCase passed where an init is expected) is ignored, as the
// bindings ignore unknown members.
url_pattern_init init_from_json(const json& object) {
    url_pattern_init init;
    // The name check has to come before member(), which throws on a key it doesn't know. A value
    // that isn't a string is skipped as well, and a member missing from the object keeps its
    // default.
    for (const auto& [key, value] : object.items())
        if (value.is_string() && (key == "baseURL" || std::find(component_names.begin(), component_names.end(), key) !=
                                                          component_names.end()))
            init.*member(key) = value.get<std::string>();
    return init;
}

// Picks the variant alternative by JSON type: a string stays text, and anything else is read as a
// dictionary of components.
url_pattern_input input_from_json(const json& value) {
    if (value.is_string())
        return value.get<std::string>();
    return init_from_json(value);
}

std::optional<velmora::url::url> parse_url(const std::string& text) {
    return velmora::url::parse(text);
}

// The component pattern string the harness expects when the case does not name it.
std::string expected_pattern_string(const json& entry, std::string_view component) {
    // value() returns a new json object by value; binding it to a const reference keeps it alive
    // to the end of the function. The same holds for the other references bound to value() here.
    const json& expected_obj = entry.value("expected_obj", json::object());
    // What the case spells out wins over the rules below. It has to, because they repeat the
    // init's text verbatim and can't foresee a pattern string that construction normalises.
    if (expected_obj.is_object() && expected_obj.contains(component))
        return expected_obj[std::string(component)].get<std::string>();

    // operator[] on a const json requires the key to exist, so each case in the data must have
    // "pattern".
    const json& args = entry["pattern"];
    std::optional<velmora::url::url> base;
    // The base comes from a non-empty baseURL in the dictionary, otherwise from a string in second
    // place. If neither is there, or the text doesn't parse, base stays empty and the wildcard at
    // the end applies.
    if (!args.empty() && args[0].is_object() && args[0].contains("baseURL") && args[0]["baseURL"] != "")
        base = parse_url(args[0]["baseURL"].get<std::string>());
    else if (args.size() > 1 && args[1].is_string())
        base = parse_url(args[1].get<std::string>());

    static const std::map<std::string_view, std::vector<std::string_view>> earlier{
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}}};

    // This has to be asked before the wildcard and base rules, which would otherwise answer "*" or
    // a part of the base for a component the case declares empty.
    const json& empty = entry.value("exactly_empty_components", json::array());
    if (std::find(empty.begin(), empty.end(), component) != empty.end())
        return "";
    // An empty string in the init doesn't count as a value here; it falls through to the rules
    // below.
    if (!args.empty() && args[0].is_object() && args[0].contains(component) && args[0][std::string(component)] != "")
        return args[0][std::string(component)].get<std::string>();
    if (!args.empty() && args[0].is_object()) {
        for (auto c : earlier.at(component))
            if (args[0].contains(c))
                return "*";
    }
    // User name and password are never inherited from a base URL, so they end at "*" even when the
    // base carries them.
    if (base && component != "username" && component != "password") {
        if (component == "protocol")
            return base->scheme;
        if (component == "hostname")
            return base->hostname();
        if (component == "port")
            return base->port_text();
        if (component == "pathname")
            return base->pathname();
        if (component == "search")
            return base->query.value_or("");
        return base->fragment.value_or("");
    }
    return "*";
}

// Runs one case; returns what went wrong, or nothing.
std::optional<std::string> run_case(const json& entry) {
    // The checks run in the order construction, component strings, test() and exec(), inputs,
    // captures. The first mismatch ends the case, since the later checks build on the earlier
    // ones, such as dereferencing the pattern.
    const json& args = entry["pattern"];
    url_pattern_input input = args.empty() ? url_pattern_input{url_pattern_init{}} : input_from_json(args[0]);
    std::optional<std::string> base;
    url_pattern_options options;
    if (args.size() > 1) {
        // (input, options) or (input, baseURL, options); a dictionary in the base URL's place becomes its
        // string form, "[object Object]", which is no URL.
        if (args.size() == 2 && args[1].is_object())
            options.ignore_case = args[1].value("ignoreCase", false);
        else
            base = args[1].is_string() ? args[1].get<std::string>() : std::string("[object Object]");
        // With three arguments the options come last, behind the base URL. If they are absent or
        // not an object, ignore_case keeps its default.
        if (args.size() > 2 && args[2].is_object())
            options.ignore_case = args[2].value("ignoreCase", false);
    }
    auto pattern = url_pattern::create(input, base, options);
    // A missing expected_obj yields null, which differs from "error". When an error is expected
    // the case ends here, because there is no pattern left to match with.
    if (entry.value("expected_obj", json()) == "error")
        return pattern ? std::optional<std::string>("constructed, expected an error") : std::nullopt;
    if (!pattern)
        return "construction failed: " + pattern.error();

    for (auto component : component_names) {
        std::string expected = expected_pattern_string(entry, component);
        if (pattern_string(*pattern, component) != expected)
            return "pattern." + std::string(component) + " is \"" + pattern_string(*pattern, component) +
                   "\", expected \"" + expected + "\"";
    }

    const json& inputs = entry.value("inputs", json::array());
    // A case without inputs matches against an empty dictionary, the counterpart of calling test()
    // with no argument.
    url_pattern_input match_input = inputs.empty() ? url_pattern_input{url_pattern_init{}} : input_from_json(inputs[0]);
    std::optional<std::string> match_base;
    if (inputs.size() > 1)
        match_base = inputs[1].get<std::string>();
    // The same arguments go to both calls, and the checks below hold both to the one expected
    // outcome.
    auto tested = pattern->test(match_input, match_base);
    auto executed = pattern->exec(match_input, match_base);

    const json& expected_match = entry["expected_match"];
    // Here "error" means that matching itself must fail, which differs from finding no match. If
    // either call succeeds, the case fails.
    if (expected_match == "error") {
        if (tested || executed)
            return std::string("matching succeeded, expected an error");
        return std::nullopt;
    }
    if (!tested || !executed)
        return "matching failed: " + (tested ? executed.error() : tested.error());
    // The data gives an object for a match and a non-object for none, so is_object() is the
    // expected answer of test().
    if (*tested != expected_match.is_object())
        return std::string("test() is ") + (*tested ? "true" : "false");
    if (!expected_match.is_object())
        return executed->has_value() ? std::optional<std::string>("exec() matched, expected no match") : std::nullopt;
    if (!executed->has_value())
        return std::string("exec() did not match");
    // One dereference goes through the layer that holds an error, the other through the one that
    // is empty on no match; both were checked above. The reference stays valid because executed
    // lives to the end of the function.
    const url_pattern_result& result = **executed;

    // Unless the case says otherwise, exec() has to report the very inputs it was given.
    const json& expected_inputs = expected_match.contains("inputs") ? expected_match["inputs"] : inputs;
    // With no inputs the call above still passed one empty dictionary, so the result holds one
    // entry rather than none.
    std::size_t expected_input_count = expected_inputs.empty() ? 1 : expected_inputs.size();
    if (result.inputs.size() != expected_input_count)
        return "exec() inputs has " + std::to_string(result.inputs.size()) + " entries";
    for (std::size_t i = 0; i < expected_inputs.size(); ++i) {
        const json& want = expected_inputs[i];
        if (want.is_string()) {
            // get_if gives null when the variant holds the other alternative, so an input of the
            // wrong kind is reported as a mismatch instead of throwing.
            const auto* got = std::get_if<std::string>(&result.inputs[i]);
            if (!got || *got != want.get<std::string>())
                return "exec() inputs[" + std::to_string(i) + "] differs";
            continue;
        }
        const auto* got = std::get_if<url_pattern_init>(&result.inputs[i]);
        if (!got)
            return "exec() inputs[" + std::to_string(i) + "] is not a dictionary";
        // Members are compared as optionals, so a missing one and an empty string count as
        // different.
        url_pattern_init want_init = init_from_json(want);
        for (auto component : component_names)
            if ((*got).*member(component) != want_init.*member(component))
                return "exec() inputs[" + std::to_string(i) + "]." + std::string(component) + " differs";
    }

    const json& empty = entry.value("exactly_empty_components", json::array());
    for (auto component : component_names) {
        json want = expected_match.value(component, json());
        // A component the data omits is expected to have matched an empty input. A "*" then still
        // captures group "0" as "", so that is the default; a component listed as exactly empty
        // has no wildcard and hence no groups. Null is also what value() returns for a missing
        // key, so both spellings end up here.
        if (want.is_null()) {
            want = {{"input", ""}, {"groups", json::object()}};
            if (std::find(empty.begin(), empty.end(), component) == empty.end())
                want["groups"]["0"] = "";
        }
        const url_pattern_component_result& got = component_result(result, component);
        if (got.input != want["input"].get<std::string>())
            return "exec()." + std::string(component) + ".input is \"" + got.input + "\"";
        std::map<std::string, std::optional<std::string>> got_groups(got.groups.begin(), got.groups.end());
        std::map<std::string, std::optional<std::string>> want_groups;
        // Null in the data stands for a group that took no part in the match, which differs from
        // one that matched the empty string.
        for (const auto& [name, value] : want["groups"].items())
            want_groups[name] = value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
        // Putting the groups into a map makes their order irrelevant but also merges equal names.
        // Two entries named "0" would shrink to one, and comparing the sizes catches that.
        if (got_groups != want_groups || got_groups.size() != got.groups.size()) {
            std::string text = "exec()." + std::string(component) + ".groups is {";
            for (const auto& [name, value] : got.groups)
                text += " " + name + ": " + (value ? "\"" + *value + "\"" : std::string("undefined"));
            return text + " }";
        }
    }
    return std::nullopt;
}

TEST(url_pattern_wpt, passes_every_case_of_the_web_platform_tests_that_is_not_excluded) {
    json cases = load_cases();
    ASSERT_TRUE(cases.is_array());
    std::size_t passed = 0;
    // The index is the case's position in the data file and also the key of excluded_cases, so
    // updating the data can shift which case an exclusion refers to.
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const json& entry = cases[index];
        std::string name = "#" + std::to_string(index) + " pattern " + entry["pattern"].dump() + " inputs " +
                           entry.value("inputs", json::array()).dump();
        // Excluded cases run too. That is how one that has begun to pass gets noticed, and it then
        // counts as passed.
        auto failure = run_case(entry);
        if (!failure)
            ++passed;
        if (auto excluded = excluded_cases.find(index); excluded != excluded_cases.end()) {
            std::cout << "excluded " << name << ": " << excluded->second
                      << (failure ? "" : " (it passes now: drop the exclusion)") << "\n";
            continue;
        }
        // ADD_FAILURE records the failure and goes on, so one run shows all failing cases and the
        // total below.
        if (failure)
            ADD_FAILURE() << name << ": " << *failure;
    }
    std::cout << "urlpatterntestdata: " << passed << " of " << cases.size() << " cases pass" << std::endl;
}

// The access check tests parsed URLs without exec(); over every URL string of the data, both must agree.
TEST(url_pattern_wpt, tests_a_parsed_url_as_exec_tests_its_text) {
    json cases = load_cases();
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const json& entry = cases[index];
        const json& inputs = entry.value("inputs", json::array());
        // A parsed URL can be compared with its text only where the input is text, so dictionary
        // inputs and missing inputs drop out, as do patterns that must not construct.
        if (entry.value("expected_obj", json()) == "error" || inputs.empty() || !inputs[0].is_string())
            continue;
        const json& args = entry["pattern"];
        url_pattern_input input = args.empty() ? url_pattern_input{url_pattern_init{}} : input_from_json(args[0]);
        std::optional<std::string> base;
        if (args.size() > 1 && args[1].is_string())
            base = args[1].get<std::string>();
        url_pattern_options options;
        // The options can stand in second or third place, so the last argument is taken if it is
        // an object.
        if (args.size() > 1 && args.back().is_object())
            options.ignore_case = args.back().value("ignoreCase", false);
        auto pattern = url_pattern::create(input, base, options);
        // Whether construction ought to succeed is judged by the test above; here such a case has
        // nothing to compare.
        if (!pattern)
            continue;
        std::optional<velmora::url::url> match_base;
        if (inputs.size() > 1)
            match_base = parse_url(inputs[1].get<std::string>());
        // The base is handed over by pointer, with null for none, so match_base has to stay alive
        // during the call.
        auto parsed = velmora::url::parse(inputs[0].get<std::string>(), match_base ? &*match_base : nullptr);
        if (!parsed)
            continue;
        SCOPED_TRACE("#" + std::to_string(index) + " " + entry["pattern"].dump() + " " + inputs.dump());
        auto executed =
            pattern->exec(inputs[0].get<std::string>(),
                          inputs.size() > 1 ? std::optional<std::string_view>(inputs[1].get_ref<const std::string&>())
                                            : std::nullopt);
        // ASSERT leaves the whole test, not just this round of the loop, so an error from exec()
        // ends the comparison at that case.
        ASSERT_TRUE(executed.has_value());
        EXPECT_EQ(pattern->test(*parsed), executed->has_value());
    }
}

// ---------------------------------------------------------------------------------------------------------------
// What the access table relies on: its remote entry is made of the maker's host and "/*", with "*" for the search
// and hash.

url_pattern remote_entry_pattern() {
    // The ASSERT macros return without a value and so can't stand in a function that returns a
    // pattern; the checks here are therefore EXPECT.
    auto init = url_pattern::parse_constructor_string("https://app.example.com/*");
    EXPECT_TRUE(init.has_value());
    // Setting both fields makes the result independent of what the constructor string parser
    // leaves in them.
    init->search = "*";
    init->hash = "*";
    auto pattern = url_pattern::create(*init);
    EXPECT_TRUE(pattern.has_value()) << pattern.error();
    return std::move(*pattern);
}

TEST(url_pattern, reads_the_access_table_pattern_into_its_components) {
    url_pattern pattern = remote_entry_pattern();
    EXPECT_EQ(pattern.protocol(), "https");
    EXPECT_EQ(pattern.hostname(), "app.example.com");
    // The string names no port, and the empty pattern matches a URL whose port is absent. Parsing
    // drops ":443" from an https URL, which is why the default port is admitted and others aren't.
    EXPECT_EQ(pattern.port(), "");
    EXPECT_EQ(pattern.pathname(), "/*");
    EXPECT_EQ(pattern.search(), "*");
    EXPECT_EQ(pattern.hash(), "*");
    EXPECT_FALSE(pattern.has_regexp_groups());
}

TEST(url_pattern, admits_any_path_query_and_fragment_on_the_host_at_its_default_port_only) {
    url_pattern pattern = remote_entry_pattern();
    struct case_t {
        std::string_view url;
        bool admitted;
    };
    const case_t cases[] = {
        {"https://app.example.com/", true},
        {"https://app.example.com", true},
        {"https://app.example.com/app", true},
        {"https://app.example.com/app/deep/page.html?x=1&y=%20#section", true},
        {"https://APP.example.com/app", true},
        {"https://app.example.com:443/app", true},
        {"https://app.example.com/%0A", true},
        {"https://app.example.com:8443/app", false},
        {"https://app.example.com:80/app", false},
        {"http://app.example.com/app", false},
        {"wss://app.example.com/app", false},
        {"https://example.com/app", false},
        {"https://evil.app.example.com/app", false},
        {"https://app.example.com.evil.test/app", false},
        {"https://app.example.co/app", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = velmora::url::parse(c.url);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(pattern.test(*parsed), c.admitted);
        // The same answer is required from the overload that takes text and parses it itself.
        EXPECT_EQ(pattern.test(std::string(c.url)), c.admitted);
    }
}

TEST(url_pattern, reports_which_components_carry_regexp_groups) {
    struct case_t {
        std::string_view pathname;
        bool has_regexp_groups;
    };
    // Just a written-out expression in parentheses counts. A plain ":id", the wildcard and an
    // optional group of fixed text do not, although the first two capture something.
    const case_t cases[] = {{"/*", false}, {"/:id", false}, {"/:id(\\d+)", true}, {"/(a|b)", true}, {"/{x}?", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pathname);
        url_pattern_init init;
        init.pathname = std::string(c.pathname);
        auto pattern = url_pattern::create(init);
        ASSERT_TRUE(pattern.has_value()) << pattern.error();
        EXPECT_EQ(pattern->has_regexp_groups(), c.has_regexp_groups);
    }
}

TEST(url_pattern, refuses_a_url_whose_match_would_backtrack_for_minutes) {
    // The hostname "*******************+r" is twenty greedy groups before a letter: without a step budget every
    // split of the host is tried, over fifteen seconds for one short URL.
    auto pattern = url_pattern::create(std::string_view("***:*******************+r/"));
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    // None of these hosts ends in "r", so no way of splitting them among the groups can succeed
    // and the search would have to go through them all.
    const std::string_view urls[] = {
        "https://example.com/",
        "https://app.velmora.example/app",
        "http://127.0.0.1:38080/app",
    };
    for (const auto url : urls) {
        SCOPED_TRACE(url);
        const auto parsed = velmora::url::parse(url);
        ASSERT_TRUE(parsed.has_value());
        // The overload for a parsed URL has to come out false here, so the URL isn't admitted,
        // while the ones taking text hand the error to the caller.
        EXPECT_FALSE(pattern->test(*parsed));
        EXPECT_EQ(pattern->exec(std::string(url)),
                  std::unexpected(velmora::url::pattern_detail::step_budget_exceeded()));
        EXPECT_EQ(pattern->test(std::string(url)),
                  std::unexpected(velmora::url::pattern_detail::step_budget_exceeded()));
    }
    // Hosts the pattern does match end in "r" and leave the budget unspent.
    EXPECT_EQ(pattern->test(std::string("https://er/")), true);
}

TEST(url_pattern, matches_a_path_of_a_million_characters_without_exhausting_the_stack) {
    url_pattern_init init;
    init.pathname = "/:first/*";
    auto pattern = url_pattern::create(init);
    ASSERT_TRUE(pattern.has_value());
    // ":first" stops at the next slash and takes "a"; the wildcard takes the million letters
    // behind it. A matcher that used a stack frame per character would overflow on that group.
    std::string url = "https://example.com/a/" + std::string(1'000'000, 'b');
    auto parsed = velmora::url::parse(url);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(pattern->test(*parsed));
    auto result = pattern->exec(url);
    ASSERT_TRUE(result.has_value() && result->has_value());
    // The count is asserted because the lines below index into the groups.
    ASSERT_EQ((*result)->pathname.groups.size(), 2u);
    EXPECT_EQ((*result)->pathname.groups[0].second, "a");
    EXPECT_EQ((*result)->pathname.groups[1].second->size(), 1'000'000u);
}

// ---------------------------------------------------------------------------------------------------------------
// The regexp engine, against results a script engine gives for the same expressions.

using velmora::url::pattern_detail::capture_span;
using velmora::url::pattern_detail::ecma_regexp;

// Widens byte by byte without decoding, so it is right for ASCII alone. Tests with other
// characters use U"" literals instead.
std::u32string utf32(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

// expected[0] is the whole match and the groups follow by number. An empty list means no match,
// whereas a list holding "" means a match of the empty string.
struct regexp_case {
    std::string_view source;
    std::string_view input;
    // The captures, "-" for undefined; empty for no match.
    std::vector<std::string_view> expected;
    bool ignore_case = false;
};

TEST(url_pattern_regexp, matches_as_a_script_engine_does) {
    // Some rows need tracing. Groups inside a repetition are reset on each round, so in the first
    // row (b+) ends undefined though an earlier round matched "bbb". A lookbehind matches from
    // right to left, so on "1053" the second (\d+) takes "053" and leaves "1" to the first. In the
    // row with ten and fifteen letters, (a+) gives back letters until its length divides both,
    // which is five.
    const regexp_case cases[] = {
        {"(z)((a+)?(b+)?(c))*", "zaacbbbcac", {"zaacbbbcac", "z", "ac", "a", "-", "c"}},
        {"(a*)*", "b", {"", "-"}},
        {"(a*)+", "b", {"", ""}},
        {"(?=(a+))", "baaabac", {"", "aaa"}},
        {"(?=(a+))a*b\\1", "baaabac", {"aba", "a"}},
        {"(.*?)a(?!(a+)b\\2c)\\2(.*)", "baaabaac", {"baaabaac", "ba", "-", "abaac"}},
        {"(?<=\\$)\\d+(\\.\\d*)?", "cost $10.53", {"10.53", ".53"}},
        {"(?<=(\\d+)(\\d+))$", "1053", {"", "1", "053"}},
        {"(?<!a)b", "ab cb", {"b"}},
        {"(?<=(a+))b", "aaab", {"b", "aaa"}},
        {"(?<=(a+?))b", "aaab", {"b", "a"}},
        {"(?<=\\1(a))b", "aab", {"b", "a"}},
        {"a|ab", "abc", {"a"}},
        {"((a)|(ab))((c)|(bc))", "abc", {"abc", "a", "a", "-", "bc", "-", "bc"}},
        {"a[a-z]{2,4}", "abcdefghi", {"abcde"}},
        {"a[a-z]{2,4}?", "abcdefghi", {"abc"}},
        {"(aa|aabaac|ba|b|c)*", "aabaac", {"aaba", "ba"}},
        {"^(a+)\\1*,\\1+$", "aaaaaaaaaa,aaaaaaaaaaaaaaa", {"aaaaaaaaaa,aaaaaaaaaaaaaaa", "aaaaa"}},
        {"(?<x>a)\\k<x>", "aa", {"aa", "a"}},
        {"\\bfoo\\b", "a foo b", {"foo"}},
        {"\\bfoo\\b", "afoo", {}},
        {"[[a-z]--a]", "a", {}},
        {"[[a-z]--a]", "b", {"b"}},
        {"[\\d&&[0-1]]", "3", {}},
        {"[\\d&&[0-1]]", "1", {"1"}},
        {"[^]+?", "abc", {"a"}},
        {"a.c", "a\nc", {}},
        {"ABC", "xabcx", {"abc"}, true},
        {"[^a]", "A", {}, true},
        {"\\W", "s", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " on " + std::string(c.input));
        auto re = ecma_regexp::compile(utf32(c.source), c.ignore_case);
        ASSERT_TRUE(re.has_value()) << re.error();
        std::u32string input = utf32(c.input);
        std::vector<capture_span> captures;
        const auto executed = re->exec(input, captures);
        // There are three outcomes: an error, no match and a match. The error is ruled out first
        // so that it can't pass for no match.
        ASSERT_TRUE(executed.has_value()) << executed.error();
        const bool matched = *executed;
        ASSERT_EQ(matched, !c.expected.empty());
        if (!matched)
            continue;
        // Groups that took no part still have their slot, so the count is the number of groups
        // plus one.
        ASSERT_EQ(captures.size(), c.expected.size());
        for (std::size_t i = 0; i < captures.size(); ++i) {
            std::string got = "-";
            if (captures[i])
                got = std::string(c.input.substr(captures[i]->first, captures[i]->second - captures[i]->first));
            // The spans are start and end offsets in code points, which equal byte offsets because
            // the input is ASCII. In "cost $10.53" the whole match is 6 to 11, giving "10.53".
            EXPECT_EQ(got, c.expected[i]) << "capture " << i;
        }
    }
}

TEST(url_pattern_regexp, folds_case_with_the_simple_unicode_folding) {
    auto re = ecma_regexp::compile(U"^stra\u00DFe[k]$", true);
    ASSERT_TRUE(re.has_value());
    // Comparing with true, rather than testing the result itself, also fails if the call returns
    // an error.
    EXPECT_EQ(re->test(U"STRA\u1E9EE\u212A"), true); // capital sharp s and the Kelvin sign fold to "\u00DF", "k"
    // Simple folding maps one code point to one, so the two letters "SS" never equal a single
    // sharp s.
    EXPECT_EQ(re->test(U"STRASSEK"), false);

    auto word = ecma_regexp::compile(U"^\\w$", true);
    ASSERT_TRUE(word.has_value());
    EXPECT_EQ(word->test(U"\u017F"), true); // long s folds to "s"
    auto exact_word = ecma_regexp::compile(U"^\\w$", false);
    ASSERT_TRUE(exact_word.has_value());
    EXPECT_EQ(exact_word->test(U"\u017F"), false);
}

TEST(url_pattern_regexp, stops_an_exponential_backtrack_with_an_error_once_its_steps_are_spent) {
    // Neither text holds the "b" or "r" its expressions need. For thirty letters, (a|a)* has 2 to
    // the power of 30 ways, over a billion, to reach the same failure.
    const std::string thirty_a(30, 'a');
    const std::string sixty_x(60, 'x');
    const struct {
        std::string_view source;
        std::string_view input;
    } cases[] = {
        {"^(a|a)*b$", thirty_a},
        {"^(?:(.*)(.*)(.*)(.*)(.*)(.*)(.*)(.*)(.*)(.*)(.*)(.*)r)$", sixty_x},
        {"^(?:(a*)*)*b$", thirty_a},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto re = ecma_regexp::compile(utf32(c.source), false);
        // Compiling must succeed: the expressions are valid, and their cost shows only in
        // matching.
        ASSERT_TRUE(re.has_value()) << re.error();
        std::vector<capture_span> captures;
        EXPECT_EQ(re->exec(utf32(c.input), captures),
                  std::unexpected(velmora::url::pattern_detail::step_budget_exceeded()));
        EXPECT_EQ(re->test(utf32(c.input)), std::unexpected(velmora::url::pattern_detail::step_budget_exceeded()));
    }
}

TEST(url_pattern_regexp, rejects_what_a_v_flag_regexp_rejects_and_what_it_does_not_carry) {
    // Most of these are errors in the syntax itself, some of which a regexp without the flag would
    // let through, such as "a{" or "]" read as plain text. Others, namely "\p{L}", "[\q{abc}]" and
    // "(?i:a)", are valid in script engines, and the engine here has to refuse them rather than
    // match something else.
    const std::string_view rejected[] = {
        "\\m",
        "(?R)",
        "\\H",
        "a{",
        "a{,2}",
        "a**",
        "*a",
        "a{2,1}",
        "]",
        "}",
        "(a",
        "a)",
        "[a",
        "[a-]",
        "[(]",
        "[a&&&b]",
        "[a-z&&b]",
        "[a--b&&c]",
        "[a!!b]",
        "(?<=a)*",
        "(?=a)+",
        "\\1",
        "\\k<x>(?<y>a)",
        "(?<x>a)(?<x>b)",
        "\\p{L}",
        "[\\q{abc}]",
        "(?i:a)",
        "\\c1",
        "\\x4",
        "\\u{110000}",
        "\\-",
    };
    for (auto source : rejected) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(ecma_regexp::compile(utf32(source), false).has_value());
    }
}

} // namespace
