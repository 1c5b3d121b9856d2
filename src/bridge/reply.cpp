#include "bridge/reply.hpp"

#include <array>
#include <cstring>

namespace velmora::bridge {

namespace {

template <typename... Ts> struct overloaded : Ts... { using Ts::operator()...; };

constexpr std::string_view response_ok = "ok";
constexpr std::string_view response_error = "error";

bytes to_bytes(std::string_view text) {
    return bytes(text.begin(), text.end());
}

// With room for `more` headers after them. Pushed, not listed: a braced list's strings are copied, not moved.
header_list cors_headers(std::size_t more = 0) {
    header_list out;
    out.reserve(2 + more);
    out.push_back({"Access-Control-Allow-Origin", "*"});
    out.push_back({"Access-Control-Expose-Headers", std::string(response_header)});
    return out;
}

scheme_response ok_response(std::string_view content_type, std::string_view response, bytes body) {
    scheme_response out{200, cors_headers(2), std::move(body)};
    out.headers.push_back({"Content-Type", std::string(content_type)});
    out.headers.push_back({std::string(response_header), std::string(response)});
    return out;
}

scheme_response plain_text_response(int status, std::string_view text) {
    scheme_response out{status, cors_headers(1), to_bytes(text)};
    out.headers.push_back({"Content-Type", "text/plain"});
    return out;
}

// The engine's string length counts UTF-16 code units: one per UTF-8 sequence, two for the four-byte ones.
std::size_t utf16_length(std::string_view utf8) {
    std::size_t length = 0;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80)
            ++length;
        if (c >= 0xF0)
            ++length;
    }
    return length;
}

void append_js_single_quoted(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + text.size() / 8 + 2);
    out.push_back('\'');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            out.append("\\\\");
            break;
        case '\'':
            out.append("\\'");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        default:
            // U+2028 and U+2029 are allowed in string literals only since ES2019; escape them for older parsers.
            if (c == '\xE2' &&
                (text.substr(i).starts_with("\xE2\x80\xA8") || text.substr(i).starts_with("\xE2\x80\xA9"))) {
                out.append(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
                i += 2;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('\'');
}

// Whether a JSON text is large enough, and an object or array, to be written as a parse call.
bool wants_parse_call(std::string_view json) {
    return json.size() > parse_call_threshold && (json.front() == '{' || json.front() == '[');
}

// The JSON text itself, or JSON.parse('...') for a large object or array unless that call would be too long.
void append_json_value(std::string& out, std::string_view json, std::size_t longest_parse_call) {
    if (!wants_parse_call(json)) {
        out.append(json);
        return;
    }
    const std::size_t start = out.size();
    out.append("JSON.parse(");
    append_js_single_quoted(out, json);
    out.push_back(')');
    if (utf16_length(std::string_view(out).substr(start)) > longest_parse_call) {
        out.resize(start);
        out.append(json);
    }
}

} // namespace

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

command_reply json_reply(const nlohmann::json& value) {
    return reply_json{json_text(value)};
}
command_reply json_reply(const nlohmann::ordered_json& value) {
    return reply_json{json_text(value)};
}

command_reply error_reply(std::string_view text) {
    return reply_error{json_text(nlohmann::json(std::string(text)))};
}

scheme_response scheme_reply(command_reply reply) {
    return std::visit(
        overloaded{
            [](const reply_json& r) { return ok_response("application/json", response_ok, to_bytes(r.text)); },
            [](reply_bytes& r) { return ok_response("application/octet-stream", response_ok, std::move(r.data)); },
            [](const reply_error& r) { return ok_response("application/json", response_error, to_bytes(r.json_text)); },
        },
        reply);
}

scheme_response options_response() {
    scheme_response out{200, cors_headers(1), {}};
    out.headers.push_back({"Access-Control-Allow-Headers", "*"});
    return out;
}

scheme_response method_not_allowed_response() {
    return plain_text_response(405, "only POST and OPTIONS are allowed");
}

scheme_response plain_error_response(std::string_view text) {
    return plain_text_response(500, text);
}

std::optional<scheme_response> answer_without_dispatch(std::string_view method) {
    // Methods are case-sensitive tokens (RFC 9110): "post" is not POST.
    if (method == "OPTIONS")
        return options_response();
    if (method != "POST")
        return method_not_allowed_response();
    return std::nullopt;
}

std::string callback_script(std::uint32_t id, std::string_view value_expression) {
    std::string script = "window.";
    script.append(bridge_global).append(".runCallback(").append(std::to_string(id)).append(", ");
    script.append(value_expression).append(")");
    return script;
}

namespace {

// Each byte's decimal text followed by a comma, four characters wide, and how many of them count.
struct byte_text {
    std::array<char, 4> chars;
    std::uint8_t length;
};

constexpr std::array<byte_text, 256> byte_texts = [] {
    std::array<byte_text, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        auto& entry = table[value];
        std::uint8_t n = 0;
        if (value >= 100)
            entry.chars[n++] = static_cast<char>('0' + value / 100);
        if (value >= 10)
            entry.chars[n++] = static_cast<char>('0' + value / 10 % 10);
        entry.chars[n++] = static_cast<char>('0' + value % 10);
        entry.chars[n++] = ',';
        entry.length = n;
    }
    return table;
}();

// The length of the array text of some bytes, as append_bytes_as_json_array writes it.
std::size_t json_array_text_size(const bytes& data) {
    std::size_t size = 2;
    for (const std::uint8_t value : data)
        size += byte_texts[value].length;
    return data.empty() ? size : size - 1; // no comma after the last
}

// Megabytes of pixels or stream data go through here: written four characters at a time, no growth on the way.
void append_bytes_as_json_array(std::string& out, const bytes& data) {
    const std::size_t start = out.size();
    out.resize(start + data.size() * 4 + 2);
    char* at = out.data() + start;
    *at++ = '[';
    for (const std::uint8_t value : data) {
        const byte_text& text = byte_texts[value];
        std::memcpy(at, text.chars.data(), 4);
        at += text.length;
    }
    if (!data.empty())
        --at; // the last comma
    *at++ = ']';
    out.resize(static_cast<std::size_t>(at - out.data()));
}

} // namespace

std::string bytes_as_json_array(const bytes& data) {
    std::string out;
    append_bytes_as_json_array(out, data);
    return out;
}

std::string fallback_value_text(const command_reply& reply) {
    return std::visit(overloaded{
                          [](const reply_json& r) { return r.text; },
                          [](const reply_bytes& r) { return bytes_as_json_array(r.data); },
                          [](const reply_error& r) { return r.json_text; },
                      },
                      reply);
}

std::string json_value_expression(std::string_view json, std::size_t longest_parse_call) {
    std::string out;
    append_json_value(out, json, longest_parse_call);
    return out;
}

std::string fallback_reply_script(std::uint32_t callback, std::uint32_t error, const command_reply& reply) {
    // Built in one buffer: a reply of megabytes would otherwise be copied once per layer of the script.
    // A value written as JSON goes to runCallback through the bridge's one-argument entry, with the id in one array:
    // such a script is a single call with a JSON argument, which the engine runs through its JSON reader without
    // compiling the script. A value written as a parse call keeps the plain two-argument call: that script is
    // compiled either way, and the engine took a quarter longer over megabytes inside the array.
    const auto start = [](std::string& out, std::uint32_t id, bool parse_call) {
        out.append("window.").append(bridge_global).append(".");
        if (parse_call)
            out.append("runCallback(");
        else
            out.append(run_callback_entry).append("([");
        out.append(std::to_string(id)).append(", ");
    };
    const auto finish = [](std::string& out, bool parse_call) { out.append(parse_call ? ")" : "])"); };
    const auto script = [&](std::uint32_t id, std::string_view json) {
        const bool parse_call = wants_parse_call(json);
        std::string out;
        out.reserve(json.size() + json.size() / 8 + 96);
        start(out, id, parse_call);
        append_json_value(out, json, max_parse_call_length);
        finish(out, parse_call);
        return out;
    };
    // Bytes are written as their array text straight into the script: that text has nothing to escape and no
    // character outside ASCII, so it goes between the quotes of the parse call as it is.
    const auto bytes_script = [&](std::uint32_t id, const bytes& data) {
        const std::size_t array_size = json_array_text_size(data);
        const bool parse_call = array_size > parse_call_threshold && array_size + 14 <= max_parse_call_length;
        std::string out;
        out.reserve(array_size + 96);
        start(out, id, parse_call);
        if (parse_call)
            out.append("JSON.parse('");
        append_bytes_as_json_array(out, data);
        if (parse_call)
            out.append("')");
        finish(out, parse_call);
        return out;
    };
    return std::visit(overloaded{
                          [&](const reply_json& r) { return script(callback, r.text); },
                          [&](const reply_bytes& r) { return bytes_script(callback, r.data); },
                          [&](const reply_error& r) { return script(error, r.json_text); },
                      },
                      reply);
}

std::string console_error_script(std::string_view text) {
    return "console.error(" + json_text(nlohmann::json(std::string(text))) + ")";
}

std::string js_single_quoted(std::string_view text) {
    std::string out;
    append_js_single_quoted(out, text);
    return out;
}

} // namespace velmora::bridge
