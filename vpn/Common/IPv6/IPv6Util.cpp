/*
 * Compares, masks and derives raw 16-byte IPv6 addresses, and answers whether IPv6 can be used for
 * several purposes. The support questions share one logged check of the system; those on split
 * tunnelling and DNS servers go on to ask about the VA as well.
 */
#include "Common/IPv6/IPv6Util.h"

#include <cstring>

#include "Common/IPC/SocketSupport.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

namespace {

// True when IPv6 is enabled. "Not supported" and "disabled" are ordinary
// answers; anything else is unexpected and logged.
bool ipv6EnabledLogged()
{
    long rc = CSocketSupport::ipv6Enabled();
    if (rc != 0 && rc != SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED && rc != SOCKETSUPPORT_ERROR_IPV6_DISABLED) {
        APPLOG_RETURN_CODE('E', "CSocketSupport::ipv6Enabled", rc);
    }
    return rc == 0;
}

}  // namespace

bool CIPv6Util::IPv6SameAddress(const in6_addr& a, const in6_addr& b)
{
    // Only the 16 address bytes count; in6_addr has no scope id, so equal link-local addresses on
    // different interfaces match.
    return memcmp(a.s6_addr, b.s6_addr, 16) == 0;
}

in6_addr CIPv6Util::IPv6AndAddress(const in6_addr& a, const in6_addr& b)
{
    in6_addr result;
    for (int i = 0; i < 16; ++i) {
        // With a netmask as one operand this gives the network: 2001:db8::1 and ffff:ffff:: yield
        // 2001:db8::.
        result.s6_addr[i] = a.s6_addr[i] & b.s6_addr[i];
    }
    return result;
}

bool CIPv6Util::IPv6IsDefaultAddress(const in6_addr& address)
{
    static const in6_addr kUnspecified = IN6ADDR_ANY_INIT;
    return IPv6SameAddress(address, kUnspecified);
}

in6_addr CIPv6Util::IPv6DeriveSolicitedNodeAddress(const in6_addr& address)
{
    in6_addr result;
    memset(result.s6_addr, 0, 16);
    result.s6_addr[0] = 0xFF;
    result.s6_addr[1] = 0x02;
    result.s6_addr[11] = 0x01;
    result.s6_addr[12] = 0xFF;
    // Bytes 13 to 15 come from the address: 2001:db8::4567:89ab gives ff02::1:ff67:89ab.
    memcpy(result.s6_addr + 13, address.s6_addr + 13, 3);
    return result;
}

bool CIPv6Util::IsIPv6FullCapabilitySupported() { return ipv6EnabledLogged(); }

bool CIPv6Util::IsIPv6VpnConnectionSupported() { return ipv6EnabledLogged(); }

bool CIPv6Util::IsIPv6SplitTunnelingSupported()
{
    if (!ipv6EnabledLogged()) {
        return false;
    }
    // Any non-zero code means no here, and unlike the system check it is not logged.
    return CSocketSupport::ipv6EnabledOnVA() == 0;
}

bool CIPv6Util::IsIPv6ClientDnsServerSupported()
{
    if (!ipv6EnabledLogged()) {
        return false;
    }
    return CSocketSupport::ipv6EnabledOnVA() == 0;
}
