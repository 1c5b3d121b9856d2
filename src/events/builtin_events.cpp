/*
 * Turns reports about windows, web views and drags into named events on the bus. Move, focus,
 * scale and theme reports are compared with the state last recorded under the window's label, and
 * repeats end there. Window events go through one filtered emission, creation events go to every
 * listener, and drags are addressed by label. The recorded state is created on first use and
 * dropped when the window is destroyed.
 */
#include "events/builtin_events.hpp"

#include <cstdint>

#include "url/utf8.hpp"

namespace velmora::events {

namespace {

// Negative sizes and scales count as 0, and widening before the multiplication keeps large
// products from overflowing int. 1280 by 800 at scale 2 gives 2560 by 1600.
nlohmann::ordered_json physical_size(int width, int height, int scale) {
    nlohmann::ordered_json size;
    size["width"] = static_cast<std::int64_t>(std::max(width, 0)) * std::max(scale, 0);
    size["height"] = static_cast<std::int64_t>(std::max(height, 0)) * std::max(scale, 0);
    return size;
}

} // namespace

std::string builtin_name(std::string_view suffix) {
    std::string name(builtin_prefix);
    name += suffix;
    return name;
}

// Narrower than reaches(): an "AnyLabel" listener with the same label does not hear these events.
bool hears_window_events(const EmitTarget& listener, std::string_view window_label) {
    return listener.kind == target_kind::any ||
           ((listener.kind == target_kind::window || listener.kind == target_kind::webview_window) &&
            listener.label == window_label);
}

bool acceptable_drag_paths(const std::vector<std::string>& paths) {
    if (paths.size() > max_drag_paths)
        return false;
    // The length limit counts bytes, not characters. One bad path refuses the whole list.
    for (const auto& path : paths)
        if (path.size() > max_drag_path_bytes || !url::is_valid_utf8(path))
            return false;
    return true;
}

nlohmann::ordered_json drag_payload(const std::vector<std::string>* paths, int x, int y) {
    nlohmann::ordered_json payload;
    // A null pointer leaves the key out, while an empty list still writes "paths" as an empty
    // array.
    if (paths)
        payload["paths"] = *paths;
    nlohmann::ordered_json position;
    // Whole points, written as floating-point numbers.
    position["x"] = static_cast<double>(x);
    position["y"] = static_cast<double>(y);
    payload["position"] = std::move(position);
    return payload;
}

nlohmann::ordered_json scale_payload(int scale, int width, int height) {
    nlohmann::ordered_json payload;
    payload["scaleFactor"] = static_cast<double>(scale);
    payload["size"] = physical_size(width, height, scale);
    return payload;
}

void builtin_events::to_window(const std::string& window_label, std::string_view suffix, const event_payload& payload) {
    (void)m_bus.emit_filter(
        builtin_name(suffix), payload,
        [&](const EmitTarget& listener) { return hears_window_events(listener, window_label); });
}

void builtin_events::window_created(const std::string& window_label) {
    nlohmann::ordered_json payload;
    payload["label"] = window_label;
    (void)m_bus.emit(builtin_name("window-created"), payload);
}

void builtin_events::webview_created(const std::string& webview_label) {
    nlohmann::ordered_json payload;
    payload["label"] = webview_label;
    (void)m_bus.emit(builtin_name("webview-created"), payload);
}

void builtin_events::resized(const std::string& window_label, int width, int height, int scale) {
    auto& state = m_windows[window_label];
    // A resize also tells the scale the window started at, so that only a real change is a scale change.
    if (!state.scale)
        state.scale = scale;
    to_window(window_label, "resize", physical_size(width, height, scale));
}

void builtin_events::moved(const std::string& window_label, int x, int y, int scale) {
    auto& state = m_windows[window_label];
    // An empty optional never equals a value, so the first report for a window always counts as a
    // move. The comparison is in points, so a new scale at the same corner sends nothing.
    if (state.position == std::pair(x, y))
        return;
    state.position = std::pair(x, y);
    nlohmann::ordered_json position;
    // The event carries physical pixels: the point (10, 20) at scale 2 is sent as (20, 40).
    position["x"] = static_cast<std::int64_t>(x) * scale;
    position["y"] = static_cast<std::int64_t>(y) * scale;
    to_window(window_label, "move", position);
}

void builtin_events::focus_changed(const std::string& window_label, bool focused) {
    auto& state = m_windows[window_label];
    if (state.focused == focused)
        return;
    state.focused = focused;
    to_window(window_label, focused ? "focus" : "blur", nullptr);
}

void builtin_events::scale_changed(const std::string& window_label, int scale, int width, int height) {
    auto& state = m_windows[window_label];
    // The scale recorded by the first resize counts here, so a later report of that same scale
    // stays silent. Without any earlier resize, the first report is sent as a change.
    if (state.scale == scale)
        return;
    state.scale = scale;
    to_window(window_label, "scale-change", scale_payload(scale, width, height));
}

void builtin_events::theme_changed(const std::string& window_label, bool dark) {
    auto& state = m_windows[window_label];
    if (state.dark == dark)
        return;
    state.dark = dark;
    to_window(window_label, "theme-changed", nlohmann::ordered_json(dark ? "dark" : "light"));
}

// The event goes out whether or not the window may close, so a page holding it open learns of the
// request. "Any" listeners hear it too but do not hold the window.
bool builtin_events::close_requested(const std::string& window_label) {
    const std::string name = builtin_name("close-requested");
    // A bus that cannot answer holds nothing open.
    const bool prevented = m_bus.has_window_listener(name, window_label).value_or(false);
    to_window(window_label, "close-requested", nullptr);
    return !prevented;
}

void builtin_events::destroyed(const std::string& window_label) {
    to_window(window_label, "destroyed", nullptr);
    // Erased after the event so that a later window with the same label starts fresh; a leftover
    // position or focus could otherwise swallow its first report.
    m_windows.erase(window_label);
}

void builtin_events::file_drag(const std::string& label, const drag_step& drag) {
    auto& state = m_windows[label];
    // This target reaches the labelled kinds carrying this label, and "Any" listeners as well.
    const auto target = EmitTarget::any_label(label);
    using stage = drag_step::stage;
    switch (drag.step) {
    case stage::enter:
        // The verdict on the paths is kept for the whole drag, because the steps that follow
        // depend on it. Each enter replaces the verdict of the drag before.
        state.drag_refused = !acceptable_drag_paths(drag.paths);
        if (!state.drag_refused)
            (void)m_bus.emit_to(target, builtin_name("drag-enter"), drag_payload(&drag.paths, drag.x, drag.y));
        break;
    case stage::over:
        if (!state.drag_refused)
            (void)m_bus.emit_to(target, builtin_name("drag-over"), drag_payload(nullptr, drag.x, drag.y));
        break;
    case stage::drop:
        // The drop brings its own path list, so it is checked again even when the enter was
        // accepted.
        if (!state.drag_refused && acceptable_drag_paths(drag.paths))
            (void)m_bus.emit_to(target, builtin_name("drag-drop"), drag_payload(&drag.paths, drag.x, drag.y));
        // The drag ends here, and its refusal must not carry over to later steps.
        state.drag_refused = false;
        break;
    case stage::leave:
        if (!state.drag_refused)
            (void)m_bus.emit_to(target, builtin_name("drag-leave"), nullptr);
        state.drag_refused = false;
        break;
    }
}

} // namespace velmora::events
