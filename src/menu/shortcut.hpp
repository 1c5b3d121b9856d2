#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmora::native {

// The modifiers as this desktop has them. The command-or-control names are Control, the usual shortcut key here;
// "Cmd", "Command" and "Super" are the Super (logo) key; "Alt" and "Option" are Alt.
enum class modifier : std::uint8_t { shift = 1, control = 2, alt = 4, super = 8 };

struct modifier_set {
    std::uint8_t bits = 0;
    [[nodiscard]] bool has(modifier m) const { return (bits & static_cast<std::uint8_t>(m)) != 0; }
    void add(modifier m) { bits |= static_cast<std::uint8_t>(m); }
    friend bool operator==(modifier_set, modifier_set) = default;
};

// A set of modifiers and exactly one key. The key is known by its UI Events "code" value (KeyA, Digit1, ArrowUp,
// NumpadAdd) and by the X keysym name a menu accelerator is made from; the keysym is empty for keys that no menu
// accelerator can carry here.
struct KeyShortcut {
    modifier_set modifiers;
    std::string_view code;
    std::string_view keysym;
    friend bool operator==(const KeyShortcut&, const KeyShortcut&) = default;
};

// The grammar of shortcut texts: "CmdOrCtrl+Shift+S", "ctrl + alt + delete", "F5". The error says why a text is no
// shortcut; it never reaches a page, since a bad text only means "no shortcut".
[[nodiscard]] std::expected<KeyShortcut, std::string> parse_shortcut(std::string_view text);

// The grammar's own texts.
[[nodiscard]] std::string empty_shortcut_token(std::string_view text);
[[nodiscard]] std::string invalid_shortcut_format(std::string_view text);
[[nodiscard]] std::string unrecognized_key_name(std::string_view name);

// Caps Lock, Num Lock, the numeric keypad and the volume keys parse, but no menu accelerator can carry them: placing
// such a shortcut in a menu fails with this text.
[[nodiscard]] std::expected<void, std::string> check_key_equivalent(const KeyShortcut& shortcut);
[[nodiscard]] std::string unsupported_accelerator_key(std::string_view code);

} // namespace velmora::native
