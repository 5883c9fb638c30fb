#include "Api/ConnectMgr.h"

#include <unistd.h>

#include "Api/CertObj.h"
#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

namespace {
// How long attach waits for the connect thread, and the longest single wait
// of the connect thread's loop.
constexpr uint32_t kConnectThreadStartMs = 8000;
constexpr uint32_t kConnectLoopWaitMs = 2000;
}  // namespace

ConnectMgr::ConnectMgr(ClientIfcBase& client, AgentIfc& agent)
    : m_client(client), m_agent(agent), m_pStartedEvent(nullptr), m_pConnectEvent(nullptr), m_bStopped(false)
{
    long rc = 0;
    m_pStartedEvent = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_NONE, "ConnectMgr - Thread Started");
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
        delete m_pStartedEvent;
        m_pStartedEvent = nullptr;
    }
    rc = 0;
    m_pConnectEvent = new CCEvent(rc, 0, CCEvent::EVENT_HANDLE_NONE, "ConnectMgr - Connect Event");
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
        delete m_pConnectEvent;
        m_pConnectEvent = nullptr;
    }
}

ConnectMgr::~ConnectMgr()
{
    delete m_pConnectEvent;
    delete m_pStartedEvent;
}

void ConnectMgr::run()
{
    if (m_pStartedEvent != nullptr) {
        m_pStartedEvent->SetEvent(true);
    }
    while (!m_bStopped) {
        if (m_pConnectEvent != nullptr) {
            long rc = m_pConnectEvent->WaitEvent(kConnectLoopWaitMs, false, false);
            if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
                APPLOG_RETURN_CODE('E', "CCEvent::WaitEvent", rc);
            }
        }
        std::list<ConnectEvent> events;
        {
            CManualLockGuard guard(m_lock);
            events.swap(m_events);
        }
        for (ConnectEvent event : events) {
            if (event == CONNECT_EVENT_STOP) {
                m_bStopped = true;
            }
        }
        // Without a wake-up event the loop only polls the flag.
        if (m_pConnectEvent == nullptr && !m_bStopped) {
            usleep(kConnectLoopWaitMs * 1000);
        }
    }
}

long ConnectMgr::WaitForConnectThreadToStart()
{
    if (m_pStartedEvent == nullptr) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::WaitForConnectThreadToStart", CONNECTMGR_ERROR_BAD_HANDLE);
        return CONNECTMGR_ERROR_BAD_HANDLE;
    }
    long rc = m_pStartedEvent->WaitEvent(kConnectThreadStartMs, false, false);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::WaitEvent", rc);
    }
    return rc;
}

void ConnectMgr::postEvent(ConnectEvent event)
{
    {
        CManualLockGuard guard(m_lock);
        m_events.push_back(event);
    }
    if (m_pConnectEvent != nullptr) {
        m_pConnectEvent->SetEvent(true);
    }
}

void ConnectMgr::stopEventLoop() { postEvent(CONNECT_EVENT_STOP); }

bool ConnectMgr::connectRequest(const std::string& /*host*/, bool /*eventMode*/, bool /*newConnection*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::connectRequest", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return false;
}

long ConnectMgr::setConnectRequestComplete(bool /*eventMode*/) { return 0; }

long ConnectMgr::AttemptBackupServers(bool /*eventMode*/) { return CONNECTMGR_ERROR_NO_BACKUP_HOSTS; }

long ConnectMgr::cancelUserAuth(bool /*eventMode*/)
{
    // Nothing is in progress to cancel.
    return 0;
}

long ConnectMgr::Disconnect() { return 0; }

long ConnectMgr::activateTunnelInitiationCompletionEvent() { return 0; }

void ConnectMgr::activateUserResponseEvent() {}

void ConnectMgr::userResponse(bool /*eventMode*/) {}

long ConnectMgr::setNewTunnelGroup(const std::string& /*group*/)
{
    // Aggregate authentication is never on without a gateway dialogue.
    return CONNECTMGR_ERROR_UNEXPECTED;
}

long ConnectMgr::SetInboundIpcMessage(CIpcMessage* message, bool /*queue*/)
{
    if (message == nullptr) {
        return GLOBAL_ERROR_NULL_POINTER;
    }
    APPLOG_RETURN_CODE('E', "ConnectMgr::SetInboundIpcMessage", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::setEnrollClientCert(CertObj* certificate) { delete certificate; }

void ConnectMgr::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    CManualLockGuard guard(m_lock);
    m_ssoLogoutUrl = url;
}

void ConnectMgr::setProxyCredentials(const ProxyIfc& /*proxy*/) {}

void ConnectMgr::SetQuarantinedReconnect(bool /*reconnect*/) {}

std::string ConnectMgr::getConnectHost()
{
    CManualLockGuard guard(m_lock);
    return m_connectHost;
}

std::string ConnectMgr::GetConnectHostCurrent()
{
    CManualLockGuard guard(m_lock);
    return m_connectHostCurrent;
}

void ConnectMgr::SetConnectHost(const std::string& host)
{
    CManualLockGuard guard(m_lock);
    m_connectHost = host;
    m_connectHostCurrent = host;
}

bool ConnectMgr::isConnectRequestActive() { return false; }

bool ConnectMgr::isConnectRequestFailed() { return false; }

bool ConnectMgr::isAuthCancelled() { return false; }

bool ConnectMgr::isLastConnectType(ConnectPromptType /*type*/) { return false; }

bool ConnectMgr::isAggAuthEnabled() { return false; }

bool ConnectMgr::ShouldAutoSCEPEnroll(bool /*eventMode*/) { return false; }

bool ConnectMgr::hasBackupServers() { return false; }

bool ConnectMgr::hasPendingConnectLocalRequest() { return false; }
