// The API core's requests to start, change and end a connection and to read
// statistics, and the small operations through which the connection
// manager, the agent link and the enrollment link reach each other through
// the core. Client thread unless a function says otherwise.

#include <string>
#include <utility>

#include "Api/AgentIfc.h"
#include "Api/CertObj.h"
#include "Api/CertificateEnrollment.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/EventMgr.h"
#include "Api/HostInitSettings.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/PromptEntry.h"
#include "Api/ProxyIfc.h"
#include "Api/SCEPIfc.h"
#include "Api/VPNStats.h"
#include "Common/Logging/AppLog.h"
#include "Common/Logging/LogMask.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/StringUtils.h"
#include "Common/Utility/URL.h"

namespace {

const Logging::MessageID MID_ZVCAPI_I_CONNECTION_REQUESTED = 3026;

const char kNotReady[] = "Called when API service not ready.";
const char kConnectNotAvailableNotice[] =
    "Connect not available. Another Keystrand application is running\n"
    "or this functionality was not requested by this application.";
const char kConnectNotAvailableLog[] =
    "Connect not available. Another Keystrand application is running or this functionality was not "
    "requested by this application.";
const char kAlwaysOnRefusedNotice[] = "Connections to this secure gateway are not permitted.";

const char* reasonText(unsigned int reason)
{
    switch (reason) {
        case 0:
            return "by the VPN agent";
        case 1:
            return "because the auto connect on start preference is enabled";
        case 2:
            return "by the user";
        case 3:
            return "to establish a management VPN tunnel";
        default:
            return "for an unknown reason";
    }
}

const char* protocolText(ConnectProtocolType protocol)
{
    switch (static_cast<unsigned int>(protocol)) {
        case PROTOCOL_TYPE_SSL:
            return "SSL";
        case PROTOCOL_TYPE_IPSEC:
            return "IPsec";
        default:
            return "Unknown";
    }
}

}  // namespace

bool ClientIfcBase::connect(const std::string& host) { return connect(host, 2); }

bool ClientIfcBase::connect(const std::string& requestedHost, unsigned int reason)
{
    std::string host;
    TakenConnectRequest taken;
    RoadRequest request;
    {
        // The event manager's lock first (see EventMgr::MainHold): the
        // notices and the active host are added with the status lock held,
        // and the agent's connect request runs this on the IPC thread.
        EventMgr::MainHold events(*m_pEventMgr);
        CManualLockGuard guard(*m_pStatusLock);
        switch (prepareConnect(requestedHost, reason, host, taken, request)) {
            case PreparedConnect::Refused:
                return false;
            case PreparedConnect::Queued:
                return true;
            case PreparedConnect::Taken:
                break;
        }
    }
    // Without an event loop the attempt runs on this thread up to its waits
    // for the agent and the tunnel, which the IPC thread ends only after it
    // reported the agent's states under the status lock: the attempt runs
    // after giving that lock back, as UserSubmit hands on its answers.
    return connectMgrChecked()->runTakenConnectRequest(std::move(taken), request, host, false, true);
}

ClientIfcBase::PreparedConnect ClientIfcBase::prepareConnect(const std::string& requestedHost,
                                                             unsigned int reason, std::string& host,
                                                             TakenConnectRequest& taken, RoadRequest& request)
{
    setLastVpnError(VPNERROR_NONE);
    const char* why = reasonText(reason);
    unsetOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
    const bool agentAsked = m_pAgentIfc->isConnectRequestPending();
    if (!connectChecksPass(requestedHost, host)) {
        return PreparedConnect::Refused;
    }
    ConnectMgr* connectMgr = connectMgrChecked();
    // A first look, so that a connect refused for another request is told
    // so before the steps below (a selection run, the failure report) act
    // for it; the take below decides.
    if (connectRefusedByRequest(connectMgr->connectRefusal(), agentAsked)) {
        return PreparedConnect::Refused;
    }
    if (reason == 0 || reason == 1) {
        APPLOG_DEBUG('I', "Connection initiated by agent; sending SHOWCONNECTING hint to UI.");
        setWMHint(WMHint_ShowConnecting, static_cast<WMHintReason>(5));
    }
    if (!connectRoadOpen(host)) {
        return PreparedConnect::Refused;
    }
    // The check, the take and what the user is told are one step: the
    // library's own takes (reconnects, enrollment, the IKEv2 relay) do not
    // hold the status lock, so one may take the request after the look
    // above. Without the event model the take counts the road this thread
    // runs once the status lock is given back.
    ConnectRequestLife::Refusal refusal = ConnectRequestLife::Refusal::None;
    taken = connectMgr->takeConnectRequest(host, !m_bEventMode, request, &refusal);
    if (!taken) {
        // Refused for the agent's state: only canConnect's log.
        connectRefusedByRequest(refusal, agentAsked);
        return PreparedConnect::Refused;
    }
    m_bSuppressConnectionErrorPopups = agentAsked || m_bAutoConnectInProgress;

    // Published and logged only for a request taken: a refused one would
    // show its host inside another's attempt.
    ConnectProtocolType protocol = static_cast<ConnectProtocolType>(0);
    ProfileMgr::readLoaded(m_pPreferenceMgr,
                           [&](ProfileMgr& profiles) { protocol = profiles.getProtocolType(host); });
    deliverActiveHost(host, protocol, false);
    CAppLog::LogMessage(MID_ZVCAPI_I_CONNECTION_REQUESTED, protocolText(protocol), host.c_str(), why);
    if (m_bEventMode) {
        // Queued for the connect thread with the status lock still held, so
        // the flags it reads stay still.
        return connectMgr->runTakenConnectRequest(std::move(taken), request, host, true, true)
                   ? PreparedConnect::Queued
                   : PreparedConnect::Refused;
    }
    return PreparedConnect::Taken;
}

bool ClientIfcBase::connectRefusedByRequest(ConnectRequestLife::Refusal why, bool agentAsked)
{
    switch (why) {
        case ConnectRequestLife::Refusal::Active:
            if (!agentAsked) {
                notice("Connect already in progress. Please wait.", MsgType_Error, false, false, false, false);
            }
            APPLOG_DEBUG('W', "Another connection request is active.");
            m_pEventMgr->setActiveHost(connectMgrChecked()->getConnectHost());
            return true;
        case ConnectRequestLife::Refusal::Ending:
            // An ended request is still being cleaned up on its road's
            // thread, which would clean up this attempt too. Told only to
            // the user, as for an active request; refused only until that
            // road returns.
            if (!agentAsked) {
                notice("Connect already in progress. Please wait.", MsgType_Error, false, false, false, false);
            }
            APPLOG_DEBUG('W', "Connection still ending");
            return true;
        // A restart's refusal, never a take's.
        case ConnectRequestLife::Refusal::NotOwn:
        case ConnectRequestLife::Refusal::None:
            break;
    }
    return false;
}

bool ClientIfcBase::connectChecksPass(const std::string& requestedHost, std::string& host)
{
    if (requestedHost.empty()) {
        APPLOG_DEBUG('W', "Attempt to connect to empty host.");
        notice("Please enter a secure gateway to connect to.", MsgType_Error, false, false, false, false);
        return connectRefused();
    }
    host = requestedHost;
    bool named = false;
    ProfileMgr::readLoaded(m_pPreferenceMgr, [&](ProfileMgr& profiles) {
        named = !profiles.getProfileNameFromHost(host).empty();
    });
    if (!named) {
        host = CStringUtils::removeLeadingAndTrailingWhitespaces(host);
    }
    if (!m_pEventMgr->isAttached()) {
        APPLOG_DEBUG('W', "%s", kNotReady);
        return connectRefused();
    }
    if (!hasFullCapabilities() && !m_pAgentIfc->isMgmtAgentConnection()) {
        notice(kConnectNotAvailableNotice, MsgType_Error, false, false, false, false);
        APPLOG_DEBUG('W', "%s", kConnectNotAvailableLog);
        return connectRefused();
    }
    return true;
}

bool ClientIfcBase::connectRoadOpen(std::string& host)
{
    if (!m_pAgentIfc->isConnectedToAgent()) {
        APPLOG_DEBUG('W', "Connection attempt failed because the API is not connected to the VPN service.");
        notice("VPN Service not available.", MsgType_Warn, false, false, false, false);
        return connectRefused();
    }
    if (m_pAgentIfc->isAgentRequestPending()) {
        APPLOG_DEBUG('W', "Connect requested while agent is processing a connect request.");
        notice("Agent is processing a connect request. Please wait.", MsgType_Info, false, false, false,
               false);
        return false;
    }
    if (isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION)) {
        bool afterSelection = false;
        {
            CManualLockGuard selection(*m_pSelectionLock);
            afterSelection = m_bAutoConnectAfterSelection;
        }
        if (IsAHSCachingRestricted() && !afterSelection) {
            // The selection run connects by itself when it ends.
            startAHS(0, ProxyIfc(Proxy_Basic, false));
            return connectRefused();
        }
        host = getDefaultHostName();
    }
    if (isOperatingMode(OperatingMode_ALWAYS_ON) && !isHostAllowedByAlwaysOn(host)) {
        return connectRefused();
    }
    return true;
}

bool ClientIfcBase::connectRefused()
{
    setState(VPNSTATE_DISCONNECTED, getCurrentState(), VPNSUBSTATE_NONE, false, false);
    return false;
}

bool ClientIfcBase::isHostAllowedByAlwaysOn(const std::string& host)
{
    URL url;
    bool parsed = url.setURL(host) == 0;
    if (!parsed) {
        APPLOG_DEBUG('E', "Failed to parse URL %s.", logmask::Url(host).c_str());
        url.clear();
        url.setHost(host);
    }
    bool allowed = false;
    // Read under the preference manager's lock; the notice goes out after.
    ProfileMgr::readLoaded(m_pPreferenceMgr, [&](ProfileMgr& profiles) {
        allowed = profiles.IsHostInProfile(url);
        if (!allowed && parsed && host.find('/') != std::string::npos) {
            URL whole;
            whole.setHost(host);
            allowed = profiles.IsHostInProfile(whole);
        }
    });
    if (!allowed) {
        APPLOG_DEBUG('W', "Always-On enabled: SG(%s) not found in the profile, connection not allowed.",
                     host.c_str());
        notice(kAlwaysOnRefusedNotice, MsgType_Info, false, false, false, false);
    }
    return allowed;
}

bool ClientIfcBase::setNewTunnelGroup(const std::string& group)
{
    EventMgr::MainHold events(*m_pEventMgr);
    CManualLockGuard guard(*m_pStatusLock);
    ConnectMgr* connectMgr = connectMgrChecked();
    if (!connectMgr->isAggAuthEnabled()) {
        std::shared_ptr<ConnectPromptInfo> delivered = m_pEventMgr->getPendingConnectPromptInfo();
        if (delivered == nullptr) {
            APPLOG_DEBUG('E', "setNewTunnelGroup failed: NULL ConnectPromptInfo");
            return false;
        }
        ConnectPromptInfo copy(*delivered);
        bool selected = copy.setTunnelGroup(group);
        // The same screen again, still its road's request's.
        connectMgr->showRoadScreen(copy, copy.getConnectRequest());
        return selected;
    }
    if (!m_pEventMgr->isAttached()) {
        APPLOG_DEBUG('W', "called when API service not ready\n");
        return false;
    }
    if (!hasFullCapabilities() && !m_pAgentIfc->isMgmtAgentConnection()) {
        notice(kConnectNotAvailableNotice, MsgType_Error, false, false, false, false);
        APPLOG_DEBUG('W', "%s", kConnectNotAvailableLog);
        return false;
    }
    if (isOperatingMode(OperatingMode_ALWAYS_ON)) {
        std::string host = connectMgr->getConnectHost();
        URL url;
        url.setURL(host);
        bool allowed = false;
        ProfileMgr::readLoaded(m_pPreferenceMgr,
                               [&](ProfileMgr& profiles) { allowed = profiles.IsHostInProfile(url); });
        if (!allowed) {
            APPLOG_DEBUG('W', "Always-On enabled: SG(%s) not found in the profile, connection not allowed.",
                         host.c_str());
            notice(kAlwaysOnRefusedNotice, MsgType_Info, false, false, false, false);
            return false;
        }
    }
    long rc = connectMgr->setNewTunnelGroup(group);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::setNewTunnelGroup", rc);
        return false;
    }
    return true;
}

void ClientIfcBase::disconnect()
{
    if (!m_pEventMgr->isAttached()) {
        APPLOG_DEBUG('W', "%s", kNotReady);
        return;
    }
    APPLOG_DEBUG('I', "Disconnect requested.");
    long rc = connectMgrChecked()->Disconnect();
    if (rc != 0) {
        // The agent is asked all the same: it owns the tunnel.
        APPLOG_RETURN_CODE('W', "ConnectMgr::Disconnect", rc);
    }
    // The agent's tunnel stays up until it acts on the request, and a
    // report of it meanwhile (the connect thread's refresh once the tunnel
    // came up, a new sub-state) is held until the agent acts or the bound
    // passes, rather than told after the client's Disconnecting. Begun
    // before the send: the agent may report as soon as it has the request.
    m_pEventMgr->disconnectStarting(m_agentEndBoundMs);
    if (!getAgentIfc()->disconnect()) {
        m_pEventMgr->disconnectNotSent([this] { return getCurrentState(); });
        APPLOG_DEBUG('E', "VPN disconnect request failed.");
        notice("VPN disconnect request failed.", MsgType_Error, false, false, false, false);
        return;
    }
    VPNState current = getCurrentState();
    if (current == VPNSTATE_DISCONNECTED) {
        m_pEventMgr->disconnectNotSent([this] { return getCurrentState(); });
        // Forced, so a client waiting for Disconnected sees it even when
        // nothing changed.
        setState(VPNSTATE_DISCONNECTED, current, VPNSUBSTATE_NONE, true, false);
        return;
    }
    tellOwnDisconnecting(current);
}

void ClientIfcBase::cancel()
{
    if (!m_pEventMgr->isAttached()) {
        APPLOG_DEBUG('W', "%s", kNotReady);
        return;
    }
    APPLOG_DEBUG('I', "Cancel requested.");
    long rc = connectMgrChecked()->cancelUserAuth(m_bEventMode);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "ConnectMgr::cancelUserAuth", rc);
    }
}

bool ClientIfcBase::isConnected()
{
    if (!m_pEventMgr->isAttached()) {
        APPLOG_DEBUG('W', "%s", kNotReady);
        return false;
    }
    return getAgentIfc()->isTunnelActive();
}

bool ClientIfcBase::isConnectHostAllowed()
{
    const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE answer = getAgentIfc()->getNotifyConnectResponse();
    return answer.valid && answer.connectContinue;
}

void ClientIfcBase::startStats()
{
    if (!m_pEventMgr->isAttached()) {
        APPLOG_DEBUG('W', "%s", kNotReady);
        return;
    }
    getAgentIfc()->setStatsDeliveryEnabled(true);
}

void ClientIfcBase::stopStats()
{
    if (!m_pEventMgr->isAttached()) {
        APPLOG_DEBUG('W', "%s", kNotReady);
        return;
    }
    getAgentIfc()->setStatsDeliveryEnabled(false);
}

void ClientIfcBase::resetStats()
{
    if (!m_pEventMgr->isAttached()) {
        APPLOG_DEBUG('W', "%s", kNotReady);
        return;
    }
    getAgentIfc()->resetStats();
}

void ClientIfcBase::getStats()
{
    if (!m_pEventMgr->isAttached()) {
        APPLOG_DEBUG('W', "%s", kNotReady);
        return;
    }
    VPNStats stats = getAgentIfc()->getStats();
    setStats(stats);
}

void ClientIfcBase::exportStats(const std::string& path) { getAgentIfc()->exportStats(path); }

// On the submitter's own copy of the screen, which no other thread sees:
// the token's round trip to the agent holds neither the status lock nor the
// event manager's, as the IPC thread that brings the answer may first have a
// state, a notice, statistics or the agent's proxy request to pass on, and
// another submit may meanwhile take the core's screen.
bool ClientIfcBase::decodeSSOToken(ConnectPromptInfo& screen)
{
    PromptEntry* entry = screen.getFirstPromptEntryOfType(Prompt_SsoToken);
    if (entry == nullptr) {
        APPLOG_DEBUG('E', "Unexpected null SSO entry");
        return false;
    }
    if (!entry->getSingleAttributes().externalBrowser) {
        return true;
    }
    std::string encoded = entry->getValue();
    if (encoded.empty()) {
        APPLOG_DEBUG('E', "Unexpected null SSO token value");
        return false;
    }
    std::string decoded;
    long rc = 0;
    {
        EventMgr::MainRelease events(*m_pEventMgr);
        rc = m_pAgentIfc->decodeSSOToken(encoded, decoded);
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::decodeSSOToken", rc);
        return false;
    }
    const bool set = entry->setValue(decoded);
    SecureWipe(&decoded[0], decoded.size());
    SecureWipe(&encoded[0], encoded.size());
    if (!set) {
        APPLOG_DEBUG('E', "Failed to set sso value");
        return false;
    }
    return true;
}

bool ClientIfcBase::isSCEPRedirect()
{
    {
        CManualLockGuard guard(*m_pStatusLock);
        if (m_pPromptInfo == nullptr) {
            return false;
        }
        // The enrollment's own screen, whatever the pending mode says now.
        if (m_pPromptInfo->getEnrollmentRequestId() != 0) {
            return true;
        }
        if (!m_pPromptInfo->useEnrollmentCA()) {
            return false;
        }
    }
    // Read before the preference manager's lock, which ranks below the
    // connection manager's.
    const std::string host = connectMgrChecked()->getConnectHost();
    bool enrolls = false;
    ProfileMgr::readLoaded(m_pPreferenceMgr, [&](ProfileMgr& profiles) {
        HostInitSettings* settings = profiles.getHostInitSettings(host, false);
        enrolls = settings != nullptr && settings->m_certificateEnrollment != nullptr &&
                  settings->m_certificateEnrollment->HasSCEPData();
    });
    return enrolls;
}

void ClientIfcBase::processSCEPRedirect()
{
    APPLOG_DEBUG('I', "Shunting SCEP info handling! %p", static_cast<void*>(m_pSCEPIfc.get()));
    bool enrollmentScreen = false;
    {
        CManualLockGuard guard(*m_pStatusLock);
        enrollmentScreen = m_pPromptInfo != nullptr && m_pPromptInfo->getEnrollmentRequestId() != 0;
    }
    if (enrollmentScreen) {
        // A copy: the link may put a new screen up, which takes the prompt
        // lock. The link takes the answers only for the request the screen
        // was shown for; no copy keeps the passwords.
        ConnectPromptInfo screen = getConnectPromptInfo();
        long rc = m_pSCEPIfc->ProcessSCEPInfoFromPrompt(screen);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "SCEPIfc::ProcessSCEPInfoFromPrompt", rc);
        }
        screen.clearPasswordData();
        CManualLockGuard guard(*m_pStatusLock);
        m_pPromptInfo->clearPasswordData();
        return;
    }
    long rc = m_pSCEPIfc->InformAgentLegacyRequest(connectMgrChecked()->getConnectHost());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPIfc::InformatAgentManualRequest", rc);
    }
}

void ClientIfcBase::setEnrollClientCert(CertObj* certificate)
{
    connectMgrChecked()->setEnrollClientCert(certificate);
}

bool ClientIfcBase::IsRvdTokenVerified() const
{
    return m_pConnectMgr != nullptr && m_pConnectMgr->getConnectIfcData().isRVDTokenVerified();
}

// ---------------------------------------------------------------------------
// Reached from the agent link (IPC thread) and the connection manager.

void ClientIfcBase::activateConnectMgrTunnelInitiationCompletionEvent()
{
    long rc = connectMgrChecked()->activateTunnelInitiationCompletionEvent();
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "ConnectMgr::activateTunnelInitiationCompletionEvent", rc);
    }
}

void ClientIfcBase::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    connectMgrChecked()->setExternalSSOLogoutUrlFromAgent(url);
}

bool ClientIfcBase::isConnectRequestActive() { return connectMgrChecked()->isConnectRequestActive(); }

bool ClientIfcBase::isLastConnectType(ConnectPromptType type)
{
    return connectMgrChecked()->isLastConnectType(type);
}

bool ClientIfcBase::suppressConnectionErrorPopups()
{
    CManualLockGuard guard(*m_pStatusLock);
    return m_bSuppressConnectionErrorPopups;
}
