#pragma once
// Which operating system and version the program runs on. One portable
// interface over several platform families; here the record always says
// macOS, the version comes from the Gestalt stand-in (Platform/Gestalt.h)
// and the predicates of the other families are false. Nothing is cached:
// every predicate reads the version afresh. All functions are reentrant.

#include <cstdint>
#include <string>

#include "Common/Utility/Version.h"

struct OsVersionInfo {
    uint32_t type;  // 0 unknown, 1-4 Windows (3 NT), 5 macOS, 6 Linux, 7 Solaris
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
    char name[64];  // "Mac OS X"
    char versionText[256];  // "%d.%d.%d" of major, minor, patch
};

enum : uint32_t
{
    OS_TYPE_UNKNOWN = 0,
    OS_TYPE_WINNT = 3,
    OS_TYPE_MAC = 5,
    OS_TYPE_LINUX = 6,
    OS_TYPE_SOLARIS = 7
};

OsVersionInfo GetOsVersion();
bool CheckOsVersion(unsigned char major, unsigned char minor);
// Copy the record's name / version text with safe_strlcpyA and return its result.
size_t GetOs_PlatformTypeString(char* buffer, unsigned int size);
size_t GetOs_PlatformVersionString(char* buffer, unsigned int size);
// major.minor.patch as a three-component Version.
Version GetOsVersionID();
// "macOS", followed by " " and the version unless it is zero: version when
// it is not zero, else the running version when useCurrent is true.
std::string GetFriendlyOSInfo(const bool& useCurrent, const Version& version);

bool IsOs_UNKNOWN();
bool IsOs_WIN32();
bool IsOs_WINNT_2000();
bool IsOs_WINNT_2000_Only();
bool IsOs_MAC();
bool IsOS_MacOSX_10_9_OrGreater();
bool IsOS_MacOSX_10_10_OrGreater();
bool IsOS_MacOSX_10_11_OrGreater();
bool IsOS_MacOSX_10_12_OrGreater();
bool IsOS_MacOSX_10_13_OrGreater();
bool IsOS_MacOSX_10_15_OrGreater();
bool IsOS_MacOS_11_OrGreater();
bool IsOS_MacOSX_With_ARP_Bug();
bool IsOs_LINUX();
bool IsOs_SOLARIS();

// Families and versions this platform never is.
bool IsOs_WINNT_XP();
bool IsOs_WINNT_XP_Only();
bool IsOs_WINNT_XP_HomeEdition();
bool IsOs_WINNT_2K3_Only();
bool IsOs_Wow64();
bool IsOs_Wow64_ARM64();
bool IsOs_WIN_VISTA();
bool IsOs_WIN_VISTA_Only();
bool IsOs_WIN_7();
bool IsOs_WIN_7_Only();
bool IsOs_WIN_7_SP1();
bool IsOs_WIN_8();
bool IsOs_WIN_8_Only();
bool IsOs_WIN_8Point10();
bool IsOs_WIN_8Point10_Only();
bool IsOs_WIN_10();
bool IsOs_WIN_10_Only();
bool IsOs_WIN_11();
bool IsOs_WIN_11_Only();
bool IsOs_WIN_Server();
bool IsOs_LINUX_RedHat();
bool IsOs_LINUX_RedHat_7_Only();
bool IsOs_LINUX_Ubuntu();
bool IsOs_LINUX_Ubuntu_1804_OrGreater();
bool IsOs_PalmWebOS();
bool IsOs_AppleIOS();
bool IsOS_AppleIOS_7_OrGreater();
bool IsOS_AppleIOS_10_OrGreater();
bool IsOS_AppleIOS_12_OrGreater();
bool IsOs_WindowsPhone();
bool IsOs_Android();
bool IsOs_ChromeOS();
bool IsOsType_Mobile();
