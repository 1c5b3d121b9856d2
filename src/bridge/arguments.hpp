#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/request.hpp"
#include "bridge/try.hpp"

namespace velmora::bridge {

// "invalid args `key` for command `command`: reason", the one frame every argument failure reaches the page in.
[[nodiscard]] std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Reads one JSON value as T; the error is the reason alone, without the frame. Defined for std::string, bool,
// double, std::int64_t, std::uint32_t, nlohmann::json and std::vector<std::string>. Integers refuse fractions and
// out-of-range values rather than truncating or wrapping them.
template <typename T> [[nodiscard]] std::expected<T, std::string> read_value(const nlohmann::json& value);

template <> std::expected<std::string, std::string> read_value<std::string>(const nlohmann::json& value);
template <> std::expected<bool, std::string> read_value<bool>(const nlohmann::json& value);
template <> std::expected<double, std::string> read_value<double>(const nlohmann::json& value);
template <> std::expected<std::int64_t, std::string> read_value<std::int64_t>(const nlohmann::json& value);
template <> std::expected<std::uint32_t, std::string> read_value<std::uint32_t>(const nlohmann::json& value);
template <> std::expected<nlohmann::json, std::string> read_value<nlohmann::json>(const nlohmann::json& value);
template <>
std::expected<std::vector<std::string>, std::string> read_value<std::vector<std::string>>(const nlohmann::json& value);

// A command's arguments, read by key from the top level of its body. Every failure is the whole "invalid args"
// text, ready to be the command's error. The payload must outlive the reader.
//
// A command with its own rules (a set of names, a range) passes a reader that turns the JSON value into its type
// or a reason, and gets the same frame and the same missing/null/bytes handling as the built-in types:
//
//     auto kind = args.required_with("kind", [](const nlohmann::json& v) -> std::expected<kind, std::string> { ... });
class arguments {
public:
    // `command` is the part of the name after "|": the texts name it, not the full name.
    arguments(std::string_view command, const body& payload);

    [[nodiscard]] const std::string& command() const { return m_command; }

    template <typename T> [[nodiscard]] std::expected<T, std::string> required(std::string_view key) const {
        return required_with(key, &read_value<T>);
    }

    template <typename T>
    [[nodiscard]] std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
        return optional_with(key, &read_value<T>);
    }

    template <typename Reader>
    [[nodiscard]] auto required_with(std::string_view key, Reader&& read) const
        -> std::expected<typename std::invoke_result_t<Reader, const nlohmann::json&>::value_type, std::string> {
        VELMORA_TRY(value, find_required(key));
        auto result = std::forward<Reader>(read)(**value);
        if (!result)
            return std::unexpected(invalid(key, result.error()));
        return std::move(*result);
    }

    template <typename Reader>
    [[nodiscard]] auto optional_with(std::string_view key, Reader&& read) const
        -> std::expected<std::optional<typename std::invoke_result_t<Reader, const nlohmann::json&>::value_type>,
                         std::string> {
        VELMORA_TRY(value, find_optional(key));
        if (*value == nullptr)
            return std::nullopt;
        auto result = std::forward<Reader>(read)(**value);
        if (!result)
            return std::unexpected(invalid(key, result.error()));
        return std::optional{std::move(*result)};
    }

    // The frame for this command, for readers that fail after the value itself was read.
    [[nodiscard]] std::string invalid(std::string_view key, std::string_view reason) const;

private:
    // The value under the key, or the framed failure (no name, bytes payload, missing key).
    [[nodiscard]] std::expected<const nlohmann::json*, std::string> find_required(std::string_view key) const;
    // As above, with nullptr for a missing key or a null value.
    [[nodiscard]] std::expected<const nlohmann::json*, std::string> find_optional(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> unreadable(std::string_view key) const;

    std::string m_command;
    const body* m_payload;
};

} // namespace velmora::bridge
