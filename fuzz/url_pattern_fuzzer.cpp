// The URL Pattern constructor and matcher on any constructor string and URL. Checks: the access check's test() on
// a parsed URL agrees with exec() on the URL's text, and a match reports the URL's own components.

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"
#include "url/url_pattern.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    url::url_pattern_options options;
    options.ignore_case = data.ConsumeBool();
    const std::string constructor = data.ConsumeRandomLengthString(128);
    const std::string input = data.ConsumeRemainingBytesAsString();

    (void)url::url_pattern::parse_constructor_string(constructor);
    const auto pattern = url::url_pattern::create(std::string_view(constructor), std::nullopt, options);
    if (!pattern)
        return 0;
    (void)pattern->has_regexp_groups();

    const auto executed = pattern->exec(input);
    if (!executed)
        return 0; // out of steps: an error, as intended
    const auto parsed = url::parse(input);
    if (parsed)
        fuzz::require(pattern->test(*parsed) == executed->has_value(), "test() on the parsed URL agrees with exec()",
                      constructor + "\n" + input);
    if (*executed) {
        fuzz::require(parsed.has_value(), "only a URL that parses can match");
        fuzz::require((*executed)->hostname.input == parsed->host.value_or(""), "a match reports the URL's host");
        fuzz::require((*executed)->pathname.input == parsed->pathname(), "a match reports the URL's path");
    }
    return 0;
}
