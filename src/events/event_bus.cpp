/*
 * Keeps the registry of page listeners and delivers events by handing scripts to the pages.
 * Listeners are stored by page, then event name, then id and target, beside the serial of each
 * page's latest committed document. Registration and delivery both carry a document serial, which
 * ties a script to the document it was made for. One mutex guards the registry, the serials and
 * the id counter, and it is not held while scripts are handed to the page host.
 */
#include "events/event_bus.hpp"

#include <utility>
#include <vector>

#include "bridge/reply.hpp"
#include "events/event_name.hpp"

namespace velmora::events {

namespace {

std::string runtime_error(std::string_view reason) {
    return "runtime error: " + std::string(reason);
}

} // namespace

// The value becomes text once, here, and the script for each page reuses that text.
event_payload::event_payload(const nlohmann::json& value) : m_text(bridge::json_text(value)) {}
event_payload::event_payload(const nlohmann::ordered_json& value) : m_text(bridge::json_text(value)) {}

EventBus::EventBus(page_host& pages, listener_id first_id) : m_pages(pages), m_next_id(first_id) {}

namespace {

// Serial 0 stands for a page with no recorded commit. The caller must hold the mutex.
bridge::document_serial document_of(const std::map<std::string, bridge::document_serial, std::less<>>& documents,
                                    std::string_view page) {
    const auto found = documents.find(page);
    return found == documents.end() ? 0 : found->second;
}

} // namespace

result<listener_id> EventBus::listen(const std::string& page, std::string_view event, const EmitTarget& target,
                                     std::uint32_t handler, bridge::document_serial document) {
    if (!is_valid_event_name(event))
        return std::unexpected(invalid_event_name_error(event));
    listener_id id;
    {
        std::lock_guard lock(m_mutex);
        // Unsigned arithmetic: 4294967295 is followed by 0.
        id = m_next_id++;
    }
    // The script is handed over before the entry exists, so no delivery for this entry can be
    // handed over ahead of its registration. If this fails, nothing is stored, but the id is used
    // up.
    if (auto handed = m_pages.evaluate_in_page(page, document, registration_script(event, id, target, handler));
        !handed)
        return std::unexpected(runtime_error(handed.error()));
    std::lock_guard lock(m_mutex);
    // Checked with the entry's insertion under one lock: a commit either came first and refuses it here, or comes
    // after and takes it away with the rest. The registration script of a gone document is dropped unevaluated.
    if (document_of(m_documents, page) != document)
        return std::unexpected(runtime_error(document_gone_text));
    auto& names = m_listeners[page];
    // The key string is built only for a page's first listener to this event; later ones join the
    // existing set.
    auto entry = names.find(event);
    if (entry == names.end())
        entry = names.emplace(std::string(event), std::set<listener_entry>{}).first;
    entry->second.insert(listener_entry{id, target});
    return id;
}

// Listeners belong to a document, so a commit clears the page's entries in the same locked step
// that records the new serial. That is what lets listen() detect a registration that arrives too
// late.
void EventBus::document_committed(const std::string& page, bridge::document_serial document) {
    std::lock_guard lock(m_mutex);
    m_documents.insert_or_assign(page, document);
    m_listeners.erase(page);
}

bool EventBus::is_current(const std::string& page, bridge::document_serial document) const {
    std::lock_guard lock(m_mutex);
    return document_of(m_documents, page) == document;
}

// Looks through every page, since the id alone does not tell which page holds it. An unknown id or
// event changes nothing.
void EventBus::unlisten(std::string_view event, listener_id id) {
    std::lock_guard lock(m_mutex);
    for (auto page = m_listeners.begin(); page != m_listeners.end();) {
        auto& names = page->second;
        if (auto entry = names.find(event); entry != names.end()) {
            // Removes every entry with this id, because after the counter wraps one id can stand
            // under several targets.
            std::erase_if(entry->second, [id](const listener_entry& listener) { return listener.id == id; });
            if (entry->second.empty())
                names.erase(entry);
        }
        // Drops pages left without events; erase() returns the next iterator, so the loop never
        // advances an invalid one.
        page = names.empty() ? m_listeners.erase(page) : std::next(page);
    }
}

result<> EventBus::emit(std::string_view event, const event_payload& payload) {
    return emit_filter(
        event, payload, [](const EmitTarget&) { return true; });
}

result<> EventBus::emit_to(const EmitTarget& target, std::string_view event, const event_payload& payload) {
    if (target.kind == target_kind::any)
        return emit(event, payload);
    return emit_filter(event, payload, [&target](const EmitTarget& listener) { return reaches(target, listener); });
}

// The predicate runs with the registry lock held, so it should be brief and not call back into the
// bus. It is not asked about "Any" listeners, which hear every event.
result<> EventBus::emit_filter(std::string_view event, const event_payload& payload,
                               const std::function<bool(const EmitTarget&)>& hears) {
    if (!is_valid_event_name(event))
        return std::unexpected(invalid_event_name_error(event));
    return deliver(event, payload, hears);
}

// Only listeners that name the window count; "Any" and "AnyLabel" are passed over although they
// may hear the event.
result<bool> EventBus::has_window_listener(std::string_view event, std::string_view window_label) const {
    if (!is_valid_event_name(event))
        return std::unexpected(invalid_event_name_error(event));
    std::lock_guard lock(m_mutex);
    for (const auto& [page, names] : m_listeners) {
        const auto entry = names.find(event);
        if (entry == names.end())
            continue;
        for (const auto& listener : entry->second) {
            const auto kind = listener.target.kind;
            if ((kind == target_kind::window || kind == target_kind::webview_window) &&
                listener.target.label == window_label)
                return true;
        }
    }
    return false;
}

result<> EventBus::deliver(std::string_view event, const event_payload& payload,
                           const std::function<bool(const EmitTarget&)>& hears) {
    // The pages that exist now; entries of pages that are gone stay in the registry but get no script.
    const std::vector<std::string> pages = m_pages.page_labels();
    // The page pointer refers into the local list of labels, which must stay unchanged until the
    // scripts are handed over.
    struct page_script {
        const std::string* page;
        bridge::document_serial document;
        std::string script;
    };
    std::vector<page_script> scripts;
    {
        // The ids and the document serial are read under one lock, so they belong together. If a
        // commit follows before the handover, the script still carries the old serial.
        std::lock_guard lock(m_mutex);
        std::vector<listener_id> ids;
        for (const auto& page : pages) {
            const auto names = m_listeners.find(page);
            if (names == m_listeners.end())
                continue;
            const auto entry = names->second.find(event);
            if (entry == names->second.end())
                continue;
            ids.clear();
            for (const auto& listener : entry->second) {
                // Entries are ordered by id: after a wrap one id could stand under two targets, and a page must
                // still run each listener once.
                if (!ids.empty() && ids.back() == listener.id)
                    continue;
                if (listener.target.kind == target_kind::any || hears(listener.target))
                    ids.push_back(listener.id);
            }
            if (!ids.empty())
                scripts.push_back({&page, document_of(m_documents, page), delivery_script(event, payload.text(), ids)});
        }
    }
    // The first failure ends the loop: pages earlier in the list already have their script, later
    // ones get none.
    for (auto& [page, document, script] : scripts)
        if (auto handed = m_pages.evaluate_in_page(*page, document, std::move(script)); !handed)
            return std::unexpected(runtime_error(handed.error()));
    return {};
}

// Returns a copy made under the lock, so the caller can read it while listeners come and go.
EventBus::registry EventBus::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_listeners;
}

// Reads the counter without reserving the id; a listen() from elsewhere may take it next.
listener_id EventBus::next_listener_id() const {
    std::lock_guard lock(m_mutex);
    return m_next_id;
}

} // namespace velmora::events
