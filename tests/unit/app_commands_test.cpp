/*
 * Checks how package_kind() maps the program's package marker to a short name, and what the
 * shipped marker gives.
 */
#include "app_info/app_commands.hpp"

#include <gtest/gtest.h>

using velmora::commands::package_kind;

TEST(package_kind, reads_the_three_letters_of_the_marker) {
    struct kind_case {
        const char* marker;
        const char* kind;
    };
    // The marker must match whole. Lower-case letters, a fourth letter or a different beginning
    // give "app", the same answer as UNK and DMG, so "app" alone does not tell a known marker from
    // an unknown one.
    const kind_case cases[] = {
        {"VELMORA_PACKAGE_TAG_VAR_UNK", "app"},
        {"VELMORA_PACKAGE_TAG_VAR_DEB", "deb"},
        {"VELMORA_PACKAGE_TAG_VAR_RPM", "rpm"},
        {"VELMORA_PACKAGE_TAG_VAR_APP", "appimage"},
        {"VELMORA_PACKAGE_TAG_VAR_MSI", "msi"},
        {"VELMORA_PACKAGE_TAG_VAR_NSS", "nsis"},
        {"VELMORA_PACKAGE_TAG_VAR_DMG", "app"},
        {"VELMORA_PACKAGE_TAG_VAR_deb", "app"},
        {"VELMORA_PACKAGE_TAG_VAR_DEBX", "app"},
        {"OTHER___PACKAGE_TAG_VAR_DEB", "app"},
        {"", "app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        EXPECT_EQ(package_kind(c.marker), c.kind);
    }
}

TEST(package_kind, of_the_shipped_program_is_app) {
    EXPECT_EQ(velmora::commands::package_marker(), "VELMORA_PACKAGE_TAG_VAR_UNK");
    EXPECT_EQ(package_kind(velmora::commands::package_marker()), "app");
}
