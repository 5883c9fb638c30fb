/*
 * Wraps the system's resolver and socket calls for numeric text, forward and reverse name lookup,
 * and finding the local address used towards a destination. Addresses pass between CIPAddr objects
 * and sockaddr structures, with ports given in host order and stored in network order. Failures of
 * the system calls are logged and turned into SOCKETSUPPORT_ERROR codes, so callers need not look
 * at errno. No state is kept between calls, and the start and stop methods just return 0.
 */
#include "Common/IPC/SocketSupportBase.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Common/IPC/SocketSupport.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/NetListPtr.h"
#include "Platform/Descriptors.h"
#include "include/ResultCodes.h"

namespace {

// Room for the longest numeric IPv6 text (INET6_ADDRSTRLEN).
constexpr size_t kNumericHostLength = 46;
// getnameinfo's customary limit for a host name (NI_MAXHOST).
constexpr size_t kMaxHostNameLength = 1025;
constexpr size_t kLocalHostNameLength = 256;
// Connecting a datagram socket only selects the route; the port is arbitrary.
constexpr uint16_t kRouteProbePort = 443;

bool isIPv4Mapped(const in6_addr& address)
{
    static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return memcmp(address.s6_addr, kPrefix, sizeof(kPrefix)) == 0;
}

}  // namespace

CSocketSupportBase::CSocketSupportBase() { startSocketSupport(); }

CSocketSupportBase::~CSocketSupportBase() { stopSocketSupport(); }

long CSocketSupportBase::startSocketSupport() { return 0; }

long CSocketSupportBase::startSocketSupport(uint16_t /*version*/) { return 0; }

long CSocketSupportBase::stopSocketSupport() { return 0; }

long CSocketSupportBase::stringToAddress(const char* text, in_addr& address)
{
    if (text == nullptr) {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    address.s_addr = inet_addr(text);
    return 0;
}

long CSocketSupportBase::stringFromAddress(sockaddr_storage& address, std::string& text)
{
    char host[kNumericHostLength] = {0};
    socklen_t length;
    if (address.ss_family == AF_INET6) {
        length = sizeof(sockaddr_in6);
    } else {
        // Every family other than IPv6 is taken as IPv4, and the family is written back into the
        // caller's structure; that is why the parameter is not const.
        address.ss_family = AF_INET;
        length = sizeof(sockaddr_in);
    }
    // NI_NUMERICHOST formats the address without asking a name server, so this does not wait on
    // the network.
    int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof(host), nullptr, 0,
                         NI_NUMERICHOST);
    if (rc != 0) {
        // errno adds something only when rc is EAI_SYSTEM; for the other codes the text from
        // gai_strerror tells the reason.
        int error = errno;
        APPLOG_RETURN_CODE_MSG('E', "::getnameinfo", SOCKETSUPPORT_ERROR_GETNAMEINFO, "%d (%s), errno %d", rc,
                               gai_strerror(rc), error);
        return SOCKETSUPPORT_ERROR_GETNAMEINFO;
    }
    text = host;
    return 0;
}

long CSocketSupportBase::getHostIPAddrByName(const char* hostName, CIPAddr& address, bool wantIPv6)
{
    if (hostName == nullptr || hostName[0] == '\0') {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    // Asking for a single family means the first answer is already of the wanted kind, so the list
    // need not be searched.
    hints.ai_family = wantIPv6 ? AF_INET6 : AF_INET;

    addrinfo* answer = nullptr;
    int rc = getaddrinfo(hostName, nullptr, &hints, &answer);
    // The list gets its owner before rc is examined, so every return below releases it. On failure
    // the owner holds the null that answer started with.
    AddrInfoPtr results(answer);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('W', "::getaddrinfo", SOCKETSUPPORT_ERROR_GETADDRINFO, "%d (%s) for %s", rc,
                               gai_strerror(rc), hostName);
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }

    long result = 0;
    // Only the first answer is used; further addresses of the same host are ignored.
    const sockaddr* first = results != nullptr ? results->ai_addr : nullptr;
    if (first == nullptr) {
        result = SOCKETSUPPORT_ERROR_NULL_POINTER;
    } else if (wantIPv6 && first->sa_family == AF_INET6 &&
               isIPv4Mapped(reinterpret_cast<const sockaddr_in6*>(first)->sin6_addr)) {
        // A mapped address would reach the IPv4 host through an IPv6 socket;
        // callers asked for a real IPv6 address.
        char text[kNumericHostLength] = {0};
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(first)->sin6_addr, text, sizeof(text));
        APPLOG_DEBUG('I', "Host %s resolved to unacceptable IPv4-mapped IPv6 address %s", hostName, text);
        result = SOCKETSUPPORT_ERROR_GETADDRINFO;
    } else {
        result = address.setIPAddress(*first);  // logs its own failure
    }
    return result;
}

long CSocketSupportBase::getHostIPAddrByName(const char* /*hostName*/, std::vector<CIPAddr>& /*addresses*/,
                                             bool /*wantIPv6*/)
{
    // The vector overload looks nothing up and leaves the caller's list as it was.
    return SOCKETSUPPORT_ERROR_NOT_IMPLEMENTED;
}

long CSocketSupportBase::getHostName(std::string& hostName)
{
    char name[kLocalHostNameLength] = {0};
    // One byte less than the buffer is offered, so the zero at its end survives even a name that
    // fills the rest: at most 255 characters plus the terminator.
    if (gethostname(name, sizeof(name) - 1) != 0) {
        int error = errno;
        APPLOG_RETURN_CODE_MSG('E', "::gethostname", SOCKETSUPPORT_ERROR_GETHOSTNAME, "errno %d (%s)", error,
                               strerror(error));
        return SOCKETSUPPORT_ERROR_GETHOSTNAME;
    }
    hostName = name;
    return 0;
}

long CSocketSupportBase::getHostName(const CIPAddr& address, uint16_t port, std::string& hostName)
{
    sockaddr_storage storage;
    memset(&storage, 0, sizeof(storage));
    socklen_t length;
    // The address bytes are copied as they are, 16 for IPv6 and 4 for IPv4, so CIPAddr must hold
    // them in network order. Only the port needs htons.
    if (address.isIPv6()) {
        sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        memcpy(in6->sin6_addr.s6_addr, address.getAddressBytes(), 16);
        length = sizeof(sockaddr_in6);
    } else {
        sockaddr_in* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        memcpy(&in4->sin_addr.s_addr, address.getAddressBytes(), 4);
        length = sizeof(sockaddr_in);
    }

    char name[kMaxHostNameLength] = {0};
    // With NI_NAMEREQD an address without a name is an error; otherwise getnameinfo would return
    // the numeric text as if it were a host name. No service buffer is passed, so the port does
    // not show up in the result.
    int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, name, sizeof(name), nullptr, 0,
                         NI_NAMEREQD);
    if (rc != 0) {
        int error = errno;
        APPLOG_RETURN_CODE_MSG('W', "::getnameinfo", SOCKETSUPPORT_ERROR_GETNAMEINFO, "%d (%s), errno %d", rc,
                               gai_strerror(rc), error);
        return SOCKETSUPPORT_ERROR_GETNAMEINFO;
    }
    if (name[0] == '\0') {
        return SOCKETSUPPORT_ERROR_EMPTY_HOSTNAME;
    }
    hostName = name;
    return 0;
}

// Fills a socket address ready for use from a host name or numeric text. The family, socket type
// and protocol go to getaddrinfo as hints, so AF_UNSPEC leaves the choice between IPv4 and IPv6 to
// the resolver, and the caller must read ss_family to learn which it got.
long CSocketSupportBase::resolveAddress(const char* text, uint16_t port, sockaddr_storage& address,
                                        int family, int socketType, int protocol)
{
    if (text == nullptr || text[0] == '\0') {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_flags = 0;
    hints.ai_family = family;
    hints.ai_socktype = socketType;
    hints.ai_protocol = protocol;

    addrinfo* answer = nullptr;
    int rc = getaddrinfo(text, nullptr, &hints, &answer);
    AddrInfoPtr results(answer);
    // A successful call without a usable address is treated like a failed lookup, so the copy
    // below always has a source.
    if (rc != 0 || results == nullptr || results->ai_addr == nullptr) {
        int error = errno;
        APPLOG_RETURN_CODE_MSG('E', "::getaddrinfo", SOCKETSUPPORT_ERROR_GETADDRINFO,
                               "%d (%s), errno %d, for %s", rc, rc != 0 ? gai_strerror(rc) : "no result",
                               error, text);
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }

    size_t length = results->ai_addrlen;
    if (length > sizeof(address)) {
        length = sizeof(address);
    }
    // Only the bytes of the actual address type are written, 16 for IPv4 or 28 for IPv6 on Linux;
    // the rest of the caller's storage keeps its old contents.
    memcpy(&address, results->ai_addr, length);

    // getaddrinfo was given no service and so left the port at 0; it is filled in here, at the
    // place the family dictates. Port 443 is stored as the bytes 01 BB.
    if (address.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
    }
    return 0;
}

long CSocketSupportBase::DetermineSourceAddress(const CIPAddr& destination, CIPAddr& source)
{
    // Cleared before anything can fail, so an address from an earlier call is not mistaken for the
    // result.
    source.freeAddressString();
    source.setDefaultValues();

    sockaddr_storage target;
    memset(&target, 0, sizeof(target));
    socklen_t targetLength;
    int family;
    if (destination.isIPv6()) {
        sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&target);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(kRouteProbePort);
        memcpy(in6->sin6_addr.s6_addr, destination.getAddressBytes(), 16);
        targetLength = sizeof(sockaddr_in6);
        family = AF_INET6;
    } else {
        sockaddr_in* in4 = reinterpret_cast<sockaddr_in*>(&target);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(kRouteProbePort);
        memcpy(&in4->sin_addr.s_addr, destination.getAddressBytes(), 4);
        targetLength = sizeof(sockaddr_in);
        family = AF_INET;
    }

    // The socket has the destination's family, so the source address found is of the same family
    // too.
    int fd = Platform::OpenSocket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (fd == -1) {
        int error = errno;
        APPLOG_RETURN_CODE_MSG('E', "::socket", SOCKETSUPPORT_ERROR_SOCKET, "errno %d (%s)", error,
                               strerror(error));
        return SOCKETSUPPORT_ERROR_SOCKET;
    }

    long result = 0;
    sockaddr_storage local;
    memset(&local, 0, sizeof(local));
    socklen_t localLength = sizeof(local);
    // Connecting a UDP socket sends no packet. The kernel looks up the route and fixes the local
    // address, which getsockname then reads; without a route to the destination, connect itself
    // fails and is logged as a warning.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), targetLength) != 0) {
        int error = errno;
        APPLOG_RETURN_CODE_MSG('W', "::connect", SOCKETSUPPORT_ERROR_CONNECT, "errno %d (%s)", error,
                               strerror(error));
        result = SOCKETSUPPORT_ERROR_CONNECT;
    } else if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        int error = errno;
        APPLOG_RETURN_CODE_MSG('E', "::getsockname", SOCKETSUPPORT_ERROR_GETSOCKNAME, "errno %d (%s)", error,
                               strerror(error));
        result = SOCKETSUPPORT_ERROR_GETSOCKNAME;
    } else {
        result = source.setIPAddress(*reinterpret_cast<const sockaddr*>(&local));  // logs its own failure
    }
    // Success and failure both end here, so the probe socket does not leak. The result of closing
    // is not passed on, because the answer is already settled.
    CSocketSupport::CloseSocket(fd);
    return result;
}
