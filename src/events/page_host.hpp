#pragma once

#include <expected>
#include <string>
#include <vector>

#include "bridge/document.hpp"

namespace velmora::events {

// What the event bus needs of the shell to reach pages: which web views exist, and a way to hand one a script.
// The application core implements it; tests use a recording double.
class page_host {
public:
    virtual ~page_host() = default;

    // The labels of the web views that exist now. Any thread.
    [[nodiscard]] virtual std::vector<std::string> page_labels() const = 0;

    // Queues the script for the page's main frame, to be evaluated on the main thread after every script queued
    // for it before (at once when called there), and only if the page still shows that document then. Any thread;
    // never waits for the main thread. Fails with the reason when the script cannot be handed over, for example
    // because the web view is gone.
    [[nodiscard]] virtual std::expected<void, std::string>
    evaluate_in_page(const std::string& page, bridge::document_serial document, std::string script) = 0;
};

} // namespace velmora::events
