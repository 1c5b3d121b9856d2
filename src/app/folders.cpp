/*
 * Picks the folders where a web view keeps its data and caches, and makes such folders on disk.
 * The choice only computes paths and a mode; creating them is a separate call that takes both.
 */
#include "app/folders.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "paths/path_ops.hpp"

namespace velmora::app {

website_folders website_folders_for(const config::WindowSpec& definition, const config::AppConfig& config) {
    if (definition.dataDirectory)
        return {definition.dataDirectory, std::nullopt, 0777};
    auto env = commands::read_process_path_environment(config.identifier);
    auto data = commands::resolve_directory(commands::base_directory::app_data, std::nullopt, env);
    auto cache = commands::resolve_directory(commands::base_directory::app_cache, std::nullopt, env);
    // Both or neither: one unresolved folder drops the other too.
    if (!data || !cache)
        return {};
    return {*data, *cache};
}

std::expected<void, std::string> create_directories(const std::string& path, mode_t mode) {
    // For "/a/b" the prefixes are "/a" at i = 2 and "/a/b" at i = 4. Starting at 1 skips the empty
    // prefix before a leading slash.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/')
            continue;
        std::string prefix = path.substr(0, i);
        if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST)
            return std::unexpected(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
    }
    return {};
}

} // namespace velmora::app
