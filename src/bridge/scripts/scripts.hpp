#pragma once

#include <string_view>

// The page scripts as written in src/bridge/scripts/*.js, embedded at build time. Most are templates with
// __VELMORA_NAME__ placeholders: render them through bridge/page_scripts.hpp, never use them as they are.
namespace velmora::bridge::scripts {

extern const std::string_view bridge_namespace;
extern const std::string_view transport_init;
extern const std::string_view metadata;
extern const std::string_view core_init;
extern const std::string_view path_constants;
extern const std::string_view event_support;
extern const std::string_view event_listen;
extern const std::string_view event_delivery;
extern const std::string_view drag_region;
extern const std::string_view print;
extern const std::string_view mouse_button;

} // namespace velmora::bridge::scripts
