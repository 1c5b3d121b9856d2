#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/document.hpp"
#include "bridge/reply.hpp"
#include "bridge/request.hpp"

namespace velmora::bridge {

// Answers one request exactly once, from any thread; later answers are ignored.
class responder {
public:
    using sink = std::move_only_function<void(command_reply)>;
    explicit responder(sink deliver) : m_deliver(std::move(deliver)) {}
    responder(const responder&) = delete;
    responder& operator=(const responder&) = delete;
    // A command that lost its responder without answering must not leave the page waiting for ever.
    ~responder() {
        if (!m_used.test())
            reject(unanswered_text);
    }

    static constexpr std::string_view unanswered_text = "the command ended without an answer";

    void reply(command_reply answer) {
        if (m_used.test_and_set())
            return;
        m_deliver(std::move(answer));
    }
    void resolve(const nlohmann::json& value) { reply(json_reply(value)); }
    void resolve(const nlohmann::ordered_json& value) { reply(json_reply(value)); }
    void resolve_bytes(bytes data) { reply(reply_bytes{std::move(data)}); }
    void reject(std::string_view text) { reply(error_reply(text)); }
    // A computed answer: its value, or its error as the rejection.
    template <typename T> void settle(std::expected<T, std::string> result) {
        if (!result)
            return reject(result.error());
        if constexpr (std::is_same_v<T, command_reply>)
            reply(std::move(*result));
        else
            resolve(*result);
    }
    [[nodiscard]] bool used() const { return m_used.test(); }

private:
    std::atomic_flag m_used;
    sink m_deliver;
};

// One admitted request as a command group receives it.
struct invocation {
    std::string command; // the part after "|"
    body payload;
    header_list headers;
    std::string webview_label;
    std::string window_label;
    std::shared_ptr<responder> respond;
    // The document that sent the request, as it was shown when the request arrived.
    document_serial document = 0;
};

// Runs a command body on the worker pool. A body that throws answers its request with the failure's text: the
// worker carries on, and the page is not left waiting.
template <typename Pool, typename Body> void spawn_command(Pool& pool, std::shared_ptr<responder> respond, Body body) {
    pool.spawn([respond = std::move(respond), body = std::move(body)]() mutable {
        try {
            body();
        } catch (const std::exception& failure) {
            respond->reject(failure.what());
        } catch (...) {
            respond->reject("the command failed");
        }
    });
}

class command_group {
public:
    virtual ~command_group() = default;
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Installed in every page, wrapped, in installation order; empty for none.
    [[nodiscard]] virtual std::string page_script() const { return {}; }
    // Runs once, when the group is installed at start-up; an error stops the start-up.
    [[nodiscard]] virtual std::expected<void, std::string> initialize() { return {}; }
    // False when the group has no such command; the transport answers "Command ... not found".
    [[nodiscard]] virtual bool handle(invocation& call) = 0;
    virtual void on_page_load(const std::string& /*webview_label*/, bool /*finished*/, const std::string& /*uri*/) {}
    [[nodiscard]] virtual bool allow_navigation(const std::string& /*webview_label*/, const std::string& /*uri*/) {
        return true;
    }
};

} // namespace velmora::bridge
