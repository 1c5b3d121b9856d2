#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/access.hpp"
#include "bridge/command_group.hpp"
#include "bridge/reply.hpp"
#include "bridge/request.hpp"
#include "url/url.hpp"

namespace velmora::bridge {

// What the transport needs from the application core. Called on the main thread, except run_script, which any
// thread may call.
class transport_host {
public:
    virtual ~transport_host() = default;
    [[nodiscard]] virtual std::optional<std::string> window_of(const std::string& webview_label) const = 0;
    [[nodiscard]] virtual command_group* find_group(std::string_view name) const = 0;
    // Evaluates a script in the web view at once on the main thread, else queued there in order.
    virtual void run_script(const std::string& webview_label, std::string script) = 0;
};

// Both roads into one dispatcher: key check, origin classification, access check, group lookup.
class transport {
public:
    using scheme_reply_sink = std::move_only_function<void(scheme_response)>;

    transport(transport_host& host, const access_table& access, url::url page_base_url, std::string invoke_key);

    // The "ipc" scheme road; `reply` may be called from any thread, at most once.
    void handle_scheme_request(const std::string& webview_label, const scheme_request& request,
                               scheme_reply_sink reply);
    // The message road: a text posted by a page of the web view whose current URL is `frame_uri`.
    void handle_message(const std::string& webview_label, std::string_view text, std::string_view frame_uri);

private:
    void dispatch(command_request request, const url::url& origin_url, const std::string& webview_label,
                  const std::string& window_label, std::shared_ptr<responder> answer);
    [[nodiscard]] bool presents_invoke_key(std::string_view key) const;

    transport_host& m_host;
    const access_table& m_access;
    url::url m_page_base_url;
    std::string m_invoke_key;
};

} // namespace velmora::bridge
