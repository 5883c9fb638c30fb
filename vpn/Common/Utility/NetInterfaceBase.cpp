/*
 * Answers questions about this host's addresses, such as whether one is present, which interface
 * index it has or which DNS servers go with it. Nearly every query calls the virtual
 * EnumerateInterfaces, which the platform class supplies, and scans the returned entries, each
 * holding one address. DNS data is requested only where the result carries it, and loopback is
 * left out except in the loopback lookup. A result of 0 means success; a failed enumeration is
 * logged and ends the query.
 */
#include "Common/Utility/NetInterfaceBase.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

// An entry the enumeration fills only in part still reads as down, not physical and with index 0.
CNetInterfaceBase::CInterfaceInfo::CInterfaceInfo()
    : m_bUp(false),
      m_ipv4Index(0),
      m_ipv6Index(0),
      m_prefixLength(0),
      m_adapterName(),
      m_bPointToPoint(false),
      m_bPhysical(false),
      m_bInternalCoprocessor(false),
      m_bBridge(false)
{}

namespace {

// Picks the index belonging to the entry's own address family: an IPv4 entry with m_ipv4Index 4
// and m_ipv6Index 0 gives 4. Whatever is not IPv6 takes the IPv4 index.
uint64_t OwnIndex(const CNetInterfaceBase::CInterfaceInfo& info)
{
    return info.m_address.isIPv6() ? info.m_ipv6Index : info.m_ipv4Index;
}

}  // namespace

CNetInterfaceBase::CNetInterfaceBase() : m_bUseCachedAdapterAddresses(false) {}

CNetInterfaceBase::~CNetInterfaceBase() = default;

// Fallback for a platform class that does not override this; the output argument stays untouched.
long CNetInterfaceBase::GetDhcpServerAddress(const CIPAddr& /*address*/, CIPAddr& /*dhcpServer*/)
{
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterfaceBase::GetPhysicalOrDhcpEnabledAdapterNames(std::vector<std::string>& /*names*/)
{
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

bool CNetInterfaceBase::IsValidInterface(const CIPAddr& address)
{
    std::vector<CInterfaceInfo> interfaces;
    long result = EnumerateInterfaces(interfaces, false, true, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterfaceBase::EnumerateInterfaces", result);
        return false;
    }
    for (const CInterfaceInfo& info : interfaces) {
        if (info.m_address == address) {
            return true;
        }
    }
    return false;
}

// Sets each map value to whether its key is on this host, and returns true only if all were found.
// An empty map gives true once the enumeration succeeds.
bool CNetInterfaceBase::AreValidInterfaces(std::map<CIPAddr, bool>& addresses)
{
    // Reset before enumerating, so that a failure leaves no stale true from the caller.
    for (auto& entry : addresses) {
        entry.second = false;
    }
    std::vector<CInterfaceInfo> interfaces;
    long result = EnumerateInterfaces(interfaces, false, true, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterfaceBase::EnumerateInterfaces", result);
        return false;
    }
    size_t found = 0;
    for (const CInterfaceInfo& info : interfaces) {
        for (auto& entry : addresses) {
            // Skipping entries already marked counts each address once. Otherwise, with two
            // addresses asked for, one listed twice would bring found to 2 and hide that the other
            // is missing.
            if (!entry.second && entry.first == info.m_address) {
                entry.second = true;
                ++found;
            }
        }
    }
    return found == addresses.size();
}

// On failure or no match, index keeps the caller's value.
long CNetInterfaceBase::GetIndex(const CIPAddr& address, uint32_t& index)
{
    std::vector<CInterfaceInfo> interfaces;
    long result = EnumerateInterfaces(interfaces, false, true, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterfaceBase::EnumerateInterfaces", result);
        return result;
    }
    for (const CInterfaceInfo& info : interfaces) {
        if (info.m_address == address) {
            index = static_cast<uint32_t>(OwnIndex(info));
            return 0;
        }
    }
    return NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE;
}

// An address that is not found still returns 0, with an empty list, so callers must check the list
// too. An enumeration failure is reported as one fixed code here, whereas the list overload passes
// the original on.
long CNetInterfaceBase::GetDnsServers(const CIPAddr& address, std::vector<CIPAddr>& servers)
{
    servers.clear();
    std::vector<CInterfaceInfo> interfaces;
    long result = EnumerateInterfaces(interfaces, true, true, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterfaceBase::EnumerateInterfaces", result);
        return NETINTERFACE_ERROR_IF_ENUM_FAILED;
    }
    for (const CInterfaceInfo& info : interfaces) {
        if (!(info.m_address == address)) {
            continue;
        }
        for (const CIPAddr& server : info.m_dnsServers) {
            // An entry's servers may be of both families; only those of the address's own family
            // are returned.
            if (server.isIPv6() == address.isIPv6()) {
                servers.push_back(server);
            }
        }
        // Only the first entry with this address counts.
        break;
    }
    return 0;
}

// Gathers servers from every matching entry without removing repeats: two listed addresses sharing
// a server yield it twice.
long CNetInterfaceBase::GetDnsServers(const CIPAddrList& addresses, std::vector<CIPAddr>& servers)
{
    servers.clear();
    std::vector<CInterfaceInfo> interfaces;
    long result = EnumerateInterfaces(interfaces, true, true, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterfaceBase::EnumerateInterfaces", result);
        return result;
    }
    for (const CInterfaceInfo& info : interfaces) {
        if (!addresses.Contains(info.m_address)) {
            continue;
        }
        for (const CIPAddr& server : info.m_dnsServers) {
            if (server.isIPv6() == info.m_address.isIPv6()) {
                servers.push_back(server);
            }
        }
    }
    return 0;
}

long CNetInterfaceBase::EnumerateInterfaceAddr(CIPAddrList& addresses)
{
    addresses = CIPAddrList();
    std::vector<CInterfaceInfo> interfaces;
    long result = EnumerateInterfaces(interfaces, false, true, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterfaceBase::EnumerateInterfaces", result);
        return result;
    }
    for (const CInterfaceInfo& info : interfaces) {
        // A repeated address is refused by the list, which is what we want.
        (void)addresses.AddAddress(info.m_address);
    }
    return 0;
}

// The index is compared within the requested family, so IPv6 with index 5 ignores an IPv4 entry
// whose index is 5. No match returns 0 and an empty list.
long CNetInterfaceBase::GetAdapterAddresses(uint32_t index, ADDR_FAMILY family, CIPAddrList& addresses)
{
    addresses = CIPAddrList();
    std::vector<CInterfaceInfo> interfaces;
    long result = EnumerateInterfaces(interfaces, false, true, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterfaceBase::EnumerateInterfaces", result);
        return result;
    }
    for (const CInterfaceInfo& info : interfaces) {
        bool matches = false;
        switch (family) {
            case ADDR_FAMILY_IPV6:
                matches = info.m_address.isIPv6() && info.m_ipv6Index == index;
                break;
            case ADDR_FAMILY_IPV4:
                matches = info.m_address.isIPv4() && info.m_ipv4Index == index;
                break;
            // Each entry is compared by the index of its own family, so one call can collect both
            // IPv4 and IPv6 addresses.
            case ADDR_FAMILY_ANY:
                matches = OwnIndex(info) == index;
                break;
            default:
                break;
        }
        if (matches) {
            (void)addresses.AddAddress(info.m_address);
        }
    }
    return 0;
}

// Keeps every non-loopback entry except IPv6 link-local ones; m_bUp is not tested here. The
// caller's vector is cleared only after a successful enumeration, so a failure leaves it as it
// was.
long CNetInterfaceBase::EnumerateActiveInterfaces(std::vector<CInterfaceInfo>& interfaces)
{
    std::vector<CInterfaceInfo> all;
    long result = EnumerateInterfaces(all, true, true, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::EnumerateInterfaces", result);
        return result;
    }
    interfaces.clear();
    for (const CInterfaceInfo& info : all) {
        if (info.m_address.isIPv6() && info.m_address.IsLinkLocalAddress()) {
            continue;
        }
        interfaces.push_back(info);
    }
    return 0;
}

long CNetInterfaceBase::EnumeratePhysicalInterfaceIndexes(std::set<uint32_t>& indexes)
{
    indexes.clear();
    std::vector<CInterfaceInfo> interfaces;
    long result = EnumerateInterfaces(interfaces, false, true, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::EnumerateInterfaces", result);
        return result;
    }
    for (const CInterfaceInfo& info : interfaces) {
        if (info.m_bPhysical) {
            // The set folds repeats, so an interface with several addresses under one index is
            // returned once.
            indexes.insert(static_cast<uint32_t>(OwnIndex(info)));
        }
    }
    return 0;
}

long CNetInterfaceBase::GetLoopbackInfo(uint32_t& index, std::string& name)
{
    std::vector<CInterfaceInfo> interfaces;
    // The second flag is false here to keep loopback entries, which the other queries drop.
    long result = EnumerateInterfaces(interfaces, false, false, true);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::getInterfaces", result);
        return result;
    }
    const uint32_t loopbackWord = htonl(INADDR_LOOPBACK);
    for (const CInterfaceInfo& info : interfaces) {
        if (info.m_address == loopbackWord) {
            name = info.m_adapterName;
            index = static_cast<uint32_t>(info.m_ipv4Index);
            return 0;
        }
    }
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

// Nothing in this class turns the flag off again, clearing the cache included.
void CNetInterfaceBase::UseCachedAdapterAddresses() { m_bUseCachedAdapterAddresses = true; }

// The base holds no interface list; a derived class that caches one must override this.
void CNetInterfaceBase::ClearCachedAdapterAddresses() {}

// Recognises the three well-known site-local addresses that Windows assigns as placeholder DNS
// servers when none is configured.
bool CNetInterfaceBase::IsOSGeneratedDnsServer(const CIPAddr& address)
{
    if (!address.isIPv6()) {
        return false;
    }
    static const char* const kGenerated[] = {"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"};
    for (const char* text : kGenerated) {
        long result = 0;
        CIPAddr generated(result, text);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CIPAddr", result);
            return false;
        }
        if (address == generated) {
            return true;
        }
    }
    return false;
}

// Writes lower-case hex pairs joined by dashes: the bytes 0, 27 and 255 become "00-1b-ff". A count
// of 0 gives an empty string.
void CNetInterfaceBase::convertMacCharArrayToTstring(const unsigned char* bytes, uint32_t count,
                                                     std::string& text) const
{
    text.clear();
    for (uint32_t i = 0; i < count; ++i) {
        // Two hex digits and the terminating null; an unsigned byte never needs more.
        char digits[3];
        snprintf(digits, sizeof(digits), "%02x", bytes[i]);
        if (i != 0) {
            text += '-';
        }
        text += digits;
    }
}
