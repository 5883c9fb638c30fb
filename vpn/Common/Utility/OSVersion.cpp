/*
 * Builds a version record from three Gestalt queries and derives the other version texts and
 * checks from it. GetOsVersion sets the type to macOS on each call, so the checks that compare the
 * type with another family come out false, while the macOS checks go on to compare the numbers.
 * The remaining family checks are constants that read nothing. No state is kept between calls, so
 * asking several questions repeats the queries each time.
 */
#include "Common/Utility/OSVersion.h"

#include <cstring>

#include "Common/Utility/safe_string.h"
#include "Platform/Gestalt.h"

OsVersionInfo GetOsVersion()
{
    OsVersionInfo info;
    // Clearing the whole record also zeroes the unused tail of both texts. It relies on
    // OsVersionInfo staying a plain struct; a std::string member would be corrupted by it.
    memset(&info, 0, sizeof(info));
    info.type = OS_TYPE_MAC;
    // A failed selector leaves its number at 0; the status is not examined.
    int32_t value = 0;
    Platform::Gestalt(Platform::kGestaltSystemVersionMajor, &value);
    info.major = static_cast<uint32_t>(value);
    // Reset before each query, or a failed one would repeat the previous number, for instance the
    // major version as the minor.
    value = 0;
    Platform::Gestalt(Platform::kGestaltSystemVersionMinor, &value);
    info.minor = static_cast<uint32_t>(value);
    value = 0;
    Platform::Gestalt(Platform::kGestaltSystemVersionBugFix, &value);
    info.patch = static_cast<uint32_t>(value);
    safe_strlcpyA(info.name, "Mac OS X", sizeof(info.name));
    safe_snprintfA(info.versionText, sizeof(info.versionText), "%d.%d.%d", static_cast<int>(info.major),
                   static_cast<int>(info.minor), static_cast<int>(info.patch));
    return info;
}

bool CheckOsVersion(unsigned char, unsigned char) { return false; }

size_t GetOs_PlatformTypeString(char* buffer, unsigned int size)
{
    OsVersionInfo info = GetOsVersion();
    // The record is a local, so its text has to be copied out before returning.
    return safe_strlcpyA(buffer, info.name, size);
}

size_t GetOs_PlatformVersionString(char* buffer, unsigned int size)
{
    OsVersionInfo info = GetOsVersion();
    return safe_strlcpyA(buffer, info.versionText, size);
}

Version GetOsVersionID()
{
    OsVersionInfo info = GetOsVersion();
    // With major 14, minor 2 and patch 1 the text handed to Version is "14.2.1".
    std::string text =
        std::to_string(info.major) + "." + std::to_string(info.minor) + "." + std::to_string(info.patch);
    return Version(text, ".,");
}

std::string GetFriendlyOSInfo(const bool& useCurrent, const Version& version)
{
    const Version zero(std::string(), ".,");
    Version chosen = zero;
    // A non-zero version wins over useCurrent, and the running system is then not queried at all.
    if (version.compare(zero) != 0) {
        chosen = version;
    } else if (useCurrent) {
        chosen = GetOsVersionID();
    }
    std::string text = "macOS";
    // Reached with zero when no version was given and useCurrent is false, or when the running
    // version itself read as zero; the result is then plain "macOS".
    if (chosen.compare(zero) != 0) {
        text += " ";
        text += chosen.ToString(0, ".");
    }
    return text;
}

namespace {
bool MacAtLeast(uint32_t major, uint32_t minor)
{
    OsVersionInfo info = GetOsVersion();
    if (info.type != OS_TYPE_MAC) {
        return false;
    }
    // The minor counts only when the majors are equal. Against 10.9, version 11.0 passes on 11 >
    // 10 although its minor is lower, and 10.8 fails.
    return info.major > major || (info.major == major && info.minor >= minor);
}
}  // namespace

bool IsOs_UNKNOWN() { return GetOsVersion().type == OS_TYPE_UNKNOWN; }

bool IsOs_WIN32()
{
    uint32_t type = GetOsVersion().type;
    // The range covers the four Windows type values; the macOS type, 5, falls just outside it.
    return type >= 1 && type <= 4;
}

bool IsOs_WINNT_2000()
{
    OsVersionInfo info = GetOsVersion();
    return info.type == OS_TYPE_WINNT && info.major > 4;
}

bool IsOs_WINNT_2000_Only()
{
    OsVersionInfo info = GetOsVersion();
    return info.type == OS_TYPE_WINNT && info.major == 5 && info.minor == 0;
}

bool IsOs_MAC() { return GetOsVersion().type == OS_TYPE_MAC; }

// From 11 on every 10.x predicate holds, whatever the minor.
bool IsOS_MacOSX_10_9_OrGreater() { return MacAtLeast(10, 9); }
bool IsOS_MacOSX_10_10_OrGreater() { return MacAtLeast(10, 10); }
bool IsOS_MacOSX_10_11_OrGreater() { return MacAtLeast(10, 11); }
bool IsOS_MacOSX_10_12_OrGreater() { return MacAtLeast(10, 12); }
bool IsOS_MacOSX_10_13_OrGreater() { return MacAtLeast(10, 13); }
bool IsOS_MacOSX_10_15_OrGreater() { return MacAtLeast(10, 15); }

bool IsOS_MacOS_11_OrGreater()
{
    OsVersionInfo info = GetOsVersion();
    // Only the major is tested, so a system reporting itself as 10.16 fails here while it passes
    // the 10.15 check.
    return info.type == OS_TYPE_MAC && info.major > 10;
}

bool IsOS_MacOSX_With_ARP_Bug()
{
    OsVersionInfo info = GetOsVersion();
    // Matches exactly 10.9.0 and 10.9.1. A patch query that failed reads as 0 and so matches on
    // any 10.9.
    return info.type == OS_TYPE_MAC && info.major == 10 && info.minor == 9 && info.patch <= 1;
}

bool IsOs_LINUX() { return GetOsVersion().type == OS_TYPE_LINUX; }

bool IsOs_SOLARIS() { return GetOsVersion().type == OS_TYPE_SOLARIS; }

bool IsOs_WINNT_XP() { return false; }
bool IsOs_WINNT_XP_Only() { return false; }
bool IsOs_WINNT_XP_HomeEdition() { return false; }
bool IsOs_WINNT_2K3_Only() { return false; }
bool IsOs_Wow64() { return false; }
bool IsOs_Wow64_ARM64() { return false; }
bool IsOs_WIN_VISTA() { return false; }
bool IsOs_WIN_VISTA_Only() { return false; }
bool IsOs_WIN_7() { return false; }
bool IsOs_WIN_7_Only() { return false; }
bool IsOs_WIN_7_SP1() { return false; }
bool IsOs_WIN_8() { return false; }
bool IsOs_WIN_8_Only() { return false; }
bool IsOs_WIN_8Point10() { return false; }
bool IsOs_WIN_8Point10_Only() { return false; }
bool IsOs_WIN_10() { return false; }
bool IsOs_WIN_10_Only() { return false; }
bool IsOs_WIN_11() { return false; }
bool IsOs_WIN_11_Only() { return false; }
bool IsOs_WIN_Server() { return false; }
bool IsOs_LINUX_RedHat() { return false; }
bool IsOs_LINUX_RedHat_7_Only() { return false; }
bool IsOs_LINUX_Ubuntu() { return false; }
bool IsOs_LINUX_Ubuntu_1804_OrGreater() { return false; }
bool IsOs_PalmWebOS() { return false; }
bool IsOs_AppleIOS() { return false; }
bool IsOS_AppleIOS_7_OrGreater() { return false; }
bool IsOS_AppleIOS_10_OrGreater() { return false; }
bool IsOS_AppleIOS_12_OrGreater() { return false; }
bool IsOs_WindowsPhone() { return false; }
bool IsOs_Android() { return false; }
bool IsOs_ChromeOS() { return false; }
bool IsOsType_Mobile() { return false; }
