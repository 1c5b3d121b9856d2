#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The scripts the shell puts into every page, rendered from the templates in bridge/scripts/.
namespace velmora::bridge {

// The operating-system name that the transport script reads; only "android" changes its choice of road.
inline constexpr std::string_view transport_os_name = "linux";

// The drag script keeps its "macos" rules on Linux: a double click toggles maximize on release, and only when
// the pointer has not moved, which is what a title area needs; any other name toggles on the second press.
inline constexpr std::string_view drag_region_os_name = "macos";

struct page_script_values {
    std::string invoke_key;
    std::string os_name;
    std::string window_label;
    std::string webview_label;
};

// Replaces each __VELMORA_NAME__ placeholder of `tmpl` with the value given for it, in one pass, so a value
// that looks like a placeholder is written as it is. Keys are whole placeholders ("__VELMORA_X__"). A
// placeholder without a value, or a value whose placeholder the template lacks, is a programmer error: it
// reports the placeholder's name on standard error and aborts.
[[nodiscard]] std::string
render_template(std::string_view tmpl,
                std::initializer_list<std::pair<std::string_view, std::string_view>> replacements);

// A JSON string literal that is also safe as script text: quotes, backslashes and control characters escaped,
// "<", ">" and "&" written as \u escapes (no "</script>" or "<!--" survives), U+2028 and U+2029 escaped, and
// ill-formed UTF-8 replaced by U+FFFD (one per maximal subpart, as a browser decodes it).
[[nodiscard]] std::string js_string_literal(std::string_view text);

// `JSON.parse('<json_text>')`, with a backslash before every backslash and single quote of the text.
[[nodiscard]] std::string js_json_parse_call(std::string_view json_text);

// JSON text as a script expression that means what JSON.parse makes of it: the text itself, except that in a
// literal a member named "__proto__" would become the object's prototype, so a text that holds that name is
// written as its parse call.
[[nodiscard]] std::string js_json_value(std::string_view json_text);

[[nodiscard]] std::string_view namespace_script();
[[nodiscard]] std::string transport_init_script(const page_script_values& values);
[[nodiscard]] std::string metadata_script(const page_script_values& values);
[[nodiscard]] std::string core_init_script();

// The page scripts of the command groups, unwrapped; build_page_scripts wraps them.
[[nodiscard]] std::string path_page_script();                           // group "path"
[[nodiscard]] std::string_view event_page_script();                     // group "event"
[[nodiscard]] std::string window_page_script(std::string_view os_name); // group "window"
[[nodiscard]] std::string_view webview_page_script();                   // group "webview"

// The page script list after the transport primitive: namespace, transport initialization, metadata, core
// initialization, then each group script as "(function () { " + script + " })();", in the order given.
[[nodiscard]] std::vector<std::string>
build_page_scripts(const page_script_values& values,
                   const std::vector<std::string_view>& group_scripts_in_install_order);

enum class mouse_button_action { press, release };

struct mouse_button_event {
    mouse_button_action action = mouse_button_action::press;
    int button = 3;       // the platform's number: 3 back, 4 forward
    unsigned buttons = 0; // the platform's mask of buttons held at that moment
    double x = 0;         // in the web view's own coordinate space
    double y = 0;
    int detail = 0; // click count
    bool ctrl = false;
    bool meta = false;
    bool shift = false;
    bool alt = false;
};

// The script evaluated in the page for a press or release of the back or forward button.
[[nodiscard]] std::string mouse_button_script(const mouse_button_event& event);

} // namespace velmora::bridge
