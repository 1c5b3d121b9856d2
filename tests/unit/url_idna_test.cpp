// The host step must read every host as the web engine does: the engine runs ICU's UTS #46 with the URL Standard's
// options. A host the two read differently would let the access check judge one host while the page loads another.
// The WPT host files supply the inputs; their expected outputs follow a newer Unicode than the system's ICU, so the
// reference here is ICU itself, called through its own C++ interface.

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/idna.h>
#include <unicode/unistr.h>

#include "url/url_detail.hpp"

namespace {

std::optional<std::string> icu_reference(const std::string& input) {
    UErrorCode status = U_ZERO_ERROR;
    static const std::unique_ptr<icu::IDNA> idna(icu::IDNA::createUTS46Instance(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
        status));
    if (!idna || U_FAILURE(status))
        return std::nullopt;
    icu::UnicodeString out;
    icu::IDNAInfo info;
    idna->nameToASCII(icu::UnicodeString::fromUTF8(input), out, info, status);
    // CheckHyphens and VerifyDnsLength are off in the URL Standard.
    const std::uint32_t fatal =
        info.getErrors() &
        ~std::uint32_t{UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                       UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4};
    if (U_FAILURE(status) || fatal != 0 || out.isEmpty())
        return std::nullopt;
    std::string text;
    out.toUTF8String(text);
    return text;
}

// Script strings may hold lone surrogates, which a URL reads as U+FFFD (a USVString); the JSON reader refuses them,
// so they become U+FFFD before parsing.
std::string with_lone_surrogates_replaced(const std::string& json) {
    const auto unit_at = [&](std::size_t i) -> long {
        if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u')
            return -1;
        return std::stol(json.substr(i + 2, 4), nullptr, 16);
    };
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size();) {
        if (json[i] != '\\') {
            out.push_back(json[i++]);
            continue;
        }
        const long unit = unit_at(i);
        if (unit >= 0xd800 && unit <= 0xdbff) {
            const long next = unit_at(i + 6);
            if (next >= 0xdc00 && next <= 0xdfff) {
                out.append(json, i, 12);
                i += 12;
                continue;
            }
        }
        if (unit >= 0xd800 && unit <= 0xdfff) {
            out += "\\ufffd";
            i += 6;
            continue;
        }
        out.append(json, i, 2);
        i += 2;
    }
    return out;
}

std::string shown(const std::optional<std::string>& host) {
    return host ? "\"" + *host + "\"" : "failure";
}

void expect_agreement_on_every_input(const char* file_name) {
    std::ifstream file(std::string(VELMORA_PROJECT_TESTDATA_DIR "/wpt/") + file_name + ".json");
    ASSERT_TRUE(file) << "cannot open " << file_name;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto data = nlohmann::json::parse(with_lone_surrogates_replaced(text));

    int total = 0;
    int agreed = 0;
    for (const auto& c : data) {
        if (!c.is_object())
            continue;
        ++total;
        const std::string input = c.at("input").get<std::string>();
        const auto ours = velmora::url::detail::domain_to_ascii(input);
        const auto icu = icu_reference(input);
        if (ours == icu)
            ++agreed;
        else
            ADD_FAILURE() << file_name << ": <" << input << ">: shell gives " << shown(ours) << ", ICU gives "
                          << shown(icu);
    }
    EXPECT_GT(total, 0);
    std::cout << file_name << ": " << agreed << " of " << total << " hosts agree with ICU\n";
}

TEST(url_idna, reads_every_host_of_toascii_as_icu_does) {
    expect_agreement_on_every_input("toascii");
}

TEST(url_idna, reads_every_host_of_idna_test_v2_as_icu_does) {
    expect_agreement_on_every_input("IdnaTestV2");
}

} // namespace
