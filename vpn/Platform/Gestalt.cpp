#include "Platform/Gestalt.h"

#include <atomic>

namespace Platform {
namespace {
// Read without a lock by any thread; each number is read on its own, so a
// test changes the version only while no other thread asks for it.
std::atomic<int32_t> g_major{VPN_MACOS_VERSION_MAJOR};
std::atomic<int32_t> g_minor{VPN_MACOS_VERSION_MINOR};
std::atomic<int32_t> g_patch{VPN_MACOS_VERSION_PATCH};
}  // namespace

int Gestalt(uint32_t selector, int32_t* response)
{
    if (response == nullptr) {
        return kGestaltUndefSelectorErr;
    }
    switch (selector) {
        case kGestaltSystemVersionMajor:
            *response = g_major.load();
            return 0;
        case kGestaltSystemVersionMinor:
            *response = g_minor.load();
            return 0;
        case kGestaltSystemVersionBugFix:
            *response = g_patch.load();
            return 0;
        default:
            return kGestaltUndefSelectorErr;
    }
}

void SetOSVersionForTesting(int32_t major, int32_t minor, int32_t patch)
{
    g_major = major;
    g_minor = minor;
    g_patch = patch;
}

void ResetOSVersionForTesting()
{
    SetOSVersionForTesting(VPN_MACOS_VERSION_MAJOR, VPN_MACOS_VERSION_MINOR, VPN_MACOS_VERSION_PATCH);
}

}  // namespace Platform
