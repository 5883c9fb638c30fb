#include "Platform/IPv6Switch.h"

#include <cstdio>

#include "Common/Utility/FilePtr.h"

namespace {

const char* const kDisableIPv6Files[] = {
    "/proc/sys/net/ipv6/conf/all/disable_ipv6",
    "/proc/sys/net/ipv6/conf/default/disable_ipv6",
};

// True when the switch file exists and starts with the digit 1.
bool switchIsSet(const char* path)
{
    FilePtr file(fopen(path, "re"));
    if (file == nullptr) {
        return false;
    }
    return fgetc(file.get()) == '1';
}

}  // namespace

namespace Platform {

bool IsIPv6SwitchedOff()
{
    for (const char* path : kDisableIPv6Files) {
        if (switchIsSet(path)) {
            return true;
        }
    }
    return false;
}

}  // namespace Platform
