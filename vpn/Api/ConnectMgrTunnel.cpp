// Tunnel initiation: the session handed to the agent, by the downloader or
// directly with the start parameters and the wait for the agent's answer
// (the connect road's step), and the pieces of the start parameters that
// come from the record and the gateway's configuration.

#include "Api/ConnectMgrTunnel.h"

#include <cstring>
#include <memory>
#include <optional>

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrConnectRoad.h"
#include "Api/HostProfile.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Common/Proxy/PublicProxies.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "Api/ProxyIfc.h"
#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/ConfigCookie.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "include/ResultCodes.h"

namespace {
const std::string kBaseConfigElement = "vpn-base-config";
const std::string kOptionalModulesElement = "optional-modules";
const std::string kServerCertHashElement = "server-cert-hash";
constexpr uint32_t kTunnelInitiationWaitMs = 180000;

// The details of the client certificate, and of the second one when the
// gateway asked for two, that the agent presents for the session.
long FillCertificateInfo(ConnectIfcData& record, AgentIfc::START_PARAMS& params)
{
    CertObj* certificate = record.getClientAuthCert();
    if (certificate != nullptr) {
        const long rc = certificate->GetCertificateInfo(params.certificateInfo, true);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CertObj::GetCertificateInfo", rc);
            return rc;
        }
    }
    CertObj* second = record.getAggAuthClientCert();
    if (record.m_multiCertAuthRequested && second != nullptr) {
        const long rc = second->GetCertificateInfo(params.aggAuthCertificateInfo, true);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CertObj::GetCertificateInfo", rc);
            return rc;
        }
    }
    return 0;
}
}  // namespace

std::string ConnectMgrTunnel::AddressText(const CIPAddr& address)
{
    const size_t length = address.isIPv6() ? 16 : 4;
    if (std::memcmp(address.getAddressBytes(), CIPAddr::sm_zeroAddr, length) == 0) {
        return std::string();
    }
    // getIPAddrStr caches its text in the object: work on a copy.
    CIPAddr copy(address);
    return copy.getIPAddrStr();
}

long ConnectMgrTunnel::FillFromRecord(const ConnectIfcData& record, AgentIfc::START_PARAMS& params)
{
    params.gatewayUrl = record.getURL();
    params.primaryGatewayAddress = AddressText(record.getPrimaryAddress());
    params.secondaryGatewayAddress = AddressText(record.getSecondaryAddress());
    if (!record.m_usePrimaryAddress) {
        params.primaryGatewayAddress.swap(params.secondaryGatewayAddress);
    }
    params.proxyString = record.getCachedProxyString();
    if (const std::unique_ptr<ProxyIfc> proxy = record.getProxy()) {
        params.proxyHost = proxy->getProxyHost();
        params.proxyPort = proxy->getProxyPort();
        params.proxyRealm = proxy->getProxyRealm();
        params.proxyMessage = proxy->getProxyMessage();
        params.proxyType = static_cast<unsigned short>(proxy->getProxyType());
        // The decrypted copies wipe themselves; the agent link encrypts the
        // plain values again before they leave the process. The agent answers
        // in the type sent with them: a password typed for a stronger scheme
        // stays home with its user and domain, and so do credentials typed
        // for another proxy than the one sent.
        struct Credential {
            ProxyIfc::UnprotectedCredential (ProxyIfc::*get)() const;
            unsigned short encryptedLength;
            std::string& target;
        };
        const Credential credentials[] = {
            {&ProxyIfc::getProxyUser, params.encryptedProxyUserLength, params.proxyUser},
            {&ProxyIfc::getProxyPswd, params.encryptedProxyPasswordLength, params.proxyPassword},
            {&ProxyIfc::getProxyAuthority, params.encryptedProxyAuthorityLength, params.proxyAuthority},
        };
        const bool withheld = proxy->passwordStepsDown() || !proxy->credentialsAnswerHere();
        for (const Credential& credential : credentials) {
            ProxyIfc::UnprotectedCredential plain = ((*proxy).*credential.get)();
            if (!withheld && credential.encryptedLength == 0 && plain.length() != 0) {
                credential.target = plain.c_str();
            }
        }
    }
    params.sessionCookie = record.getAuthCookie();
    long rc = CConfigCookie::UnescapeCookie(params.sessionCookie);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CConfigCookie::UnescapeCookie", rc);
        return rc;
    }
    params.vpnType = record.m_protocolType;
    return 0;
}

long ConnectMgrTunnel::FillFromConfiguration(bool aggAuth, const std::string& configXml,
                                             const std::string& configCookie, AgentIfc::START_PARAMS& params)
{
    params.configuredModules.clear();
    params.serverCertThumbprint.clear();
    if (aggAuth) {
        long rc = 0;
        XmlHierarchicalMgr tree(rc, configXml, false, true);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "XmlHierarchicalMgr::XmlHierarchicalMgr", rc);
            return rc;
        }
        XmlHierarchicalElement* base = tree.getDescendant(kBaseConfigElement, "", "");
        if (base == nullptr) {
            APPLOG_RETURN_CODE_MSG('I', "ConnectMgr::initiateTunnel", CONNECTMGR_ERROR_UNEXPECTED,
                                   "Profile manifest not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        params.configuredModules = base->getDescendantValue(kOptionalModulesElement);
        params.serverCertThumbprint = base->getDescendantValue(kServerCertHashElement);
        if (params.serverCertThumbprint.empty()) {
            APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::initiateTunnel", CONNECTMGR_ERROR_PARSING_CONFIG_XML,
                                   "No server cert hash in aggregate config xml.");
            return CONNECTMGR_ERROR_PARSING_CONFIG_XML;
        }
        return 0;
    }
    if (configCookie.empty()) {
        return 0;
    }
    CConfigCookie cookie;
    long rc = cookie.ParseConfigCookie(configCookie);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CConfigCookie::ParseConfigCookie", rc);
        return rc;
    }
    params.configuredModules = cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_M);
    params.serverCertThumbprint = cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_SH);
    return 0;
}

long ConnectMgr::initiateTunnel(RoadRequest request)
{
    m_tunnelNotStarted = false;
    if (m_publicProxies != nullptr) {
        m_publicProxies->releaseInstance();
        m_publicProxies = nullptr;
    }
    std::string profile;
    std::string hash;
    std::string uri;
    long rc = getProfileConfiguredOnSG(profile, hash, uri);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "ConnectMgr::getProfileConfiguredOnSG", rc);
    }
    if (m_clientIfc.isOperatingMode(OperatingMode_MGMT_TUNNEL) && !profile.empty()) {
        profile = kMgmtTunnelProfileName;
    }
    const std::string connectHost = getConnectHost();
    const HostProfile hostEntry = ProfileMgr::hostProfileOf(connectHost);

    LocalQZPolicyInfo policy;
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (preferences.get() == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
    } else {
        rc = preferences->getLocalPolicyInfo(policy);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "PreferenceMgr::getLocalPolicyInfo", rc);
        }
    }

    if (!policy.BypassDownloader()) {
        long downloader = launchDownloader();
        rc = reloadPreferencesAfterUpdates(profile, connectHost, hostEntry);
        if (rc != 0) {
            APPLOG_RETURN_CODE('W', "ConnectMgr::reloadPreferencesAfterUpdates", rc);
        }
        return downloader;
    }

    rc = verifyProfileHash(profile, hash);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::verifyProfileHash", rc);
        APPLOG_RETURN_CODE('E', "ConnectMgr::verifyAndSync", rc);
        return rc;
    }
    rc = reloadPreferencesAfterUpdates(profile, connectHost, hostEntry);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "ConnectMgr::reloadPreferencesAfterUpdates", rc);
    }
    return m_connectRoad->sendStartParamsAndWait(profile, connectHost, request);
}

long ConnectMgrConnectRoad::sendStartParamsAndWait(const std::string& profile, const std::string& connectHost,
                                                   RoadRequest request)
{
    ConnectMgrTunnel::ScopedStartParams params;
    params.gatewayFriendlyName = connectHost;
    params.profileName = profile;
    long rc = ConnectMgrTunnel::FillFromRecord(m_mgr.m_connectIfcData, params);
    if (rc != 0) {
        return rc;
    }
    params.invokedByCode = m_mgr.getInvokedByCode();
    rc = ConnectMgrTunnel::FillFromConfiguration(m_mgr.isAggAuthEnabled(), m_mgr.m_aggAuth.getConfigStr(),
                                                 m_mgr.m_connectIfcData.getConfigCookie(), params);
    if (rc != 0) {
        return rc;
    }
    rc = FillCertificateInfo(m_mgr.m_connectIfcData, params);
    if (rc != 0) {
        return rc;
    }

    // The agent may answer before SendStartParams returns: the event must
    // already be there to catch it.
    rc = m_mgr.createTunnelInitiationCompletionEvent();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "createTunnelInitiationCompletionEvent()", rc);
        m_mgr.deleteTunnelInitiationCompletionEvent();
        return rc;
    }
    rc = m_mgr.m_agentIfc.SendStartParams(params);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::SendStartParams", rc);
        m_mgr.deleteTunnelInitiationCompletionEvent();
        return rc;
    }
    CCEvent* event = nullptr;
    {
        CManualLockGuard guard(m_mgr.m_eventLock);
        event = m_mgr.m_tunnelInitiationCompletionEvent.get();
    }
    if (event == nullptr) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::initiateTunnel", GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Only this thread deletes the event, so it stays valid through the wait.
    rc = event->WaitEvent(kTunnelInitiationWaitMs, false, false);
    m_mgr.deleteTunnelInitiationCompletionEvent();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::WaitEvent", rc);
        return rc;
    }
    // The agent ended the attempt. Its clean-up (event 2, or without the
    // event model the one left to this road) runs on this thread only after
    // this road has dropped the gateway transport and the record, so the
    // cancel toward the gateway and the agent is made now: only when the
    // end is this road's request's, never another request's attempt.
    if (const std::optional<ConnectRequestLife::Cleanup> taken = m_mgr.takeEndedAttemptCancel(request)) {
        long cancelled = m_mgr.cancelEndedRequest(*taken);
        if (cancelled != 0) {
            APPLOG_RETURN_CODE('W', "ConnectMgr::cancelUserAuth", cancelled);
        }
    }
    if (m_mgr.m_clientIfc.getCurrentState() != VPNSTATE_CONNECTED) {
        m_mgr.m_tunnelNotStarted = true;
        APPLOG_DEBUG('E',
                     "Tunnel was not in connected state at the end if initiateTunnel(), ignoring (handled "
                     "elsewhere)");
    }
    return 0;
}
