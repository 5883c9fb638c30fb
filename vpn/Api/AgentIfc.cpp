#include "Api/AgentIfc.h"

#include "Api/ConnectPromptInfo.h"
#include "Api/ProxyIfc.h"
#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/UITranslator.h"
#include "Common/Utility/SecureWipe.h"
#include "include/ResultCodes.h"

const char* const AgentIfc::ms_GUI = "gui";
const char* const AgentIfc::ms_CLI = "cli";
const char* const AgentIfc::ms_MGMT = "mgmt";

namespace {

const uint32_t kModeFips = 0x1;
const uint32_t kModeSecondGui = 0x2;
const uint32_t kModeGuiClient = 0x4;
const uint32_t kModeAutomaticHeadendSelection = 0x80;
const uint32_t kModeCommandLine = 0x8000;

const WMHintReason kReasonDisconnecting = static_cast<WMHintReason>(3);
// The agent has gone away for good.
const WMHintReason kReasonServiceGone = static_cast<WMHintReason>(2);

}  // namespace

AgentIfc::AgentIfc(IAgentIfcOwner* owner, const ApiIpc::Timing& timing)
    : m_pOwner(owner),
      m_bConnectedToAgent(false),
      m_bFullAgentConnection(false),
      m_bMgmtAgentConnection(false),
      m_bGuiClient(false),
      m_bAgentRequestPending(false),
      m_bStatsDeliveryEnabled(true),
      m_bConnectRequestPending(false),
      m_bTerminateRequestPending(false),
      m_pApiIpc(nullptr),
      m_pApiThread(nullptr),
      m_pAttachEvent(nullptr),
      m_pSSODecodeEvent(nullptr),
      m_pProxy(nullptr),
      m_stateLock(500),
      m_instanceLock(500),
      m_state(static_cast<STATE>(STATE_UNKNOWN)),
      m_subState(VPNCON_SUBSTATE_NONE),
      m_previousSubState(VPNCON_SUBSTATE_NONE),
      m_mgmtTunState(static_cast<STATE>(STATE_UNKNOWN)),
      m_mgmtTunSubState(VPNCON_SUBSTATE_NONE),
      m_connectionFailure(static_cast<CONNECT_FAILURE_REASON>(0))
{
    m_pApiIpc = new ApiIpc(this, m_pOwner->isOperatingMode(kModeFips), timing);
    m_pApiThread = new ApiThread(m_pApiIpc);
    long rc = 0;
    m_pSSODecodeEvent = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
        delete m_pSSODecodeEvent;
        m_pSSODecodeEvent = nullptr;
    }
}

AgentIfc::~AgentIfc()
{
    delete m_pProxy;
    m_pProxy = nullptr;
    setConnectedToAgent(false);
    m_pApiIpc->setTerminating(true);
    // run() closes the link before it returns.
    m_pApiThread->join();
    delete m_pApiThread;
    delete m_pAttachEvent;
    delete m_pApiIpc;
    delete m_pSSODecodeEvent;
    if (!m_decodedSSOToken.empty()) {
        SecureWipe(&m_decodedSSOToken[0], m_decodedSSOToken.size());
    }
}

// ---------------------------------------------------------------------------
// Lifecycle

bool AgentIfc::AgentAttach(bool wantsFull, bool managementClient)
{
    setConnectedToAgent(false);
    m_bGuiClient = m_pOwner->isOperatingMode(kModeGuiClient);
    unsigned int applicationMode = m_pOwner->isOperatingMode(kModeSecondGui) ? 1 : 0;
    const char* name = ms_MGMT;
    if (m_bGuiClient) {
        name = ms_GUI;
    } else if (m_pOwner->isOperatingMode(kModeCommandLine)) {
        name = ms_CLI;
    }
    m_pApiIpc->initialize(name, wantsFull, managementClient, applicationMode);

    long rc = createAttachEvent();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::createAttachEvent", rc);
        return false;
    }
    m_pApiThread->start();
    rc = m_pAttachEvent->WaitEvent(0xFFFFFFFF, false, false);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::WaitEvent", rc);
    }
    deleteAttachEvent();
    return isConnectedToAgent();
}

void AgentIfc::AgentDetach()
{
    setConnectedToAgent(false);
    m_pApiIpc->setTerminating(true);
}

bool AgentIfc::isConnectedToAgent()
{
    CManualLockGuard guard(m_instanceLock);
    return m_bConnectedToAgent;
}

void AgentIfc::setConnectedToAgent(bool connected)
{
    CManualLockGuard guard(m_instanceLock);
    m_bConnectedToAgent = connected;
}

long AgentIfc::createAttachEvent()
{
    deleteAttachEvent();
    long rc = 0;
    m_pAttachEvent = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_NONE, "AgentIfc - Attach Event");
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
        deleteAttachEvent();
    }
    return rc;
}

void AgentIfc::activateAttachEvent()
{
    if (m_pAttachEvent == nullptr) {
        return;
    }
    long rc = m_pAttachEvent->SetEvent(true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::SetEvent", rc);
    }
}

void AgentIfc::deleteAttachEvent()
{
    delete m_pAttachEvent;
    m_pAttachEvent = nullptr;
}

// ---------------------------------------------------------------------------
// State mirror

void AgentIfc::setState(STATE state, VPNCON_SUBSTATE subState)
{
    VPNState previous = m_pOwner->getCurrentState();
    setCurrentState(state);
    setCurrentSubState(subState);
    if (state == STATE_AUTHENTICATING) {
        return;
    }
    VPNState reported = state < STATE_AUTHENTICATING ? static_cast<VPNState>(state) : VPNSTATE_UNKNOWN;
    m_pOwner->setState(reported, previous, convertSubState(subState), true, false);
    if (state == STATE_DISCONNECTED || state == STATE_CONNECTED) {
        m_pOwner->activateConnectMgrTunnelInitiationCompletionEvent();
    }
}

void AgentIfc::setCurrentState(STATE state)
{
    CManualLockGuard guard(m_stateLock);
    m_state = state;
}

void AgentIfc::setCurrentSubState(VPNCON_SUBSTATE subState)
{
    CManualLockGuard guard(m_stateLock);
    m_previousSubState = m_subState;
    m_subState = subState;
}

void AgentIfc::setMgmtTunState(STATE state, VPNCON_SUBSTATE subState)
{
    CManualLockGuard guard(m_stateLock);
    m_mgmtTunState = state;
    m_mgmtTunSubState = subState;
}

STATE AgentIfc::getCurrentState()
{
    CManualLockGuard guard(m_stateLock);
    return m_state;
}

VPNCON_SUBSTATE AgentIfc::getCurrentSubState()
{
    CManualLockGuard guard(m_stateLock);
    return m_subState;
}

VPNCON_SUBSTATE AgentIfc::getPreviousSubState()
{
    CManualLockGuard guard(m_stateLock);
    return m_previousSubState;
}

STATE AgentIfc::getCurrentMgmtTunState()
{
    CManualLockGuard guard(m_stateLock);
    return m_mgmtTunState;
}

VPNCON_SUBSTATE AgentIfc::getCurrentMgmtTunSubState()
{
    CManualLockGuard guard(m_stateLock);
    return m_mgmtTunSubState;
}

VPNState AgentIfc::convertState(STATE state) { return VPNStateTexts::convertState(state); }

VPNSubState AgentIfc::convertSubState(VPNCON_SUBSTATE subState)
{
    return VPNStateTexts::convertSubState(subState);
}

std::string AgentIfc::getStateText()
{
    STATE state;
    VPNCON_SUBSTATE subState;
    {
        CManualLockGuard guard(m_stateLock);
        state = m_state;
        subState = m_subState;
    }
    return getStateText(state, subState, m_pOwner->getCurrentNetEnvState());
}

std::string AgentIfc::getStateText(STATE state, VPNCON_SUBSTATE subState, NETENV_STATE environment)
{
    const char* id = "Unknown";
    switch (static_cast<uint32_t>(state)) {
        case STATE_CONNECTING:
            id = "Connecting";
            break;
        case STATE_CONNECTED:
        case STATE_RECONNECTING:
            return VPNStateTexts::getStateText(static_cast<VPNState>(state), convertSubState(subState),
                                               environment, std::string());
        case STATE_DISCONNECTING:
            id = "Disconnecting";
            break;
        case STATE_DISCONNECTED:
            id = "Disconnected";
            break;
        case STATE_PAUSING:
            id = "Pausing";
            break;
        case STATE_PAUSED:
            id = "Paused";
            break;
        case STATE_AUTHENTICATING:
            id = "Authenticating";
            break;
        default:
            break;
    }
    std::string text;
    MsgCatalog::getMessage(id, text);
    return text;
}

bool AgentIfc::isTunnelActive()
{
    STATE state = getCurrentState();
    return state != STATE_DISCONNECTING && state != STATE_DISCONNECTED &&
           static_cast<uint32_t>(state) != STATE_UNKNOWN;
}

void AgentIfc::setFullAgentConnection(bool full)
{
    CManualLockGuard guard(m_instanceLock);
    m_bFullAgentConnection = full;
}

void AgentIfc::setMgmtAgentConnection(bool management)
{
    CManualLockGuard guard(m_instanceLock);
    m_bMgmtAgentConnection = management;
}

bool AgentIfc::isFullAgentConnection()
{
    CManualLockGuard guard(m_instanceLock);
    return m_bFullAgentConnection;
}

bool AgentIfc::isMgmtAgentConnection()
{
    CManualLockGuard guard(m_instanceLock);
    return m_bMgmtAgentConnection;
}

void AgentIfc::SetConnectionFailure(CONNECT_FAILURE_REASON reason)
{
    CManualLockGuard guard(m_instanceLock);
    m_connectionFailure = reason;
}

CONNECT_FAILURE_REASON AgentIfc::GetConnectionFailure(bool clear)
{
    CManualLockGuard guard(m_instanceLock);
    CONNECT_FAILURE_REASON reason = m_connectionFailure;
    if (clear) {
        m_connectionFailure = static_cast<CONNECT_FAILURE_REASON>(0);
    }
    return reason;
}

void AgentIfc::setConnectRequestPending(bool pending)
{
    CManualLockGuard guard(m_instanceLock);
    m_bConnectRequestPending = pending;
}

bool AgentIfc::isConnectRequestPending()
{
    CManualLockGuard guard(m_instanceLock);
    return m_bConnectRequestPending;
}

void AgentIfc::setTerminateRequestPending(bool pending)
{
    CManualLockGuard guard(m_instanceLock);
    m_bTerminateRequestPending = pending;
}

bool AgentIfc::isTerminateRequestPending()
{
    CManualLockGuard guard(m_instanceLock);
    return m_bTerminateRequestPending;
}

// ---------------------------------------------------------------------------
// Toward the client

void AgentIfc::sendNotice(const std::string& text, MessageType type, bool flag)
{
    m_pOwner->notice(text, type, flag, false, false, false);
    if (!m_bGuiClient) {
        return;
    }
    STATE state = getCurrentState();
    if (state == STATE_DISCONNECTING ||
        (state == STATE_DISCONNECTED && !m_pOwner->isConnectRequestActive())) {
        m_pOwner->setWMHint(WMHint_Open, kReasonDisconnecting);
    }
}

void AgentIfc::sendNotice(MsgWithArg& message, MessageType type, bool flag)
{
    m_pOwner->notice(message, type, flag, false, false, false);
    if (!m_bGuiClient) {
        return;
    }
    STATE state = getCurrentState();
    if (state == STATE_DISCONNECTING ||
        (state == STATE_DISCONNECTED && !m_pOwner->isConnectRequestActive())) {
        m_pOwner->setWMHint(WMHint_Open, kReasonDisconnecting);
    }
}

void AgentIfc::sendFailureNotice(const std::string& text, WMHintReason reason)
{
    APPLOG_DEBUG('E', "%s", text.c_str());
    if (reason == kReasonServiceGone) {
        setConnectedToAgent(false);
    }
    setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NONE);
    m_pOwner->notice(text, MsgType_Info, false, false, false, false);
    if (m_bGuiClient) {
        m_pOwner->setWMHint(WMHint_Open, reason);
    }
}

void AgentIfc::exitNotice(const std::string& text, int code) { m_pOwner->ExitNotice(text, code); }

void AgentIfc::sendDuplicateNotice()
{
    if (m_bGuiClient) {
        m_pOwner->setWMHint(WMHint_Quit, WMHintReason_SecondGuiStart);
    }
}

void AgentIfc::sendOtherAppRegNotice(const std::string& applicationName, bool fullRegistration)
{
    if (m_bGuiClient && applicationName == ms_GUI) {
        m_pOwner->setWMHint(fullRegistration ? WMHint_Quit : WMHint_Open, WMHintReason_SecondGuiStart);
    }
}

bool AgentIfc::suppressTerminateErrorPopup(unsigned int type)
{
    bool suppress = type == 7;
    APPLOG_DEBUG('I', "AgentIfc :: suppressTerminateErrorPopup[%i]. - [%s]", static_cast<int>(type),
                 suppress ? "YES" : "NO");
    return suppress;
}

void AgentIfc::deliverStats(VPNStats& stats)
{
    if (m_bStatsDeliveryEnabled) {
        m_pOwner->setStats(stats);
    }
}

bool AgentIfc::sendProxyPrompts(ConnectPromptInfo& prompt)
{
    if (!m_pOwner->isVPNServiceReady()) {
        m_bAgentRequestPending = true;
        return false;
    }
    m_bAgentRequestPending = false;
    m_pOwner->setUserPrompt(prompt);
    return !m_bAgentRequestPending;
}

void AgentIfc::setActiveHost(const std::string& host, ConnectProtocolType protocol, bool friendlyName)
{
    m_pOwner->deliverActiveHost(host, protocol, friendlyName);
}

void AgentIfc::setExternalSSOLogoutUrl(const std::string& url)
{
    APPLOG_VERBOSE('I', CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "setExternalSSOLogoutUrl %s", url.c_str());
    m_pOwner->setExternalSSOLogoutUrlFromAgent(url);
}

void AgentIfc::requestConnect()
{
    setConnectRequestPending(true);
    if (!m_pOwner->isVPNServiceReady()) {
        APPLOG_DEBUG('I', "The agent requested a connection but service isn't ready.");
        return;
    }
    if (m_pOwner->isOperatingMode(kModeAutomaticHeadendSelection) && !m_pOwner->isAHSHasRun() &&
        !m_pOwner->IsAHSCachingRestricted()) {
        APPLOG_DEBUG('I', "The agent requested a connection while headend selection is still running.");
        return;
    }
    if (getCurrentState() != STATE_DISCONNECTED) {
        return;
    }
    bool connected = m_pOwner->connect(m_pOwner->getDefaultHostName(), 0);
    setConnectRequestPending(false);
    if (!connected) {
        APPLOG_RETURN_CODE('E', "ClientIfc::connect", GLOBAL_ERROR_UNEXPECTED);
    }
}

void AgentIfc::startAHS(unsigned int reason)
{
    ProxyIfc proxy(Proxy_Basic, false);
    m_pOwner->startAHS(reason, proxy);
}

// ---------------------------------------------------------------------------
// Toward the agent

bool AgentIfc::disconnect()
{
    switch (static_cast<uint32_t>(getCurrentState())) {
        case STATE_CONNECTING:
        case STATE_CONNECTED:
        case STATE_RECONNECTING:
        case STATE_PAUSING:
        case STATE_PAUSED:
        case STATE_AUTHENTICATING:
            return m_pApiIpc->sendCommand(MESSAGE_ID_SESSION_CMD_DISCONNECT);
        default:
            // Nothing to stop.
            return true;
    }
}

void AgentIfc::resetStats()
{
    uint32_t state = static_cast<uint32_t>(getCurrentState());
    if (state == STATE_DISCONNECTING || state == STATE_DISCONNECTED || state == STATE_UNKNOWN) {
        return;
    }
    if (!m_pApiIpc->sendCommand(MESSAGE_ID_SESSION_CMD_RESET_STATS)) {
        APPLOG_DEBUG('E', "Statistics reset request failed.");
    }
}

bool AgentIfc::saveGlobalPreferences()
{
    bool sent = m_pApiIpc->requestPreferenceUpdate();
    if (!sent) {
        APPLOG_DEBUG('E', "Error requesting the agent to update global preferences.");
        sendNotice(UITranslator::ErrorSavingPreferences, MsgType_Error, false);
    }
    return sent;
}

void AgentIfc::setHostSelection(const std::string& host) { m_pApiIpc->setHostSelection(host); }

void AgentIfc::sendResponse(ConnectPromptInfo& prompt)
{
    if (prompt.getConnectPromptType() != static_cast<ConnectPromptType>(2) || m_pProxy == nullptr) {
        return;
    }
    m_pProxy->transferFromConnectPromptInfo(prompt);
    m_pApiIpc->processProxyAuth();
    delete m_pProxy;
    m_pProxy = nullptr;
}

void AgentIfc::setProxy(const ProxyIfc* proxy)
{
    delete m_pProxy;
    m_pProxy = proxy == nullptr ? nullptr : new ProxyIfc(*proxy);
}

long AgentIfc::SendIpcMessageToAgent(CIpcMessage& message)
{
    return m_pApiIpc->SendIpcMessageToAgent(message);
}

VPNStats AgentIfc::getStats() { return m_pApiIpc->getStats(); }

void AgentIfc::exportStats(const std::string& path)
{
    if (m_pApiIpc->exportStats(path)) {
        APPLOG_DEBUG('I', "Export statistics request successful.");
    } else {
        APPLOG_DEBUG('E', "Export statistics request failed.");
    }
}

// ---------------------------------------------------------------------------
// Forwarders

NETENV_STATE AgentIfc::getCurrentNetEnvState() { return m_pOwner->getCurrentNetEnvState(); }
NETCTRL_STATE AgentIfc::getCurrentNetCtrlState() { return m_pOwner->getCurrentNetCtrlState(); }
NETWORK_TYPE AgentIfc::getCurrentNetType() { return m_pOwner->getCurrentNetType(); }

void AgentIfc::setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type,
                                bool browserForRemediation, bool notify)
{
    m_pOwner->setNetworkStates(environment, control, type, browserForRemediation, notify);
}

bool AgentIfc::isLastConnectType(ConnectPromptType type) { return m_pOwner->isLastConnectType(type); }
bool AgentIfc::isOperatingMode(uint32_t mode) { return m_pOwner->isOperatingMode(mode); }
void AgentIfc::setOperatingMode(uint32_t mode) { m_pOwner->setOperatingMode(mode); }
void AgentIfc::unsetOperatingMode(uint32_t mode) { m_pOwner->unsetOperatingMode(mode); }
bool AgentIfc::CanRemediateCaptivePortal() { return m_pOwner->CanRemediateCaptivePortal(); }
bool AgentIfc::suppressConnectionErrorPopups() { return m_pOwner->suppressConnectionErrorPopups(); }
bool AgentIfc::isStandaloneConnection() { return m_pOwner->isStandaloneConnection(); }

long AgentIfc::forwardIPCMessage(CIpcMessage* message)
{
    return m_pOwner->handleIpcMessage(message) ? 0 : GLOBAL_ERROR_UNEXPECTED;
}

// Placeholders until the synchronous requests land: an answer that nobody
// waits for is only logged.
void AgentIfc::activateAgentConnectNotifyResponseEvent(CNotifyAgentPreTunnelTlv&)
{
    APPLOG_RETURN_CODE_MSG('W', "AgentIfc::activateAgentConnectNotifyResponseEvent", GLOBAL_ERROR_UNEXPECTED,
                           "Unexpected IPC from Agent");
}

void AgentIfc::onSSOTokenDecoded(const std::string&)
{
    APPLOG_RETURN_CODE_MSG('W', "AgentIfc::onSSOTokenDecoded", GLOBAL_ERROR_UNEXPECTED,
                           "Unexpected IPC from Agent");
}
