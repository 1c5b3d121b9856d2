/*
 * Checks how command arguments are read from a call's payload, which is either JSON or raw bytes.
 * An arguments object joins the command name with the payload; its required and optional reads
 * look up a top-level key and turn the value into the wanted type. Failures come back as text: a
 * reason inside a frame that names the key and the command. The helpers take off that frame or
 * unwrap the result, so that the tests can compare plain values.
 */
#include "bridge/arguments.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora::bridge;
using nlohmann::json;

namespace {

// The error of a result that must have failed; a success shows up as a mismatch instead of a crash.
template <typename T> std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("<no error>") : result.error();
}

body json_body(std::string_view text) {
    // Malformed text makes parse() throw, which GoogleTest reports as a failure of the calling
    // test.
    return json::parse(text);
}

// The reason inside the frame, or "<ok>"; the frame itself is checked once, word for word, below.
template <typename T> std::string required_reason(const body& payload, std::string_view key) {
    const arguments args("cmd", payload);
    const auto value = args.required<T>(key);
    if (value)
        return "<ok>";
    // For key "k" the frame is "invalid args `k` for command `cmd`: ", and what follows is the
    // reason to return.
    const std::string frame = "invalid args `" + std::string(key) + "` for command `cmd`: ";
    EXPECT_TRUE(value.error().starts_with(frame)) << value.error();
    return value.error().substr(frame.size());
}

// The value of an optional read that must succeed.
template <typename T> std::optional<T> present(const std::expected<std::optional<T>, std::string>& read) {
    // Two layers are unwrapped: the outer one holds an error, the inner one an absent value. A
    // failed read would look absent to the caller, so it is recorded here first.
    EXPECT_TRUE(read) << (read ? "" : read.error());
    return read ? *read : std::nullopt;
}

} // namespace

TEST(arguments, frames_a_missing_key_with_the_command_named_twice) {
    const body payload = json_body("{}");
    const arguments args("set_title", payload);
    EXPECT_EQ(error_of(args.required<std::string>("value")),
              "invalid args `value` for command `set_title`: command set_title missing required key value");
}

TEST(arguments, reads_each_type_from_its_json_form) {
    // The numbers sit at limits. -9007199254740993 is one beyond the whole numbers a double holds
    // without gaps, so a detour through double would change it. 4294967295 is the largest unsigned
    // 32-bit value.
    const body payload = json_body(R"({"s":"text","b":true,"d":1.5,"i":-9007199254740993,"u":4294967295,
        "j":{"x":[1]},"v":["a","b"],"n":null,"whole":2})");
    const arguments args("cmd", payload);
    EXPECT_EQ(args.required<std::string>("s"), "text");
    EXPECT_EQ(args.required<bool>("b"), true);
    EXPECT_EQ(args.required<double>("d"), 1.5);
    // A whole number is accepted as a double; the reverse, 2.0 as an integer, is refused in the
    // next test.
    EXPECT_EQ(args.required<double>("whole"), 2.0);
    EXPECT_EQ(args.required<std::int64_t>("i"), -9007199254740993);
    EXPECT_EQ(args.required<std::uint32_t>("u"), 4294967295u);
    EXPECT_EQ(args.required<json>("j"), json::parse(R"({"x":[1]})"));
    EXPECT_EQ(args.required<json>("n"), json(nullptr)); // a required JSON value may be null
    EXPECT_EQ(args.required<std::vector<std::string>>("v"), (std::vector<std::string>{"a", "b"}));
}

TEST(arguments, refuses_values_of_the_wrong_type_with_the_readers_text) {
    struct type_case {
        std::string name;
        // Holds required_reason for one target type, so a single table can cover all of them.
        std::function<std::string(const body&, std::string_view)> read;
        std::string value;
        std::string reason;
    };
    // Integers are judged by their JSON form, so 2.0 is refused although its value is whole.
    // 9223372036854775808 is one above the signed 64-bit maximum and 4294967296 one above the
    // unsigned 32-bit one; both must be refused, not wrapped. For a list with a wrong element, the
    // reason names the type of that element, not of the list.
    const std::vector<type_case> cases{
        {"string", required_reason<std::string>, "1", "type must be string, but is number"},
        {"string", required_reason<std::string>, "null", "type must be string, but is null"},
        {"bool", required_reason<bool>, "\"true\"", "type must be boolean, but is string"},
        {"bool", required_reason<bool>, "0", "type must be boolean, but is number"},
        {"double", required_reason<double>, "\"1\"", "type must be number, but is string"},
        {"int64", required_reason<std::int64_t>, "2.5", "number 2.5 is not an integer"},
        {"int64", required_reason<std::int64_t>, "2.0", "number 2.0 is not an integer"},
        {"int64", required_reason<std::int64_t>, "9223372036854775808",
         "number 9223372036854775808 is out of range for a signed 64-bit integer"},
        {"int64", required_reason<std::int64_t>, "[]", "type must be number, but is array"},
        {"uint32", required_reason<std::uint32_t>, "-1", "number -1 is out of range for an unsigned 32-bit integer"},
        {"uint32", required_reason<std::uint32_t>, "4294967296",
         "number 4294967296 is out of range for an unsigned 32-bit integer"},
        {"uint32", required_reason<std::uint32_t>, "true", "type must be number, but is boolean"},
        {"strings", required_reason<std::vector<std::string>>, "\"a\"", "type must be array, but is string"},
        {"strings", required_reason<std::vector<std::string>>, "[\"a\",1]", "type must be string, but is number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " from " + c.value);
        EXPECT_EQ(c.read(json_body(R"({"k":)" + c.value + "}"), "k"), c.reason);
    }
}

TEST(arguments, finds_only_exact_top_level_keys) {
    // A payload that is no object counts as lacking the key, not as having the wrong type. Other
    // letter case, a trailing space and a nested key do not match either.
    const std::vector<std::string> bodies{
        "{}", "null", "[1]", "\"k\"", R"({"K":1})", R"({"k ":1})", R"({"inner":{"k":1}})",
    };
    for (const auto& text : bodies) {
        SCOPED_TRACE(text);
        // Read as json, which takes a value of any type, so the missing key is the only possible
        // reason for the failure.
        EXPECT_EQ(required_reason<json>(json_body(text), "k"), "command cmd missing required key k");
        const body payload = json_body(text);
        EXPECT_EQ(present(arguments("cmd", payload).optional<json>("k")), std::nullopt);
    }
}

TEST(arguments, treats_a_missing_or_null_optional_as_absent) {
    const body payload = json_body(R"({"null":null,"set":"x","wrong":1})");
    const arguments args("cmd", payload);
    EXPECT_EQ(present(args.optional<std::string>("missing")), std::nullopt);
    EXPECT_EQ(present(args.optional<std::string>("null")), std::nullopt);
    // Null is absent here even for json, while a required json read returns the null itself.
    EXPECT_EQ(present(args.optional<json>("null")), std::nullopt);
    EXPECT_EQ(present(args.optional<std::string>("set")), "x");
    // A value that is present but of the wrong type is still an error; optional covers only
    // missing and null.
    EXPECT_EQ(error_of(args.optional<std::string>("wrong")),
              "invalid args `wrong` for command `cmd`: type must be string, but is number");
}

TEST(arguments, fail_every_key_of_a_bytes_payload) {
    const body payload = bytes{1, 2, 3};
    const arguments args("from_bytes", payload);
    const std::string expected = "invalid args `rgba` for command `from_bytes`: command from_bytes expected a value "
                                 "for key rgba but the IPC call used a bytes payload";
    EXPECT_EQ(error_of(args.required<std::uint32_t>("rgba")), expected);
    // An optional read fails too: bytes have no keys, so the value is not merely absent.
    EXPECT_EQ(error_of(args.optional<std::string>("rgba")), expected);
    EXPECT_EQ(error_of(args.required<json>("rgba")), expected);
}

TEST(arguments, refuses_an_argument_without_a_name) {
    const std::string expected =
        "invalid args `` for command `cmd`: command cmd has an argument with no name with a non-optional value";
    // The name is checked before the payload, so JSON that has such a key and a bytes payload give
    // the same text.
    for (const body& payload : {json_body(R"({"":1})"), body{bytes{}}}) {
        const arguments args("cmd", payload);
        EXPECT_EQ(error_of(args.required<json>("")), expected);
        EXPECT_EQ(error_of(args.optional<json>("")), expected);
    }
}

TEST(arguments, frames_the_reason_of_a_commands_own_reader) {
    enum class theme { light, dark };
    // A command's reader gets the JSON value and returns its own type or a bare reason. It passes
    // on the error of read_value(), and the arguments object adds the frame.
    const auto read_theme = [](const json& value) -> std::expected<theme, std::string> {
        const auto name = read_value<std::string>(value);
        if (!name)
            return std::unexpected(name.error());
        if (*name == "light" || *name == "dark")
            return *name == "light" ? theme::light : theme::dark;
        return std::unexpected("unknown variant `" + *name + "`, expected `light` or `dark`");
    };
    const body payload = json_body(R"({"good":"dark","bad":"blue","number":3,"none":null})");
    const arguments args("set_theme", payload);
    EXPECT_EQ(args.required_with("good", read_theme), theme::dark);
    EXPECT_EQ(error_of(args.required_with("bad", read_theme)),
              "invalid args `bad` for command `set_theme`: unknown variant `blue`, expected `light` or `dark`");
    EXPECT_EQ(error_of(args.required_with("number", read_theme)),
              "invalid args `number` for command `set_theme`: type must be string, but is number");
    // An optional null never reaches the reader, whereas the required read below hands it over and
    // returns the reader's complaint about the type.
    EXPECT_EQ(present(args.optional_with("none", read_theme)), std::nullopt);
    EXPECT_EQ(error_of(args.required_with("none", read_theme)),
              "invalid args `none` for command `set_theme`: type must be string, but is null");
    // A missing key is reported before the reader is called, with the same text as for the
    // built-in types.
    EXPECT_EQ(error_of(args.required_with("absent", read_theme)),
              "invalid args `absent` for command `set_theme`: command set_theme missing required key absent");
}
