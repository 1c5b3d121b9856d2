#pragma once

#include <expected>
#include <optional>
#include <string>
#include <sys/types.h>

#include "config/app_config.hpp"

namespace velmora::app {

// Where a web view keeps the site's data and caches: the definition's own folder, else the application's XDG
// folders named by its identifier. Nothing when the home cannot be found.
struct website_folders {
    std::optional<std::string> data;
    std::optional<std::string> cache;
    // The default folders hold the site's cookies: only the user may read them.
    mode_t mode = 0700;
};
[[nodiscard]] website_folders website_folders_for(const config::WindowSpec& definition,
                                                  const config::AppConfig& config);

// mkdir -p with the mode before the process mask; the error is the system's text.
[[nodiscard]] std::expected<void, std::string> create_directories(const std::string& path, mode_t mode = 0777);

} // namespace velmora::app
