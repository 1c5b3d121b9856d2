/*
 * Tests how a page's message becomes a decoded command with callback ids, origin, key, headers and
 * payload. On the scheme road these parts come from the path, the headers and the body of a
 * request; on the fallback road they come from one JSON text, with the origin passed beside it.
 * Both roads hand payloads to the same JSON reading rules, so the tests at the end compare that
 * reader with nlohmann's parser and check its depth limit. Most scheme tests start from one valid
 * request and change a single part of it.
 */
#include "bridge/fast_json.hpp"
#include "bridge/request.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "same_json.hpp"

using namespace velmora::bridge;
using velmora::test_support::same_json;

namespace {

// The error of a result that must have failed; a success shows up as a mismatch instead of a crash.
template <typename T> std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("<no error>") : result.error();
}

// Decoding is tested apart from the URL parser, which has its own conformance tests; a few cases below use the
// real parser through the default argument.
bool looks_like_url(std::string_view text) {
    return text.find("://") != std::string_view::npos;
}

bytes to_bytes(std::string_view text) {
    return bytes(text.begin(), text.end());
}

// Replaces the value in place or appends a new header, so a request does not end up with the same
// header twice. Names are compared with their letter case here, unlike in the decoder, so callers
// must use the spelling of valid_request().
void set_header(scheme_request& request, std::string name, std::string value) {
    for (auto& h : request.headers) {
        if (h.name == name) {
            h.value = std::move(value);
            return;
        }
    }
    request.headers.push_back({std::move(name), std::move(value)});
}

void remove_header(scheme_request& request, std::string_view name) {
    std::erase_if(
        request.headers, [&](const header& h) { return h.name == name; });
}

// Passes each check of the decoder, so a test that changes one part can blame the outcome on that
// part. The two callback ids differ so that a mix-up would show. In the path, `%3A` is the colon
// and `%7C` the bar of the command name.
scheme_request valid_request() {
    return {"POST",
            "/plugin%3Aapp%7Cversion",
            {{"Content-Type", "application/json"},
             {"Velmora-Invoke-Key", "abcdefghijABCDEFGHIJ"},
             {"Origin", "http://127.0.0.1:38080"},
             {"Velmora-Callback", "11"},
             {"Velmora-Error", "12"},
             {"X-Extra", "kept"}},
            to_bytes(R"({"a":1})"),
            "http://127.0.0.1:38080/app",
            {}};
}

std::string decode_error(const scheme_request& request) {
    return error_of(decode_scheme_request(request, &looks_like_url));
}

} // namespace

TEST(scheme_decoding, reads_every_field_of_a_valid_json_request) {
    const auto decoded = decode_scheme_request(valid_request(), &looks_like_url);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->command, "plugin:app|version");
    EXPECT_EQ(decoded->callback, 11u);
    EXPECT_EQ(decoded->error, 12u);
    EXPECT_EQ(decoded->origin, "http://127.0.0.1:38080");
    EXPECT_EQ(decoded->key, "abcdefghijABCDEFGHIJ");
    EXPECT_EQ(std::get<nlohmann::json>(decoded->payload), nlohmann::json({{"a", 1}}));
    // The lookup ignores letter case and returns null when nothing matches, so this must stop the
    // test before the pointer is followed. The header has no meaning to the decoder, yet it must
    // reach the command.
    ASSERT_NE(find_header(decoded->headers, "x-extra"), nullptr);
    EXPECT_EQ(*find_header(decoded->headers, "x-extra"), "kept");
}

TEST(scheme_decoding, reports_the_first_failure_in_the_documented_order) {
    // Start with everything wrong, then repair one thing per step: each step must expose exactly the next check.
    scheme_request request{"POST", "/plugin%3Aapp%7Cversion", {{"Content-Type", "not a type"}}, to_bytes("{"), "", {}};
    struct step {
        std::function<void(scheme_request&)> change;
        std::string expected;
    };
    // The order is content type, key, origin, callback id, error id and then body. For a header,
    // absence is reported first, then characters that are not plain visible text, then a wrong
    // format. The body `{` is broken from the start but shows up only in the last but one step,
    // since it is parsed last.
    const std::vector<step> steps{
        {[](auto&) {}, "unknown content type"},
        {[](auto& r) { set_header(r, "Content-Type", "application/json"); }, "missing Velmora-Invoke-Key header"},
        {[](auto& r) { set_header(r, "Velmora-Invoke-Key", "key\x01"); },
         "Velmora invoke key header value must be a string"},
        {[](auto& r) { set_header(r, "Velmora-Invoke-Key", "key"); }, "missing Origin header"},
        {[](auto& r) { set_header(r, "Origin", "http://a\x7f"); }, "Origin header value must be a string"},
        {[](auto& r) { set_header(r, "Origin", "nowhere"); }, "Origin header is not a valid URL"},
        {[](auto& r) { set_header(r, "Origin", "http://a"); }, "missing Velmora-Callback header"},
        {[](auto& r) { set_header(r, "Velmora-Callback", "1\x80"); }, "Velmora callback header value must be a string"},
        {[](auto& r) { set_header(r, "Velmora-Callback", "one"); },
         "Velmora callback header value must be a numeric string"},
        {[](auto& r) { set_header(r, "Velmora-Callback", "1"); }, "missing Velmora-Error header"},
        {[](auto& r) { set_header(r, "Velmora-Error", "\x1f"); }, "Velmora error header value must be a string"},
        {[](auto& r) { set_header(r, "Velmora-Error", "1.0"); }, "Velmora error header value must be a numeric string"},
        {[](auto& r) { set_header(r, "Velmora-Error", "2"); },
         "parse error at line 1, column 2: syntax error while parsing object key - unexpected end of input; expected "
         "string literal"},
        {[](auto& r) { r.body = to_bytes("{}"); }, "<no error>"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        // The changes add up on one request, so the steps depend on their order and cannot be run
        // alone.
        steps[i].change(request);
        EXPECT_EQ(decode_error(request), steps[i].expected);
    }
}

TEST(scheme_decoding, accepts_only_decimal_unsigned_32_bit_callback_ids) {
    struct id_case {
        std::string text;
        std::optional<std::uint32_t> id;
    };
    // A plus sign and leading zeros are accepted, so `007` is 7. Spaces, a sign on its own, hex
    // and exponent forms are not. 4294967296 is one past the 32-bit range, and the last text does
    // not even fit into 64 bits, so it must not wrap into a valid id.
    const std::vector<id_case> cases{
        {"0", 0u},
        {"+7", 7u},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"4294967296", {}},
        {"-1", {}},
        {"1.0", {}},
        {"", {}},
        {"+", {}},
        {"++7", {}},
        {" 7", {}},
        {"7\t", {}},
        {"0x10", {}},
        {"1e3", {}},
        {"99999999999999999999", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("callback id \"" + c.text + "\"");
        // Both headers must follow the same rules, so each text is tried in one while the other
        // keeps its valid value.
        for (const auto* name : {"Velmora-Callback", "Velmora-Error"}) {
            auto request = valid_request();
            set_header(request, name, c.text);
            const auto decoded = decode_scheme_request(request, &looks_like_url);
            if (c.id) {
                ASSERT_TRUE(decoded) << decoded.error();
                EXPECT_EQ(std::string(name) == "Velmora-Callback" ? decoded->callback : decoded->error, *c.id);
            } else {
                ASSERT_FALSE(decoded);
                // Only the shared end is compared, because the start of the message names the
                // header at fault.
                EXPECT_TRUE(decoded.error().ends_with("header value must be a numeric string")) << decoded.error();
            }
        }
    }
}

TEST(scheme_decoding, reads_the_body_by_its_content_type) {
    // `unknown` means that the text cannot be read as a media type, and `not_implemented` that it
    // can but has no reader here.
    enum class expect { json, raw, unknown, not_implemented };
    struct type_case {
        std::optional<std::string> content_type; // nullopt: no header at all
        expect result;
    };
    // Letter case, surrounding blanks and a bare trailing semicolon do not matter. A well-formed
    // parameter makes even a known type unsupported, while a broken parameter makes the whole text
    // unknown. A missing header means raw bytes, but an empty one is an error.
    const std::vector<type_case> cases{
        {std::nullopt, expect::raw},
        {"application/json", expect::json},
        {"APPLICATION/Json", expect::json},
        {"  application/json\t", expect::json},
        {"application/json;", expect::json},
        {"application/octet-stream", expect::raw},
        {"Application/Octet-Stream", expect::raw},
        {"application/json\x01", expect::raw},    // not visible ASCII: read as bytes, never parsed
        {"application/js\xC3\xB6n", expect::raw}, // likewise for non-ASCII
        {"application/json; charset=utf-8", expect::not_implemented},
        {"application/json;charset=\"utf-8\"", expect::not_implemented},
        {"application/octet-stream; x=y", expect::not_implemented},
        {"text/plain", expect::not_implemented},
        {"application/jsonx", expect::not_implemented},
        {"", expect::unknown},
        {"json", expect::unknown},
        {"application/", expect::unknown},
        {"/json", expect::unknown},
        {"application json", expect::unknown},
        {"application/json charset=utf-8", expect::unknown},
        {"application/json; charset", expect::unknown},
        {"application/json; charset=", expect::unknown},
        {"application/json; charset=\"utf-8", expect::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("Content-Type " + c.content_type.value_or("<missing>"));
        auto request = valid_request();
        if (c.content_type)
            set_header(request, "Content-Type", *c.content_type);
        else
            remove_header(request, "Content-Type");
        const auto decoded = decode_scheme_request(request, &looks_like_url);
        switch (c.result) {
        case expect::json:
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(std::get<nlohmann::json>(decoded->payload), nlohmann::json({{"a", 1}}));
            break;
        case expect::raw:
            ASSERT_TRUE(decoded) << decoded.error();
            // The body is valid JSON in this case too, so equality with the original bytes shows
            // that it was not parsed.
            EXPECT_EQ(std::get<bytes>(decoded->payload), request.body);
            break;
        case expect::unknown:
            EXPECT_EQ(error_of(decoded), "unknown content type");
            break;
        case expect::not_implemented:
            // The message quotes the header as it was sent, parameters included, such as `content
            // type application/json; charset=utf-8 is not implemented`.
            EXPECT_EQ(error_of(decoded), "content type " + *c.content_type + " is not implemented");
            break;
        }
    }
}

TEST(scheme_decoding, turns_empty_bodies_into_an_empty_object_or_empty_bytes) {
    auto request = valid_request();
    // An empty text is not valid JSON, so the decoder has to treat it apart from the parser for a
    // command without arguments to work.
    request.body.clear();
    const auto json = decode_scheme_request(request, &looks_like_url);
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(std::get<nlohmann::json>(json->payload), nlohmann::json::object());

    set_header(request, "Content-Type", "application/octet-stream");
    const auto raw = decode_scheme_request(request, &looks_like_url);
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_TRUE(std::get<bytes>(raw->payload).empty());
}

TEST(scheme_decoding, keeps_raw_bodies_byte_for_byte) {
    auto request = valid_request();
    set_header(request, "Content-Type", "application/octet-stream");
    // Includes a zero byte, bytes that are not valid UTF-8 and an opening brace, so any handling
    // as text or JSON would change or refuse the body.
    request.body = {0, 1, 0x7F, 0x80, 0xFF, '{'};
    const auto decoded = decode_scheme_request(request, &looks_like_url);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(std::get<bytes>(decoded->payload), request.body);
}

TEST(scheme_decoding, names_line_and_column_of_a_json_syntax_error) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[1,]", "parse error at line 1, column 4: "},
        {"{\n  \"a\": }", "parse error at line 2, column 8: "},
        {"{\"a\":\"\xFF\"}", "parse error at line 1, column 7: "},
    };
    for (const auto& [text, start] : cases) {
        SCOPED_TRACE(text);
        auto request = valid_request();
        request.body = to_bytes(text);
        const auto error = decode_error(request);
        // Only the position is compared, which leaves the rest of the parser's wording open.
        EXPECT_TRUE(error.starts_with(start)) << error;
    }
}

TEST(scheme_decoding, finds_its_headers_in_any_letter_case) {
    auto request = valid_request();
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    for (auto& h : request.headers)
        std::ranges::transform(h.name, h.name.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto decoded = decode_scheme_request(request, &looks_like_url);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->callback, 11u);
    EXPECT_EQ(std::get<nlohmann::json>(decoded->payload), nlohmann::json({{"a", 1}}));
}

TEST(scheme_decoding, checks_the_origin_with_the_url_parser_by_default) {
    auto request = valid_request();
    set_header(request, "Origin", "http:");
    // Leaving out the second argument selects the real URL parser, which finds no host in `http:`.
    EXPECT_EQ(error_of(decode_scheme_request(request)), "Origin header is not a valid URL");
    set_header(request, "Origin", "https://app.velmora.example");
    const auto decoded = decode_scheme_request(request);
    EXPECT_TRUE(decoded) << decoded.error();
}

TEST(command_path, percent_decodes_the_name_and_replaces_invalid_utf8) {
    // One leading slash is dropped before decoding, so `/%2F` gives a slash. Escapes that are
    // incomplete or not hex stay as written. The cut-off sequence `%E2%82` becomes a single
    // replacement character. Its expected text is split in two because a `b` right after `\xBD`
    // would be read as part of the hex escape.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/plugin%3Awindow%7Cminimize", "plugin:window|minimize"},
        {"/plugin:window|minimize", "plugin:window|minimize"},
        {"/caf%C3%A9", "caf\xC3\xA9"},
        {"/%FF", "\xEF\xBF\xBD"},
        {"/a%E2%82b", "a\xEF\xBF\xBD"
                      "b"},
        {"/100%", "100%"},
        {"/%zz%4", "%zz%4"},
        {"/%2F", "/"},
        {"/", ""},
    };
    for (const auto& [path, command] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(decode_command_path(path), command);
    }
}

TEST(command_name, splits_plugin_names_at_the_bar) {
    struct name_case {
        std::string name;
        bool is_plugin;
        std::string group;
        std::string command;
    };
    // Without the exact prefix `plugin:` the whole name is the command, even if it contains a bar.
    // With it, a missing bar leaves the command empty, and anything after a second bar is dropped:
    // `plugin:a|b|c` gives `a` and `b`.
    const std::vector<name_case> cases{
        {"plugin:window|minimize", true, "window", "minimize"},
        {"plugin:window", true, "window", ""},
        {"plugin:window|", true, "window", ""},
        {"plugin:a|b|c", true, "a", "b"},
        {"plugin:|x", true, "", "x"},
        {"greet", false, "", "greet"},
        {"Plugin:window|minimize", false, "", "Plugin:window|minimize"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto split = split_command_name(c.name);
        EXPECT_EQ(split.is_plugin, c.is_plugin);
        EXPECT_EQ(split.group, c.group);
        EXPECT_EQ(split.command, c.command);
    }
}

namespace {

// Leaves the invoke key out so that tests can omit or spoil it. The fixed part ends in a comma, so
// `members` must not be empty, or the text is no longer valid JSON.
std::string message(std::string_view members) {
    return std::string(R"({"cmd":"plugin:app|version","callback":1,"error":2,"payload":{"a":1},)") +
           std::string(members) + "}";
}

// Puts the key last and adds a comma only when other members precede it, so an empty argument
// still gives valid JSON.
std::string with_key(std::string_view members = "") {
    std::string text = std::string(members);
    if (!text.empty())
        text += ",";
    return message(text + R"("__velmoraInvokeKey":"the-key")");
}

} // namespace

TEST(fallback_decoding, reads_a_complete_message) {
    // The unknown member `extra` must be ignored. The origin comes from the second argument and
    // not from the message, so the page's own text has no say in it.
    const auto decoded = decode_fallback_message(
        with_key(R"("options":{"headers":{"X-One":"1","x-two":"a b"},"customProtocolIpcBlocked":true},"extra":0)"),
        "https://app.velmora.example/app");
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->command, "plugin:app|version");
    EXPECT_EQ(decoded->callback, 1u);
    EXPECT_EQ(decoded->error, 2u);
    EXPECT_EQ(decoded->origin, "https://app.velmora.example/app");
    EXPECT_EQ(decoded->key, "the-key");
    EXPECT_EQ(std::get<nlohmann::json>(decoded->payload), nlohmann::json({{"a", 1}}));
    ASSERT_EQ(decoded->headers.size(), 2u);
    EXPECT_EQ(*find_header(decoded->headers, "x-one"), "1");
    EXPECT_EQ(*find_header(decoded->headers, "X-Two"), "a b");
}

TEST(fallback_decoding, accepts_optional_and_null_members) {
    // The options and each member in them may be missing or null. In the last text the payload is
    // null and the key empty: both members are required, but these values are accepted at this
    // stage.
    const std::vector<std::string> texts{
        with_key(),
        with_key(R"("options":null)"),
        with_key(R"("options":{})"),
        with_key(R"("options":{"headers":null,"customProtocolIpcBlocked":null})"),
        R"({"cmd":"x","callback":4294967295,"error":0,"payload":null,"__velmoraInvokeKey":""})",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto decoded = decode_fallback_message(text, "https://a");
        ASSERT_TRUE(decoded) << decoded.error();
        // Missing options, null options and null headers must all end as an empty list and not as
        // an error.
        EXPECT_TRUE(decoded->headers.empty());
    }
}

TEST(fallback_decoding, refuses_malformed_messages_with_the_readers_text) {
    // A missing member and one of the wrong type get different texts, and null counts as a wrong
    // type. For a callback id, a number out of range is quoted by value, while the string `"1"` is
    // refused by its type. Header names must not be empty or contain a space, and header values
    // must not contain a line break or the delete character.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"hello", "parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
        {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected "
             "'[', '{', or a literal"},
        {"[1]", "message must be object, but is array"},
        {R"({"callback":1,"error":2,"payload":0,"__velmoraInvokeKey":"k"})", "missing field `cmd`"},
        {R"({"cmd":7,"callback":1,"error":2,"payload":0,"__velmoraInvokeKey":"k"})",
         "field `cmd` must be string, but is number"},
        {R"({"cmd":"x","callback":-1,"error":2,"payload":0,"__velmoraInvokeKey":"k"})",
         "field `callback` must be an unsigned 32-bit integer, but is -1"},
        {R"({"cmd":"x","callback":4294967296,"error":2,"payload":0,"__velmoraInvokeKey":"k"})",
         "field `callback` must be an unsigned 32-bit integer, but is 4294967296"},
        {R"({"cmd":"x","callback":1.5,"error":2,"payload":0,"__velmoraInvokeKey":"k"})",
         "field `callback` must be an unsigned 32-bit integer, but is 1.5"},
        {R"({"cmd":"x","callback":"1","error":2,"payload":0,"__velmoraInvokeKey":"k"})",
         "field `callback` must be number, but is string"},
        {R"({"cmd":"x","callback":1,"payload":0,"__velmoraInvokeKey":"k"})", "missing field `error`"},
        {R"({"cmd":"x","callback":1,"error":2,"__velmoraInvokeKey":"k"})", "missing field `payload`"},
        {with_key(R"("options":"no")"), "field `options` must be object, but is string"},
        {with_key(R"("options":{"customProtocolIpcBlocked":1})"),
         "field `customProtocolIpcBlocked` must be boolean, but is number"},
        {with_key(R"("options":{"headers":[]})"), "field `headers` must be object, but is array"},
        {with_key(R"("options":{"headers":{"X-N":1}})"), "header `X-N` must be string, but is number"},
        {with_key(R"("options":{"headers":{"bad name":"v"}})"), "invalid header `bad name` `v`"},
        {with_key(R"("options":{"headers":{"":"v"}})"), "invalid header `` `v`"},
        {with_key(R"("options":{"headers":{"X-V":"a\nb"}})"), "invalid header `X-V` `a\nb`"},
        {with_key(R"("options":{"headers":{"X-V":"a\u007fb"}})"), "invalid header `X-V` `a\x7f"
                                                                  "b`"},
        {message(R"("other":1)"), "missing field `__velmoraInvokeKey`"},
        {message(R"("__velmoraInvokeKey":null)"), "field `__velmoraInvokeKey` must be string, but is null"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto decoded = decode_fallback_message(text, "https://a");
        ASSERT_FALSE(decoded);
        EXPECT_EQ(error_of(decoded), expected);
    }
}

TEST(fallback_decoding, accepts_header_values_with_tabs_and_non_ascii_text) {
    // These are the limits on the accepting side: a tab and UTF-8 text may stand in a value
    // although other control characters may not.
    const auto decoded = decode_fallback_message(with_key(R"("options":{"headers":{"X-V":"a\tb é"}})"), "https://a");
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*find_header(decoded->headers, "X-V"), "a\tb \xC3\xA9");
}

TEST(fallback_decoding, never_quotes_the_key_of_a_truncated_message) {
    // The text breaks off inside the key, goes wrong right after it, and has an invalid escape
    // within it. In each case the parser has just read the key when it fails, and nlohmann's own
    // messages quote what was last read.
    const std::vector<std::string> texts{
        R"({"cmd":"x","__velmoraInvokeKey":"SECRET-KEY-0123456789)",
        R"({"cmd":"x","__velmoraInvokeKey":"SECRET-KEY-0123456789"x)",
        R"({"__velmoraInvokeKey":"SECRET-KEY-0123456789\q"})",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto decoded = decode_fallback_message(text, "https://a");
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(decoded.error().starts_with("parse error at line 1, column ")) << decoded.error();
        // Looks for the start of the key only, so a message that quotes just part of it fails as
        // well.
        EXPECT_EQ(decoded.error().find("SECRET"), std::string::npos) << decoded.error();
    }
}

TEST(page_json, counts_nesting_outside_strings_only) {
    struct row {
        std::string text;
        std::size_t depth;
    };
    // The result is the deepest level reached, not the level at the end: `{"a":[{"b":[]}]}` opens
    // four brackets inside each other. An escaped quote does not end a string, so the brackets
    // behind it still do not count. Closing brackets without a partner must not lower the count,
    // so `]]]][` gives 1.
    const row rows[] = {
        {"1", 0},           {"[]", 1},    {R"({"a":[{"b":[]}]})", 4}, {R"(["[[[[", "\"[[", {}])", 2},
        {R"("]]]]" [)", 1}, {"]]]][", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(json_nesting_depth(r.text), r.depth);
    }
}

TEST(page_json, reads_an_empty_object_and_its_near_forms_as_the_reader_does) {
    // "{}" skips the reader; the texts beside it must still go through it.
    for (const std::string_view text : {"{}", " {}", "{} ", "{ }", "{}}", "{", "[]"}) {
        SCOPED_TRACE(text);
        const auto read = parse_page_json(text);
        std::optional<nlohmann::json> reference;
        // A text that the reference refuses leaves the optional empty, to be compared with a
        // failed read.
        try {
            reference = nlohmann::json::parse(text);
        } catch (const nlohmann::json::exception&) {
        }
        ASSERT_EQ(read.has_value(), reference.has_value());
        // When both sides failed, null is compared with null, so only values that were really read
        // can differ here.
        EXPECT_EQ(read.value_or(nullptr), reference.value_or(nullptr));
    }
}

TEST(page_json, refuses_values_nested_past_the_limit_on_both_roads) {
    // Exactly 512 levels are still accepted, and the extra pair of brackets below makes 513.
    const std::string at_limit = std::string(max_json_depth, '[') + std::string(max_json_depth, ']');
    const std::string past_limit = "[" + at_limit + "]";
    EXPECT_TRUE(parse_page_json(at_limit));
    EXPECT_EQ(error_of(parse_page_json(past_limit)), "JSON nested deeper than 512 levels");
    // The check runs before the reader: even a huge unterminated value is refused by its depth alone.
    EXPECT_EQ(error_of(parse_page_json(std::string(100000, '['))), "JSON nested deeper than 512 levels");

    // The same text goes through both decoders, since a limit kept on one road only could be
    // passed on the other.
    auto request = valid_request();
    request.body = to_bytes(past_limit);
    EXPECT_EQ(decode_error(request), "JSON nested deeper than 512 levels");
    const std::string message =
        R"({"cmd":"x","callback":1,"error":2,"__velmoraInvokeKey":"k","payload":)" + past_limit + "}";
    EXPECT_EQ(error_of(decode_fallback_message(message, "https://a")), "JSON nested deeper than 512 levels");
}

namespace {

// The reference reader, as the shell used it for every payload before large ones went to the fast reader.
std::expected<nlohmann::json, std::string> reference_json(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(json_reader_text(e));
    }
}

} // namespace

TEST(page_json, reads_small_and_large_payloads_as_the_reference_reader_does) {
    // Each case as it stands, read by the parser a thread keeps, and in a payload past that parser's size, with the
    // padding before it so that error positions are far into the text too.
    const std::string padding(fast_json_kept_size, 'p');
    // The numbers lie at the edges where their type changes: 18446744073709551615 is the largest
    // unsigned 64-bit value and the next one no longer fits, and the same holds for
    // -9223372036854775808 on the signed side. 1E400 is too large for a double and 1e-400 too
    // small. The strings cover half surrogate pairs, as escapes and as raw bytes, and byte
    // sequences that are not valid UTF-8. The rest are repeated keys and near misses of the
    // grammar.
    const std::vector<std::string> cases{
        R"(0)",
        R"(-0)",
        R"(-0.0)",
        R"(5)",
        R"(-5)",
        R"(1.0)",
        R"(1e2)",
        R"(1E400)",
        R"(-1e400)",
        R"(1e-400)",
        R"(-1e-400)",
        R"(18446744073709551615)",
        R"(18446744073709551616)",
        R"(-9223372036854775808)",
        R"(-9223372036854775809)",
        R"(0.1)",
        R"(123456789012345678901234567890)",
        R"("\ud800")",
        R"("\udc00")",
        R"("\ud83d\ude00")",
        R"("\ud83d")",
        R"("\u0000")",
        "\"\xED\xA0\x80\"",
        "\"\xFF\"",
        "\"\xC0\x80\"",
        "\"a\tb\"",
        R"({"a":1,"a":2})",
        R"({"\ud800":1})",
        R"([1,])",
        R"(01)",
        R"(1.)",
        R"(.5)",
        R"(+1)",
        R"(NaN)",
        R"(true)",
        R"(null)",
        R"([true,false,null,{"x":[{}]}])",
        R"("\/\b\f\n\r\t\"\\")",
        "\v1",
        R"(nul)",
        R"([1 2])",
        R"(")",
        R"("é😀")",
    };
    for (const auto& item : cases) {
        // Each item is read bare, in a short array, behind a long string and under a long key. The
        // last two are longer than fast_json_kept_size through the padding alone. The space at the
        // end checks that trailing blanks are accepted there.
        for (const std::string& text :
             {item, "[" + item + "]", "[\"" + padding + "\"," + item + "]", "{\"" + padding + "\":" + item + "} "}) {
            SCOPED_TRACE(item);
            const auto fast = parse_page_json(text);
            const auto reference = reference_json(text);
            // Exactly one side has failed when this message is printed, so it takes the error from
            // that side.
            ASSERT_EQ(fast.has_value(), reference.has_value()) << (fast ? reference.error() : fast.error());
            // nlohmann's own == treats the integer 1 and the float 1.0 as equal, so it would not
            // show a number that was read as the wrong type.
            if (fast)
                EXPECT_TRUE(same_json(*fast, *reference)) << fast->dump() << " vs " << reference->dump();
            else
                EXPECT_EQ(fast.error(), reference.error());
        }
    }
    // Whole texts that are large on their own: a byte array as images send it, a long string, a byte order mark.
    std::string numbers = "[";
    // Builds `[0,1,...,255,0,...]` with 5000 entries; the last one is followed by the closing
    // bracket instead of a comma.
    for (int i = 0; i < 5000; ++i)
        numbers += std::to_string(i % 256) + (i + 1 < 5000 ? "," : "]");
    // The byte order mark has to be handled as the reference does, and the stray `x` makes a large
    // text fail at its very end, after all the numbers have been read.
    for (const std::string& text : {numbers, "\"" + padding + "\"", "\xEF\xBB\xBF" + numbers, numbers + "x"}) {
        const auto fast = parse_page_json(text);
        const auto reference = reference_json(text);
        ASSERT_EQ(fast.has_value(), reference.has_value());
        if (fast)
            EXPECT_TRUE(same_json(*fast, *reference));
        else
            EXPECT_EQ(fast.error(), reference.error());
    }
}
