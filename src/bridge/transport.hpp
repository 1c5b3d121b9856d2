#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/access.hpp"
#include "bridge/command_group.hpp"
#include "bridge/memory_return.hpp"
#include "bridge/reply.hpp"
#include "bridge/request.hpp"
#include "platform/ipc_types.hpp"
#include "url/url.hpp"

namespace velmora::bridge {

// What the transport needs from the application core. Called on the main thread, except run_script, run_on_main
// and run_on_main_after, which any thread may call.
class transport_host {
public:
    using task = std::move_only_function<void()>;
    virtual ~transport_host() = default;
    [[nodiscard]] virtual std::optional<std::string> window_of(const std::string& webview_label) const = 0;
    [[nodiscard]] virtual command_group* find_group(std::string_view name) const = 0;
    // The document the web view shows now.
    [[nodiscard]] virtual document_serial current_document(const std::string& webview_label) const = 0;
    // Evaluates a script in the web view at once on the main thread, else queued there in order; dropped there when
    // the view no longer shows that document.
    virtual void run_script(const std::string& webview_label, document_serial document, std::string script) = 0;
    virtual void run_on_worker(task work) = 0;
    virtual void run_on_main(task work) = 0;
    virtual void run_on_main_after(std::chrono::milliseconds delay, task work) = 0;
};

// The URL scheme the page's transport script sends commands to.
inline constexpr std::string_view ipc_scheme = "ipc";

// Bodies and messages above this size are parsed on a worker: the main thread keeps drawing and answering.
inline constexpr std::size_t off_main_thread_size = 256 * 1024;

// The texts for a body or message above platform::max_request_size.
[[nodiscard]] std::string body_too_large_text();

// Whether a request whose Origin header is `origin` can come from the web view's top document at `top_document_url`.
// Frames of other origins share the scheme, and a stale document may still be sending while the next one commits.
[[nodiscard]] bool origin_matches_top_document(std::string_view origin, std::string_view top_document_url);

// Both roads into one dispatcher: key check, origin classification, access check, group lookup.
class transport {
public:
    transport(transport_host& host, const access_table& access, url::url page_base_url, std::string invoke_key);

    // The "ipc" scheme road; the responder may be used from any thread, once. `document` is the one the web view
    // shows as the request arrives: a request still on its way when another document commits is dropped.
    void handle_scheme_request(const std::string& webview_label, document_serial document,
                               platform::scheme_request request, std::shared_ptr<platform::scheme_responder> reply);
    // The message road: a text posted by the top document of the web view.
    void handle_message(const std::string& webview_label, document_serial document, platform::ipc_message message);

private:
    void continue_scheme_request(const std::string& webview_label, document_serial document,
                                 std::expected<command_request, std::string> decoded, const url::url* sender,
                                 std::shared_ptr<platform::scheme_responder> reply);
    void continue_message(const std::string& webview_label, document_serial document, const url::url& origin,
                          std::expected<command_request, std::string> decoded);
    // False when the request presented a wrong key: it then gets no answer at all.
    [[nodiscard]] bool admit_key(std::string_view key);
    void dispatch(command_request request, const url::url& origin_url, const std::string& webview_label,
                  const std::string& window_label, document_serial document, std::shared_ptr<responder> answer);
    [[nodiscard]] bool presents_invoke_key(std::string_view key) const;

    transport_host& m_host;
    const access_table& m_access;
    url::url m_page_base_url;
    std::string m_invoke_key;
    memory_return m_memory;

    // Key mismatches are reported at most once a second: a page can send them far faster than anyone reads.
    std::mutex m_mismatch_mutex;
    std::chrono::steady_clock::time_point m_last_report{};
    std::size_t m_unreported_mismatches = 0;
    bool m_report_scheduled = false;
    void report_key_mismatch();
    void flush_key_mismatches();
};

} // namespace velmora::bridge
