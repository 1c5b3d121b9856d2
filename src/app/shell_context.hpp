#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "bridge/access.hpp"
#include "config/access_data.hpp"
#include "config/app_config.hpp"
#include "url/url.hpp"

namespace velmora::app {

// Everything fixed when the program is built; produced once at start-up and read-only afterwards.
struct ShellContext {
    config::AppConfig config;
    config::PackageMeta package;
    config::AssetTable assets;
    bridge::access_table access;
    url::url page_base_url;
};

// The context builder. Fails only when compiled-in data does not parse (a URL or a version).
[[nodiscard]] std::expected<ShellContext, std::string> build_shell_context();
// The same with other permission data, for a program that adds command groups of its own. The access table keeps
// views of both lists: they must outlive the context.
[[nodiscard]] std::expected<ShellContext, std::string>
build_shell_context(std::span<const config::permission_manifest> manifests, std::span<const std::string_view> granted);

} // namespace velmora::app
