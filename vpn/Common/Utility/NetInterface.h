#pragma once
// This host's CNetInterfaceBase: the interface enumeration (getifaddrs, with
// the interface kinds from Platform/InterfaceKind.h and "/sbin/ifconfig -vv"
// as their fall-back), the DNS data and network services of the dynamic
// store (Platform/DynamicStore.h), gateways, and the path MTU from the
// kernel's routes (Platform/RouteTable.h).
//
// Built on the caller's stack for one question; one thread at a time, no
// lock. Only the raw interface list is ever cached, and only after
// UseCachedAdapterAddresses.

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Common/Utility/NetInterfaceBase.h"
#include "Common/Utility/auto_cfref.h"

// Hook for rewriting DNS configuration; nothing here implements or consults it.
class IDNSConfigSanitizer {
public:
    virtual ~IDNSConfigSanitizer() = default;
};

class CNetInterface : public CNetInterfaceBase {
public:
    // One raw interface address as the system reports it.
    struct IFACE {
        IFACE();
        std::string m_name;
        CIPAddr m_address;
        CIPAddr m_mask;
        // The peer of a point-to-point interface, else the default address.
        CIPAddr m_destAddress;
        uint64_t m_index;
        uint32_t m_flags;
        std::string m_macAddress;
        bool m_bInternalCoprocessor;
        bool m_bBridge;
        bool m_bPhysical;
    };

    // What the ifconfig fall-back learns of one interface.
    struct IFCONFIG_INFO {
        bool m_bInternalCoprocessor = false;
        bool m_bBridge = false;
    };

    struct PPP_INTERFACE_INFO {
        CIPAddr m_localAddress;
        CIPAddr m_remoteAddress;
    };

    // The sanitizer is not owned and may be null.
    CNetInterface(long& result, IDNSConfigSanitizer* pDnsConfigSanitizer);
    ~CNetInterface() override;

    long GetGatewayAddress(const CIPAddr& interfaceAddress, CIPAddr& gateway) override;
    long GetDhcpServerAddress(const CIPAddr& address, CIPAddr& dhcpServer) override;
    long GetAssociatedIPMask(const CIPAddr& address, CIPAddr& mask) override;
    long GetAssociatedInterfaceName(const CIPAddr& address, std::string& name) override;
    long EnumerateInterfaces(std::vector<CInterfaceInfo>& interfaces, bool withDnsData, bool excludeLoopback,
                             bool thirdFlag) override;
    void ClearCachedAdapterAddresses() override;

    virtual long GetPrimaryGatewayAddress(ADDR_FAMILY family, CIPAddr& gateway) const;
    virtual long GetPrimaryInterfaceIndex(ADDR_FAMILY family, uint32_t& index);
    virtual long GetAssociatedInterfaceName(uint64_t index, std::string& name);
    virtual long GetPathMTU(const CIPAddr& local, const CIPAddr& remote, int socketHandle, uint32_t& mtu);
    virtual long GetServiceIdForInterface(const CIPAddr& address, auto_cfref<CFStringRef>& serviceId);
    virtual long GetPrimaryServiceID(ADDR_FAMILY family, auto_cfref<CFStringRef>& serviceId);

    long enumeratePPPInterfaces(std::vector<PPP_INTERFACE_INFO>& interfaces);
    long getDnsConfiguration(const std::string& name, ADDR_FAMILY family, std::string& domain,
                             std::vector<CIPAddr>& servers) const;
    static bool IsBackToMyMacEnabled();

    // Reads "/sbin/ifconfig -vv" output lines into a map of interface kinds.
    static void parseIfconfigOutput(const std::vector<std::string>& lines,
                                    std::map<std::string, IFCONFIG_INFO>& infoMap);

    static bool isLoopbackIf(const IFACE& iface);

    // Switches the interface-kind detection on; set once at start-up.
    static bool sm_bMacOSSierraOrGreater;
    // Test seam: the detection on again, as the product starts.
    static void ResetForTesting();

protected:
    long getInterfaces(std::list<IFACE>& interfaces, bool excludeLoopback);
    long getInterfacesInternal(std::list<IFACE>& interfaces, bool excludeLoopback) const;
    void getConcreteInterfaces(std::set<std::string>& names) const;
    long findInterfaceInfoViaIfconfig(std::map<std::string, IFCONFIG_INFO>& infoMap) const;

    // The DNS keys of an interface name, and the service id behind one.
    long createMacOsXDnsKeyCopy(const std::string& name, std::vector<std::string>& keys) const;
    long createMacOsXServiceIdCopy(const std::string& name, std::string& serviceId) const;

    long getMacOsXGatewayAddress(const CIPAddr& interfaceAddress, CIPAddr& gateway);
    long getPathMtuFromRouteTable(const std::string& name, const CIPAddr& remote, uint32_t& mtu);

    std::list<IFACE> m_cachedInterfaces;
    // Kept for the caller's sake; nothing consults it.
    IDNSConfigSanitizer* m_pDnsConfigSanitizer;
};
