/*
 * Tests how a command's reply is written for the page on two roads. On the scheme road it becomes
 * a response with status, headers and body; on the fallback road it becomes a script that calls
 * the success or the error callback. Large objects and arrays in such a script are wrapped in
 * JSON.parse with a single-quoted literal, so the size rule, the escaping and the length limit are
 * tested together. The last test covers the comparison of a request's origin with the address of
 * the top document.
 */
#include "bridge/reply.hpp"
#include "bridge/transport.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora::bridge;

namespace {

// Copies by iterator range, so zero bytes in the body survive and count towards the length.
std::string body_text(const scheme_response& response) {
    return {response.body.begin(), response.body.end()};
}

// Turns the null pointer for an absent header into nullopt, so a test can tell an absent header
// from an empty one and compare both with EXPECT_EQ.
std::optional<std::string> header_value(const scheme_response& response, std::string_view name) {
    const std::string* value = find_header(response.headers, name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// JSON texts of an exact size in bytes, all without characters that need escaping.
std::string object_of_size(std::size_t size) {
    // The frame `{"a":""}` is 8 characters long, so 10240 gives 10232 letters. The size must not
    // be below the frame's own length, here or in the two helpers below.
    return R"({"a":")" + std::string(size - 8, 'x') + R"("})";
}
std::string array_of_size(std::size_t size) {
    return R"([")" + std::string(size - 4, 'x') + R"("])";
}
std::string string_of_size(std::size_t size) {
    return "\"" + std::string(size - 2, 'x') + "\"";
}

} // namespace

TEST(scheme_reply, writes_the_success_and_error_rows_with_their_headers) {
    struct row {
        std::string name;
        command_reply reply;
        std::string content_type;
        std::string response;
        std::string body;
    };
    // The expected byte body is built with an explicit length of 3, since its first character is a
    // zero byte that would otherwise end the string.
    const std::vector<row> rows{
        {"json", reply_json{R"({"a":1})"}, "application/json", "ok", R"({"a":1})"},
        {"bytes", reply_bytes{{0, 'b', 0xFF}}, "application/octet-stream", "ok", std::string("\0b\xFF", 3)},
        {"error", error_reply("boom"), "application/json", "error", "\"boom\""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto response = scheme_reply(r.reply);
        // A command's error is also sent with status 200. The page has to tell the two apart by
        // the Velmora-Response header, which is why that header must be exposed to scripts.
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(header_value(response, "Content-Type"), r.content_type);
        EXPECT_EQ(header_value(response, "Velmora-Response"), r.response);
        EXPECT_EQ(header_value(response, "Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(header_value(response, "Access-Control-Expose-Headers"), "Velmora-Response");
        EXPECT_EQ(body_text(response), r.body);
    }
}

TEST(scheme_reply, answers_methods_that_are_not_dispatched) {
    const auto options = answer_without_dispatch("OPTIONS");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->status, 200);
    EXPECT_TRUE(options->body.empty());
    EXPECT_EQ(header_value(*options, "Access-Control-Allow-Headers"), "*");
    EXPECT_EQ(header_value(*options, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(header_value(*options, "Access-Control-Expose-Headers"), "Velmora-Response");
    // With no body there is no type to state, and with no command run there is no outcome to
    // report.
    EXPECT_EQ(header_value(*options, "Content-Type"), std::nullopt);
    EXPECT_EQ(header_value(*options, "Velmora-Response"), std::nullopt);

    // Method names are compared with their letter case, so `post` is refused like any other
    // unknown method.
    for (const auto* method : {"GET", "PUT", "HEAD", "post", ""}) {
        SCOPED_TRACE(method);
        const auto refused = answer_without_dispatch(method);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 405);
        EXPECT_EQ(header_value(*refused, "Content-Type"), "text/plain");
        EXPECT_EQ(body_text(*refused), "only POST and OPTIONS are allowed");
        EXPECT_EQ(header_value(*refused, "Velmora-Response"), std::nullopt);
    }
    // An empty result tells the caller to go on and dispatch the request.
    EXPECT_FALSE(answer_without_dispatch("POST"));
}

TEST(scheme_reply, sends_decoding_failures_as_plain_text_500) {
    const auto response = plain_error_response("failed to acquire webview reference");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(header_value(response, "Content-Type"), "text/plain");
    EXPECT_EQ(header_value(response, "Access-Control-Allow-Origin"), "*");
    // The missing header sets this apart from a command's own error, which has status 200 and
    // `error` in Velmora-Response.
    EXPECT_EQ(header_value(response, "Velmora-Response"), std::nullopt);
    EXPECT_EQ(body_text(response), "failed to acquire webview reference");
}

TEST(error_reply, holds_the_text_as_an_escaped_json_string) {
    // The result is JSON text, not the raw message: quotes and backslashes are escaped, and the
    // line break becomes a backslash and an `n`.
    EXPECT_EQ(std::get<reply_error>(error_reply("a \"b\"\\\n")).json_text, R"("a \"b\"\\\n")");
    // Texts can carry page input; a stray byte must not make the reply unwritable.
    EXPECT_EQ(std::get<reply_error>(error_reply("x\xFF")).json_text, "\"x\xEF\xBF\xBD\"");
}

TEST(fallback_reply, calls_the_success_or_the_error_callback_with_the_value) {
    struct reply_case {
        std::string name;
        command_reply reply;
        std::string script;
    };
    const std::vector<reply_case> cases{
        {"json", reply_json{R"({"a":[1,2]})"}, R"(window.__velmoraBridge.__velmoraRunCallback([10, {"a":[1,2]}]))"},
        {"null", reply_json{"null"}, "window.__velmoraBridge.__velmoraRunCallback([10, null])"},
        {"bytes", reply_bytes{{0, 127, 255}}, "window.__velmoraBridge.__velmoraRunCallback([10, [0,127,255]])"},
        {"no bytes", reply_bytes{}, "window.__velmoraBridge.__velmoraRunCallback([10, []])"},
        {"error", error_reply("Command x not found"),
         R"(window.__velmoraBridge.__velmoraRunCallback([4294967295, "Command x not found"]))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first id is the success callback and the second the error callback. The reply's kind
        // picks one of them: 10 for JSON and bytes, 4294967295 for errors.
        EXPECT_EQ(fallback_reply_script(10, 4294967295u, c.reply), c.script);
    }
}

TEST(fallback_reply, parses_large_objects_and_arrays_from_a_string) {
    struct size_case {
        std::string name;
        std::string json;
        std::size_t size;
        bool parse_call;
    };
    // The limit is inclusive: 10240 bytes are written directly and 10241 go through JSON.parse.
    // Only objects and arrays follow this rule, so a string of 20000 bytes is still written
    // directly.
    const std::vector<size_case> cases{
        {"object at the limit", object_of_size(10240), 10240, false},
        {"object above the limit", object_of_size(10241), 10241, true},
        {"array at the limit", array_of_size(10240), 10240, false},
        {"array above the limit", array_of_size(10241), 10241, true},
        {"large object", object_of_size(20000), 20000, true},
        {"large string", string_of_size(20000), 20000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the arithmetic of the size helpers, since a text one byte off would test the
        // wrong side of the limit.
        ASSERT_EQ(c.json.size(), c.size);
        // A JSON value goes in one array to the bridge's one-argument entry; a parse call to runCallback itself.
        EXPECT_EQ(fallback_reply_script(1, 2, reply_json{c.json}),
                  c.parse_call ? "window.__velmoraBridge.runCallback(1, JSON.parse('" + c.json + "'))"
                               : "window.__velmoraBridge.__velmoraRunCallback([1, " + c.json + "])");
    }
}

TEST(fallback_reply, applies_the_size_rule_to_large_byte_replies_too) {
    const bytes data(5000, 7); // "[7,7,...]" is 10001 bytes; 6000 bytes are 12001
    EXPECT_FALSE(fallback_reply_script(1, 2, reply_bytes{data}).contains("JSON.parse"));
    EXPECT_TRUE(fallback_reply_script(1, 2, reply_bytes{bytes(6000, 7)})
                    .starts_with("window.__velmoraBridge.runCallback(1, JSON.parse('[7,7,"));

    // Bytes are written straight into the script: the same script as for their array text, at every byte value and
    // on both sides of the size rule (5120 bytes of 7 make an array text of 10241 characters).
    std::string naive = "[";
    bytes every_value;
    // The counter is wider than a byte on purpose: a std::uint8_t would wrap from 255 to 0 and the
    // loop would not end.
    for (unsigned v = 0; v < 256; ++v) {
        every_value.push_back(static_cast<std::uint8_t>(v));
        naive += std::to_string(v) + (v < 255 ? "," : "]");
    }
    EXPECT_EQ(bytes_as_json_array(every_value), naive);
    // The array texts of 5119, 5120 and 5121 sevens are 10239, 10241 and 10243 characters long, so
    // the first stays below the limit of 10240 and the others pass it. The single zero gives
    // `[0]`, an array without a comma.
    for (const bytes& data : {every_value, bytes(5119, 7), bytes(5120, 7), bytes(5121, 7), bytes(1, 0)}) {
        SCOPED_TRACE(data.size());
        EXPECT_EQ(fallback_reply_script(1, 2, reply_bytes{data}),
                  fallback_reply_script(1, 2, reply_json{bytes_as_json_array(data)}));
    }
}

TEST(fallback_reply, escapes_quotes_and_backslashes_inside_the_parse_call) {
    // The 10300 letters push the object over the size limit, since a smaller one would be written
    // directly and need no escaping. Inside the literal the apostrophe gets a backslash and each
    // backslash is doubled, while double quotes stay as they are.
    const std::string json = R"({"q":"it's \"x\" \\","p":")" + std::string(10300, 'p') + R"("})";
    const std::string escaped = R"({"q":"it\'s \\"x\\" \\\\","p":")" + std::string(10300, 'p') + R"("})";
    EXPECT_EQ(json_value_expression(json), "JSON.parse('" + escaped + "')");
}

TEST(fallback_reply, writes_the_json_directly_when_the_parse_call_would_be_too_long) {
    // Measured in UTF-16 code units, as the engine counts string length: "é" is one, "😀" is two.
    const std::string json = R"({"a":"é😀)" + std::string(10300, 'x') + R"("})";
    // The empty call is 14 characters long. `é` takes two bytes but one unit, so 1 is taken off;
    // `😀` takes four bytes but two units, so 2 are taken off. For the 10314 bytes here the call is
    // 10325 units long.
    const std::size_t call_length = std::string_view("JSON.parse('')").size() + json.size() - 1 - 2;
    EXPECT_EQ(json_value_expression(json, call_length), "JSON.parse('" + json + "')");
    // A call exactly as long as the limit is still written. With the limit one unit lower, the
    // bare JSON is used instead.
    EXPECT_EQ(json_value_expression(json, call_length - 1), json);
    EXPECT_EQ(max_parse_call_length, 1073741821u);
}

TEST(console_error_script, passes_the_text_as_one_json_string) {
    // JSON escaping turns the quotes and the line break into escapes, so the text cannot end the
    // string literal early.
    EXPECT_EQ(console_error_script("JSON error: line 1, \"x\"\n"), R"(console.error("JSON error: line 1, \"x\"\n"))");
}

TEST(js_single_quoted, escapes_what_cannot_stand_in_a_single_quoted_literal) {
    // Only the single quote, the backslash, line breaks and the separators U+2028 and U+2029 are
    // escaped. U+2027 shares its first two bytes with the separators, so the third byte has to be
    // checked as well. A backslash before a quote is escaped on its own, which turns two
    // characters into four.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "''"},
        {"plain", "'plain'"},
        {"it's", R"('it\'s')"},
        {R"(a\b)", R"('a\\b')"},
        {R"(\')", R"('\\\'')"},
        {R"(\\n)", R"('\\\\n')"},
        {"\"double\"", "'\"double\"'"},
        {"line\nbreak", R"('line\nbreak')"},
        {"cr\rlf", R"('cr\rlf')"},
        {"\xE2\x80\xA8|\xE2\x80\xA9", R"('\u2028|\u2029')"},
        {"\xE2\x80\xA7", "'\xE2\x80\xA7'"}, // U+2027 is an ordinary character
        {"tab\tand\x01", "'tab\tand\x01'"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "'caf\xC3\xA9 \xF0\x9F\x98\x80'"},
        {"</script>", "'</script>'"},
        {"${x}`", "'${x}`'"},
    };
    for (const auto& [text, literal] : cases) {
        // PrintToString makes control characters in the text visible in a failure message.
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(js_single_quoted(text), literal);
    }
}

TEST(top_document_check, admits_only_the_top_documents_scheme_host_and_port) {
    struct row {
        const char* origin;
        const char* top;
        bool admitted;
    };
    const row rows[] = {
        {"http://127.0.0.1:38080", "http://127.0.0.1:38080/app", true},
        {"https://app.example", "https://app.example:443/app?x#y", true},
        {"velmora://localhost", "velmora://localhost/index.html", true},
        {"http://127.0.0.2:38080", "http://127.0.0.1:38080/app", false},
        {"http://127.0.0.1:38081", "http://127.0.0.1:38080/app", false},
        {"https://127.0.0.1:38080", "http://127.0.0.1:38080/app", false},
        // Before the first commit there is no document a request could come from.
        {"http://127.0.0.1:38080", "", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.origin) + " " + r.top);
        EXPECT_EQ(velmora::bridge::origin_matches_top_document(r.origin, r.top), r.admitted);
    }
}
