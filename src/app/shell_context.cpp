/*
 * Assembles the start-up context from compiled-in data. The overload without arguments supplies
 * the program's own permission lists; the other validates the version and the page base URL,
 * builds the access table from that URL's host, and only then fills the context.
 */
#include "app/shell_context.hpp"

#include "bridge/try.hpp"

namespace velmora::app {

std::expected<ShellContext, std::string> build_shell_context() {
    return build_shell_context(config::permission_manifests(), config::granted_permissions());
}

std::expected<ShellContext, std::string> build_shell_context(std::span<const config::permission_manifest> manifests,
                                                             std::span<const std::string_view> granted) {
    if (!config::parse_semantic_version(VELMORA_VERSION))
        return std::unexpected(std::string("invalid package version: ") + VELMORA_VERSION);
    auto config = config::velmora_app_config();
    auto base = url::parse(config.page_base_url.value_or(""));
    // An unset URL is parsed as empty text. A URL that parses but has no host is refused as well,
    // since the access table below dereferences it.
    if (!base || !base->host)
        return std::unexpected("invalid page base URL: " + config.page_base_url.value_or(""));
    // The remote entries admit the maker's host over https, whatever scheme and port the page base URL uses.
    VELMORA_TRY(access, bridge::access_table::create(*base->host, manifests, granted));
    return ShellContext{
        .config = std::move(config),
        .package = config::velmora_package_meta(),
        .assets = {},
        .access = std::move(*access),
        .page_base_url = std::move(*base),
    };
}

} // namespace velmora::app
