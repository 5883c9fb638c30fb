#pragma once
// Stands in for CoreServices' Gestalt version selectors on macOS.
//
// Provides: the major, minor and patch numbers of a macOS-equivalent system
// version, read through Gestalt with the selectors 'sys1', 'sys2' and 'sys3'.
// The version is a build setting (VPN_MACOS_VERSION_MAJOR, _MINOR, _PATCH,
// default a current release), so that every version-dependent branch takes
// the path it takes on a current Mac. Tests can set an older version at run
// time to reach the older branches.
//
// Leaves out: every other Gestalt selector, and any reading of the running
// kernel's own version.

#include <cstdint>

#ifndef VPN_MACOS_VERSION_MAJOR
#define VPN_MACOS_VERSION_MAJOR 14
#endif
#ifndef VPN_MACOS_VERSION_MINOR
#define VPN_MACOS_VERSION_MINOR 5
#endif
#ifndef VPN_MACOS_VERSION_PATCH
#define VPN_MACOS_VERSION_PATCH 0
#endif

namespace Platform {

constexpr uint32_t kGestaltSystemVersionMajor = 0x73797331;  // 'sys1'
constexpr uint32_t kGestaltSystemVersionMinor = 0x73797332;  // 'sys2'
constexpr uint32_t kGestaltSystemVersionBugFix = 0x73797333;  // 'sys3'
constexpr int kGestaltUndefSelectorErr = -5551;

// Sets *response for a known selector and returns 0; an unknown selector or
// a null response gives kGestaltUndefSelectorErr and leaves it alone.
int Gestalt(uint32_t selector, int32_t* response);

// Test seam: the version Gestalt reports from now on, for every thread.
void SetOSVersionForTesting(int32_t major, int32_t minor, int32_t patch);
// Back to the build setting.
void ResetOSVersionForTesting();

}  // namespace Platform
