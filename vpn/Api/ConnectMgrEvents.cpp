// ConnectMgrEvents: see ConnectMgrEvents.h.

#include "Api/ConnectMgrEvents.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrAttempt.h"
#include "Api/SDIMgr.h"
#include "Api/UserPreferences.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/Logging/AppLog.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "include/ResultCodes.h"

void ConnectMgrEvents::handleConnectEvent(ConnectMgr::ConnectEventId id, STATE state, bool& stop)
{
    long rc = 0;
    switch (id) {
        case ConnectMgr::CONNECT_EVENT_CONNECT:
            handleConnectEventConnect(state);
            break;
        case ConnectMgr::CONNECT_EVENT_USER_RESPONSE:
            handleUserResponseEvent(state);
            break;
        case ConnectMgr::CONNECT_EVENT_REQUEST_COMPLETE:
            handleConnectRequestComplete();
            break;
        case ConnectMgr::CONNECT_EVENT_STOP:
            // The ids behind it are still handled in this pass.
            stop = true;
            break;
        case ConnectMgr::CONNECT_EVENT_IPC_MESSAGE:
            // One pass drains every queued message, so the events of a burst
            // that follow it find the queue empty: expected, not a warning.
            if (m_mgr.isIpcMsgQueueEmpty()) {
                APPLOG_DEBUG('T', "Agent message event: its message was handled by an earlier event");
            } else {
                m_mgr.processCachedIpcMessages();
            }
            break;
        case ConnectMgr::CONNECT_EVENT_CANCEL_AUTH:
            handleCancelAuth();
            break;
        case ConnectMgr::CONNECT_EVENT_BACKUP_SERVER:
            if (m_mgr.hasBackupServers()) {
                rc = m_mgr.connectToNextIkev2BackupHost();
                if (rc != 0) {
                    APPLOG_RETURN_CODE('E', "ConnectMgr::connectToNextIkev2BackupHost", rc);
                }
            } else {
                APPLOG_DEBUG('W', "Backup server event set with no backup servers");
            }
            break;
        case ConnectMgr::CONNECT_EVENT_CHANGE_TUNNEL_GROUP:
            handleChangeTunnelGroupEvent(state);
            break;
        case ConnectMgr::CONNECT_EVENT_SSO_POLL:
            rc = m_mgr.resendAuthPollRequest();
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "ConnectMgr::resendAuthPollRequest", rc);
            }
            break;
        case ConnectMgr::CONNECT_EVENT_UNUSED_5:
        case ConnectMgr::CONNECT_EVENT_UNUSED_8:
        case ConnectMgr::CONNECT_EVENT_UNUSED_10:
            break;
        default:
            APPLOG_DEBUG('E', "Unknown event id.");
            break;
    }
}

// Event 1: a connect request still active starts its attempt.
void ConnectMgrEvents::handleConnectEventConnect(STATE state)
{
    if (state != STATE_DISCONNECTED) {
        APPLOG_DEBUG('W', "Connect event encountered in unexpected state: %d", static_cast<int>(state));
        return;
    }
    if (!m_mgr.isConnectRequestActive()) {
        APPLOG_DEBUG('I',
                     "\"Connect request active\" flag is no longer set, skip processing of pending "
                     "connect request.");
        return;
    }
    m_mgr.freeRvdApi("Connection attempt started");
    long rc = m_mgr.initiateConnect(m_mgr.getConnectHost(), true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::initiateConnect", rc);
    }
}

// The user's answer to the screen shown.
void ConnectMgrEvents::handleUserResponseEvent(STATE state)
{
    if (state != STATE_DISCONNECTED && state != STATE_AUTHENTICATING) {
        APPLOG_DEBUG('W', "User response event encountered in unexpected state: %d", static_cast<int>(state));
        return;
    }
    ConnectPromptInfo answered = m_mgr.m_clientIfc.getConnectPromptInfo();
    m_mgr.m_clientIfc.resetConnectPromptPasswordData();
    m_mgr.sendResponse(answered, false);
}

// A tunnel group change: the client's request first; over SSL it posts
// this id again for the new attempt itself.
void ConnectMgrEvents::handleChangeTunnelGroupEvent(STATE state)
{
    std::string group;
    if (takePendingTunnelGroup(group)) {
        // Its failures are logged where they happen.
        changeTunnelGroup(group);
        return;
    }
    if (state != STATE_DISCONNECTED && state != STATE_AUTHENTICATING) {
        APPLOG_DEBUG('W', "Change tunnel group event encountered in unexpected state: %d",
                     static_cast<int>(state));
        return;
    }
    m_mgr.freeRvdApi("Tunnel group changed");
    long rc = m_mgr.initiateConnect(m_mgr.getConnectHost(), false);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::initiateConnect", rc);
    }
}

void ConnectMgrEvents::cleanupConnectRequest()
{
    if (m_mgr.m_agentConnectSessionOpen) {
        // A failed release is logged by the agent link.
        m_mgr.m_agentIfc.sendAgentConnectIfcRequest(AgentConnectRequestRelease);
        m_mgr.m_agentConnectSessionOpen = false;
    }
    m_mgr.m_connectIfcData.clearAggAuthData();
    m_mgr.handleSsoLogout();
    long rc = m_mgr.cancelUserAuth(false);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "ConnectMgr::cancelUserAuth", rc);
    }
    m_mgr.m_attempt.reset();
}

void ConnectMgrEvents::handleConnectRequestComplete()
{
    cleanupConnectRequest();
    if (m_mgr.m_quarantinedReconnect) {
        m_mgr.m_clientIfc.notice("Reconnecting...", MsgType_Info, false, false, false, false);
        m_mgr.m_quarantinedReconnect = false;
        if (!m_mgr.connectRequest(m_mgr.getConnectHost(), m_mgr.m_clientIfc.isUsingEventModel(), false)) {
            APPLOG_DEBUG('E', "ConnectMgr::connectRequest() failed to reconnect");
        }
    }
    m_mgr.freeRvdApi("DISCONNECTED state received");
}

void ConnectMgrEvents::handleCancelAuth()
{
    APPLOG_DEBUG('I', "Authentication cancelled");
    // The part of cancelUserAuth that touches the record, done here on the
    // record's own thread.
    if (!m_mgr.m_connectIfcData.hasAuthCookie()) {
        m_mgr.cleanupSsoData();
    }
    bool pollExpired = false;
    {
        CManualLockGuard guard(m_mgr.m_promptLock);
        if (m_mgr.m_lastConnectType == ConnectPrompt_SingleSignOnLogin && m_mgr.isConnectRequestActive()) {
            pollExpired = m_mgr.m_connectIfcData.isSsoAuthPollTimeExpired();
        }
    }
    if (m_mgr.m_ssoPollTimer != nullptr) {
        m_mgr.m_ssoPollTimer->StopTimer();
    }
    m_mgr.setConnectRequestActive(false);

    if (m_mgr.isAggAuthEnabled()) {
        m_mgr.m_connectIfcData.clearRVDData();
        long rc = m_mgr.requestLogout("User canceled authentication.");
        if (rc != 0) {
            APPLOG_RETURN_CODE('W', "ConnectMgr::requestLogout", rc);
        }
    }
    m_mgr.m_agentIfc.disconnect();

    bool userCancelled = false;
    if (m_mgr.m_clientIfc.getConnectPromptInfo().isCanceled()) {
        userCancelled = true;
    } else {
        userCancelled = m_mgr.isAuthCancelled() && !pollExpired;
    }
    m_mgr.m_clientIfc.setState(VPNSTATE_DISCONNECTED, m_mgr.m_clientIfc.getCurrentState(),
                               static_cast<VPNSubState>(0), userCancelled, false);
    m_mgr.m_usePeerPrimaryIP = true;

    long rc = 0;
    CNotifyAgentPreTunnelTlv notification(rc, MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return;
    }
    rc = m_mgr.m_agentIfc.sendPreTunnelNotification(notification);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::sendPreTunnelNotification", rc);
        return;
    }
    m_mgr.m_aggAuth.Clear();
    m_mgr.m_connectIfcData.clearAuthCookie();
}

void ConnectMgrEvents::handOverTunnelGroup(const std::string& group)
{
    // The caller already holds the lock across its check that the loop
    // runs; taken again here (it is recursive) so that the analysis, which
    // cannot match the caller's hold through m_events, sees the hold.
    CManualLockGuard guard(m_mgr.m_mgrLock);
    m_pendingTunnelGroup = group;
    m_tunnelGroupChangePending = true;
}

bool ConnectMgrEvents::takePendingTunnelGroup(std::string& group)
{
    CManualLockGuard guard(m_mgr.m_mgrLock);
    if (!m_tunnelGroupChangePending) {
        return false;
    }
    m_tunnelGroupChangePending = false;
    group.swap(m_pendingTunnelGroup);
    m_pendingTunnelGroup.clear();
    return true;
}

long ConnectMgrEvents::changeTunnelGroup(const std::string& group)
{
    if (!m_mgr.isAggAuthEnabled()) {
        APPLOG_DEBUG('E',
                     "ConnectPromptInfo::setTunnelGroup called when aggregate authentication is disabled");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    if (m_mgr.m_ssoPollTimer != nullptr) {
        m_mgr.m_ssoPollTimer->StopTimer();
    }
    m_mgr.m_clientIfc.setStandaloneConnection(true);
    if (m_mgr.m_connectionType == 3) {
        if (UserPreferences* preferences = m_mgr.getUserPreferences()) {
            preferences->clearPendingPreferences();
        }
        if (m_mgr.m_sdiMgr != nullptr) {
            m_mgr.m_sdiMgr->reset(static_cast<unsigned int>(-1));
        }
        m_mgr.cleanupSsoData();
        m_mgr.m_aggAuth.SetInitXMLParameters(group, std::string());
        long rc = m_mgr.sendAggAuthResponseToAgent(m_mgr.m_aggAuth.CreateInitXMLusingCachedAggAuthVersion(),
                                                   false, true, false);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::sendAggAuthResponseToAgent", rc);
        }
        return rc;
    }
    if (m_mgr.m_connectionType != 2) {
        APPLOG_DEBUG('E', "Invalid Connection type (%d)", static_cast<int>(m_mgr.m_connectionType));
        m_mgr.m_freshConnect = true;
        return CONNECTMGR_ERROR_UNKNOWN;
    }
    m_mgr.m_freshConnect = false;
    APPLOG_DEBUG('I', "New tunnel group requested: %s", group.c_str());
    {
        CManualLockGuard guard(m_mgr.m_mgrLock);
        if (m_mgr.m_connectRequestActive) {
            APPLOG_DEBUG('I', "ConnectPromptInfo::setTunnelGroup called while connect request was active.");
            m_mgr.m_connectRequestActive = false;
        }
        if (!group.empty()) {
            m_mgr.m_connectGroup = group;
        }
    }
    return m_mgr.connectRequest(m_mgr.getConnectHost(), m_mgr.m_clientIfc.isUsingEventModel(), false)
               ? 0
               : CONNECTMGR_ERROR_UNKNOWN;
}
