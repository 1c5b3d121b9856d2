#pragma once

#include <string_view>

namespace velmora::window {

// What a page may do beyond its own document. The shell's window shows the maker's page and nothing else, so the
// answers do not depend on the page.

// window.open and target=_blank: the shell opens no windows for pages.
[[nodiscard]] constexpr bool allow_new_window(std::string_view /*uri*/) {
    return false;
}
// The shell has nowhere to put a file: downloads end as they start.
[[nodiscard]] constexpr bool allow_download(std::string_view /*uri*/) {
    return false;
}
// A response the engine cannot show would become a download; the page stays as it is instead.
[[nodiscard]] constexpr bool allow_undisplayable_response(std::string_view /*uri*/) {
    return false;
}

} // namespace velmora::window
