#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "bridge/command_group.hpp"
#include "config/app_config.hpp"

namespace velmora::commands {

inline constexpr std::string_view framework_version = "2.10.3";

// The package-kind marker's text as it stands in the program file: a prefix, "_VAR_" and three letters that a
// packaging step may patch.
[[nodiscard]] std::string package_marker();
// "deb", "rpm", "appimage", "msi", "nsis" or "app" for a marker text.
[[nodiscard]] std::string_view package_kind(std::string_view marker);

[[nodiscard]] std::unique_ptr<bridge::command_group> make_app_commands(const config::AppConfig& config,
                                                                       const config::PackageMeta& package);

} // namespace velmora::commands
