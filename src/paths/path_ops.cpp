/*
 * Finds the standard Linux folders and does path arithmetic on strings. For folders,
 * read_process_path_environment gathers variables, the user's database entry, the program path and
 * user-dirs.dirs into one path_environment; folder_lookup derives a folder from it, and
 * resolve_directory adds the caller's path. The remaining operations cut paths with split and work
 * on the text alone, so they follow no links and do not need the path to exist. Only the resolve
 * overload without a cwd asks the system for the current directory.
 */
#include "paths/path_ops.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmora::commands {

std::string unknown_path() {
    return "unknown path";
}
std::string no_parent() {
    return "path does not have a parent";
}
std::string no_extension() {
    return "path does not have an extension";
}
std::string no_basename() {
    return "path does not have a basename";
}
std::string failed_to_read_current_dir(std::string_view reason) {
    return "failed to read current dir: " + std::string(reason);
}

namespace {

// The range check in base_directory_from_number relies on these two being the lowest and highest
// values, with no gaps between them.
constexpr int first_directory = static_cast<int>(base_directory::audio);
constexpr int last_directory = static_cast<int>(base_directory::template_dir);

// The text is a view into the path given to split, so that path has to outlive the pieces. The
// offset is where the text starts in it, which dirname uses to cut the original.
struct piece {
    std::size_t offset;
    std::string_view text;
};

// The pieces between "/" separators, empty ones left out.
std::vector<piece> split(std::string_view path) {
    std::vector<piece> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        // After the last separator find returns npos, which min turns into the end of the path.
        // For "/a//b" the pieces are "a" at 1 and "b" at 4; start equals end at 0 and 3, so
        // nothing is added there.
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            pieces.push_back({start, path.substr(start, end - start)});
        start = end + 1;
    }
    return pieces;
}

// The components that name something: a "." step names the folder it stands in, so it is no component.
std::vector<piece> named_components(std::string_view path) {
    std::vector<piece> pieces = split(path);
    std::erase_if(pieces, [](const piece& p) { return p.text == "."; });
    return pieces;
}

// Keeps the root, drops ".", lets ".." take back the last kept component (or vanish when there is none), and
// writes the rest with single separators and no trailing one.
std::string walk(std::string_view path) {
    // Used as a stack: "/a/./b/../c/" pushes a and b, pops b and pushes c, which gives "/a/c".
    std::vector<std::string_view> kept;
    for (const piece& p : split(path)) {
        if (p.text == ".")
            continue;
        if (p.text == "..") {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(p.text);
    }
    // With nothing kept, an absolute path gives "/" and a relative one gives "", a case that
    // normalize and join check for.
    std::string out = path.starts_with('/') ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            out += '/';
        out += kept[i];
    }
    return out;
}

bool ends_with_separator(std::string_view path) {
    return path.ends_with('/') || path.ends_with('\\');
}

// XDG base directory variables count only when they hold an absolute path.
std::optional<std::string> xdg_value(const std::optional<std::string>& variable) {
    if (variable && variable->starts_with('/'))
        return *variable;
    return std::nullopt;
}

// Holds a reference, so the environment must outlive the lookup. A folder that cannot be
// determined is nullopt, which resolve_directory reports as an unknown path.
class folder_lookup {
public:
    explicit folder_lookup(const path_environment& env) : m_env(env) {}

    // An empty HOME counts as unset, so the home from the user database takes over. Without
    // either, the folders that fall back on home are unknown.
    std::optional<std::string> home_folder() const {
        if (m_env.home_variable && !m_env.home_variable->empty())
            return *m_env.home_variable;
        if (m_env.user_database_home && !m_env.user_database_home->empty())
            return *m_env.user_database_home;
        return std::nullopt;
    }

    std::optional<std::string> under_home(std::string_view relative) const {
        const auto base = home_folder();
        if (!base)
            return std::nullopt;
        return append(*base, relative);
    }

    // With home "/home/u", a variable of "/var/c" gives "/var/c", while "c", "" or no value gives
    // "/home/u/.cache" for the cache folder.
    std::optional<std::string> xdg_or_home(const std::optional<std::string>& variable,
                                           std::string_view relative) const {
        if (auto value = xdg_value(variable))
            return value;
        return under_home(relative);
    }

    std::optional<std::string> cache_folder() const { return xdg_or_home(m_env.xdg_cache_home, ".cache"); }
    std::optional<std::string> config_folder() const { return xdg_or_home(m_env.xdg_config_home, ".config"); }
    std::optional<std::string> data_folder() const { return xdg_or_home(m_env.xdg_data_home, ".local/share"); }

    // A folder of user-dirs.dirs: "$HOME/..." or an absolute path; anything else falls back to the default name.
    std::optional<std::string> user_dir(std::string_view key, std::string_view default_name) const {
        if (const auto found = m_env.user_dirs.find(key); found != m_env.user_dirs.end()) {
            const std::string_view value = found->second;
            if (value.starts_with('/'))
                return std::string(value);
            // Tested before the prefix below: bare "$HOME" would miss it and get the default name,
            // and "$HOME/" would come back from append with a trailing "/".
            if (value == "$HOME" || value == "$HOME/")
                return home_folder();
            // Six is the length of "$HOME/", so "$HOME/Media" leaves "Media" to be put under the
            // home folder.
            if (value.starts_with("$HOME/"))
                return under_home(value.substr(6));
        }
        return under_home(default_name);
    }

    std::optional<std::string> with_identifier(const std::optional<std::string>& base) const {
        if (!base)
            return std::nullopt;
        return append(*base, m_env.identifier);
    }

    // "../share/velmora" beside the program's folder, the installed layout of the resource files.
    std::optional<std::string> resource_folder() const {
        // When program_path fails it returns an empty string, which has no "/" and so ends here.
        const std::size_t slash = m_env.program_path.rfind('/');
        if (slash == std::string::npos || !m_env.real_directory)
            return std::nullopt;
        // Without links involved, "/opt/x/bin/app" gives "/opt/x/share/velmora". The
        // real_directory function below yields nullopt when that folder does not exist, for
        // instance when the program runs outside the installed layout.
        return m_env.real_directory(m_env.program_path.substr(0, slash) + "/../share/velmora");
    }

    // On Linux the standard folders are the XDG base and user directories; Temp stays TMPDIR, else "/tmp".
    std::optional<std::string> folder(base_directory directory) const {
        using enum base_directory;
        // There is no default case, so a compiler that checks enum switches can point out an
        // enumerator without a folder.
        switch (directory) {
        case audio:
            return user_dir("XDG_MUSIC_DIR", "Music");
        case cache:
            return cache_folder();
        case config:
            return config_folder();
        case data:
            return data_folder();
        case local_data:
            return data_folder();
        case document:
            return user_dir("XDG_DOCUMENTS_DIR", "Documents");
        case download:
            return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
        case picture:
            return user_dir("XDG_PICTURES_DIR", "Pictures");
        case public_share:
            return user_dir("XDG_PUBLICSHARE_DIR", "Public");
        case video:
            return user_dir("XDG_VIDEOS_DIR", "Videos");
        case resource:
            return resource_folder();
        case temp:
            // An empty TMPDIR names no folder, so it counts as unset.
            return m_env.tmpdir && !m_env.tmpdir->empty() ? *m_env.tmpdir : std::string("/tmp");
        case app_config:
            return with_identifier(config_folder());
        case app_data:
            return with_identifier(data_folder());
        case app_local_data:
            return with_identifier(data_folder());
        case app_cache:
            return with_identifier(cache_folder());
        // With home "/home/u", identifier "app.id" and no XDG_DATA_HOME this is
        // "/home/u/.local/share/app.id/logs".
        case app_log: {
            const auto base = with_identifier(data_folder());
            return base ? std::optional(append(*base, "logs")) : std::nullopt;
        }
        case desktop:
            return user_dir("XDG_DESKTOP_DIR", "Desktop");
        case executable:
            return xdg_or_home(m_env.xdg_bin_home, ".local/bin");
        case font: {
            const auto base = data_folder();
            return base ? std::optional(append(*base, "fonts")) : std::nullopt;
        }
        case home:
            return home_folder();
        case runtime:
            // Has no fallback under home: an unset or relative variable makes the folder unknown.
            return xdg_value(m_env.xdg_runtime_dir);
        case template_dir:
            return user_dir("XDG_TEMPLATES_DIR", "Templates");
        }
        return std::nullopt;
    }

private:
    const path_environment& m_env;
};

std::optional<std::string> real_directory(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return std::nullopt;
    struct stat info {};
    // A plain file gets through realpath as well, so the type is checked separately.
    if (::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return std::string(resolved);
}

// Copies the value, since a later change to the environment may invalidate the pointer from
// getenv. A variable set to "" stays distinct from an unset one, and the code reading
// path_environment decides what empty means.
std::optional<std::string> environment_variable(const char* name) {
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

std::optional<std::string> user_database_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // A result of -1 means that sysconf has no size to suggest, so the buffer starts at 16384
    // bytes.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // The error code is the return value here, not errno, and ERANGE means that the buffer is
        // too small. Doubling stops once the buffer has reached 1 MiB, and the lookup then gives
        // nullopt.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || entry.pw_dir == nullptr)
            return std::nullopt;
        // The entry's strings lie in buffer, so the home is copied before buffer is destroyed.
        return std::string(entry.pw_dir);
    }
}

std::string program_path() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        // readlink adds no terminating null and cuts a long target without an error. A length
        // equal to the buffer size may therefore be a cut path, so the buffer is doubled and the
        // link read again.
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::expected<base_directory, std::string> base_directory_from_number(std::int64_t number) {
    // Compared as a 64-bit value before the cast, so a large number cannot be narrowed into a
    // valid one.
    if (number >= first_directory && number <= last_directory)
        return static_cast<base_directory>(number);
    std::string reason = "invalid value: " + std::to_string(number) + ", expected one of: ";
    for (int n = first_directory; n <= last_directory; ++n) {
        reason += std::to_string(n);
        if (n < last_directory)
            reason += ", ";
    }
    return std::unexpected(reason);
}

// Reads lines such as XDG_MUSIC_DIR="$HOME/Media" and maps the name to the unquoted value; "$HOME"
// stays in the text for user_dir to expand. Lines of another form are skipped, and for a repeated
// name the last accepted line wins.
std::map<std::string, std::string, std::less<>> parse_user_dirs(std::string_view contents) {
    std::map<std::string, std::string, std::less<>> dirs;
    std::size_t line_start = 0;
    while (line_start < contents.size()) {
        std::size_t line_end = contents.find('\n', line_start);
        if (line_end == std::string_view::npos)
            line_end = contents.size();
        std::string_view line = contents.substr(line_start, line_end - line_start);
        // Moved on before the line is parsed, because each continue below would otherwise meet the
        // same line again.
        line_start = line_end + 1;

        auto skip_blanks = [&line] {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
        };
        skip_blanks();
        std::size_t name_length = 0;
        // A comment line stops at its "#" with an empty name, which the prefix test then drops.
        // The cast is needed because isalnum is undefined for negative char values.
        while (name_length < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[name_length])) || line[name_length] == '_'))
            ++name_length;
        const std::string_view name = line.substr(0, name_length);
        if (!name.starts_with("XDG_") || !name.ends_with("_DIR"))
            continue;
        line.remove_prefix(name_length);
        skip_blanks();
        if (!line.starts_with('='))
            continue;
        line.remove_prefix(1);
        skip_blanks();
        if (!line.starts_with('"'))
            continue;
        line.remove_prefix(1);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // A backslash makes the next character literal, so an escaped quote joins the value
            // instead of ending it. A backslash that ends the line is kept as it is, but that
            // value has no closing quote and is dropped below.
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (closed)
            dirs.insert_or_assign(std::string(name), std::move(value));
    }
    return dirs;
}

path_environment read_process_path_environment(std::string identifier) {
    path_environment env;
    env.home_variable = environment_variable("HOME");
    env.user_database_home = user_database_home();
    env.tmpdir = environment_variable("TMPDIR");
    env.xdg_cache_home = environment_variable("XDG_CACHE_HOME");
    env.xdg_config_home = environment_variable("XDG_CONFIG_HOME");
    env.xdg_data_home = environment_variable("XDG_DATA_HOME");
    env.xdg_bin_home = environment_variable("XDG_BIN_HOME");
    env.xdg_runtime_dir = environment_variable("XDG_RUNTIME_DIR");
    env.program_path = program_path();
    env.identifier = std::move(identifier);
    env.real_directory = &real_directory;

    // Needs the home fields and xdg_config_home filled in above. If the file cannot be opened,
    // user_dirs stays empty and user_dir uses the default names.
    if (const auto config = folder_lookup(env).config_folder()) {
        std::ifstream file(append(*config, "user-dirs.dirs"));
        if (file) {
            std::ostringstream contents;
            contents << file.rdbuf();
            env.user_dirs = parse_user_dirs(contents.str());
        }
    }
    return env;
}

std::expected<std::string, std::string>
resolve_directory(base_directory directory, std::optional<std::string_view> path, const path_environment& env) {
    auto folder = folder_lookup(env).folder(directory);
    if (!folder)
        return std::unexpected(unknown_path());
    if (!path)
        return *folder;
    // The rewritten path has no leading "/", so append extends the resource folder; for the other
    // folders an absolute path replaces the folder.
    if (directory == base_directory::resource)
        return append(*folder, rewrite_resource_path(*path));
    return append(*folder, *path);
}

std::string append(std::string_view base, std::string_view path) {
    // An empty base must not add a "/", which would make a relative path absolute. Otherwise "/a"
    // and "/a/" with "b" both give "/a/b", and "/a" with "" gives "/a/".
    if (path.starts_with('/') || base.empty())
        return std::string(path);
    std::string out(base);
    if (!out.ends_with('/'))
        out += '/';
    out += path;
    return out;
}

// Replaces the steps that would leave the folder with plain names instead of walking them:
// "../x/./y" becomes "_up_/x/y", "/x" becomes "_root_/x" and "a/../b" becomes "a/_up_/b".
std::string rewrite_resource_path(std::string_view path) {
    std::string out = path.starts_with('/') ? "_root_" : "";
    for (const piece& p : split(path)) {
        if (p.text == ".")
            continue;
        if (!out.empty())
            out += '/';
        out += p.text == ".." ? std::string_view("_up_") : p.text;
    }
    return out;
}

std::string normalize(std::string_view path) {
    std::string out = walk(path);
    // The walk reduces both of these to nothing, so they are returned as given.
    if (out.empty() && (path == "." || path == ".."))
        return std::string(path);
    // A trailing separator survives normalising even where it doubles the root: "/" gives "//".
    if (ends_with_separator(path))
        out += '/';
    return out;
}

// Unlike resolve, a later absolute path does not start afresh: "a" and "/b" make "a//b/", which
// walk turns into "a/b". Empty strings add nothing, and an empty outcome, as from no paths or from
// "a" and "..", becomes ".".
std::string join(const std::vector<std::string>& paths) {
    std::string joined;
    for (const std::string& path : paths) {
        joined += path;
        if (!path.empty() && !ends_with_separator(path))
            joined += '/';
    }
    std::string out = walk(joined);
    return out.empty() ? "." : out;
}

// Goes from left to right, and append lets an absolute path discard what came before: "/home/u"
// with "a", "/b" and "c" gives "/b/c".
std::string resolve(std::string_view cwd, const std::vector<std::string>& paths) {
    std::string combined(cwd);
    for (const std::string& path : paths)
        combined = append(combined, path);
    return walk(combined);
}

std::expected<std::string, std::string> resolve(const std::vector<std::string>& paths) {
    std::vector<char> buffer(PATH_MAX);
    // ERANGE means that the buffer is too small for the current directory, so it grows and asks
    // again; other errors are reported.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return std::unexpected(failed_to_read_current_dir(std::generic_category().message(errno)));
        buffer.resize(buffer.size() * 2);
    }
    return resolve(std::string_view(buffer.data()), paths);
}

// Cuts the original text before the last named component, so inner double separators survive:
// "a//b/c" gives "a//b". A single relative name gives "", while "/", "" and "." have no component
// and fail.
std::expected<std::string, std::string> dirname(std::string_view path) {
    const std::vector<piece> components = named_components(path);
    if (components.empty())
        return std::unexpected(no_parent());
    std::string_view parent = path.substr(0, components.back().offset);
    // Strips separators and "." steps left at the end: for "a/./b" the rest goes from "a/./" to
    // "a/.", "a/" and "a". A name that ends in a dot, such as "a.", is kept because the test wants
    // "/." there.
    for (;;)
        if (parent.ends_with('/'))
            parent.remove_suffix(1);
        else if (parent == "." || parent.ends_with("/."))
            parent.remove_suffix(1);
        else
            break;
    // For "/a" the loop has removed the root as well, so it is put back.
    if (parent.empty() && path.starts_with('/'))
        return "/";
    return std::string(parent);
}

std::expected<std::string, std::string> extname(std::string_view path) {
    const std::vector<piece> components = named_components(path);
    if (components.empty() || components.back().text == "..")
        return std::unexpected(no_extension());
    const std::string_view name = components.back().text;
    const std::size_t dot = name.rfind('.');
    // A dot in front marks a hidden name, not an extension, so ".profile" fails. "a.tar.gz" gives
    // "gz", and "a." succeeds with an empty extension.
    if (dot == std::string_view::npos || dot == 0)
        return std::unexpected(no_extension());
    return std::string(name.substr(dot + 1));
}

std::expected<std::string, std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
    const std::vector<piece> components = named_components(path);
    if (components.empty() || components.back().text == "..")
        return std::unexpected(no_basename());
    std::string_view name = components.back().text;
    // The ending is compared as plain text, dot included: "b.txt" gives "b" for ".txt" but "b."
    // for "txt". An ending equal to the whole name leaves "".
    if (ext && name.ends_with(*ext))
        name.remove_suffix(ext->size());
    return std::string(name);
}

bool is_absolute(std::string_view path) {
    return path.starts_with('/');
}

} // namespace velmora::commands
