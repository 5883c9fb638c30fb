// The state side of the API core: where a VPN state change becomes the
// client's StateCB, and the network states the agent reports with the mode
// bits derived from them. The texts themselves come from VPNStateTexts.

#include <ctime>

#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/EventMgr.h"
#include "Api/PreferenceBase.h"
#include "Api/PreferenceMgr.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

namespace {
const Logging::MessageID MID_ZVCAPI_I_STATE = 3020;
constexpr int kExitMgmtTunnelEstablished = 100006;
constexpr int kExitMgmtTunnelTerminated = 100007;
constexpr uint32_t kAgentStateAuthenticating = 7;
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

void ClientIfcBase::getState()
{
    if (!m_pEventMgr->isAttached()) {
        APPLOG_DEBUG('W', "API service not ready.");
        return;
    }
    m_pEventMgr->notifyState();
}

void ClientIfcBase::setState(VPNState state, VPNState previous, VPNSubState subState, bool notify,
                             bool refresh)
{
    APPLOG_VERBOSE('I', CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_1,
                   "setState state=%i previousState=%i subState=%i", static_cast<int>(state),
                   static_cast<int>(previous), static_cast<int>(subState));
    NETENV_STATE netEnv = getCurrentNetEnvState();
    std::string text;
    if (state == VPNSTATE_CONNECTED && isOperatingMode(OperatingMode_QUARANTINED)) {
        text = getQuarantinedStatusText();
    } else {
        text = getStateText(state, subState, netEnv, "");
    }
    CAppLog::LogMessage(MID_ZVCAPI_I_STATE, text.c_str(), getNetEnvText(netEnv, false).c_str(),
                        getNetCtrlText(getCurrentNetCtrlState()).c_str(),
                        getNetTypeText(getCurrentNetType()).c_str());
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('W', "Received when API service not ready.");
        return;
    }

    ConnectMgr* connectMgr = connectMgrChecked();
    bool suppressPrompts = false;
    bool queue = true;
    if (state == VPNSTATE_DISCONNECTED) {
        if (connectMgr->isConnectRequestActive() && connectMgr->hasPendingConnectLocalRequest()) {
            APPLOG_DEBUG('W', "Supressing disconnected state since we have a connect request active!");
            return;
        }
        if (!refresh) {
            CONNECT_FAILURE_REASON failure = m_pAgentIfc->GetConnectionFailure(true);
            bool restrictedElsewhere = isOperatingMode(OperatingMode_NETWORK_RESTRICTED) && netEnv != 4;
            if (!restrictedElsewhere && connectMgr->hasBackupServers() &&
                static_cast<uint32_t>(failure) == 1) {
                long rc = connectMgr->AttemptBackupServers(m_bEventMode);
                if (rc != 0) {
                    APPLOG_RETURN_CODE('E', "ConnectMgr::AttemptBackupServers", rc);
                }
                return;
            }
        }
        bool skipCompletion = refresh && !isOperatingMode(OperatingMode_NETWORK_RESTRICTED);
        if (!skipCompletion &&
            !(previous == VPNSTATE_DISCONNECTED && !connectMgr->isConnectRequestActive())) {
            if (m_lastDisconnectTime != 0) {
                m_lastDisconnectTime = time(nullptr);
            }
            long rc = connectMgr->setConnectRequestComplete(m_bEventMode);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "ConnectMgr::setConnectRequestComplete", rc);
            }
            if (connectMgr->isLastConnectType(static_cast<ConnectPromptType>(5)) &&
                previous != VPNSTATE_UNKNOWN) {
                suppressPrompts = !connectMgr->isAuthCancelled();
            }
            unsetOperatingMode(OperatingMode_ENROLLMENT_PROMPT_PENDING);
        }
        if (m_pEventMgr->getState() == VPNSTATE_DISCONNECTED &&
            (connectMgr->isConnectRequestActive() || suppressPrompts)) {
            queue = false;
        }
    } else if (state == VPNSTATE_DISCONNECTING && m_pEventMgr->getState() == VPNSTATE_DISCONNECTED) {
        return;
    }

    if (queue && !suppressPrompts) {
        long rc = m_pEventMgr->setState(state, subState, text, true);
        if (rc != 0) {
            APPLOG_RETURN_CODE(rc == EVENTMGR_ERROR_SSO_LOGOUT_PENDING ? 'I' : 'E', "EventMgr::setState", rc);
            suppressPrompts = true;
        }
    }

    if (queue && state == VPNSTATE_CONNECTED && previous != VPNSTATE_CONNECTED) {
        m_lastDisconnectTime = 1;
        CManualLockGuard guard(*m_pEnrollmentLock);
        if (!m_bAutoEnrollInformed && !refresh && connectMgr->ShouldAutoSCEPEnroll(true)) {
            APPLOG_DEBUG('I', "Informing Agent legacy auto SCEP should be performed");
            long rc = m_pSCEPIfc->InformAgentLegacyRequest(connectMgr->getConnectHost());
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "SCEPIfc::InformatAgentManualRequest", rc);
                return;
            }
            m_bAutoEnrollInformed = true;
        }
    }

    if (state == VPNSTATE_DISCONNECTED) {
        if (previous == VPNSTATE_DISCONNECTING || previous == VPNSTATE_UNKNOWN) {
            setWMHint(static_cast<WMHint>(3), static_cast<WMHintReason>(3));
        }
        CManualLockGuard guard(*m_pEnrollmentLock);
        m_bAutoEnrollInformed = false;
    }

    if (refresh) {
        return;
    }
    if (isOperatingMode(OperatingMode_MGMT_TUNNEL)) {
        if (state == VPNSTATE_DISCONNECTED && previous != VPNSTATE_UNKNOWN) {
            ExitNotice("The management tunnel has been terminated, exiting.", kExitMgmtTunnelTerminated);
        } else if (state == VPNSTATE_CONNECTED) {
            ExitNotice("The management tunnel has been established, exiting.", kExitMgmtTunnelEstablished);
        }
        return;
    }
    // notify selects the state prompts and notices, which come with the prompt handling.
    (void)notify;
}

// ---------------------------------------------------------------------------
// Network states

void ClientIfcBase::setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type,
                                     bool browserForRemediation, bool notify)
{
    {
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
            trustedPolicy.clear();
        }
        rc = readPreference(AllowVPNDisconnect, allowDisconnect);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('W', "PreferenceMgr::getPreferenceValue", rc, "AllowVPNDisconnect");
            allowDisconnect.clear();
        }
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

    if (!notify || isOperatingMode(OperatingMode_MGMT_TUNNEL)) {
        return;
    }
    if (isOperatingMode(OperatingMode_NETWORK_RESTRICTED) && m_pAgentIfc != nullptr &&
        static_cast<uint32_t>(m_pAgentIfc->getCurrentState()) == kAgentStateAuthenticating &&
        static_cast<uint32_t>(environment) == 4) {
        return;
    }
    VPNState current = getCurrentState();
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

bool ClientIfcBase::CanRemediateCaptivePortal()
{
    if (!isOperatingMode(OperatingMode_ALWAYS_ON)) {
        return true;
    }
    return static_cast<uint32_t>(getCurrentNetCtrlState()) != 0;
}

void ClientIfcBase::setLastDisconnectTime(time_t when)
{
    if (m_lastDisconnectTime != 0) {
        m_lastDisconnectTime = when;
    }
}

void ClientIfcBase::resetLastDisconnectTime(time_t when) { m_lastDisconnectTime = when; }

time_t ClientIfcBase::getLastDisconnectTime() { return m_lastDisconnectTime; }
