#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::config {

// The local-content origin: the scheme the shell serves its own content under, with the host "localhost".
inline constexpr std::string_view local_scheme = "velmora";
inline constexpr std::string_view local_origin = "velmora://localhost";

struct semantic_version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    [[nodiscard]] std::string to_string() const;
};

// Parses "1.2.3", "1.2.3-beta.1+sha"; nullopt when it is not a semantic version.
[[nodiscard]] std::optional<semantic_version> parse_semantic_version(std::string_view text);

// Where a window's page comes from: a path inside the application, or a full URL.
struct app_path {
    std::string path;
};
struct external_url {
    std::string url;
};
using page_location = std::variant<app_path, external_url>;

struct logical_position {
    double x = 0;
    double y = 0;
};
struct overflow_margin {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct rgba_colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

enum class window_theme { light, dark };
enum class title_bar_style { visible, transparent, overlay };
enum class background_throttling { disabled, suspend, throttle };
enum class scroll_bar_style { default_style, fluent_overlay };

// One window and its web view. Field names follow the keys of the window configuration format.
struct WindowSpec {
    std::string label;
    bool create = true;
    page_location url = app_path{"index.html"};
    std::optional<std::string> userAgent;
    bool dragDropEnabled = true;
    std::optional<double> x, y;
    double width = 800, height = 600;
    std::optional<double> minWidth, minHeight;
    std::optional<double> maxWidth, maxHeight;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool alwaysOnTop = false;
    bool skipTaskbar = false;
    title_bar_style titleBarStyle = title_bar_style::visible;
    bool hiddenTitle = false;
    std::optional<std::string> dataDirectory;

    // The rest of the format's keys are carried so a definition reads as the format writes it, and nothing reads
    // them. Some have no meaning on this desktop: the window buttons' place and tab grouping
    // (trafficLightPosition, tabbingIdentifier), click-through and link previews (acceptFirstMouse,
    // allowLinkPreview, disableInputAccessoryView), another engine's switches (additionalBrowserArgs,
    // browserExtensionsEnabled, useHttpsScheme, scrollBarStyle, backgroundThrottling, windowClassname), the website
    // data store's identity (dataStoreIdentifier; dataDirectory names the folder here), the shadow and window effects
    // (drawn by the window manager), capture protection (contentProtected). The others the only definition leaves at
    // the value that means the desktop's or the engine's default, so there is nothing to do for them.
    bool center = false;
    std::optional<std::variant<bool, overflow_margin>> preventOverflow;
    bool transparent = false;
    bool alwaysOnBottom = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    std::optional<std::string> windowClassname;
    std::optional<window_theme> theme;
    std::optional<logical_position> trafficLightPosition;
    bool acceptFirstMouse = false;
    std::optional<std::string> tabbingIdentifier;
    std::optional<std::string> additionalBrowserArgs;
    bool shadow = true;
    std::optional<nlohmann::json> windowEffects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<std::string> proxyUrl;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool useHttpsScheme = false;
    std::optional<bool> devtools;
    std::optional<rgba_colour> backgroundColor;
    std::optional<background_throttling> backgroundThrottling;
    bool javascriptDisabled = false;
    bool allowLinkPreview = true;
    bool disableInputAccessoryView = false;
    std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
    scroll_bar_style scrollBarStyle = scroll_bar_style::default_style;
};

struct PackageMeta {
    std::string name;
    semantic_version version;
};

// Local web content served under the local-content scheme: path to bytes. Empty in this shell.
struct asset {
    std::string mime_type;
    std::vector<std::uint8_t> bytes;
};
struct AssetTable {
    std::map<std::string, asset, std::less<>> assets;

    [[nodiscard]] const asset* find(std::string_view path) const;
};

struct AppConfig {
    std::string product_name;
    semantic_version version;
    std::string identifier;
    std::optional<std::string> page_base_url;
    std::vector<WindowSpec> windows;
};

// The values compiled into this shell.
[[nodiscard]] AppConfig velmora_app_config();
[[nodiscard]] WindowSpec main_window_definition();
[[nodiscard]] PackageMeta velmora_package_meta();

// The host of the configured page base URL, which the access table admits as a remote origin.
[[nodiscard]] std::string maker_host();

} // namespace velmora::config
