#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A parser for the WHATWG URL Standard (https://url.spec.whatwg.org/). The access check reads page origins
// with it, so it must read every URL exactly as the web engine does.
namespace velmora::url {

enum class parser_state {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    hostname,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment
};

enum class encode_set { c0_control, fragment, query, special_query, path, userinfo, component, form_urlencoded };

struct url {
    std::string scheme; // ASCII lower case, no ":"
    std::string username;
    std::string password;
    std::optional<std::string> host;   // serialized host: domain, dotted IPv4, "[...]" IPv6, opaque host, or ""
    std::optional<std::uint16_t> port; // nullopt when absent or the scheme's default
    std::vector<std::string> path;     // segments, used when !has_opaque_path
    std::string opaque_path;           // used when has_opaque_path
    bool has_opaque_path = false;
    std::optional<std::string> query;    // without "?"
    std::optional<std::string> fragment; // without "#"

    // The URL API getters, with the standard's exact serialisation.
    [[nodiscard]] std::string href() const;
    [[nodiscard]] std::string origin() const;
    [[nodiscard]] std::string protocol() const;  // "https:"
    [[nodiscard]] std::string host_port() const; // the API's "host"
    [[nodiscard]] std::string hostname() const;
    [[nodiscard]] std::string port_text() const;
    [[nodiscard]] std::string pathname() const;
    [[nodiscard]] std::string search() const;
    [[nodiscard]] std::string hash() const;
};

[[nodiscard]] std::optional<url> parse(std::string_view input, const url* base = nullptr);

// The standard's basic URL parser with an optional state override; false means failure. With a state override,
// `target` is modified in place exactly as the standard says (used by the URL Pattern canonicalisers). Without one,
// `target` is first reset to a new URL and the input trimmed, the standard's case of a URL that was not given.
[[nodiscard]] bool basic_parse(std::string_view input, const url* base, url& target,
                               std::optional<parser_state> state_override = std::nullopt);

[[nodiscard]] bool is_special_scheme(std::string_view scheme);
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

// UTF-8 percent-encodes a string with the given set; ill-formed UTF-8 becomes U+FFFD first. The form_urlencoded
// set writes spaces as "+", as the application/x-www-form-urlencoded serialiser does.
[[nodiscard]] std::string percent_encode(std::string_view input, encode_set set);
// Percent-decodes to bytes; malformed escapes stay as they are.
[[nodiscard]] std::string percent_decode(std::string_view input);

// The host parser: returns the serialized host, or nullopt on failure.
[[nodiscard]] std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

} // namespace velmora::url
