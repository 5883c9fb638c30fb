#pragma once
// Small operations on raw IPv6 addresses and the questions whether this
// system can use IPv6 for the tunnel, split tunnelling and DNS servers.

#include <netinet/in.h>

class CIPv6Util {
public:
    static bool IPv6SameAddress(const in6_addr& a, const in6_addr& b);
    static in6_addr IPv6AndAddress(const in6_addr& a, const in6_addr& b);
    // True for the unspecified address ::.
    static bool IPv6IsDefaultAddress(const in6_addr& address);
    // ff02::1:ff00:0/104 completed with the address's last three bytes.
    static in6_addr IPv6DeriveSolicitedNodeAddress(const in6_addr& address);

    static bool IsIPv6FullCapabilitySupported();
    static bool IsIPv6VpnConnectionSupported();
    static bool IsIPv6SplitTunnelingSupported();
    static bool IsIPv6ClientDnsServerSupported();
};
