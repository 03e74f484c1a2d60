/*
 * Checks how a product version text is split into version and build number, and that the running
 * build has both.
 */
#include "app/utils/package_info.h"

#include <gtest/gtest.h>

TEST(PackageInfo, SplitsProductVersionAtPlus) {
    // Without a plus the whole text is the version: "2.1" gives "2.1" and an empty build number.
    const struct {
        const char* product;
        const char* version;
        const char* build;
    } cases[] = {{"1.0.7+103", "1.0.7", "103"}, {"2.1", "2.1", ""}, {"", "", ""}};
    for (const auto& c : cases) {
        const auto info = package_info::fromProductVersion(c.product);
        EXPECT_EQ(info.version, c.version) << c.product;
        EXPECT_EQ(info.buildNumber, c.build) << c.product;
    }
}

TEST(PackageInfo, BuildVersionIsKept) {
    package_info::initPackageInfo();
    EXPECT_FALSE(package_info::packageInfo().version.isEmpty());
    EXPECT_FALSE(package_info::packageInfo().buildNumber.isEmpty());
}
