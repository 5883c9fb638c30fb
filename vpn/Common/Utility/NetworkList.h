#pragma once
// An ordered list of networks (address and mask). The list owns its NETWORK
// records: removing, resetting and destroying the list delete them. A network
// whose address is all zero and whose mask is all ones is the marker that
// asks for local-LAN split-exclude. A plain value used by one thread at a time.

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "Common/Utility/IPAddr.h"

class CIPAddrList;

class CNetworkList {
public:
    CNetworkList() = default;
    CNetworkList(const CNetworkList& other);
    CNetworkList& operator=(const CNetworkList& other);
    ~CNetworkList();
    bool operator==(const CNetworkList& other) const;

    // A network whose address is already listed is not added again; a listed
    // strict subnet is widened to the new mask. Either way the result is
    // NETWORKLIST_ERROR_ALREADY_IN_LIST.
    long AddNetwork(const CIPAddr& address, const CIPAddr& mask);
    long AddNetwork(const char* address, const char* mask);
    long AddAddressList(const CIPAddrList& addresses);
    // Removes every listed network that is the same net as the given one.
    long RemoveNetwork(const CIPAddr& address, const CIPAddr& mask);
    long RemoveNetwork(const char* address, const char* mask);
    void ResetNetworkList();

    // 0 all, 1 IPv4, 2 IPv6; other values remove nothing.
    void ClearMatching(ADDR_FAMILY family);
    // 2 IPv6; every other value counts IPv4.
    size_t CountMatching(ADDR_FAMILY family) const;

    bool ContainsNetwork(const NETWORK& network) const;
    bool ContainsNetworkList(const CNetworkList& other) const;
    bool ContainsLocalLanSplitExcludeNetwork() const;
    // The network at a 0-based position, or null past the end; the list
    // keeps ownership.
    const NETWORK* GetNetworkFromList(uint32_t index) const;

    // Takes over every record of newList (left empty); the old networks that
    // newList does not hold move to removedList (emptied first).
    void ReplaceWith(CNetworkList& newList, CNetworkList& removedList);

    std::string ToString() const;

    static bool IsSameNet(const NETWORK& a, const NETWORK& b);
    // True when a is a strict subnet of b.
    static bool IsSubnet(const NETWORK& a, const NETWORK& b);
    static bool IsSupernet(const NETWORK& a, const NETWORK& b);

private:
    static bool networksEqual(const NETWORK& a, const NETWORK& b);
    static bool isLocalLanMarker(const CIPAddr& address, const CIPAddr& mask);

    std::list<std::unique_ptr<NETWORK>> m_networks;
};
