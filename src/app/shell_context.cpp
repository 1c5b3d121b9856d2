#include "app/shell_context.hpp"

#include "config/default_icon.hpp"

namespace velmora::app {

std::expected<ShellContext, std::string> build_shell_context() {
    if (!config::parse_semantic_version(VELMORA_VERSION))
        return std::unexpected(std::string("invalid package version: ") + VELMORA_VERSION);
    ShellContext context{
        .config = config::velmora_app_config(),
        .package = config::velmora_package_meta(),
        .default_icon = config::default_icon_rgba,
        .assets = {},
        .script_pattern = "brownfield",
        .page_base_url = {},
    };
    auto base = url::parse(context.config.page_base_url.value_or(""));
    if (!base)
        return std::unexpected("invalid page base URL: " + context.config.page_base_url.value_or(""));
    context.page_base_url = std::move(*base);
    return context;
}

} // namespace velmora::app
