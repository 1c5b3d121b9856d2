// The shell's own share of a bridge call, without the engine: decoding a request on each road, writing the reply,
// for a small call and for the large messages of the bridge benchmark. Prints figures; never passes or fails.

#include <cstdio>
#include <string>

#include "bridge/memory_return.hpp"
#include "bridge/reply.hpp"
#include "bridge/request.hpp"
#include "platform/memory.hpp"

#include "bench_timing.hpp"

using velmora::bench::median_microseconds;

namespace {

using namespace velmora;

// The request a page's bridge sends on the scheme road, with the headers the engine adds.
platform::scheme_request scheme_request(const std::string& body) {
    platform::scheme_request request;
    request.method = "POST";
    // "%3A" and "%7C" are the percent-encoded ":" and "|", so the path spells plugin:app|version,
    // the command that message() below writes in plain form.
    request.path = "/plugin%3Aapp%7Cversion";
    request.headers = {{"Origin", "https://app.velmora.example"},
                       {"Referer", "https://app.velmora.example/"},
                       {"Accept", "*/*"},
                       {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)"},
                       {"Content-Type", "application/json"},
                       {"Velmora-Callback", "2717220877"},
                       {"Velmora-Error", "1378761261"},
                       {"Velmora-Invoke-Key", "!)/tCA.CB?S<v/9o$Cbj"}};
    request.body.assign(body.begin(), body.end());
    request.top_document_url = "https://app.velmora.example/";
    return request;
}

// Splices payload in as JSON text without quoting it, so the caller must pass valid JSON: "{}"
// ends up as "payload":{} in the message.
std::string message(const std::string& payload) {
    return R"({"__velmoraInvokeKey":"!)/tCA.CB?S<v/9o$Cbj","cmd":"plugin:app|version","callback":2717220877,)"
           R"("error":1378761261,"payload":)" +
           payload + R"(,"options":{"customProtocolIpcBlocked":true}})";
}

} // namespace

int main() {
    // As the shell sets its allocator up.
    platform::keep_freed_memory_until_released();
    // The text is 1,048,587 bytes long: 2^20 letters and the 11 characters of the object around
    // them.
    const std::string big = R"({"data":")" + std::string(1 << 20, 'x') + R"("})";
    bool sink = false;
    // The request is built anew inside the timed body because it is moved into the decoder, so the
    // scheme road figures include filling in the headers and copying the body. The closure holds
    // its own copy of the text and shares sink with main.
    const auto decode = [&](const std::string& body) {
        return [&, body] {
            auto request = scheme_request(body);
            sink ^= bridge::decode_scheme_request(std::move(request)).has_value();
        };
    };
    // Here the text is passed as it stands, so the timed body builds no request; message() has run
    // before the clock starts.
    const auto decode_message = [&](const std::string& text) {
        return [&, text] { sink ^= bridge::decode_fallback_message(text, "https://app.velmora.example/").has_value(); };
    };
    // An odd number of runs has an exact middle: 100001 sorted times yield the one at index 50000.
    std::printf("scheme road, decode a small request ({}): %.2f us (median of 100001)\n",
                median_microseconds(100001, decode("{}")));
    std::printf("scheme road, decode a 1 MiB string argument: %.0f us (median of 51)\n",
                median_microseconds(51, decode(big)));
    std::printf("message road, decode a small message: %.2f us (median of 100001)\n",
                median_microseconds(100001, decode_message(message("{}"))));
    std::printf("message road, decode a 1 MiB string argument: %.0f us (median of 51)\n",
                median_microseconds(51, decode_message(message(big))));

    std::printf("scheme road, write a small JSON reply: %.2f us (median of 100001)\n", median_microseconds(100001, [&] {
                    sink ^= bridge::scheme_reply(bridge::reply_json{"\"1.0.0\""}).body.empty();
                }));
    // 4,194,304 bytes, each 7, allocated outside the timed bodies. Being const, it cannot be moved
    // from, so each run copies it into a fresh reply on both roads.
    const bridge::bytes blob(4 << 20, 7);
    std::printf("scheme road, write a 4 MiB bytes reply (with the copy of the bytes): %.0f us (median of 51)\n",
                median_microseconds(
                    51, [&] { sink ^= bridge::scheme_reply(bridge::reply_bytes{blob}).body.empty(); }));
    std::printf(
        "message road, write a small JSON reply script: %.2f us (median of 100001)\n",
        median_microseconds(
            100001, [&] { sink ^= bridge::fallback_reply_script(1, 2, bridge::reply_json{"\"1.0.0\""}).empty(); }));
    std::printf("message road, write a 4 MiB bytes reply script: %.0f us (median of 21)\n",
                median_microseconds(
                    21, [&] { sink ^= bridge::fallback_reply_script(1, 2, bridge::reply_bytes{blob}).empty(); }));
    // Both arms are 0, so the exit status does not depend on what the calls returned.
    return sink ? 0 : 0;
}
