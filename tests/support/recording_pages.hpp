#pragma once

// Shared by the unit tests and the fuzz targets, so it uses no test framework.

#include <expected>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "events/page_host.hpp"

namespace velmora::test_support {

// Stands in for the application core: a fixed list of pages, and every script handed to one of them, in order.
// A page named to refuse() cannot take scripts, like a web view that is going away.
class recording_pages final : public events::page_host {
public:
    explicit recording_pages(std::vector<std::string> labels) : m_labels(std::move(labels)) {}

    std::vector<std::string> page_labels() const override {
        std::lock_guard lock(m_mutex);
        return m_labels;
    }

    std::expected<void, std::string> evaluate_in_page(const std::string& page, bridge::document_serial document,
                                                      std::string script) override {
        std::lock_guard lock(m_mutex);
        if (m_refusing.contains(page))
            return std::unexpected("webview `" + page + "` not found");
        m_scripts.emplace_back(page, std::move(script));
        m_documents.push_back(document);
        return {};
    }

    void refuse(const std::string& page) {
        std::lock_guard lock(m_mutex);
        m_refusing.insert(page);
    }
    void accept(const std::string& page) {
        std::lock_guard lock(m_mutex);
        m_refusing.erase(page);
    }
    bool refuses(const std::string& page) const {
        std::lock_guard lock(m_mutex);
        return m_refusing.contains(page);
    }

    // The scripts handed over since the last call.
    std::vector<std::pair<std::string, std::string>> take() {
        std::lock_guard lock(m_mutex);
        m_documents.clear();
        return std::exchange(m_scripts, {});
    }
    // The documents those scripts were meant for, in the same order; read before take().
    std::vector<bridge::document_serial> documents() const {
        std::lock_guard lock(m_mutex);
        return m_documents;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_labels;
    std::set<std::string> m_refusing;
    std::vector<std::pair<std::string, std::string>> m_scripts;
    std::vector<bridge::document_serial> m_documents;
};

} // namespace velmora::test_support
