#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "platform/platform.hpp"

namespace velmora::window {

[[nodiscard]] bool is_valid_label(std::string_view label);

// Texts of window and web view creation failures.
[[nodiscard]] std::string invalid_label_error();
[[nodiscard]] std::string duplicate_window_error(std::string_view label);
[[nodiscard]] std::string duplicate_webview_error(std::string_view label);
[[nodiscard]] std::string data_url_error();
[[nodiscard]] std::string window_creation_error();

[[nodiscard]] std::expected<std::string, std::string> resolve_page_url(const config::page_location& location,
                                                                       const config::AppConfig& config);

// "null" for data URLs and URLs without a host, else scheme://host[:port].
[[nodiscard]] std::string window_origin(std::string_view page_url);

// A size or position in logical pixels as the desktop takes it: truncated, clamped to int's range, NaN as 0.
[[nodiscard]] int to_window_int(double value);
[[nodiscard]] platform::window_options window_options_from(const config::WindowSpec& definition);

} // namespace velmora::window
