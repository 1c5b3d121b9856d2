// Page JSON on any text, padded with trailing spaces to the size from which the fast reader takes it. Checks: the
// shell's reader gives what the reference reader gives, the same value with the same kind of number at every
// place, or the same error text.

#include <string>

#include "bridge/request.hpp"
#include "fuzz_support.hpp"
#include "same_json.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(bytes), size);
    if (text.size() < bridge::fast_json_size)
        text.resize(bridge::fast_json_size, ' ');
    const auto value = bridge::parse_page_json(text);
    if (bridge::json_nesting_depth(text) > bridge::max_json_depth)
        return 0;
    std::expected<nlohmann::json, std::string> reference;
    try {
        reference = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        reference = std::unexpected(bridge::json_reader_text(e));
    }
    fuzz::require(value.has_value() == reference.has_value(), "both readers accept or both refuse", text);
    if (value)
        fuzz::require(test_support::same_json(*value, *reference), "both readers give the same value", text);
    else
        fuzz::require(value.error() == reference.error(), "both readers give the same error", text);
    return 0;
}
