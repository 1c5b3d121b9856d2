#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ipc_types.hpp"

namespace velmora::bridge {

using bytes = platform::bytes;
// A command's arguments: JSON, or the raw bytes of an octet-stream request.
using body = std::variant<nlohmann::json, bytes>;

// The page scripts use the same names; changing one means changing the scripts.
inline constexpr std::string_view header_prefix_word = "Velmora";
inline constexpr std::string_view callback_header = "Velmora-Callback";
inline constexpr std::string_view error_header = "Velmora-Error";
inline constexpr std::string_view invoke_key_header = "Velmora-Invoke-Key";
inline constexpr std::string_view response_header = "Velmora-Response";
inline constexpr std::string_view channel_id_header = "Velmora-Channel-Id";
inline constexpr std::string_view invoke_key_member = "__velmoraInvokeKey";

using header = platform::header;
using header_list = platform::header_list;

// The first header with that name, compared without regard to ASCII case; nullptr when there is none.
[[nodiscard]] const std::string* find_header(const header_list& headers, std::string_view name);

// True when every byte is a tab or visible ASCII (32..126): what a header value must hold to be read as text.
[[nodiscard]] bool is_visible_header_value(std::string_view value);
// An RFC 9110 token, the form of a header name.
[[nodiscard]] bool is_valid_header_name(std::string_view name);
// RFC 9110 field-value characters: tab, space, visible ASCII and obs-text; no other control byte.
[[nodiscard]] bool is_valid_header_value(std::string_view value);

// Decimal text of an unsigned 32-bit number, an optional leading "+" and nothing else.
[[nodiscard]] std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

// The command name carried by the scheme URL's path: without its leading "/", percent-decoded, ill-formed UTF-8
// replaced by U+FFFD.
[[nodiscard]] std::string decode_command_path(std::string_view path);

// "plugin:window|minimize" is group "window", command "minimize"; further "|" pieces are ignored.
struct command_name {
    bool is_plugin = false;
    std::string group;   // empty for a bare name
    std::string command; // the part after "|"; for a bare name, the whole name
};
[[nodiscard]] command_name split_command_name(std::string_view name);

// An RFC 9110 media type; the parameters matter only by their presence.
struct media_type {
    std::string type;
    std::string subtype;
    bool has_parameters = false;
};
[[nodiscard]] std::optional<media_type> parse_media_type(std::string_view text);

// nlohmann's exception text without its "[json.exception.kind.nnn] " tag; parse errors keep line and column.
[[nodiscard]] std::string json_reader_text(const nlohmann::json::exception& error);

struct command_request {
    std::string command;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    std::string origin;
    body payload;
    header_list headers;
    std::string key;
};

using scheme_request = platform::scheme_request;

// Pages nest JSON no deeper than this; a deeper value is refused before it is parsed, so that nothing which copies,
// compares or writes a payload can recurse without bound.
inline constexpr std::size_t max_json_depth = 512;
// The decoders' text for a value nested deeper than that.
[[nodiscard]] std::string too_deep_text();
// Nesting depth of a JSON text, counted over brackets outside strings; stops counting once past `limit`.
[[nodiscard]] std::size_t json_nesting_depth(std::string_view text, std::size_t limit = max_json_depth);
// Parses page JSON: refuses a value nested deeper than max_json_depth, else the reader's own error text.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_page_json(std::string_view text);

// Whether an Origin value is an absolute URL; the default asks the WHATWG parser of url/.
using url_check = bool (*)(std::string_view text);
[[nodiscard]] bool is_absolute_url(std::string_view text);

// Decodes a POST on the scheme road. The checks run in a fixed order and the first failure's text is the answer
// (a 500 reply): the page script and its tests rely on both.
// The request is taken by value: its headers and body move into the decoded request instead of being copied.
[[nodiscard]] std::expected<command_request, std::string>
decode_scheme_request(scheme_request request, url_check origin_is_url = &is_absolute_url);

// Decodes a message of the script-message road; `origin` is the posting frame's URL, already checked by the caller.
// The error is the reader's text alone: the caller writes "JSON error: " before it into the page console.
[[nodiscard]] std::expected<command_request, std::string> decode_fallback_message(std::string_view text,
                                                                                  std::string origin);

} // namespace velmora::bridge
