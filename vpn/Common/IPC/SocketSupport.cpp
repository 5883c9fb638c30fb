/*
 * Converts IPv6 text, tests whether IPv6 can be used and closes descriptors. The capability tests
 * build on each other: ipv6Enabled reads the kernel switches first and then falls back on
 * ipv6Installed, which tries to create a socket. stringToAddress uses the same probe to tell bad
 * text from a host without IPv6.
 */
#include "Common/IPC/SocketSupport.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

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
    // An empty file yields EOF, which counts as not set, just like a file that cannot be opened.
    int first = fgetc(file);
    fclose(file);
    return first == '1';
}

}  // namespace

CSocketSupport::CSocketSupport() = default;

CSocketSupport::~CSocketSupport() { stopSocketSupport(); }

long CSocketSupport::stringToAddress(const char* text, in6_addr& address)
{
    if (text == nullptr) {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    // Converted into a local first, so the caller's address stays unchanged when the text is
    // refused.
    in6_addr converted;
    if (inet_pton(AF_INET6, text, &converted) == 1) {
        memcpy(address.s6_addr, converted.s6_addr, 16);
        return 0;
    }
    int error = errno;
    APPLOG_RETURN_CODE_MSG('E', "::inet_pton", SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS,
                           "failed to convert '%s' to IPv6 address (errno %d)", text, error);
    // Without IPv6 sockets the conversion failure says nothing about the text.
    long installed = ipv6Installed();
    if (installed == 0) {
        return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
    }
    APPLOG_RETURN_CODE('E', "CSocketSupport::ipv6Installed", installed);
    return SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
}

long CSocketSupport::ipv6Installed()
{
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd == -1) {
        return SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
    }
    close(fd);
    return 0;
}

long CSocketSupport::ipv6Enabled()
{
    // One switch is enough: with "all" at 0 and "default" at 1 the answer is already not
    // supported, and no socket is tried.
    for (const char* path : kDisableIPv6Files) {
        if (switchIsSet(path)) {
            return SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
        }
    }
    return ipv6Installed();
}

long CSocketSupport::ipv6EnabledOnVA() { return ipv6Enabled(); }

long CSocketSupport::CloseSocket(int descriptor)
{
    if (descriptor == -1) {
        return SOCKETSUPPORT_ERROR_BAD_HANDLE;
    }
    if (close(descriptor) != 0) {
        // Saved at once, because the logging calls may change errno.
        int error = errno;
        APPLOG_RETURN_CODE_MSG('W', "::close", SOCKETSUPPORT_ERROR_CLOSE_FAILURE, "errno %d (%s)", error,
                               strerror(error));
        return SOCKETSUPPORT_ERROR_CLOSE_FAILURE;
    }
    return 0;
}
