#pragma once
// The proxy-discovery singleton: the candidate proxies through which the
// gateway dialogue may reach the secure gateway. The connection manager
// creates it from the proxy string of the agent's answer to the connect-host
// notice; each gateway request acquires it and walks the candidates.
// Connect thread only; no lock.

#include <string>

#include "Common/Proxy/PublicProxiesCommon.h"

class IProxyPreferenceSource;
class IPublicProxiesCB;

class CPublicProxies : public CPublicProxiesCommon {
public:
    // out is null on failure; the callback is not owned and may be null.
    static long CreateSingletonInstance(CPublicProxies*& out, IPublicProxiesCB* callback);
    // Installs (null: removes) the preference reads; not owned.
    static void SetPreferenceSource(IProxyPreferenceSource* source);

    // The callback's answer; true without one.
    bool IsProxyConnectionFeasible(const CIPAddr& address) override;
    // IPv4 and none first; then the callback's answer, else the preferences'.
    long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary) override;
    // Empties the list, then the callback's answer (GLOBAL_ERROR_NOT_IMPLEMENTED without one).
    long GetDnsServersForNameResolution(CIPAddrList& dnsServers) override;

    // Reads the proxy preferences ("ProxySettings", then for "Override" the
    // public proxy address or the global file's host and port) and sets the
    // settings up; the bool has no effect.
    long ObtainProxySettings(bool unused);

private:
    CPublicProxies(long& result, IPublicProxiesCB* callback);
    ~CPublicProxies() override = default;

    IPublicProxiesCB* m_pCallback;  // not owned

    static IProxyPreferenceSource* sm_pPreferenceSource;
};
