// Connect notices, the banner request and the two waits the connect thread
// blocks in: the user's answer and the tunnel initiation.

#include "Api/ConnectMgr.h"

#include "Api/ClientIfcBase.h"
#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Common/i18n/MsgWithArg.h"
#include "include/ResultCodes.h"

namespace {
// Without a practical bound: the user may take as long as they like.
constexpr uint32_t kWaitForever = 0xFFFFFFFF;
}  // namespace

// Shared by both notice forms: the type of an error notice.
static MessageType errorNoticeType(ClientIfcBase& client, AgentIfc& agent, bool warning)
{
    if (!warning) {
        return MsgType_Error;
    }
    if (agent.suppressConnectionErrorPopups()) {
        // The mode is set before the caller sends its text, so it already holds when that notice
        // reaches the client. Neither this function nor its callers clear it again.
        client.setOperatingMode(OperatingMode_SUPPRESS_ERROR_POPUPS);
    }
    return MsgType_Warn;
}

// Sends up to two notices: the information first, when there is any, then the text itself. The
// type is worked out between them, so a switch to suppressed popups comes after the information
// has gone out.
void ConnectMgr::errorNotice(const std::string& text, bool warning, const std::string& information)
{
    if (!information.empty()) {
        m_clientIfc.notice(information, MsgType_Info, false, false, false, false);
    }
    MessageType type = errorNoticeType(m_clientIfc, m_agentIfc, warning);
    m_clientIfc.notice(text, type, false, false, false, false);
}

void ConnectMgr::errorNotice(MsgWithArg& text, bool warning, const std::string& information)
{
    if (!information.empty()) {
        m_clientIfc.notice(information, MsgType_Info, false, false, false, false);
    }
    MessageType type = errorNoticeType(m_clientIfc, m_agentIfc, warning);
    m_clientIfc.notice(text, type, false, false, false, false);
}

// Reports a failed connect. While the client is in network-restricted mode the caller's text may
// give way to one that names the network as the cause; in other modes it is shown as given.
void ConnectMgr::showConnectError(const std::string& text, bool clearFirst, bool warning)
{
    std::string shown = text;
    if (m_clientIfc.isOperatingMode(OperatingMode_NETWORK_RESTRICTED)) {
        APPLOG_DEBUG('W', "Attempt to connect failed when Agent detected a network issue.");
        NETENV_STATE environment = m_clientIfc.getCurrentNetEnvState();
        if (environment == NETENV_CAPTIVE_PORTAL) {
            shown = m_clientIfc.getCaptivePortalDetectedMsg();
        } else if (environment == NETENV_NO_CONNECTIVITY || environment == NETENV_NO_USABLE_INTERFACE) {
            shown = "Could not connect to server.  Please verify Internet connectivity and server address.";
        }
    }
    MessageType type = errorNoticeType(m_clientIfc, m_agentIfc, warning);
    m_clientIfc.notice(shown, type, clearFirst, false, false, false);
}

void ConnectMgr::showBackupServerAttemptMsg(const std::string& failedHost, const std::string& backupHost)
{
    APPLOG_DEBUG('W', "Failed to contact %s.  Attempting to contact %s", failedHost.c_str(),
                 backupHost.c_str());
    // The placeholders are numbered, so the arguments must be added in that order: the failed host
    // fills the first, the backup the second.
    MsgWithArg message("Failed contacting %1$s.  Trying backup %2$s");
    message.addArgument(failedHost);
    message.addArgument(backupHost);
    m_clientIfc.notice(message, MsgType_Warn, false, false, false, false);
}

void ConnectMgr::showPreConnectMessage() {}

long ConnectMgr::bannerRequest(const std::string& banner, bool /*unused*/)
{
    // The banner is handed over before the wait, which is for the answer to it. A result of 0 says
    // that an answer came, not that the user accepted.
    m_clientIfc.setBanner(banner);
    return waitForUserResponse();
}

long ConnectMgr::waitForUserResponse()
{
    // Without the event model this call does not block: the answer must already be there, and its
    // absence is a caller's mistake.
    if (!m_clientIfc.isUsingEventModel()) {
        if (m_clientIfc.isUserResponseSet()) {
            return 0;
        }
        const char* text = "Programming error: Banner response has not been set.";
        m_clientIfc.notice(text, MsgType_Warn, false, false, false, false);
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::waitForUserResponse", CONNECTMGR_ERROR_UNEXPECTED, "%s",
                               text);
        return CONNECTMGR_ERROR_UNEXPECTED;
    }

    // The event must exist before the answer is looked for. An answer that comes earlier finds no
    // event to set and is caught by the check; a later one sets the event and ends the wait.
    long rc = createUserResponseEvent();
    if (rc != 0) {
        return rc;
    }
    // An answer given before the event existed has nothing to set.
    if (m_clientIfc.isUserResponseSet()) {
        deleteUserResponseEvent();
        return 0;
    }
    // Only this thread deletes the event, so it is waited on outside the lock.
    CCEvent* event = nullptr;
    {
        // The lock covers only the reading of the pointer. activateUserResponseEvent needs the
        // same lock to set the event, so a wait that held it could never be ended that way.
        CManualLockGuard guard(m_mgrLock);
        event = m_userResponseEvent.get();
    }
    rc = event->WaitEvent(kWaitForever, false, false);
    deleteUserResponseEvent();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::WaitEvent", rc);
        return rc;
    }
    return 0;
}

long ConnectMgr::createUserResponseEvent()
{
    CManualLockGuard guard(m_mgrLock);
    if (m_clientIfc.isEventShutdown()) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::createUserResponseEvent", GLOBAL_ERROR_UNEXPECTED,
                               "Unexpected: Events is shutdown.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The old event goes first, so a failed construction below leaves the member null, which
    // activateUserResponseEvent takes as nobody waiting.
    m_userResponseEvent.reset();
    long rc = 0;
    auto event = std::make_unique<CCEvent>(rc, 0, CCEvent::EVENT_HANDLE_NONE, "ConnectMgr - User Response Event");
    // The constructor reports failure through rc; the pointer is non-null even then, so it cannot
    // be tested instead.
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
        event.reset();
        return rc;
    }
    m_userResponseEvent = std::move(event);
    return 0;
}

void ConnectMgr::deleteUserResponseEvent()
{
    CManualLockGuard guard(m_mgrLock);
    m_userResponseEvent.reset();
}

// Wakes waitForUserResponse. Finding no event is not an error: the waiting side looks for the
// answer itself once it has created one.
void ConnectMgr::activateUserResponseEvent()
{
    CManualLockGuard guard(m_mgrLock);
    if (m_userResponseEvent != nullptr) {
        long rc = m_userResponseEvent->SetEvent(true);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CCEvent::SetEvent", rc);
        }
    }
}

long ConnectMgr::createTunnelInitiationCompletionEvent()
{
    CManualLockGuard guard(m_eventLock);
    if (m_clientIfc.isEventShutdown()) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::createTunnelInitiationCompletionEvent",
                               GLOBAL_ERROR_UNEXPECTED, "Unexpected: API events are shutdown.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    m_tunnelInitiationCompletionEvent.reset();
    long rc = 0;
    auto event = std::make_unique<CCEvent>(rc, 0, CCEvent::EVENT_HANDLE_NONE,
                                           "ConnectMgr - Tunnel Initiation Complete Event");
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
        event.reset();
        return rc;
    }
    m_tunnelInitiationCompletionEvent = std::move(event);
    return 0;
}

void ConnectMgr::deleteTunnelInitiationCompletionEvent()
{
    CManualLockGuard guard(m_eventLock);
    m_tunnelInitiationCompletionEvent.reset();
}

// Returns 0 when no event exists, since there is nobody to wake. Unlike activateUserResponseEvent
// it also passes a failed SetEvent on to the caller.
long ConnectMgr::activateTunnelInitiationCompletionEvent()
{
    CManualLockGuard guard(m_eventLock);
    if (m_tunnelInitiationCompletionEvent == nullptr) {
        return 0;
    }
    long rc = m_tunnelInitiationCompletionEvent->SetEvent(true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::SetEvent", rc);
    }
    return rc;
}
