#pragma once

// The one shape of a command group: a constant table of its commands, each with the member that runs it and where it
// runs, and one dispatcher for all groups.

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "bridge/arguments.hpp"
#include "bridge/command_group.hpp"
#include "bridge/try.hpp"

namespace velmora::bridge {

enum class runs_on { main_thread, worker };

template <typename Group> struct command {
    std::string_view name; // the part of the command name after "|"
    void (Group::*run)(invocation& call);
    runs_on where;
};

// Finds the command and runs it where its row says: at once for the main thread (the transport calls groups there),
// else on the worker pool with the invocation moved to it. A body that throws answers with its failure either way.
// False for a name the table lacks.
template <typename Group, std::size_t N, typename Pool>
bool run_command(Group& group, const std::array<command<Group>, N>& table, invocation& call, Pool* workers) {
    for (const auto& row : table) {
        if (row.name != call.command)
            continue;
        if (row.where == runs_on::main_thread || workers == nullptr) {
            (group.*row.run)(call);
            return true;
        }
        auto respond = call.respond;
        spawn_command(*workers, std::move(respond),
                      [&group, run = row.run, moved = std::move(call)]() mutable { (group.*run)(moved); });
        return true;
    }
    return false;
}

// A group whose commands all run on the main thread has no pool.
struct no_worker_pool {
    template <typename Task> void spawn(Task&&) {}
};

template <typename Group, std::size_t N>
bool run_command(Group& group, const std::array<command<Group>, N>& table, invocation& call) {
    return run_command(group, table, call, static_cast<no_worker_pool*>(nullptr));
}

// A "label" argument naming a window or web view: absent, null or empty means the caller's own.
[[nodiscard]] inline std::expected<std::string, std::string> target_label(const arguments& args,
                                                                          const std::string& own) {
    VELMORA_TRY(label, args.optional<std::string>("label"));
    if (!*label || (*label)->empty())
        return own;
    return std::move(**label);
}

} // namespace velmora::bridge
