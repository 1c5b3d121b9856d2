#include "bridge/fast_json.hpp"

#include <cmath>
#include <cstring>

#include <simdjson.h>

#include "bridge/request.hpp"

namespace velmora::bridge {

namespace {

// UTF-8 of U+D800..U+DFFF. The reference reader refuses an escaped lone surrogate; whether this parser does is not
// something to rely on.
bool holds_surrogate(std::string_view text) {
    const char* at = text.data();
    const char* end = at + text.size();
    while ((at = static_cast<const char*>(std::memchr(at, '\xED', static_cast<std::size_t>(end - at))))) {
        if (end - at >= 2 && static_cast<unsigned char>(at[1]) >= 0xA0)
            return true;
        ++at;
    }
    return false;
}

struct conversion {
    // "-0" is an integer to the reference reader, read here as the same 0 as "0", which it keeps as unsigned.
    bool may_hold_negative_zero;

    // Recursion is bounded: the caller has refused anything nested deeper than max_json_depth.
    bool convert(simdjson::dom::element element, nlohmann::json& out) const;
};

bool conversion::convert(simdjson::dom::element element, nlohmann::json& out) const {
    using type = simdjson::dom::element_type;
    switch (element.type()) {
    case type::ARRAY: {
        out = nlohmann::json::array();
        auto& items = out.get_ref<nlohmann::json::array_t&>();
        const simdjson::dom::array array(element);
        items.reserve(array.size() == 0xFFFFFF ? 0 : array.size());
        for (simdjson::dom::element child : array)
            if (!convert(child, items.emplace_back()))
                return false;
        return true;
    }
    case type::OBJECT: {
        out = nlohmann::json::object();
        auto& fields = out.get_ref<nlohmann::json::object_t&>();
        for (simdjson::dom::key_value_pair field : simdjson::dom::object(element)) {
            if (holds_surrogate(field.key))
                return false;
            // A repeated key keeps its last value, as the reference reader does.
            if (!convert(field.value, fields[std::string(field.key)]))
                return false;
        }
        return true;
    }
    case type::STRING: {
        const std::string_view text(element);
        if (holds_surrogate(text))
            return false;
        out = std::string(text);
        return true;
    }
    case type::INT64: {
        const std::int64_t value(element);
        if (value == 0 && may_hold_negative_zero)
            return false;
        // The reference reader keeps a non-negative integer as unsigned.
        if (value >= 0)
            out = static_cast<std::uint64_t>(value);
        else
            out = value;
        return true;
    }
    case type::UINT64:
        out = std::uint64_t(element);
        return true;
    case type::DOUBLE: {
        const double value(element);
        // Negative zeros, big integers and overflows may be read otherwise by the reference reader.
        if (!std::isfinite(value) || (value == 0 && std::signbit(value)))
            return false;
        out = value;
        return true;
    }
    case type::BOOL:
        out = bool(element);
        return true;
    case type::NULL_VALUE:
        out = nullptr;
        return true;
    }
    return false;
}

} // namespace

std::optional<nlohmann::json> read_json_fast(std::string_view text) {
    // Each thread keeps a parser for small texts, the calls of every page, so that they cost no allocation of its
    // buffers; a larger text gets a fresh one, whose buffers, sized to it, go with it.
    thread_local simdjson::dom::parser kept;
    std::optional<simdjson::dom::parser> fresh;
    simdjson::dom::parser& parser = text.size() < fast_json_kept_size ? kept : fresh.emplace();
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    const conversion reading{text.find("-0") != std::string_view::npos};
    nlohmann::json out;
    if (!reading.convert(root, out))
        return std::nullopt;
    return out;
}

} // namespace velmora::bridge
