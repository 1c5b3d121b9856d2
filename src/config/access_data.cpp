/*
 * Turns permission identifiers such as "core:window:allow-close" into lists of allowed and denied
 * commands. Constant tables pair the commands of a group with the permissions in its default set,
 * and a manifest list ties these tables to the names used in identifiers. The resolver walks the
 * granted identifiers in order, opens default sets recursively until it reaches single allow or
 * deny names, and collects the matching commands in one shared result. The first identifier that
 * can't be matched ends the run with an error text instead of a result. Commands are spelled with
 * underscores, permissions with hyphens, and the match rests on that conversion.
 */
#include "config/access_data.hpp"

#include <algorithm>
#include <array>

namespace velmora::config {

namespace {

// The framework-version command of the app group is `framework_version`.
constexpr std::array<std::string_view, 14> app_commands{"app_hide",
                                                        "app_show",
                                                        "bundle_type",
                                                        "default_window_icon",
                                                        "fetch_data_store_identifiers",
                                                        "framework_version",
                                                        "identifier",
                                                        "name",
                                                        "register_listener",
                                                        "remove_data_store",
                                                        "remove_listener",
                                                        "set_app_theme",
                                                        "set_dock_visibility",
                                                        "version"};
// Half of the app commands. The others, such as app_hide or set_app_theme, stay out of the result
// unless an identifier like "core:app:allow-app-hide" is granted. Each entry must equal "allow-"
// plus a listed command with its underscores turned into hyphens. A misspelt entry still compiles,
// but makes resolving fail as soon as this set is opened.
constexpr std::array<std::string_view, 7> app_defaults{"allow-version",           "allow-name",
                                                       "allow-framework-version", "allow-identifier",
                                                       "allow-bundle-type",       "allow-register-listener",
                                                       "allow-remove-listener"};
constexpr std::array<std::string_view, 4> event_commands{"emit", "emit_to", "listen", "unlisten"};
// Covers all four event commands, though in another order than the command table. Matching goes by
// name, so the order here affects just the order in which entries reach the resolved list.
constexpr std::array<std::string_view, 4> event_defaults{"allow-listen", "allow-unlisten", "allow-emit",
                                                         "allow-emit-to"};
constexpr std::array<std::string_view, 5> image_commands{"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<std::string_view, 5> image_defaults{"allow-from-bytes", "allow-from-path", "allow-new",
                                                         "allow-rgba", "allow-size"};
// The array sizes are written out by hand. One initializer too many fails to compile, but one too
// few leaves an empty string_view at the end without any error, so change the number together with
// the list.
constexpr std::array<std::string_view, 22> menu_commands{"append",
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
                                                         "text"};
// Holds one permission for each menu command. A command added to the table above does not join the
// default set by itself; it needs its own hyphenated entry here.
constexpr std::array<std::string_view, 22> menu_defaults{"allow-append",
                                                         "allow-create-default",
                                                         "allow-get",
                                                         "allow-insert",
                                                         "allow-is-checked",
                                                         "allow-is-enabled",
                                                         "allow-items",
                                                         "allow-new",
                                                         "allow-popup",
                                                         "allow-prepend",
                                                         "allow-remove",
                                                         "allow-remove-at",
                                                         "allow-set-accelerator",
                                                         "allow-set-as-app-menu",
                                                         "allow-set-as-help-menu-for-nsapp",
                                                         "allow-set-as-window-menu",
                                                         "allow-set-as-windows-menu-for-nsapp",
                                                         "allow-set-checked",
                                                         "allow-set-enabled",
                                                         "allow-set-icon",
                                                         "allow-set-text",
                                                         "allow-text"};
constexpr std::array<std::string_view, 8> path_commands{"basename", "dirname",   "extname", "is_absolute",
                                                        "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 8> path_defaults{
    "allow-basename", "allow-dirname",   "allow-extname", "allow-is-absolute",
    "allow-join",     "allow-normalize", "allow-resolve", "allow-resolve-directory"};
constexpr std::array<std::string_view, 1> resources_commands{"close"};
constexpr std::array<std::string_view, 1> resources_defaults{"allow-close"};
// Names such as "new" and "set_icon" also occur in other groups. That is fine, because a command
// is looked up within one manifest and stored together with that manifest's name.
constexpr std::array<std::string_view, 11> tray_commands{"get_by_id",
                                                         "new",
                                                         "remove_by_id",
                                                         "set_icon",
                                                         "set_icon_as_template",
                                                         "set_menu",
                                                         "set_show_menu_on_left_click",
                                                         "set_temp_dir_path",
                                                         "set_title",
                                                         "set_tooltip",
                                                         "set_visible"};
constexpr std::array<std::string_view, 11> tray_defaults{"allow-get-by-id",
                                                         "allow-new",
                                                         "allow-remove-by-id",
                                                         "allow-set-icon",
                                                         "allow-set-icon-as-template",
                                                         "allow-set-menu",
                                                         "allow-set-show-menu-on-left-click",
                                                         "allow-set-temp-dir-path",
                                                         "allow-set-title",
                                                         "allow-set-tooltip",
                                                         "allow-set-visible"};
constexpr std::array<std::string_view, 18> webview_commands{"clear_all_browsing_data",
                                                            "create_webview",
                                                            "create_webview_window",
                                                            "get_all_webviews",
                                                            "internal_toggle_devtools",
                                                            "print",
                                                            "reparent",
                                                            "set_webview_auto_resize",
                                                            "set_webview_background_color",
                                                            "set_webview_focus",
                                                            "set_webview_position",
                                                            "set_webview_size",
                                                            "set_webview_zoom",
                                                            "webview_close",
                                                            "webview_hide",
                                                            "webview_position",
                                                            "webview_show",
                                                            "webview_size"};
// Four of the eighteen webview commands. Those that create, close, move or resize a webview are
// left out, so each has to be granted by its own identifier.
constexpr std::array<std::string_view, 4> webview_defaults{"allow-get-all-webviews", "allow-webview-position",
                                                           "allow-webview-size", "allow-internal-toggle-devtools"};
constexpr std::array<std::string_view, 76> window_commands{"available_monitors",
                                                           "center",
                                                           "close",
                                                           "create",
                                                           "current_monitor",
                                                           "cursor_position",
                                                           "destroy",
                                                           "get_all_windows",
                                                           "hide",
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
                                                           "maximize",
                                                           "minimize",
                                                           "monitor_from_point",
                                                           "outer_position",
                                                           "outer_size",
                                                           "primary_monitor",
                                                           "request_user_attention",
                                                           "scale_factor",
                                                           "set_always_on_bottom",
                                                           "set_always_on_top",
                                                           "set_background_color",
                                                           "set_badge_count",
                                                           "set_badge_label",
                                                           "set_closable",
                                                           "set_content_protected",
                                                           "set_cursor_grab",
                                                           "set_cursor_icon",
                                                           "set_cursor_position",
                                                           "set_cursor_visible",
                                                           "set_decorations",
                                                           "set_effects",
                                                           "set_enabled",
                                                           "set_focus",
                                                           "set_focusable",
                                                           "set_fullscreen",
                                                           "set_icon",
                                                           "set_ignore_cursor_events",
                                                           "set_max_size",
                                                           "set_maximizable",
                                                           "set_min_size",
                                                           "set_minimizable",
                                                           "set_overlay_icon",
                                                           "set_position",
                                                           "set_progress_bar",
                                                           "set_resizable",
                                                           "set_shadow",
                                                           "set_simple_fullscreen",
                                                           "set_size",
                                                           "set_size_constraints",
                                                           "set_skip_taskbar",
                                                           "set_theme",
                                                           "set_title",
                                                           "set_title_bar_style",
                                                           "set_visible_on_all_workspaces",
                                                           "show",
                                                           "start_dragging",
                                                           "start_resize_dragging",
                                                           "theme",
                                                           "title",
                                                           "toggle_maximize",
                                                           "unmaximize",
                                                           "unminimize"};
// Apart from allow-internal-toggle-maximize, these permissions read state and change nothing.
// Commands that act on a window, such as close or set_focus, are left out, which is why the
// granted list further down names the ones it wants one by one.
constexpr std::array<std::string_view, 26> window_defaults{"allow-available-monitors",
                                                           "allow-current-monitor",
                                                           "allow-cursor-position",
                                                           "allow-get-all-windows",
                                                           "allow-inner-position",
                                                           "allow-inner-size",
                                                           "allow-internal-toggle-maximize",
                                                           "allow-is-always-on-top",
                                                           "allow-is-closable",
                                                           "allow-is-decorated",
                                                           "allow-is-enabled",
                                                           "allow-is-focused",
                                                           "allow-is-fullscreen",
                                                           "allow-is-maximizable",
                                                           "allow-is-maximized",
                                                           "allow-is-minimizable",
                                                           "allow-is-minimized",
                                                           "allow-is-resizable",
                                                           "allow-is-visible",
                                                           "allow-monitor-from-point",
                                                           "allow-outer-position",
                                                           "allow-outer-size",
                                                           "allow-primary-monitor",
                                                           "allow-scale-factor",
                                                           "allow-theme",
                                                           "allow-title"};
constexpr std::array<std::string_view, 1> log_commands{"log"};
constexpr std::array<std::string_view, 1> log_defaults{"allow-log"};

// "core" has no commands of its own: its default set gathers the groups' default sets, in this order.
constexpr std::array<std::string_view, 9> core_defaults{
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default"};

// The first field is the part of an identifier before its last colon, so the names must stay
// unique: the lookup takes the first match. The length of this list also sets the recursion limit
// in the resolver. "core" has an empty command list, so "core:allow-x" is unknown whatever x is,
// while "core:default" works through its set.
constexpr std::array manifests{
    permission_manifest{"core", {}, core_defaults},
    permission_manifest{"core:app", app_commands, app_defaults},
    permission_manifest{"core:event", event_commands, event_defaults},
    permission_manifest{"core:image", image_commands, image_defaults},
    permission_manifest{"core:menu", menu_commands, menu_defaults},
    permission_manifest{"core:path", path_commands, path_defaults},
    permission_manifest{"core:resources", resources_commands, resources_defaults},
    permission_manifest{"core:tray", tray_commands, tray_defaults},
    permission_manifest{"core:webview", webview_commands, webview_defaults},
    permission_manifest{"core:window", window_commands, window_defaults},
    permission_manifest{"log", log_commands, log_defaults},
};

// "core:default" opens into 88 single permissions: path 8, event 4, window 26, webview 4, app 7,
// image 5, resources 1, menu 22 and tray 11. The seven window entries below it are in none of
// those sets, so resolving this list against the manifests above gives 95 allowed commands and no
// denied ones.
constexpr std::array<std::string_view, 8> granted{
    "core:default",
    "core:window:allow-close",
    "core:window:allow-maximize",
    "core:window:allow-minimize",
    "core:window:allow-set-focus",
    "core:window:allow-start-dragging",
    "core:window:allow-start-resize-dragging",
    "core:window:allow-unmaximize",
};

// Joins group and command into the form "plugin:window|close". The command keeps its underscores
// here, unlike in permission names, so a key reads "plugin:window|set_focus" and not "set-focus".
std::string command_key(std::string_view group, std::string_view command) {
    return "plugin:" + std::string(group) + "|" + std::string(command);
}

// Works on its own copy, so the command table keeps its spelling. Characters other than the
// underscore pass through unchanged: "is_always_on_top" becomes "is-always-on-top", and "close"
// stays as it is.
std::string with_hyphens(std::string_view command) {
    std::string name(command);
    for (char& c : name)
        if (c == '_')
            c = '-';
    return name;
}

} // namespace

// The span points into a constant with static storage duration, so callers may keep it for as long
// as the program runs.
std::span<const permission_manifest> permission_manifests() {
    return manifests;
}

std::span<const std::string_view> granted_permissions() {
    return granted;
}

// Gives the bare permission name without its manifest: "set_focus" becomes "allow-set-focus". The
// resolver compares this with the part of an identifier after the last colon, so the spelling made
// here and the one in the default sets must agree.
std::string allow_permission(std::string_view command) {
    return "allow-" + with_hyphens(command);
}

// Counterpart of allow_permission with the other prefix: "set_focus" becomes "deny-set-focus". As
// the prefixes differ from the first letter, one name can never match both forms.
std::string deny_permission(std::string_view command) {
    return "deny-" + with_hyphens(command);
}

// Strips a leading "core:", so "core:window" gives "window". "log" comes back whole, and so does
// "core", which lacks the colon. The result is a view into the argument and must not outlive its
// characters. A manifest named plain "window" would share its group with "core:window", and their
// command keys could then no longer be told apart.
std::string_view group_of(std::string_view manifest_name) {
    constexpr std::string_view core_prefix = "core:";
    return manifest_name.starts_with(core_prefix) ? manifest_name.substr(core_prefix.size()) : manifest_name;
}

// Built anew on each call from the group and the underscored command. The group stands in for the
// full manifest name, so the key carries "window" rather than "core:window".
std::string granted_command::key() const {
    return command_key(group(), command);
}

namespace {

// Gathers the outcome of several grant calls in one result, which take then hands over. After a
// failed grant the result may hold part of a set, since entries added before the error are not
// rolled back; drop the resolver in that case, as resolve_permissions does.
class permission_resolver {
public:
    // Keeps a span, not a copy, so the manifest list must outlive the resolver.
    explicit permission_resolver(std::span<const permission_manifest> manifests) : m_manifests(manifests) {}

    // Handles one identifier and, for a default set, calls itself for each member. For example,
    // "core:default" at depth 0 leads to "core:app:default" at depth 1 and to
    // "core:app:allow-version" at depth 2, where the command is added. The kind is handed down
    // unchanged, so everything reached through a granted set is marked as coming from a default
    // set. Outside callers leave depth at 0.
    std::expected<void, std::string> grant(std::string_view identifier, grant_kind kind, std::size_t depth = 0) {
        // Sets only name other manifests' sets, so a chain longer than the manifest list is a cycle.
        if (depth > m_manifests.size())
            return std::unexpected("permission sets name each other in a cycle at " + std::string(identifier));
        // The last colon is the one that separates, because manifest names contain colons
        // themselves: "core:window:allow-close" splits into "core:window" and "allow-close".
        // Splitting at the first colon would look for a manifest "core" with a permission
        // "window:allow-close".
        const std::size_t colon = identifier.rfind(':');
        if (colon == std::string_view::npos)
            return std::unexpected(unknown(identifier));
        const std::string_view manifest_name = identifier.substr(0, colon);
        const std::string_view name = identifier.substr(colon + 1);
        const auto manifest = std::ranges::find(m_manifests, manifest_name, &permission_manifest::name);
        if (manifest == m_manifests.end())
            return std::unexpected(unknown(identifier));
        // Tested before the commands, so "default" is reserved as a permission name. An empty
        // default set succeeds and adds nothing.
        if (name == "default") {
            for (const std::string_view member : manifest->default_set) {
                // A member without a colon belongs to the manifest being opened, so
                // "allow-version" in "core:app" becomes "core:app:allow-version". A member with a
                // colon is taken as a complete identifier and must therefore carry the whole
                // manifest name, as "core:path:default" does.
                const std::string full = member.find(':') == std::string_view::npos
                                             ? std::string(manifest_name) + ":" + std::string(member)
                                             : std::string(member);
                // The first failing member ends the whole set, and its error passes up through
                // every level unchanged. The message thus names the member that failed, not the
                // set that was granted.
                if (auto granted = grant(full, kind, depth + 1); !granted)
                    return granted;
            }
            return {};
        }
        // Converts each command to its permission name and compares, rather than turning hyphens
        // back into underscores. Were two commands to differ just in those characters, the earlier
        // one in the table would win.
        for (const std::string_view command : manifest->commands) {
            if (name == allow_permission(command)) {
                add(m_result.allowed, *manifest, command, identifier, kind);
                return {};
            }
            // A denial goes into its own list and leaves the allowed list untouched. The same
            // command can stand in both, so code that reads the result has to consult both lists.
            if (name == deny_permission(command)) {
                add(m_result.denied, *manifest, command, identifier, kind);
                return {};
            }
        }
        return std::unexpected(unknown(identifier));
    }

    // Moves the result out, so call it once, after the last grant.
    resolved_permissions take() { return std::move(m_result); }

private:
    static std::string unknown(std::string_view identifier) { return "unknown permission " + std::string(identifier); }

    static void add(std::vector<granted_command>& list, const permission_manifest& manifest, std::string_view command,
                    std::string_view identifier, grant_kind kind) {
        // Manifest and command are compared together, because "close" exists in both
        // "core:resources" and "core:window" and those are different entries.
        const bool present = std::ranges::any_of(
            list, [&](const granted_command& g) { return g.manifest == manifest.name && g.command == command; });
        // The first grant of a command wins and keeps its identifier and kind. Granting
        // "core:window:allow-title" after "core:default" leaves the entry marked as part of the
        // default set. The identifier is copied into a string because it may view the local text
        // built in grant, which is gone after that loop step.
        if (!present)
            list.push_back({manifest.name, command, std::string(identifier), kind});
    }

    std::span<const permission_manifest> m_manifests;
    resolved_permissions m_result;
};

} // namespace

// Resolves the two lists it is given; the parameters hide the constants of the same names above,
// so other tables can be passed in. The caller gets either the complete result or the first error,
// never a partial list. An empty granted list yields an empty result.
std::expected<resolved_permissions, std::string> resolve_permissions(std::span<const permission_manifest> manifests,
                                                                     std::span<const std::string_view> granted) {
    permission_resolver resolver(manifests);
    for (const std::string_view identifier : granted) {
        // The kind is decided once, from the identifier as granted, and not again for the members
        // it opens into. "core:default" marks all its commands as default_set, while
        // "core:window:allow-close" is marked as added.
        const grant_kind kind = identifier.ends_with(":default") ? grant_kind::default_set : grant_kind::added;
        if (auto result = resolver.grant(identifier, kind); !result)
            return std::unexpected(result.error());
    }
    return resolver.take();
}

} // namespace velmora::config
