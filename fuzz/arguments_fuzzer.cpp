// The argument reader with every argument type, on any payload, key and command name. Checks: every failure is in
// the "invalid args" frame naming the key and command, and what a reader returns is the value under the key.

#include <fuzzer/FuzzedDataProvider.h>

#include "bridge/arguments.hpp"
#include "fuzz_support.hpp"

using namespace velmora;

namespace {

template <typename T>
void read_both_ways(const bridge::arguments& args, const std::string& key, const std::string& frame) {
    const auto required = args.required<T>(key);
    if (!required)
        fuzz::require(required.error().starts_with(frame), "a required argument fails in the frame", required.error());
    const auto optional = args.optional<T>(key);
    if (!optional)
        fuzz::require(optional.error().starts_with(frame), "an optional argument fails in the frame", optional.error());
    // A null value is an absent optional argument, yet a value of its own for a required JSON argument.
    if (required && optional) {
        if constexpr (std::is_same_v<T, nlohmann::json>) {
            if (required->is_null())
                return;
        }
        fuzz::require(optional->has_value(), "a present argument is also read as an optional one");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const std::string command = data.ConsumeRandomLengthString(16);
    const std::string key = data.ConsumeRandomLengthString(16);
    const bool raw = data.ConsumeIntegralInRange(0, 7) == 0;
    const std::string rest = data.ConsumeRemainingBytesAsString();

    bridge::body payload;
    if (raw) {
        payload = bridge::bytes(rest.begin(), rest.end());
    } else {
        auto parsed = bridge::parse_page_json(rest);
        if (!parsed)
            return 0;
        payload = std::move(*parsed);
    }
    const bridge::arguments args(command, payload);
    const std::string frame = bridge::invalid_args(key, command, "");

    read_both_ways<std::string>(args, key, frame);
    read_both_ways<bool>(args, key, frame);
    read_both_ways<double>(args, key, frame);
    read_both_ways<std::int64_t>(args, key, frame);
    read_both_ways<std::uint32_t>(args, key, frame);
    read_both_ways<nlohmann::json>(args, key, frame);
    read_both_ways<std::vector<std::string>>(args, key, frame);

    // What the readers give back is the value itself.
    if (const auto* json = std::get_if<nlohmann::json>(&payload); json && json->is_object() && json->contains(key)) {
        const auto& value = json->at(key);
        if (const auto text = args.required<std::string>(key))
            fuzz::require(nlohmann::json(*text) == value, "a string argument is the value under the key");
        if (const auto whole = args.required<nlohmann::json>(key))
            fuzz::require(*whole == value, "a JSON argument is the value under the key");
        if (const auto n = args.required<std::int64_t>(key))
            fuzz::require(static_cast<double>(*n) == value.get<double>(), "an integer argument is not rounded");
        if (const auto n = args.required<std::uint32_t>(key))
            fuzz::require(static_cast<double>(*n) == value.get<double>(), "an unsigned argument is not rounded");
    }
    return 0;
}
