/*
 * Turns an error that cannot be survived into one report on the shell's standard error, then ends
 * the process at once.
 */
#include "platform/fatal.hpp"

#include "platform/diagnostics.hpp"

#include <cstdio>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace velmora::app {

namespace {
// Before mark_main_thread runs this is the default id, which matches no running thread, so even
// the main thread is then reported by its pthread name.
std::thread::id main_thread_id;

std::string current_thread_name() {
    if (std::this_thread::get_id() == main_thread_id)
        return "main";
    // Linux thread names have at most 15 characters and a terminator, so 16 bytes hold any of
    // them.
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
        return "<unnamed>";
    return name;
}
} // namespace

void mark_main_thread() {
    main_thread_id = std::this_thread::get_id();
}

void fatal(std::string_view message, std::source_location where) {
    std::string report = "thread '" + current_thread_name() + "' hit a fatal error at " + where.file_name() + ":" +
                         std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n" +
                         std::string(message) + "\n";
    platform::write_to_standard_error(report);
    // No unwinding and no static destructors: other threads and the web engine may be mid-flight.
    _exit(fatal_exit_status);
}

} // namespace velmora::app
