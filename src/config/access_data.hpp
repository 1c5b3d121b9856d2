#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The permission manifests of the command groups and the permissions this shell grants, compiled in. The access
// table derives every allowed command from this data; nothing here is read at run time from elsewhere.
namespace velmora::config {

// Every command of a manifest has two permissions, "allow-<command>" and "deny-<command>" (underscores turned
// into hyphens); the set "default" lists permissions by name. A name holding a ":" is the full identifier of
// another manifest's permission or set ("core:path:default"); any other name belongs to the manifest itself.
struct permission_manifest {
    std::string_view name; // "core:window"; the group is the part after "core:"
    std::span<const std::string_view> commands;
    std::span<const std::string_view> default_set;
};

// Every manifest: "core" first, then the command groups by name, then "log".
[[nodiscard]] std::span<const permission_manifest> permission_manifests();

// What pages are granted: the set "core:default" and the window permissions added one by one.
[[nodiscard]] std::span<const std::string_view> granted_permissions();

[[nodiscard]] std::string allow_permission(std::string_view command);
[[nodiscard]] std::string deny_permission(std::string_view command);

// "window" for "core:window"; a manifest outside "core:" names its group itself.
[[nodiscard]] std::string_view group_of(std::string_view manifest_name);

// How a command came to be granted: through a permission set, or by its own permission.
enum class grant_kind { default_set, added };

struct granted_command {
    std::string_view manifest; // "core:window"
    std::string_view command;  // "minimize"
    std::string permission;    // "core:window:allow-minimize"
    grant_kind grant;

    [[nodiscard]] std::string_view group() const { return group_of(manifest); }
    // The text a page sends: "plugin:window|minimize".
    [[nodiscard]] std::string key() const;
};

// The commands that a list of permission identifiers allows and denies, each command once, in the order the
// permissions name them.
struct resolved_permissions {
    std::vector<granted_command> allowed;
    std::vector<granted_command> denied;
};

// Fails with a text naming the identifier that no manifest defines.
[[nodiscard]] std::expected<resolved_permissions, std::string>
resolve_permissions(std::span<const permission_manifest> manifests, std::span<const std::string_view> granted);

} // namespace velmora::config
