#pragma once
// An ordered list of distinct addresses (interface addresses, DNS servers,
// the addresses a host name resolved to). A plain value used by one thread
// at a time.

#include <string>
#include <vector>

#include "Common/Utility/IPAddr.h"

class CIPAddrList {
public:
    CIPAddrList() = default;
    CIPAddrList(const CIPAddrList& other) = default;
    CIPAddrList& operator=(const CIPAddrList& other);
    bool operator==(const CIPAddrList& other) const;

    // Appends a copy; an address already listed gives IPADDRLIST_ERROR_ALREADY_IN_LIST.
    long AddAddress(const CIPAddr& address);
    bool Contains(const CIPAddr& address) const;
    // True when every address of other is listed here.
    bool Contains(const CIPAddrList& other) const;
    void RemoveAddress(const CIPAddr& address);
    void RemoveAddressList(const CIPAddrList& other);

    // 0 all, 1 IPv4, 2 IPv6; other values remove nothing.
    void ClearMatching(ADDR_FAMILY family);
    // 0 all, 2 IPv6, any other value IPv4.
    size_t CountMatching(ADDR_FAMILY family) const;

    // The address texts in list order, separated by ", ".
    std::string GetAddrListString() const;

    const std::vector<CIPAddr>& GetAddresses() const { return m_addresses; }

private:
    std::vector<CIPAddr> m_addresses;
};
