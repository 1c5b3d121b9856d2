/*
 * Renders the JavaScript that goes into pages, from templates and values. render_template inserts
 * values exactly as given, so its callers must first turn them into script text: plain text
 * through js_string_literal, JSON text through js_json_parse_call, and a string that the script is
 * to parse through both, in that order. build_page_scripts puts the general scripts first and the
 * group scripts, each in a function of its own, after them. mouse_button_script works apart from
 * that list and renders one script per event. No state is kept between calls.
 */
#include "bridge/page_scripts.hpp"

#include "bridge/reply.hpp"
#include "bridge/scripts/scripts.hpp"
#include "platform/diagnostics.hpp"
#include "url/utf8.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace velmora::bridge {

namespace {

constexpr std::string_view placeholder_prefix = "__VELMORA_";

// The pattern object and the path constants of this platform, as JSON text.
constexpr std::string_view pattern_json = R"({"pattern":"brownfield"})";
constexpr std::string_view path_separator = "/";
constexpr std::string_view path_delimiter = ":";

// The configuration leaves the object prototype unfrozen, so the freeze-prototype slot stays empty; turning the
// setting on means rendering "Object.freeze(Object.prototype);" here.
constexpr std::string_view freeze_prototype_part = "";

[[noreturn]] void template_failure(std::string_view what, std::string_view placeholder) {
    // Names only the placeholder: a value may be the invoke key.
    platform::write_to_standard_error("velmora: page script template: " + std::string(what) + " " +
                                      std::string(placeholder) + "\n");
    std::abort();
}

// Lower-case letters are left out, so a placeholder's name ends at the first of them, as it does
// at punctuation or a space.
bool is_placeholder_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void append_unicode_escape(std::string& out, std::uint32_t code_unit) {
    constexpr std::string_view hex = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(code_unit >> shift) & 0xF];
}

void append_ascii(std::string& out, unsigned char c) {
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    case '<':
    case '>':
    case '&':
        append_unicode_escape(out, c);
        return;
    default:
        if (c < 0x20 || c == 0x7F)
            append_unicode_escape(out, c);
        else
            out += static_cast<char>(c);
    }
}

// The test is written as a negation so that NaN, which compares false with everything, also gives
// "0". Fractions are cut, not rounded: 12.9 gives "12".
std::string coordinate(double value) {
    // Whole pixels only; a pointer left of or above the view counts as its edge.
    if (!(value > 0))
        return "0";
    // The limit is applied before the cast, because converting a double that the integer type
    // cannot hold is undefined; infinity comes out as 2147483647.
    constexpr double largest = std::numeric_limits<std::int32_t>::max();
    return std::to_string(static_cast<std::int64_t>(std::trunc(value < largest ? value : largest)));
}

std::string_view boolean(bool value) {
    return value ? "true" : "false";
}

} // namespace

std::string render_template(std::string_view tmpl,
                            std::initializer_list<std::pair<std::string_view, std::string_view>> replacements) {
    // One flag per replacement, by its place in the list, so that values no placeholder asked for
    // are found at the end.
    std::vector<bool> used(replacements.size(), false);
    std::string out;
    std::size_t extra = 0;
    for (const auto& [placeholder, value] : replacements)
        extra += value.size();
    out.reserve(tmpl.size() + extra);

    // The first character of the template not yet copied. The search runs over the template alone
    // and never over the output, which is why inserted values are not scanned again.
    std::size_t position = 0;
    for (;;) {
        const std::size_t start = tmpl.find(placeholder_prefix, position);
        if (start == std::string_view::npos) {
            out.append(tmpl.substr(position));
            break;
        }
        std::size_t end = start + placeholder_prefix.size();
        // Takes the longest run of name characters, so a placeholder must be followed by something
        // else: "__VELMORA_X__1" is read as one malformed name, and two placeholders side by side
        // as one unknown name.
        while (end < tmpl.size() && is_placeholder_char(tmpl[end]))
            ++end;
        const std::string_view placeholder = tmpl.substr(start, end - start);
        // The 3 stands for at least one name character and the two closing underscores:
        // "__VELMORA_X__" has 13 characters and passes, "__VELMORA___" has 12 and fails.
        if (placeholder.size() < placeholder_prefix.size() + 3 || !placeholder.ends_with("__"))
            template_failure("malformed placeholder", placeholder);
        std::size_t index = 0;
        const std::pair<std::string_view, std::string_view>* found = nullptr;
        // The first match wins, so a key listed twice leaves its second entry unused and ends in
        // the failure below. A placeholder that occurs several times in the template gets the same
        // value each time.
        for (const auto& replacement : replacements) {
            if (replacement.first == placeholder) {
                found = &replacement;
                break;
            }
            ++index;
        }
        if (found == nullptr)
            template_failure("no value for placeholder", placeholder);
        used[index] = true;
        out.append(tmpl.substr(position, start - position));
        out.append(found->second);
        position = end;
    }

    std::size_t index = 0;
    for (const auto& replacement : replacements)
        if (!used[index++])
            template_failure("value for a placeholder the template lacks:", replacement.first);
    return out;
}

std::string js_string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // The loop has no increment of its own: next_code_point moves i past what it read.
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = url::next_code_point(text, i);
        if (c < 0x80) {
            append_ascii(out, static_cast<unsigned char>(c));
        } else if (c == U'\u2028' || c == U'\u2029') {
            // Line and paragraph separators end a line in older script parsers.
            append_unicode_escape(out, c);
        } else {
            url::append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

// The argument must already be JSON text. A plain string goes through js_string_literal first: abc
// becomes "abc" and then JSON.parse('"abc"').
std::string js_json_parse_call(std::string_view json_text) {
    return "JSON.parse(" + js_single_quoted(json_text) + ")";
}

std::string js_json_value(std::string_view json_text) {
    // A string value of that text costs a needless parse call, nothing more.
    if (json_text.find("\"__proto__\"") == std::string_view::npos)
        return std::string(json_text);
    return js_json_parse_call(json_text);
}

std::string_view namespace_script() {
    return scripts::bridge_namespace;
}

std::string transport_init_script(const page_script_values& values) {
    // The list holds views of temporary strings. They live until the end of this full expression,
    // long enough because render_template copies them into its result.
    return render_template(scripts::transport_init,
                           {
                               {"__VELMORA_INVOKE_KEY__", js_json_parse_call(js_string_literal(values.invoke_key))},
                               {"__VELMORA_OS_NAME__", js_string_literal(values.os_name)},
                           });
}

std::string metadata_script(const page_script_values& values) {
    return render_template(scripts::metadata,
                           {
                               {"__VELMORA_WINDOW_LABEL__", js_string_literal(values.window_label)},
                               {"__VELMORA_WEBVIEW_LABEL__", js_string_literal(values.webview_label)},
                           });
}

std::string core_init_script() {
    return render_template(scripts::core_init, {
                                                   {"__VELMORA_FREEZE_PROTOTYPE__", freeze_prototype_part},
                                                   {"__VELMORA_PATTERN__", js_json_parse_call(pattern_json)},
                                               });
}

std::string path_page_script() {
    return render_template(scripts::path_constants,
                           {
                               {"__VELMORA_PATH_SEP__", js_json_parse_call(js_string_literal(path_separator))},
                               {"__VELMORA_PATH_DELIMITER__", js_json_parse_call(js_string_literal(path_delimiter))},
                           });
}

std::string_view event_page_script() {
    return scripts::event_support;
}

// The placeholder has the same name as the one in the transport script but is filled separately,
// so the two scripts can be given different system names.
std::string window_page_script(std::string_view os_name) {
    return render_template(scripts::drag_region, {{"__VELMORA_OS_NAME__", js_string_literal(os_name)}});
}

std::string_view webview_page_script() {
    return scripts::print;
}

std::vector<std::string> build_page_scripts(const page_script_values& values,
                                            const std::vector<std::string_view>& group_scripts_in_install_order) {
    std::vector<std::string> list;
    list.reserve(4 + group_scripts_in_install_order.size());
    // Views are copied into strings of the list's own, here and for the group scripts below, so
    // the caller's views need to last only for this call.
    list.emplace_back(namespace_script());
    list.push_back(transport_init_script(values));
    list.push_back(metadata_script(values));
    list.push_back(core_init_script());
    for (std::string_view script : group_scripts_in_install_order) {
        std::string wrapped;
        wrapped.reserve(script.size() + 32);
        // The function keeps a script's own declarations out of the global scope and away from the
        // other groups. The closing part follows on the script's last line, so a script must not
        // end in a // comment without a line break.
        wrapped.append("(function () { ").append(script).append(" })();");
        list.push_back(std::move(wrapped));
    }
    return list;
}

std::string mouse_button_script(const mouse_button_event& event) {
    // Only the type needs quoting; numbers and booleans are already valid script text.
    const std::string type = js_string_literal(event.action == mouse_button_action::press ? "mousedown" : "mouseup");
    const std::string button = std::to_string(event.button);
    const std::string buttons = std::to_string(event.buttons);
    const std::string x = coordinate(event.x);
    const std::string y = coordinate(event.y);
    const std::string detail = std::to_string(event.detail);
    return render_template(scripts::mouse_button, {
                                                      {"__VELMORA_TYPE__", type},
                                                      {"__VELMORA_BUTTON__", button},
                                                      {"__VELMORA_BUTTONS__", buttons},
                                                      {"__VELMORA_X__", x},
                                                      {"__VELMORA_Y__", y},
                                                      {"__VELMORA_DETAIL__", detail},
                                                      {"__VELMORA_CTRL__", boolean(event.ctrl)},
                                                      {"__VELMORA_META__", boolean(event.meta)},
                                                      {"__VELMORA_SHIFT__", boolean(event.shift)},
                                                      {"__VELMORA_ALT__", boolean(event.alt)},
                                                  });
}

} // namespace velmora::bridge
