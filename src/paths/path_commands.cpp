/*
 * Exposes the path functions as the "path" command group. A call goes through the command table to
 * run, which parses the payload into arguments, calls the matching method and settles the call
 * with its result. The methods check and unpack arguments and leave the path work to the functions
 * of the same name in the commands namespace. Only resolve_directory depends on stored state, the
 * environment that initialize reads.
 */
#include "paths/path_commands.hpp"

#include "bridge/arguments.hpp"
#include "bridge/command_table.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/try.hpp"
#include "paths/path_ops.hpp"

namespace velmora::commands {

namespace {

using bridge::arguments;
using result = std::expected<nlohmann::json, std::string>;

// Carries an error over unchanged and moves a value into JSON, so functions with different value
// types share one result type.
template <typename T> result to_json(std::expected<T, std::string> value) {
    if (!value)
        return std::unexpected(value.error());
    return nlohmann::json(std::move(*value));
}

class path_commands final : public bridge::command_group {
public:
    explicit path_commands(std::string identifier) : m_identifier(std::move(identifier)) {}

    std::string_view name() const override { return "path"; }
    std::string page_script() const override { return bridge::path_page_script(); }

    // Has to run before resolve_directory is called, since that method looks folders up in
    // m_environment.
    std::expected<void, std::string> initialize() override {
        // The folders do not move while the shell runs: the environment and user-dirs file are read once.
        m_environment = read_process_path_environment(m_identifier);
        return {};
    }

    bool handle(bridge::invocation& call) override { return bridge::run_command(*this, table, call); }

private:
    using row = bridge::command<path_commands>;
    static constexpr auto main_thread = bridge::runs_on::main_thread;
    static const std::array<row, 8> table;

    // Every path command answers at once from its arguments.
    template <result (path_commands::*compute)(const arguments&) const> void run(bridge::invocation& call) {
        // The method is a template argument, so each row of the table gets its own run with the
        // one signature the table stores.
        call.respond->settle((this->*compute)(arguments(call.command, call.payload)));
    }

    result resolve_directory(const arguments& args) const {
        VELMORA_TRY(number, args.required<std::int64_t>("directory"));
        auto directory = base_directory_from_number(*number);
        if (!directory)
            return std::unexpected(args.invalid("directory", directory.error()));
        // The first dereference reaches the optional and the second the string. The view passed on
        // points into this local, which lives until the call has returned its own string.
        VELMORA_TRY(path, args.optional<std::string>("path"));
        // The namespace is spelled out because the member of the same name would otherwise hide
        // the free function.
        return to_json(commands::resolve_directory(
            *directory, *path ? std::optional<std::string_view>(**path) : std::nullopt, m_environment));
    }

    result resolve(const arguments& args) const {
        VELMORA_TRY(paths, args.required<std::vector<std::string>>("paths"));
        return to_json(commands::resolve(*paths));
    }

    result normalize(const arguments& args) const {
        VELMORA_TRY(path, args.required<std::string>("path"));
        // This function cannot fail, so its plain string converts to a successful result; an error
        // would have to be wrapped in std::unexpected.
        return commands::normalize(*path);
    }

    result join(const arguments& args) const {
        VELMORA_TRY(paths, args.required<std::vector<std::string>>("paths"));
        return commands::join(*paths);
    }

    result dirname(const arguments& args) const {
        VELMORA_TRY(path, args.required<std::string>("path"));
        return to_json(commands::dirname(*path));
    }

    result extname(const arguments& args) const {
        VELMORA_TRY(path, args.required<std::string>("path"));
        return to_json(commands::extname(*path));
    }

    result basename(const arguments& args) const {
        VELMORA_TRY(path, args.required<std::string>("path"));
        VELMORA_TRY(ext, args.optional<std::string>("ext"));
        return to_json(commands::basename(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
    }

    result is_absolute(const arguments& args) const {
        VELMORA_TRY(path, args.required<std::string>("path"));
        return commands::is_absolute(*path);
    }

    std::string m_identifier;
    path_environment m_environment;
};

// A new command needs a row here and a larger size both here and in the declaration; more rows
// than the size do not compile.
const std::array<path_commands::row, 8> path_commands::table{{
    {"resolve_directory", &path_commands::run<&path_commands::resolve_directory>, main_thread},
    {"resolve", &path_commands::run<&path_commands::resolve>, main_thread},
    {"normalize", &path_commands::run<&path_commands::normalize>, main_thread},
    {"join", &path_commands::run<&path_commands::join>, main_thread},
    {"dirname", &path_commands::run<&path_commands::dirname>, main_thread},
    {"extname", &path_commands::run<&path_commands::extname>, main_thread},
    {"basename", &path_commands::run<&path_commands::basename>, main_thread},
    {"is_absolute", &path_commands::run<&path_commands::is_absolute>, main_thread},
}};

} // namespace

std::unique_ptr<bridge::command_group> make_path_commands(std::string identifier) {
    return std::make_unique<path_commands>(std::move(identifier));
}

} // namespace velmora::commands
