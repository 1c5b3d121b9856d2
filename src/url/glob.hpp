#pragma once

#include <string_view>

namespace velmora::url {

// Shell-style matching of a whole window or web view label, case-sensitive: "*" matches any run of characters
// ("/" included), "?" one character, "[...]" one character of a class (ranges "a-z", "!" first negates, a "]"
// right after the opening bracket or the "!" is a member), and every other character only itself. Characters are
// Unicode code points read from UTF-8. Ill-formed UTF-8 counts one character for each U+FFFD a browser would show in
// its place (one per maximal subpart, so "?" takes "\xF0\x9F\x98" whole, while "\xC0\xAF" is two), and such a
// character equals only the same bytes, never a real U+FFFD.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view label);

} // namespace velmora::url
