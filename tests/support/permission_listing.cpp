#include "permission_listing.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace velmora::test_support {

namespace {

std::string command_key(std::string_view group, std::string_view command) {
    return "plugin:" + std::string(group) + "|" + std::string(command);
}

} // namespace

std::string render_permission_listing(std::span<const config::permission_manifest> manifests,
                                      std::span<const std::string_view> granted,
                                      const config::resolved_permissions& resolved) {
    std::map<std::string, config::grant_kind, std::less<>> allowed;
    std::set<std::string_view> groups;
    for (const config::granted_command& g : resolved.allowed) {
        allowed.emplace(g.key(), g.grant);
        groups.insert(g.group());
    }

    std::string out;
    out += "# Commands a page may call\n\n";
    out += "<!-- Generated from src/config/access_data.cpp by tests/support/permission_listing.cpp. Do not edit by "
           "hand: run the unit tests with VELMORA_UPDATE_DOCS=1 to rewrite it. -->\n\n";
    out += "The shell's access table is compiled in. A page loaded in the window `main` calls a command with "
           "`invoke(\"plugin:<group>|<command>\", args)`. The table admits the call when the command is allowed "
           "below and the page comes from the web application's own host or from the shell's own "
           "`velmora://localhost` content. Every other call, and every call from another window, is refused with "
           "the error `\"Command plugin:<group>|<command> not allowed by ACL\"`.\n\n";
    out += "Each command has two permissions, `<manifest>:allow-<command>` and `<manifest>:deny-<command>`, with "
           "the command's underscores turned into hyphens. This build grants:\n\n";
    for (const std::string_view identifier : granted) {
        out += "- `" + std::string(identifier) + "`";
        const std::string_view manifest_name = identifier.substr(0, identifier.rfind(':'));
        const auto manifest = std::ranges::find(manifests, manifest_name, &config::permission_manifest::name);
        if (identifier.ends_with(":default") && manifest != manifests.end() && manifest->commands.empty()) {
            out += ", the default sets";
            for (std::size_t i = 0; i < manifest->default_set.size(); ++i)
                out += (i > 0 ? ", `" : " `") + std::string(manifest->default_set[i]) + "`";
        }
        out += "\n";
    }
    out += "\nIn all, " + std::to_string(resolved.allowed.size()) + " commands in " + std::to_string(groups.size()) +
           " groups are allowed. The tray group is not installed in this shell: its allowed commands pass the "
           "table and are answered `\"plugin tray not found\"`.\n\n";
    out += "In the tables, *default* means granted through the group's default set, *added* granted by its own "
           "permission, and *no* not granted.\n";

    for (const config::permission_manifest& manifest : manifests) {
        if (manifest.commands.empty())
            continue;
        const std::string_view group = config::group_of(manifest.name);
        const auto count = std::ranges::count_if(
            manifest.commands, [&](std::string_view command) { return allowed.contains(command_key(group, command)); });
        out += "\n## " + std::string(group) + "\n\n";
        out += "Manifest `" + std::string(manifest.name) + "`: " + std::to_string(count) + " of " +
               std::to_string(manifest.commands.size()) + " commands allowed.\n\n";
        out += "| Command | Name sent by the page | Permission | Allowed |\n";
        out += "|---|---|---|---|\n";
        for (const std::string_view command : manifest.commands) {
            const auto found = allowed.find(command_key(group, command));
            const std::string_view verdict = found == allowed.end()                             ? "no"
                                             : found->second == config::grant_kind::default_set ? "default"
                                                                                                : "added";
            // A "|" inside a table cell must be escaped, code spans included.
            out += "| `" + std::string(command) + "` | `plugin:" + std::string(group) + "\\|" + std::string(command) +
                   "` | `" + std::string(manifest.name) + ":" + config::allow_permission(command) + "` | " +
                   std::string(verdict) + " |\n";
        }
    }
    return out;
}

} // namespace velmora::test_support
