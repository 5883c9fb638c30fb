// The state side of the API core: where a VPN state change becomes the
// client's StateCB, and the network states the agent reports with the mode
// bits derived from them. The texts themselves come from VPNStateTexts.

#include <ctime>

#include "Api/AgentEndWatch.h"
#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/EventMgr.h"
#include "Api/PreferenceBase.h"
#include "Api/PreferenceMgr.h"
#include "Api/PromptEntry.h"
#include "Api/ProxyIfc.h"
#include "Api/SCEPIfc.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/VPNStats.h"
#include "Common/Logging/AppLog.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "Common/i18n/UITranslator.h"
#include "include/ResultCodes.h"

namespace {
// Turns state reports into what the client sees. changeState logs a state, lets
// takeDisconnectedState or takeConnectedState do the connection manager's side, queues the state
// in the event manager, and then has setCurrentStatePrompts and setCurrentStateErrorMessage
// produce the message, screen or error. setNetworkStates stores the network values under the
// network-state lock, derives mode bits from them, and can tell the current state again through
// the same path as a refresh. The texts depend on those values and bits, so they must be stored
// before a state is told. Flags about earlier notices decide whether a text is repeated or
// withheld.
const Logging::MessageID MID_ZVCAPI_I_STATE = 3020;
// The same number that notice() logs under, so the notice tellOwnDisconnecting sends without
// notice() appears in the log like any other.
const Logging::MessageID MID_ZVCAPI_I_STATE_NOTICE = 3021;
constexpr int kExitMgmtTunnelEstablished = 100006;
constexpr int kExitMgmtTunnelTerminated = 100007;
// Compared with the agent's own state number, as it is before AgentIfc::convertState; it is not a
// VPNState value.
constexpr uint32_t kAgentStateAuthenticating = 7;
// The failure reason that gives a disconnected state its error text. changeState starts from 0,
// which gives none.
constexpr uint32_t kFailureReasonConnectFailed = 1;

// Takes the network enums by implicit conversion, so that they can be compared with plain numbers
// without a cast at each use.
uint32_t Value(uint32_t v) { return v; }
}  // namespace

// ---------------------------------------------------------------------------
// Texts

std::string ClientIfcBase::getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                        const std::string& name)
{
    return VPNStateTexts::getStateText(state, subState, netEnv, name);
}

std::string ClientIfcBase::getNetEnvText(NETENV_STATE netEnv, bool shortText)
{
    return VPNStateTexts::getNetEnvText(netEnv, shortText);
}

std::string ClientIfcBase::getNetCtrlText(NETCTRL_STATE netCtrl)
{
    return VPNStateTexts::getNetCtrlText(netCtrl);
}

std::string ClientIfcBase::getNetTypeText(NETWORK_TYPE netType)
{
    return VPNStateTexts::getNetTypeText(netType);
}

std::string ClientIfcBase::getNetworkStatusSimpleText(NETENV_STATE netEnv, NETCTRL_STATE netCtrl)
{
    return VPNStateTexts::getNetworkStatusSimpleText(netEnv, netCtrl);
}

std::string ClientIfcBase::getQuarantinedStatusText() { return VPNStateTexts::getQuarantinedStatusText(); }

std::string ClientIfcBase::getStateText()
{
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('W', "Called when API service not ready");
        return VPNStateTexts::getStateText(VPNSTATE_UNKNOWN, VPNSUBSTATE_NONE, getCurrentNetEnvState(), "");
    }
    return getStateText(getCurrentState(), getCurrentSubState(), getCurrentNetEnvState(), "");
}

// ---------------------------------------------------------------------------
// The current state

VPNState ClientIfcBase::getCurrentState()
{
    // Not being ready is answered with VPNSTATE_UNKNOWN rather than an error. The value can come
    // back as the previous state of a later change, which is why the code below tests for unknown
    // explicitly.
    if (m_pEventMgr->isShutdown() || m_pAgentIfc == nullptr) {
        CAppLog::LogDebugMessage("getCurrentState", __FILE__, __LINE__, 'W', "API service not ready");
        return VPNSTATE_UNKNOWN;
    }
    return AgentIfc::convertState(m_pAgentIfc->getCurrentState());
}

VPNSubState ClientIfcBase::getCurrentSubState()
{
    if (m_pEventMgr->isShutdown() || m_pAgentIfc == nullptr) {
        CAppLog::LogDebugMessage("getCurrentSubState", __FILE__, __LINE__, 'W', "API service not ready");
        return VPNSUBSTATE_NONE;
    }
    return AgentIfc::convertSubState(m_pAgentIfc->getCurrentSubState());
}

// Returns nothing: the answer reaches the client through the event manager. That needs an attached
// client, a stricter test than the isShutdown one used by the getters above.
void ClientIfcBase::getState()
{
    if (!m_pEventMgr->isAttached()) {
        APPLOG_DEBUG('W', "API service not ready.");
        return;
    }
    m_pEventMgr->notifyState();
}

// IPC thread.
bool ClientIfcBase::takeAgentDisconnected()
{
    // The pointer is tested here instead of going through connectMgrChecked, because having no
    // connection manager is a valid case with its own answer, true.
    ConnectMgr* connectMgr = m_pConnectMgr.get();
    return connectMgr == nullptr || connectMgr->takeAgentDisconnected();
}

// Client thread, before attach.
void ClientIfcBase::setAttachStateTimeLimit(uint32_t limitMs)
{
    m_pAgentIfc->shortenInitialStateLimit(limitMs);
}

// Client thread, before attach.
void ClientIfcBase::setAgentEndTimeLimit(uint32_t limitMs)
{
    // The limit can only be shortened: 0 and anything from kAgentEndBoundMs upwards are ignored
    // without a log entry. The connection manager's bound and the core's own copy are set together
    // so that they agree.
    if (limitMs > 0 && limitMs < AgentEndWatch::kAgentEndBoundMs) {
        m_pConnectMgr->setAgentEndBoundMs(limitMs);
        m_agentEndBoundMs = limitMs;
    }
}

// The blank RoadRequest ties the state to no particular connect request; setDisconnectedFor is the
// way in for a state that belongs to one.
void ClientIfcBase::setState(VPNState state, VPNState previous, VPNSubState subState, bool notify,
                             bool refresh)
{
    changeState(state, previous, subState, notify, refresh, RoadRequest());
}

// Tells the end of one given request. Its identity travels down to setConnectRequestComplete,
// which can find that a newer request has replaced it; the state is then dropped before the client
// hears of it. The previous state is whatever the agent reports at this moment.
void ClientIfcBase::setDisconnectedFor(const RoadRequest& request, bool notify)
{
    changeState(VPNSTATE_DISCONNECTED, getCurrentState(), VPNSUBSTATE_NONE, notify, false, request);
}

// The order matters: the connection manager settles its request first, since that decides whether
// the state is told at all; the state is queued before its messages; and the steps that start or
// end something, the exit notice and a new server selection, come last. A refresh tells a known
// state again and stops before those last steps.
void ClientIfcBase::changeState(VPNState state, VPNState previous, VPNSubState subState, bool notify,
                                bool refresh, const RoadRequest& own)
{
    APPLOG_VERBOSE('I', CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_1,
                   "setState state=%i previousState=%i subState=%i", static_cast<int>(state),
                   static_cast<int>(previous), static_cast<int>(subState));
    NETENV_STATE netEnv = getCurrentNetEnvState();
    std::string text;
    // Quarantine is a mode on top of the connected state, not a state of its own, so its text is
    // chosen here and then used for both the log and the client.
    if (state == VPNSTATE_CONNECTED && isOperatingMode(OperatingMode_QUARANTINED)) {
        text = getQuarantinedStatusText();
    } else {
        text = getStateText(state, subState, netEnv, "");
    }
    // Logged ahead of the shutdown test, so a state that arrives too late for the client still
    // leaves a trace.
    CAppLog::LogMessage(MID_ZVCAPI_I_STATE, text.c_str(), getNetEnvText(netEnv, false).c_str(),
                        getNetCtrlText(getCurrentNetCtrlState()).c_str(),
                        getNetTypeText(getCurrentNetType()).c_str());
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('W', "Received when API service not ready.");
        return;
    }

    ConnectMgr* connectMgr = connectMgrChecked();
    uint32_t failureReason = 0;
    bool suppressPrompts = false;
    // The two flags differ. With queue false the state is not handed to the event manager, but its
    // prompts are still considered; with suppressPrompts true neither happens.
    bool queue = true;
    if (state == VPNSTATE_DISCONNECTED) {
        if (!takeDisconnectedState(connectMgr, previous, netEnv, refresh, own, failureReason, suppressPrompts,
                                   queue)) {
            return;
        }
    } else if (state == VPNSTATE_DISCONNECTING && m_pEventMgr->getState() == VPNSTATE_DISCONNECTED) {
        // The client has already been told that the session is down, so a late report of the
        // disconnect in progress would take it a step back.
        return;
    }

    if (state == VPNSTATE_CONNECTED && previous == VPNSTATE_CONNECTED) {
        // The agent's tunnel reported up again. The event manager judges it
        // against the agent's word in the hold that would queue it, and
        // holds it back while a disconnect this client asked for is under
        // way; the prompts of a state the client was already told go with
        // it.
        if (!m_pEventMgr->setTunnelStillUp(subState, text, [this] { return getCurrentState(); })) {
            return;
        }
    } else if (queue && !suppressPrompts) {
        long rc = m_pEventMgr->setState(state, subState, text, true);
        if (rc != 0) {
            // A pending SSO logout is an expected refusal and is logged as information; other
            // codes are errors. Either way the client was not told the state, so its prompts are
            // held back too. A new connected state still goes through takeConnectedState below,
            // which does not depend on that flag.
            APPLOG_RETURN_CODE(rc == EVENTMGR_ERROR_SSO_LOGOUT_PENDING ? 'I' : 'E', "EventMgr::setState", rc);
            suppressPrompts = true;
        }
    }

    // Only the step into connected runs this; a tunnel reported up again does not reread the
    // profile. If the enrollment request fails, the prompts and the management tunnel's exit
    // notice are skipped as well.
    if (queue && state == VPNSTATE_CONNECTED && previous != VPNSTATE_CONNECTED &&
        !takeConnectedState(connectMgr, refresh)) {
        return;
    }

    if (state == VPNSTATE_DISCONNECTED) {
        if (previous == VPNSTATE_DISCONNECTING || previous == VPNSTATE_UNKNOWN) {
            // Hint 3 lies past the three names in WMHintCB's table, so its log shows the plain
            // number. A drop straight from connected or connecting sends no hint here.
            setWMHint(static_cast<WMHint>(3), static_cast<WMHintReason>(3));
        }
        // Cleared so that the next new session may ask the agent for legacy enrollment again;
        // takeConnectedState tests and sets the flag under the same lock.
        CManualLockGuard guard(*m_pEnrollmentLock);
        m_bAutoEnrollInformed = false;
    }

    if (!suppressPrompts) {
        // The state's message goes first and the error text after it, so a failed connect ends
        // with the error and not with the general message.
        setCurrentStatePrompts(state, previous, subState, notify);
        setCurrentStateErrorMessage(state, failureReason);
    }
    // A refresh changes nothing, so it must neither end a management tunnel client nor start
    // another selection run.
    if (refresh) {
        return;
    }
    if (isOperatingMode(OperatingMode_MGMT_TUNNEL)) {
        // Disconnected straight after unknown is a first report, not the end of a tunnel. Without
        // this test the client would be told to exit before its tunnel had come up.
        if (state == VPNSTATE_DISCONNECTED && previous != VPNSTATE_UNKNOWN) {
            ExitNotice("The management tunnel has been terminated, exiting.", kExitMgmtTunnelTerminated);
        } else if (state == VPNSTATE_CONNECTED) {
            ExitNotice("The management tunnel has been established, exiting.", kExitMgmtTunnelEstablished);
        }
        return;
    }
    if (isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION) && state == VPNSTATE_DISCONNECTED) {
        // The proxy passed on is a blank one, unlike in answerSelectionProxyScreen, where the run
        // gets the credentials the user typed.
        startAHS(5, ProxyIfc(static_cast<ProxyType>(0), false));
    }
}

// Tells the client of its own disconnect. It repeats the steps of changeState instead of calling
// it, because ownDisconnecting takes the state and its notice in one call. When that call returns
// false nothing was told, so the notice is not logged and the flags stay as they were.
void ClientIfcBase::tellOwnDisconnecting(VPNState previous)
{
    const VPNState state = VPNSTATE_DISCONNECTING;
    NETENV_STATE netEnv = getCurrentNetEnvState();
    std::string text = getStateText(state, VPNSUBSTATE_NONE, netEnv, "");
    CAppLog::LogMessage(MID_ZVCAPI_I_STATE, text.c_str(), getNetEnvText(netEnv, false).c_str(),
                        getNetCtrlText(getCurrentNetCtrlState()).c_str(),
                        getNetTypeText(getCurrentNetType()).c_str());
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('W', "Received when API service not ready.");
        return;
    }
    // The notice setCurrentStatePrompts gives this state, built beforehand:
    // queued apart from the state, it could land after the agent's whole
    // report of the disconnect.
    MsgWithArg message;
    // The same repeat test as in setCurrentStatePrompts, turned round; the substate part is left
    // out because it concerns reconnecting only.
    if (connectMgrChecked()->isAuthCancelled() || previous != state || netEnv != getPreviousNetEnvState()) {
        getStateMessage(state, previous, VPNSUBSTATE_NONE, netEnv, message);
    }
    MessageType type = MsgType_Info;
    // While error pop-ups are suppressed, this information notice goes out only if the last notice
    // was a state message too. When it may not go out, a null pointer is passed and the state is
    // told alone.
    const bool withNotice = !message.isMessageEmpty() && noticeDelivered(type, false, true, false);
    if (!m_pEventMgr->ownDisconnecting(text, withNotice ? &message : nullptr)) {
        return;
    }
    // Logged and remembered even when the notice was withheld, just as notice() does it, so that
    // later state messages are judged the same way on both paths.
    if (!message.isMessageEmpty()) {
        std::string logText;
        MsgCatalog::getMessage(message, logText, true);
        CAppLog::LogMessage(MID_ZVCAPI_I_STATE_NOTICE, getNoticeTypeText(type).c_str(), logText.c_str());
        setLastNoticeWasStateMessage(true);
    }
    // For this state the call shows no text; it clears the captive-portal flag, so that a portal
    // found later is announced again.
    setCurrentStateErrorMessage(state, 0);
}

// IPC thread.
void ClientIfcBase::checkDisconnectBound()
{
    if (m_pEventMgr->isShutdown()) {
        return;
    }
    m_pEventMgr->checkDisconnectBound([this] { return getCurrentState(); });
}

// A disconnected state: backup servers tried first on a failed connect,
// the connect request completed, and whether the state and its prompts are
// shown; false when the state goes no further.
bool ClientIfcBase::takeDisconnectedState(ConnectMgr* connectMgr, VPNState previous, NETENV_STATE netEnv,
                                          bool refresh, const RoadRequest& own, uint32_t& failureReason,
                                          bool& suppressPrompts, bool& queue)
{
    // A connect is already waiting to run, so this report must not complete its request or show
    // the user a disconnected state in the middle of it.
    if (connectMgr->isConnectRequestActive() && connectMgr->hasPendingConnectLocalRequest()) {
        APPLOG_DEBUG('W', "Supressing disconnected state since we have a connect request active!");
        return false;
    }
    // A refresh does not ask for the failure, so failureReason stays 0 and the text about a failed
    // connect is not shown a second time.
    if (!refresh) {
        CONNECT_FAILURE_REASON failure = m_pAgentIfc->GetConnectionFailure(true);
        failureReason = static_cast<uint32_t>(failure);
        // Tells whether the restriction rules out other servers as well. Environments 1, 2 and 8
        // set the restricted mode and so prevent a backup attempt. Environment 4, a failed host
        // name lookup, also sets it but still lets the backup servers be tried, and 16 clears it.
        bool restrictedElsewhere = isOperatingMode(OperatingMode_NETWORK_RESTRICTED) && netEnv != 4;
        if (!restrictedElsewhere && connectMgr->hasBackupServers() && static_cast<uint32_t>(failure) == 1) {
            long rc = connectMgr->AttemptBackupServers(m_bEventMode);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "ConnectMgr::AttemptBackupServers", rc);
            }
            return false;
        }
    }
    bool skipCompletion = refresh && !isOperatingMode(OperatingMode_NETWORK_RESTRICTED);
    // Nothing is completed for a refresh outside a restricted network, nor for a repeated
    // disconnected with no request active. For example, connected to disconnected completes the
    // request and stamps the time; disconnected to disconnected with no active request skips both,
    // so the first stamp stays.
    if (!skipCompletion && !(previous == VPNSTATE_DISCONNECTED && !connectMgr->isConnectRequestActive())) {
        setLastDisconnectTime(time(nullptr));
        bool superseded = false;
        long rc = connectMgr->setConnectRequestComplete(m_bEventMode, own, &superseded);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::setConnectRequestComplete", rc);
        }
        if (superseded) {
            // Its road's end is no news to the user, whose next request runs.
            APPLOG_DEBUG('I', "Disconnected of request %llu not told: a request was taken since.",
                         static_cast<unsigned long long>(own.number()));
            return false;
        }
        // Type 5 is the one ClientIfcBasePrompts.cpp calls kPromptTypeSsoToken. After such a
        // connect the disconnected state and its prompts are kept from the client, unless the user
        // cancelled the authentication and so expects to see the result.
        if (connectMgr->isLastConnectType(static_cast<ConnectPromptType>(5)) &&
            previous != VPNSTATE_UNKNOWN) {
            suppressPrompts = !connectMgr->isAuthCancelled();
        }
        // The enrollment prompt belonged to the request just completed; leaving the mode set would
        // make a later request look as if it still waited for that prompt.
        unsetOperatingMode(OperatingMode_ENROLLMENT_PROMPT_PENDING);
    }
    // Compares with what the client was last told, not with the agent's previous state. A second
    // disconnected is not queued while a new request runs; its prompts are still considered, and
    // setCurrentStatePrompts holds the notice back itself.
    if (m_pEventMgr->getState() == VPNSTATE_DISCONNECTED &&
        (connectMgr->isConnectRequestActive() || suppressPrompts)) {
        queue = false;
    }
    return true;
}

// A new connected state: preferences read again, the window minimized as
// set, and the legacy enrollment asked of the agent once; false when that
// request failed.
bool ClientIfcBase::takeConnectedState(ConnectMgr* connectMgr, bool refresh)
{
    // Any value but 0 arms setLastDisconnectTime, which refuses to write over 0. Without this line
    // the time of this session's end would not be recorded after a reset.
    m_lastDisconnectTime = 1;
    connectMgr->forgetReportedAgentEnd();
    // The gateway may have just replaced the profile: read it again
    // before the minimize preference and enrollment are judged.
    RefreshPreferences();
    processMinimize();
    setLastVpnError(VPNERROR_NONE);
    // Held across the request to the agent, so that two connected reports arriving together cannot
    // both pass the test and ask twice.
    CManualLockGuard guard(*m_pEnrollmentLock);
    if (!m_bAutoEnrollInformed && !refresh && connectMgr->ShouldAutoSCEPEnroll(true)) {
        APPLOG_DEBUG('I', "Informing Agent legacy auto SCEP should be performed");
        long rc = m_pSCEPIfc->InformAgentLegacyRequest(connectMgr->getConnectHost());
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "SCEPIfc::InformatAgentManualRequest", rc);
            // The informed flag stays unset, so the next new connected state tries again.
            return false;
        }
        m_bAutoEnrollInformed = true;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Network states

void ClientIfcBase::setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type,
                                     bool browserForRemediation, bool notify)
{
    {
        // One hold for all the values, so no reader sees a half-made change. The previous
        // environment is overwritten on every report, even an unchanged one. Going from 16 to 8
        // gives previous 16 and current 8, which lets the state's message be shown again; a second
        // 8 gives 8 and 8, which counts as a repeat.
        CManualLockGuard guard(*m_pNetworkStateLock);
        m_previousNetEnvState = m_netEnvState;
        m_netEnvState = environment;
        m_netCtrlState = control;
        m_netType = type;
        m_bQZBrowserForCPRemediation = browserForRemediation;
    }
    switch (static_cast<uint32_t>(environment)) {
        case 1:
        case 2:
        case 4:
        case 8:
            setOperatingMode(OperatingMode_NETWORK_RESTRICTED);
            break;
        case 16:
        case 32:
        case 64:
            unsetOperatingMode(OperatingMode_NETWORK_RESTRICTED);
            break;
        // An unknown value is stored all the same, but the restricted mode stays as the last known
        // environment left it.
        default:
            APPLOG_DEBUG('E', "Unknown Network Environment state: %d", static_cast<int>(environment));
            break;
    }

    bool disconnectAllowed = true;
    if (isOperatingMode(OperatingMode_ALWAYS_ON)) {
        std::string trustedPolicy;
        std::string allowDisconnect;
        long rc = readPreference(TrustedNetworkPolicy, trustedPolicy);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('W', "PreferenceMgr::getPreferenceValue", rc, "TrustedNetworkPolicy");
            // After a failed read the text may not be relied on. Empty counts as a policy other
            // than Connect here, and as not enabled for AllowVPNDisconnect below.
            trustedPolicy.clear();
        }
        rc = readPreference(AllowVPNDisconnect, allowDisconnect);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('W', "PreferenceMgr::getPreferenceValue", rc, "AllowVPNDisconnect");
            allowDisconnect.clear();
        }
        // This matters under always-on only; otherwise a disconnect is allowed. Type 0 is the
        // trusted network. On it, the policy Connect with AllowVPNDisconnect off gives false,
        // while any other policy gives true. On any other network type AllowVPNDisconnect alone
        // decides.
        disconnectAllowed = (static_cast<uint32_t>(type) == 0 && trustedPolicy != "Connect") ||
                            allowDisconnect == PreferenceBase::PreferenceEnabled;
    }
    if (disconnectAllowed) {
        setOperatingMode(OperatingMode_VPN_DISCONNECT_ALLOWED);
    } else {
        unsetOperatingMode(OperatingMode_VPN_DISCONNECT_ALLOWED);
    }
    if (static_cast<uint32_t>(type) == 0) {
        setOperatingMode(OperatingMode_TRUSTED_NETWORK);
    } else {
        unsetOperatingMode(OperatingMode_TRUSTED_NETWORK);
    }

    // The mode bits above are kept up to date in either case; what is skipped here is telling the
    // state again.
    if (!notify || isOperatingMode(OperatingMode_MGMT_TUNNEL)) {
        return;
    }
    // A failed name lookup reported while the agent is authenticating is not passed on to the
    // user. The agent's raw state is read because the constant is in the agent's numbering.
    if (isOperatingMode(OperatingMode_NETWORK_RESTRICTED) && m_pAgentIfc != nullptr &&
        static_cast<uint32_t>(m_pAgentIfc->getCurrentState()) == kAgentStateAuthenticating &&
        static_cast<uint32_t>(environment) == 4) {
        return;
    }
    VPNState current = getCurrentState();
    // The same state is given as both current and previous, with refresh set. The client gets the
    // text for the new environment, while backup servers, exit notices and server selection are
    // left alone.
    setState(current, current, getCurrentSubState(), true, true);
}

NETENV_STATE ClientIfcBase::getCurrentNetEnvState()
{
    CManualLockGuard guard(*m_pNetworkStateLock);
    return m_netEnvState;
}

NETENV_STATE ClientIfcBase::getPreviousNetEnvState()
{
    CManualLockGuard guard(*m_pNetworkStateLock);
    return m_previousNetEnvState;
}

NETCTRL_STATE ClientIfcBase::getCurrentNetCtrlState()
{
    CManualLockGuard guard(*m_pNetworkStateLock);
    return m_netCtrlState;
}

NETWORK_TYPE ClientIfcBase::getCurrentNetType()
{
    CManualLockGuard guard(*m_pNetworkStateLock);
    return m_netType;
}

bool ClientIfcBase::isQZBrowserForCPRemediation()
{
    CManualLockGuard guard(*m_pNetworkStateLock);
    return m_bQZBrowserForCPRemediation;
}

// Without always-on nothing stands in the way. With it, the network control state decides: 0 means
// no, any other value yes. The answer holds only until the next setNetworkStates.
bool ClientIfcBase::CanRemediateCaptivePortal()
{
    if (!isOperatingMode(OperatingMode_ALWAYS_ON)) {
        return true;
    }
    return static_cast<uint32_t>(getCurrentNetCtrlState()) != 0;
}

void ClientIfcBase::setLastDisconnectTime(time_t when)
{
    // Only over a time that is set: a reset to 0 in between wins.
    time_t seen = m_lastDisconnectTime.load();
    // A failed exchange loads the stored value into seen, so the loop notices a 0 written
    // meanwhile and stops; a spurious failure just goes round again. With 1 stored, the new time
    // replaces it; with 0 stored, nothing is written.
    while (seen != 0 && !m_lastDisconnectTime.compare_exchange_weak(seen, when)) {
    }
}

// Writes without a condition. After a reset to 0, setLastDisconnectTime has no effect until
// takeConnectedState puts a 1 there.
void ClientIfcBase::resetLastDisconnectTime(time_t when) { m_lastDisconnectTime = when; }

time_t ClientIfcBase::getLastDisconnectTime() { return m_lastDisconnectTime; }

// ---------------------------------------------------------------------------
// Messages, prompts and error notices of a state

void ClientIfcBase::getStateMessage(VPNState state, VPNState previous, VPNSubState subState,
                                    NETENV_STATE netEnv, MsgWithArg& message)
{
    // May leave message untouched, for instance when reconnecting waits for a network in an
    // environment other than 1 or 2. Callers therefore have to pass a fresh message and test it
    // with isMessageEmpty.
    uint32_t env = static_cast<uint32_t>(netEnv);
    std::string host;
    if (state == VPNSTATE_CONNECTED || state == VPNSTATE_RECONNECTING) {
        host = getConnectHost();
    }
    switch (state) {
        case VPNSTATE_CONNECTING:
            message.setMessage("Establishing VPN session...");
            break;
        case VPNSTATE_CONNECTED:
            // When the connection manager knows no host, the agent's session statistics are asked,
            // and if they have none either the text goes without a name.
            if (host.empty()) {
                VPNStats stats = m_pAgentIfc->getStats();
                if (stats.hasSessionInfo()) {
                    host = stats.getStatValue(VPNStats::ServerHostName);
                }
            }
            if (host.empty()) {
                message.setMessage("Connected to secure gateway.");
            } else {
                message.setMessage("Connected to %1$s.");
                // The host is passed as an argument and not joined to the text, so the text stays
                // a fixed key for the catalog and a translation may place the name where it needs
                // to.
                message.addArgument(host);
            }
            break;
        case VPNSTATE_RECONNECTING:
            if (subState == VPNSUBSTATE_OPTIMIZING) {
                message.setMessage("Optimizing connection...");
            } else if (subState != VPNSUBSTATE_WAITING_FOR_NETWORK) {
                message.setMessage("Reconnecting to %1$s...");
                message.addArgument(host);
            } else if (env == 1) {
                message.setMessage("Reconnecting, waiting for network connectivity...");
            } else if (env == 2) {
                message.setMessage("Reconnecting, waiting for a usable network interface...");
            }
            break;
        case VPNSTATE_DISCONNECTING:
            APPLOG_DEBUG('I', "Disconnect in progress.");
            message.setMessage("Disconnect in progress, please wait...");
            break;
        case VPNSTATE_DISCONNECTED:
            // The environment is judged before the previous state: a network fault explains more
            // to the user than the fact that the session ended.
            if (env == 1 || env == 2) {
                message.setMessage("Verify your network connection.");
            } else if (env == 4) {
                message.setMessage("Network error. Unable to lookup host names.");
            } else if (env == 8) {
                // A captive portal. Policy comes first, since advice to open a browser is useless
                // where remediation is forbidden. The product's own browser is named for control
                // state 0 or 1 with the browser flag set; with control state 2 the general text is
                // used even if the flag is set.
                uint32_t control = Value(getCurrentNetCtrlState());
                if (!policyAllowsCaptivePortalRemediation()) {
                    message.setMessage("Access restricted by Keystrand protection settings.");
                } else if ((control == 0 || control == 1) && isQZBrowserForCPRemediation()) {
                    message.setMessage("Use the Keystrand Web Browser to gain access.");
                } else {
                    message.setMessage("Use a browser to gain access.");
                }
            } else if (isOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS) && !lastNoticeWasStateMessage()) {
                // Left as it was: the error notice of the failed connect stays.
            } else if (m_pEventMgr->isAttached() && previous != VPNSTATE_DISCONNECTING &&
                       previous != VPNSTATE_DISCONNECTED && previous != VPNSTATE_UNKNOWN) {
                // Kept for a session that ended without passing through disconnecting. After a
                // regular disconnect the text is the one for a trusted network or for being ready
                // to connect.
                APPLOG_DEBUG('I', "VPN session ended.");
                message.setMessage("VPN session ended.");
            } else if (Value(getCurrentNetType()) == 0) {
                message.setMessage("On a trusted network.");
            } else {
                message.setMessage("Ready to connect.");
            }
            break;
        case VPNSTATE_PAUSING:
            message.setMessage("Pausing VPN session...");
            break;
        case VPNSTATE_PAUSED:
            message.setMessage(Value(getCurrentNetType()) == 0 ? "On a trusted network - VPN session paused."
                                                               : "VPN session paused.");
            break;
        default:
            message.setMessage("");
            break;
    }
}

// Gives the label of the network entry on the connect screen. Quarantine is checked first, then
// the disconnected cases under a restricted network or always-on, and everything else falls back
// to the ordinary state text.
std::string ClientIfcBase::getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                                NETCTRL_STATE netCtrl)
{
    uint32_t env = static_cast<uint32_t>(netEnv);
    if (state == VPNSTATE_CONNECTED) {
        if (isOperatingMode(OperatingMode_QUARANTINED)) {
            return Translated("Quarantined") + " - " + Translated("Remediation Required");
        }
        return getStateText(state, subState, netEnv, "");
    }
    if (state == VPNSTATE_DISCONNECTED &&
        isOperatingMode(OperatingMode_NETWORK_RESTRICTED | OperatingMode_ALWAYS_ON)) {
        if ((env == 32 || env == 64) && isOperatingMode(OperatingMode_ALWAYS_ON)) {
            // The failure policy counts only once a connect has failed and the user may not
            // disconnect. Until then the label gives the control state, or says that a VPN
            // connection is required when that state is 0.
            if (isOperatingMode(OperatingMode_VPN_DISCONNECT_ALLOWED) ||
                !connectMgrChecked()->isConnectRequestFailed()) {
                return static_cast<uint32_t>(netCtrl) == 0 ? Translated("VPN Connection Required")
                                                           : getNetCtrlText(netCtrl);
            }
            std::string failurePolicy;
            readPreference(ConnectFailurePolicy, failurePolicy);
            // Only the exact text Closed leads to the labels about limited or denied access; any
            // other value, an empty one included, reads as still trying to reach the server.
            if (failurePolicy != "Closed") {
                return Translated("Trying to Reach VPN Server");
            }
            std::string applyLastRules;
            readPreference(ApplyLastVPNLocalResourceRules, applyLastRules);
            return applyLastRules == PreferenceBase::PreferenceEnabled ? Translated("Limited Local Access")
                                                                       : Translated("Network Access: Denied");
        }
        if (env == 8 && Value(getCurrentNetType()) == 0) {
            return Translated("Network Access: Blocked");
        }
        return getNetEnvText(netEnv, false);
    }
    return getStateText(state, subState, netEnv, "");
}

std::string ClientIfcBase::getCaptivePortalDetectedMsg()
{
    // Read before the status lock is taken, because these getters take the network-state lock,
    // which should not be waited for while the status lock is held.
    bool allowed = policyAllowsCaptivePortalRemediation();
    uint32_t control = Value(getCurrentNetCtrlState());
    bool browser = isQZBrowserForCPRemediation();
    uint32_t type = Value(getCurrentNetType());
    CManualLockGuard guard(*m_pStatusLock);
    std::string text = Translated(
        type == 0
            ? "The service provider in your current location is restricting access to the secure gateway. "
            : "The service provider in your current location is restricting access to the Internet. ");
    // The same three cases in the same order as getStateMessage uses for environment 8; change
    // both together, or the notice and the status message will contradict each other.
    if (!allowed) {
        text += Translated(
            "The Keystrand protection settings must be lowered for you to log on with the service "
            "provider. Your current enterprise security policy does not allow this.");
    } else if ((control == 0 || control == 1) && browser) {
        text += Translated(
            "You need to log on with the service provider before you can establish a VPN session, "
            "using the Keystrand Web Browser.");
    } else {
        text += Translated(
            "You need to log on with the service provider before you can establish a VPN session. "
            "You can try this by visiting any website with your browser.");
    }
    return text;
}

// The answer is no only if always-on is set, ConnectFailurePolicy is Closed and
// AllowCaptivePortalRemediation was read and is not enabled. A preference that cannot be read
// counts as permission, so a read failure does not tell the user that policy forbids the log-on.
bool ClientIfcBase::policyAllowsCaptivePortalRemediation()
{
    if (!isOperatingMode(OperatingMode_ALWAYS_ON)) {
        return true;
    }
    std::string failurePolicy;
    long rc = readPreference(ConnectFailurePolicy, failurePolicy);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('W', "PreferenceMgr::getPreferenceValue", rc, "ConnectFailurePolicy");
        return true;
    }
    if (failurePolicy != "Closed") {
        return true;
    }
    std::string allowed;
    rc = readPreference(AllowCaptivePortalRemediation, allowed);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "AllowCaptivePortalRemediation");
        return true;
    }
    return allowed == PreferenceBase::PreferenceEnabled;
}

void ClientIfcBase::insertStateToConnectPrompt(ConnectPromptInfo& prompt)
{
    std::string label = getNetworkStatusText(getCurrentState(), getCurrentSubState(), getCurrentNetEnvState(),
                                             getCurrentNetCtrlState());
    prompt.insertPromptEntry(new PromptEntry(PromptEntry::NetAccess, label, Prompt_Header));
}

// Derives the mode bits again from unchanged network values, for when something else they depend
// on, such as always-on or a preference, has changed. The values are copied in one hold so that
// they belong together, and the lock is given back before setNetworkStates, which takes it itself
// and goes on to tell the state.
void ClientIfcBase::refreshOperatingModeForCurrentNetStates()
{
    NETENV_STATE environment;
    NETCTRL_STATE control;
    NETWORK_TYPE type;
    bool browser;
    {
        CManualLockGuard guard(*m_pNetworkStateLock);
        environment = m_netEnvState;
        control = m_netCtrlState;
        type = m_netType;
        browser = m_bQZBrowserForCPRemediation;
    }
    setNetworkStates(environment, control, type, browser, true);
}

VPNSubState ClientIfcBase::getPreviousSubState()
{
    if (m_pEventMgr->isShutdown() || m_pAgentIfc == nullptr) {
        CAppLog::LogDebugMessage("getPreviousSubState", __FILE__, __LINE__, 'W', "API service not ready");
        return VPNSUBSTATE_NONE;
    }
    return AgentIfc::convertSubState(m_pAgentIfc->getPreviousSubState());
}

std::string ClientIfcBase::getConnectHost() { return connectMgrChecked()->GetConnectHostCurrent(); }

void ClientIfcBase::processMinimize()
{
    std::string value;
    long rc = readPreference(MinimizeOnConnect, value);
    if (rc != 0) {
        // With the preference unread, the window is left as it is.
        APPLOG_RETURN_CODE_MSG('W', "PreferenceMgr::getPreferenceValue", rc, "MinimizeOnConnect");
        return;
    }
    bool quarantineNotice = false;
    {
        CManualLockGuard guard(*m_pNetworkStateLock);
        quarantineNotice = m_bQuarantineNotice;
    }
    if (value == PreferenceBase::PreferenceEnabled && !quarantineNotice) {
        setWMHint(static_cast<WMHint>(0), static_cast<WMHintReason>(5));
    }
}

// Picks one of two ways to show a state: a notice, or a connect screen carrying the network label.
// The security policy alert is sent separately at the end, after either of them.
void ClientIfcBase::setCurrentStatePrompts(VPNState state, VPNState previous, VPNSubState subState,
                                           bool notify)
{
    ConnectMgr* connectMgr = connectMgrChecked();
    NETENV_STATE netEnv = getCurrentNetEnvState();
    bool showMessage = true;
    // A repeat is the same state in the same environment; reconnecting must also have the same
    // substate. Reconnecting that moves on to waiting for a network is therefore shown, while
    // connecting reported twice is not. A cancelled authentication is shown in any case.
    if (!connectMgr->isAuthCancelled() && state == previous && netEnv == getPreviousNetEnvState() &&
        (state != VPNSTATE_RECONNECTING || getPreviousSubState() == subState)) {
        showMessage = false;
    }
    MsgWithArg message;
    UITranslator translator;
    ConnectPromptInfo screen(translator.translate(UITranslator::Connect));
    bool statusPrompt = false;
    std::string policyNotice;

    if (state == VPNSTATE_DISCONNECTED) {
        if (isOperatingMode(OperatingMode_NETWORK_RESTRICTED)) {
            // A restricted network gets a screen even during a connect. Always-on alone gets one
            // only when no request is active, so that it does not cover the running connect.
            statusPrompt = true;
        } else if (isOperatingMode(OperatingMode_ALWAYS_ON)) {
            statusPrompt = !connectMgr->isConnectRequestActive();
        }
        if (isOperatingMode(OperatingMode_ALWAYS_ON) &&
            isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION)) {
            deliverActiveHost("Automatic Selection", static_cast<ConnectProtocolType>(0), false);
        }
    } else if (state == VPNSTATE_CONNECTED) {
        // Replaces the repeat test's result: for a connected state showMessage comes back as
        // whether the agent has session information.
        connectedStatePrompt(connectMgr, previous, translator, screen, message, showMessage, statusPrompt,
                             policyNotice);
    }

    bool stateMessage = false;
    // The general text fills in only where connectedStatePrompt left none. Just this text is
    // marked as a state message; the quarantine texts are not, which affects what gets through
    // while pop-ups are suppressed.
    if (showMessage && notify && message.isMessageEmpty()) {
        getStateMessage(state, previous, subState, netEnv, message);
        stateMessage = true;
    }
    if (!statusPrompt) {
        if (showMessage && notify &&
            !(state == VPNSTATE_DISCONNECTED && connectMgr->isConnectRequestActive())) {
            notice(message, MsgType_Info, false, false, stateMessage, false);
        }
    } else {
        screen.insertPromptEntry(new PromptEntry(
            PromptEntry::NetAccess, getNetworkStatusText(state, subState, netEnv, getCurrentNetCtrlState()),
            Prompt_Header));
        std::string text;
        // The screen takes plain text, so the message is translated and its arguments filled in
        // here, work that the event manager is left to do for a notice.
        MsgCatalog::getMessage(message, text, true);
        screen.setMessage(text);
        // Type 4 is kPromptTypeConnect in ClientIfcBasePrompts.cpp: its submit goes to
        // submitConnectPrompt, and showPrompt sends no window hint for it, so a status screen does
        // not bring the window up.
        screen.setConnectPromptType(static_cast<ConnectPromptType>(4));
        setUserPrompt(screen);
        // This path does not go through notice(), so the flag is kept here by the same rule: an
        // empty message leaves it alone.
        if (!message.isMessageEmpty()) {
            setLastNoticeWasStateMessage(stateMessage);
        }
    }
    if (!policyNotice.empty()) {
        // With the mode on, DeliverWhileSuppressed would turn this alert into a warning. It is
        // lifted for the one call and put back only if it was set before.
        bool wasSuppressing = isOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
        unsetOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
        notice(policyNotice, MsgType_Alert, false, false, false, false);
        if (wasSuppressing) {
            setOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
        }
    }
}

// The connected state's prompt: quarantine remediation, or the notice of
// the security policies applied to a new session.
void ClientIfcBase::connectedStatePrompt(ConnectMgr* connectMgr, VPNState previous, UITranslator& translator,
                                         ConnectPromptInfo& screen, MsgWithArg& message, bool& showMessage,
                                         bool& statusPrompt, std::string& policyNotice)
{
    VPNStats stats = m_pAgentIfc->getStats();
    // Without session information there is nothing reliable to say about the connection, so no
    // message is shown.
    showMessage = stats.hasSessionInfo();
    std::string access = stats.getStatValue(VPNStats::DAPMessage);
    // An absent message shows up as the translated not-available text and not as an empty string,
    // so the comparison needs that same translation.
    bool hasAccessMessage = access != translator.translate(UITranslator::NotAvailable);
    {
        CManualLockGuard guard(*m_pNetworkStateLock);
        m_bQuarantineNotice =
            isOperatingMode(OperatingMode_QUARANTINED) && hasAccessMessage && previous == VPNSTATE_CONNECTING;
    }
    if (isOperatingMode(OperatingMode_QUARANTINED)) {
        if (hasAccessMessage) {
            screen.addPromptEntry(new PromptEntry(
                PromptEntry::Banner, Translated("Quarantine Remediation Messages"), Prompt_Banner, access));
        }
        if (!isOperatingMode(OperatingMode_ALWAYS_ON)) {
            // In quarantine submitConnectPrompt calls disconnect() whichever name the button
            // carries. Under always-on the button says Reconnect, and SetQuarantinedReconnect is
            // what tells the connection manager that a reconnect is meant.
            screen.setSubmitButtonName(translator.translate(UITranslator::Disconnect));
            message.setMessage("To attempt a normal connection please reconnect.");
        } else {
            screen.setSubmitButtonName(translator.translate(UITranslator::Reconnect));
            message.setMessage("To attempt a normal connection, select Reconnect.");
            connectMgr->SetQuarantinedReconnect(true);
        }
        statusPrompt = true;
    } else {
        // Only a session that has just come up from connecting shows the policy text; a refresh or
        // a reconnect does not repeat it.
        if (hasAccessMessage && previous == VPNSTATE_CONNECTING) {
            policyNotice = Translated(
                               "Security policies were applied to your session, access to some resources "
                               "may be blocked. Your system administrator provided the following "
                               "information to help you understand and remedy the security "
                               "conditions:") +
                           "\n\n" + access;
        }
        statusPrompt = false;
    }
    // The status lock, as every other reader and writer of the screen
    // takes: the prompt lock would not keep this reset from UserSubmit.
    CManualLockGuard guard(*m_pStatusLock);
    m_pPromptInfo->reset();
}

// Only a failed connect and reconnecting can lead to a text here; the latter has just the
// captive-portal one. Every other state clears the portal flag and returns, so the next portal is
// announced afresh.
void ClientIfcBase::setCurrentStateErrorMessage(VPNState state, uint32_t failureReason)
{
    std::string text;
    if (state == VPNSTATE_RECONNECTING) {
        // No text of its own; only the captive-portal message below.
    } else if (state == VPNSTATE_DISCONNECTED && failureReason == kFailureReasonConnectFailed) {
        text = Translated(
            "Could not connect to server.  Please verify Internet connectivity and server address.");
    } else {
        CManualLockGuard guard(*m_pNetworkStateLock);
        m_bCaptivePortalNotified = false;
        return;
    }
    bool suppressFlag = suppressConnectionErrorPopups();
    // State reports come from more than one thread; the flag decides one
    // captive-portal notice, so it is tested and set in one hold.
    bool portalNotice = false;
    {
        CManualLockGuard guard(*m_pNetworkStateLock);
        if (Value(m_netEnvState) == 8) {
            // The first sighting of a portal is announced. Seen again, it stays quiet if
            // suppressFlag is false and is announced again if it is true. Leaving environment 8
            // clears the flag, so 8, 16, 8 gives two notices even without suppression.
            if (!(m_bCaptivePortalNotified && !suppressFlag)) {
                m_bCaptivePortalNotified = true;
                portalNotice = true;
            }
        } else {
            m_bCaptivePortalNotified = false;
        }
    }
    if (portalNotice) {
        // Hint 1 is open in WMHintCB's table: the user has to act, so the window is brought up.
        // The portal text then replaces the one about the failed connect, whose cause it explains.
        setWMHint(static_cast<WMHint>(1), static_cast<WMHintReason>(5));
        text = getCaptivePortalDetectedMsg();
    }
    if (text.empty()) {
        return;
    }
    // Sets the suppress mode just for this notice, which makes DeliverWhileSuppressed send the
    // error as a warning. If the mode was already on, setForCall is false and the mode is not
    // switched off afterwards.
    bool setForCall = !isOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS) && suppressFlag;
    if (setForCall) {
        setOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
    }
    notice(text, MsgType_Error, false, false, true, false);
    if (setForCall) {
        unsetOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
    }
}

void ClientIfcBase::setLastVpnError(VPNError error)
{
    CManualLockGuard guard(*m_pStatusLock);
    m_lastVpnError = error;
}

VPNError ClientIfcBase::getLastVpnError()
{
    CManualLockGuard guard(*m_pStatusLock);
    return m_lastVpnError;
}
