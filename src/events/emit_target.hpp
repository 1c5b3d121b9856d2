#pragma once

#include <compare>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::events {

enum class target_kind { any, any_label, app, window, webview, webview_window };

// Which listeners an event is for, and what a listener registered for. Its JSON form is {"kind": ...} with
// "label" for the four labelled kinds; labels are compared byte for byte.
struct EmitTarget {
    target_kind kind = target_kind::any;
    std::string label; // empty for "Any" and "App"

    [[nodiscard]] static EmitTarget any() { return {target_kind::any, {}}; }
    [[nodiscard]] static EmitTarget app() { return {target_kind::app, {}}; }
    [[nodiscard]] static EmitTarget any_label(std::string label) { return {target_kind::any_label, std::move(label)}; }
    [[nodiscard]] static EmitTarget window(std::string label) { return {target_kind::window, std::move(label)}; }
    [[nodiscard]] static EmitTarget webview(std::string label) { return {target_kind::webview, std::move(label)}; }
    [[nodiscard]] static EmitTarget webview_window(std::string label) {
        return {target_kind::webview_window, std::move(label)};
    }

    friend auto operator<=>(const EmitTarget&, const EmitTarget&) = default;
};

// "Any", "AnyLabel", "App", "Window", "Webview", "WebviewWindow".
[[nodiscard]] std::string_view kind_name(target_kind kind);
[[nodiscard]] bool has_label(target_kind kind);

// Reads the JSON form; other members are ignored, and so is a "label" of a kind that has none. The error is the
// reason, without the argument frame: a wrong JSON type, a missing or unknown "kind", a missing "label".
[[nodiscard]] std::expected<EmitTarget, std::string> read_emit_target(const nlohmann::json& value);

// Compact, "kind" first: {"kind":"Window","label":"main"}, {"kind":"Any"}.
[[nodiscard]] std::string target_json(const EmitTarget& target);

// The emit_to matching table: whether a listener registered with `listener` hears an event sent to `sent_to`.
// "Any" on either side matches everything; otherwise an event for a window, web view or window-with-web-view
// reaches that kind and "AnyLabel" with the same label, "AnyLabel" reaches every labelled kind with its label,
// and "App" reaches "App". Only the listener's own target counts, not the page it lives in.
[[nodiscard]] bool reaches(const EmitTarget& sent_to, const EmitTarget& listener);

} // namespace velmora::events
