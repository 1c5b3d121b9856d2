/*
 * Checks the chain that decides whether a page may call a command. Manifests and granted
 * identifiers go through config::resolve_permissions(), access_table::create() turns the outcome
 * into a list of entries for each command key, and check() picks from that list the entries that
 * fit a window, a web view and an origin. The first tests take the compiled-in data and a small
 * set of invented manifests, the middle ones the rendered listing, and the later ones the table
 * and the shell context built from the same data. Most table tests share one table, built on first
 * use and only read afterwards.
 */
#include "bridge/access.hpp"

#include "app/shell_context.hpp"
#include "config/access_data.hpp"
#include "permission_listing.hpp"
#include "small_stack.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace {

using namespace velmora;
using config::grant_kind;

// The commands pages may call, written out independently of the manifests so that the data cannot drift.
const std::map<std::string, std::vector<std::string>>& expected_defaults() {
    // The groups go by their short names, without the "core:" of the manifests, because command
    // keys are spelled that way: "plugin:menu|append" belongs to manifest "core:menu". The lists
    // hold 7, 4, 5, 22, 8, 1, 11, 4 and 26 names, 88 in all.
    static const std::map<std::string, std::vector<std::string>> groups{
        {"app",
         {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener", "version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "theme",
          "title"}},
    };
    // The map is a local static, built at the first call, so callers may keep references into it
    // for the rest of the run.
    return groups;
}

// Window commands that are granted one by one because the default set of core:window lacks them.
// These 7 and the 88 defaults make the 95 that the tests count.
const std::vector<std::string> added_window_commands{
    "close", "maximize", "minimize", "set_focus", "start_dragging", "start_resize_dragging", "unmaximize"};

// Turns the two lists above into command keys such as "plugin:window|close", each with the way it
// must have been granted.
std::map<std::string, grant_kind> expected_allowed() {
    std::map<std::string, grant_kind> allowed;
    for (const auto& [group, commands] : expected_defaults())
        for (const auto& command : commands)
            allowed.emplace("plugin:" + group + "|" + command, grant_kind::default_set);
    // emplace() leaves an existing key alone, so a command named in both lists would stay a
    // default and the total would drop below 95.
    for (const auto& command : added_window_commands)
        allowed.emplace("plugin:window|" + command, grant_kind::added);
    return allowed;
}

// Resolves the compiled-in grants. EXPECT_TRUE is used because the ASSERT macros return without a
// value and cannot stand in a function that returns one; after a failure the caller goes on with
// empty permissions, and its own counts fail too. The streamed text is evaluated only on failure,
// so error() is not called on a success.
config::resolved_permissions shipped_permissions() {
    auto resolved = config::resolve_permissions(config::permission_manifests(), config::granted_permissions());
    EXPECT_TRUE(resolved) << resolved.error();
    return resolved ? *resolved : config::resolved_permissions{};
}

// Compares the resolved grants with the handwritten ones in both directions: a missing command, a
// surplus one and one granted in the other way all make the maps differ.
TEST(access_data, grants_exactly_the_ninety_five_commands_of_the_nine_groups) {
    const auto resolved = shipped_permissions();
    std::map<std::string, grant_kind> allowed;
    for (const auto& granted : resolved.allowed) {
        // A repeated key would vanish in the map and the comparison below would not notice it, so
        // the result of the insertion is checked here.
        EXPECT_TRUE(allowed.emplace(granted.key(), granted.grant).second) << "granted twice: " << granted.key();
        // The permission must be rebuildable from its parts: manifest "core:window" and command
        // "set_focus" give "core:window:allow-set-focus".
        EXPECT_EQ(granted.permission, std::string(granted.manifest) + ":" + config::allow_permission(granted.command));
    }
    EXPECT_EQ(allowed, expected_allowed());
    EXPECT_EQ(allowed.size(), 95u);
    EXPECT_TRUE(resolved.denied.empty());
}

// Pins the order of the manifests and their sizes, so that a command added to or dropped from the
// data shows up even when no page is granted it.
TEST(access_data, carries_every_manifest_with_its_commands_and_default_set) {
    struct manifest_case {
        std::string name;
        std::size_t commands;
        std::size_t defaults;
    };
    // Name, number of commands, number of entries in the default set. "core" has no commands of
    // its own; its 9 defaults are the names of other default sets. For core:window only 26 of 76
    // commands are defaults.
    const std::vector<manifest_case> cases{
        {"core", 0, 9},           {"core:app", 14, 7},   {"core:event", 4, 4},
        {"core:image", 5, 5},     {"core:menu", 22, 22}, {"core:path", 8, 8},
        {"core:resources", 1, 1}, {"core:tray", 11, 11}, {"core:webview", 18, 4},
        {"core:window", 76, 26},  {"log", 1, 1},
    };
    const auto manifests = config::permission_manifests();
    // The loop indexes the manifests by the position of the case, so unequal sizes must end the
    // test here.
    ASSERT_EQ(manifests.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(manifests[i].name, cases[i].name);
        EXPECT_EQ(manifests[i].commands.size(), cases[i].commands);
        EXPECT_EQ(manifests[i].default_set.size(), cases[i].defaults);
        // The set drops repeats, so it is smaller than the list when a command occurs twice.
        const std::set<std::string_view> distinct(manifests[i].commands.begin(), manifests[i].commands.end());
        EXPECT_EQ(distinct.size(), manifests[i].commands.size()) << "a command is listed twice";
        // Each manifest's own default set must resolve on its own.
        const std::string set = cases[i].name + ":default";
        // The view points into the string above, which therefore has to live until the resolver
        // has returned.
        const std::string_view identifiers[] = {set};
        const auto resolved = config::resolve_permissions(manifests, identifiers);
        EXPECT_TRUE(resolved) << resolved.error();
    }
}

TEST(access_data, lists_the_default_sets_of_core_in_their_order_and_grants_nothing_of_log) {
    // Relies on "core" being the first manifest, which the test above checks.
    const auto core = config::permission_manifests().front();
    const std::vector<std::string_view> sets(core.default_set.begin(), core.default_set.end());
    const std::vector<std::string_view> expected{"core:path:default",      "core:event:default", "core:window:default",
                                                 "core:webview:default",   "core:app:default",   "core:image:default",
                                                 "core:resources:default", "core:menu:default",  "core:tray:default"};
    // Compared as vectors, so the order of the sets counts as well as their names.
    EXPECT_EQ(sets, expected);
    // The range is a member of a temporary; binding it in the loop keeps the whole temporary alive
    // until the loop ends.
    for (const auto& granted : shipped_permissions().allowed)
        EXPECT_NE(granted.manifest, "log");
}

// Only the permission name changes its spelling. The command key keeps the underscores, as in
// "plugin:window|set_focus" beside "core:window:allow-set-focus".
TEST(access_data, names_permissions_with_hyphens_for_underscores) {
    EXPECT_EQ(config::allow_permission("set_focus"), "allow-set-focus");
    EXPECT_EQ(config::deny_permission("set_focus"), "deny-set-focus");
    EXPECT_EQ(config::allow_permission("set_as_windows_menu_for_nsapp"), "allow-set-as-windows-menu-for-nsapp");
    EXPECT_EQ(config::allow_permission("close"), "allow-close");
}

// A small world of manifests for the resolver's own rules.
constexpr std::string_view alpha_commands[] = {"one", "two_words", "three"};
// Entries without a manifest name belong to the manifest that holds the set, so "allow-one" stands
// for "core:alpha:allow-one". The set also denies a command, which puts "three" on the denied list
// of whoever is granted it.
constexpr std::string_view alpha_defaults[] = {"allow-one", "deny-three"};
// Reaches "one" twice, through the default set of core:alpha and by its full name, to give the
// resolver a duplicate.
constexpr std::string_view top_defaults[] = {"core:alpha:default", "core:alpha:allow-one"};
// This set and the next name each other, which makes the smallest cycle between two manifests.
constexpr std::string_view loop_a_defaults[] = {"core:loop-b:default"};
constexpr std::string_view loop_b_defaults[] = {"core:loop-a:default"};
// "plain" has the same commands as core:alpha but no default set and no "core:" in its name, so
// equal command names must still end in different keys: "plugin:alpha|three" and
// "plugin:plain|three".
constexpr config::permission_manifest test_manifests[] = {
    {"core", {}, top_defaults},           {"core:alpha", alpha_commands, alpha_defaults}, {"plain", alpha_commands, {}},
    {"core:loop-a", {}, loop_a_defaults}, {"core:loop-b", {}, loop_b_defaults},
};

// Follows "core:default" to "core:alpha:default", which allows "one" and denies "three". "one"
// comes up again in the default set of core and in the explicit grant, yet it is listed once.
TEST(access_permission_resolver, follows_sets_into_other_manifests_and_keeps_each_command_once) {
    const std::string_view granted[] = {"core:default", "core:alpha:allow-two-words", "core:alpha:allow-one",
                                        "plain:allow-three"};
    const auto resolved = config::resolve_permissions(test_manifests, granted);
    ASSERT_TRUE(resolved) << resolved.error();

    // Tuples let a single comparison cover key, permission, kind of grant and order. "one" has to
    // stay default_set although it is also granted by name, while "two_words" and the "three" of
    // plain are reached only by name and count as added.
    std::vector<std::tuple<std::string, std::string, grant_kind>> allowed;
    for (const auto& g : resolved->allowed)
        allowed.emplace_back(g.key(), g.permission, g.grant);
    const std::vector<std::tuple<std::string, std::string, grant_kind>> expected{
        {"plugin:alpha|one", "core:alpha:allow-one", grant_kind::default_set},
        {"plugin:alpha|two_words", "core:alpha:allow-two-words", grant_kind::added},
        {"plugin:plain|three", "plain:allow-three", grant_kind::added},
    };
    EXPECT_EQ(allowed, expected);
    // The denied command is kept in a list of its own. The allowed "three" of plain does not lift
    // the denial of "plugin:alpha|three", as the two keys differ.
    ASSERT_EQ(resolved->denied.size(), 1u);
    EXPECT_EQ(resolved->denied[0].key(), "plugin:alpha|three");
}

TEST(access_permission_resolver, refuses_identifiers_that_no_manifest_defines_and_set_cycles) {
    // The near misses are an unknown command, a permission spelled with the underscore of its
    // command, an unknown manifest, a permission without its manifest and a manifest without a
    // permission. In the last case loop-a leads to loop-b and back, and the error names loop-a,
    // the set that is met a second time.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"core:alpha:allow-four", "unknown permission core:alpha:allow-four"},
        {"core:alpha:allow-two_words", "unknown permission core:alpha:allow-two_words"},
        {"core:beta:allow-one", "unknown permission core:beta:allow-one"},
        {"allow-one", "unknown permission allow-one"},
        {"core:alpha", "unknown permission core:alpha"},
        {"core:loop-a:default", "permission sets name each other in a cycle at core:loop-a:default"},
    };
    for (const auto& [identifier, error] : cases) {
        SCOPED_TRACE(identifier);
        // The view refers to the string inside the case list, which outlives the call.
        const std::string_view granted[] = {identifier};
        const auto resolved = config::resolve_permissions(test_manifests, granted);
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error(), error);
    }
}

// Renders the listing from the compiled-in data and compares it byte for byte with the file in the
// source tree, so a change of the data needs the file to be written again.
TEST(access_listing, matches_the_committed_docs_file) {
    const auto resolved = shipped_permissions();
    const std::string rendered = test_support::render_permission_listing(config::permission_manifests(),
                                                                         config::granted_permissions(), resolved);
    const std::filesystem::path file = VELMORA_SOURCE_DIR "/docs/permissions.md";

    // Only the exact value "1" rewrites the file. The test then counts as skipped, not passed,
    // because nothing was compared in that run.
    if (const char* update = std::getenv("VELMORA_UPDATE_DOCS"); update && std::string_view(update) == "1") {
        std::ofstream(file, std::ios::binary) << rendered;
        GTEST_SKIP() << "rewrote " << file;
    }
    // Binary mode here and in the writer keeps line ends untranslated, so the bytes compared are
    // the bytes rendered.
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file << " is missing; run the unit tests with VELMORA_UPDATE_DOCS=1 to write it";
    std::ostringstream committed;
    committed << in.rdbuf();
    // The texts are compared whole first; the lines are only walked to tell the reader where to
    // look.
    if (committed.str() != rendered) {
        std::istringstream old_lines(committed.str());
        std::istringstream new_lines(rendered);
        std::string old_line;
        std::string new_line;
        int line = 1;
        while (std::getline(old_lines, old_line) && std::getline(new_lines, new_line) && old_line == new_line)
            ++line;
        ADD_FAILURE() << file << " does not match the access data from line " << line << " on; run the unit tests "
                      << "with VELMORA_UPDATE_DOCS=1 to rewrite it";
    }
}

// Checks single rows of the listing, one for each answer in the last column, and the totals. It
// does not depend on the docs file, so it also tests the renderer in a run that rewrites that
// file.
TEST(access_listing, shows_each_command_with_its_permission_and_how_it_was_granted) {
    const std::string rendered = test_support::render_permission_listing(
        config::permission_manifests(), config::granted_permissions(), shipped_permissions());
    // The bar inside a command key is written as "\|" because a bare one would end the table cell
    // in Markdown. Commands that are not granted are listed too, with "no". The 33 of core:window
    // are its 26 defaults and the 7 added ones.
    for (const std::string_view row : {
             "| `minimize` | `plugin:window\\|minimize` | `core:window:allow-minimize` | added |\n",
             "| `title` | `plugin:window\\|title` | `core:window:allow-title` | default |\n",
             "| `set_title` | `plugin:window\\|set_title` | `core:window:allow-set-title` | no |\n",
             "| `print` | `plugin:webview\\|print` | `core:webview:allow-print` | no |\n",
             "| `log` | `plugin:log\\|log` | `log:allow-log` | no |\n",
             "Manifest `core:window`: 33 of 76 commands allowed.\n",
             "In all, 95 commands in 9 groups are allowed.",
         })
        EXPECT_NE(rendered.find(row), std::string::npos) << row;
}

// Builds the table for the maker host once and hands out the same object each time. A failed build
// is kept as well, so each test asserts on the result before it uses the table.
const std::expected<bridge::access_table, std::string>& shipped_table() {
    static const auto table = bridge::access_table::create("app.velmora.example");
    return table;
}

// On text that does not parse, the failure is recorded and an empty URL returned, so the calling
// test goes on instead of reading a value that is not there.
url::url parse(std::string_view text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : url::url{};
}

// A local origin carries no URL.
bridge::request_origin local_origin() {
    return {bridge::request_origin::kind::local, std::nullopt};
}
// A remote origin carries the parsed URL, which the check compares with the pattern of an entry.
bridge::request_origin remote_origin(std::string_view text) {
    return {bridge::request_origin::kind::remote, parse(text)};
}

using entry_list = std::optional<std::vector<const bridge::access_entry*>>;

// The admitted entries as their positions in the command's list, "refused" when the check says no.
std::string admitted(const bridge::access_table& table, std::string_view command, std::string_view window,
                     std::string_view webview, const bridge::request_origin& origin) {
    // check() gives no list at all for a refusal, which is why the result is an optional and not
    // just an empty vector.
    const entry_list entries = table.check(command, window, webview, origin);
    // The transport asks admits(): it must say yes exactly where the check lists an entry.
    EXPECT_EQ(table.admits(command, window, webview, origin), entries.has_value()) << command;
    // Must come before the lookup below, which dereferences the result of find() and so needs a
    // key that is in the table.
    if (!entries)
        return "refused";
    const auto& list = table.allowed().find(command)->second;
    std::string positions;
    // The entries are pointers into the command's own vector, so subtracting its start gives the
    // position. In the shipped table "0" is the local entry and "1" the remote one; both together
    // would read "0,1".
    for (const bridge::access_entry* entry : *entries)
        positions += (positions.empty() ? "" : ",") + std::to_string(entry - list.data());
    return positions;
}

// Pins the shape that the later tests rely on when they read "0" as the local entry and "1" as the
// remote one.
TEST(access_table, gives_each_of_the_ninety_five_commands_a_local_and_then_a_remote_entry_for_main) {
    const auto& created = shipped_table();
    ASSERT_TRUE(created) << created.error();
    const auto& table = *created;
    std::map<std::string, grant_kind> expected = expected_allowed();
    std::set<std::string> keys;
    for (const auto& [key, entries] : table.allowed()) {
        SCOPED_TRACE(key);
        keys.insert(key);
        // The size must hold before the two entries are taken by index.
        ASSERT_EQ(entries.size(), 2u);
        const auto& local = entries[0];
        const auto& remote = entries[1];
        EXPECT_EQ(local.context, bridge::access_entry::context_kind::local);
        // A local entry has no pattern, since a local origin has no URL to match.
        EXPECT_EQ(local.url_pattern, nullptr);
        EXPECT_EQ(remote.context, bridge::access_entry::context_kind::remote);
        EXPECT_EQ(remote.url_pattern_text, "https://app.velmora.example/*");
        ASSERT_NE(remote.url_pattern, nullptr);
        for (const auto* entry : {&local, &remote}) {
            // The window must be "main". The list of web view patterns is empty, which leaves the
            // web view open, as the label cases further down show.
            EXPECT_EQ(entry->window_patterns, std::vector<std::string>{"main"});
            EXPECT_TRUE(entry->webview_patterns.empty());
        }
    }
    // Only the keys are compared here; how each command was granted is checked on the resolved
    // permissions.
    std::set<std::string> expected_keys;
    for (const auto& [key, grant] : expected)
        expected_keys.insert(key);
    EXPECT_EQ(keys, expected_keys);
    EXPECT_TRUE(table.denied().empty());
    EXPECT_EQ(table.manifests().size(), config::permission_manifests().size());
}

TEST(access_table, compiles_its_pattern_with_wildcards_for_a_missing_path_search_and_hash) {
    struct pattern_case {
        std::string text;
        std::string pathname;
        std::string search;
        std::string hash;
    };
    const std::vector<pattern_case> cases{
        {"https://h.example/*", "/*", "*", "*"},
        {"https://h.example", "*", "*", "*"},
        {"https://h.example/", "*", "*", "*"},
        {"https://h.example/app", "/app", "*", "*"},
        {"https://h.example/app?", "/app", "*", "*"},
        {"https://h.example/app?x=1#", "/app", "x=1", "*"},
        {"https://h.example/app#top", "/app", "*", "top"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto pattern = bridge::compile_access_pattern(c.text);
        ASSERT_TRUE(pattern) << pattern.error();
        EXPECT_EQ(pattern->pathname(), c.pathname);
        EXPECT_EQ(pattern->search(), c.search);
        EXPECT_EQ(pattern->hash(), c.hash);
    }
}

TEST(access_table, refuses_to_build_with_a_maker_host_that_makes_no_pattern) {
    const auto table = bridge::access_table::create("bad host");
    ASSERT_FALSE(table);
    EXPECT_TRUE(table.error().starts_with("invalid URL pattern https://bad host/*: ")) << table.error();
}

TEST(access_check, admits_a_local_page_of_the_main_window_by_the_local_entry_only) {
    const auto& created = shipped_table();
    ASSERT_TRUE(created) << created.error();
    const auto& table = *created;
    for (const auto& [key, entries] : table.allowed()) {
        SCOPED_TRACE(key);
        // The answer "0" also says that the remote entry is not listed along with the local one.
        EXPECT_EQ(admitted(table, key, "main", "main", local_origin()), "0");
    }
}

TEST(access_check, refuses_a_window_with_another_label) {
    const auto& created = shipped_table();
    ASSERT_TRUE(created) << created.error();
    const auto& table = *created;
    struct label_case {
        std::string window;
        std::string webview;
        std::string expected;
    };
    // Window labels match as a whole and with their case: "Main", "main2" and "main/x" are all
    // refused. The web view label does not matter, so window "main" with web view "other" is
    // admitted.
    const std::vector<label_case> cases{
        {"main", "main", "0"},        {"other", "main", "refused"},  {"Main", "main", "refused"},
        {"main2", "main", "refused"}, {"main/x", "main", "refused"}, {"", "main", "refused"},
        {"main", "other", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("window \"" + c.window + "\" web view \"" + c.webview + "\"");
        EXPECT_EQ(admitted(table, "plugin:window|minimize", c.window, c.webview, local_origin()), c.expected);
        // The same labels with a remote origin on the maker host: where the local page gets entry
        // 0, this one must get entry 1, and the refusals stay the same.
        EXPECT_EQ(
            admitted(table, "plugin:path|join", c.window, c.webview, remote_origin("https://app.velmora.example/app")),
            c.expected == "0" ? "1" : c.expected);
    }
    // The cases above try two commands; this loop makes sure that no other command has an entry
    // for a different window.
    for (const auto& [key, entries] : table.allowed())
        EXPECT_EQ(admitted(table, key, "settings", "main", local_origin()), "refused") << key;
}

TEST(access_check, admits_a_remote_page_only_on_the_maker_host_over_https_at_the_default_port) {
    const auto& created = shipped_table();
    ASSERT_TRUE(created) << created.error();
    const auto& table = *created;
    // Parsing evens out spellings before the match: the host is lowered and port 443 dropped for
    // https, so both forms are admitted. Other ports, schemes and hosts are refused. The host must
    // match whole, so neither a name in front of it nor one after it gets in.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://app.velmora.example", "1"},
        {"https://app.velmora.example/", "1"},
        {"https://app.velmora.example:443/x", "1"},
        {"https://APP.velmora.example/app", "1"},
        {"https://app.velmora.example/app/deep/path?q=1&r=2#frag", "1"},
        {"https://app.velmora.example/?", "1"},
        {"https://app.velmora.example:8443/", "refused"},
        {"https://app.velmora.example:80/", "refused"},
        {"http://app.velmora.example/", "refused"},
        {"wss://app.velmora.example/", "refused"},
        {"https://other.example/", "refused"},
        {"https://sub.app.velmora.example/", "refused"},
        {"https://app.velmora.example.other.example/", "refused"},
        {"velmora://localhost/", "refused"},
    };
    for (const auto& [origin, expected] : cases) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(admitted(table, "plugin:window|minimize", "main", "main", remote_origin(origin)), expected);
    }
    // A remote origin without a URL has nothing to hold against the pattern, so it is refused even
    // for the right window.
    EXPECT_EQ(
        admitted(table, "plugin:window|minimize", "main", "main", {bridge::request_origin::kind::remote, std::nullopt}),
        "refused");
}

// "three" is allowed by name, and "core:default" brings in its denial through the default set of
// core:alpha. The key then stands in both maps, and the denial has to win for local and remote
// pages alike.
TEST(access_check, refuses_a_denied_command_before_looking_at_the_allowed_map) {
    const std::string_view granted[] = {"core:alpha:allow-one", "core:alpha:allow-three", "core:default"};
    const auto table = bridge::access_table::create("app.velmora.example", test_manifests, granted);
    ASSERT_TRUE(table) << table.error();
    EXPECT_TRUE(table->allowed().contains("plugin:alpha|three"));
    EXPECT_TRUE(table->denied().contains("plugin:alpha|three"));
    for (const auto& origin : {local_origin(), remote_origin("https://app.velmora.example/")}) {
        EXPECT_EQ(table->check("plugin:alpha|three", "main", "main", origin), std::nullopt);
        // "one" is asked for with the same window and origin, which shows that "three" is refused
        // for its denial and for no other reason.
        EXPECT_NE(table->check("plugin:alpha|one", "main", "main", origin), std::nullopt);
    }
}

TEST(access_check, refuses_every_command_to_a_page_of_another_site) {
    const auto& created = shipped_table();
    ASSERT_TRUE(created) << created.error();
    const auto& table = *created;
    // Goes through each command, since a single entry with a wider pattern would open that command
    // to other sites.
    for (const auto& [key, entries] : table.allowed())
        EXPECT_EQ(admitted(table, key, "main", "main", remote_origin("https://other.example/app")), "refused") << key;
}

TEST(access_check, refuses_names_outside_the_table_including_a_key_without_a_bar) {
    const auto& created = shipped_table();
    ASSERT_TRUE(created) << created.error();
    const auto& table = *created;
    // The first three are real commands that are not granted. The others are malformed or nearly
    // right: no bar, no "plugin:" in front, a trailing space, other letter case, or a second bar.
    // Keys must match exactly, and a name that cannot be split at a bar must be refused like the
    // rest.
    for (const std::string_view command : {
             "plugin:window|set_title",
             "plugin:webview|print",
             "plugin:log|log",
             "plugin:window",
             "plugin:windowminimize",
             "window|minimize",
             "minimize",
             "",
             "plugin:window|minimize ",
             "plugin:window|Minimize",
             "PLUGIN:window|minimize",
             "plugin:window|minimize|x",
         }) {
        SCOPED_TRACE(command);
        EXPECT_EQ(table.check(command, "main", "main", local_origin()), std::nullopt);
    }
    // The counterpart to the refusals above: with the same labels and origin, a key of the table
    // is admitted.
    EXPECT_NE(table.check("plugin:tray|new", "main", "main", local_origin()), std::nullopt)
        << "the table admits tray commands; the transport answers them";
}

TEST(access_origin, counts_the_shell_content_and_the_page_base_origin_as_local) {
    struct origin_case {
        std::string base;
        std::string origin;
        bool local;
    };
    const std::vector<origin_case> cases{
        {"https://app.velmora.example/app", "velmora://localhost", true},
        {"https://app.velmora.example/app", "velmora://localhost/index.html", true},
        {"https://app.velmora.example/app", "velmora://other", false},
        {"https://app.velmora.example/app", "https://app.velmora.example", true},
        {"https://app.velmora.example/app", "https://app.velmora.example:443/else?x#y", true},
        {"https://app.velmora.example/app", "https://app.velmora.example:8443", false},
        {"https://app.velmora.example/app", "http://app.velmora.example", false},
        {"https://app.velmora.example/app", "https://other.example", false},
        {"https://app.velmora.example/app", "ipc://localhost", false},
        {"http://127.0.0.1:38080/app", "http://127.0.0.1:38080", true},
        {"http://127.0.0.1:38080/app", "http://127.0.0.1", false},
        {"http://127.0.0.1:38080/app", "http://localhost:38080", false},
        {"http://127.0.0.1:38080/app", "https://127.0.0.1:38080", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin + " against " + c.base);
        const url::url base = parse(c.base);
        const url::url origin = parse(c.origin);
        const bridge::request_origin classified = bridge::classify_origin(origin, base);
        if (c.local) {
            EXPECT_EQ(classified.kind, bridge::request_origin::kind::local);
        } else {
            EXPECT_EQ(classified.kind, bridge::request_origin::kind::remote);
            // A remote result must keep the URL, because the access check matches it later. The
            // assertion guards the dereference in the next line.
            ASSERT_TRUE(classified.url);
            EXPECT_EQ(classified.url->href(), origin.href());
        }
    }
}

// The shell builds its context on the main thread: the compiled-in data must not need a deep stack.
TEST(shell_context, builds_the_compiled_in_context_on_a_small_stack) {
    // Written on the other thread and read here without a lock, which works because
    // run_on_small_stack() joins the thread before it returns.
    std::size_t allowed = 0;
    ASSERT_TRUE(test_support::run_on_small_stack([&allowed] {
        const auto context = app::build_shell_context();
        // A failed assertion leaves only the lambda, not the test. The count then stays 0, and the
        // comparison with 95 fails as well.
        ASSERT_TRUE(context) << context.error();
        allowed = context->access.allowed().size();
    }));
    EXPECT_EQ(allowed, 95u);
}

// A program that adds a group grants it in its own context; the shipped context never has the grant.
TEST(shell_context, grants_a_program_its_own_group_beside_the_shipped_ones) {
    // The manifest only refers to these arrays, so they are static and outlive each context built
    // from it.
    static constexpr std::string_view extra_commands[] = {"echo"};
    static constexpr std::string_view extra_defaults[] = {"allow-echo"};
    const auto shipped_manifests = config::permission_manifests();
    // The shipped manifests and grants are copied, so the additions stay in this test.
    std::vector<config::permission_manifest> manifests(shipped_manifests.begin(), shipped_manifests.end());
    manifests.push_back({"extra", extra_commands, extra_defaults});
    const auto shipped_grants = config::granted_permissions();
    std::vector<std::string_view> granted(shipped_grants.begin(), shipped_grants.end());
    // "extra:default" leads to "allow-echo" and so to the key "plugin:extra|echo", one more than
    // the 95 shipped commands.
    granted.push_back("extra:default");

    const auto with_extra = app::build_shell_context(manifests, granted);
    ASSERT_TRUE(with_extra) << with_extra.error();
    EXPECT_TRUE(with_extra->access.allowed().contains("plugin:extra|echo"));
    EXPECT_EQ(with_extra->access.allowed().size(), 96u);
    // Built after the extended context, to show that the added group left nothing behind in the
    // shipped data.
    const auto shipped = app::build_shell_context();
    ASSERT_TRUE(shipped) << shipped.error();
    EXPECT_FALSE(shipped->access.allowed().contains("plugin:extra|echo"));

    // One unknown identifier fails the whole context; it is not skipped in favour of the grants
    // that do resolve.
    granted.push_back("extra:allow-missing");
    const auto broken = app::build_shell_context(manifests, granted);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "unknown permission extra:allow-missing");
}

} // namespace
