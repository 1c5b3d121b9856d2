#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "menu/shortcut.hpp"

namespace velmora::native {

// The standard items whose actions the shell carries out itself; they never send clicks to the page.
enum class PredefinedKind {
    separator,
    copy,
    cut,
    paste,
    select_all,
    undo,
    redo,
    minimize,
    maximize,
    fullscreen,
    hide,
    hide_others,
    show_all,
    close_window,
    quit,
    about,
    services
};

// What an About item shows. Only name, version, short version, copyright, icon and credits are shown; the others
// are read so that a page may send them.
struct AboutInfo {
    std::optional<std::string> name, version, short_version;
    std::optional<std::vector<std::string>> authors;
    std::optional<std::string> comments, copyright, license, website, website_label, credits;
    std::optional<image_argument> icon;
};

struct predefined_item_spec {
    PredefinedKind kind;
    std::optional<AboutInfo> about; // "About" only; absent for {"About": null}
};

// A tag string such as "Copy", an object with the tag as its only key and null as its value, or for "About" only
// the object form with null or an `AboutInfo`.
[[nodiscard]] std::expected<predefined_item_spec, std::string> read_predefined_item(const nlohmann::json& value);
[[nodiscard]] std::expected<AboutInfo, std::string> read_about_info(const nlohmann::json& value);

[[nodiscard]] std::string_view predefined_tag(PredefinedKind kind);
// The text shown when the page gives none; Hide, Quit and About name the application, trimmed so that an empty
// name leaves the single word. The separator has none.
[[nodiscard]] std::string predefined_default_text(PredefinedKind kind, std::string_view application_name);
// The usual Linux shortcut of a standard item: Control where the other desktop uses its command key, F11 for full
// screen.
[[nodiscard]] std::optional<KeyShortcut> predefined_shortcut(PredefinedKind kind);

} // namespace velmora::native
