#pragma once
// Builds the candidate proxy list from a proxy string, walks it with a
// cursor and a proxy state, decides when the gateway bypasses the proxies,
// and caches the (already encrypted) credentials of one candidate.
//
// A proxy string is a list of entries separated by ";": "https=" followed
// by a proxy, or a proxy alone without "="; a proxy is an optional scheme
// ending in "://", a host (name, IPv4 address or bracketed IPv6 address),
// an optional ":" and port, and anything from the next "/" on, ignored.
//
// Used on the connect thread only; no lock.

#include <cstdint>
#include <memory>
#include <string>

#include "Common/Proxy/ProxyServerList.h"
#include "Common/Utility/IHostLocatorCB.h"
#include "Common/Utility/IPAddr.h"

class CHostLocator;
class CIPAddrList;

// Bytes the caller has already encrypted; the record owns its copy.
struct _ENCRYPTEDDATA {
    uint32_t length;
    uint8_t* data;
};

// Frees a copy made by the record: its bytes, then the struct.
struct EncryptedDataFree {
    void operator()(_ENCRYPTEDDATA* record) const;
};

class CProxyCommonInfo : public CProxyServerList, public IHostLocatorCB {
public:
    enum PROXY_SETTINGS_TYPE : uint32_t
    {
        PROXY_SETTINGS_NOT_DETERMINED = 0,
        PROXY_SETTINGS_DIRECT = 1,
        PROXY_SETTINGS_FIXED = 2
    };
    enum PROXY_PREFERENCE : uint32_t
    {
        PROXY_PREFERENCE_NATIVE = 0,
        PROXY_PREFERENCE_IGNORE = 1,
        PROXY_PREFERENCE_OVERRIDE = 2
    };
    enum PROXY_STATE : uint32_t
    {
        PROXY_STATE_NONE = 0,
        PROXY_STATE_RESET = 1,
        PROXY_STATE_LISTED = 2,
        PROXY_STATE_BYPASS = 3,
        PROXY_STATE_CURRENT = 4,
        PROXY_STATE_EXHAUSTED = 5
    };

    CProxyCommonInfo();
    ~CProxyCommonInfo() override;
    CProxyCommonInfo(const CProxyCommonInfo&) = delete;
    CProxyCommonInfo& operator=(const CProxyCommonInfo&) = delete;

    // The questions a concrete proxy source answers; the base knows none.
    virtual bool IsProxyConnectionFeasible(const CIPAddr& address);
    virtual long GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary);
    long GetDnsServersForNameResolution(CIPAddrList& dnsServers) override;

    // Appends the candidates of the proxy string (the list is not cleared).
    // Entries that cannot be used are logged and skipped; only a failure to
    // learn the supported IP protocols is returned, and then nothing is added.
    long AddProxyServersToList(const std::string& proxies, bool resolve);
    // The cursor step of CProxyServerList, also setting the proxy state
    // (4 on a candidate, 5 when exhausted).
    bool NextProxyServer(bool& first);
    void ClearLocalProxyServers();
    void ClearRemoteProxyServers();
    // "host:port;" for each candidate, the address when it has one.
    std::string GetProxyServerList();

    // Settings from a proxy string and a preference (no system source is
    // read here except the fixed-proxy switch); the bool has no effect.
    long ObtainProxySettings(const std::string& proxies, PROXY_PREFERENCE preference, bool unused);
    long getNativeProxySetting(PROXY_SETTINGS_TYPE& type, bool unused);
    // Rebuilds the list from the preference string or the system settings,
    // and applies the gateway bypass rules.
    long DetermineProxyServers(const CHostLocator* gateway, bool resolve);
    long getProxyStrings(const CHostLocator* unused, std::string& proxies, std::string& exceptions);
    long determineSGProxyBypass(const CHostLocator& gateway, std::string& exceptions);
    static long convertNoProxyStringFormat(std::string& exceptions);
    void ResetProxyState();
    void ClearCachedProxySettings();

    // Credentials for the current candidate; each given, non-empty record is copied.
    long CacheProxyCredentials(const _ENCRYPTEDDATA* user, const _ENCRYPTEDDATA* password,
                               const _ENCRYPTEDDATA* authority);
    bool AreCachedCredsForCurProxy() const;
    void ClearProxyCredentials();

    // Splits one proxy-string entry into host name and port (80 when none).
    static long getProxyNamePort(const std::string& entry, std::string& name, uint16_t& port);
    // Whether the host (name or address) is this machine; a name is looked
    // up only when resolve is set ("localhost" never is).
    static bool IsLocalProxy(const std::string& host, bool resolve);

    uint32_t GetProxyState() const { return m_proxyState; }
    void SetProxyState(uint32_t state) { m_proxyState = state; }
    PROXY_SETTINGS_TYPE GetSettingsType() const { return m_settingsType; }
    PROXY_PREFERENCE GetProxyPreference() const { return m_proxyPreference; }
    const std::string& GetPreferenceProxyString() const { return m_preferenceProxyString; }
    bool HasLocalProxy() const { return m_bHasLocalProxy; }
    bool HasRemoteProxy() const { return m_bHasRemoteProxy; }

protected:
    PROXY_SETTINGS_TYPE m_settingsType;
    std::string m_preferenceProxyString;
    PROXY_PREFERENCE m_proxyPreference;
    uint32_t m_proxyState;
    CProxyServer m_cachedCredentialProxy;
    std::unique_ptr<_ENCRYPTEDDATA, EncryptedDataFree> m_pEncryptedUser;
    std::unique_ptr<_ENCRYPTEDDATA, EncryptedDataFree> m_pEncryptedPassword;
    std::unique_ptr<_ENCRYPTEDDATA, EncryptedDataFree> m_pEncryptedAuthority;
    bool m_bHasLocalProxy;
    bool m_bHasRemoteProxy;

private:
    void addCandidate(const CProxyServer& server);
};
