/*
 * Checks the two ends of a connection, swaps them and asks the platform's socket table which uid
 * owns the socket at the other end. The caller's owner is meaningful only when the result is 0.
 */
#include "Common/IPC/SocketPeerOwner.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "Common/Logging/AppLog.h"
#include "Platform/TcpSocketTable.h"
#include "include/ResultCodes.h"

namespace {

bool isInternetAddress(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

// The same address and port (the rest of the storage is not compared).
bool sameEnd(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family) {
        return false;
    }
    if (a.ss_family == AF_INET) {
        const sockaddr_in& a4 = reinterpret_cast<const sockaddr_in&>(a);
        const sockaddr_in& b4 = reinterpret_cast<const sockaddr_in&>(b);
        return a4.sin_port == b4.sin_port && memcmp(&a4.sin_addr, &b4.sin_addr, sizeof(a4.sin_addr)) == 0;
    }
    // Only IPv6 is left here, because FindPeerOwner has turned away other families before calling.
    const sockaddr_in6& a6 = reinterpret_cast<const sockaddr_in6&>(a);
    const sockaddr_in6& b6 = reinterpret_cast<const sockaddr_in6&>(b);
    return a6.sin6_port == b6.sin6_port && memcmp(&a6.sin6_addr, &b6.sin6_addr, sizeof(a6.sin6_addr)) == 0;
}

}  // namespace

long CSocketPeerOwner::FindPeerOwner(const sockaddr_storage& localAddress,
                                     const sockaddr_storage& remoteAddress, uid_t& owner)
{
    if (!isInternetAddress(localAddress) || !isInternetAddress(remoteAddress) ||
        localAddress.ss_family != remoteAddress.ss_family) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    // A connection to itself would find our own socket.
    if (sameEnd(localAddress, remoteAddress)) {
        return SOCKETTRANSPORT_ERROR_UNEXPECTED;
    }
    // The peer's socket has the two ends the other way round.
    int err = Platform::FindTcpSocketOwner(remoteAddress, localAddress, owner);
    if (err == 0) {
        return 0;
    }
    // ESRCH is the ordinary answer for no matching socket and is not logged. Other errors mean the
    // table could not be read; the caller gets the same code for both.
    if (err != ESRCH) {
        APPLOG_RETURN_CODE_MSG('E', "open", err, "cannot read the socket table");
    }
    return SOCKETTRANSPORT_ERROR_UNEXPECTED;
}
