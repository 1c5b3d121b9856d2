// Page JSON on any text, as it stands and padded with trailing spaces past the size the fast reader's kept parser
// takes. Checks: the shell's reader gives what the reference reader gives, the same value with the same kind of
// number at every place, or the same error text.

#include <string>

#include "bridge/fast_json.hpp"
#include "bridge/request.hpp"
#include "fuzz_support.hpp"
#include "same_json.hpp"

using namespace velmora;

namespace {

void check(const std::string& text) {
    const auto value = bridge::parse_page_json(text);
    if (bridge::json_nesting_depth(text) > bridge::max_json_depth)
        return;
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(bytes), size);
    check(text);
    if (text.size() < bridge::fast_json_kept_size) {
        text.resize(bridge::fast_json_kept_size, ' ');
        check(text);
    }
    return 0;
}
