#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/channel.hpp"
#include "bridge/command_group.hpp"
#include "menu/menu.hpp"
#include "menu/menu_handler_map.hpp"
#include "platform/platform.hpp"
#include "platform/tasks.hpp"
#include "resources/handle_table.hpp"

namespace velmora::native {

// What the "menu" group reaches outside itself.
struct menu_services {
    handle_tables& tables;
    MenuHandlerMap& handlers;
    application_menus& menus;
    platform::backend& loop;
    platform::worker_pool& workers;
    // A stream channel to a callback of the page shown in this web view.
    std::function<bridge::stream_channel(std::uint32_t callback, const std::string& webview_label)> make_channel;
    std::function<bool(std::string_view window_label)> has_window;
    // Hide, Quit and About name the application; About shows this version when the page gives no data.
    std::string product_name;
    std::string version;
};

// The "menu" group: menus and items built, read and changed at once on the main thread, "set_as_window_menu" on a
// worker; "popup" answers from the main thread once its menu has closed, holding no thread meanwhile.
[[nodiscard]] std::unique_ptr<bridge::command_group> make_menu_commands(menu_services services);

} // namespace velmora::native
