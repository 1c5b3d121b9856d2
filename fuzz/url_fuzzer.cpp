// The URL parser on any input, with and without a base. Checks: a parsed URL's serialisation parses again to the
// same serialisation and the same components, and every host it keeps parses as a host of its own.

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"
#include "url/url.hpp"

using namespace velmora;

namespace {

void check_round_trip(const url::url& parsed) {
    const std::string href = parsed.href();
    const auto again = url::parse(href);
    if (!again)
        fuzz::fail("a serialised URL parses again", href);
    fuzz::require(again->href() == href, "a serialised URL serialises the same", href + "\n" + again->href());
    fuzz::require(again->origin() == parsed.origin(), "a serialised URL keeps its origin", href);
    fuzz::require(again->host == parsed.host && again->port == parsed.port && again->path == parsed.path &&
                      again->query == parsed.query && again->fragment == parsed.fragment,
                  "a serialised URL keeps its components", href);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const std::string base_text = data.ConsumeBool() ? data.ConsumeRandomLengthString(64) : std::string();
    const std::string input = data.ConsumeRemainingBytesAsString();

    std::optional<url::url> base;
    if (!base_text.empty()) {
        base = url::parse(base_text);
        if (base)
            check_round_trip(*base);
    }
    const auto parsed = url::parse(input, base ? &*base : nullptr);
    if (!parsed)
        return 0;
    check_round_trip(*parsed);
    if (parsed->host && !parsed->host->empty() && url::is_special_scheme(parsed->scheme)) {
        const auto host = url::parse_host(*parsed->host, false);
        fuzz::require(host && *host == *parsed->host, "a parsed host parses to itself", *parsed->host);
    }
    return 0;
}
