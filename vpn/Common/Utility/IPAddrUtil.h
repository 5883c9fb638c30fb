#pragma once
// Static helpers around CIPAddr: masks from prefix lengths, conversion
// between an address and a NETWORK record, and random addresses inside a
// network. Results are IPADDR codes; 0 is success.

#include <cstdint>

#include "Common/Utility/IPAddr.h"

class CIPAddrUtil {
public:
    // Family 2 gives an IPv6 mask, any other value an IPv4 mask.
    static long ConvertPrefixLengthToMask(ADDR_FAMILY family, uint32_t prefixLength, CIPAddr& mask);

    // IPv4: a host network; IPv6: the network of the address's prefix length.
    // The network's address is stored unmasked.
    static long ConvertAddressToNetwork(const CIPAddr& address, NETWORK& network);
    // "address" or "address/prefix-length"; a dotted mask after the slash is
    // not understood. On failure the network is left unchanged.
    static long ConvertAddressToNetwork(const char* text, NETWORK& network);
    static long ConvertNetworkToAddress(const NETWORK& network, CIPAddr& address);

    // The first prefixLength bits from the network, the rest random; the
    // prefix must fall on a byte (IPv4) or group (IPv6) boundary.
    static long GenerateRandomAddress(const CIPAddr& networkAddress, uint32_t prefixLength, CIPAddr& address);

    // These draw from the C library's srand/rand; not for secrets.
    static long randInit();
    static long randGenerate(uint16_t lower, uint16_t upper, uint16_t& value);
    static long randCleanup();
};
