// The scheme road's decoder on any method, path, headers and body. Checks: a decoded request carries the key it
// was given, and no error text repeats the invoke key.

#include <fuzzer/FuzzedDataProvider.h>

#include "bridge/reply.hpp"
#include "bridge/request.hpp"
#include "fuzz_support.hpp"

using namespace velmora;

namespace {

// Builds a request from fuzzer data, decodes it and compares the outcome with answers worked out
// beforehand. Header names lean towards those listed here, some in two casings, and header_value
// often pairs them with a fitting value so that inputs get past the first checks. The body takes
// whatever bytes the other fields leave. A refused request has its error text searched for the
// key; an accepted one has its key and command compared.
constexpr const char* k_header_names[] = {"Content-Type",  "Velmora-Invoke-Key", "Origin", "Velmora-Callback",
                                          "Velmora-Error", "velmora-invoke-key", "origin", "Velmora-Channel-Id",
                                          "content-type",  "Velmora-Response"};
constexpr const char* k_content_types[] = {"application/json", "application/octet-stream", "text/plain",
                                           "application/json; charset=utf-8"};

std::string header_value(FuzzedDataProvider& data, std::string_view name) {
    // One draw in four gives a value that suits the name, the rest give up to 64 arbitrary bytes.
    // Once the input is used up the draw is 0, so the fitting value is chosen.
    switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0:
        if (name == "Velmora-Invoke-Key" || name == "velmora-invoke-key")
            return std::string(fuzz::k_invoke_key);
        if (name == "Content-Type" || name == "content-type")
            return data.PickValueInArray(k_content_types);
        if (name == "Origin" || name == "origin")
            return "https://app.velmora.example";
        return std::to_string(data.ConsumeIntegral<std::uint32_t>());
    default:
        return data.ConsumeRandomLengthString(64);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    bridge::scheme_request request;
    request.method = data.ConsumeBool() ? "POST" : data.ConsumeRandomLengthString(8);
    request.path = "/" + data.ConsumeRandomLengthString(64);
    const int header_count = data.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < header_count; ++i) {
        std::string name =
            data.ConsumeBool() ? data.PickValueInArray(k_header_names) : data.ConsumeRandomLengthString(16);
        std::string value = header_value(data, name);
        // The name is moved only now because header_value had to read it first.
        request.headers.push_back({std::move(name), std::move(value)});
    }
    const auto rest = data.ConsumeRemainingBytes<std::uint8_t>();
    request.body.assign(rest.begin(), rest.end());

    // Everything an error text may quote, which is everything but the invoke key header's values. The body is the
    // page's own: a parse error quotes what it last read.
    std::string quotable = request.path + std::string(request.body.begin(), request.body.end()) + "\n";
    // Each header is looked up in a list of its own, so find_header itself decides which values
    // count as the key. The newlines stop neighbouring pieces from joining into something that
    // resembles part of it.
    for (const auto& h : request.headers) {
        quotable += h.name + "\n";
        if (!bridge::find_header({h}, bridge::invoke_key_header))
            quotable += h.value + "\n";
    }
    // The pointer refers into the request, which is moved away below, so the key is copied first;
    // a request without the header expects an empty key.
    const std::string* key = bridge::find_header(request.headers, bridge::invoke_key_header);
    const std::string expected_key = key ? *key : std::string();
    const std::string expected_command = bridge::decode_command_path(request.path);

    (void)bridge::answer_without_dispatch(request.method);
    auto decoded = bridge::decode_scheme_request(std::move(request));
    if (!decoded) {
        if (fuzz::holds_part_of_key(decoded.error()) && !fuzz::holds_part_of_key(quotable))
            fuzz::fail("an error text repeats the invoke key", decoded.error());
        (void)bridge::plain_error_response(decoded.error());
        return 0;
    }
    fuzz::require(decoded->key == expected_key, "the decoded key is the header's");
    fuzz::require(decoded->command == expected_command, "the command is the decoded path");
    return 0;
}
