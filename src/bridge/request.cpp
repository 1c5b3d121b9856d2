/*
 * Turns what a page sends into a command_request, on two roads: a scheme request, whose ids, key
 * and origin travel in headers, and a script message, whose text is one JSON object with the same
 * facts as members. Both decoders hand JSON to parse_page_json, which refuses deep nesting before
 * anything builds a value, and both stop at the first failed check and return its text as the
 * error. The small header, token and number checks above them fix what counts as readable input,
 * and those texts are built from them. The invoke key is only required and copied here, not
 * compared with anything. Nothing is shared between calls, so a decoded request depends on its
 * arguments alone.
 */
#include "bridge/request.hpp"

#include <algorithm>
#include <limits>

#include "bridge/fast_json.hpp"
#include "url/url.hpp"
#include "url/utf8.hpp"

namespace velmora::bridge {

namespace {

// Only A to Z change; bytes of 0x80 and above pass through untouched, whatever the process locale
// is.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Texts of different lengths are never equal, so a name that is only the start of another does not
// match it.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

// Letters, digits and the listed marks make up an RFC 9110 token. Separators such as ":", ";",
// "=", "/", the double quote and the space are absent, which is what lets parse_media_type find
// the end of each piece with token_length alone.
bool is_tchar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view{"!#$%&'*+-.^_`|~"}.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

// Returns 0 when `from` equals the text's size or the first byte is no token character; callers
// read 0 as "no token here".
std::size_t token_length(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && is_tchar(static_cast<unsigned char>(text[end])))
        ++end;
    return end - from;
}

// Returns the index after the closing quote, or npos when the quoted string does not end.
std::size_t skip_quoted_string(std::string_view text, std::size_t open_quote) {
    for (std::size_t i = open_quote + 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"')
            return i + 1;
        // The byte after a backslash is taken as it is, so an escaped quote does not end the
        // string: for the six characters "a\"b" with their quotes, the scan passes the inner quote
        // and returns 6. A backslash with nothing after it, or before a control byte other than
        // tab, fails the whole string.
        if (c == '\\') {
            if (++i >= text.size())
                return std::string_view::npos;
            const auto escaped = static_cast<unsigned char>(text[i]);
            if (escaped != '\t' && (escaped < 0x20 || escaped == 0x7F))
                return std::string_view::npos;
            continue;
        }
        if (c != '\t' && (c < 0x20 || c == 0x7F))
            return std::string_view::npos;
    }
    return std::string_view::npos;
}

std::string missing_header(std::string_view name) {
    return "missing " + std::string(name) + " header";
}

// Puts "Velmora " before the text, as in "Velmora callback header value must be a string".
std::string prefixed(std::string_view text) {
    return std::string(header_prefix_word) + " " + std::string(text);
}

// The callback and error headers share their three checks; only the words in the texts differ.
std::expected<std::uint32_t, std::string> read_callback_header(const header_list& headers, std::string_view name,
                                                               std::string_view what) {
    const std::string* value = find_header(headers, name);
    if (value == nullptr)
        return std::unexpected(missing_header(name));
    // This check comes before the number check so that the two failures keep their own texts: a
    // byte outside visible ASCII gives "must be a string", while "12a" gives "must be a numeric
    // string".
    if (!is_visible_header_value(*value))
        return std::unexpected(prefixed(std::string(what) + " header value must be a string"));
    const auto id = parse_u32_decimal(*value);
    if (!id)
        return std::unexpected(prefixed(std::string(what) + " header value must be a numeric string"));
    return *id;
}

// A std::string rather than the library's char pointer, so that callers can join it to a string
// literal with "+".
std::string type_name(const nlohmann::json& value) {
    return value.type_name();
}

// The pointer refers into `object` and is good only while that member stays in place; callers copy
// what they need from it.
std::expected<const nlohmann::json*, std::string> member(const nlohmann::json& object, std::string_view name) {
    const auto it = object.find(name);
    if (it == object.end())
        return std::unexpected("missing field `" + std::string(name) + "`");
    return &*it;
}

// Separates a number that does not fit from a value that is no number: 4294967296, -1 and 1.5 all
// get the "unsigned 32-bit integer" text with the value shown, while "7" in quotes gets "must be
// number, but is string".
std::expected<std::uint32_t, std::string> callback_member(const nlohmann::json& object, std::string_view name) {
    const auto value = member(object, name);
    if (!value)
        return std::unexpected(value.error());
    const nlohmann::json& number = **value;
    const std::string out_of_range =
        "field `" + std::string(name) + "` must be an unsigned 32-bit integer, but is " + number.dump();
    if (number.is_number_unsigned()) {
        const auto n = number.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(out_of_range);
        return static_cast<std::uint32_t>(n);
    }
    if (number.is_number())
        return std::unexpected(out_of_range);
    return std::unexpected("field `" + std::string(name) + "` must be number, but is " + type_name(number));
}

// An absent or null `headers` gives an empty list. One bad entry fails the whole message instead
// of being dropped, so a command never runs with part of its headers.
std::expected<header_list, std::string> option_headers(const nlohmann::json& options) {
    header_list headers;
    const auto it = options.find("headers");
    if (it == options.end() || it->is_null())
        return headers;
    if (!it->is_object())
        return std::unexpected("field `headers` must be object, but is " + type_name(*it));
    for (const auto& [name, value] : it->items()) {
        if (!value.is_string())
            return std::unexpected("header `" + name + "` must be string, but is " + type_name(value));
        const auto& text = value.get_ref<const std::string&>();
        if (!is_valid_header_name(name) || !is_valid_header_value(text))
            return std::unexpected("invalid header `" + name + "` `" + text + "`");
        headers.push_back({name, text});
    }
    return headers;
}

} // namespace

const std::string* find_header(const header_list& headers, std::string_view name) {
    const auto it =
        std::ranges::find_if(headers, [&](const header& h) { return equals_ignoring_ascii_case(h.name, name); });
    return it == headers.end() ? nullptr : &it->value;
}

// Stricter than is_valid_header_value, which also lets bytes of 0x80 and above through. An empty
// value passes both.
bool is_visible_header_value(std::string_view value) {
    return std::ranges::all_of(
        value,
        [](char ch) {
            const auto c = static_cast<unsigned char>(ch);
            return c == '\t' || (c >= 32 && c <= 126);
        });
}

// The token must reach the end of the name: "X-A" passes, while "X A" stops at the space with
// length 1 and fails.
bool is_valid_header_name(std::string_view name) {
    return !name.empty() && token_length(name, 0) == name.size();
}

bool is_valid_header_value(std::string_view value) {
    return std::ranges::all_of(
        value,
        [](char ch) {
            // Where char is signed, a byte such as 0xE9 would be negative and fail the 0x20 test
            // without this cast.
            const auto c = static_cast<unsigned char>(ch);
            return c == '\t' || (c >= 0x20 && c != 0x7F);
        });
}

// "+7" and "007" both give 7; an empty text, a lone "+", "-1" and " 7" give nullopt.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the value going into the next step is below 2^32 and the
        // multiplication cannot overflow 64 bits, however long the text is. For "4294967296" the
        // first nine digits give 429496729, and the tenth takes it one past the limit.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Decoding comes before the UTF-8 repair because ill-formed bytes can appear only once the percent
// escapes are resolved. Just one leading "/" is dropped, and "plugin%3Awindow%7Cminimize" becomes
// "plugin:window|minimize".
std::string decode_command_path(std::string_view path) {
    if (path.starts_with('/'))
        path.remove_prefix(1);
    return url::to_valid_utf8(url::percent_decode(path));
}

// "plugin:window" without a bar is still a plugin name, with group "window" and an empty command.
// "window|minimize" without the prefix is a bare name and keeps its bar.
command_name split_command_name(std::string_view name) {
    constexpr std::string_view plugin_prefix = "plugin:";
    if (!name.starts_with(plugin_prefix))
        return {false, {}, std::string(name)};
    name.remove_prefix(plugin_prefix.size());
    const auto bar = name.find('|');
    if (bar == std::string_view::npos)
        return {true, std::string(name), {}};
    const auto rest = name.substr(bar + 1);
    return {true, std::string(name.substr(0, bar)), std::string(rest.substr(0, rest.find('|')))};
}

// Type and subtype come back in lower case, so callers compare them with plain ==. Any text that
// does not fit the grammar to its last byte gives nullopt.
std::optional<media_type> parse_media_type(std::string_view text) {
    while (!text.empty() && is_ows(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ows(text.back()))
        text.remove_suffix(1);
    media_type result;
    const std::size_t type_end = token_length(text, 0);
    if (type_end == 0 || type_end >= text.size() || text[type_end] != '/')
        return std::nullopt;
    const std::size_t subtype_length = token_length(text, type_end + 1);
    if (subtype_length == 0)
        return std::nullopt;
    result.type = ascii_lowercase(text.substr(0, type_end));
    result.subtype = ascii_lowercase(text.substr(type_end + 1, subtype_length));

    // parameters = *( OWS ";" OWS [ parameter ] ), parameter = token "=" ( token / quoted-string )
    std::size_t i = type_end + 1 + subtype_length;
    // Each round takes one ";" and at most one parameter. Empty parameters are allowed and do not
    // count: "application/json;" leaves has_parameters false, while "application/json;
    // charset=utf-8" sets it. No spaces are accepted around "=".
    while (true) {
        while (i < text.size() && is_ows(text[i]))
            ++i;
        if (i == text.size())
            return result;
        if (text[i] != ';')
            return std::nullopt;
        ++i;
        while (i < text.size() && is_ows(text[i]))
            ++i;
        if (i == text.size() || text[i] == ';')
            continue;
        const std::size_t name_length = token_length(text, i);
        if (name_length == 0)
            return std::nullopt;
        i += name_length;
        if (i == text.size() || text[i] != '=')
            return std::nullopt;
        ++i;
        if (i < text.size() && text[i] == '"') {
            i = skip_quoted_string(text, i);
            if (i == std::string_view::npos)
                return std::nullopt;
        } else {
            const std::size_t value_length = token_length(text, i);
            if (value_length == 0)
                return std::nullopt;
            i += value_length;
        }
        result.has_parameters = true;
    }
}

std::string json_reader_text(const nlohmann::json::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        const auto close = text.find("] ");
        if (close != std::string_view::npos)
            text.remove_prefix(close + 2);
    }
    return std::string(text);
}

std::string too_deep_text() {
    return "JSON nested deeper than " + std::to_string(max_json_depth) + " levels";
}

// Works on unparsed text and does not validate it: bracket kinds are not matched, and broken JSON
// still gets a number, leaving its refusal to the reader. For [{"a":"]"}] the result is 2, as the
// bracket inside the string is passed over. Past the limit it returns limit + 1.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string and expose its
            // brackets to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned
            // count.
            --depth;
        }
    }
    return deepest;
}

// Only the exact two characters "{}" take the shortcut. The depth check has to stay ahead of both
// readers, since the limit is meant to hold before any value exists.
std::expected<nlohmann::json, std::string> parse_page_json(std::string_view text) {
    // What the page sends for a call without arguments: the reader would only build the same value.
    if (text == "{}")
        return nlohmann::json::object();
    // The reader itself does not recurse, but copying, comparing and writing the value it builds do.
    if (json_nesting_depth(text) > max_json_depth)
        return std::unexpected(too_deep_text());
    // The fast reader answers for nearly every text; the reference reader for the rest, and for the error texts.
    if (auto value = read_json_fast(text))
        return std::move(*value);
    // The reader reports bad input by throwing; the catch turns that into the error result, so
    // callers handle a single kind of failure.
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(json_reader_text(e));
    }
}

bool is_absolute_url(std::string_view text) {
    return url::parse(text).has_value();
}

// A malformed Content-Type is reported first of all, but a well-formed one that is not supported
// only after key, origin and both ids have passed. The body is looked at last, so a request that
// fails a header check costs no JSON parse.
std::expected<command_request, std::string> decode_scheme_request(scheme_request request, url_check origin_is_url) {
    command_request decoded;
    decoded.command = decode_command_path(request.path);

    // A missing or unreadable type is treated as raw bytes, the most permissive reading.
    const std::string* content_type = find_header(request.headers, "Content-Type");
    media_type type{"application", "octet-stream", false};
    if (content_type != nullptr && is_visible_header_value(*content_type)) {
        auto parsed = parse_media_type(*content_type);
        if (!parsed)
            return std::unexpected("unknown content type");
        type = std::move(*parsed);
    }

    const std::string* key = find_header(request.headers, invoke_key_header);
    if (key == nullptr)
        return std::unexpected(missing_header(invoke_key_header));
    if (!is_visible_header_value(*key))
        return std::unexpected(prefixed("invoke key header value must be a string"));
    decoded.key = *key;

    const std::string* origin = find_header(request.headers, "Origin");
    if (origin == nullptr)
        return std::unexpected("missing Origin header");
    if (!is_visible_header_value(*origin))
        return std::unexpected("Origin header value must be a string");
    // Compared with the other Origin checks this one is replaceable: the caller may pass its own
    // function, and the text is stored exactly as sent, not in a normalized form.
    if (!origin_is_url(*origin))
        return std::unexpected("Origin header is not a valid URL");
    decoded.origin = *origin;

    auto callback = read_callback_header(request.headers, callback_header, "callback");
    if (!callback)
        return std::unexpected(callback.error());
    decoded.callback = *callback;
    auto error = read_callback_header(request.headers, error_header, "error");
    if (!error)
        return std::unexpected(error.error());
    decoded.error = *error;

    // A parameter of any kind rules out both supported types, so "application/json; charset=utf-8"
    // ends in the "not implemented" error.
    const bool plain = !type.has_parameters && type.type == "application";
    if (plain && type.subtype == "octet-stream") {
        decoded.payload = std::move(request.body);
    } else if (plain && type.subtype == "json") {
        // An empty body stands for a call without arguments; given to the reader, it would be a
        // parse error.
        if (request.body.empty()) {
            decoded.payload = nlohmann::json::object();
        } else {
            auto parsed = parse_page_json(
                std::string_view(reinterpret_cast<const char*>(request.body.data()), request.body.size()));
            if (!parsed)
                return std::unexpected(std::move(parsed.error()));
            decoded.payload = std::move(*parsed);
        }
    } else {
        // The pointer cannot be null here: without a readable header `type` keeps its octet-stream
        // default, which the first branch takes.
        return std::unexpected("content type " + *content_type + " is not implemented");
    }

    // Moved last, because `content_type`, `key` and `origin` point into this list and the error
    // text above still reads one of them.
    decoded.headers = std::move(request.headers);
    return decoded;
}

// The checks run in the order cmd, callback, error, payload, options, key, and the first failure
// decides the text. Members that are not looked up here are ignored.
std::expected<command_request, std::string> decode_fallback_message(std::string_view text, std::string origin) {
    auto parsed = parse_page_json(text);
    if (!parsed) {
        // The message carries the invoke key, and the reader quotes the token it stopped in: a truncated message
        // would put the key into the page console. Line and column say enough.
        std::string reason = std::move(parsed.error());
        // Error texts without this marker, such as the one for too deep nesting, are passed on
        // whole.
        if (const auto quote = reason.find("; last read: "); quote != std::string::npos)
            reason.erase(quote);
        return std::unexpected(reason);
    }
    nlohmann::json& message = *parsed;
    if (!message.is_object())
        return std::unexpected("message must be object, but is " + type_name(message));

    command_request decoded;
    // Taken from the caller and not from the message, so the page cannot name its own origin.
    decoded.origin = std::move(origin);

    const auto cmd = member(message, "cmd");
    if (!cmd)
        return std::unexpected(cmd.error());
    if (!(*cmd)->is_string())
        return std::unexpected("field `cmd` must be string, but is " + type_name(**cmd));
    decoded.command = (*cmd)->get<std::string>();

    const auto callback = callback_member(message, "callback");
    if (!callback)
        return std::unexpected(callback.error());
    decoded.callback = *callback;
    const auto error = callback_member(message, "error");
    if (!error)
        return std::unexpected(error.error());
    decoded.error = *error;

    // Looked up directly and not through member(), whose const pointer would force a copy: a
    // payload can be large, and this iterator lets it be moved out. Any JSON type is accepted,
    // null included, but the member must be present.
    const auto payload = message.find("payload");
    if (payload == message.end())
        return std::unexpected("missing field `payload`");
    decoded.payload = std::move(*payload);

    // Absent or null options leave the header list empty.
    if (const auto options = message.find("options"); options != message.end() && !options->is_null()) {
        if (!options->is_object())
            return std::unexpected("field `options` must be object, but is " + type_name(*options));
        // Read for its type only: the page sets it once it has left the scheme road, and nothing depends on it.
        if (const auto blocked = options->find("customProtocolIpcBlocked");
            blocked != options->end() && !blocked->is_null() && !blocked->is_boolean())
            return std::unexpected("field `customProtocolIpcBlocked` must be boolean, but is " + type_name(*blocked));
        auto headers = option_headers(*options);
        if (!headers)
            return std::unexpected(headers.error());
        decoded.headers = std::move(*headers);
    }

    // Still found after the payload was moved out, since the move empties that member's value but
    // leaves the object's other members alone.
    const auto key = member(message, invoke_key_member);
    if (!key)
        return std::unexpected(key.error());
    if (!(*key)->is_string()) {
        return std::unexpected("field `" + std::string(invoke_key_member) + "` must be string, but is " +
                               type_name(**key));
    }
    decoded.key = (*key)->get<std::string>();
    return decoded;
}

} // namespace velmora::bridge
