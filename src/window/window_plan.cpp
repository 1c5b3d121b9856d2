/*
 * Makes the decisions that come before a window is created: whether a label is acceptable, which
 * URL its page loads, how that page's origin is written, and how a configured window becomes the
 * options the platform takes. The functions do not call for a fixed order and keep no state
 * between calls apart from one locale handle. Failures come back as text, and the error functions
 * keep each wording in one place.
 */
#include "window/window_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "config/default_icon.hpp"
#include "url/url.hpp"
#include "url/utf8.hpp"

namespace velmora::window {

namespace {

// Unicode letter/digit classes come from the C.UTF-8 locale, which glibc always provides, so the result does not
// depend on the user's locale. U+FFFD also stands for ill-formed UTF-8, which no label may hold.
bool is_unicode_alphanumeric(char32_t cp) {
    // Created on the first call and kept for the life of the process. If creation fails the handle
    // is null, and the last line then refuses non-ASCII characters while ASCII letters and digits
    // still pass.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (cp < 0x80)
        return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return utf8 != nullptr && cp != url::replacement_character && iswalnum_l(static_cast<wint_t>(cp), utf8);
}

} // namespace

// Walks code points, not bytes, so a letter of several bytes is judged once as a whole. `main-1`
// passes and `a b` fails at the space; an empty label passes because the loop never runs.
bool is_valid_label(std::string_view label) {
    for (std::size_t i = 0; i < label.size();) {
        const char32_t cp = url::next_code_point(label, i);
        if (!(is_unicode_alphanumeric(cp) || cp == '-' || cp == '/' || cp == ':' || cp == '_'))
            return false;
    }
    return true;
}

std::string invalid_label_error() {
    return "runtime error: Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";
}

std::string duplicate_window_error(std::string_view label) {
    return "a window with label `" + std::string(label) + "` already exists";
}

std::string duplicate_webview_error(std::string_view label) {
    return "a webview with label `" + std::string(label) + "` already exists";
}

std::string data_url_error() {
    return "invalid window url: data URLs are not supported as window URLs";
}

std::string window_creation_error() {
    return "runtime error: failed to create window";
}

std::expected<std::string, std::string> resolve_page_url(const config::page_location& location,
                                                         const config::AppConfig& config) {
    if (const auto* external = std::get_if<config::external_url>(&location)) {
        auto parsed = url::parse(external->url);
        if (parsed && parsed->scheme == "data")
            return std::unexpected(data_url_error());
        // An external URL that does not parse is handed on exactly as configured, whereas an app
        // path that does not resolve is an error.
        return parsed ? parsed->href() : external->url;
    }
    const auto& path = std::get<config::app_path>(location).path;
    std::string base_text = config.page_base_url.value_or(std::string(config::local_origin));
    auto base = url::parse(base_text);
    if (!base)
        return std::unexpected("invalid window url: " + base_text);
    // The default page is the base URL itself, without a file name appended.
    if (path == "index.html")
        return base->href();
    auto resolved = url::parse(path, &*base);
    if (!resolved)
        return std::unexpected("invalid window url: " + path);
    // Tested again after resolving, because a path that is itself an absolute URL replaces the
    // base, scheme included.
    if (resolved->scheme == "data")
        return std::unexpected(data_url_error());
    return resolved->href();
}

// Gives the text `null` for a URL that does not parse, has the data scheme, or has a missing or
// empty host. Otherwise it joins scheme and host, and adds the port only when the parsed URL
// carries one.
std::string window_origin(std::string_view page_url) {
    auto parsed = url::parse(page_url);
    if (!parsed || parsed->scheme == "data" || !parsed->host || parsed->host->empty())
        return "null";
    std::string origin = parsed->scheme + "://" + *parsed->host;
    if (parsed->port)
        origin += ":" + std::to_string(*parsed->port);
    return origin;
}

int to_window_int(double value) {
    // A cast of a double outside int's range is undefined; the desktop gets the nearest size it can take.
    if (std::isnan(value))
        return 0;
    // NaN has to be gone by this point, since clamp would return it unchanged. The cast drops the
    // fraction: 800.9 becomes 800, while 1e12 is limited to 2147483647.
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

platform::window_options window_options_from(const config::WindowSpec& definition) {
    // Keeps an absent limit or position absent, so that it stays distinct from a configured 0.
    auto to_int = [](std::optional<double> v) -> std::optional<int> {
        return v ? std::optional<int>(to_window_int(*v)) : std::nullopt;
    };
    platform::window_options options;
    options.label = definition.label;
    options.title = definition.title;
    options.width = to_window_int(definition.width);
    options.height = to_window_int(definition.height);
    options.min_width = to_int(definition.minWidth);
    options.min_height = to_int(definition.minHeight);
    options.max_width = to_int(definition.maxWidth);
    options.max_height = to_int(definition.maxHeight);
    options.x = to_int(definition.x);
    options.y = to_int(definition.y);
    options.resizable = definition.resizable;
    options.maximizable = definition.maximizable;
    options.minimizable = definition.minimizable;
    options.closable = definition.closable;
    options.decorated = definition.decorations;
    // Needs both settings: the overlay style with a title that is not hidden leaves this option
    // off.
    options.overlay_title_bar = definition.titleBarStyle == config::title_bar_style::overlay && definition.hiddenTitle;
    options.visible = definition.visible;
    // A window that cannot take focus does not ask for it, even when the configuration sets focus.
    options.focus = definition.focus && definition.focusable;
    options.maximized = definition.maximized;
    options.fullscreen = definition.fullscreen;
    options.always_on_top = definition.alwaysOnTop;
    options.skip_taskbar = definition.skipTaskbar;
    options.icon = {config::default_icon_size, config::default_icon_size, config::default_icon_rgba};
    return options;
}

} // namespace velmora::window
