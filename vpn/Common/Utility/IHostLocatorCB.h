#pragma once
// Callback a host locator may be given by its owner (the proxy settings).
// The locator only stores the pointer; name resolution itself uses the
// system resolver.

class CIPAddrList;

class IHostLocatorCB {
public:
    // Fills the list with the DNS servers to use for the owner's lookups.
    virtual long GetDnsServersForNameResolution(CIPAddrList& dnsServers) = 0;
    virtual ~IHostLocatorCB() {}
};
