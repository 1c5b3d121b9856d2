/*
 * Converts event targets to and from their JSON form and decides which listeners a sent target
 * reaches. One table of kind names serves reading, writing and the error text, so the three agree.
 * Reading settles the kind first, since the kind determines whether a label is required.
 */
#include "events/emit_target.hpp"

#include <array>
#include <utility>

#include "bridge/arguments.hpp"
#include "bridge/reply.hpp"

namespace velmora::events {

namespace {

// The order here is also the order in which the unknown-kind error lists the names. A new kind
// needs an entry, or kind_name() reports it as "Any".
constexpr std::array<std::pair<std::string_view, target_kind>, 6> kinds{{
    {"Any", target_kind::any},
    {"AnyLabel", target_kind::any_label},
    {"App", target_kind::app},
    {"Window", target_kind::window},
    {"Webview", target_kind::webview},
    {"WebviewWindow", target_kind::webview_window},
}};

std::string missing_field(std::string_view name) {
    return "missing field `" + std::string(name) + "`";
}

std::string unknown_kind(std::string_view text) {
    std::string names;
    for (const auto& [name, kind] : kinds)
        names += (names.empty() ? "`" : ", `") + std::string(name) + "`";
    return "unknown variant `" + std::string(text) + "`, expected one of " + names;
}

} // namespace

std::string_view kind_name(target_kind kind) {
    for (const auto& [name, k] : kinds)
        if (k == kind)
            return name;
    return "Any";
}

bool has_label(target_kind kind) {
    return kind != target_kind::any && kind != target_kind::app;
}

std::expected<EmitTarget, std::string> read_emit_target(const nlohmann::json& value) {
    if (!value.is_object())
        return std::unexpected("type must be object, but is " + std::string(value.type_name()));
    const auto kind_member = value.find("kind");
    if (kind_member == value.end())
        return std::unexpected(missing_field("kind"));
    auto kind_text = bridge::read_value<std::string>(*kind_member);
    if (!kind_text)
        return std::unexpected(kind_text.error());
    // Points into the static table, so the result stays valid after the lambda returns; null means
    // that no name matched exactly, case included.
    const auto* found = [&]() -> const std::pair<std::string_view, target_kind>* {
        for (const auto& entry : kinds)
            if (entry.first == *kind_text)
                return &entry;
        return nullptr;
    }();
    if (!found)
        return std::unexpected(unknown_kind(*kind_text));

    EmitTarget target{found->second, {}};
    // The label stays empty for these kinds even if the JSON has one, so two "App" targets always
    // compare equal.
    if (!has_label(target.kind))
        return target;
    const auto label_member = value.find("label");
    if (label_member == value.end())
        return std::unexpected(missing_field("label"));
    auto label = bridge::read_value<std::string>(*label_member);
    if (!label)
        return std::unexpected(label.error());
    target.label = std::move(*label);
    return target;
}

std::string target_json(const EmitTarget& target) {
    nlohmann::ordered_json out;
    out["kind"] = kind_name(target.kind);
    if (has_label(target.kind))
        out["label"] = target.label;
    return bridge::json_text(out);
}

bool reaches(const EmitTarget& sent_to, const EmitTarget& listener) {
    // Settles "Any" on both sides first, so the switch below compares only the other kinds.
    if (sent_to.kind == target_kind::any || listener.kind == target_kind::any)
        return true;
    switch (sent_to.kind) {
    case target_kind::app:
        return listener.kind == target_kind::app;
    case target_kind::any_label:
        return has_label(listener.kind) && listener.label == sent_to.label;
    case target_kind::window:
    case target_kind::webview:
    case target_kind::webview_window:
        // The kind matters as well as the label: an event for window "main" reaches "Window" and
        // "AnyLabel" listeners labelled "main", but not a "Webview" listener with that label.
        return (listener.kind == sent_to.kind || listener.kind == target_kind::any_label) &&
               listener.label == sent_to.label;
    case target_kind::any:
        break;
    }
    return true;
}

} // namespace velmora::events
