/*
 * Checks URL parsing and serialising with tables of inputs and expected results. Most tests send
 * text through u::parse and look at the fields, href() or origin() of what comes back; the others
 * call the building blocks directly, namely basic_parse with a state override, parse_host, the
 * percent coding and the scheme lookups. Failure shows as an empty optional, so a result is
 * asserted before it is dereferenced. The tests share no state, and each loop names its row in the
 * trace.
 */
#include "url/url.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace u = velmora::url;

TEST(url_origin, serialises_the_tuple_of_web_schemes_and_null_for_the_others) {
    struct row {
        const char* input;
        const char* origin;
    };
    // A default port is dropped after its digits are read, so "0443" vanishes under https, while
    // 443 stays under ws, whose default is 80. In "0x7f.1" the first part is 127 and the last
    // fills the remaining three bytes, giving 127.0.0.1. A blob URL takes the origin of the URL
    // inside it, hence "null" when that one has a custom scheme.
    const std::vector<row> rows{
        {"https://app.velmora.example/app", "https://app.velmora.example"},
        {"HTTPS://App.Velmora.EXAMPLE:0443/app?x#y", "https://app.velmora.example"},
        {"https://app.velmora.example:8443/app", "https://app.velmora.example:8443"},
        {"http://127.0.0.1:38080/app", "http://127.0.0.1:38080"},
        {"http://0x7f.1:38080/app", "http://127.0.0.1:38080"},
        {"http://[0:0::1]:80/", "http://[::1]"},
        {"https://user:pass@h/", "https://h"},
        {"ws://h:443/", "ws://h:443"},
        {"wss://h:443/", "wss://h"},
        {"blob:https://h:443/0a1b", "https://h"},
        {"blob:velmora://localhost/0a1b", "null"},
        {"velmora://localhost/index.html", "null"},
        {"ipc://localhost/plugin%3Awindow%7Cminimize", "null"},
        {"file:///home/user/index.html", "null"},
        {"about:blank", "null"},
        {"data:text/html,hi", "null"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.input);
        const auto parsed = u::parse(r.input);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->origin(), r.origin);
    }
}

TEST(url_parse, keeps_a_custom_scheme_s_host_and_path_apart) {
    const auto parsed = u::parse("velmora://LocalHost:7/a/../b?q#f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme, "velmora");
    // Hosts of non-special schemes are opaque: no lower-casing, and no default port to drop.
    EXPECT_EQ(parsed->host, "LocalHost");
    EXPECT_EQ(parsed->port, 7);
    // The path is a list of segments without slashes. ".." removes the "a" before it, which leaves
    // "b", and href() below writes the shortened path, not the input.
    EXPECT_EQ(parsed->path, (std::vector<std::string>{"b"}));
    EXPECT_EQ(parsed->query, "q");
    EXPECT_EQ(parsed->fragment, "f");
    EXPECT_EQ(parsed->href(), "velmora://LocalHost:7/b?q#f");
}

TEST(url_parse, drops_the_default_port_of_the_scheme_only) {
    struct row {
        const char* input;
        std::optional<std::uint16_t> port;
        const char* href;
    };
    // Leading zeros don't matter, so "00443" is 443 and is dropped. Port 0 is a real port and
    // differs from no port at all.
    const std::vector<row> rows{
        {"https://h:443", std::nullopt, "https://h/"}, {"https://h:00443/", std::nullopt, "https://h/"},
        {"http://h:80/", std::nullopt, "http://h/"},   {"https://h:80/", 80, "https://h:80/"},
        {"http://h:443/", 443, "http://h:443/"},       {"ftp://h:21/", std::nullopt, "ftp://h/"},
        {"https://h:0/", 0, "https://h:0/"},           {"https://h:65535/", 65535, "https://h:65535/"},
        {"foo://h:443/", 443, "foo://h:443/"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.input);
        const auto parsed = u::parse(r.input);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->port, r.port);
        EXPECT_EQ(parsed->href(), r.href);
    }
    // 65536 is one more than a port's 16 bits can hold. The twenty-digit number wouldn't even fit
    // in 64 bits, so the range has to be enforced without relying on a sum that could wrap.
    EXPECT_FALSE(u::parse("https://h:65536/"));
    EXPECT_FALSE(u::parse("https://h:99999999999999999999/"));
}

TEST(url_parse, reads_ill_formed_utf8_as_replacement_characters) {
    struct row {
        std::string input;
        std::optional<std::string> href;
    };
    // A sequence cut short counts as one error, so two or three leading bytes of a character give
    // one replacement. In the row with a tab, the parser drops the tab, yet the bytes around it
    // must not join into "%C3%A9": they are judged as they stood in the input. In a host, the
    // replacement character is refused for https but percent-encoded for a scheme with opaque
    // hosts.
    const std::vector<row> rows{
        {"https://h/\xff", "https://h/%EF%BF%BD"},
        {"https://h/?\xc3", "https://h/?%EF%BF%BD"},
        {"https://h/#\xe2\x98", "https://h/#%EF%BF%BD"},
        // A surrogate encoded in UTF-8 is three ill-formed bytes, hence three replacement characters.
        {"https://h/\xed\xa0\x80", "https://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"https://h/\xf0\x9f\x98", "https://h/%EF%BF%BD"},
        {"https://h/\xc3\t\xa9", "https://h/%EF%BF%BD%EF%BF%BD"},
        {"https://\xff/", std::nullopt},
        {"https://h%ff/", std::nullopt},
        {"foo://\xff/", "foo://%EF%BF%BD/"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.input);
        const auto parsed = u::parse(r.input);
        // A failed parse becomes nullopt, so one comparison covers rows that must fail and rows
        // that must succeed.
        EXPECT_EQ(parsed ? std::optional<std::string>(parsed->href()) : std::nullopt, r.href);
    }
}

TEST(url_basic_parse, applies_a_state_override_in_place_as_the_url_setters_do) {
    struct row {
        const char* url;
        const char* input;
        u::parser_state state;
        bool succeeds;
        const char* href;
    };
    // An override reads just its own part: the port state stops at the first character that isn't
    // a digit, so "81abc" gives 81, but it fails if no digit comes first. Success doesn't imply a
    // change: switching between https and foo is ignored and still returns true. Going from http
    // to https with port 443 drops the port, which has become the default.
    const std::vector<row> rows{
        {"https://h/p", "8080", u::parser_state::port, true, "https://h:8080/p"},
        {"https://h:8080/p", "443", u::parser_state::port, true, "https://h/p"},
        {"https://h/p", "8080/x?y", u::parser_state::port, true, "https://h:8080/p"},
        {"https://h/p", "81abc", u::parser_state::port, true, "https://h:81/p"},
        {"https://h:1/p", "", u::parser_state::port, false, "https://h:1/p"},
        {"https://h:1/p", "x1", u::parser_state::port, false, "https://h:1/p"},
        {"https://h:1/p", "65536", u::parser_state::port, false, "https://h:1/p"},
        {"https://h/p", "Example.COM", u::parser_state::hostname, true, "https://example.com/p"},
        {"https://h/p", "example.com:8080", u::parser_state::hostname, false, "https://h/p"},
        {"https://h/p", "[::1]", u::parser_state::hostname, true, "https://[::1]/p"},
        {"https://h/p", "ex ample", u::parser_state::hostname, false, "https://h/p"},
        {"https://h/p", "example.com:8080", u::parser_state::host, true, "https://example.com:8080/p"},
        {"http://h:443/p", "https:", u::parser_state::scheme_start, true, "https://h/p"},
        {"https://h/p", "foo:", u::parser_state::scheme_start, true, "https://h/p"},
        {"foo://h/p", "https:", u::parser_state::scheme_start, true, "foo://h/p"},
        {"https://h/p", "1http:", u::parser_state::scheme_start, false, "https://h/p"},
        {"https://h/", "a b/c?d", u::parser_state::path_start, true, "https://h/a%20b/c%3Fd"},
        {"https://h/", "a'b#c", u::parser_state::query, true, "https://h/?a%27b%23c"},
        {"foo://h/", "a'b#c", u::parser_state::query, true, "foo://h/?a'b%23c"},
        {"https://h/", "a`b#c", u::parser_state::fragment, true, "https://h/#a%60b#c"},
        {"file:///p", "server", u::parser_state::hostname, true, "file://server/p"},
        {"file://server/p", "localhost", u::parser_state::hostname, true, "file:///p"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.url) + " + " + r.input);
        auto target = u::parse(r.url);
        ASSERT_TRUE(target);
        // The parser adds to the path, query or fragment already there. The caller therefore has
        // to empty the path, or create an empty query or fragment, before the call.
        if (r.state == u::parser_state::path_start)
            target->path.clear();
        if (r.state == u::parser_state::query)
            target->query.emplace();
        if (r.state == u::parser_state::fragment)
            target->fragment.emplace();
        EXPECT_EQ(u::basic_parse(r.input, nullptr, *target, r.state), r.succeeds);
        // The URL is compared after failures too, which shows that a refused input leaves it as it
        // was.
        EXPECT_EQ(target->href(), r.href);
    }
}

TEST(url_parse_host, parses_domains_addresses_and_opaque_hosts) {
    // Some literals below are split in two because a hex escape takes in every hex digit that
    // follows: "\xbc" directly before "cher" would swallow the "c".
    struct row {
        const char* input;
        bool opaque;
        std::optional<std::string> host;
    };
    const std::vector<row> rows{
        {"App.Velmora.Example", false, "app.velmora.example"},
        {"ex%41mple.com", false, "example.com"},
        {"0x7f.1", false, "127.0.0.1"},
        {"127.0.0.1.", false, "127.0.0.1"},
        {"1.2.3.256", false, std::nullopt},
        {"[::FFFF:192.168.0.1]", false, "[::ffff:c0a8:1]"},
        {"[1:0:0:2:0:0:0:3]", false, "[1:0:0:2::3]"},
        {"[1::2::3]", false, std::nullopt},
        {"a<b", false, std::nullopt},
        {"a%25b", false, std::nullopt},
        {"a b", true, std::nullopt},
        {"A%2fb\xc3\xa9", true, "A%2fb%C3%A9"},
        {"", true, ""},
        // Hosts outside ASCII go through IDNA.
        {"B\xc3\xbc"
         "cher.example",
         false, "xn--bcher-kva.example"},
        {"fa\xc3\x9f.example", false, "xn--fa-hia.example"},
        {"\xef\xbc\xa7\xef\xbc\xaf\xef\xbc\xaf.com", false, "goo.com"},
        {"a\xe3\x80\x82"
         "b",
         false, "a.b"},
        {"\xe2\x98\x83.net", false, "xn--n3h.net"},
        {"\xc2\xad", false, std::nullopt},
        {"a\xe2\x80\x8d"
         "b",
         false, std::nullopt},
        {"\xcc\x81"
         "a",
         false, std::nullopt},
        // A domain with right-to-left text holds every label to the Bidi rule, ASCII labels included.
        {"a0.\xd7\x90", false, "a0.xn--4db"},
        {"A.\xd7\x90", false, "a.xn--4db"},
        {"0a.\xd7\x90", false, std::nullopt},
        {"a-.\xd7\x90", false, std::nullopt},
        {"0a.b\xc3\xbc", false, "0a.xn--b-eha"},
        {"XN--LS8H", false, "xn--ls8h"},
        {"xn--ls8h.xn--99", false, std::nullopt},
        {"xn---abc", false, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.input);
        EXPECT_EQ(u::parse_host(r.input, r.opaque), r.host);
    }
}

TEST(url_parse_host, reads_hosts_as_the_web_engine_s_icu_does) {
    struct row {
        const char* input;
        std::optional<std::string> host;
    };
    // Sharp s depends on its case: the small letter is kept and encoded, while the capital one
    // turns into "ss" and leaves plain ASCII, so no "xn--" appears in that row.
    const std::vector<row> rows{
        // A deviation character next to a symbol that IDNA2008 disallows: UTS #46 keeps both.
        {"fa\xc3\x9f\xe2\x98\x83", "xn--fa-hia6419a"},
        // Right-to-left text with a symbol: the Bidi rule still decides, and here refuses.
        {"\xd7\x90\xe2\x98\x83", std::nullopt},
        // "xn--" labels are decoded and checked: empty or broken Punycode, and a lone joiner, are refused.
        {"xn--a", std::nullopt},
        {"xn--", std::nullopt},
        {"xn--1ug.example", std::nullopt},
        {"xn--zca.example", "xn--zca.example"},
        {"XN--ZCA.example", "xn--zca.example"},
        // Hyphens and empty labels are not errors in a URL.
        {"-x.\xc3\x9f", "-x.xn--zca"},
        {"ab--c.\xc3\xa9", "ab--c.xn--9ca"},
        {"x..\xc3\xa9", "x..xn--9ca"},
        // ICU 72 maps capital sharp s to "ss", as the engine does.
        {"FA\xe1\xba\x9e.de", "fass.de"},
        // A code point that maps to nothing leaves an empty host, which fails.
        {"\xc2\xad", std::nullopt},
        // Digit full stop is disallowed, not read as "1.".
        {"a\xe2\x92\x88"
         "b",
         std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.input);
        EXPECT_EQ(u::parse_host(r.input, false), r.host);
    }
}

TEST(url_parse_host, has_no_length_limit_on_domains) {
    const std::string long_label(70, 'a');
    // The leading non-ASCII label sends the whole domain through IDNA, where limits of 63 bytes a
    // label and 253 a name could otherwise apply.
    std::string domain = "\xc3\xa9";
    for (int i = 0; i < 5; ++i)
        domain += "." + long_label;
    const auto host = u::parse_host(domain, false);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->substr(0, 8), "xn--9ca.");
    // "xn--9ca" has 7 characters, and each of the five labels adds 70 and its dot, which makes
    // 362.
    EXPECT_EQ(host->size(), 7 + 5 * 71);
}

TEST(url_percent_encoding, encodes_each_set_and_decodes_to_bytes) {
    struct row {
        u::encode_set set;
        const char* input;
        const char* encoded;
    };
    // Each row mixes characters its set encodes with ones it leaves alone, except where a single
    // character makes the point. The apostrophe is what separates special_query from query, and
    // form_urlencoded writes a space as "+". The lone byte 0xFF is read as U+FFFD first, hence
    // three encoded bytes.
    const std::vector<row> rows{
        {u::encode_set::c0_control, "a b\x01\x7f\xc3\xa9", "a b%01%7F%C3%A9"},
        {u::encode_set::fragment, " \"<>`#", "%20%22%3C%3E%60#"},
        {u::encode_set::query, " \"#<>'`", "%20%22%23%3C%3E'`"},
        {u::encode_set::special_query, "'", "%27"},
        {u::encode_set::path, "?^`{}/", "%3F%5E%60%7B%7D/"},
        {u::encode_set::userinfo, "/:;=@[\\]|$", "%2F%3A%3B%3D%40%5B%5C%5D%7C$"},
        {u::encode_set::component, "$%&+,!~", "%24%25%26%2B%2C!~"},
        {u::encode_set::form_urlencoded, "a b!'()~*-._", "a+b%21%27%28%29%7E*-._"},
        {u::encode_set::component, "\xff", "%EF%BF%BD"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.input);
        EXPECT_EQ(u::percent_encode(r.input, r.set), r.encoded);
    }
    // A "%" without two hex digits behind it stays as it is, also at the very end, and the digits
    // may be in either case.
    EXPECT_EQ(u::percent_decode("%41%c3%A9%zz%4%"), "A\xc3\xa9%zz%4%");
    // The expected string is built with a length because a literal "\0" would be read as empty.
    EXPECT_EQ(u::percent_decode("%00"), std::string(1, '\0'));
}

TEST(url_schemes, know_the_special_schemes_and_their_default_ports) {
    struct row {
        const char* scheme;
        bool special;
        std::optional<std::uint16_t> port;
    };
    // "file" is special without having a default port, so neither answer can be derived from the
    // other. The lookup is exact: "HTTP" isn't found, so a scheme has to be lower-cased before it
    // gets here.
    const std::vector<row> rows{
        {"http", true, 80},
        {"https", true, 443},
        {"ws", true, 80},
        {"wss", true, 443},
        {"ftp", true, 21},
        {"file", true, std::nullopt},
        {"velmora", false, std::nullopt},
        {"HTTP", false, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.scheme);
        EXPECT_EQ(u::is_special_scheme(r.scheme), r.special);
        EXPECT_EQ(u::default_port(r.scheme), r.port);
    }
}

} // namespace
