#include "bridge/transport.hpp"

#include <cstdio>

#include "bridge/channel.hpp"
#include "platform/diagnostics.hpp"

namespace velmora::bridge {

namespace {

std::string not_allowed(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }
std::string plugin_not_found(std::string_view group) { return "plugin " + std::string(group) + " not found"; }
std::string command_not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// One line, and neither key: whoever reads standard error must not learn the secret or what was tried.
void report_key_mismatch() {
    platform::write_to_standard_error("velmora: refused a command request that did not present this run's invoke key\n");
}

} // namespace

transport::transport(transport_host& host, const access_table& access, url::url page_base_url, std::string invoke_key)
    : m_host(host), m_access(access), m_page_base_url(std::move(page_base_url)), m_invoke_key(std::move(invoke_key)) {}

bool transport::presents_invoke_key(std::string_view key) const {
    // Constant time over the expected key's length, so timing does not reveal a matching prefix.
    unsigned char difference = key.size() == m_invoke_key.size() ? 0 : 1;
    for (std::size_t i = 0; i < m_invoke_key.size(); ++i)
        difference |= static_cast<unsigned char>(m_invoke_key[i] ^ (i < key.size() ? key[i] : 0));
    return difference == 0;
}

void transport::handle_scheme_request(const std::string& webview_label, const scheme_request& request,
                                      scheme_reply_sink reply) {
    if (auto early = answer_without_dispatch(request.method)) {
        reply(std::move(*early));
        return;
    }
    auto window = m_host.window_of(webview_label);
    if (!window) {
        reply(plain_error_response("failed to acquire webview reference"));
        return;
    }
    auto decoded = decode_scheme_request(request);
    if (!decoded) {
        reply(plain_error_response(decoded.error()));
        return;
    }
    auto origin = url::parse(decoded->origin); // the decoder has checked that it parses
    if (!origin)
        return;
    auto answer = std::make_shared<responder>(
        [reply = std::move(reply)](command_reply result) mutable { reply(scheme_reply(result)); });
    dispatch(std::move(*decoded), *origin, webview_label, *window, std::move(answer));
}

void transport::handle_message(const std::string& webview_label, std::string_view text, std::string_view frame_uri) {
    auto origin = url::parse(frame_uri);
    auto window = m_host.window_of(webview_label);
    if (!origin || !window)
        return;
    auto decoded = decode_fallback_message(text, std::string(frame_uri));
    if (!decoded) {
        m_host.run_script(webview_label, console_error_script("JSON error: " + decoded.error()));
        return;
    }
    auto answer = std::make_shared<responder>(
        [this, webview_label, callback = decoded->callback, error = decoded->error](command_reply result) {
            m_host.run_script(webview_label, fallback_reply_script(callback, error, result));
        });
    dispatch(std::move(*decoded), *origin, webview_label, *window, std::move(answer));
}

void transport::dispatch(command_request request, const url::url& origin_url, const std::string& webview_label,
                         const std::string& window_label, std::shared_ptr<responder> answer) {
    request_origin origin = classify_origin(origin_url, m_page_base_url);

    if (!presents_invoke_key(request.key)) {
        report_key_mismatch();
        return;
    }

    command_name name = split_command_name(request.command);
    if (name.is_plugin && request.command != channel_fetch_command &&
        !m_access.check(request.command, window_label, webview_label, origin)) {
        answer->reject(not_allowed(request.command));
        return;
    }
    if (!name.is_plugin) {
        answer->reject(command_not_found(request.command));
        return;
    }
    command_group* group = m_host.find_group(name.group);
    if (!group) {
        answer->reject(plugin_not_found(name.group));
        return;
    }
    invocation call{name.command, std::move(request.payload), std::move(request.headers), webview_label,
                    window_label, answer};
    // No exception may cross back into the engine's C frames: a command that throws fails like any other.
    try {
        if (!group->handle(call))
            answer->reject(command_not_found(name.command));
    } catch (const std::exception& failure) {
        answer->reject(failure.what());
    }
}

} // namespace velmora::bridge
