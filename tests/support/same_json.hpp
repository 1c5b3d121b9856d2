#pragma once

#include <algorithm>

#include <nlohmann/json.hpp>

namespace velmora::test_support {

// Same value, and the same kind of number at every place: nlohmann's own == takes 0, 0u and 0.0 for one value.
// Shared by the unit tests and the fuzz targets, so it uses no test framework.
inline bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_array())
        return std::ranges::equal(a, b, same_json);
    if (a.is_object())
        return std::ranges::equal(a.items(), b.items(), [](const auto& x, const auto& y) {
            return x.key() == y.key() && same_json(x.value(), y.value());
        });
    return a == b && a.dump() == b.dump();
}

} // namespace velmora::test_support
