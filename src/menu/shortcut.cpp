/*
 * Parses shortcut text such as "Ctrl+Shift+A" into modifiers and one key, and tells whether a menu
 * accelerator can carry that key. The text is split at each plus sign, and every part is looked up
 * first as a modifier and then as a key, without regard to ASCII letter case. Parsing and the
 * accelerator check are separate steps: a key without a keysym parses well and is refused only by
 * check_key_equivalent.
 */
#include "menu/shortcut.hpp"

#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velmora::native {

std::string empty_shortcut_token(std::string_view text) {
    return "empty token in shortcut `" + std::string(text) + "`";
}

std::string invalid_shortcut_format(std::string_view text) {
    return "invalid shortcut format `" + std::string(text) + "`";
}

// Gets the single part that failed, while the two messages above quote the whole shortcut. For
// "Ctrl+Foo" it names `Foo`.
std::string unrecognized_key_name(std::string_view name) {
    return "unrecognized key name `" + std::string(name) + "`";
}

std::string unsupported_accelerator_key(std::string_view code) {
    return "menu error: Couldn't recognize \"" + std::string(code) +
           "\" as a valid key for accelerator, if you feel like it should be, please report this to "
           "https://issues.velmora.example/desktop";
}

namespace {

// The code names the key in error messages, and the keysym is the name a menu accelerator uses.
// They can differ: "Enter" has the keysym "Return".
struct key_entry {
    std::string code;
    std::string keysym; // empty: no menu accelerator can carry the key
};

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are. The
// tables hold upper-case names, so lookups go through here first.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Every key name, upper-cased, to its key. Built once; the entries never move after that.
const std::unordered_map<std::string, key_entry>& key_names() {
    static const auto table = [] {
        std::unordered_map<std::string, key_entry> names;
        auto add = [&](std::initializer_list<std::string> aliases, key_entry key) {
            // Each alias gets its own copy of the key. emplace keeps an existing entry, so if an
            // alias were listed twice, the first would win.
            for (const auto& alias : aliases)
                names.emplace(alias, key);
        };
        // For 'A' this adds "A" and "KEYA", both with the code "KeyA" and the lower-case keysym
        // "a".
        for (char c = 'A'; c <= 'Z'; ++c) {
            std::string letter(1, c);
            add({letter, "KEY" + letter}, {"Key" + letter, std::string(1, static_cast<char>(c - 'A' + 'a'))});
        }
        for (char c = '0'; c <= '9'; ++c) {
            std::string digit(1, c);
            add({digit, "DIGIT" + digit}, {"Digit" + digit, digit});
            // Number pad digits are known but have no keysym: "Num1" parses to "Numpad1" and then
            // fails the accelerator check, while "1" passes it.
            add({"NUMPAD" + digit, "NUM" + digit}, {"Numpad" + digit, ""});
        }
        // The plus sign has no entry of its own, since parse_shortcut splits at it and no part can
        // contain one.
        add({"`", "BACKQUOTE"}, {"Backquote", "grave"});
        add({"\\", "BACKSLASH"}, {"Backslash", "backslash"});
        add({"[", "BRACKETLEFT"}, {"BracketLeft", "bracketleft"});
        add({"]", "BRACKETRIGHT"}, {"BracketRight", "bracketright"});
        add({",", "COMMA"}, {"Comma", "comma"});
        add({"=", "EQUAL"}, {"Equal", "equal"});
        add({"-", "MINUS"}, {"Minus", "minus"});
        add({".", "PERIOD"}, {"Period", "period"});
        add({"'", "QUOTE"}, {"Quote", "apostrophe"});
        add({";", "SEMICOLON"}, {"Semicolon", "semicolon"});
        add({"/", "SLASH"}, {"Slash", "slash"});
        add({"BACKSPACE"}, {"Backspace", "BackSpace"});
        add({"CAPSLOCK"}, {"CapsLock", ""});
        add({"ENTER"}, {"Enter", "Return"});
        add({"SPACE"}, {"Space", "space"});
        add({"TAB"}, {"Tab", "Tab"});
        add({"DELETE"}, {"Delete", "Delete"});
        add({"END"}, {"End", "End"});
        add({"HOME"}, {"Home", "Home"});
        add({"INSERT"}, {"Insert", "Insert"});
        add({"PAGEDOWN"}, {"PageDown", "Page_Down"});
        add({"PAGEUP"}, {"PageUp", "Page_Up"});
        add({"PRINTSCREEN"}, {"PrintScreen", "Print"});
        add({"SCROLLLOCK"}, {"ScrollLock", "Scroll_Lock"});
        add({"ESCAPE", "ESC"}, {"Escape", "Escape"});
        add({"ARROWDOWN", "DOWN"}, {"ArrowDown", "Down"});
        add({"ARROWLEFT", "LEFT"}, {"ArrowLeft", "Left"});
        add({"ARROWRIGHT", "RIGHT"}, {"ArrowRight", "Right"});
        add({"ARROWUP", "UP"}, {"ArrowUp", "Up"});
        // Code and keysym are the same text here. "F24" is the last one known; "F25" is an
        // unrecognized key name.
        for (int n = 1; n <= 24; ++n) {
            std::string f = "F" + std::to_string(n);
            add({f}, {f, f});
        }
        add({"NUMLOCK"}, {"NumLock", ""});
        add({"NUMPADADD", "NUMADD", "NUMPADPLUS", "NUMPLUS"}, {"NumpadAdd", ""});
        add({"NUMPADDECIMAL", "NUMDECIMAL"}, {"NumpadDecimal", ""});
        add({"NUMPADDIVIDE", "NUMDIVIDE"}, {"NumpadDivide", ""});
        add({"NUMPADENTER", "NUMENTER"}, {"NumpadEnter", ""});
        add({"NUMPADEQUAL", "NUMEQUAL"}, {"NumpadEqual", ""});
        add({"NUMPADMULTIPLY", "NUMMULTIPLY"}, {"NumpadMultiply", ""});
        add({"NUMPADSUBTRACT", "NUMSUBTRACT"}, {"NumpadSubtract", ""});
        add({"AUDIOVOLUMEDOWN", "VOLUMEDOWN"}, {"AudioVolumeDown", ""});
        add({"AUDIOVOLUMEUP", "VOLUMEUP"}, {"AudioVolumeUp", ""});
        add({"AUDIOVOLUMEMUTE", "VOLUMEMUTE"}, {"AudioVolumeMute", ""});
        return names;
    }();
    return table;
}

// "Cmd" alone means super, but the forms that offer a choice, such as "CmdOrCtrl", mean control.
std::optional<modifier> modifier_named(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, modifier>, 12> modifiers{{
        {"SHIFT", modifier::shift},
        {"CONTROL", modifier::control},
        {"CTRL", modifier::control},
        {"ALT", modifier::alt},
        {"OPTION", modifier::alt},
        {"COMMAND", modifier::super},
        {"CMD", modifier::super},
        {"SUPER", modifier::super},
        {"COMMANDORCONTROL", modifier::control},
        {"COMMANDORCTRL", modifier::control},
        {"CMDORCTRL", modifier::control},
        {"CMDORCONTROL", modifier::control},
    }};
    const std::string wanted = upper(name);
    for (const auto& [alias, m] : modifiers)
        if (alias == wanted)
            return m;
    return std::nullopt;
}

std::optional<KeyShortcut> key_named(std::string_view name, modifier_set modifiers) {
    const auto& names = key_names();
    auto it = names.find(upper(name));
    if (it == names.end())
        return std::nullopt;
    return KeyShortcut{modifiers, it->second.code, it->second.keysym};
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    auto first = text.find_first_not_of(blanks);
    // Without this return, a text of blanks only would make substr throw, as its start would lie
    // past the end.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::expected<KeyShortcut, std::string> parse_shortcut(std::string_view text) {
    std::vector<std::string_view> parts;
    // The piece after the last plus sign is added even when it is empty, so there is at least one
    // part. "Ctrl++" gives "Ctrl" and two empty parts, and an empty text gives one empty part.
    for (std::size_t start = 0;;) {
        auto plus = text.find('+', start);
        parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    // A lone part is a key as written: no trimming, no modifiers.
    if (parts.size() == 1) {
        // So " C " is not recognized although "Ctrl+ C " is, and "Shift" alone fails as an unknown
        // key.
        if (auto key = key_named(text, {}))
            return *key;
        return std::unexpected(unrecognized_key_name(text));
    }
    modifier_set modifiers;
    std::optional<KeyShortcut> key;
    for (auto raw : parts) {
        auto part = trim(raw);
        // Tested before the check for an earlier key, so "A+" is reported as an empty token and
        // not as a wrong format.
        if (part.empty())
            return std::unexpected(empty_shortcut_token(text));
        // The key must come last. Once it is found, any further part is an error, be it a second
        // key as in "A+B" or a modifier as in "C+Ctrl".
        if (key)
            return std::unexpected(invalid_shortcut_format(text));
        if (auto m = modifier_named(part)) {
            modifiers.add(*m);
            continue;
        }
        key = key_named(part, {});
        if (!key)
            return std::unexpected(unrecognized_key_name(part));
    }
    // Reached without a key when every part was a modifier, as in "Ctrl+Shift".
    if (!key)
        return std::unexpected(invalid_shortcut_format(text));
    // The key was looked up with an empty set, so the collected modifiers are put on it here.
    key->modifiers = modifiers;
    return *key;
}

// Looks at the key only, not at its modifiers. The message carries the code, so "Ctrl+NumPlus" is
// refused as "NumpadAdd". menu_item::set_shortcut calls this before it stores anything, which
// leaves the old shortcut in place on failure.
std::expected<void, std::string> check_key_equivalent(const KeyShortcut& shortcut) {
    if (shortcut.keysym.empty())
        return std::unexpected(unsupported_accelerator_key(shortcut.code));
    return {};
}

} // namespace velmora::native
