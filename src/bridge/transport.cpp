#include "bridge/transport.hpp"

#include "bridge/channel.hpp"
#include "platform/diagnostics.hpp"

namespace velmora::bridge {

namespace {

std::string not_allowed(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}
std::string plugin_not_found(std::string_view group) {
    return "plugin " + std::string(group) + " not found";
}
std::string command_not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

constexpr auto mismatch_report_interval = std::chrono::seconds(1);

// Neither key, nor what was tried: whoever reads standard error must not learn the secret.
std::string mismatch_line(std::size_t count) {
    if (count == 1)
        return "velmora: refused a command request that did not present this run's invoke key\n";
    return "velmora: refused " + std::to_string(count) +
           " command requests that did not present this run's invoke key\n";
}

} // namespace

std::string body_too_large_text() {
    return "request larger than " + std::to_string(platform::max_request_size) + " bytes";
}

namespace {

// A page sends call after call with the same Origin from the same top document: the last text of each read on
// this thread is kept with its reading, so a call parses neither again.
struct remembered_url {
    std::string text;
    std::optional<url::url> parsed;
    bool filled = false;
};

thread_local remembered_url last_origin;
thread_local remembered_url last_top_document;
thread_local remembered_url last_posting_document;

const std::optional<url::url>& parse_remembering(std::string_view text, remembered_url& last) {
    if (!last.filled || last.text != text) {
        last.parsed = url::parse(text);
        last.text.assign(text);
        last.filled = true;
    }
    return last.parsed;
}

bool is_remembered_url(std::string_view text) {
    return parse_remembering(text, last_origin).has_value();
}

bool sender_is_top_document(const url::url& sender, std::string_view top_document_url) {
    const auto& top = parse_remembering(top_document_url, last_top_document);
    // Compared as scheme, host and port, not as serialised origins: those are "null" for the shell's own scheme.
    return top && sender.scheme == top->scheme && sender.host == top->host && sender.port == top->port;
}

} // namespace

bool origin_matches_top_document(std::string_view origin, std::string_view top_document_url) {
    auto sender = url::parse(origin);
    return sender && sender_is_top_document(*sender, top_document_url);
}

transport::transport(transport_host& host, const access_table& access, url::url page_base_url, std::string invoke_key)
    : m_host(host), m_access(access), m_page_base_url(std::move(page_base_url)), m_invoke_key(std::move(invoke_key)),
      m_memory([this](std::chrono::milliseconds delay,
                      memory_return::task work) { m_host.run_on_main_after(delay, std::move(work)); },
               [this] { m_host.run_on_worker(&platform::release_freed_memory); }) {}

bool transport::presents_invoke_key(std::string_view key) const {
    // Constant time over the expected key's length, so timing does not reveal a matching prefix.
    unsigned char difference = key.size() == m_invoke_key.size() ? 0 : 1;
    for (std::size_t i = 0; i < m_invoke_key.size(); ++i)
        difference |= static_cast<unsigned char>(m_invoke_key[i] ^ (i < key.size() ? key[i] : 0));
    return difference == 0;
}

void transport::report_key_mismatch() {
    std::size_t count = 0;
    {
        std::lock_guard lock(m_mismatch_mutex);
        ++m_unreported_mismatches;
        auto now = std::chrono::steady_clock::now();
        if (now - m_last_report < mismatch_report_interval) {
            if (m_report_scheduled)
                return;
            m_report_scheduled = true;
            auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(mismatch_report_interval - (now - m_last_report));
            m_host.run_on_main_after(wait, [this] { flush_key_mismatches(); });
            return;
        }
        m_last_report = now;
        count = std::exchange(m_unreported_mismatches, 0);
    }
    platform::try_write_to_standard_error(mismatch_line(count));
}

void transport::flush_key_mismatches() {
    std::size_t count;
    {
        std::lock_guard lock(m_mismatch_mutex);
        m_report_scheduled = false;
        m_last_report = std::chrono::steady_clock::now();
        count = std::exchange(m_unreported_mismatches, 0);
    }
    if (count > 0)
        platform::try_write_to_standard_error(mismatch_line(count));
}

bool transport::admit_key(std::string_view key) {
    if (presents_invoke_key(key))
        return true;
    report_key_mismatch();
    return false;
}

void transport::handle_scheme_request(const std::string& webview_label, document_serial document,
                                      platform::scheme_request request,
                                      std::shared_ptr<platform::scheme_responder> reply) {
    if (auto early = answer_without_dispatch(request.method)) {
        reply->respond(std::move(*early));
        return;
    }
    if (!request.body_read_error.empty()) {
        reply->respond(plain_error_response("failed to read the request body: " + request.body_read_error));
        return;
    }
    if (!m_host.window_of(webview_label)) {
        reply->respond(plain_error_response("failed to acquire webview reference"));
        return;
    }
    // Only the top document may use the bridge. A request whose Origin is some other site's comes from a frame (or
    // from a document that is no longer shown) and is dropped unanswered, whatever key it carries. A missing or
    // unreadable Origin is left to the decoder, whose texts say what is wrong with it.
    // The Origin is parsed here once; the decoder only checks that it parses, and dispatch reuses this reading.
    // The reading is the one kept for this thread: used before the next request on it is read, it is not copied.
    const std::string* origin = find_header(request.headers, "Origin");
    const url::url* sender = nullptr;
    if (origin && is_visible_header_value(*origin)) {
        if (const auto& parsed = parse_remembering(*origin, last_origin))
            sender = &*parsed;
    }
    if (sender && !sender_is_top_document(*sender, request.top_document_url)) {
        reply->abandon();
        return;
    }
    if (request.body.size() > platform::max_request_size) {
        reply->respond(plain_error_response(body_too_large_text()));
        return;
    }
    if (request.body.size() < off_main_thread_size) {
        continue_scheme_request(webview_label, document, decode_scheme_request(std::move(request), &is_remembered_url),
                                sender, std::move(reply));
        return;
    }
    m_host.run_on_worker([this, webview_label, document, request = std::move(request),
                          sender = sender ? std::optional(*sender) : std::nullopt, reply = std::move(reply)]() mutable {
        const std::size_t size = request.body.size();
        auto decoded = decode_scheme_request(std::move(request));
        m_memory.note(size);
        m_host.run_on_main([this, webview_label, document, decoded = std::move(decoded), sender = std::move(sender),
                            reply = std::move(reply)]() mutable {
            if (!m_host.window_of(webview_label))
                return; // the responder, released, drops the request
            continue_scheme_request(webview_label, document, std::move(decoded), sender ? &*sender : nullptr,
                                    std::move(reply));
        });
    });
}

void transport::continue_scheme_request(const std::string& webview_label, document_serial document,
                                        std::expected<command_request, std::string> decoded, const url::url* sender,
                                        std::shared_ptr<platform::scheme_responder> reply) {
    if (!decoded) {
        reply->respond(plain_error_response(decoded.error()));
        return;
    }
    if (!admit_key(decoded->key)) {
        // No answer a page can read, but nothing kept either: the engine's request ends at once.
        reply->abandon();
        return;
    }
    // A decoded request had an Origin that parses, so the reading taken before decoding is there.
    // A document that went while its request was decoded on a worker has nobody left to act for.
    auto window = m_host.window_of(webview_label);
    if (!sender || !window || m_host.current_document(webview_label) != document) {
        reply->abandon();
        return;
    }
    auto answer = std::make_shared<responder>([this, reply = std::move(reply)](command_reply result) {
        auto response = scheme_reply(std::move(result));
        m_memory.note(response.body.size());
        reply->respond(std::move(response));
    });
    dispatch(std::move(*decoded), *sender, webview_label, *window, document, std::move(answer));
}

void transport::handle_message(const std::string& webview_label, document_serial document,
                               platform::ipc_message message) {
    // A sandboxed document has no origin to classify by; the scheme road refuses its "null" Origin the same way.
    if (message.opaque_origin)
        return;
    const std::optional<url::url>& origin = parse_remembering(message.document_url, last_posting_document);
    if (!origin || !m_host.window_of(webview_label))
        return;
    if (message.text.size() > platform::max_request_size) {
        m_host.run_script(webview_label, document, console_error_script("JSON error: " + body_too_large_text()));
        return;
    }
    if (message.text.size() < off_main_thread_size) {
        auto decoded = decode_fallback_message(message.text, std::move(message.document_url));
        continue_message(webview_label, document, *origin, std::move(decoded));
        return;
    }
    m_host.run_on_worker([this, webview_label, document, origin = *origin, message = std::move(message)]() mutable {
        auto decoded = decode_fallback_message(message.text, std::move(message.document_url));
        const std::size_t size = message.text.size();
        message.text = {};
        m_memory.note(size);
        m_host.run_on_main(
            [this, webview_label, document, origin = std::move(origin), decoded = std::move(decoded)]() mutable {
                if (m_host.window_of(webview_label))
                    continue_message(webview_label, document, origin, std::move(decoded));
            });
    });
}

void transport::continue_message(const std::string& webview_label, document_serial document, const url::url& origin,
                                 std::expected<command_request, std::string> decoded) {
    if (!decoded) {
        m_host.run_script(webview_label, document, console_error_script("JSON error: " + decoded.error()));
        return;
    }
    if (!admit_key(decoded->key))
        return;
    auto window = m_host.window_of(webview_label);
    if (!window || m_host.current_document(webview_label) != document)
        return;
    auto answer = std::make_shared<responder>(
        [this, webview_label, document, callback = decoded->callback, error = decoded->error](command_reply result) {
            auto script = fallback_reply_script(callback, error, result);
            m_memory.note(script.size());
            m_host.run_script(webview_label, document, std::move(script));
        });
    dispatch(std::move(*decoded), origin, webview_label, *window, document, std::move(answer));
}

void transport::dispatch(command_request request, const url::url& origin_url, const std::string& webview_label,
                         const std::string& window_label, document_serial document, std::shared_ptr<responder> answer) {
    request_origin origin = classify_origin(origin_url, m_page_base_url);

    command_name name = split_command_name(request.command);
    if (name.is_plugin && request.command != channel_fetch_command &&
        !m_access.admits(request.command, window_label, webview_label, origin)) {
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
    invocation call{
        name.command, std::move(request.payload), std::move(request.headers), webview_label, window_label, answer,
        document};
    // No exception may cross back into the engine's C frames: a command that throws fails like any other.
    try {
        if (!group->handle(call))
            answer->reject(command_not_found(name.command));
    } catch (const std::exception& failure) {
        answer->reject(failure.what());
    } catch (...) {
        answer->reject("the command failed");
    }
}

} // namespace velmora::bridge
