/*
 * Pins the exact results of the path commands, first the pure text operations and then the lookup
 * of numbered base directories. The lookup tests don't depend on the machine: they fill a
 * path_environment by hand, change single fields and compare the resolved folders. Only a few
 * tests touch the real process, namely those for the current directory and for the reader that
 * fills a path_environment from variables and files. These change process-wide state and have to
 * put it back, because later tests in the same process would see it.
 */
#include "paths/path_ops.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace velmora::commands;

// For functions that can fail, expected holds the text that outcome() produces, so one table
// covers both success and failure.
struct text_case {
    std::string input;
    std::string expected;
};

struct list_case {
    std::vector<std::string> paths;
    std::string expected;
};

// An expected failure is written as "error: <text>".
std::string outcome(const std::expected<std::string, std::string>& result) {
    // Folds both sides of the result into one string, so a failed comparison shows the unexpected
    // error or value directly.
    return result ? *result : "error: " + result.error();
}

// Builds the trace label, such as ["a", "/b"]. A size above 1 means that something already follows
// the opening bracket, so a comma is due.
std::string list_name(const std::vector<std::string>& paths) {
    std::string name = "[";
    for (const auto& path : paths)
        name += (name.size() > 1 ? ", \"" : "\"") + path + "\"";
    return name + "]";
}

TEST(path_normalize, removes_dot_steps_and_repeated_separators_without_making_the_path_absolute) {
    // These rows fix the edge cases exactly. Leading ".." steps vanish, so "../.." becomes empty,
    // yet a lone "." or ".." is kept. A trailing separator is put back after the steps are worked
    // out: "a/../" leaves nothing and ends as "/", and "/" ends as "//". A final backslash also
    // brings on that added "/", but a backslash never splits a step.
    const std::vector<text_case> cases{
        {"a//b/./c/../d", "a/b/d"},
        {"../a", "a"},
        {"../..", ""},
        {".", "."},
        {"..", ".."},
        {"", ""},
        {"/", "//"},
        {"a/b/", "a/b/"},
        {"a/../", "/"},
        {"/a/./b/", "/a/b/"},
        {"/../a", "/a"},
        {"/a/../..", "/"},
        {"a\\", "a\\/"},
        {"x/\\y", "x/\\y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize(c.input), c.expected);
    }
}

TEST(path_join, concatenates_with_separators_and_normalises_without_trailing_separator) {
    // The first row joins to "a/b/c/..", and the last two steps cancel to leave "a/b". Empty
    // pieces add nothing, and a result with no steps left is written as ".". A piece ending in a
    // backslash gets no separator after it, hence "a\b".
    const std::vector<list_case> cases{
        {{"a", "/b", "c/.."}, "a/b"},
        {{"/a", "../b"}, "/b"},
        {{}, "."},
        {{"."}, "."},
        {{"a", ".."}, "."},
        {{"a", "", "b"}, "a/b"},
        {{"a/", "b/"}, "a/b"},
        {{"a\\", "b"}, "a\\b"},
        {{"", "/x"}, "/x"},
        {{"/", ".."}, "/"},
        {{"..", "a"}, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(list_name(c.paths));
        EXPECT_EQ(join(c.paths), c.expected);
    }
}

TEST(path_resolve, applies_each_path_to_the_current_directory_and_normalises) {
    // An absolute piece discards everything before it: "/b" replaces "/home/u/a", then "c/.."
    // cancels out. Going up past the root stays at "/", and with no pieces the current directory
    // itself is the answer.
    const std::vector<list_case> cases{
        {{"a", "/b", "c/.."}, "/b"},     {{}, "/home/u"}, {{"a/", "", "./b//"}, "/home/u/a/b"}, {{"../../../.."}, "/"},
        {{"/etc", "x", "/var"}, "/var"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(list_name(c.paths));
        EXPECT_EQ(resolve("/home/u", c.paths), c.expected);
    }
    EXPECT_EQ(resolve("/", {"x"}), "/x");
    // A current directory that already ends in a separator must not lead to a doubled one.
    EXPECT_EQ(resolve("/home/u/", {"x"}), "/home/u/x");
}

TEST(path_resolve, starts_from_the_process_current_directory) {
    // This form reads the current directory itself and can therefore fail, unlike the one above
    // that is given it. The test creates no "sub" folder; the two steps have to cancel as text.
    const auto resolved = resolve({"sub", ".."});
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, std::filesystem::current_path().string());
}

TEST(path_resolve, reports_a_current_directory_that_no_longer_exists) {
    const auto before = std::filesystem::current_path();
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto doomed = std::filesystem::temp_directory_path() / ("velmora-cwd-" + std::to_string(::getpid()));
    std::filesystem::create_directory(doomed);
    ASSERT_EQ(::chdir(doomed.c_str()), 0);
    std::filesystem::remove(doomed);
    // Resolve while the deleted folder is still the current one, then change back before checking
    // the result. A failed ASSERT returns from the test at once and would otherwise leave all
    // later tests in a folder that is gone.
    const auto resolved = resolve({"a"});
    ASSERT_EQ(::chdir(before.c_str()), 0);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error(), "failed to read current dir: No such file or directory");
}

TEST(path_dirname, drops_the_last_component_and_fails_without_one) {
    // "." steps and repeated separators are skipped when looking for the last component, so "a/."
    // has the component "a" and an empty parent. ".." does count as a component, so "a/.." gives
    // "a". An empty parent is a success, while the root, the empty path and a lone "." have no
    // parent at all.
    const std::vector<text_case> cases{
        {"/a/b", "/a"},
        {"/a", "/"},
        {"a", ""},
        {"a/b/", "a"},
        {"a//b", "a"},
        {"a/./b", "a"},
        {"a/.", ""},
        {"a/..", "a"},
        {"//a", "/"},
        {"/", "error: path does not have a parent"},
        {"", "error: path does not have a parent"},
        {"//", "error: path does not have a parent"},
        {".", "error: path does not have a parent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(outcome(dirname(c.input)), c.expected);
    }
}

TEST(path_extname, answers_the_text_after_the_last_dot_of_the_last_component) {
    // A trailing dot gives an empty extension, which is a success and differs from having none. A
    // dot that starts the name doesn't count: ".profile" has no extension, but in "..profile" the
    // second dot does the splitting. Dots in a parent folder are ignored.
    const std::vector<text_case> cases{
        {"x/archive.tar.gz", "gz"},
        {"notes.", ""},
        {"a.txt/", "txt"},
        {"..profile", "profile"},
        {".profile", "error: path does not have an extension"},
        {"dir.d/file", "error: path does not have an extension"},
        {"a/..", "error: path does not have an extension"},
        {"/", "error: path does not have an extension"},
        {"", "error: path does not have an extension"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(outcome(extname(c.input)), c.expected);
    }
}

TEST(path_basename, answers_the_last_component_cutting_an_exact_ending) {
    struct basename_case {
        std::string path;
        std::optional<std::string> ext;
        std::string expected;
    };
    // The ending is compared as plain text, with no special meaning for the dot: cutting "txt"
    // from "report.txt" leaves "report.". It may use up the whole name, as ".txt" shows, and one
    // that doesn't match or is longer than the name changes nothing.
    const std::vector<basename_case> cases{
        {"a/b/", std::nullopt, "b"},
        {"a/.", std::nullopt, "a"},
        {"report.txt", ".txt", "report"},
        {"/x/report.txt", "txt", "report."},
        {".txt", ".txt", ""},
        {"report.txt", ".md", "report.txt"},
        {"a", "longer than a", "a"},
        {"/", std::nullopt, "error: path does not have a basename"},
        {"", ".txt", "error: path does not have a basename"},
        {"a/..", std::nullopt, "error: path does not have a basename"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " ext " + c.ext.value_or("(none)"));
        // The view borrows the string held in cases, which lives until the loop is over.
        const auto ext = c.ext ? std::optional<std::string_view>(*c.ext) : std::nullopt;
        EXPECT_EQ(outcome(basename(c.path, ext)), c.expected);
    }
}

TEST(path_append, replaces_on_absolute_adds_a_trailing_separator_on_empty_and_joins_otherwise) {
    struct append_case {
        std::string base;
        std::string path;
        std::string expected;
    };
    // A separator is added only where one is needed: not after a base that ends in one, and not
    // after an empty base, where it would make the relative path absolute. Appending an empty path
    // still leaves a trailing separator.
    const std::vector<append_case> cases{
        {"/home/u", "/var/x", "/var/x"},
        {"/home/u", "", "/home/u/"},
        {"/home/u/", "", "/home/u/"},
        {"/home/u", "a/b", "/home/u/a/b"},
        {"/home/u/", "a", "/home/u/a"},
        {"/", "a", "/a"},
        {"", "a", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.base + "\" + \"" + c.path + "\"");
        EXPECT_EQ(append(c.base, c.path), c.expected);
    }
}

TEST(path_resource, rewrites_every_step_that_could_leave_the_resource_folder) {
    // A ".." is renamed to _up_ instead of being worked out, so in "a/../../b" the "a" stays and
    // two _up_ steps follow. A leading separator becomes _root_. With both gone, the result is
    // always a relative path without upward steps; "." and empty steps are dropped.
    const std::vector<text_case> cases{
        {"../icons/a.png", "_up_/icons/a.png"},
        {"/etc/x", "_root_/etc/x"},
        {"a/../../b", "a/_up_/_up_/b"},
        {"./a/./b/", "a/b"},
        {"a//b", "a/b"},
        {"/", "_root_"},
        {"", ""},
        {"..", "_up_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(rewrite_resource_path(c.input), c.expected);
    }
}

// The common starting point: home is known, the XDG variables, TMPDIR and user directory entries
// are left unset, and the second home differs so that a test can tell which one was used.
path_environment plain_home() {
    path_environment env;
    env.home_variable = "/home/u";
    env.user_database_home = "/home/from-passwd";
    env.program_path = "/opt/velmora/bin/velmora";
    env.identifier = "com.example.app";
    // Stands in for the disk and knows a single folder. The match is on the exact text, so the
    // lookup has to ask for the program's folder followed by "/../share/velmora" before any ".."
    // is worked out.
    env.real_directory = [](const std::string& path) -> std::optional<std::string> {
        if (path == "/opt/velmora/bin/../share/velmora")
            return "/opt/velmora/share/velmora";
        return std::nullopt;
    };
    return env;
}

// No path and an empty path are different cases: number 21 gives "/home/u" without one and
// "/home/u/" with an empty one.
struct directory_case {
    int number;
    std::optional<std::string> path;
    std::string expected;
};

// The trace names the number and path, since every failure reports the same line here. A failed
// ASSERT leaves only this helper, skipping its remaining rows, and the calling test goes on.
void expect_directories(const path_environment& env, const std::vector<directory_case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " with " + (c.path ? "\"" + *c.path + "\"" : "no path"));
        const auto directory = base_directory_from_number(c.number);
        ASSERT_TRUE(directory) << directory.error();
        const auto path = c.path ? std::optional<std::string_view>(*c.path) : std::nullopt;
        EXPECT_EQ(outcome(resolve_directory(*directory, path, env)), c.expected);
    }
}

TEST(path_resolve_directory, maps_every_base_directory_to_its_default_folder_under_home) {
    // Numbers 13 to 17 add the identifier to a base folder, and 17 adds "logs" after that. Three
    // rows don't build on home: 11 comes from the program path, 12 is "/tmp", and 22 has no
    // default, so it fails while its variable is unset.
    expect_directories(plain_home(), {
                                         {1, {}, "/home/u/Music"},
                                         {2, {}, "/home/u/.cache"},
                                         {3, {}, "/home/u/.config"},
                                         {4, {}, "/home/u/.local/share"},
                                         {5, {}, "/home/u/.local/share"},
                                         {6, {}, "/home/u/Documents"},
                                         {7, {}, "/home/u/Downloads"},
                                         {8, {}, "/home/u/Pictures"},
                                         {9, {}, "/home/u/Public"},
                                         {10, {}, "/home/u/Videos"},
                                         {11, {}, "/opt/velmora/share/velmora"},
                                         {12, {}, "/tmp"},
                                         {13, {}, "/home/u/.config/com.example.app"},
                                         {14, {}, "/home/u/.local/share/com.example.app"},
                                         {15, {}, "/home/u/.local/share/com.example.app"},
                                         {16, {}, "/home/u/.cache/com.example.app"},
                                         {17, {}, "/home/u/.local/share/com.example.app/logs"},
                                         {18, {}, "/home/u/Desktop"},
                                         {19, {}, "/home/u/.local/bin"},
                                         {20, {}, "/home/u/.local/share/fonts"},
                                         {21, {}, "/home/u"},
                                         {22, {}, "error: unknown path"},
                                         {23, {}, "/home/u/Templates"},
                                     });
}

TEST(path_resolve_directory, prefers_absolute_xdg_variables_user_dirs_entries_and_tmpdir) {
    path_environment env = plain_home();
    env.xdg_cache_home = "/xdg/cache";
    env.xdg_config_home = "/xdg/config";
    env.xdg_data_home = "/xdg/data";
    env.xdg_bin_home = "/xdg/bin";
    env.xdg_runtime_dir = "/run/user/1000";
    env.tmpdir = "/var/tmp/u";
    // "$HOME" is replaced only as a whole first step, so "$HOMEPICS" is rejected, as is the
    // relative entry, and both fall back to the default folder under home. "$HOME/" gives plain
    // "/home/u", whereas "$HOME/t/" keeps its trailing separator.
    env.user_dirs = {
        {"XDG_MUSIC_DIR", "$HOME/Tunes"},  {"XDG_DOCUMENTS_DIR", "/srv/docs"},     {"XDG_DESKTOP_DIR", "$HOME/"},
        {"XDG_DOWNLOAD_DIR", "$HOME"},     {"XDG_VIDEOS_DIR", "relative/dir"},     {"XDG_PICTURES_DIR", "$HOMEPICS"},
        {"XDG_TEMPLATES_DIR", "$HOME/t/"}, {"XDG_PUBLICSHARE_DIR", "/srv/public"},
    };
    // The XDG values also have to reach the folders built on them: 13, 14, 16 and 17 with the
    // identifier, and 20 with "fonts".
    expect_directories(env, {
                                {1, {}, "/home/u/Tunes"},
                                {2, {}, "/xdg/cache"},
                                {3, {}, "/xdg/config"},
                                {4, {}, "/xdg/data"},
                                {5, {}, "/xdg/data"},
                                {6, {}, "/srv/docs"},
                                {7, {}, "/home/u"},
                                {8, {}, "/home/u/Pictures"},
                                {9, {}, "/srv/public"},
                                {10, {}, "/home/u/Videos"},
                                {12, {}, "/var/tmp/u"},
                                {13, {}, "/xdg/config/com.example.app"},
                                {14, {}, "/xdg/data/com.example.app"},
                                {16, {}, "/xdg/cache/com.example.app"},
                                {17, {}, "/xdg/data/com.example.app/logs"},
                                {18, {}, "/home/u"},
                                {19, {}, "/xdg/bin"},
                                {20, {}, "/xdg/data/fonts"},
                                {22, {}, "/run/user/1000"},
                                {23, {}, "/home/u/t/"},
                            });
}

// A variable that is set but unusable must act as if it were unset. For 22 that means an error, as
// there is no default to fall back on.
TEST(path_resolve_directory, ignores_relative_and_empty_xdg_variables_and_an_empty_tmpdir) {
    path_environment env = plain_home();
    env.xdg_cache_home = "cache";
    env.xdg_config_home = "";
    env.xdg_data_home = "./data";
    env.xdg_bin_home = "bin";
    env.xdg_runtime_dir = "run";
    env.tmpdir = "";
    expect_directories(env, {
                                {2, {}, "/home/u/.cache"},
                                {3, {}, "/home/u/.config"},
                                {4, {}, "/home/u/.local/share"},
                                {12, {}, "/tmp"},
                                {19, {}, "/home/u/.local/bin"},
                                {22, {}, "error: unknown path"},
                            });
}

TEST(path_resolve_directory, takes_home_from_the_user_database_when_home_is_unset_or_empty) {
    // An empty HOME has to count as missing. Taken as it is, it would give "/Music" for number 1.
    for (const auto& home_variable : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(home_variable ? "HOME empty" : "HOME unset");
        path_environment env = plain_home();
        env.home_variable = home_variable;
        expect_directories(env, {{21, {}, "/home/from-passwd"}, {1, {}, "/home/from-passwd/Music"}});
    }
}

// A missing home may fail only the folders that really use it. The documents entry is absolute and
// still works, while the music entry starts with $HOME and can't be expanded; number 14 is served
// by the XDG data folder.
TEST(path_resolve_directory, fails_with_unknown_path_only_where_a_folder_needs_the_missing_home) {
    path_environment env = plain_home();
    env.home_variable.reset();
    env.user_database_home.reset();
    env.xdg_data_home = "/xdg/data";
    env.user_dirs = {{"XDG_DOCUMENTS_DIR", "/srv/docs"}, {"XDG_MUSIC_DIR", "$HOME/Tunes"}};
    expect_directories(env, {
                                {21, {}, "error: unknown path"},
                                {2, {}, "error: unknown path"},
                                {1, {}, "error: unknown path"},
                                {18, {}, "error: unknown path"},
                                {6, {}, "/srv/docs"},
                                {14, {}, "/xdg/data/com.example.app"},
                                {12, {}, "/tmp"},
                                {11, {}, "/opt/velmora/share/velmora"},
                            });
}

TEST(path_resolve_directory, appends_the_path_and_keeps_it_inside_the_resource_folder) {
    // Appending follows the same rules as append(): an absolute path replaces the folder, and
    // "a/../b" stays as written. Number 11 is the exception, since its path is rewritten first, so
    // "/etc/x" lands below the resource folder instead of replacing it. An unknown folder stays an
    // error whatever path is given.
    expect_directories(plain_home(), {
                                         {14, "x.db", "/home/u/.local/share/com.example.app/x.db"},
                                         {17, "a/../b", "/home/u/.local/share/com.example.app/logs/a/../b"},
                                         {2, "/var/x", "/var/x"},
                                         {21, "", "/home/u/"},
                                         {11, "../icons/a.png", "/opt/velmora/share/velmora/_up_/icons/a.png"},
                                         {11, "/etc/x", "/opt/velmora/share/velmora/_root_/etc/x"},
                                         {11, "", "/opt/velmora/share/velmora/"},
                                         {19, "x", "/home/u/.local/bin/x"},
                                         {22, "x", "error: unknown path"},
                                     });
}

TEST(path_resolve_directory, fails_with_unknown_path_when_the_resource_folder_does_not_exist) {
    for (const std::string program : {"/usr/bin/velmora", "velmora", ""}) {
        SCOPED_TRACE("program \"" + program + "\"");
        path_environment env = plain_home();
        env.program_path = program;
        expect_directories(env, {{11, {}, "error: unknown path"}, {11, "a", "error: unknown path"}});
    }
    path_environment without_lookup = plain_home();
    // With no lookup set, the answer is again an error, so the resolver has to test for one before
    // calling it.
    without_lookup.real_directory = nullptr;
    expect_directories(without_lookup, {{11, {}, "error: unknown path"}});
}

TEST(path_base_directory, accepts_one_to_twenty_three_and_lists_them_for_any_other_number) {
    for (int n = 1; n <= 23; ++n) {
        const auto directory = base_directory_from_number(n);
        ASSERT_TRUE(directory) << n;
        // The enum values must equal the numbers that callers send, so reordering the enum would
        // break them.
        EXPECT_EQ(static_cast<int>(*directory), n);
    }
    const std::string listing = ", expected one of: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, "
                                "19, 20, 21, 22, 23";
    // 24 and 0 lie just outside the range. 1 << 40 has only zeros in its low 32 bits, so a
    // conversion to int before the check or the message would report 0 instead of 1099511627776.
    for (const std::int64_t n : {std::int64_t{24}, std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40}) {
        SCOPED_TRACE(n);
        const auto directory = base_directory_from_number(n);
        ASSERT_FALSE(directory);
        EXPECT_EQ(directory.error(), "invalid value: " + std::to_string(n) + listing);
    }
}

TEST(path_user_dirs, reads_the_assignments_and_skips_comments_and_broken_lines) {
    // Spaces around the name and the equals sign, a carriage return, a trailing comment and a last
    // line without a newline are all accepted. Lines without a closing quote, without quotes or
    // without the XDG_ prefix are skipped and don't stop the lines after them.
    const auto dirs = parse_user_dirs("# written by the desktop\n"
                                      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                      "  XDG_MUSIC_DIR = \"$HOME/My \\\"Music\\\"\"\r\n"
                                      "XDG_BROKEN_DIR=\"unterminated\n"
                                      "XDG_BARE_DIR=/no/quotes\n"
                                      "NOT_XDG=\"/x\"\n"
                                      "XDG_PICTURES_DIR=\"/pics\" # trailing comment\n"
                                      "\n"
                                      "XDG_PICTURES_DIR=\"/pics/again\"");
    // Escaped quotes lose their backslash, and the second XDG_PICTURES_DIR line replaces the
    // first. $HOME stays in the text, because it is expanded only when a folder is resolved.
    const std::map<std::string, std::string, std::less<>> expected{
        {"XDG_DESKTOP_DIR", "$HOME/Desktop"},
        {"XDG_MUSIC_DIR", "$HOME/My \"Music\""},
        {"XDG_PICTURES_DIR", "/pics/again"},
    };
    EXPECT_EQ(dirs, expected);
}

// Restores one environment variable when the test ends.
class scoped_variable {
public:
    // Copies the old value before changing anything, since setenv may invalidate the pointer that
    // getenv returned. A null value removes the variable instead of setting it.
    scoped_variable(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that was unset before is removed again rather than left empty, because the code
    // under test may treat the two differently.
    ~scoped_variable() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // A copy would restore the same variable a second time when it is destroyed.
    scoped_variable(const scoped_variable&) = delete;
    scoped_variable& operator=(const scoped_variable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; the callers here pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(path_environment_reader, reads_the_variables_the_program_file_and_the_user_dirs_file_of_this_process) {
    const auto config = std::filesystem::temp_directory_path() / ("velmora-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // reader opens the file.
    std::ofstream(config / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n";

    // From here on the process sees these values. They are put back in reverse order when the test
    // ends, also after a failed ASSERT.
    const scoped_variable home("HOME", "/home/someone");
    const scoped_variable config_home("XDG_CONFIG_HOME", config.c_str());
    const scoped_variable tmpdir("TMPDIR", nullptr);
    const scoped_variable runtime("XDG_RUNTIME_DIR", "/run/user/4242");
    const path_environment env = read_process_path_environment("com.example.app");
    // The entries have been read into env by now, so the folder can go before any check is able to
    // end the test.
    std::filesystem::remove_all(config);

    EXPECT_EQ(env.home_variable, "/home/someone");
    // The value depends on the user running the tests, so only its presence is checked.
    EXPECT_TRUE(env.user_database_home.has_value());
    EXPECT_EQ(env.tmpdir, std::nullopt);
    EXPECT_EQ(env.xdg_runtime_dir, "/run/user/4242");
    EXPECT_EQ(env.identifier, "com.example.app");
    EXPECT_EQ(env.user_dirs.at("XDG_MUSIC_DIR"), "$HOME/Tunes");
    // Ties the test to the name of the test executable; renaming that target means changing this
    // line too.
    EXPECT_EQ(std::filesystem::path(env.program_path).filename(), "velmora_unit_tests");
    ASSERT_TRUE(env.real_directory);
    // The lookup follows symbolic links, so the expected value is the canonical form of /tmp and
    // not its plain spelling.
    EXPECT_EQ(env.real_directory("/tmp/../tmp/./"), std::filesystem::canonical("/tmp").string());
    EXPECT_EQ(env.real_directory(env.program_path), std::nullopt) << "a file is no folder";
    EXPECT_EQ(env.real_directory("/no/such/folder"), std::nullopt);
}

} // namespace
