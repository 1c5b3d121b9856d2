#pragma once

#include <string_view>

namespace velmora::platform {

// The web engine's helper processes inherit standard error and may print on it (warnings, or glibc's report of
// their own crash at shutdown). The shell keeps its own standard error for its few lines and hands children
// /dev/null instead. Sanitizer builds keep standard error as it is, so their reports stay visible.
void keep_standard_error_for_the_shell();

// Writes one of the shell's own lines (the fatal-error report, the invoke-key mismatch) to its standard error.
void write_to_standard_error(std::string_view text);
// Writes a short line only if standard error takes it at once; false when it was dropped. For lines a page can cause,
// which must never block the shell on a full pipe.
bool try_write_to_standard_error(std::string_view text);

} // namespace velmora::platform
