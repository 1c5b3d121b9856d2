/*
 * Checks that Z85 encoding writes five characters for each four bytes, by exact text and by
 * length.
 */
#include "bridge/z85.hpp"

#include <array>
#include <gtest/gtest.h>

using velmora::bridge::z85_encode;

TEST(z85, encodes_the_published_test_vector) {
    constexpr std::array<std::uint8_t, 8> hello{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(hello), "HelloWorld");
}

TEST(z85, encodes_the_extremes_of_a_group) {
    // 0xFFFFFFFF has the base-85 digits 82, 23, 54, 12 and 0, written "%nSc0".
    constexpr std::array<std::uint8_t, 8> bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(z85_encode(bytes), "00000%nSc0");
}

TEST(z85, turns_sixteen_bytes_into_twenty_characters) {
    std::array<std::uint8_t, 16> bytes{};
    EXPECT_EQ(z85_encode(bytes).size(), 20u);
}
