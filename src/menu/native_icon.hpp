#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace velmora::native {

// A standard picture a menu item may show by name. Each name maps to the closest icon of the freedesktop naming
// scheme as the Adwaita theme ships it; the table is also in docs/native-icons.md.
struct NativeIconName {
    std::string_view name;      // as the page writes it, letter case counting
    std::string_view icon_name; // the freedesktop icon name
    friend bool operator==(const NativeIconName&, const NativeIconName&) = default;
};

[[nodiscard]] std::span<const NativeIconName> native_icon_names();
[[nodiscard]] std::optional<NativeIconName> find_native_icon(std::string_view name);

} // namespace velmora::native
