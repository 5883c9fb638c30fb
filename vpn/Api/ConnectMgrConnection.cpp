// Connection data and the SSL road: the connection record prepared for the
// first request (setConnectionData and the connect road's steps for it, see
// ConnectMgrConnectRoad.h), the exchange through the gateway transport with
// its passes, fresh starts and stop check, the transport's callbacks, and
// the two logout senders. The first client certificate is chosen in
// ConnectMgrClientCert.cpp.

// Ahead of the agent's state names, which its exchange-state names would
// otherwise shadow.
#include "Api/ConnectIfc.h"

#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrConnectRoad.h"

#include <algorithm>

#include "Api/ClientIfcBase.h"
#include "Api/HostProfile.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/SDIMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Logging/AppLog.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/SecureString.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/URL.h"
#include "include/ResultCodes.h"

namespace {

const Logging::MessageID MID_AGENT_CONNECT_NOTIFY_FAILED = 3033;
// Every flag of the token-prompt manager's reset.
constexpr unsigned int kSDIResetAll = 0xFFFFFFFF;
}  // namespace

long ConnectMgr::setConnectionData(const std::string& host)
{
    m_connectRoad->resetConnectionRecord(host);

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
        m_connectRoad->releasePreviousConnection();
    }

    if (m_freshConnect) {
        m_connectIfcData.clearClientAuthCert();
        APPLOG_DEBUG('I', "Resetting client certificate list.");
        resetCertRegistration(convertedHost);
    }

    m_connectRoad->clientSetDefaultHost(convertedHost);

    m_connectRoad->applyHostProfile(host, convertedHost, *manager);

    {
        // The choice reads and writes the user's file and takes only the
        // certificate helper's leaf lock.
        PreferenceMgr::Hold hold(*manager);
        UserPreferences* preferences = nullptr;
        if (manager->getParsedPreferenceFile(PreferenceScope_User, preferences) != 0) {
            preferences = nullptr;
        }
        m_connectRoad->chooseFirstClientCert(preferences);
    }

    m_connectRoad->prepareInitRequest();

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
void ConnectMgrConnectRoad::resetConnectionRecord(const std::string& host)
{
    if (m_mgr.m_connectIfc != nullptr) {
        m_mgr.m_connectIfcData.reset();
        m_mgr.cleanupSsoData();
    }
    if (m_mgr.m_freshConnect) {
        m_mgr.m_certAuthHasFailed = false;
        m_mgr.m_connectIfcData.clearServerCertHash();
        m_mgr.m_connectIfcData.clearMultiClientCertRequestInfo();
    }
    m_mgr.m_connectIfcData.clearClientAuthCertAccepted();
    m_mgr.m_connectIfcData.m_multiCertSecondCertSent = false;
    m_mgr.m_connectIfcData.setGUI(m_mgr.m_clientIfc.isOperatingMode(OperatingMode_GUI));
    m_mgr.m_connectIfcData.setHost(host);
}

// The connection still up: the agent's connect session released, the
// connection reset.
void ConnectMgrConnectRoad::releasePreviousConnection()
{
    m_mgr.releaseAgentConnectSession();
    m_mgr.m_connectIfcData.clearAggAuthData();
    m_mgr.resetConnection(true);
}

void ConnectMgrConnectRoad::clientSetDefaultHost(const std::string& host)
{
    m_mgr.m_clientIfc.setDefaultHost(host);
}

// The host profile's address (or the one the user gave), tunnel scope,
// certificate pins and user group.
void ConnectMgrConnectRoad::applyHostProfile(const std::string& host, const std::string& convertedHost,
                                             PreferenceMgr& manager)
{
    // A copy, made under the manager's lock: the connection manager's lock
    // is taken below.
    HostProfile entry(false);
    {
        PreferenceMgr::Hold lock(manager);
        if (ProfileMgr* profiles = ProfileMgr::loadedFrom(manager)) {
            entry = profiles->getHostProfile(convertedHost);
        }
    }

    if (host.find(ConnectMgr::RvdTokenTag) != std::string::npos) {
        m_mgr.m_connectIfcData.setHost(host);
    } else {
        std::string fqdn = m_mgr.getConnectHostFqdn();
        m_mgr.m_connectIfcData.setHost(m_mgr.m_freshConnect || fqdn.empty() ? entry.getHostAddress() : fqdn);
    }
    m_mgr.m_connectIfcData.m_tunnelScope = m_mgr.m_clientIfc.getVpnTunnelScope();
    m_mgr.setConnectionDataCertificatePins(entry);
    if (!entry.getUserGroup().empty()) {
        m_mgr.m_connectIfcData.setLocation(entry.getUserGroup());
    }
}

// The first document of the dialogue: the "init" request of version 2.
void ConnectMgrConnectRoad::prepareInitRequest()
{
    m_mgr.m_connectIfcData.m_aggAuthFlag = "1";
    std::string groupSelect;
    std::string groupAccess;
    m_mgr.getGroupInfo(groupSelect, groupAccess, false);
    m_mgr.m_aggAuth.SetInitXMLParameters(groupSelect, groupAccess);
    m_mgr.m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
    SecureString<std::string>::Reset(m_mgr.m_connectIfcData.m_aggAuthRequest);
    m_mgr.m_connectIfcData.m_aggAuthRequest = m_mgr.m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
}

bool ConnectMgr::connect(const std::string& host, bool notify, AGGAUTH_VERSION version, RoadRequest request)
{
    // A fresh start is a turn of this loop, not a call: a gateway that asks
    // for one on every exchange (say, a client certificate in its XML but
    // never in the TLS handshake) would otherwise grow the stack without end.
    std::string current = host;
    bool currentNotify = notify;
    for (unsigned int restarts = 0;; ++restarts) {
        bool restart = false;
        const bool ok = m_connectRoad->connectPass(current, currentNotify, version, restart, request);
        if (!restart) {
            return ok;
        }
        if (isAuthCancelled() || m_connectRoad->isStopPending()) {
            APPLOG_DEBUG('I', "Connection to %s not restarted: the attempt was cancelled.", current.c_str());
            return false;
        }
        if (restarts >= ConnectMgrConnectRoad::kMaxConnectRestarts) {
            APPLOG_RETURN_CODE_MSG(
                'E', "ConnectMgr::connect", CONNECTMGR_ERROR_UNEXPECTED,
                "The gateway asked for a new connection %u times in one attempt; giving up.", restarts + 1);
            return false;
        }
        // Why is logged where the answer was read (a certificate asked for in
        // the XML, a posture run, an older dialogue version).
        APPLOG_DEBUG(
            'I', "Restarting the connection to %s (%u of %u): the gateway's answer asks for a fresh start.",
            current.c_str(), restarts + 1, ConnectMgrConnectRoad::kMaxConnectRestarts);
    }
}

bool ConnectMgrConnectRoad::connectPass(std::string& host, bool& notify, AGGAUTH_VERSION /*version*/,
                                        bool& restart, RoadRequest request)
{
    restart = false;
    // A road whose request has ended goes no further: the request's end
    // (event 2, the road's clean-up, the cancel or the failure) says the
    // rest, and nothing more of it reaches a gateway.
    if (request.ended()) {
        APPLOG_DEBUG('I', "Connection to %s not started: its request has ended.", host.c_str());
        return true;
    }
    long rc = 0;
    if (notify) {
        // The address is copied under the hold; the agent is told after.
        std::string address = host;
        if (ProfileMgrHold profiles = m_mgr.getProfileMgr()) {
            address = profiles->GetHostAddressFromName(host);
        }
        rc = m_mgr.NotifyAgentOfConnectHostCB(address, true);
    } else {
        rc = m_mgr.processNotifyAgentConnectResponse(true);
        if (rc != 0 && rc != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::processNotifyAgentConnectResponse", rc);
        }
    }

    bool exchange = true;
    if (rc == CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT) {
        exchange = false;
    } else if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        if (m_mgr.m_agentNotifyConnectResponse.stopReason == CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_REFUSED) {
            APPLOG_DEBUG('I', "Delaying the SSL VPN connection as the management tunnel is terminating");
            m_mgr.pauseBeforeRestart(request, ConnectMgr::kMgmtTunnelTeardownDelayMs);
            // A request that ended or was cancelled in the pause is not
            // restarted: its end or its cancel says the rest.
            return m_mgr.restartConnectRequest(request, "handed over to the SSL restart",
                                               m_mgr.getConnectHost(), m_mgr.m_clientIfc.isUsingEventModel(),
                                               true) != ConnectMgr::Restart::Refused;
        }
        exchange = false;
    }

    if (exchange) {
        m_mgr.m_clientIfc.setStandaloneConnection(true);
        m_mgr.m_connectionType = ConnectMgr::CONNECTION_TYPE_SSL;
        if (m_mgr.m_sdiMgr != nullptr) {
            m_mgr.m_sdiMgr->reset(kSDIResetAll);
        }
        m_mgr.m_connectIfcData.setOpcode(Operation_Get);
        m_mgr.m_connectIfcData.m_usePrimaryAddress = m_mgr.m_usePeerPrimaryIP;
        m_mgr.setAgentConnectSessionOpen(m_mgr.m_connectIfcData.m_protocolType == PROTOCOL_TYPE_IPSEC ||
                                         m_mgr.certNeedsAgentConnect(m_mgr.m_connectIfcData.getClientAuthCert()));
        rc = m_mgr.doConnectIfcConnect(false);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::doConnectIfcConnect", rc);
            return false;
        }
    }

    // The gateway's reply came after the request ended (the agent's end, a
    // cancel): its screen is not shown, and nothing answers it.
    if (request.ended()) {
        APPLOG_DEBUG('I', "The gateway's reply dropped: its request has ended.");
        return true;
    }
    if (!m_mgr.processIfcData(request)) {
        APPLOG_DEBUG('E', "ConnectMgr::processIfcData failed");
        return false;
    }
    if (!m_mgr.m_connectIfcData.m_newConnectionRequired) {
        return true;
    }

    // The dispatch asked for a fresh start on the record's current host.
    m_mgr.m_connectIfc.reset();
    nextConnectTarget(host, notify);
    restart = true;
    return false;
}

// The host of the fresh start: the record's current host, noticed to the
// agent when it is not the profile's.
void ConnectMgrConnectRoad::nextConnectTarget(std::string& host, bool& notify)
{
    std::string address = host;
    if (ProfileMgrHold profiles = m_mgr.getProfileMgr()) {
        address = profiles->GetHostAddressFromName(host);
    }
    URL profileUrl;
    profileUrl.setURL(address);
    std::string reference = profileUrl.getHostFragment();
    std::string current = m_mgr.m_connectIfcData.getPeerUrl().getHostFragment();
    if (m_mgr.m_connectIfcData.hasPort()) {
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
    if (nextNotify && m_mgr.m_connectIfcData.hasPort()) {
        nextHost += ":" + m_mgr.m_connectIfcData.getPort();
    }
    m_mgr.m_clientIfc.unsetOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
    host = nextHost;
    notify = nextNotify;
}

bool ConnectMgrConnectRoad::isStopPending()
{
    CManualLockGuard guard(m_mgr.m_mgrLock);
    return std::any_of(m_mgr.m_connectEventList.begin(), m_mgr.m_connectEventList.end(),
                       [](const ConnectMgr::ConnectEvent& event) { return event.id == ConnectMgr::CONNECT_EVENT_STOP; });
}

long ConnectMgr::doConnectIfcConnect(bool send)
{
    long rc = 0;
    const char* callee = nullptr;
    if (isAgentConnectSessionOpen()) {
        rc = connectViaAgent(send ? AgentConnectRequestSend : AgentConnectRequestConnect);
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
    CNotifyAgentPreTunnelTlv notification(rc, MESSAGE_ID_PRETUNNEL_SERVER_CERT_ACCEPTED);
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
    if (environment == NETENV_NO_CONNECTIVITY || environment == NETENV_NO_USABLE_INTERFACE) {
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
    SecureText::Reset(document);
    return rc;
}

long ConnectMgr::sendAggAuthLogout(const std::string& reason)
{
    std::string document = m_aggAuth.CreateLogoutXML(reason);
    SecureString<std::string>::Reset(m_connectIfcData.m_aggAuthRequest);
    m_connectIfcData.m_aggAuthRequest = document;
    SecureText::Reset(document);
    long rc = 0;
    switch (m_connectionType) {
        case CONNECTION_TYPE_SSL:
            rc = doConnectIfcConnect(true);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "ConnectMgr::doConnectIfcConnect", rc);
            }
            return rc;
        case CONNECTION_TYPE_IKEV2: {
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
