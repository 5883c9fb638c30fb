// Connection data and the SSL road: the connection record prepared for the
// first request, the exchange through the gateway transport, the
// transport's callbacks, and the two logout senders.

// Ahead of the agent's state names, which its exchange-state names would
// otherwise shadow.
#include "Api/ConnectIfc.h"

#include "Api/ConnectMgr.h"

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/HostProfile.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/SDIMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Logging/AppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/URL.h"
#include "include/ResultCodes.h"

namespace {
// Store-type bits of the machine stores: for the valid-machine-certificate
// test, and for matching stored preferences.
constexpr unsigned int kMachineStoreMask = 0x2 | 0x80 | 0x800 | 0x2000;
constexpr unsigned int kPreferenceMachineStoreMask = 0x2 | 0x800 | 0x2000;
// The agent's stop reason while the management tunnel is being torn down.
constexpr unsigned int kStopReasonMgmtTunnelClosing = 13;
constexpr uint32_t kMgmtTunnelRetryMs = 1000;
// Every flag of the token-prompt manager's reset.
constexpr unsigned int kSDIResetAll = 0xFFFFFFFF;

const Logging::MessageID MID_AGENT_CONNECT_NOTIFY_FAILED = 3033;

// The network-environment states without a usable network.
constexpr NETENV_STATE kNetEnvNoConnectivity = static_cast<NETENV_STATE>(1);
constexpr NETENV_STATE kNetEnvNoInterface = static_cast<NETENV_STATE>(2);

bool inStores(CertObj* certificate, unsigned int mask) { return (certificate->GetStoreType() & mask) != 0; }

// Zero-fills a document that carried the session before it is released.
void wipe(std::string& text)
{
    if (!text.empty()) {
        SecureWipe(&text[0], text.size());
    }
    text.clear();
}
}  // namespace

long ConnectMgr::setConnectionData(const std::string& host)
{
    resetConnectionRecord(host);

    std::string convertedHost;
    getConvertedHost(convertedHost);

    {
        CManualLockGuard guard(m_promptLock);
        m_lastConnectType = ConnectPrompt_None;
    }
    m_connectPromptInfo.reset();

    PreferenceMgr* manager = PreferenceMgr::acquireInstance();
    if (manager == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        m_clientIfc.notice("Failed to load preferences.", MsgType_Error, false, false, false, false);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    long rc = manager->loadPreferencesForHost(convertedHost, m_clientIfc.getVpnTunnelScope());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::loadPreferencesForHost", rc);
        m_clientIfc.notice("Failed to load preferences.", MsgType_Error, false, false, false, false);
        manager->releaseInstance();
        return rc;
    }

    setProtocolSettings(host);

    if (m_connectIfc != nullptr) {
        releasePreviousConnection();
    }

    if (m_freshConnect) {
        m_connectIfcData.clearClientAuthCert();
        APPLOG_DEBUG('I', "Resetting client certificate list.");
        resetCertRegistration(convertedHost);
    }

    clientSetDefaultHost(convertedHost);

    applyHostProfile(host, convertedHost, *manager);

    UserPreferences* preferences = nullptr;
    if (manager->getParsedPreferenceFile(PreferenceScope_User, preferences) != 0) {
        preferences = nullptr;
    }
    chooseFirstClientCert(preferences);

    prepareInitRequest();

    m_freshConnect = true;
    {
        CManualLockGuard guard(m_mgrLock);
        m_connectGroup.clear();
    }
    m_connectIfcData.m_startBeforeLogon = m_clientIfc.isOperatingMode(OperatingMode_SECOND_GUI);
    manager->releaseInstance();
    return 0;
}

// The record and the marks of the attempt before, cleared for this host.
void ConnectMgr::resetConnectionRecord(const std::string& host)
{
    if (m_connectIfc != nullptr) {
        m_connectIfcData.reset();
        cleanupSsoData();
    }
    if (m_freshConnect) {
        m_certAuthHasFailed = false;
        m_connectIfcData.clearServerCertHash();
        m_connectIfcData.clearMultiClientCertRequestInfo();
    }
    m_connectIfcData.clearClientAuthCertAccepted();
    m_connectIfcData.m_multiCertSecondCertSent = false;
    m_connectIfcData.setGUI(m_clientIfc.isOperatingMode(OperatingMode_GUI));
    m_connectIfcData.setHost(host);
}

// The connection still up: the agent's connect session released, the
// connection reset.
void ConnectMgr::releasePreviousConnection()
{
    if (m_agentConnectSessionOpen) {
        // A failed release is logged by the agent link.
        m_agentIfc.sendAgentConnectIfcRequest(AGENT_CONNECT_REQUEST_RELEASE);
        m_agentConnectSessionOpen = false;
    }
    m_connectIfcData.clearAggAuthData();
    resetConnection(true);
}

// The host profile's address (or the one the user gave), tunnel scope,
// certificate pins and user group.
void ConnectMgr::applyHostProfile(const std::string& host, const std::string& convertedHost,
                                  PreferenceMgr& manager)
{
    ProfileMgr* profiles = nullptr;
    if (manager.getProfileMgr(profiles) != 0) {
        profiles = nullptr;
    }
    HostProfile entry = profiles != nullptr ? profiles->getHostProfile(convertedHost) : HostProfile(false);

    if (host.find(RvdTokenTag) != std::string::npos) {
        m_connectIfcData.setHost(host);
    } else {
        std::string fqdn = getConnectHostFqdn();
        m_connectIfcData.setHost(m_freshConnect || fqdn.empty() ? entry.getHostAddress() : fqdn);
    }
    m_connectIfcData.m_tunnelScope = m_clientIfc.getVpnTunnelScope();
    setConnectionDataCertificatePins(entry);
    if (!entry.getUserGroup().empty()) {
        m_connectIfcData.setLocation(entry.getUserGroup());
    }
}

// The first document of the dialogue: the "init" request of version 2.
void ConnectMgr::prepareInitRequest()
{
    m_connectIfcData.m_aggAuthFlag = "1";
    std::string groupSelect;
    std::string groupAccess;
    getGroupInfo(groupSelect, groupAccess, false);
    m_aggAuth.SetInitXMLParameters(groupSelect, groupAccess);
    m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
    SecureString<std::string>::Reset(m_connectIfcData.m_aggAuthRequest);
    m_connectIfcData.m_aggAuthRequest = m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
}

void ConnectMgr::chooseFirstClientCert(UserPreferences* preferences)
{
    CertObj* chosen = nullptr;
    if (!m_connectIfcData.hasClientAuthCert() && preferences != nullptr) {
        chosen = storedClientCert(*preferences);
    }

    if (preferences != nullptr && !m_connectIfcData.hasAggAuthClientCert() &&
        (chosen != nullptr || m_connectIfcData.hasClientAuthCert())) {
        chooseStoredSecondCert(*preferences);
    }

    if (chosen != nullptr) {
        APPLOG_DEBUG('I', "Certificate retrieved from preferences:\n%s", chosen->toString().c_str());
    } else {
        chosen = m_connectIfcData.getClientAuthCert();
        if (chosen == nullptr && !m_clientCertList.empty()) {
            chosen = nextClientCert(false);
        }
        if (chosen != nullptr) {
            if (preferences != nullptr) {
                preferences->setClientCertThumbprint(chosen->getCertThumbprint());
            }
            APPLOG_DEBUG('I', "Certificate retrieved from system store:\n%s", chosen->toString().c_str());
        }
    }
    if (chosen != nullptr && m_connectIfcData.m_protocolType == PROTOCOL_TYPE_IPSEC) {
        m_clientCertList.remove(chosen);
        m_clientCertList.push_front(chosen);
    }
    m_connectIfcData.setClientAuthCert(chosen);
}

// The valid certificate the preferences name (a machine store's one when a
// valid machine certificate exists), moved to the front; null otherwise.
CertObj* ConnectMgr::storedClientCert(UserPreferences& preferences)
{
    CertObj* chosen = nullptr;
    std::string stored = preferences.getClientCertThumbprint();
    if (!m_apiCert.isClientThumbprintValid(stored)) {
        preferences.setClientCertThumbprint(EmptyString);
    } else {
        bool machineCertAvailable = false;
        for (CertObj* candidate : m_clientCertList) {
            if (inStores(candidate, kMachineStoreMask) && candidate->isCertificateValid()) {
                machineCertAvailable = true;
                APPLOG_DEBUG('I', "Valid machine certificate available on the system.");
                break;
            }
        }
        for (CertObj* candidate : m_clientCertList) {
            if (candidate->getCertThumbprint() != stored) {
                continue;
            }
            if (!machineCertAvailable) {
                APPLOG_DEBUG('I', "Using certificate which matched stored preferences");
                chosen = candidate;
                break;
            }
            if (inStores(candidate, kPreferenceMachineStoreMask)) {
                APPLOG_DEBUG('I', "Using machine store certificate which matched stored preferences");
                chosen = candidate;
                break;
            }
            APPLOG_DEBUG('I',
                         "Ignoring certificate which matched stored preferences (not from machine store)");
        }
        if (chosen != nullptr && chosen->isCertificateValid()) {
            m_clientCertList.remove(chosen);
            m_clientCertList.push_front(chosen);
        } else {
            chosen = nullptr;
        }
    }
    return chosen;
}

// The second certificate of a multiple-certificate login the preferences
// name, from a user store, placed second in the list.
void ConnectMgr::chooseStoredSecondCert(UserPreferences& preferences)
{
    for (const std::string& thumbprint : preferences.getMultiClientCertThumbprints()) {
        if (!m_apiCert.isClientThumbprintValid(thumbprint)) {
            continue;
        }
        CertObj* match = nullptr;
        for (CertObj* candidate : m_clientCertList) {
            if (candidate->getCertThumbprint() == thumbprint) {
                match = candidate;
                break;
            }
        }
        if (match == nullptr) {
            continue;
        }
        if (!match->isCertificateValid()) {
            preferences.setMultiClientCertThumbprints(std::list<std::string>());
            continue;
        }
        if (inStores(match, kPreferenceMachineStoreMask)) {
            APPLOG_DEBUG('I', "Ignoring certificate which matched stored preferences (not from user store)");
            continue;
        }
        APPLOG_DEBUG('I', "Using user store certificate which matched stored preferences");
        m_connectIfcData.setAggAuthClientCert(match);
        m_clientCertList.remove(match);
        auto second = m_clientCertList.begin();
        if (second != m_clientCertList.end()) {
            ++second;
        }
        m_clientCertList.insert(second, match);
        break;
    }
}

bool ConnectMgr::connect(const std::string& host, bool notify, AGGAUTH_VERSION version)
{
    // A fresh start is a turn of this loop, not a call: a gateway that asks
    // for one on every exchange (say, a client certificate in its XML but
    // never in the TLS handshake) would otherwise grow the stack without end.
    std::string current = host;
    bool currentNotify = notify;
    for (unsigned int restarts = 0;; ++restarts) {
        bool restart = false;
        const bool ok = connectPass(current, currentNotify, version, restart);
        if (!restart) {
            return ok;
        }
        if (isAuthCancelled() || isStopPending()) {
            APPLOG_DEBUG('I', "Connection to %s not restarted: the attempt was cancelled.", current.c_str());
            return false;
        }
        if (restarts >= kMaxConnectRestarts) {
            APPLOG_RETURN_CODE_MSG(
                'E', "ConnectMgr::connect", CONNECTMGR_ERROR_UNEXPECTED,
                "The gateway asked for a new connection %u times in one attempt; giving up.", restarts + 1);
            return false;
        }
        // Why is logged where the answer was read (a certificate asked for in
        // the XML, a posture run, an older dialogue version).
        APPLOG_DEBUG(
            'I', "Restarting the connection to %s (%u of %u): the gateway's answer asks for a fresh start.",
            current.c_str(), restarts + 1, kMaxConnectRestarts);
    }
}

bool ConnectMgr::connectPass(std::string& host, bool& notify, AGGAUTH_VERSION /*version*/, bool& restart)
{
    restart = false;
    long rc = 0;
    if (notify) {
        ProfileMgr* profiles = getProfileMgr();
        rc = NotifyAgentOfConnectHostCB(profiles != nullptr ? profiles->GetHostAddressFromName(host) : host,
                                        true);
    } else {
        rc = processNotifyAgentConnectResponse(true);
        if (rc != 0 && rc != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::processNotifyAgentConnectResponse", rc);
        }
    }

    bool exchange = true;
    if (rc == CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT) {
        exchange = false;
    } else if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        if (m_agentNotifyConnectResponse.stopReason == kStopReasonMgmtTunnelClosing) {
            APPLOG_DEBUG('I', "Delaying the SSL VPN connection as the management tunnel is terminating");
            milliseconds_sleep(kMgmtTunnelRetryMs, false);
            {
                CManualLockGuard guard(m_mgrLock);
                m_connectRequestActive = false;
            }
            return connectRequest(getConnectHost(), m_clientIfc.isUsingEventModel(), true);
        }
        exchange = false;
    }

    if (exchange) {
        m_clientIfc.setStandaloneConnection(true);
        m_connectionType = 2;
        if (m_sdiMgr != nullptr) {
            m_sdiMgr->reset(kSDIResetAll);
        }
        m_connectIfcData.setOpcode(Operation_Get);
        m_connectIfcData.m_usePrimaryAddress = m_usePeerPrimaryIP;
        m_agentConnectSessionOpen = m_connectIfcData.m_protocolType == PROTOCOL_TYPE_IPSEC ||
                                    certNeedsAgentConnect(m_connectIfcData.getClientAuthCert());
        rc = doConnectIfcConnect(false);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::doConnectIfcConnect", rc);
            return false;
        }
    }

    if (!processIfcData()) {
        APPLOG_DEBUG('E', "ConnectMgr::processIfcData failed");
        return false;
    }
    if (!m_connectIfcData.m_newConnectionRequired) {
        return true;
    }

    // The dispatch asked for a fresh start on the record's current host.
    m_connectIfc.reset();
    nextConnectTarget(host, notify);
    restart = true;
    return false;
}

// The host of the fresh start: the record's current host, noticed to the
// agent when it is not the profile's.
void ConnectMgr::nextConnectTarget(std::string& host, bool& notify)
{
    ProfileMgr* profiles = getProfileMgr();
    URL profileUrl;
    profileUrl.setURL(profiles != nullptr ? profiles->GetHostAddressFromName(host) : host);
    std::string reference = profileUrl.getHostFragment();
    std::string current = m_connectIfcData.getPeerUrl().getHostFragment();
    if (m_connectIfcData.hasPort()) {
        size_t bracket = reference.find("]:");
        if (!reference.empty() && reference[0] == '[' && bracket != std::string::npos) {
            reference.erase(bracket + 1);
        } else {
            size_t colon = reference.find(':');
            if (colon != std::string::npos) {
                reference.erase(colon);
            }
        }
    }
    bool nextNotify = reference != current;
    std::string nextHost = current;
    if (nextNotify && m_connectIfcData.hasPort()) {
        nextHost += ":" + m_connectIfcData.getPort();
    }
    m_clientIfc.unsetOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
    host = nextHost;
    notify = nextNotify;
}

long ConnectMgr::doConnectIfcConnect(bool send)
{
    long rc = 0;
    const char* callee = nullptr;
    if (m_agentConnectSessionOpen) {
        rc = connectViaAgent(send ? AGENT_CONNECT_REQUEST_SEND : AGENT_CONNECT_REQUEST_CONNECT);
        callee = "ConnectMgr::connectViaAgent";
    } else {
        ConnectIfc* transport = getConnectIfc();
        if (transport == nullptr) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::getConnectIfc", CONNECTMGR_ERROR_NULL_POINTER);
            m_clientIfc.notice("Failed to initialize connection subsystem.", MsgType_Error, false, false,
                               false, false);
            return CONNECTMGR_ERROR_NULL_POINTER;
        }
        rc = send ? transport->send(m_connectIfcData) : transport->connect(m_connectIfcData);
        callee = send ? "ConnectIfc::send" : "ConnectIfc::connect";
    }
    // The outcome is in the record; the dispatch reads it from there.
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', callee, rc);
    }
    return 0;
}

ConnectIfc* ConnectMgr::getConnectIfc()
{
    if (m_connectIfc != nullptr) {
        return m_connectIfc.get();
    }
    long rc = 0;
    auto transport = std::make_unique<ConnectIfc>(rc, m_connectIfcData.m_protocolType, this);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfc", rc);
        transport.reset();
        return nullptr;
    }
    m_connectIfc = std::move(transport);
    return m_connectIfc.get();
}

long ConnectMgr::NotifyAgentOfConnectHostCB(const std::string& host, bool determineProxy)
{
    const std::string& protocol = m_connectIfcData.m_protocolType == PROTOCOL_TYPE_IPSEC
                                      ? HostProfile::ProtocolIPsec
                                      : HostProfile::ProtocolSSL;
    long rc = m_agentIfc.notifyAgentOfConnectHost(host, getActiveProfile(), protocol, determineProxy);
    if (rc != 0) {
        CAppLog::LogMessage(MID_AGENT_CONNECT_NOTIFY_FAILED, host.c_str());
        m_agentNotifyConnectResponse.valid = false;
    } else {
        m_agentNotifyConnectResponse = m_agentIfc.getNotifyConnectResponse();
    }

    rc = processNotifyAgentConnectResponse(determineProxy);
    if (rc == 0) {
        // The "init" document now carries the agent's device identity.
        SecureString<std::string>::Reset(m_connectIfcData.m_aggAuthRequest);
        m_connectIfcData.m_aggAuthRequest = m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
        m_connectIfcData.m_usePrimaryAddress = true;
    } else if (rc != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::processNotifyAgentConnectResponse", rc);
    }
    if (rc != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT && rc != CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT) {
        SetConnectHostFqdn(host);
    }
    return rc;
}

long ConnectMgr::NotifyAgentOfAcceptableServerCert(const CIPAddr& address)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv notification(rc, static_cast<IPC_MESSAGE_ID>(44));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    const char* text = const_cast<CIPAddr&>(address).getIPAddrStr();
    rc = notification.SetHostAddress(text != nullptr ? text : "");
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNotifyAgentPreTunnelTlv::SetHostAddress", rc);
        return rc;
    }
    rc = m_agentIfc.sendPreTunnelNotification(notification);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::sendPreTunnelNotification", rc);
    }
    return rc;
}

std::string ConnectMgr::GetCaptivePortalDetectedMsg() { return m_clientIfc.getCaptivePortalDetectedMsg(); }

long ConnectMgr::requestLogout(const std::string& reason)
{
    NETENV_STATE environment = m_clientIfc.getCurrentNetEnvState();
    if (environment == kNetEnvNoConnectivity || environment == kNetEnvNoInterface) {
        APPLOG_DEBUG('I', "No network connectivity, skipping logout request.");
        return 0;
    }
    long rc = 0;
    if (!isAggAuthEnabled()) {
        ConnectIfc* transport = getConnectIfc();
        if (transport == nullptr) {
            return 0;
        }
        rc = transport->requestLogout(m_connectIfcData);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectIfc::requestLogout", rc);
        }
        return rc;
    }
    std::string document = m_aggAuth.CreateLogoutXML(reason);
    if (m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL) {
        if (m_connectIfc != nullptr) {
            SecureString<std::string>::Reset(m_connectIfcData.m_aggAuthRequest);
            m_connectIfcData.m_aggAuthRequest = document;
            rc = m_connectIfc->send(m_connectIfcData);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "ConnectIfc::send", rc);
            }
        }
    } else {
        rc = sendAggAuthResponseToAgent(document, false, true, false);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::sendAggAuthResponseToAgent", rc);
        }
    }
    wipe(document);
    return rc;
}

long ConnectMgr::sendAggAuthLogout(const std::string& reason)
{
    std::string document = m_aggAuth.CreateLogoutXML(reason);
    SecureString<std::string>::Reset(m_connectIfcData.m_aggAuthRequest);
    m_connectIfcData.m_aggAuthRequest = document;
    wipe(document);
    long rc = 0;
    switch (m_connectionType) {
        case 2:
            rc = doConnectIfcConnect(true);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "ConnectMgr::doConnectIfcConnect", rc);
            }
            return rc;
        case 3: {
            ConnectPromptInfo answered = m_clientIfc.getConnectPromptInfo();
            if (isAggAuthEnabled()) {
                rc = sendAggAuthResponseToAgent(m_connectIfcData.m_aggAuthRequest, false, true, false);
                if (rc != 0) {
                    APPLOG_RETURN_CODE('E', "ConnectMgr::sendAggAuthResponseToAgent", rc);
                }
                m_connectIfcData.clearCredentialsMap();
            } else if (userInputValidEap(answered)) {
                generateResponseIkev2(answered);
            }
            return 0;
        }
        default:
            APPLOG_DEBUG('E', "Unknown Connection Type (%d)", static_cast<int>(m_connectionType));
            return 0;
    }
}
