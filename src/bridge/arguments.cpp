/*
 * Turns the JSON body of a command into typed values, or into an error text the page can be shown.
 * The templates in the header first locate a value with find_required() or find_optional(), then
 * pass it to a reader such as a read_value() specialisation. Readers return a bare reason and
 * invalid() adds the frame afterwards, so a reader that framed its own text would have it framed
 * twice. Located values are pointers into the payload, not copies.
 */
#include "bridge/arguments.hpp"

#include <limits>

#include "bridge/try.hpp"

namespace velmora::bridge {

namespace {

// Reading the number 5 as a string gives "type must be string, but is number".
std::string wrong_type(std::string_view expected, const nlohmann::json& value) {
    return "type must be " + std::string(expected) + ", but is " + value.type_name();
}

// nlohmann converts any number to any arithmetic type; integers must not be truncated or wrapped silently.
template <typename Int>
std::expected<Int, std::string> read_integer(const nlohmann::json& value, std::string_view what) {
    if (!value.is_number())
        return std::unexpected(wrong_type("number", value));
    const auto out_of_range = [&] { return "number " + value.dump() + " is out of range for " + std::string(what); };
    // The stored form decides, not the value: 3.0 is parsed as a float and is refused although it
    // is whole.
    if (value.is_number_float())
        return std::unexpected("number " + value.dump() + " is not an integer");
    // The JSON parser stores non-negative integers as unsigned, so this is the usual path.
    // Comparing as 64-bit unsigned catches 4294967296 for a 32-bit target and 9223372036854775808
    // for a signed 64-bit one before the cast could wrap them.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return std::unexpected(out_of_range());
        return static_cast<Int>(n);
    }
    // Negative numbers arrive here, and so do non-negative ones that C++ code stored from a signed
    // integer, so both ends of the range are tested for unsigned targets. The only signed target
    // in use is std::int64_t, which holds every n; a narrower one would need a test of its own.
    const auto n = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
        if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<Int>::max())
            return std::unexpected(out_of_range());
    }
    return static_cast<Int>(n);
}

} // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

template <> std::expected<std::string, std::string> read_value<std::string>(const nlohmann::json& value) {
    if (!value.is_string())
        return std::unexpected(wrong_type("string", value));
    return value.get<std::string>();
}

template <> std::expected<bool, std::string> read_value<bool>(const nlohmann::json& value) {
    if (!value.is_boolean())
        return std::unexpected(wrong_type("boolean", value));
    return value.get<bool>();
}

// Integers are accepted too, and beyond 2^53 they may be rounded: 9007199254740993 becomes
// 9007199254740992.
template <> std::expected<double, std::string> read_value<double>(const nlohmann::json& value) {
    if (!value.is_number())
        return std::unexpected(wrong_type("number", value));
    return value.get<double>();
}

template <> std::expected<std::int64_t, std::string> read_value<std::int64_t>(const nlohmann::json& value) {
    return read_integer<std::int64_t>(value, "a signed 64-bit integer");
}

template <> std::expected<std::uint32_t, std::string> read_value<std::uint32_t>(const nlohmann::json& value) {
    return read_integer<std::uint32_t>(value, "an unsigned 32-bit integer");
}

// Accepts every value, including null, so a required JSON argument may be null as long as its key
// is present.
template <> std::expected<nlohmann::json, std::string> read_value<nlohmann::json>(const nlohmann::json& value) {
    return value;
}

// The first element that is not a string fails the whole array, and the reason does not say which
// one it was. An empty array gives an empty vector.
template <>
std::expected<std::vector<std::string>, std::string> read_value<std::vector<std::string>>(const nlohmann::json& value) {
    if (!value.is_array())
        return std::unexpected(wrong_type("array", value));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        VELMORA_TRY(text, read_value<std::string>(element));
        out.push_back(std::move(*text));
    }
    return out;
}

// The command name is copied but the payload is kept by address, so a temporary body must not be
// passed.
arguments::arguments(std::string_view command, const body& payload) : m_command(command), m_payload(&payload) {}

std::string arguments::invalid(std::string_view key, std::string_view reason) const {
    return invalid_args(key, m_command, reason);
}

// Both finders run this first, because their std::get<nlohmann::json> would throw on a bytes
// payload. It also makes a bytes payload an error for optional arguments, rather than an absent
// value.
std::optional<std::string> arguments::unreadable(std::string_view key) const {
    if (key.empty())
        return invalid(key, "command " + m_command + " has an argument with no name with a non-optional value");
    if (std::holds_alternative<bytes>(*m_payload)) {
        return invalid(key, "command " + m_command + " expected a value for key " + std::string(key) +
                                " but the IPC call used a bytes payload");
    }
    return std::nullopt;
}

// A null under the key counts as found and is left to the reader, which for a string answers "type
// must be string, but is null". A body that is not an object is reported as a missing key.
std::expected<const nlohmann::json*, std::string> arguments::find_required(std::string_view key) const {
    if (auto failure = unreadable(key))
        return std::unexpected(std::move(*failure));
    const auto& json = std::get<nlohmann::json>(*m_payload);
    if (json.is_object()) {
        if (const auto it = json.find(key); it != json.end())
            return &*it;
    }
    return std::unexpected(invalid(key, "command " + m_command + " missing required key " + std::string(key)));
}

// There are three outcomes: an error for an unreadable payload, nullptr for an absent value, and a
// pointer to a value that is not null. A body that is not an object counts as absent here, unlike
// in find_required().
std::expected<const nlohmann::json*, std::string> arguments::find_optional(std::string_view key) const {
    if (auto failure = unreadable(key))
        return std::unexpected(std::move(*failure));
    const auto& json = std::get<nlohmann::json>(*m_payload);
    if (json.is_object()) {
        if (const auto it = json.find(key); it != json.end() && !it->is_null())
            return &*it;
    }
    return nullptr;
}

} // namespace velmora::bridge
