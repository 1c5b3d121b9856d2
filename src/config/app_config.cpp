/*
 * Holds the values compiled into the shell and the version parser they depend on. The application
 * and package records each parse the same version macro, while the main window definition
 * overrides some of the defaults of its type. Parsing peels a version from its end: build part,
 * then pre-release part, then the three numbers, each checked by the two local helpers.
 */
#include "config/app_config.hpp"

#include <charconv>

namespace velmora::config {

std::string semantic_version::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty())
        text += "-" + pre_release;
    if (!build.empty())
        text += "+" + build;
    return text;
}

namespace {

// Accepts plain decimal digits only. "0" passes but "01" does not; a sign, trailing text as in
// "3x", or a value beyond 64 bits fails too.
bool parse_number(std::string_view text, std::uint64_t& out) {
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Checks dot-separated parts made of letters, digits and hyphens. An empty part fails, so
// "beta..1" and "beta." are both refused.
bool valid_identifiers(std::string_view text) {
    if (text.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        auto dot = text.find('.', start);
        auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty())
            return false;
        for (char c : part)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-'))
                return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

} // namespace

std::optional<semantic_version> parse_semantic_version(std::string_view text) {
    semantic_version v;
    // The build part has to come off first because it may contain a hyphen: in "1.2.3+a-b" an
    // earlier search for "-" would take "b" as the pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(v.build))
            return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(text.substr(dash + 1));
        if (!valid_identifiers(v.pre_release))
            return std::nullopt;
        text = text.substr(0, dash);
    }
    auto first = text.find('.');
    auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    if (!parse_number(text.substr(0, first), v.major) ||
        !parse_number(text.substr(first + 1, second - first - 1), v.minor) ||
        !parse_number(text.substr(second + 1), v.patch))
        return std::nullopt;
    return v;
}

const asset* AssetTable::find(std::string_view path) const {
    auto it = assets.find(path);
    return it == assets.end() ? nullptr : &it->second;
}

WindowSpec main_window_definition() {
    WindowSpec definition;
    definition.label = "main";
    definition.create = true;
    definition.url = app_path{"index.html"};
    definition.dragDropEnabled = true;
    definition.width = 1280;
    definition.height = 800;
    definition.minWidth = 900;
    definition.minHeight = 600;
    definition.title = "Velmora";
    definition.titleBarStyle = title_bar_style::overlay;
    definition.hiddenTitle = true;
    definition.shadow = true;
    definition.allowLinkPreview = true;
    return definition;
}

AppConfig velmora_app_config() {
    AppConfig config;
    config.product_name = "Velmora";
    config.version = *parse_semantic_version(VELMORA_VERSION);
    config.identifier = VELMORA_IDENTIFIER;
    config.page_base_url = VELMORA_PAGE_BASE_URL;
    config.windows.push_back(main_window_definition());
    return config;
}

PackageMeta velmora_package_meta() {
    return PackageMeta{
        .name = "Velmora",
        .version = *parse_semantic_version(VELMORA_VERSION),
    };
}

} // namespace velmora::config
