/*
 * Answers the "app" command group: the application's name, version and identifier, the framework
 * version and the bundle type. A call goes through the static table to a handler, which resolves
 * it at once with a JSON string. The bundle type comes from a marker stored in the program file,
 * which package_marker reads and package_kind translates.
 */
#include "app_info/app_commands.hpp"

#include <array>

#include "bridge/command_table.hpp"

namespace velmora::commands {

namespace {

constexpr std::string_view marker_prefix = "VELMORA_PACKAGE_TAG";

// Kept in the program file as written, and read through volatile so the compiler never folds it: a packaging
// step patches the last three letters in the file.
[[gnu::used]] volatile const char package_marker_text[] = "VELMORA_PACKAGE_TAG_VAR_UNK";

class app_commands final : public bridge::command_group {
public:
    // Copies the three values into strings of its own, so the handlers do not depend on config or
    // package staying alive.
    app_commands(const config::AppConfig& config, const config::PackageMeta& package)
        : m_name(package.name), m_version(package.version.to_string()), m_identifier(config.identifier) {}

    std::string_view name() const override { return "app"; }

    // Arguments are never read: any keys are ignored. register_listener and remove_listener have no handler here.
    bool handle(bridge::invocation& call) override { return bridge::run_command(*this, table, call); }

private:
    using row = bridge::command<app_commands>;
    static constexpr auto main_thread = bridge::runs_on::main_thread;
    static const std::array<row, 5> table;

    void version(bridge::invocation& call) { call.respond->resolve(nlohmann::json(m_version)); }
    // Not called name, because name() already gives the group's own name.
    void name_of(bridge::invocation& call) { call.respond->resolve(nlohmann::json(m_name)); }
    void identifier(bridge::invocation& call) { call.respond->resolve(nlohmann::json(m_identifier)); }
    void framework(bridge::invocation& call) { call.respond->resolve(nlohmann::json(framework_version)); }
    void bundle_type(bridge::invocation& call) {
        // The marker is a temporary, but the kind returned is a view of a string literal and so
        // outlives it.
        call.respond->resolve(nlohmann::json(package_kind(package_marker())));
    }

    std::string m_name;
    std::string m_version;
    std::string m_identifier;
};

const std::array<app_commands::row, 5> app_commands::table{{
    {"version", &app_commands::version, main_thread},
    {"name", &app_commands::name_of, main_thread},
    {"identifier", &app_commands::identifier, main_thread},
    {"framework_version", &app_commands::framework, main_thread},
    {"bundle_type", &app_commands::bundle_type, main_thread},
}};

} // namespace

std::string package_marker() {
    std::string text;
    // Copies one character at a time because the array is volatile; the bound i + 1 leaves out the
    // terminating zero.
    for (std::size_t i = 0; i + 1 < sizeof package_marker_text; ++i)
        text += package_marker_text[i];
    return text;
}

std::string_view package_kind(std::string_view marker) {
    // 27 is the 19 characters of the prefix plus an 8-character tail such as "_VAR_DEB". The patch
    // must therefore keep the marker's length.
    if (marker.size() != 27 || !marker.starts_with(marker_prefix))
        return "app";
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kinds{{
        {"_VAR_DEB", "deb"},
        {"_VAR_RPM", "rpm"},
        {"_VAR_APP", "appimage"},
        {"_VAR_MSI", "msi"},
        {"_VAR_NSS", "nsis"},
    }};
    // "VELMORA_PACKAGE_TAG_VAR_RPM" leaves "_VAR_RPM", which gives "rpm". The unpatched "_VAR_UNK"
    // matches no row and falls through to "app".
    std::string_view tail = marker.substr(marker_prefix.size());
    for (const auto& [suffix, kind] : kinds)
        if (tail == suffix)
            return kind;
    return "app";
}

std::unique_ptr<bridge::command_group> make_app_commands(const config::AppConfig& config,
                                                         const config::PackageMeta& package) {
    return std::make_unique<app_commands>(config, package);
}

} // namespace velmora::commands
