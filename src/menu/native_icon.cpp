/*
 * Maps the icon names a page may use to freedesktop icon names through one constant table, which
 * can be listed whole or searched for one name. Nothing is built or changed at run time, and the
 * strings are literals, so a returned entry stays valid for the life of the process.
 */
#include "menu/native_icon.hpp"

#include <array>

namespace velmora::native {

namespace {

// Adwaita ships most of these as symbolic icons only; the menu layer asks for the "-symbolic" form first.
constexpr std::array<NativeIconName, 56> icons{{
    {"Add", "list-add"},
    {"Advanced", "preferences-other"},
    {"Bluetooth", "bluetooth-active"},
    {"Bookmarks", "user-bookmarks"},
    {"Caution", "dialog-warning"},
    {"ColorPanel", "preferences-color"},
    {"ColumnView", "view-dual"},
    {"Computer", "computer"},
    {"EnterFullScreen", "view-fullscreen"},
    {"Everyone", "system-users"},
    {"ExitFullScreen", "view-restore"},
    {"FlowView", "view-paged"},
    {"Folder", "folder"},
    {"FolderBurnable", "media-optical"},
    {"FolderSmart", "folder-saved-search"},
    {"FollowLinkFreestanding", "go-jump"},
    {"FontPanel", "preferences-desktop-font"},
    {"GoLeft", "go-previous"},
    {"GoRight", "go-next"},
    {"Home", "go-home"},
    {"IChatTheater", "camera-video"},
    {"IconView", "view-grid"},
    {"Info", "dialog-information"},
    {"InvalidDataFreestanding", "dialog-error"},
    {"LeftFacingTriangle", "pan-start"},
    {"ListView", "view-list"},
    {"LockLocked", "changes-prevent"},
    {"LockUnlocked", "changes-allow"},
    {"MenuMixedState", "checkbox-mixed"},
    {"MenuOnState", "object-select"},
    {"MobileMe", "folder-remote"},
    {"MultipleDocuments", "edit-copy"},
    {"Network", "network-workgroup"},
    {"Path", "folder-open"},
    {"PreferencesGeneral", "preferences-system"},
    {"QuickLook", "view-reveal"},
    {"RefreshFreestanding", "view-refresh"},
    {"Refresh", "view-refresh"},
    {"Remove", "list-remove"},
    {"RevealFreestanding", "system-search"},
    {"RightFacingTriangle", "pan-end"},
    {"Share", "send-to"},
    {"Slideshow", "x-office-presentation"},
    {"SmartBadge", "emblem-system"},
    {"StatusAvailable", "user-available"},
    {"StatusNone", "user-offline"},
    {"StatusPartiallyAvailable", "user-away"},
    {"StatusUnavailable", "user-busy"},
    {"StopProgressFreestanding", "process-stop"},
    {"StopProgress", "process-stop"},
    {"TrashEmpty", "user-trash"},
    {"TrashFull", "user-trash-full"},
    {"User", "avatar-default"},
    {"UserAccounts", "user-info"},
    {"UserGroup", "system-users"},
    {"UserGuest", "avatar-default"},
}};

} // namespace

// The span views the table itself, in table order, and copies nothing. Several names share a
// picture, for example "Refresh" and "RefreshFreestanding" both give "view-refresh", so an icon
// name does not lead back to a single page name.
std::span<const NativeIconName> native_icon_names() {
    return icons;
}

// A linear search by exact match on the page's name, not on the icon name: "GoLeft" gives
// "go-previous", while "goleft" and "go-previous" give nothing. An unknown name is no error here;
// read_icon_value goes on to try the same string as an image argument.
std::optional<NativeIconName> find_native_icon(std::string_view name) {
    for (const auto& icon : icons)
        if (icon.name == name)
            return icon;
    return std::nullopt;
}

} // namespace velmora::native
