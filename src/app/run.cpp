#include "app/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

#include "app/app_core.hpp"
#include "app/folders.hpp"
#include "app/invoke_key.hpp"
#include "app/single_instance.hpp"
#include "app_info/app_commands.hpp"
#include "bridge/channel_group.hpp"
#include "events/event_group.hpp"
#include "image/image_commands.hpp"
#include "menu/menu_commands.hpp"
#include "paths/path_commands.hpp"
#include "platform/diagnostics.hpp"
#include "platform/fatal.hpp"
#include "platform/memory.hpp"
#include "resources/resources_commands.hpp"
#include "window/window_commands.hpp"

namespace velmora::app {

namespace {

// A builder that fails leaves one line and the fatal exit status, as a fatal error does.
ShellContext build_compiled_in_context(context_builder build) {
    auto context = build();
    if (!context) {
        platform::write_to_standard_error("failed to create the compiled-in context: " + context.error() + "\n");
        _exit(fatal_exit_status);
    }
    return std::move(*context);
}

constexpr std::string_view run_failure = "error while running the Velmora application: ";

// WebKit's storage takes one process per data folder: a later launch shows the running window and leaves, before it
// has made a window or touched the site's data. Nothing to guard when no window is made or no folder is known.
std::optional<instance_owner> own_the_application(const config::AppConfig& config) {
    auto first = std::find_if(config.windows.begin(), config.windows.end(), [](const auto& d) { return d.create; });
    if (first == config.windows.end())
        return std::nullopt;
    auto folders = website_folders_for(*first, config);
    if (!folders.data)
        return std::nullopt;
    const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
    auto claim = claim_instance(*folders.data, folders.mode, startup_id ? startup_id : "", handover_wait);
    switch (claim.result) {
    case instance_claim::outcome::owner:
        return std::move(claim.owner);
    case instance_claim::outcome::unguarded:
        return std::nullopt;
    case instance_claim::outcome::handed_over:
        _exit(0);
    case instance_claim::outcome::no_answer:
        platform::write_to_standard_error(no_answer_message(config.product_name, handover_wait) + "\n");
        _exit(1);
    }
    return std::nullopt;
}

} // namespace

void run(const backend_factory& make_backend, context_builder build, const group_maker& add_groups) {
    mark_main_thread();
    platform::keep_freed_memory_until_released();
    platform::keep_standard_error_for_the_shell();
    auto key = draw_invoke_key();
    if (!key)
        fatal("a required value was missing: the system's entropy source failed: " + key.error());

    ShellContext context = build_compiled_in_context(build);
    // Lives until the process ends: the kernel drops the lock with it.
    std::optional<instance_owner> instance = own_the_application(context.config);

    std::unique_ptr<platform::backend> backend = make_backend(context.config.identifier);
    if (!backend)
        fatal(std::string(run_failure) + "the window system could not be initialised (is there a display?)");

    app_core core(std::move(context), std::move(*key), *backend);
    const std::string product_name = core.context().config.product_name;
    const std::string version = core.context().package.version.to_string();
    // The standard application menu is there before any window: each window opens it from its menu button.
    auto application_menu = native::build_default_menu(product_name, version);
    (void)core.menus().replace_application_menu(application_menu);
    backend->set_application_menu(application_menu);
    // The fixed installation order: it is also the order of the groups' page scripts.
    std::vector<std::unique_ptr<bridge::command_group>> groups;
    groups.push_back(commands::make_path_commands(core.context().config.identifier));
    groups.push_back(events::make_event_group(core.events(), core.workers()));
    groups.push_back(commands::make_window_commands(core, *backend));
    groups.push_back(commands::make_webview_commands(core, *backend));
    groups.push_back(commands::make_app_commands(core.context().config, core.context().package));
    groups.push_back(native::make_resources_commands(core.handles()));
    groups.push_back(native::make_image_commands(core.handles()));
    groups.push_back(native::make_menu_commands(native::menu_services{
        core.handles(), core.menu_handlers(), core.menus(), *backend, core.workers(),
        [&core](std::uint32_t callback, const std::string& webview) { return core.make_channel(callback, webview); },
        [&core](std::string_view window) { return core.has_window(window); }, product_name, version}));
    if (add_groups)
        for (auto& group : add_groups(core))
            groups.push_back(std::move(group));
    for (auto& group : groups)
        if (auto installed = core.install_group(std::move(group)); !installed)
            fatal(std::string(run_failure) + installed.error());
    // The channel group comes last, after the process environment is registered.
    if (auto installed = core.install_group(bridge::make_channel_group(core.channel_queue())); !installed)
        fatal(std::string(run_failure) + installed.error());

    if (instance && instance->listener() >= 0)
        backend->watch_input(instance->listener(), [&instance, &core, &backend] {
            instance->answer_waiting([&core, &backend](const std::string& startup_id) {
                for (const auto& label : core.window_labels())
                    backend->present(label, startup_id);
            });
        });

    int status = backend->run(core);
    std::fflush(stdout);
    std::fflush(stderr);
    // The web engine's helper processes and threads need no orderly teardown to end with us.
    _exit(status);
}

} // namespace velmora::app
