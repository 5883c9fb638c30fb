/*
 * Checks the operating system version functions and the machine identifier lookup by overriding
 * the platform's values and reading them back through the public calls. Version overrides outlive
 * the call that sets them, so tests that use them share a fixture that resets the version
 * afterwards. The machine identifier test stands outside that fixture and replaces its own source
 * list at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "Common/Utility/MachineIDInfo.h"
#include "Common/Utility/OSVersion.h"
#include "Platform/Gestalt.h"
#include "Platform/MachineIdentity.h"
#include "support/ScopedTempDir.h"

namespace {
class OSVersionFixture : public ::testing::Test {
protected:
    // Runs even when an assertion has ended the test early, so an overridden version cannot leak
    // into the next test.
    void TearDown() override { Platform::ResetOSVersionForTesting(); }
};
}  // namespace

TEST_F(OSVersionFixture, TheBuildSettingIsACurrentRelease)
{
    // No override is set here, so the result must match the version constants fixed at build time.
    OsVersionInfo info = GetOsVersion();
    EXPECT_EQ(info.type, 5u);
    EXPECT_STREQ(info.name, "Mac OS X");
    EXPECT_EQ(std::string(info.versionText), std::to_string(VPN_MACOS_VERSION_MAJOR) + "." +
                                                 std::to_string(VPN_MACOS_VERSION_MINOR) + "." +
                                                 std::to_string(VPN_MACOS_VERSION_PATCH));
    EXPECT_TRUE(IsOS_MacOSX_10_12_OrGreater());
    EXPECT_TRUE(IsOS_MacOSX_10_15_OrGreater());
    EXPECT_TRUE(IsOs_MAC());
    EXPECT_FALSE(IsOs_LINUX());
    EXPECT_FALSE(IsOs_UNKNOWN());
    EXPECT_FALSE(IsOs_WIN32());
    EXPECT_FALSE(IsOs_LINUX_RedHat_7_Only());
    EXPECT_FALSE(IsOsType_Mobile());
    EXPECT_FALSE(CheckOsVersion(10, 15));
    int32_t value = 0;
    EXPECT_NE(Platform::Gestalt(0x12345678, &value), 0);
}

// One row of the version table. Rows are filled by position, so the order of the flags matters.
// 10.11 and 10.13 have no flag of their own; the test derives them from the others.
struct VersionCase {
    int32_t major, minor, patch;
    bool arpBug, v10_9, v10_10, v10_12, v10_15, v11;
};

class MacPredicates : public OSVersionFixture, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(MacPredicates, FollowTheVersion)
{
    const VersionCase& c = GetParam();
    Platform::SetOSVersionForTesting(c.major, c.minor, c.patch);
    EXPECT_EQ(IsOS_MacOSX_With_ARP_Bug(), c.arpBug);
    EXPECT_EQ(IsOS_MacOSX_10_9_OrGreater(), c.v10_9);
    EXPECT_EQ(IsOS_MacOSX_10_10_OrGreater(), c.v10_10);
    EXPECT_EQ(IsOS_MacOSX_10_11_OrGreater(), c.v10_12 || (c.major == 10 && c.minor == 11));
    EXPECT_EQ(IsOS_MacOSX_10_12_OrGreater(), c.v10_12);
    // The minor number counts only under major 10. 10.12.0 fails both halves, while 11.0.0 passes
    // through v10_15 although its minor number is 0.
    EXPECT_EQ(IsOS_MacOSX_10_13_OrGreater(), c.v10_15 || (c.major == 10 && c.minor >= 13));
    EXPECT_EQ(IsOS_MacOSX_10_15_OrGreater(), c.v10_15);
    EXPECT_EQ(IsOS_MacOS_11_OrGreater(), c.v11);
}

// The rows sit at the edges: 10.9.1 and 10.9.2 differ only in the ARP flag, and 10.8.5 shows that
// older releases do not have it either.
INSTANTIATE_TEST_SUITE_P(Versions, MacPredicates,
                         ::testing::Values(VersionCase{10, 9, 1, true, true, false, false, false, false},
                                           VersionCase{10, 9, 2, false, true, false, false, false, false},
                                           VersionCase{10, 8, 5, false, false, false, false, false, false},
                                           VersionCase{10, 12, 0, false, true, true, true, false, false},
                                           VersionCase{10, 15, 7, false, true, true, true, true, false},
                                           VersionCase{11, 0, 0, false, true, true, true, true, true},
                                           VersionCase{13, 4, 1, false, true, true, true, true, true}));

TEST_F(OSVersionFixture, TextsAndFriendlyName)
{
    Platform::SetOSVersionForTesting(10, 15, 7);
    EXPECT_STREQ(GetOsVersion().versionText, "10.15.7");
    char small[4];
    // Four bytes hold "Mac" and the terminator. The result equals the buffer size when the text is
    // cut, but is the plain text length, 8, when it fits.
    EXPECT_EQ(GetOs_PlatformTypeString(small, sizeof(small)), 4u);
    EXPECT_STREQ(small, "Mac");
    char big[64];
    EXPECT_EQ(GetOs_PlatformTypeString(big, sizeof(big)), 8u);
    EXPECT_STREQ(big, "Mac OS X");
    EXPECT_EQ(GetOs_PlatformVersionString(big, sizeof(big)), 7u);
    EXPECT_STREQ(big, "10.15.7");

    Platform::SetOSVersionForTesting(13, 4, 1);
    EXPECT_EQ(GetOsVersionID().ToString(0, "."), "13.4.1");
    bool current = true;
    bool notCurrent = false;
    // An empty version and "0.0" both count as not given: the running version is then used if the
    // flag is true, and otherwise the name stands alone.
    EXPECT_EQ(GetFriendlyOSInfo(current, Version("", ".,")), "macOS 13.4.1");
    EXPECT_EQ(GetFriendlyOSInfo(notCurrent, Version("", ".,")), "macOS");
    EXPECT_EQ(GetFriendlyOSInfo(notCurrent, Version("13.1", ".,")), "macOS 13.1");
    EXPECT_EQ(GetFriendlyOSInfo(current, Version("0.0", ".,")), "macOS 13.4.1");
    EXPECT_EQ(GetFriendlyOSInfo(notCurrent, Version("0.0", ".,")), "macOS");
}

TEST(MachineID, FirstNonEmptySourceWins)
{
    ScopedTempDir dir;
    // A source holding only whitespace counts as empty, so the lookup moves on past it, just as it
    // does past the missing file.
    ASSERT_TRUE(WriteFileBytes(dir.file("serial"), " \n"));
    ASSERT_TRUE(WriteFileBytes(dir.file("machine-id"), "0123abcd\n"));
    Platform::SetSerialNumberSourcesForTesting(
        {dir.file("missing"), dir.file("serial"), dir.file("machine-id")});
    std::string id = "stale";
    EXPECT_TRUE(MachineIDInfo::GetMachineID(id));
    EXPECT_EQ(id, "0123abcd");

    // The source list is unchanged, yet the new content is found, so the files are read again on
    // each lookup. The earlier source now wins.
    ASSERT_TRUE(WriteFileBytes(dir.file("serial"), "C02XYZ\n"));
    EXPECT_TRUE(MachineIDInfo::GetMachineID(id));
    EXPECT_EQ(id, "C02XYZ");

    // A platform device without a serial number.
    Platform::SetSerialNumberSourcesForTesting({dir.file("missing")});
    // The old value proves that a failed lookup clears the output instead of leaving it untouched.
    id = "stale";
    EXPECT_FALSE(MachineIDInfo::GetMachineID(id));
    EXPECT_EQ(id, "");
    Platform::SetSerialNumberSourcesForTesting({});
}
