/*
 * Sits between the client API's owner object and the VPN agent process: calls toward the agent go
 * out through ApiIpc, and what the agent sends back is stored here or passed to the owner.
 * AgentAttach starts a thread that runs the link and waits for it on an event; AgentDetach stops
 * and joins that thread, and the destructor does so when no detach came first. Requests needing an
 * answer share one pattern: reset an event, record what is awaited, send, wait with a limit, and
 * close the wait under a lock so a late answer is dropped. The state mirror, the connection flags,
 * the proxy settings and the answer records each have their own lock, because the connect thread
 * and the IPC thread both reach them.
 */
#include "Api/AgentIfc.h"

#include <unistd.h>

#include "Api/ConnectIfcData.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/ProxyIfc.h"
#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Common/Logging/LogMask.h"
#include "Common/IPC/ProcessApi.h"
#include "Common/TLV/ConnectIfcDataTLV.h"
#include "Common/i18n/MsgCatalog.h"
#include "CommonCrypt/DataCrypt.h"
#include "include/startparameters/StartParameters.h"
#include "Common/i18n/UITranslator.h"
#include "Common/Utility/SecureString.h"
#include "Common/Utility/SecureWipe.h"
#include "include/ResultCodes.h"

const char* const AgentIfc::ms_GUI = "gui";
const char* const AgentIfc::ms_CLI = "cli";
const char* const AgentIfc::ms_MGMT = "mgmt";
// A static lock, so it serializes all AgentIfc objects of the process. SendStartParams holds it
// for its send, and sendAgentConnectIfcRequest holds it from its first check until its answer wait
// is over.
CManualLock AgentIfc::sm_SendAgentConnectLock(500);

namespace {

// Goes with the window hint that sendNotice gives when a notice comes while the session is ending
// or has ended.
const WMHintReason kReasonDisconnecting = static_cast<WMHintReason>(3);
// The agent has gone away for good.
const WMHintReason kReasonServiceGone = static_cast<WMHintReason>(2);

}  // namespace

// The owner must already be able to answer isOperatingMode here, and it must outlive this object,
// which keeps the bare pointer. No thread runs yet: the link and thread objects are only created,
// and AgentAttach starts them. m_bGuiClient stays false until the first attach asks the owner, so
// no window hints go out before that.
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
      m_stateLock(500),
      m_instanceLock(500),
      m_state(static_cast<STATE>(STATE_UNKNOWN)),
      m_subState(VPNCON_SUBSTATE_NONE),
      m_previousSubState(VPNCON_SUBSTATE_NONE),
      m_mgmtTunState(static_cast<STATE>(STATE_UNKNOWN)),
      m_mgmtTunSubState(VPNCON_SUBSTATE_NONE),
      m_connectionFailure(static_cast<CONNECT_FAILURE_REASON>(0)),
      m_bAgentConnectRequestInProgress(false),
      m_timing(timing)
{
    m_pApiIpc = std::make_unique<ApiIpc>(this, m_pOwner->isOperatingMode(OperatingMode_FIPS), timing);
    // The thread object gets a bare pointer to the link, so the link has to be created first and
    // destroyed last. The destructor keeps that order.
    m_pApiThread = std::make_unique<ApiThread>(m_pApiIpc.get());
    long rc = 0;
    // A failed event does not fail the construction. The pointer is left null instead, and
    // decodeSSOToken then refuses each decode while the rest of the object works.
    m_pSSODecodeEvent = std::make_unique<CCEvent>(rc, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
        m_pSSODecodeEvent.reset();
    }
}

// The order is fixed: tell the run loop to end, join the thread, and only then release what it may
// touch.
AgentIfc::~AgentIfc()
{
    setConnectedToAgent(false);
    m_pApiIpc->setTerminating(true);
    // run() closes the link before it returns. The thread is joined before
    // anything it may still touch (the record copy, the answer events, the
    // proxy settings) is deleted, unless AgentDetach already joined it.
    if (!m_pApiThread->isJoined()) {
        m_pApiThread->join();
    }
    setProxy(nullptr);
    takeConnectIfcData().reset();
    m_pAgentConnectResponseEvent.reset();
    m_pConnectNotifyEvent.reset();
    // The thread goes before the attach event, which it signals on its way out, and before the
    // link it runs on.
    m_pApiThread.reset();
    m_pAttachEvent.reset();
    m_pApiIpc.reset();
    m_pSSODecodeEvent.reset();
    // The buffer is overwritten before the string frees it. The check for empty is needed because
    // &m_decodedSSOToken[0] must point at real characters to wipe.
    if (!m_decodedSSOToken.empty()) {
        SecureWipe(&m_decodedSSOToken[0], m_decodedSSOToken.size());
    }
}

// ---------------------------------------------------------------------------
// Lifecycle

bool AgentIfc::AgentAttach(bool wantsFull, bool managementClient, uint32_t limitMs)
{
    // An attach that is retried finds the thread of the one before: ended
    // after a failed first attach, or still running after the agent went
    // away. Stop and collect it first, so that two never share the link and
    // no ended thread is left uncollected.
    if (m_pApiThread->isJoinable()) {
        m_pApiIpc->setTerminating(true);
        m_pApiThread->join();
    }
    // A thread object runs once: a retry after an attach that gave up (its
    // thread already joined) gets a fresh one too.
    if (m_pApiThread->isJoined()) {
        m_pApiThread.reset();
        m_pApiThread = std::make_unique<ApiThread>(m_pApiIpc.get());
    }
    // Cleared only after any earlier thread is joined. Cleared sooner, it could let the old run
    // loop go on beside the new one, and the join would not return.
    m_pApiIpc->setTerminating(false);
    setConnectedToAgent(false);
    // Asked again at each attach, as the owner's mode may have been set after construction. All
    // window hints sent from this object depend on the answer.
    m_bGuiClient = m_pOwner->isOperatingMode(OperatingMode_GUI);
    unsigned int applicationMode = m_pOwner->isOperatingMode(OperatingMode_SECOND_GUI) ? 1 : 0;
    // The name under which this client registers: GUI mode wins over CLI mode, and a client in
    // neither mode registers as management.
    const char* name = ms_MGMT;
    if (m_bGuiClient) {
        name = ms_GUI;
    } else if (m_pOwner->isOperatingMode(OperatingMode_CLI)) {
        name = ms_CLI;
    }
    m_pApiIpc->initialize(name, wantsFull, managementClient, applicationMode);

    // The event must exist before the thread starts. activateAttachEvent ignores a missing event,
    // so an early signal would be lost and the wait below would run to its limit.
    long rc = createAttachEvent();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::createAttachEvent", rc);
        return false;
    }
    m_pApiThread->start();
    rc = m_pAttachEvent->WaitEvent(limitMs, false, false);
    if (rc == EVENT_ERROR_WAIT_TIMEOUT) {
        APPLOG_RETURN_CODE_MSG('E', "CCEvent::WaitEvent", rc, "The agent link did not attach within %u ms.",
                               static_cast<unsigned int>(limitMs));
        // The thread still sets the attach event on its way out, so the event
        // lives until it is joined.
        m_pApiIpc->setTerminating(true);
        m_pApiThread->join();
        // The thread may have marked the link connected between the timeout and the join. Clearing
        // the flag after the join makes sure an attach reported as timed out ends as not
        // connected.
        setConnectedToAgent(false);
    } else if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::WaitEvent", rc);
    }
    deleteAttachEvent();
    // The event only says that the thread has finished its attempt, since it is also set when the
    // thread is on its way out. The result therefore comes from the flag and not from the wait's
    // code.
    return isConnectedToAgent();
}

void AgentIfc::shortenInitialStateLimit(uint32_t limitMs) { m_pApiIpc->shortenInitialStateLimit(limitMs); }

// The order matters: waiting requests are released first, then the link is marked down, and the
// thread is told to end before it is joined. The waits stay ended for good, see abandonAgentWaits.
void AgentIfc::AgentDetach()
{
    // Once the IPC thread is gone no answer can come: the connect thread
    // must not sit out its wait while detach waits for that thread.
    abandonAgentWaits(true);
    setConnectedToAgent(false);
    m_pApiIpc->setTerminating(true);
    // The IPC thread calls the owner's virtual operations until run()
    // returns; the owner is being taken down, so wait for that here and not
    // in the destructor, which runs after a derived owner is already gone.
    // run() ends within one pass of its loop.
    if (m_pApiThread->isJoinable()) {
        m_pApiThread->join();
    }
}

// m_instanceLock covers this flag, the full and management connection flags, the pending requests
// and the failure reason. The tunnel states have m_stateLock instead, so a state reader does not
// hold up these.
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
    // An event left from an earlier attach goes first, so a signal it still carried cannot end the
    // new wait at once.
    deleteAttachEvent();
    long rc = 0;
    m_pAttachEvent = std::make_unique<CCEvent>(rc, 0, CCEvent::EVENT_HANDLE_NONE, "AgentIfc - Attach Event");
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
        deleteAttachEvent();
    }
    return rc;
}

void AgentIfc::activateAttachEvent()
{
    // The event exists only while an attach waits. A signal outside that time has nobody to wake
    // and is ignored.
    if (m_pAttachEvent == nullptr) {
        return;
    }
    // A failed signal is logged by the event itself.
    m_pAttachEvent->SetEvent(true);
}

void AgentIfc::deleteAttachEvent() { m_pAttachEvent.reset(); }

// ---------------------------------------------------------------------------
// State mirror

void AgentIfc::setState(STATE state, VPNCON_SUBSTATE subState)
{
    // The previous state is the owner's and is read before the owner is told of the new one. The
    // mirror here is updated before any callback, so an owner that asks back from inside setState
    // already gets the new state.
    VPNState previous = m_pOwner->getCurrentState();
    setCurrentState(state);
    setCurrentSubState(subState);
    // Authenticating is recorded in the mirror only: the owner is not told of it, and the
    // completion event is left alone.
    if (state == STATE_AUTHENTICATING) {
        return;
    }
    // The owner decides whether this Disconnected is still to be heard. When it declines, the
    // state is not reported again, but the completion event is still set, so a thread waiting for
    // the tunnel attempt to finish is not left waiting. Other states skip the question, as the
    // test stops at the first half.
    if (state == STATE_DISCONNECTED && !m_pOwner->takeAgentDisconnected()) {
        m_pOwner->activateConnectMgrTunnelInitiationCompletionEvent();
        return;
    }
    // Values below STATE_AUTHENTICATING are taken to have the same number in both enums, which is
    // what makes the cast valid. Anything above it is reported as unknown. Authenticating itself
    // has already returned.
    VPNState reported = state < STATE_AUTHENTICATING ? static_cast<VPNState>(state) : VPNSTATE_UNKNOWN;
    m_pOwner->setState(reported, previous, convertSubState(subState), true, false);
    // These two states end a connect attempt one way or the other, so whoever waits for its
    // outcome is released, and only after the owner has the state.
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
    // Shifted on each call, also when the substate does not change: setting A, then B, then B
    // again leaves B as the previous one as well. Code that compares the two must allow for that.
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

// The two fields are copied in one hold and the owner is asked for its network state after the
// lock is released, so no foreign call runs under m_stateLock.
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

// Connected and Reconnecting leave the wording to VPNStateTexts, because it depends on the
// substate and the network environment too. The other states have one fixed catalog id each, and a
// state not listed gets the text for Unknown.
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

// Active here means anything but ending, ended or unknown. Connecting, Authenticating and Paused
// therefore count as active even though no traffic may flow yet.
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
    // Read and cleared in one hold. With two holds, a reason set by another thread in between
    // would be wiped without having been returned to anyone.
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
    // The notice goes to the owner before the window hint, for all kinds of client. The hint is
    // for a GUI client only, and only when the session is ending, or has ended with no connect
    // request active. During a new attempt the window is thus not opened by a late notice.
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

// Brings the client to Disconnected before telling it why. When the agent is gone for good the
// link is marked down first, so a client that asks from inside the state callback already sees no
// connection. The notice goes out even if setState leaves the Disconnected unreported.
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

// Only another GUI concerns a GUI client. With a full registration of the other one this client is
// asked to quit; otherwise it is asked to open its window.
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

// Returns true when the prompt reached the owner. While the service is not ready the request is
// only marked as pending and false is returned.
bool AgentIfc::sendProxyPrompts(ConnectPromptInfo& prompt)
{
    if (!m_pOwner->isVPNServiceReady()) {
        m_bAgentRequestPending = true;
        return false;
    }
    // Cleared before the prompt is handed over and read again afterwards, so a request that
    // becomes pending during setUserPrompt turns the result into false.
    m_bAgentRequestPending = false;
    // The agent's own screen: no connect request's road shows it (stamped with none).
    m_pOwner->setUserPrompt(prompt);
    return !m_bAgentRequestPending;
}

void AgentIfc::setActiveHost(const std::string& host, ConnectProtocolType protocol, bool friendlyName)
{
    m_pOwner->deliverActiveHost(host, protocol, friendlyName);
}

void AgentIfc::setExternalSSOLogoutUrl(const std::string& url)
{
    APPLOG_VERBOSE('I', CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "setExternalSSOLogoutUrl %s", logmask::Url(url).c_str());
    m_pOwner->setExternalSSOLogoutUrlFromAgent(url);
}

// The pending flag is raised first, and each early return below leaves it raised, so the agent's
// wish is still on record through isConnectRequestPending. Only a connect attempt made here clears
// it, whether that attempt succeeds or fails.
void AgentIfc::requestConnect()
{
    setConnectRequestPending(true);
    if (!m_pOwner->isVPNServiceReady()) {
        APPLOG_DEBUG('I', "The agent requested a connection but service isn't ready.");
        return;
    }
    if (m_pOwner->isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION) && !m_pOwner->isAHSHasRun() &&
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
    // True means that there is nothing more to do: either the command was sent, or the state holds
    // no session to stop. False comes only from a command that could not be sent.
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
        // The user is told as well, because the preferences were changed on request and would
        // otherwise seem to be saved.
        sendNotice(UITranslator::ErrorSavingPreferences, MsgType_Error, false);
    }
    return sent;
}

bool AgentIfc::setHostSelection(const std::string& host, uint64_t requestId)
{
    return m_pApiIpc->setHostSelection(host, requestId);
}

uint64_t AgentIfc::hostSelectionRequestId() { return m_pApiIpc->hostSelectionRequestId(); }

// Passes the typed proxy credentials to the agent link. The number on the prompt decides which
// request they answer: for a screen shown for request 7 while request 8 has already stored its
// settings, 7 is answered and the settings of 8 stay in m_pProxy.
void AgentIfc::sendResponse(ConnectPromptInfo& prompt)
{
    if (prompt.getConnectPromptType() != static_cast<ConnectPromptType>(2)) {
        return;
    }
    // The answer carries the number of the request its screen was shown
    // for, and the agent link answers that request only: the settings held
    // here may meanwhile be a newer request's or the gateway connection's.
    const uint64_t typedFor = prompt.getAgentRequestId();
    if (typedFor == 0) {
        APPLOG_DEBUG('W', "Proxy answer dropped: its screen was shown for no agent request.");
        // A dropped answer still holds what the user typed, so the password is cleared from the
        // prompt before returning.
        prompt.clearPasswordData();
        return;
    }
    ProxyIfc answer(Proxy_Basic, true);
    answer.setAgentRequestId(typedFor);
    answer.transferFromConnectPromptInfo(prompt);
    m_pApiIpc->processProxyAuth(answer);
    // The local copy is wiped as soon as the link is done with it, so the credentials do not stay
    // behind in freed memory.
    answer.wipeCredentials();
    // Answered: its settings go (freed after the lock), unless a newer
    // request's have replaced them.
    std::unique_ptr<ProxyIfc> answered;
    CManualLockGuard guard(m_proxyLock);
    if (m_pProxy != nullptr && m_pProxy->getAgentRequestId() == typedFor) {
        // answered is declared before the guard and so destroyed after it. The old settings are
        // freed once the lock is released.
        answered.swap(m_pProxy);
    }
}

// Null removes the stored settings. The copy is made before the lock, and after the swap it holds
// the old settings, which go when it is destroyed, after the guard. Nothing is copied or freed
// while the lock is held.
void AgentIfc::setProxy(const ProxyIfc* proxy)
{
    std::unique_ptr<ProxyIfc> copy = proxy == nullptr ? nullptr : std::make_unique<ProxyIfc>(*proxy);
    CManualLockGuard guard(m_proxyLock);
    m_pProxy.swap(copy);
}

// The caller owns what it gets, a copy that later changes of m_pProxy do not touch. Null means
// that no settings are stored.
std::unique_ptr<ProxyIfc> AgentIfc::getProxy() const
{
    // The copy (with its CDataCrypt) is made before the lock and dropped
    // after it.
    auto copy = std::make_unique<ProxyIfc>(Proxy_Basic, false);
    CManualLockGuard guard(m_proxyLock);
    if (m_pProxy == nullptr) {
        return nullptr;
    }
    copy->copySettingsFrom(*m_pProxy);
    return copy;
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

// ---------------------------------------------------------------------------
// Start parameters

namespace {

// A proxy credential goes out only encrypted: the caller's encrypted bytes
// when given, else the plain text encrypted here under the session key
// (with its NUL, as the proxy settings encrypt theirs).
long setProxyCredential(CStartParameters& message,
                        long (CStartParameters::*setEncrypted)(unsigned short, const unsigned char*),
                        const unsigned char* encrypted, unsigned short encryptedLength,
                        const std::string& plain, IDataCrypt* crypt)
{
    // A length other than zero is what selects the caller's encrypted bytes; plain text given
    // beside them is ignored. With neither, nothing is set and the result is still 0, so the
    // credential is simply left out of the message.
    if (encryptedLength != 0) {
        return (message.*setEncrypted)(encryptedLength, encrypted);
    }
    if (plain.empty()) {
        return 0;
    }
    unsigned char* sealed = nullptr;
    uint32_t sealedLength = 0;
    // One byte is added for the closing NUL: a password of three characters is encrypted as four
    // bytes. crypt may be null only when this point cannot be reached, so the test for
    // plainCredential in SendStartParams must match the conditions here.
    long rc = crypt->EncryptDataAlloc(reinterpret_cast<const unsigned char*>(plain.c_str()),
                                      static_cast<uint32_t>(plain.size() + 1), sealed, sealedLength);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CDataCrypt::EncryptDataAlloc", rc);
        return rc;
    }
    // Owns the encrypted buffer from here on, so it is released through crypt on each way out.
    // crypt must therefore still exist when this function returns, and SendStartParams destroys it
    // only later.
    CryptBuffer owned(sealed, CCryptBufferFree(*crypt, true));
    // The setter takes a 16-bit length. Without the check a result of 65536 bytes would be cut to
    // a length of 0, so such a result is refused instead.
    return sealedLength > 0xFFFF
               ? TLV_ERROR_BAD_PARAMETER
               : (message.*setEncrypted)(static_cast<unsigned short>(sealedLength), owned.get());
}

// The profile, type, modules and proxy of the start parameters; step names
// the setter that failed.
long SetProfileAndProxy(CStartParameters& message, const AgentIfc::START_PARAMS& params, IDataCrypt* crypt,
                        const char*& step)
{
    // step is set before each call and no longer moves once a call fails, since each block first
    // tests rc. After a failure it still names the setter that caused it, for the caller's log
    // line.
    step = "CStartParameters::SetProfileName";
    long rc = message.SetProfileName(params.profileName);
    if (rc == 0) {
        step = "CStartParameters::SetVpnType";
        rc = message.SetVpnType(params.vpnType);
    }
    if (rc == 0) {
        step = "CStartParameters::SetCfgModules";
        rc = message.SetCfgModules(params.configuredModules.c_str());
    }
    if (rc == 0) {
        step = "CStartParameters::SetCfgServerCertTp";
        rc = message.SetCfgServerCertTp(params.serverCertThumbprint.c_str());
    }
    struct Optional {
        const char* name;
        long (CStartParameters::*set)(const std::string&);
        const std::string& value;
    };
    // The four optional proxy texts are set only when there is something in them; the profile
    // name, modules and thumbprint above are passed even when empty. The table holds references
    // into params, so it must not outlive this call.
    const Optional proxyTexts[] = {
        {"CStartParameters::SetProxyString", &CStartParameters::SetProxyString, params.proxyString},
        {"CStartParameters::SetProxyHost", &CStartParameters::SetProxyHost, params.proxyHost},
        {"CStartParameters::SetProxyPort", &CStartParameters::SetProxyPort, params.proxyPort},
        {"CStartParameters::SetProxyRealm", &CStartParameters::SetProxyRealm, params.proxyRealm}};
    for (const Optional& text : proxyTexts) {
        if (rc == 0 && !text.value.empty()) {
            step = text.name;
            rc = (message.*text.set)(text.value);
        }
    }
    if (rc == 0) {
        step = "CStartParameters::SetProxyType";
        rc = message.SetProxyType(params.proxyType);
    }
    if (rc == 0 && !params.proxyMessage.empty()) {
        step = "CStartParameters::SetProxyMessage";
        rc = message.SetProxyMessage(params.proxyMessage);
    }
    if (rc == 0) {
        step = "CStartParameters::SetProxyEnUser";
        rc = setProxyCredential(message, &CStartParameters::SetProxyEnUser, params.encryptedProxyUser,
                                params.encryptedProxyUserLength, params.proxyUser, crypt);
    }
    if (rc == 0) {
        step = "CStartParameters::SetProxyEnPswd";
        rc = setProxyCredential(message, &CStartParameters::SetProxyEnPswd, params.encryptedProxyPassword,
                                params.encryptedProxyPasswordLength, params.proxyPassword, crypt);
    }
    if (rc == 0) {
        step = "CStartParameters::SetProxyEnAuthority";
        rc = setProxyCredential(message, &CStartParameters::SetProxyEnAuthority,
                                params.encryptedProxyAuthority, params.encryptedProxyAuthorityLength,
                                params.proxyAuthority, crypt);
    }
    return rc;
}

// The IKEv2 identity, the gateway, the initiator and the certificates of the
// start parameters; step names the setter that failed.
long SetGatewayAndCertificates(CStartParameters& message, const AgentIfc::START_PARAMS& params,
                               const char*& step)
{
    // Works like SetProfileAndProxy: the first failure skips the remaining setters and leaves step
    // on the one that failed. The identity and the authentication method go only with connection
    // type 2, and there an empty identity is left out.
    long rc = 0;
    if (rc == 0 && params.vpnType == static_cast<ConnectProtocolType>(2)) {
        if (!params.ikeIdentity.empty()) {
            step = "CStartParameters::SetIkeIdentity";
            rc = message.SetIkeIdentity(params.ikeIdentity);
        }
        if (rc == 0) {
            step = "CStartParameters::SetAuthMethod";
            rc = message.SetAuthMethod(params.authMethod);
        }
    }
    if (rc == 0) {
        step = "CStartParameters::SetSGURL";
        rc = message.SetSGURL(params.gatewayUrl.c_str());
    }
    if (rc == 0) {
        step = "CStartParameters::SetPrimarySGIPAddr";
        rc = message.SetPrimarySGIPAddr(params.primaryGatewayAddress.c_str());
    }
    if (rc == 0) {
        step = "CStartParameters::SetSecondarySGIPAddr";
        rc = message.SetSecondarySGIPAddr(params.secondaryGatewayAddress.c_str());
    }
    if (rc == 0) {
        step = "CStartParameters::SetSGCookie";
        rc = message.SetSGCookie(params.sessionCookie.c_str());
    }
    if (rc == 0) {
        step = "CStartParameters::SetInvokedByCode";
        rc = message.SetInvokedByCode(params.invokedByCode);
    }
    if (rc == 0) {
        step = "CStartParameters::SetInitiatorPID";
        int pid = static_cast<int>(getpid());
        rc = message.SetInitiatorPID(pid);
    }
    if (rc == 0) {
        step = "CStartParameters::SetGUIDesktop";
        rc = message.SetGUIDesktop("DISPLAY");
    }
    if (rc == 0) {
        step = "CStartParameters::SetCertificateInfo";
        rc = message.SetCertificateInfo(params.certificateInfo);
        // Having no certificate is a normal case. Only this code is turned into success, and other
        // errors still stop the message from being sent.
        rc = rc == CERTIFICATEINFO_ERROR_NO_DATA ? 0 : rc;
    }
    if (rc == 0) {
        step = "CStartParameters::SetAggAuthCertificateInfo";
        rc = message.SetAggAuthCertificateInfo(params.aggAuthCertificateInfo);
        rc = rc == CERTIFICATEINFO_ERROR_NO_DATA ? 0 : rc;
    }
    if (rc == 0) {
        step = "CStartParameters::SetSGFriendlyHostName";
        rc = message.SetSGFriendlyHostName(params.gatewayFriendlyName);
    }
    return rc;
}

}  // namespace

// Builds the whole message first and sends it only when every part could be set, so the agent does
// not get a partly filled one. Returns 0 once the link has accepted the message.
long AgentIfc::SendStartParams(const START_PARAMS& params)
{
    long rc = 0;
    CStartParameters message(rc, CIpcResponseInfo::MainCallbackToken());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CStartParameters::CStartParameters", rc);
        return rc;
    }

    // True when at least one credential has plain text and no encrypted form. Only then is a
    // session key needed, so its absence does not stop a start without proxy credentials, or with
    // credentials that are already encrypted.
    bool plainCredential = (params.encryptedProxyUserLength == 0 && !params.proxyUser.empty()) ||
                           (params.encryptedProxyPasswordLength == 0 && !params.proxyPassword.empty()) ||
                           (params.encryptedProxyAuthorityLength == 0 && !params.proxyAuthority.empty());
    IDataCrypt* crypt = nullptr;
    if (plainCredential) {
        rc = CDataCrypt::CreateDataCrypt(crypt);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG(
                'E', "CDataCrypt::CreateDataCrypt", rc,
                "No session key to encrypt the proxy credentials: start parameters not sent.");
            return rc;
        }
    }
    // Destroys the crypt object on each return below. It lives until after both setter functions
    // have run, because the encrypted buffers made there are released through it.
    struct CryptHolder {
        IDataCrypt* crypt;
        ~CryptHolder()
        {
            if (crypt != nullptr) {
                crypt->DestroyDataCrypt();
            }
        }
    } holder{crypt};

    const char* step = nullptr;
    rc = SetProfileAndProxy(message, params, crypt, step);
    if (rc == 0) {
        rc = SetGatewayAndCertificates(message, params, step);
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', step, rc);
        return rc;
    }

    // Taken only for the send, after the encryption and the filling. As the same lock covers a
    // running connect-data exchange, the start parameters go out only when that exchange is over.
    CManualLockGuard guard(sm_SendAgentConnectLock);
    if (!m_pApiIpc->sendStartParams(message)) {
        APPLOG_RETURN_CODE_MSG('E', "ApiIpc::sendStartParams", GLOBAL_ERROR_UNEXPECTED,
                               "Failed to send start parameters.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

// Resets the record to an empty one, so a second use carries nothing over from the first.
void AgentIfc::ClearStartParams(START_PARAMS& params)
{
    // A text field added to START_PARAMS has to be listed here too, or its content survives the
    // clearing.
    std::string* texts[] = {&params.profileName,
                            &params.gatewayUrl,
                            &params.primaryGatewayAddress,
                            &params.secondaryGatewayAddress,
                            &params.invokedByCode,
                            &params.ikeIdentity,
                            &params.sessionCookie,
                            &params.configuredModules,
                            &params.serverCertThumbprint,
                            &params.proxyString,
                            &params.proxyHost,
                            &params.proxyPort,
                            &params.proxyRealm,
                            &params.proxyMessage,
                            &params.proxyUser,
                            &params.proxyPassword,
                            &params.proxyAuthority,
                            &params.gatewayFriendlyName};
    // Every text is wiped, not only the secrets: cheap, and no field is
    // forgotten when one more becomes secret.
    for (std::string* text : texts) {
        SecureText::Reset(*text);
    }
    params.vpnType = static_cast<ConnectProtocolType>(0);
    params.authMethod = static_cast<USER_AUTH_METHOD>(0);
    params.proxyType = 0;
    // The encrypted bytes are not owned by the record: the pointers are dropped and nothing is
    // freed. Each length goes to 0 together with its pointer, because setProxyCredential looks at
    // the length alone before it uses the pointer.
    params.encryptedProxyUser = nullptr;
    params.encryptedProxyUserLength = 0;
    params.encryptedProxyPassword = nullptr;
    params.encryptedProxyPasswordLength = 0;
    params.encryptedProxyAuthority = nullptr;
    params.encryptedProxyAuthorityLength = 0;
    params.certificateInfo.Clear();
    params.aggAuthCertificateInfo.Clear();
}

// ---------------------------------------------------------------------------
// Connect-data requests

void AgentIfc::setConnectIfcData(ConnectIfcData& record)
{
    // Copied before the lock is taken and the old copy deleted after it is
    // given back: neither needs it.
    auto copy = std::make_unique<ConnectIfcData>(record);
    CManualLockGuard guard(m_answerWaitLock);
    m_pConnectIfcData.swap(copy);
}

// Hands the record over and leaves null behind. From then on populateConnectIfcRequest reports a
// null pointer, and a connect-data answer that still comes is dropped.
std::unique_ptr<ConnectIfcData> AgentIfc::takeConnectIfcData()
{
    CManualLockGuard guard(m_answerWaitLock);
    return std::move(m_pConnectIfcData);
}

long AgentIfc::populateConnectIfcRequest(CConnectIfcDataTLV& request)
{
    CManualLockGuard guard(m_answerWaitLock);
    if (m_pConnectIfcData == nullptr) {
        return GLOBAL_ERROR_NULL_POINTER;
    }
    // Cleared before the record is turned into the request, so a mark set later belongs to the
    // answer to this request and not to an earlier exchange.
    m_pConnectIfcData->m_agentResponseReceived = false;
    return m_pConnectIfcData->populateTlvFromData(request);
}

// Runs one connect-data exchange and blocks until the agent answers, the limit passes or the wait
// is abandoned. The record must have been stored with setConnectIfcData before, since an answer
// without a record is dropped and the wait then ends only by limit or cancel. A result of 0 means
// that the event was set; the content is in the record.
long AgentIfc::sendAgentConnectIfcRequest(AgentConnectRequestType type)
{
    CManualLockGuard guard(sm_SendAgentConnectLock);
    if (m_bAgentConnectRequestInProgress) {
        APPLOG_RETURN_CODE_MSG('E', "AgentIfc::sendAgentConnectIfcRequest", GLOBAL_ERROR_UNEXPECTED,
                               "A connect-data request is already in progress.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    long rc = 0;
    // Created at the first request and kept for later ones. If the creation fails the pointer is
    // reset, so the next request tries again.
    if (m_pAgentConnectResponseEvent == nullptr) {
        m_pAgentConnectResponseEvent = std::make_unique<CCEvent>(rc, 0, CCEvent::EVENT_HANDLE_NONE,
                                                                 "AgentIfc - Agent Connect Response Event");
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
            m_pAgentConnectResponseEvent.reset();
            return rc;
        }
    }
    // An earlier wait may have left the event set, for example by a cancel or by an answer that
    // came just after the limit. Without the reset this request would seem answered at once.
    m_pAgentConnectResponseEvent->ResetEvent();
    m_bAgentConnectRequestInProgress = true;
    // Must come before the send: the IPC thread may bring the answer before this thread starts to
    // wait. It is then stored and the event stays set until waitForAgentAnswer looks at it,
    // whereas with nothing awaited it would be dropped.
    awaitAnswer(AnswerAwaited::ConnectData);
    m_pApiIpc->processAgentConnectIfcRequest(type);
    rc = waitForAgentAnswer(*m_pAgentConnectResponseEvent);
    if (rc == EVENT_ERROR_WAIT_TIMEOUT) {
        APPLOG_RETURN_CODE_MSG('W', "CCEvent::WaitEvent", rc, "Waiting for Agent timed out!");
    }
    m_bAgentConnectRequestInProgress = false;
    return rc;
}

// Called with the agent's connect-data reply. The check and the filling of the record happen in
// one hold of m_answerWaitLock, so a wait that ends at the same moment either sees the complete
// answer or makes it a dropped one.
void AgentIfc::activateAgentConnectResponseEvent(const CConnectIfcDataTLV& reply)
{
    CManualLockGuard guard(m_answerWaitLock);
    if (m_answerAwaited != AnswerAwaited::ConnectData || m_pConnectIfcData == nullptr) {
        APPLOG_RETURN_CODE_MSG('W', "AgentIfc::activateAgentConnectResponseEvent", GLOBAL_ERROR_UNEXPECTED,
                               "Unexpected IPC from Agent: no connect-data request waits, the answer is dropped.");
        return;
    }
    long rc = m_pConnectIfcData->populateDataFromTlv(reply);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfcData::populateDataFromTlv", rc);
    }
    // Set even when the reply could not be read completely. The failure is logged and the waiting
    // thread is released at once, and does not sit out its limit.
    m_pConnectIfcData->m_agentResponseReceived = true;
    if (m_pAgentConnectResponseEvent != nullptr) {
        // A failed signal is logged by the event itself.
        m_pAgentConnectResponseEvent->SetEvent(true);
    }
}

// ---------------------------------------------------------------------------
// The connect-host notice

long AgentIfc::notifyAgentOfConnectHost(const std::string& host, const std::string& profile,
                                        const std::string& protocol, bool determineProxy)
{
    // Tells the agent which host is about to be connected and blocks for its verdict, which
    // getNotifyConnectResponse then returns. The steps are those of sendAgentConnectIfcRequest:
    // event, reset, awaited kind, send, wait. The outcome is 0, the timeout code, the terminated
    // code, or the error of the step that failed.
    long rc = 0;
    if (m_pConnectNotifyEvent == nullptr) {
        m_pConnectNotifyEvent = std::make_unique<CCEvent>(rc, 0, CCEvent::EVENT_HANDLE_NONE,
                                                          "AgentIfc - Agent Connect Notify Response Event");
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
            m_pConnectNotifyEvent.reset();
            return rc;
        }
    }
    // Done before the answer is declared awaited. A reset after that could wipe the signal of an
    // answer that has already been accepted.
    rc = m_pConnectNotifyEvent->ResetEvent();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::ResetEvent", rc);
        return rc;
    }
    CNotifyAgentPreTunnelTlv notice(rc, MESSAGE_ID_PRETUNNEL_CONNECT_HOST,
                                    CIpcResponseInfo::MainCallbackToken());
    const char* step = "CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv";
    if (rc == 0) {
        step = "CNotifyAgentPreTunnelTlv::SetHostAddress";
        rc = notice.SetHostAddress(host);
    }
    if (rc == 0) {
        step = "CNotifyAgentPreTunnelTlv::SetProfileName";
        rc = notice.SetProfileName(profile);
    }
    if (rc == 0) {
        step = "CNotifyAgentPreTunnelTlv::SetHostProtocol";
        rc = notice.SetHostProtocol(protocol);
    }
    if (rc == 0) {
        step = "CNotifyAgentPreTunnelTlv::SetUIProcessPID";
        rc = notice.SetUIProcessPID(static_cast<int>(CProcessApi::GetCurrentProcessId()));
    }
    if (rc == 0) {
        step = "CNotifyAgentPreTunnelTlv::SetDetermineProxy";
        rc = notice.SetDetermineProxy(determineProxy);
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', step, rc);
        return rc;
    }
    awaitAnswer(AnswerAwaited::ConnectHost);
    rc = sendPreTunnelNotification(notice);
    if (rc != 0) {
        // The notice did not go out, so nothing may be accepted for it. Left as awaited, an answer
        // to an older notice could still be taken and stored as this one's.
        awaitAnswer(AnswerAwaited::None);
        return rc;
    }
    rc = waitForAgentAnswer(*m_pConnectNotifyEvent);
    if (rc == EVENT_ERROR_WAIT_TIMEOUT) {
        APPLOG_RETURN_CODE_MSG('E', "CCEvent::WaitEvent", rc, "Waiting for Agent timed out!");
    }
    return rc;
}

// There is one slot for both kinds of request, so a second request would replace the first and the
// first one's answer would be dropped. Starting a request also clears the cancel mark of the one
// before, while None leaves the mark as it is.
void AgentIfc::awaitAnswer(AnswerAwaited kind)
{
    CManualLockGuard guard(m_answerWaitLock);
    m_answerAwaited = kind;
    if (kind != AnswerAwaited::None) {
        m_bAnswerWaitAbandoned = false;
    }
}

// Blocks on the event of the request just sent. It must follow awaitAnswer, and on each way out
// nothing is awaited any more. Returns 0 for an answer, the timeout code, another wait error, or
// APIIPC_ERROR_IPC_TERMINATED after a cancel or a detach.
long AgentIfc::waitForAgentAnswer(CCEvent& answer)
{
    {
        CManualLockGuard guard(m_answerWaitLock);
        // A detach may have come before awaitAnswer, which then marked the request as awaited
        // again, so the mark is taken back here. In the cancelled case below, abandonAgentWaits
        // has already done that.
        if (m_bAnswerWaitsEnded) {
            m_answerAwaited = AnswerAwaited::None;
            APPLOG_RETURN_CODE_MSG('W', "AgentIfc::waitForAgentAnswer", APIIPC_ERROR_IPC_TERMINATED,
                                   "Not waiting for the agent: the API is detaching.");
            return APIIPC_ERROR_IPC_TERMINATED;
        }
        if (m_bAnswerWaitAbandoned) {
            // Cancelled while the request went out.
            APPLOG_RETURN_CODE_MSG('W', "AgentIfc::waitForAgentAnswer", APIIPC_ERROR_IPC_TERMINATED,
                                   "Not waiting for the agent: the attempt was cancelled.");
            return APIIPC_ERROR_IPC_TERMINATED;
        }
        // Published in the same hold as the two checks. An abandon therefore comes either before
        // them and is seen, or after and finds the event to set; it cannot fall between and leave
        // the thread waiting for the full limit.
        m_pAnswerWaited = &answer;
    }
    // Waits without m_answerWaitLock, because the IPC thread needs that lock to store the answer
    // and to set the event.
    long rc = answer.WaitEvent(m_timing.agentAnswerLimitMs, false, false);
    // The wait and the taking of its answer end in one hold: an answer the
    // IPC thread brings after this is dropped, whatever the outcome here.
    CManualLockGuard guard(m_answerWaitLock);
    m_pAnswerWaited = nullptr;
    m_answerAwaited = AnswerAwaited::None;
    // Asked before the wait's own result, since an abandon wakes the thread by setting the same
    // event and the wait then returns as if answered. A cancel also wins over an answer that was
    // stored just before it.
    if (m_bAnswerWaitAbandoned || m_bAnswerWaitsEnded) {
        APPLOG_RETURN_CODE_MSG('W', "AgentIfc::waitForAgentAnswer", APIIPC_ERROR_IPC_TERMINATED,
                               "Stopped waiting for the agent: the attempt was cancelled or the API is detaching.");
        return APIIPC_ERROR_IPC_TERMINATED;
    }
    if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
        APPLOG_RETURN_CODE('E', "CCEvent::WaitEvent", rc);
    }
    return rc;
}

// Ends the answer wait that is under way, if there is one. With forGood false only the current
// request is cancelled and the next awaitAnswer starts fresh. With forGood true later waits are
// refused too, as no function here clears m_bAnswerWaitsEnded.
void AgentIfc::abandonAgentWaits(bool forGood)
{
    CManualLockGuard guard(m_answerWaitLock);
    if (forGood) {
        m_bAnswerWaitsEnded = true;
    }
    // From here on the request's answer is not taken, even when it comes
    // before the connect thread wakes, or before it started to wait.
    if (m_answerAwaited != AnswerAwaited::None) {
        m_answerAwaited = AnswerAwaited::None;
        m_bAnswerWaitAbandoned = true;
    }
    // Not null only while a thread is inside its wait. Setting the event wakes it, and the mark
    // tells it that this was no answer.
    if (m_pAnswerWaited != nullptr) {
        m_bAnswerWaitAbandoned = true;
        m_pAnswerWaited->SetEvent(true);
    }
}

// The host, proxy and always-on fields of the agent's answer; step names
// the getter that failed.
static long ReadPreTunnelHostFields(CNotifyAgentPreTunnelTlv& answer,
                                    AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE& out, const char*& step)
{
    // All of these fields are required: a missing one is an error that ends the reading and makes
    // the whole answer invalid, unlike the device fields below.
    step = "CNotifyAgentPreTunnelTlv::GetHostAddress";
    long rc = answer.GetHostAddress(out.hostAddress);
    if (rc == 0) {
        step = "CNotifyAgentPreTunnelTlv::GetProxyString";
        rc = answer.GetProxyString(out.proxyString);
    }
    if (rc == 0) {
        step = "CNotifyAgentPreTunnelTlv::GetHostRequiresProxyWithAlwaysOn";
        rc = answer.GetHostRequiresProxyWithAlwaysOn(out.requiresProxyWithAlwaysOn);
    }
    if (rc == 0) {
        step = "CNotifyAgentPreTunnelTlv::GetHostMightRequireProxyWithAlwaysOn";
        rc = answer.GetHostMightRequireProxyWithAlwaysOn(out.mightRequireProxyWithAlwaysOn);
    }
    if (rc == 0) {
        step = "CNotifyAgentPreTunnelTlv::GetConnectContinue";
        rc = answer.GetConnectContinue(out.connectContinue);
    }
    return rc;
}

// The device fields and MAC addresses, each optional (its absence logged).
static long ReadPreTunnelDeviceFields(CNotifyAgentPreTunnelTlv& answer,
                                      AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE& out, const char*& step)
{
    long rc = 0;
    struct Optional {
        const char* name;
        long (CNotifyAgentPreTunnelTlv::*get)(std::string&) const;
        std::string& value;
        char importance;
    };
    // The importance is the log level for a missing field. Only the device name's absence is
    // logged as a warning.
    const Optional device[] = {
        {"CNotifyAgentPreTunnelTlv::GetPlatformVersion", &CNotifyAgentPreTunnelTlv::GetPlatformVersion,
         out.platformVersion, 'I'},
        {"CNotifyAgentPreTunnelTlv::GetDeviceType", &CNotifyAgentPreTunnelTlv::GetDeviceType, out.deviceType,
         'I'},
        {"CNotifyAgentPreTunnelTlv::GetDeviceUniqueID", &CNotifyAgentPreTunnelTlv::GetDeviceUniqueID,
         out.deviceUniqueId, 'I'},
        {"CNotifyAgentPreTunnelTlv::GetDeviceGlobalUniqueID",
         &CNotifyAgentPreTunnelTlv::GetDeviceGlobalUniqueID, out.deviceGlobalUniqueId, 'I'},
        {"CNotifyAgentPreTunnelTlv::GetDeviceName", &CNotifyAgentPreTunnelTlv::GetDeviceName, out.deviceName,
         'W'}};
    for (const Optional& field : device) {
        if (rc != 0) {
            break;
        }
        step = field.name;
        rc = (answer.*field.get)(field.value);
        // Only a missing attribute is forgiven and turned back into success. Any other error stays
        // in rc, ends the loop and makes the answer invalid.
        if (rc == TLV_ERROR_NO_ATTRIBUTE) {
            APPLOG_RETURN_CODE(field.importance, field.name, rc);
            rc = 0;
        }
    }
    if (rc == 0) {
        step = "CNotifyAgentPreTunnelTlv::GetMacAddresses";
        rc = answer.GetMacAddresses(out.macAddresses);
        if (rc == TLV_ERROR_NO_ATTRIBUTE) {
            APPLOG_RETURN_CODE('I', step, rc);
            rc = 0;
        }
    }
    return rc;
}

// Reads the agent's answer to the connect-host notice. The reading happens outside the lock and in
// a local record, so a dropped answer does not touch the stored one and the waiting thread is not
// held up by it.
void AgentIfc::activateAgentConnectNotifyResponseEvent(CNotifyAgentPreTunnelTlv& answer)
{
    // Read into a record of its own, taken below only while the notice waits.
    AGENT_NOTIFY_CONNECT_RESPONSE out;
    const char* step = nullptr;
    long rc = ReadPreTunnelHostFields(answer, out, step);
    if (rc == 0) {
        rc = ReadPreTunnelDeviceFields(answer, out, step);
    }
    if (rc == 0) {
        // The two keys are optional: their results are ignored, and a missing key does not make
        // the answer invalid.
        long absent = answer.GetStrapPublicKey(out.strapPublicKey);
        absent = answer.GetStrapDHPublicKey(out.strapDHPublicKey);
        (void)absent;
        APPLOG_VERBOSE('I', CUST_LOG_VPN_STRAP, CUST_LOG_LEVEL_1, "Got new public key from VPN Agent: %s",
                       out.strapPublicKey.c_str());
    }
    // The rest depends on the verdict. To continue, the primary address is required, while a
    // missing secondary one is left empty. To stop, the reason is read instead and the addresses
    // stay empty.
    if (rc == 0 && out.connectContinue) {
        step = "CNotifyAgentPreTunnelTlv::GetPrimaryHostIPAddress";
        rc = answer.GetPrimaryHostIPAddress(out.primaryAddress);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('E', step, rc, "primary address not available");
        } else if (answer.GetSecondaryHostIPAddress(out.secondaryAddress) != 0) {
            out.secondaryAddress.clear();
        }
    } else if (rc == 0) {
        step = "CNotifyAgentPreTunnelTlv::GetConnectStopReason";
        rc = answer.GetConnectStopReason(out.stopReason);
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', step, rc);
    }
    // An answer that could not be read is still stored and still wakes the thread, so a wait
    // result of 0 is not enough: the reader has to look at valid as well.
    out.valid = rc == 0;
    CManualLockGuard guard(m_answerWaitLock);
    if (m_answerAwaited != AnswerAwaited::ConnectHost) {
        APPLOG_RETURN_CODE_MSG('W', "AgentIfc::activateAgentConnectNotifyResponseEvent", GLOBAL_ERROR_UNEXPECTED,
                               "Unexpected IPC from Agent: no connect-host notice waits, the answer is dropped.");
        return;
    }
    m_notifyConnectResponse = std::move(out);
    if (m_pConnectNotifyEvent != nullptr) {
        // A failed signal is logged by the event itself.
        m_pConnectNotifyEvent->SetEvent(true);
    }
}

// Returns a copy of the last answer that was accepted. A notice that timed out stores nothing, so
// the answer of an earlier notice is still here; the result of notifyAgentOfConnectHost tells
// whether this one is current.
AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE AgentIfc::getNotifyConnectResponse() const
{
    CManualLockGuard guard(m_answerWaitLock);
    return m_notifyConnectResponse;
}

// Adds the owner's tunnel scope to a message. The messages sent by sendPreTunnelNotification get
// it there, and decodeSSOToken calls it directly because it sends by another route.
long AgentIfc::stampTunnelScope(CNotifyAgentPreTunnelTlv& message)
{
    CManualLockGuard guard(m_instanceLock);
    long rc = message.SetVpnTunnelScope(m_pOwner->getVpnTunnelScope());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNotifyAgentPreTunnelTlv::SetVpnTunnelScope", rc);
    }
    return rc;
}

// A message that could not be given its scope is not sent, and the error of that step is returned.
long AgentIfc::sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& message)
{
    long rc = stampTunnelScope(message);
    return rc != 0 ? rc : m_pApiIpc->sendPreTunnelNotification(message);
}

// ---------------------------------------------------------------------------
// Single-sign-on token decoding

long AgentIfc::decodeSSOToken(const std::string& encoded, std::string& decoded)
{
    // Has the agent decode the token and blocks for the result. One decode runs at a time, and a
    // second caller is refused, not queued. On a timeout or an earlier failure decoded keeps what
    // the caller had in it.
    long rc = 0;
    CNotifyAgentPreTunnelTlv request(rc, MESSAGE_ID_PRETUNNEL_SSO_TOKEN, CIpcResponseInfo::MainCallbackToken());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    rc = request.SetEncodedSSOToken(encoded);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNotifyAgentPreTunnelTlv::SetEncodedSSOToken", rc);
        return rc;
    }
    rc = stampTunnelScope(request);
    if (rc != 0) {
        return rc;
    }
    {
        CManualLockGuard guard(m_ssoDecodeLock);
        if (m_pSSODecodeEvent == nullptr || m_ssoDecodeWaiting != 0) {
            APPLOG_RETURN_CODE_MSG('E', "AgentIfc::decodeSSOToken", GLOBAL_ERROR_UNEXPECTED,
                                   "No decode event, or another decode waits");
            return GLOBAL_ERROR_UNEXPECTED;
        }
        m_pSSODecodeEvent->ResetEvent();
        // Whatever an earlier decode left is wiped before the new request goes out, so an old
        // token cannot be returned as this one's.
        SecureText::Reset(m_decodedSSOToken);
        // Each decode gets a fresh number, and 0 stands for none waiting. If the last one was 4
        // this one is 5, and a late report that 4 was written no longer matches. The request id is
        // known only once the link has written the message, so it starts at 0.
        m_ssoDecodeWaiting = ++m_lastSSODecode;
        m_ssoDecodeRequestId = 0;
        rc = m_pApiIpc->sendSSODecodeRequest(request, m_ssoDecodeWaiting);
        if (rc != 0) {
            // Nothing was sent, so the waiting mark is taken back; otherwise each later decode
            // would be refused as a second one.
            m_ssoDecodeWaiting = 0;
            return rc;
        }
    }
    rc = m_pSSODecodeEvent->WaitEvent(m_timing.ssoDecodeLimitMs, false, false);
    {
        // The wait ends and its answer is taken in one hold: an answer after
        // this finds no decode waiting and is dropped.
        CManualLockGuard guard(m_ssoDecodeLock);
        m_ssoDecodeWaiting = 0;
        m_ssoDecodeRequestId = 0;
        if (rc == 0) {
            // Copied inside the hold, before the member is wiped. The caller's string is then the
            // copy that holds the token.
            decoded = m_decodedSSOToken;
        }
        SecureText::Reset(m_decodedSSOToken);
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::WaitEvent", rc);
        return rc;
    }
    // The agent may answer in time with an empty token. The wait counts that as success, so it is
    // turned into an error here and a caller that gets 0 has a token.
    if (decoded.empty()) {
        APPLOG_RETURN_CODE_MSG('E', "AgentIfc::decodeSSOToken", GLOBAL_ERROR_UNEXPECTED,
                               "Unexpected empty token");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    APPLOG_VERBOSE('I', CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "token decoded");
    return 0;
}

// Ties the number of the decode to the id under which its request was written. A report for a
// decode that has already timed out does not match the waiting number and is ignored, so it cannot
// replace the id of the current one.
void AgentIfc::onSSODecodeRequestWritten(uint64_t decode, uint32_t requestId)
{
    CManualLockGuard guard(m_ssoDecodeLock);
    if (decode == m_ssoDecodeWaiting) {
        m_ssoDecodeRequestId = requestId;
    }
}

void AgentIfc::onSSOTokenDecoded(const std::string& token, uint32_t requestId)
{
    APPLOG_VERBOSE('I', CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, "onSSOTokenDecoded entry");
    CManualLockGuard guard(m_ssoDecodeLock);
    // The answer must carry the id of the request now waiting: with id 12 on record, an answer for
    // 11 is dropped. The test for 0 refuses answers before the write was reported, which an answer
    // with id 0 would otherwise match.
    if (m_ssoDecodeWaiting == 0 || m_ssoDecodeRequestId == 0 || requestId != m_ssoDecodeRequestId) {
        APPLOG_RETURN_CODE_MSG('W', "AgentIfc::onSSOTokenDecoded", GLOBAL_ERROR_UNEXPECTED,
                               "Unexpected IPC from Agent: no decode waits for request %u, the answer is dropped.",
                               static_cast<unsigned int>(requestId));
        return;
    }
    SecureText::Reset(m_decodedSSOToken);
    m_decodedSSOToken = token;
    // The event exists here, since decodeSSOToken sets a waiting number only when it has one. It
    // is set within the same hold that stored the token, so the woken thread finds the token
    // complete.
    long rc = m_pSSODecodeEvent->SetEvent(true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::SetEvent", rc);
    }
}
