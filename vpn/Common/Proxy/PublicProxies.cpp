/*
 * Turns the stored proxy preferences into a proxy string and a preference, which
 * ObtainProxySettings hands to the base class, and passes questions about feasibility, IP
 * protocols and DNS servers to the optional callback. The preference source is a static pointer
 * shared by the process; without one, ObtainProxySettings fails. The object lives by the
 * acquisition count of its base class, so it is made by CreateSingletonInstance and ended through
 * releaseInstance.
 */
#include "Common/Proxy/PublicProxies.h"

#include "Api/PreferenceBase.h"
#include "Common/Logging/AppLog.h"
#include "Common/Proxy/IProxyPreferenceSource.h"
#include "Common/Proxy/IPublicProxiesCB.h"
#include "Common/Utility/IPAddrList.h"
#include "Common/Utility/URL.h"
#include "include/ResultCodes.h"

IProxyPreferenceSource* CPublicProxies::sm_pPreferenceSource = nullptr;

CPublicProxies::CPublicProxies(long& result, IPublicProxiesCB* callback)
    : CPublicProxiesCommon(result), m_pCallback(callback)
{}

void CPublicProxies::SetPreferenceSource(IProxyPreferenceSource* source) { sm_pPreferenceSource = source; }

long CPublicProxies::CreateSingletonInstance(CPublicProxies*& out, IPublicProxiesCB* callback)
{
    // The constructor reports through rc whether it could register. On success the caller holds
    // the first acquisition and owes one releaseInstance.
    long rc = 0;
    CPublicProxies* created = new CPublicProxies(rc, callback);
    out = created;
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CPublicProxies", rc);
        // Not the instance: this deletes it and leaves the existing one alone.
        created->releaseInstance();
        out = nullptr;
    }
    return rc;
}

bool CPublicProxies::IsProxyConnectionFeasible(const CIPAddr& address)
{
    if (m_pCallback == nullptr) {
        return true;
    }
    return m_pCallback->IsProxyConnectionFeasible(address);
}

long CPublicProxies::GetProxySupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary)
{
    primary = ADDR_FAMILY_IPV4;
    secondary = ADDR_FAMILY_NONE;
    if (m_pCallback != nullptr) {
        return m_pCallback->GetProxySupportedIPProtocols(primary, secondary);
    }
    if (sm_pPreferenceSource == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    long rc = sm_pPreferenceSource->GetSupportedIPProtocols(primary, secondary);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "PreferenceMgr::GetSupportedIPProtocols", rc);
    }
    return rc;
}

long CPublicProxies::GetDnsServersForNameResolution(CIPAddrList& dnsServers)
{
    dnsServers = CIPAddrList();
    if (m_pCallback == nullptr) {
        return GLOBAL_ERROR_NOT_IMPLEMENTED;
    }
    return m_pCallback->GetDnsServersForNameResolution(dnsServers);
}

long CPublicProxies::ObtainProxySettings(bool /*unused*/)
{
    ClearCachedProxySettings();
    ResetProxyState();
    IProxyPreferenceSource* preferences = sm_pPreferenceSource;
    if (preferences == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }

    std::string setting;
    long rc = preferences->getPreferenceValue(ProxySettings, setting);
    // Not found counts as ignore only where the platform lacks the preference; where it exists,
    // the same code falls to the branch below and is returned as an error.
    if (rc == PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND && !PreferenceBase::isValidPreference(ProxySettings)) {
        APPLOG_DEBUG('W', "ProxySettings preference not supported on this platform.");
        setting = PreferenceBase::ProxyIgnoreProxy;
    } else if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "%s", "ProxySettings");
        return rc;
    }
    // Success without calling the base setup, so the object stays as the clear and reset above
    // left it.
    if (setting == PreferenceBase::ProxyIgnoreProxy) {
        return 0;
    }

    std::string proxies;
    PROXY_PREFERENCE preference = PROXY_PREFERENCE_NATIVE;
    // A value other than ignore and override goes on as native with an empty proxy string.
    if (setting == PreferenceBase::ProxyOverride) {
        rc = preferences->getPreferenceValue(PublicProxyServerAddress, proxies);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "%s",
                                   "PublicProxyServerAddress");
            return rc;
        }
        // The global host and port stand in only when the address preference is empty and the user
        // may control it.
        if (proxies.empty() && preferences->isUserControllable(PublicProxyServerAddress)) {
            std::string host;
            std::string port;
            rc = preferences->getGlobalProxyHostAndPort(host, port);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "PreferenceMgr::getParsedPreferenceFile", rc);
                return rc;
            }
            if (!host.empty()) {
                URL url(rc, host);
                if (rc != 0) {
                    APPLOG_RETURN_CODE_MSG('E', "URL", rc, "Invalid proxy host %s", host.c_str());
                    return rc;
                }
                // A host fragment proxy1 with port 8080 gives "proxy1:8080;" and without a port
                // "proxy1;", the entry form of a proxy string.
                proxies = url.getHostFragment();
                if (!port.empty()) {
                    proxies += ":" + port;
                }
                proxies += ";";
            }
        }
        if (proxies.empty()) {
            APPLOG_DEBUG(
                'W', "Invalid public proxy settings, Proxy Override selected without a valid proxy address");
        }
        // An override that found no address falls back to native, and the call can still succeed.
        preference = proxies.empty() ? PROXY_PREFERENCE_NATIVE : PROXY_PREFERENCE_OVERRIDE;
    }

    // Qualified, because the one-argument overload of this class hides the base one.
    rc = CProxyCommonInfo::ObtainProxySettings(proxies, preference, false);
    if (rc != 0) {
        APPLOG_RETURN_CODE('I', "CPublicProxiesCommon::ObtainProxySettings", rc);
    }
    return rc;
}
