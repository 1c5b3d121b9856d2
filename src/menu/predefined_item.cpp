/*
 * Describes the standard menu items through one table that holds each item's tag, kind, default
 * text and shortcut. Reading JSON goes from tag to row, while the lookups for text, shortcut and
 * tag go from kind to row, so a new kind needs its row here to work both ways. Only "About" takes
 * data, which is read field by field into an AboutInfo.
 */
#include "menu/predefined_item.hpp"

#include <array>

#include "bridge/arguments.hpp"
#include "bridge/try.hpp"

namespace velmora::native {

namespace {

struct predefined_row {
    std::string_view tag;
    PredefinedKind kind;
    std::string_view text;     // before the application name, for the three that carry it
    std::string_view shortcut; // in the shortcut grammar; empty for none
};

// The separator has to stay first, because row_of falls back to the first row. Each shortcut must
// be readable by parse_shortcut: predefined_shortcut turns a failed parse into no shortcut,
// without an error.
constexpr std::array<predefined_row, 17> predefined_rows{{
    {"Separator", PredefinedKind::separator, "", ""},
    {"Copy", PredefinedKind::copy, "Copy", "CmdOrCtrl+C"},
    {"Cut", PredefinedKind::cut, "Cut", "CmdOrCtrl+X"},
    {"Paste", PredefinedKind::paste, "Paste", "CmdOrCtrl+V"},
    {"SelectAll", PredefinedKind::select_all, "Select All", "CmdOrCtrl+A"},
    {"Undo", PredefinedKind::undo, "Undo", "CmdOrCtrl+Z"},
    {"Redo", PredefinedKind::redo, "Redo", "Shift+CmdOrCtrl+Z"},
    {"Minimize", PredefinedKind::minimize, "Minimize", "CmdOrCtrl+M"},
    {"Maximize", PredefinedKind::maximize, "Zoom", ""},
    {"Fullscreen", PredefinedKind::fullscreen, "Toggle Full Screen", "F11"},
    {"Hide", PredefinedKind::hide, "Hide", "CmdOrCtrl+H"},
    {"HideOthers", PredefinedKind::hide_others, "Hide Others", "Alt+CmdOrCtrl+H"},
    {"ShowAll", PredefinedKind::show_all, "Show All", ""},
    {"CloseWindow", PredefinedKind::close_window, "Close Window", "CmdOrCtrl+W"},
    {"Quit", PredefinedKind::quit, "Quit", "CmdOrCtrl+Q"},
    {"About", PredefinedKind::about, "About", ""},
    {"Services", PredefinedKind::services, "Services", ""},
}};

const predefined_row& row_of(PredefinedKind kind) {
    for (const auto& row : predefined_rows)
        if (row.kind == kind)
            return row;
    return predefined_rows[0];
}

// Null for an unknown tag. Letter case counts, unlike in shortcut names.
const predefined_row* row_named(std::string_view tag) {
    for (const auto& row : predefined_rows)
        if (row.tag == tag)
            return &row;
    return nullptr;
}

template <typename T>
std::expected<void, std::string> read_optional(const nlohmann::json& object, const char* key, std::optional<T>& out) {
    auto it = object.find(key);
    // A missing key and an explicit null mean the same: the field keeps what it held, which is
    // empty for a fresh AboutInfo.
    if (it == object.end() || it->is_null())
        return {};
    VELMORA_TRY(value, bridge::read_value<T>(*it));
    out = std::move(*value);
    return {};
}

} // namespace

std::expected<AboutInfo, std::string> read_about_info(const nlohmann::json& value) {
    if (!value.is_object())
        return std::unexpected("type must be object, but is " + std::string(value.type_name()));
    AboutInfo info;
    // The pointers lead into the local info, so the table is used up before info is returned. Keys
    // that are not looked up here or below are ignored, not refused.
    const std::pair<const char*, std::optional<std::string>*> texts[] = {
        {"name", &info.name},
        {"version", &info.version},
        {"shortVersion", &info.short_version},
        {"comments", &info.comments},
        {"copyright", &info.copyright},
        {"license", &info.license},
        {"website", &info.website},
        {"websiteLabel", &info.website_label},
        {"credits", &info.credits},
    };
    for (const auto& [key, field] : texts)
        VELMORA_TRY_VOID(read_optional(value, key, *field));
    VELMORA_TRY_VOID(read_optional(value, "authors", info.authors));
    if (auto icon = value.find("icon"); icon != value.end() && !icon->is_null()) {
        VELMORA_TRY(image, read_image_argument(*icon));
        info.icon = std::move(*image);
    }
    return info;
}

std::expected<predefined_item_spec, std::string> read_predefined_item(const nlohmann::json& value) {
    const auto none = [] { return std::unexpected(matches_no_form("a predefined menu item")); };
    if (value.is_string()) {
        const auto* row = row_named(value.get_ref<const std::string&>());
        // "About" carries data, so it is written as an object only.
        if (!row || row->kind == PredefinedKind::about)
            return none();
        return predefined_item_spec{row->kind, std::nullopt};
    }
    // Exactly one key is required, which also makes it certain that begin() below points at an
    // entry.
    if (!value.is_object() || value.size() != 1)
        return none();
    const auto only = value.begin();
    const auto& data = only.value();
    const auto* row = row_named(only.key());
    if (!row)
        return none();
    // Null is tested before the kind, so it is accepted for every known tag: {"Copy": null} equals
    // "Copy", and {"About": null} is an About item without data. {"Copy": {}} goes on and is
    // refused.
    if (data.is_null())
        return predefined_item_spec{row->kind, std::nullopt};
    if (row->kind != PredefinedKind::about)
        return none();
    VELMORA_TRY(about, read_about_info(data));
    return predefined_item_spec{row->kind, std::move(*about)};
}

std::string_view predefined_tag(PredefinedKind kind) {
    return row_of(kind).tag;
}

std::string predefined_default_text(PredefinedKind kind, std::string_view application_name) {
    const auto& row = row_of(kind);
    if (kind != PredefinedKind::hide && kind != PredefinedKind::quit && kind != PredefinedKind::about)
        return std::string(row.text);
    // With the name "Demo", Quit becomes "Quit Demo". With an empty name the joined text is "Quit
    // ", and the trimming below takes off the trailing blank.
    std::string text = std::string(row.text) + " " + std::string(application_name);
    constexpr std::string_view blanks = " \t\n\r\f\v";
    text.erase(text.find_last_not_of(blanks) + 1);
    text.erase(0, text.find_first_not_of(blanks));
    return text;
}

std::optional<KeyShortcut> predefined_shortcut(PredefinedKind kind) {
    const auto& row = row_of(kind);
    if (row.shortcut.empty())
        return std::nullopt;
    // "Shift+CmdOrCtrl+Z" comes back as shift and control with the code "KeyZ" and the keysym "z".
    auto shortcut = parse_shortcut(row.shortcut);
    return shortcut ? std::optional(*shortcut) : std::nullopt;
}

} // namespace velmora::native
