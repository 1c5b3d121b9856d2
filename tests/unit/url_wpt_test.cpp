// Runs every case of the Web Platform Tests file urltestdata.json the way url-constructor.any.js does.

#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/url.hpp"

namespace {

using velmora::url::url;

// Cases we knowingly read differently from the standard, keyed by input and base ("" for none), with the reason.
const std::map<std::pair<std::string, std::string>, std::string>& exclusions() {
    // The web engine reads hosts with the system's ICU 72, which refuses an "xn--" label whose Punycode does not
    // decode to a valid label; this data is older and keeps such labels as written. The shell follows the engine.
    const std::string refused_ace =
        "the engine's ICU refuses an xn-- label that does not decode to a valid label (see url_idna_test)";
    static const std::map<std::pair<std::string, std::string>, std::string> table{
        {{"http://a.b.c.xn--pokxncvks", ""}, refused_ace},
        {{"http://a.b.c.XN--pokxncvks", ""}, refused_ace},
        {{"http://a.b.c.Xn--pokxncvks", ""}, refused_ace},
        {{"http://10.0.0.xn--pokxncvks", ""}, refused_ace},
        {{"http://10.0.0.XN--pokxncvks", ""}, refused_ace},
        {{"http://10.0.0.xN--pokxncvks", ""}, refused_ace},
        {{"file://xn--/p", ""}, refused_ace},
        {{"https://xn--/", ""}, refused_ace},
    };
    return table;
}

// URLSearchParams' serialisation of a query: split on "&", split each pair at the first "=", read "+" as a space,
// percent-decode, then write the pairs back with the form encoding.
std::string search_params_text(const url& u) {
    std::string out;
    const std::string query = u.query.value_or("");
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string pair = query.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) {
            if (end == query.size())
                break;
            continue;
        }
        for (char& c : pair)
            if (c == '+')
                c = ' ';
        const std::size_t eq = pair.find('=');
        const std::string name = velmora::url::percent_decode(pair.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : velmora::url::percent_decode(pair.substr(eq + 1));
        if (!out.empty())
            out.push_back('&');
        out += velmora::url::percent_encode(name, velmora::url::encode_set::form_urlencoded);
        out.push_back('=');
        out += velmora::url::percent_encode(value, velmora::url::encode_set::form_urlencoded);
        if (end == query.size())
            break;
    }
    return out;
}

// Returns an empty text when the case passes, otherwise what differed.
std::string run_case(const nlohmann::json& c) {
    const std::string input = c.at("input").get<std::string>();
    const bool expects_failure = c.value("failure", false);

    std::optional<url> base;
    if (!c.at("base").is_null()) {
        base = velmora::url::parse(c.at("base").get<std::string>());
        if (!base)
            return expects_failure ? "" : "the base did not parse";
    }
    const auto parsed = velmora::url::parse(input, base ? &*base : nullptr);
    if (expects_failure)
        return parsed ? "parsed as " + parsed->href() + " but failure was expected" : "";
    if (!parsed)
        return "failed to parse";

    std::string diff;
    const auto compare = [&](const char* member, const std::string& actual) {
        if (!c.contains(member))
            return;
        const std::string expected = c.at(member).get<std::string>();
        if (actual != expected)
            diff += std::string(member) + ": got \"" + actual + "\", want \"" + expected + "\"; ";
    };
    compare("href", parsed->href());
    compare("origin", parsed->origin());
    compare("protocol", parsed->protocol());
    compare("username", parsed->username);
    compare("password", parsed->password);
    compare("host", parsed->host_port());
    compare("hostname", parsed->hostname());
    compare("port", parsed->port_text());
    compare("pathname", parsed->pathname());
    compare("search", parsed->search());
    compare("searchParams", search_params_text(*parsed));
    compare("hash", parsed->hash());
    return diff;
}

TEST(url_wpt, every_case_of_urltestdata_passes_or_is_excluded_with_a_reason) {
    std::ifstream file(VELMORA_TESTDATA_DIR "/wpt/urltestdata.json");
    ASSERT_TRUE(file) << "cannot open urltestdata.json";
    const auto data = nlohmann::json::parse(file);

    int total = 0;
    int passed = 0;
    for (const auto& c : data) {
        if (c.is_string())
            continue;
        ++total;
        const std::string input = c.at("input").get<std::string>();
        const std::string base = c.at("base").is_null() ? "" : c.at("base").get<std::string>();
        const std::string name = "<" + input + ">" + (base.empty() ? " without base" : " against <" + base + ">");
        const std::string diff = run_case(c);
        if (diff.empty()) {
            ++passed;
            continue;
        }
        if (const auto excluded = exclusions().find({input, base}); excluded != exclusions().end()) {
            std::cout << "excluded: " << name << ": " << excluded->second << "\n";
            continue;
        }
        ADD_FAILURE() << name << ": " << diff;
    }
    std::cout << "urltestdata: " << passed << " of " << total << " cases pass\n";
}

} // namespace
