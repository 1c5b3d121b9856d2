#pragma once

#include <string_view>

namespace velmora::url {

// Shell-style matching of a whole window or web view label, case-sensitive: "*" matches any run of characters
// ("/" included), "?" one character, "[...]" one character of a class (ranges "a-z", "!" first negates, a "]"
// right after the opening bracket or the "!" is a member), and every other character only itself. Characters are
// Unicode code points read from UTF-8; a byte that is not valid UTF-8 counts as one character of its own.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view label);

} // namespace velmora::url
