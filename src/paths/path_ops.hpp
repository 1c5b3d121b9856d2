#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text operations and folder lookups behind the "path" command group. Pure logic: everything the system
// provides comes in through `path_environment`, so every rule can be tested without touching the real machine.
namespace velmora::commands {

// Page-visible error texts.
[[nodiscard]] std::string unknown_path();
[[nodiscard]] std::string no_parent();
[[nodiscard]] std::string no_extension();
[[nodiscard]] std::string no_basename();
[[nodiscard]] std::string failed_to_read_current_dir(std::string_view reason);

// The standard folders, numbered as pages name them.
enum class base_directory : std::uint8_t {
    audio = 1,
    cache,
    config,
    data,
    local_data,
    document,
    download,
    picture,
    public_share,
    video,
    resource,
    temp,
    app_config,
    app_data,
    app_local_data,
    app_cache,
    app_log,
    desktop,
    executable,
    font,
    home,
    runtime,
    template_dir,
};

// The number a page sent, or the reason text of the argument error: "invalid value: N, expected one of: 1, ...".
[[nodiscard]] std::expected<base_directory, std::string> base_directory_from_number(std::int64_t number);

// What the system says about folders, gathered once so the rules below stay pure.
struct path_environment {
    std::optional<std::string> home_variable;      // HOME
    std::optional<std::string> user_database_home; // the user's home in the user database
    std::optional<std::string> tmpdir;             // TMPDIR
    std::optional<std::string> xdg_cache_home;
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> xdg_bin_home;
    std::optional<std::string> xdg_runtime_dir;
    // The entries of user-dirs.dirs as written there ("XDG_MUSIC_DIR" -> "$HOME/Music"), see parse_user_dirs.
    std::map<std::string, std::string, std::less<>> user_dirs;
    std::string program_path; // absolute path of the running program file
    std::string identifier;   // the application identifier
    // The canonical absolute path of an existing folder, nullopt when there is none.
    std::function<std::optional<std::string>(const std::string&)> real_directory;
};

// Reads the environment of this process: HOME, TMPDIR, the XDG variables, the user database, /proc/self/exe and
// the user-dirs.dirs file of the XDG config folder.
[[nodiscard]] path_environment read_process_path_environment(std::string identifier);

// The assignments of a user-dirs.dirs file ("XDG_NAME_DIR="value""), values unquoted, "$HOME" left unexpanded.
[[nodiscard]] std::map<std::string, std::string, std::less<>> parse_user_dirs(std::string_view contents);

// The folder of a base directory, with `path` appended (rewritten first for the resource folder).
[[nodiscard]] std::expected<std::string, std::string>
resolve_directory(base_directory directory, std::optional<std::string_view> path, const path_environment& env);

// The appending rule: an absolute path replaces the base, an empty one adds a trailing "/", anything else is
// added after a "/" unless the base already ends with one.
[[nodiscard]] std::string append(std::string_view base, std::string_view path);

// Rewrites a path so that appending it to the resource folder can never leave that folder.
[[nodiscard]] std::string rewrite_resource_path(std::string_view path);

[[nodiscard]] std::string normalize(std::string_view path);
[[nodiscard]] std::string join(const std::vector<std::string>& paths);
[[nodiscard]] std::string resolve(std::string_view cwd, const std::vector<std::string>& paths);
// The same from the process's current directory.
[[nodiscard]] std::expected<std::string, std::string> resolve(const std::vector<std::string>& paths);
[[nodiscard]] std::expected<std::string, std::string> dirname(std::string_view path);
[[nodiscard]] std::expected<std::string, std::string> extname(std::string_view path);
[[nodiscard]] std::expected<std::string, std::string> basename(std::string_view path,
                                                               std::optional<std::string_view> ext = std::nullopt);
[[nodiscard]] bool is_absolute(std::string_view path);

} // namespace velmora::commands
