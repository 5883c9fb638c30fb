#pragma once
// Questions the proxy-discovery singleton may put to its creator. Nothing in
// the system implements it: the singleton is created without one.

#include "Common/Utility/IPAddr.h"

class CIPAddrList;

class IPublicProxiesCB {
public:
    virtual long GetDnsServersForNameResolution(CIPAddrList& dnsServers) = 0;
    virtual bool IsProxyConnectionFeasible(const CIPAddr& address) = 0;
    virtual long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) = 0;
    virtual ~IPublicProxiesCB() {}
};
