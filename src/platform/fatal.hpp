#pragma once

#include <source_location>
#include <string_view>

namespace velmora::app {

inline constexpr int fatal_exit_status = 101;

// Remembers the calling thread as "main" for fatal-error reports.
void mark_main_thread();

// Writes the fatal-error report (thread name, source location, message) to standard error and ends the process.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

} // namespace velmora::app
