#pragma once
// The abstract door to facts about this host's network interfaces: the
// addresses it owns, their names, indexes and prefixes, and (through
// CNetInterface) gateways, DNS servers and the path MTU towards a peer.
//
// The generic queries here each run one fresh enumeration through the
// virtual EnumerateInterfaces and answer from it. Callers build an instance
// on their own stack for one question; an instance serves one thread at a
// time and takes no lock.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Common/Utility/IPAddr.h"
#include "Common/Utility/IPAddrList.h"

class CNetInterfaceBase {
public:
    // One address of one interface.
    class CInterfaceInfo {
    public:
        CInterfaceInfo();
        CInterfaceInfo(const CInterfaceInfo& other) = default;
        CInterfaceInfo& operator=(const CInterfaceInfo& other) = default;

        CIPAddr m_address;
        // Filled only when the enumeration was asked for DNS data.
        std::string m_dnsDomain;
        std::vector<CIPAddr> m_dnsServers;
        bool m_bUp;
        // Link-layer address as "00-1a-2b-3c-4d-5e"; empty when there is none.
        std::string m_macAddress;
        // The interface index sits in the field of the record's family; the other is 0.
        uint64_t m_ipv4Index;
        uint64_t m_ipv6Index;
        uint32_t m_prefixLength;
        char m_adapterName[260];
        bool m_bPointToPoint;
        bool m_bPhysical;
        bool m_bInternalCoprocessor;
        bool m_bBridge;
    };

    CNetInterfaceBase();
    virtual ~CNetInterfaceBase();
    CNetInterfaceBase(const CNetInterfaceBase&) = delete;
    CNetInterfaceBase& operator=(const CNetInterfaceBase&) = delete;

    virtual long GetGatewayAddress(const CIPAddr& interfaceAddress, CIPAddr& gateway) = 0;
    virtual long GetDhcpServerAddress(const CIPAddr& address, CIPAddr& dhcpServer);
    virtual long GetPhysicalOrDhcpEnabledAdapterNames(std::vector<std::string>& names);
    virtual long GetAssociatedIPMask(const CIPAddr& address, CIPAddr& mask) = 0;
    virtual long GetAssociatedInterfaceName(const CIPAddr& address, std::string& name) = 0;
    // The third flag is accepted for every caller's sake and read by no implementation here.
    virtual long EnumerateInterfaces(std::vector<CInterfaceInfo>& interfaces, bool withDnsData,
                                     bool excludeLoopback, bool thirdFlag) = 0;
    virtual long EnumerateInterfaceAddr(CIPAddrList& addresses);
    virtual long EnumeratePhysicalInterfaceIndexes(std::set<uint32_t>& indexes);
    virtual long GetDnsServers(const CIPAddr& address, std::vector<CIPAddr>& servers);
    virtual long GetDnsServers(const CIPAddrList& addresses, std::vector<CIPAddr>& servers);
    virtual bool IsValidInterface(const CIPAddr& address);
    virtual bool AreValidInterfaces(std::map<CIPAddr, bool>& addresses);
    virtual long GetAdapterAddresses(uint32_t index, ADDR_FAMILY family, CIPAddrList& addresses);
    virtual long GetIndex(const CIPAddr& address, uint32_t& index);
    virtual long GetLoopbackInfo(uint32_t& index, std::string& name);
    virtual long EnumerateActiveInterfaces(std::vector<CInterfaceInfo>& interfaces);
    // Lets the enumeration serve repeated calls from a cache; there is no way back.
    virtual void UseCachedAdapterAddresses();
    virtual void ClearCachedAdapterAddresses();

    // True for the site-local DNS servers fec0:0:0:ffff::1 to ::3 that an OS
    // makes up when IPv6 has no configured server.
    static bool IsOSGeneratedDnsServer(const CIPAddr& address);
    void convertMacCharArrayToTstring(const unsigned char* bytes, uint32_t count, std::string& text) const;

protected:
    bool m_bUseCachedAdapterAddresses;
};
