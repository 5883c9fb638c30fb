// Agent messages for the connection manager: which are answered at once on
// the IPC thread, which are copied for the connect thread, and the dispatch
// by message id.

#include "Api/ConnectMgr.h"

#include "Common/IPC/CEvent.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/Logging/AppLog.h"
#include "Common/TLV/IpcMessageId.h"
#include "Common/TLV/RedirectTlv.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/URL.h"
#include "include/ResultCodes.h"

namespace {
// How long the intake waits for the connect thread's loop event to exist.
constexpr uint32_t kLoopEventGraceMs = 500;
}  // namespace

long ConnectMgr::SetInboundIpcMessage(CIpcMessage* message, bool queue)
{
    if (message == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::SetInboundIpcMessage", GLOBAL_ERROR_NULL_POINTER,
                               "ConnectMgr SetInboundIpcMessage: pIpcMessage set to NULL");
        return GLOBAL_ERROR_NULL_POINTER;
    }
    if (!queue || !shouldSendToThread(*message)) {
        long rc = processIpcMessage(*message);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::processIpcMessage", rc);
        }
        return rc;
    }
    long rc = addIpcMessage(*message);
    if (rc != 0) {
        return rc;
    }
    bool loopEventExists = false;
    {
        CManualLockGuard guard(m_mgrLock);
        loopEventExists = m_connectEvent != nullptr;
    }
    if (!loopEventExists) {
        milliseconds_sleep(kLoopEventGraceMs, false);
    }
    // Dropped while the loop event is missing; the connect thread then finds
    // the message anyway when its loop starts (see processCachedIpcMessages).
    activateConnectEvent(CONNECT_EVENT_IPC_MESSAGE);
    return 0;
}

bool ConnectMgr::shouldSendToThread(const CIpcMessage& message)
{
    unsigned int id = message.getMessageId();
    return id != MESSAGE_ID_DOWNLOADER_ARGS_REQUEST && id != MESSAGE_ID_DOWNLOADER_ARGS_REQUEST_2;
}

long ConnectMgr::addIpcMessage(CIpcMessage& message)
{
    CManualLockGuard guard(m_mgrLock);
    CIpcMessage* copy = nullptr;
    long rc = message.copyIpcMessage(copy);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIpcMessage::copyIpcMessage", rc);
        return rc;
    }
    if (!m_ipcMessageQueue.empty()) {
        APPLOG_DEBUG('I', "adding IPC message to queue that already has %u element(s)",
                     static_cast<unsigned int>(m_ipcMessageQueue.size()));
    }
    m_ipcMessageQueue.push_back(CIpcMessagePtr(copy));
    return 0;
}

long ConnectMgr::getAndClearIpcMessage(CIpcMessage*& message)
{
    CManualLockGuard guard(m_mgrLock);
    message = nullptr;
    if (!m_ipcMessageQueue.empty()) {
        // The caller owns the message from here.
        message = m_ipcMessageQueue.front().release();
        m_ipcMessageQueue.pop_front();
    }
    return 0;
}

bool ConnectMgr::isIpcMsgQueueEmpty()
{
    CManualLockGuard guard(m_mgrLock);
    return m_ipcMessageQueue.empty();
}

// Handles every queued message, oldest first. One event per message would
// strand a message whose event was dropped (posted before the loop event
// existed), so each pass empties the queue and later events find it empty.
void ConnectMgr::processCachedIpcMessages()
{
    CIpcMessage* message = nullptr;
    getAndClearIpcMessage(message);
    if (message == nullptr) {
        APPLOG_RETURN_CODE_MSG('W', "ConnectMgr::processCachedIpcMessages", GLOBAL_ERROR_NULL_POINTER,
                               "ConnectMgr processIpcMessages: no messages to be processed");
        return;
    }
    while (message != nullptr) {
        long rc = processIpcMessage(*message);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::processIpcMessage", rc);
        }
        message->destroyIpcMessage();
        getAndClearIpcMessage(message);
    }
}

long ConnectMgr::processIpcMessage(CIpcMessage& message)
{
    unsigned int id = message.getMessageId();
    long rc = 0;
    switch (id) {
        case MESSAGE_ID_USER_AUTHENTICATION:
            rc = processUserAuthenticationIpcMessage(message);
            if (rc != 0) {
                APPLOG_RETURN_CODE('I', "ConnectMgr::processUserAuthenticationIpcMessage", rc);
            }
            return rc;
        case MESSAGE_ID_DOWNLOADER_ARGS_REQUEST:
        case MESSAGE_ID_DOWNLOADER_ARGS_REQUEST_2:
            rc = processDnldrArgsRequest(message);
            if (rc != 0) {
                APPLOG_RETURN_CODE('I', "ConnectMgr::processDnldrArgsRequest", rc);
            }
            return rc;
        case MESSAGE_ID_REDIRECT:
            rc = processRedirectIpcMessage(message);
            if (rc != 0) {
                APPLOG_RETURN_CODE('I', "ConnectMgr::processRedirectIpcMessage", rc);
            }
            return rc;
        case MESSAGE_ID_API_CMD_CERT_EXPIRY:
            rc = processWarnCertExpiryIpcMessage(message);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "ConnectMgr::processWarnCertExpiryIpcMessage", rc);
            }
            return rc;
        default:
            APPLOG_RETURN_CODE_MSG(
                'W', "ConnectMgr::processIpcMessage", GLOBAL_ERROR_UNEXPECTED,
                "ConnectMgr processIpcMessage: asked to handle it does not know about 0x%08x", id);
            return GLOBAL_ERROR_UNEXPECTED;
    }
}

long ConnectMgr::processRedirectIpcMessage(CIpcMessage& message)
{
    // The agent's redirect is its IKEv2 attempt's: asked first, and again
    // inside the connection's door, whose road alone writes the record.
    if (!relayedRequest("redirect")) {
        return 0;
    }
    ConnectionDoor::Lease inside = m_connectionDoor.enter("Relayed redirect", ConnectionDoor::kRelayedMessageBoundMs);
    if (!inside || !relayedRequest("redirect")) {
        return 0;
    }
    long rc = 0;
    CRedirectTlv redirect(rc, message);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CRedirectTlv::CRedirectTlv", rc);
        return rc;
    }
    std::string address;
    rc = redirect.GetRedirectAddress(address);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CRedirectTlv::GetRedirectAddress", rc);
        return rc;
    }
    URL url;
    url.setHost(address);
    m_connectIfcData.setURL(url.getURL(URL::PROTOCOL_HTTPS));

    std::string primary;
    rc = redirect.GetPrimaryIPAddress(primary);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CRedirectTlv::GetPrimaryIPAddress", rc);
        return rc;
    }
    std::string secondary;
    rc = redirect.GetSecondaryIPAddress(secondary);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CRedirectTlv::GetSecondaryIPAddress", rc);
        return rc;
    }
    rc = m_connectIfcData.updateHostAddresses(primary, secondary);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectIfcData::updateHostAddresses", rc);
        return rc;
    }
    m_connectIfcData.clearServerCertHash();
    return 0;
}
