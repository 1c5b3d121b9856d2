#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "events/emit_target.hpp"
#include "events/event_scripts.hpp"
#include "events/page_host.hpp"

namespace velmora::events {

template <typename T = void> using result = std::expected<T, std::string>;

// An event's payload as the compact JSON text every page receives. From `nlohmann::json` object members come out
// sorted by key in byte order (what a page sends); from `nlohmann::ordered_json` they keep their order (the
// shell's own payload shapes, such as {"width":..,"height":..}). No payload at all is null.
class event_payload {
public:
    event_payload() : m_text("null") {}
    event_payload(std::nullptr_t) : event_payload() {}
    event_payload(const nlohmann::json& value);
    event_payload(const nlohmann::ordered_json& value);

    [[nodiscard]] const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// Why a request of a document the page no longer shows does nothing (after "runtime error: ").
inline constexpr std::string_view document_gone_text = "the page has moved on to another document";

// One registration: the target it listens for and its id. Ordered by id first, so a page's ids come out ascending.
struct listener_entry {
    listener_id id = 0;
    EmitTarget target;

    friend auto operator<=>(const listener_entry&, const listener_entry&) = default;
};

// The shell's half of the event bus: for each page (web view label), which listener ids wait for which event name
// and target, and the one listener-id counter. One lock guards both; it is never held while a script is handed to
// a page, and never while waiting for the main thread. Every operation may be called from any thread.
//
// The shell's own events (window resize, move, focus, close request and the rest) go out through the four shell
// operations below; each checks the event name first and fails with invalid_event_name_error(). Delivery writes
// one script per page that has matching listeners, never one per listener. An emission stops at the first page
// whose script cannot be handed over and fails with "runtime error: " and the reason; pages served before keep
// their delivery. A close request, for example, is decided and announced on the main thread like this:
//
//     const bool prevented = bus.has_window_listener("velmora://close-requested", label).value_or(false);
//     (void)bus.emit_filter("velmora://close-requested", nullptr, [&](const EmitTarget& t) {
//         return (t.kind == target_kind::window || t.kind == target_kind::webview_window) && t.label == label;
//     });
class EventBus {
public:
    // `first_id` is the first listener id handed out: 0 in the shell, near the wrap in tests.
    explicit EventBus(page_host& pages, listener_id first_id = 0);
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // The `listen` command from the page's document `document`: takes the next id, hands the page its registration
    // script, and only then records the entry, so any delivery that sees the entry is queued behind the
    // registration. When the script cannot be handed over, or that document is no longer the page's, the id stays
    // used and nothing is recorded.
    [[nodiscard]] result<listener_id> listen(const std::string& page, std::string_view event, const EmitTarget& target,
                                             std::uint32_t handler, bridge::document_serial document = 0);

    // The page now shows `document`: the entries of the one before leave the registry, and every delivery is meant
    // for the new one. Main thread, as the page commits it.
    void document_committed(const std::string& page, bridge::document_serial document);
    // Whether `document` is the one the page shows, as far as the bus has been told.
    [[nodiscard]] bool is_current(const std::string& page, bridge::document_serial document) const;

    // The `unlisten` command: forgets the entries with this id under this name, in every page. Unknown ids and
    // other names change nothing. Nothing is evaluated in the page.
    void unlisten(std::string_view event, listener_id id);

    // Every listener of the name, whatever its target.
    [[nodiscard]] result<> emit(std::string_view event, const event_payload& payload);

    // The listeners whose target is "Any" or that the target reaches (see reaches()); a target of kind "Any" is an
    // emit().
    [[nodiscard]] result<> emit_to(const EmitTarget& target, std::string_view event, const event_payload& payload);

    // The listeners whose target is "Any" or satisfies the predicate. The predicate runs under the bus's lock: it
    // must not call back into the bus.
    [[nodiscard]] result<> emit_filter(std::string_view event, const event_payload& payload,
                                       const std::function<bool(const EmitTarget&)>& hears);

    // Whether any page listens for the name with the target "Window" or "WebviewWindow" and exactly this label;
    // "Any" and "AnyLabel" do not count. A close request is held back while this is true.
    [[nodiscard]] result<bool> has_window_listener(std::string_view event, std::string_view window_label) const;

    // For tests and diagnostics: a copy of the registry, and the id the next `listen` will take.
    using name_map = std::map<std::string, std::set<listener_entry>, std::less<>>;
    using registry = std::map<std::string, name_map, std::less<>>;
    [[nodiscard]] registry snapshot() const;
    [[nodiscard]] listener_id next_listener_id() const;

private:
    [[nodiscard]] result<> deliver(std::string_view event, const event_payload& payload,
                                   const std::function<bool(const EmitTarget&)>& hears);

    page_host& m_pages;
    mutable std::mutex m_mutex;
    // Page label, then event name. A name's entry exists only while its set is non-empty, a page's only while it
    // has a name. Every entry belongs to the page's current document.
    registry m_listeners;
    // The document each page shows, once it has committed one.
    std::map<std::string, bridge::document_serial, std::less<>> m_documents;
    listener_id m_next_id;
};

} // namespace velmora::events
