#include "Platform/IPv6Switch.h"

#include <cstdio>

namespace {

const char* const kDisableIPv6Files[] = {
    "/proc/sys/net/ipv6/conf/all/disable_ipv6",
    "/proc/sys/net/ipv6/conf/default/disable_ipv6",
};

// True when the switch file exists and starts with the digit 1.
bool switchIsSet(const char* path)
{
    FILE* file = fopen(path, "re");
    if (file == nullptr) {
        return false;
    }
    int first = fgetc(file);
    fclose(file);
    return first == '1';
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
