// The label glob on any pattern and label. Checks: "*" matches every label, a label matches itself with its
// special characters put in brackets, and a pattern of "?" matches exactly the labels of that many characters
// when the label is well-formed UTF-8.

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"
#include "url/glob.hpp"
#include "url/utf8.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const std::string pattern = data.ConsumeRandomLengthString(64);
    const std::string label = data.ConsumeRemainingBytesAsString();

    (void)url::glob_match(pattern, label);
    fuzz::require(url::glob_match("*", label), "\"*\" matches every label");

    std::string literal;
    for (const char c : label)
        if (c == '*' || c == '?' || c == '[')
            literal.append("[").append(1, c).append("]");
        else
            literal.push_back(c);
    fuzz::require(url::glob_match(literal, label), "a label matches itself, escaped", literal);

    if (url::is_valid_utf8(label)) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < label.size(); ++count)
            (void)url::next_code_point(label, i);
        fuzz::require(url::glob_match(std::string(count, '?'), label), "one \"?\" per character matches");
        fuzz::require(!url::glob_match(std::string(count + 1, '?'), label), "one \"?\" too many does not match");
    }
    return 0;
}
