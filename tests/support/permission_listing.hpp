#pragma once

#include <span>
#include <string>
#include <string_view>

#include "config/access_data.hpp"

namespace velmora::test_support {

// The listing of docs/permissions.md for the maker's web developers, which a unit test keeps up to date.
[[nodiscard]] std::string render_permission_listing(std::span<const config::permission_manifest> manifests,
                                                    std::span<const std::string_view> granted,
                                                    const config::resolved_permissions& resolved);

} // namespace velmora::test_support
