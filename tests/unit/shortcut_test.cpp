/*
 * Checks the shortcut parser against tables of texts. Accepted texts go through describe, which
 * flattens the parsed modifiers, code and keysym into one string, so a single comparison covers
 * them all. Refused texts are matched against the parser's error, and the last table passes parsed
 * shortcuts on to check_key_equivalent. Parsing and fitness for a menu are separate steps: a text
 * can parse and still be turned down as an accelerator.
 */
#include "menu/shortcut.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace velmora::native;

namespace {

// A shortcut as one comparable text: the modifiers in a fixed order, then the key's code and keysym.
std::string describe(std::string_view text) {
    auto parsed = parse_shortcut(text);
    // A failure becomes text too, so an accepted row that stops parsing shows its reason in the
    // mismatch.
    if (!parsed)
        return "none: " + parsed.error();
    std::string out;
    // The array order decides the output order, whatever order the text used:
    // "Cmd+Ctrl+Alt+Shift+A" comes out as "Shift+Control+Alt+Super+KeyA (a)".
    const std::pair<modifier, const char*> names[] = {
        {modifier::shift, "Shift"}, {modifier::control, "Control"}, {modifier::alt, "Alt"}, {modifier::super, "Super"}};
    // Each modifier is looked up once, so repeats collapse: "Ctrl+Control+CmdOrCtrl+A" yields a
    // single "Control+".
    for (const auto& [m, name] : names)
        if (parsed->modifiers.has(m))
            out += std::string(name) + "+";
    // An empty keysym leaves bare parentheses, as in "CapsLock ()".
    return out + std::string(parsed->code) + " (" + std::string(parsed->keysym) + ")";
}

} // namespace

TEST(shortcut_grammar, reads_modifiers_and_one_key) {
    struct accepted {
        const char* text;
        const char* shortcut;
    };
    // CmdOrCtrl and its spellings must give Control, while Cmd, Command and Super give Super.
    const accepted cases[] = {
        {"CmdOrCtrl+Shift+S", "Shift+Control+KeyS (s)"},
        {"ctrl + alt + delete", "Control+Alt+Delete (Delete)"},
        {"F5", "F5 (F5)"},
        {"f24", "F24 (F24)"},
        {"a", "KeyA (a)"},
        {"KeyZ", "KeyZ (z)"},
        {"Shift+7", "Shift+Digit7 (7)"},
        {"Ctrl+digit0", "Control+Digit0 (0)"},
        // Every modifier alias, in mixed case.
        {"SHIFT+A", "Shift+KeyA (a)"},
        {"Control+A", "Control+KeyA (a)"},
        {"ctrl+A", "Control+KeyA (a)"},
        {"Alt+A", "Alt+KeyA (a)"},
        {"option+A", "Alt+KeyA (a)"},
        {"Command+A", "Super+KeyA (a)"},
        {"CMD+A", "Super+KeyA (a)"},
        {"super+A", "Super+KeyA (a)"},
        {"CommandOrControl+A", "Control+KeyA (a)"},
        {"CommandOrCtrl+A", "Control+KeyA (a)"},
        {"cmdorctrl+A", "Control+KeyA (a)"},
        {"CmdOrControl+A", "Control+KeyA (a)"},
        {"Ctrl+Control+CmdOrCtrl+A", "Control+KeyA (a)"},
        {"Cmd+Ctrl+Alt+Shift+A", "Shift+Control+Alt+Super+KeyA (a)"},
        // Punctuation by character and by name.
        {"Ctrl+`", "Control+Backquote (grave)"},
        {"Ctrl+backquote", "Control+Backquote (grave)"},
        {"Ctrl+\\", "Control+Backslash (backslash)"},
        {"Ctrl+[", "Control+BracketLeft (bracketleft)"},
        {"Ctrl+]", "Control+BracketRight (bracketright)"},
        {"Ctrl+,", "Control+Comma (comma)"},
        {"Ctrl+=", "Control+Equal (equal)"},
        {"Ctrl+-", "Control+Minus (minus)"},
        {"Ctrl+.", "Control+Period (period)"},
        {"Ctrl+'", "Control+Quote (apostrophe)"},
        {"Ctrl+;", "Control+Semicolon (semicolon)"},
        {"Ctrl+/", "Control+Slash (slash)"},
        {"Esc", "Escape (Escape)"},
        {"escape", "Escape (Escape)"},
        {"Enter", "Enter (Return)"},
        {"Backspace", "Backspace (BackSpace)"},
        {"Shift+PageDown", "Shift+PageDown (Page_Down)"},
        {"PrintScreen", "PrintScreen (Print)"},
        {"Up", "ArrowUp (Up)"},
        {"ArrowLeft", "ArrowLeft (Left)"},
        {"Space", "Space (space)"},
        // Keys no menu accelerator can carry still parse.
        {"CapsLock", "CapsLock ()"},
        {"Cmd+NumpadAdd", "Super+NumpadAdd ()"},
        {"numplus", "NumpadAdd ()"},
        {"Num7", "Numpad7 ()"},
        {"NumLock", "NumLock ()"},
        {"VolumeMute", "AudioVolumeMute ()"},
        {"AudioVolumeUp", "AudioVolumeUp ()"},
        // Blanks around a part go; blanks inside a lone key do not (below).
        {" Ctrl +\tA ", "Control+KeyA (a)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The left side is a std::string, so this compares content although the expected side is a
        // plain pointer.
        EXPECT_EQ(describe(c.text), c.shortcut);
    }
}

TEST(shortcut_grammar, refuses_texts_that_are_no_shortcut) {
    struct refused {
        const char* text;
        std::string reason;
    };
    // Format and empty-part reasons quote the whole text, while an unknown key is quoted alone:
    // "Hyper+A" reports "Hyper". A text without "+" is read as a key, so "Ctrl" is an unknown key,
    // whereas "Ctrl+Shift" is a format error.
    const refused cases[] = {
        {"Ctrl+Shift", invalid_shortcut_format("Ctrl+Shift")},
        {"Ctrl+A+B", invalid_shortcut_format("Ctrl+A+B")},
        {"A+Ctrl", invalid_shortcut_format("A+Ctrl")},
        {"Ctrl++", empty_shortcut_token("Ctrl++")},
        {"+A", empty_shortcut_token("+A")},
        {"Ctrl+ +A", empty_shortcut_token("Ctrl+ +A")},
        {"Hyper+A", unrecognized_key_name("Hyper")},
        {"Cmd+Plus", unrecognized_key_name("Plus")},
        {"Ctrl+F25", unrecognized_key_name("F25")},
        {"Ctrl+AB", unrecognized_key_name("AB")},
        // A lone part is a key exactly as written.
        {" F5", unrecognized_key_name(" F5")},
        {"Ctrl", unrecognized_key_name("Ctrl")},
        {"", unrecognized_key_name("")},
        {"+", empty_shortcut_token("+")},
        {"Ctrl+é", unrecognized_key_name("é")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_shortcut(c.text);
        // A text that parses has no error to read; the placeholder matches no expected reason, so
        // the row fails.
        EXPECT_EQ(parsed ? std::string("<parsed>") : parsed.error(), c.reason);
    }
}

// The error names the parsed code, not the typed alias: "Num0" is reported as "Numpad0".
TEST(shortcut_grammar, keys_without_an_accelerator_keep_the_menu_error) {
    struct check {
        const char* text;
        std::string error;
    };
    const std::string tail = " as a valid key for accelerator, if you feel like it should be, please report this to ";
    const check cases[] = {
        {"Cmd+NumpadAdd", "menu error: Couldn't recognize \"NumpadAdd\"" + tail},
        {"CapsLock", "menu error: Couldn't recognize \"CapsLock\"" + tail},
        {"Num0", "menu error: Couldn't recognize \"Numpad0\"" + tail},
        {"NumpadEnter", "menu error: Couldn't recognize \"NumpadEnter\"" + tail},
        {"Shift+VolumeDown", "menu error: Couldn't recognize \"AudioVolumeDown\"" + tail},
        {"NumLock", "menu error: Couldn't recognize \"NumLock\"" + tail},
        {"Ctrl+Q", ""},
        {"ScrollLock", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_shortcut(c.text);
        // The next call dereferences parsed, so a text that fails to parse has to end the test
        // here.
        ASSERT_TRUE(parsed);
        auto usable = check_key_equivalent(*parsed);
        std::string error = usable ? std::string() : usable.error();
        // Only the start is compared, because the expected text stops before the address. For an
        // empty expectation the prefix is empty and matches anything, so the next check is what
        // proves there was no error.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(error.empty(), c.error.empty());
        EXPECT_TRUE(c.error.empty() || error.size() > c.error.size()) << "the tracker's address ends the text";
    }
}
