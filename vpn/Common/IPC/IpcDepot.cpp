/*
 * Accepts local clients on a loopback socket, decides which message types each may use, and passes
 * messages between them and the handlers registered by type. An accepted socket becomes a tracker
 * in m_trackers; negotiation stores the granted bitmap there, and that bitmap steers filters,
 * broadcasts and role queries. Incoming frames are dispatched through m_handlers, while writeIpc
 * sends the other way. A failing connection is only marked, and cleanupDepot later closes it and
 * tells the remaining clients and the link control handler. Register handlers before listening, or
 * early messages are answered as incapable.
 */
#include "Common/IPC/IpcDepot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "Common/IPC/AcceptedSocketInfo.h"
#include "Common/IPC/IIpcDepotMessageCB.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/IPC/IpcTransport.h"
#include "Common/IPC/IpcTransportTracker.h"
#include "Common/IPC/TcpListenTransport.h"
#include "Common/Logging/AppLog.h"
#include "Common/TLV/Acknowledge.h"
#include "Common/TLV/MessageTypeBitmapTlv.h"
#include "Common/Utility/IPAddr.h"
#include "include/ResultCodes.h"

CIpcDepot* CIpcDepot::sm_pInstance = nullptr;
uint32_t CIpcDepot::sm_uiAcquisitionCount = 0;
CManualLock CIpcDepot::sm_instanceLock;
bool CIpcDepot::sm_bTransportsToDelete = false;

namespace {

const uint16_t kAgentDepotPort = 29754;
const int kListenBacklog = 5;
// Types serve as bit positions in a 32-bit bitmap, so MESSAGE_TYPE_MAX must not exceed 31: the
// shifts in the loops over kTypeCount would become undefined.
const unsigned int kTypeCount = MESSAGE_TYPE_MAX + 1;
// A request expects an answer from the connection holding a role, so it may
// only be of a type that the roles hold: 2 and 11 (the role bits) and 12
// (granted to the master and the management application only).
const uint32_t kExclusiveRequestTypes = (1u << 2) | (1u << 11) | (1u << MESSAGE_TYPE_AGENT_REQUEST);

// The mask keeps the shift below 32, where it is defined. Type 12 gives 0x1000.
uint32_t typeBit(IPC_MESSAGE_TYPE type) { return 1u << (static_cast<unsigned int>(type) & 31u); }

}  // namespace

CIpcDepot::CIpcDepot() : m_nextTrackerId(1) {}

// The listener goes before the connections, so no accept can add a tracker while the list is
// emptied. releaseInstance deletes the depot with sm_instanceLock held and the guard here takes it
// again, so the lock must admit the thread that already holds it.
CIpcDepot::~CIpcDepot()
{
    {
        CManualLockGuard guard(sm_instanceLock);
        m_pListenTransport.reset();
        m_trackers.clear();
    }
    m_handlers.clear();
}

// ---------------------------------------------------------------------------
// Singleton

long CIpcDepot::CreateSingletonInstance(CIpcDepot*& pInstance)
{
    // Cleared first, so a refused call leaves no stale address behind. On success the creator
    // holds the one counted acquisition and must give it back through releaseInstance.
    pInstance = nullptr;
    CManualLockGuard guard(sm_instanceLock);
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
        return IPCDEPOT_ERROR_INSTANCE_ALREADY_EXISTS;
    }
    sm_pInstance = new CIpcDepot();
    sm_uiAcquisitionCount = 1;
    pInstance = sm_pInstance;
    return 0;
}

// Test and increment share one lock, so a last release on another thread cannot delete the depot
// in between. Each non-null result needs its own releaseInstance; a null one adds nothing to the
// count.
CIpcDepot* CIpcDepot::acquireInstance()
{
    CManualLockGuard guard(sm_instanceLock);
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

void CIpcDepot::releaseInstance()
{
    // The lock is class-wide, so it outlives the delete below.
    CManualLockGuard guard(sm_instanceLock);
    if (this == sm_pInstance) {
        if (sm_uiAcquisitionCount > 0) {
            --sm_uiAcquisitionCount;
        }
        if (sm_uiAcquisitionCount == 0) {
            // Cleared before the delete, so code run by the destructor gets null from
            // acquireInstance, not a depot half torn down.
            sm_pInstance = nullptr;
            delete this;
        }
    } else {
        delete this;
    }
}

uint32_t CIpcDepot::GetAcquisitionCount()
{
    CManualLockGuard guard(sm_instanceLock);
    return sm_uiAcquisitionCount;
}

// ---------------------------------------------------------------------------
// Port and token

long CIpcDepot::GetDepotPort(IPCDEPOT_ID depotId, uint16_t& port)
{
    if (depotId != IPCDEPOT_ID_AGENT) {
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    }
    port = kAgentDepotPort;
    return 0;
}

long CIpcDepot::GetBoundDepotPort(uint16_t& port) const
{
    // Zero stays in port when there is no listener or the address family is neither IPv4 nor IPv6.
    port = 0;
    if (m_pListenTransport == nullptr) {
        return IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT;
    }
    const sockaddr_storage& local = m_pListenTransport->getLocalAddress();
    if (local.ss_family == AF_INET) {
        port = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    } else if (local.ss_family == AF_INET6) {
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    }
    return 0;
}

long CIpcDepot::GetDepotToken(std::string& token)
{
    // The temporary acquisition keeps the depot alive while the token is copied, even if another
    // thread gives back its own meanwhile.
    CIpcDepot* depot = acquireInstance();
    if (depot == nullptr) {
        return IPCDEPOT_ERROR_NO_INSTANCE;
    }
    {
        CManualLockGuard guard(sm_instanceLock);
        token = depot->m_depotToken;
    }
    depot->releaseInstance();
    return 0;
}

// ---------------------------------------------------------------------------
// Listening

long CIpcDepot::initiateIpcListening(CExecutionContext::INSTANCE_ID instanceId, IPCDEPOT_ID depotId)
{
    // Test and start form one step under the lock, so two callers cannot both create a listener.
    CManualLockGuard guard(sm_instanceLock);
    if (m_pListenTransport != nullptr) {
        return IPCDEPOT_ERROR_TRANSPORT_ALREADY_IN_USE;
    }
    if (depotId != IPCDEPOT_ID_AGENT) {
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    }

    // The failure was logged where it happened; closing down after it
    // keeps its code.
    long rc = startListening(instanceId, depotId);
    if (rc != 0) {
        // A failed start leaves its transport in m_pListenTransport. Without this call the next
        // attempt would be refused as already in use.
        terminateIpcListening();
    }
    return rc;
}

long CIpcDepot::startListening(CExecutionContext::INSTANCE_ID instanceId, IPCDEPOT_ID depotId)
{
    long rc = 0;
    // The constructor reports failure through rc, so the member is set even when rc is not 0.
    m_pListenTransport = std::make_unique<CTcpListenTransport>(rc, instanceId, this);
    if (rc != 0) {
        return rc;
    }
    CIPAddr loopback;
    rc = loopback.setIPAddress(kAgentLoopback, sizeof(kAgentLoopback));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPAddr::setIPAddress", rc);
        return rc;
    }
    uint16_t port = 0;
    rc = GetDepotPort(depotId, port);
    if (rc != 0) {
        return rc;
    }
    rc = m_pListenTransport->initiateListening(loopback, port, kListenBacklog);
    if (rc != 0) {
        return rc;
    }
    return checkBoundAddress(port);
}

// Only the loopback address keeps the link off the network.
long CIpcDepot::checkBoundAddress(uint16_t port) const
{
    const sockaddr_storage& local = m_pListenTransport->getLocalAddress();
    // sin_addr is in network byte order, that is the bytes 127, 0, 0, 1, and can be compared with
    // kAgentLoopback directly. The family is tested first because the cast only makes sense for
    // AF_INET.
    bool onLoopback =
        local.ss_family == AF_INET &&
        memcmp(&reinterpret_cast<const sockaddr_in&>(local).sin_addr, kAgentLoopback, sizeof(kAgentLoopback)) == 0;
    if (!onLoopback) {
        APPLOG_RETURN_CODE_MSG('E', "CIpcDepot::initiateIpcListening",
                               IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_ADDRESS, "address family %d",
                               static_cast<int>(local.ss_family));
        return IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_ADDRESS;
    }
    uint16_t boundPort = 0;
    GetBoundDepotPort(boundPort);
    if (boundPort != port) {
        APPLOG_RETURN_CODE_MSG('E', "CIpcDepot::initiateIpcListening",
                               IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_PORT, "bound to port %u",
                               static_cast<unsigned int>(boundPort));
        return IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_PORT;
    }
    return 0;
}

// Carries on after a failure so that the remaining connections are closed too, and returns the
// last non-zero code. The listener goes first, so nothing is accepted while the list is emptied.
long CIpcDepot::terminateIpcListening()
{
    APPLOG_DEBUG('I', "Terminating IPC listening");
    long result = 0;
    CManualLockGuard guard(sm_instanceLock);
    if (m_pListenTransport != nullptr) {
        long rc = m_pListenTransport->terminateListening();
        if (rc != 0) {
            result = rc;
        }
        m_pListenTransport.reset();
    }
    // Each connection leaves the list before it is closed and deleted.
    while (!m_trackers.empty()) {
        std::unique_ptr<CIpcTransportTracker> tracker = std::move(m_trackers.front());
        m_trackers.pop_front();
        // A callback raised by this close finds the tracker no longer listed, so it can neither
        // mark it nor reach a handler. The object lives until the end of the pass.
        long rc = tracker->m_pTransport->terminateIpcConnection();
        if (rc != 0) {
            result = rc;
        }
    }
    return result;
}

// The return value settles who owns the socket: 0 only once a tracker has it. ECONNABORTED means
// that a connection was dropped before it was accepted; it alone restarts the listener, and the
// error is still returned.
long CIpcDepot::OnSocketAcceptComplete(long result, CAcceptedSocketInfo& acceptedSocket)
{
    if (result == 0) {
        return trackAcceptedConnection(acceptedSocket);
    }
    // The listening transport logged the failed accept.
    if (m_pListenTransport != nullptr && acceptedSocket.m_systemError == ECONNABORTED) {
        listenAgain();
    }
    return result;
}

long CIpcDepot::trackAcceptedConnection(CAcceptedSocketInfo& acceptedSocket)
{
    long rc = 0;
    auto made = std::make_unique<CIpcTransportTracker>(rc, this, acceptedSocket, m_nextTrackerId);
    if (rc != 0) {
        return rc;  // the listening transport closes the socket
    }
    // Skips 0 on wrap-around: 0xFFFFFFFF is followed by 1.
    m_nextTrackerId = (m_nextTrackerId == 0xFFFFFFFF) ? 1 : m_nextTrackerId + 1;
    CIpcTransportTracker* tracker = made.get();
    // Listed before its reads start, because markTransportForDeletion and the message callbacks
    // accept listed trackers only.
    m_trackers.push_back(std::move(made));
    rc = tracker->m_pTransport->initiateIpcReads();
    if (rc != 0) {
        // The tracker owns the socket by now. Returning the error would make the listener close it
        // as well, so the connection is marked and the accept still counts as taken.
        markTransportForDeletion(tracker);
    }
    return 0;
}

// Stops and restarts the same transport object, so m_pListenTransport stays non-null and accepted
// connections are not touched. The caller has checked that a listener exists.
void CIpcDepot::listenAgain()
{
    CManualLockGuard guard(sm_instanceLock);
    m_pListenTransport->terminateListening();
    // Listen again on the depot's own port: the clients look for the agent
    // there and nowhere else, so any other port would cut them off.
    CIPAddr loopback;
    long rc = loopback.setIPAddress(kAgentLoopback, sizeof(kAgentLoopback));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPAddr::setIPAddress", rc);
        return;
    }
    m_pListenTransport->initiateListening(loopback, kAgentDepotPort, kListenBacklog);
}

void CIpcDepot::OnTransportInitiateComplete(long /*result*/)
{
    APPLOG_RETURN_CODE('E', "CIpcDepot::OnTransportInitiateComplete", IPCDEPOT_ERROR_NOT_IMPLEMENTED);
}

void CIpcDepot::OnSocketReadComplete(long /*result*/, unsigned char* /*buffer*/,
                                     uint32_t /*bytesTransferred*/, void* /*userContext*/)
{
    APPLOG_RETURN_CODE('E', "CIpcDepot::OnSocketReadComplete", IPCDEPOT_ERROR_NOT_IMPLEMENTED);
}

void CIpcDepot::OnSocketWriteComplete(long /*result*/, unsigned char* /*buffer*/,
                                      uint32_t /*bytesTransferred*/, void* /*userContext*/)
{
    APPLOG_RETURN_CODE('E', "CIpcDepot::OnSocketWriteComplete", IPCDEPOT_ERROR_NOT_IMPLEMENTED);
}

// ---------------------------------------------------------------------------
// Handlers

long CIpcDepot::registerMessageCBInterface(uint32_t typeBitmap, IIpcDepotMessageCB* handler)
{
    if (typeBitmap == 0 || handler == nullptr) {
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    }
    // All or nothing: a type held by another handler refuses the whole set.
    for (unsigned int type = 0; type < kTypeCount; ++type) {
        if ((typeBitmap & (1u << type)) == 0) {
            continue;
        }
        auto it = m_handlers.find(static_cast<IPC_MESSAGE_TYPE>(type));
        // A type already held by the same handler is no conflict, so a handler may register again
        // with a wider bitmap.
        if (it != m_handlers.end() && it->second != handler) {
            return IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE;
        }
    }
    // Entries are written only after the first pass found no conflict: if 0x18 is asked for and
    // type 4 belongs to another handler, type 3 stays unassigned too. Bits above MESSAGE_TYPE_MAX
    // are ignored.
    for (unsigned int type = 0; type < kTypeCount; ++type) {
        if ((typeBitmap & (1u << type)) != 0) {
            m_handlers[static_cast<IPC_MESSAGE_TYPE>(type)] = handler;
        }
    }
    return 0;
}

// Removes only entries that point to this handler. Types that are unregistered or held by another
// handler are passed over, and the result is still 0.
long CIpcDepot::deregisterMessageCBInterface(IIpcDepotMessageCB* handler, uint32_t typeBitmap)
{
    if (handler == nullptr || typeBitmap == 0) {
        return IPCDEPOT_ERROR_BAD_PARAMETER;
    }
    for (unsigned int type = 0; type < kTypeCount; ++type) {
        if ((typeBitmap & (1u << type)) == 0) {
            continue;
        }
        auto it = m_handlers.find(static_cast<IPC_MESSAGE_TYPE>(type));
        if (it != m_handlers.end() && it->second == handler) {
            m_handlers.erase(it);
        }
    }
    return 0;
}

// Role and policy callbacks go to the handler of MESSAGE_TYPE_LINK_CONTROL. Callers must expect
// null, in which case they skip those callbacks.
IIpcDepotMessageCB* CIpcDepot::linkControlHandler() const
{
    auto it = m_handlers.find(MESSAGE_TYPE_LINK_CONTROL);
    return it != m_handlers.end() ? it->second : nullptr;
}

// ---------------------------------------------------------------------------
// Trackers

bool CIpcDepot::isTracked(const CIpcTransportTracker* tracker) const
{
    // Compares addresses without dereferencing the argument, so it can be asked about a context
    // pointer whose tracker may already be deleted.
    for (const auto& listed : m_trackers) {
        if (listed.get() == tracker) {
            return true;
        }
    }
    return false;
}

std::vector<CIpcDepot::CIpcTransportTracker*> CIpcDepot::getTrackers() const
{
    std::vector<CIpcTransportTracker*> trackers;
    trackers.reserve(m_trackers.size());
    for (const auto& tracker : m_trackers) {
        trackers.push_back(tracker.get());
    }
    return trackers;
}

// Roles are recognised by a single bit, the user interface by its exact bitmap: 0x119 is UI, 0x11B
// is not. A connection that has not negotiated has bitmap 0 and passes the NOT_ filters; writeIpc
// and getRegisteredAppsCount exclude it by testing the type as well.
bool CIpcDepot::isMatchingTransport(const CIpcTransportTracker& tracker, APP_FILTER filter)
{
    uint32_t bitmap = tracker.m_grantedBitmap;
    bool master = (bitmap & MASTER_APP_BIT) != 0;
    bool mgmt = (bitmap & MGMT_APP_BIT) != 0;
    switch (filter) {
        case APP_FILTER_ALL:
            return true;
        case APP_FILTER_NOT_MASTER:
            return !master;
        case APP_FILTER_NOT_MASTER_NOR_UI:
            return !master && bitmap != UI_ONLY_BITMAP;
        case APP_FILTER_NOT_MGMT:
            return !mgmt;
        case APP_FILTER_MASTER:
            return master;
        case APP_FILTER_MASTER_OR_UI:
            return master || bitmap == UI_ONLY_BITMAP;
        case APP_FILTER_MGMT:
            return mgmt;
    }
    // Reached by a number outside the enum, which then selects no connection.
    return false;
}

// One shared bit is enough: a connection with 0x119 counts for a typeBitmap of 0x102. Marked
// connections count until cleanupDepot removes them, whereas writeIpc already skips them.
uint32_t CIpcDepot::getRegisteredAppsCount(uint32_t typeBitmap, APP_FILTER filter) const
{
    uint32_t count = 0;
    for (const auto& tracker : m_trackers) {
        if ((tracker->m_grantedBitmap & typeBitmap) != 0 && isMatchingTransport(*tracker, filter)) {
            ++count;
        }
    }
    return count;
}

bool CIpcDepot::IsMasterAppRegistered() const
{
    for (const auto& tracker : m_trackers) {
        if ((tracker->m_grantedBitmap & MASTER_APP_BIT) != 0) {
            return true;
        }
    }
    return false;
}

bool CIpcDepot::IsMgmtAppRegistered() const
{
    for (const auto& tracker : m_trackers) {
        if ((tracker->m_grantedBitmap & MGMT_APP_BIT) != 0) {
            return true;
        }
    }
    return false;
}

// Changes flags only, neither the list nor the connection, so it may be called from callbacks and
// from loops over m_trackers. Marking twice has no further effect.
long CIpcDepot::markTransportForDeletion(CIpcTransportTracker* tracker)
{
    if (tracker == nullptr || !isTracked(tracker)) {
        return IPCDEPOT_ERROR_UNKNOWN_TRANSPORT;
    }
    tracker->m_bMarkedForDeletion = true;
    sm_bTransportsToDelete = true;
    return 0;
}

void CIpcDepot::cleanupDepot()
{
    // Keeps the call cheap when nothing is marked, since the owner makes it from its loop.
    if (!sm_bTransportsToDelete) {
        return;
    }
    // Held across the clean-up, so the depot survives even if a handler called from there gives
    // back its own acquisition.
    CIpcDepot* depot = acquireInstance();
    if (depot == nullptr) {
        APPLOG_RETURN_CODE('E', "CIpcDepot::cleanupDepot", IPCDEPOT_ERROR_NO_INSTANCE);
        return;
    }
    depot->eliminateMarkedTransports();
    depot->releaseInstance();
}

// The first argument of sendMessageTypes is true here and false in OnNegotiateMessageTypesRequest:
// it separates news about another application from the answer to the receiver's own request.
void CIpcDepot::notifyOthers(const CIpcTransportTracker* except, uint32_t bitmap,
                             const std::string& applicationName)
{
    for (const auto& other : m_trackers) {
        if (other.get() == except || other->m_bMarkedForDeletion || other->m_grantedBitmap == 0) {
            continue;
        }
        other->m_pTransport->sendMessageTypes(true, bitmap, applicationName, 0, 0);
    }
}

// Closes the marked connections in one walk and notes which roles went with them. The handler is
// told only after the list and the flag are settled, so if it writes and a connection fails, the
// new mark is kept for the next clean-up.
void CIpcDepot::eliminateMarkedTransports()
{
    bool masterLeft = false;
    bool mgmtLeft = false;
    bool markedKept = false;
    for (auto it = m_trackers.begin(); it != m_trackers.end();) {
        CIpcTransportTracker* listed = it->get();
        if (!listed->m_bMarkedForDeletion) {
            ++it;
            continue;
        }
        // Its transport is inside its read completion: deleting it now would
        // pull the connection from under that call.
        if (listed->m_pTransport->isInReadCompletion()) {
            markedKept = true;
            ++it;
            continue;
        }
        // Off the list first, so notifyOthers cannot write to it; the local owner keeps its bitmap
        // and name readable until the end of the pass.
        std::unique_ptr<CIpcTransportTracker> tracker = std::move(*it);
        it = m_trackers.erase(it);
        tracker->m_pTransport->terminateIpcConnection();
        uint32_t bitmap = tracker->m_grantedBitmap;
        // A connection without a grant was not announced to the others, so they are not told of
        // its end. Otherwise the notice carries bitmap 0, or MASTER_LEFT_BITMAP if the master role
        // went with it.
        if (bitmap != 0) {
            uint32_t notice = 0;
            if ((bitmap & MASTER_APP_BIT) != 0) {
                notice = MASTER_LEFT_BITMAP;
                masterLeft = true;
            }
            if ((bitmap & MGMT_APP_BIT) != 0) {
                mgmtLeft = true;
            }
            notifyOthers(nullptr, notice, tracker->m_applicationName);
        }
    }
    // A connection kept back above is still marked: the next clean-up must
    // not skip it, or a dead master would hold its role for good.
    sm_bTransportsToDelete = markedKept;

    IIpcDepotMessageCB* handler = linkControlHandler();
    if (handler != nullptr) {
        if (masterLeft) {
            handler->OnMasterAppDeregistered();
        }
        if (mgmtLeft) {
            handler->OnMgmtAppDeregistered();
        }
    }
}

// ---------------------------------------------------------------------------
// Messages

void CIpcDepot::OnIpcMessageReceived(long result, CIpcMessage* pIpcMessage, void* context)
{
    // Only an address until isTracked confirms it: nothing may be read through it before that.
    CIpcTransportTracker* tracker = static_cast<CIpcTransportTracker*>(context);
    if (result != 0) {
        // A peer that shuts down is not worth an error line, but its connection is marked like one
        // that failed.
        if (result != IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN) {
            APPLOG_RETURN_CODE_MSG('E', "CIpcTransport::OnSocketReadComplete", result, "remote peer: %s",
                                   isTracked(tracker) ? tracker->m_applicationName.c_str() : "");
        }
        long rc = markTransportForDeletion(tracker);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CIpcDepot::markTransportForDeletion", rc);
        }
        return;
    }
    if (pIpcMessage == nullptr) {
        APPLOG_DEBUG('E', "NULL pointer value parameter");
        return;
    }
    CIpcMessage& message = *pIpcMessage;
    if (!isTracked(tracker)) {
        APPLOG_DEBUG('E', "Unable to validate the IPC transport. IPC message type %d, ID %d, discarded.",
                     static_cast<int>(message.getMessageType()), static_cast<int>(message.getMessageId()));
        return;
    }

    // The reply to a request must find its way back to this connection.
    if (!message.isResponse() && message.getRequesterToken() != CIpcResponseInfo::TOKEN_NONE) {
        // writeIpc compares this id with m_trackerId when the reply is sent. Frames without a
        // requester token expect no reply and are left as they are.
        message.setTrackerId(tracker->m_trackerId);
    }

    bool incapable = false;
    auto it = m_handlers.find(message.getMessageType());
    if (it == m_handlers.end()) {
        APPLOG_DEBUG('W',
                     "No handler registered for message type %d, ID %d, responding with incapable message.",
                     static_cast<int>(message.getMessageType()), static_cast<int>(message.getMessageId()));
        incapable = true;
    } else if (it->second == nullptr) {
        APPLOG_DEBUG('E',
                     "Registered callback address for message type %d, ID %d, is NULL, responding with "
                     "incapable message.",
                     static_cast<int>(message.getMessageType()), static_cast<int>(message.getMessageId()));
        incapable = true;
    } else {
        uint32_t bitmap = tracker->m_grantedBitmap;
        // The roles come from the granted bitmap, so a client that has not negotiated arrives with
        // all three false. The handler may set incapable, which gives the same answer as a missing
        // handler.
        it->second->OnDepotMessageReceived(message, (bitmap & MASTER_APP_BIT) != 0, bitmap == UI_ONLY_BITMAP,
                                           (bitmap & MGMT_APP_BIT) != 0, incapable);
    }
    if (incapable) {
        sendIncapableResponse(message, *tracker);
    }
}

// The acknowledgement carries the id of the unhandled message as its value and reuses its routing
// data. It is written straight to the connection the message came from, since writeIpc would go by
// a tracker id that is set on requests only.
void CIpcDepot::sendIncapableResponse(CIpcMessage& ipcMessage, CIpcTransportTracker& tracker)
{
    CIpcResponseInfo routing;
    ipcMessage.getResponseInfo(routing);
    long rc = 0;
    CAcknowledge ack(rc, MESSAGE_ID_ACK_INCAPABLE, routing);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CAcknowledge::CAcknowledge", rc);
        return;
    }
    int ackValue = static_cast<int>(ipcMessage.getMessageId());
    rc = ack.setAckValue(ackValue);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CAcknowledge::setAckValue", rc);
        return;
    }
    CIpcMessage* frame = nullptr;
    rc = ack.getIpcMessage(frame);
    if (rc != 0) {
        return;
    }
    rc = tracker.m_pTransport->writeIpc(*frame, nullptr);
    // A write that would block does not condemn the connection, other failures do. The frame is
    // destroyed either way.
    if (rc != 0 && rc != SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK) {
        markTransportForDeletion(&tracker);
    }
    frame->destroyIpcMessage();
}

// The arbitration: which message types a connecting application gets.
void CIpcDepot::OnNegotiateMessageTypesRequest(CIpcMessage& ipcMessage, void* context)
{
    // Not dereferenced until arbitrateAgainstOthers has found it in the list; the exits before
    // that hand it to markTransportForDeletion, which makes its own check.
    CIpcTransportTracker* requester = static_cast<CIpcTransportTracker*>(context);

    long rc = 0;
    CMessageTypeBitmapTlv negotiation(rc, ipcMessage);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::CMessageTypeBitmapTlv", rc);
        markTransportForDeletion(requester);
        return;
    }
    uint32_t requested = 0;
    std::string name;
    rc = readNegotiationRequest(negotiation, requested, name);
    if (rc != 0) {
        markTransportForDeletion(requester);
        return;
    }

    uint32_t sameAppCount = 0;
    std::string masterName;
    if (!arbitrateAgainstOthers(requester, name, requested, sameAppCount, masterName)) {
        markTransportForDeletion(requester);
        return;
    }
    uint32_t granted = withCompleteRoles(requested);

    uint32_t policy = 0;
    IIpcDepotMessageCB* handler = linkControlHandler();
    if (handler != nullptr) {
        handler->QueryActiveClientPolicy(policy);
    }
    // Stored before any message goes out, so filters and broadcasts see the new grant from here
    // on. The first non-empty name sticks: a later negotiation can change the bitmap but not the
    // name.
    requester->m_grantedBitmap = granted;
    if (requester->m_applicationName.empty()) {
        requester->m_applicationName = name;
    }

    notifyOthers(requester, granted, name);

    rc = requester->m_pTransport->sendMessageTypes(false, granted, masterName, policy, sameAppCount);
    if (rc != 0) {
        markTransportForDeletion(requester);
        return;
    }

    // Role callbacks follow the answer, so whatever the handler writes to the new role holder
    // comes after its grant.
    if (handler != nullptr) {
        if ((granted & MASTER_APP_BIT) != 0) {
            handler->OnMasterAppRegistered(negotiation);
        }
        if ((granted & MGMT_APP_BIT) != 0) {
            handler->OnMgmtAppRegistered(negotiation);
        }
    }
}

long CIpcDepot::readNegotiationRequest(const CMessageTypeBitmapTlv& negotiation, uint32_t& requested,
                                       std::string& name)
{
    unsigned int bitmap = 0;
    long rc = negotiation.GetMessageTypeBitmap(bitmap);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::GetMessageTypeBitmap", rc);
        return rc;
    }
    requested = bitmap;
    // The name may be absent.
    rc = negotiation.GetApplicationName(name);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        APPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::GetApplicationName", rc);
        return rc;
    }
    return 0;
}

// Only unmarked connections are considered, so a failed one no longer blocks a role. A competing
// master request is reduced, a second management request is refused outright. With a master
// present, 0x101C loses types 12 and 2 and becomes 0x18, while 0x1018 has no master bit and keeps
// type 12.
bool CIpcDepot::arbitrateAgainstOthers(const CIpcTransportTracker* requester, const std::string& name,
                                       uint32_t& requested, uint32_t& sameAppCount, std::string& masterName)
{
    bool requesterListed = false;
    for (const auto& tracker : m_trackers) {
        if (tracker->m_bMarkedForDeletion) {
            continue;
        }
        if (tracker.get() == requester) {
            requesterListed = true;
        }
        // The requester's name is stored only after the arbitration, so on a first negotiation
        // under a non-empty name this counts other connections only.
        if (tracker->m_applicationName == name) {
            ++sameAppCount;
        }
        if ((tracker->m_grantedBitmap & MASTER_APP_BIT) != 0) {
            masterName = tracker->m_applicationName;
            if ((requested & MASTER_APP_BIT) != 0) {
                APPLOG_DEBUG('W', "Negotiation by '%s' diminished due to '%s'", name.c_str(),
                             masterName.c_str());
                // A failed read is what gets a connection marked, so reading from the current
                // holder at once can reveal a master that is gone. This request is diminished
                // whatever the read finds.
                tracker->m_pTransport->triggerImmediateRead();
                requested &= ~MASTER_ONLY_TYPE_BIT;
            }
            requested &= ~MASTER_APP_BIT;
        }
        if ((tracker->m_grantedBitmap & MGMT_APP_BIT) != 0 && (requested & MGMT_APP_BIT) != 0) {
            APPLOG_DEBUG('W',
                         "A management app is already registered. Message type negotiation "
                         "request discarded");
            return false;
        }
    }
    // A requester that is already marked was skipped by the walk and is refused here too.
    if (!requesterListed) {
        APPLOG_DEBUG('E', "Unable to validate the IPC transport. Message type negotiation request discarded");
        return false;
    }
    return true;
}

// Runs after the arbitration, whose cuts can cost a second role: with a master present, 0x181C
// arrives here as 0x818, lacks type 12, and leaves as 0x18 without the management bit.
uint32_t CIpcDepot::withCompleteRoles(uint32_t requested)
{
    // A role comes only with every type it needs.
    if ((requested & MASTER_APP_BIT) != 0 && (requested & ROLE_REQUIRED_TYPES) != ROLE_REQUIRED_TYPES) {
        requested &= ~MASTER_APP_BIT;
    }
    if ((requested & MGMT_APP_BIT) != 0 && (requested & ROLE_REQUIRED_TYPES) != ROLE_REQUIRED_TYPES) {
        requested &= ~MGMT_APP_BIT;
    }
    return requested;
}

long CIpcDepot::writeIpc(CIpcMessage& ipcMessage, APP_FILTER filter, uint32_t* requestId, bool* sent)
{
    if (sent != nullptr) {
        *sent = false;
    }
    if (m_pListenTransport == nullptr) {
        return IPCDEPOT_ERROR_NOT_INITIALIZED;
    }

    // Type and filter play no part for a response. Once its connection is found the result is 0
    // even if the write fails; a failure other than a would-block only marks the connection.
    if (ipcMessage.isResponse()) {
        for (const auto& tracker : m_trackers) {
            if (tracker->m_bMarkedForDeletion || tracker->m_trackerId != ipcMessage.getTrackerId()) {
                continue;
            }
            if (sent != nullptr) {
                *sent = true;
            }
            long rc = tracker->m_pTransport->writeIpc(ipcMessage, requestId);
            if (rc != 0 && rc != SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK) {
                markTransportForDeletion(tracker.get());
            }
            return 0;
        }
        return IPCDEPOT_ERROR_UNKNOWN_TRANSPORT;
    }

    IPC_MESSAGE_TYPE type = ipcMessage.getMessageType();
    // Tested before the first write, so a refused request reaches nobody. Type 3 is outside the
    // mask: with a requester token it is refused, without one it is broadcast.
    if (ipcMessage.getRequesterToken() != CIpcResponseInfo::TOKEN_NONE &&
        (typeBit(type) & kExclusiveRequestTypes) == 0) {
        return IPCDEPOT_ERROR_REQUEST_FOR_NON_EXCL_MSG_TYPE;
    }

    // One failing connection does not stop the others. A hard failure replaces an earlier
    // would-block, and a later would-block does not hide it. When no connection matches, the
    // result is 0 and only sent, still false, tells.
    long result = 0;
    for (const auto& tracker : m_trackers) {
        if (tracker->m_bMarkedForDeletion || (tracker->m_grantedBitmap & typeBit(type)) == 0 ||
            !isMatchingTransport(*tracker, filter)) {
            continue;
        }
        if (sent != nullptr) {
            *sent = true;
        }
        long rc = tracker->m_pTransport->writeIpc(ipcMessage, requestId);
        if (rc == 0) {
            continue;
        }
        if (rc == SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK) {
            if (result == 0) {
                result = rc;
            }
        } else {
            markTransportForDeletion(tracker.get());
            result = rc;
        }
    }
    return result;
}

// The depot does not record which connections carried a request, so each transport is asked,
// marked ones included.
void CIpcDepot::deregisterResponseInfo(uint32_t requestId)
{
    for (const auto& tracker : m_trackers) {
        tracker->m_pTransport->deregisterResponseInfo(requestId);
    }
}

void CIpcDepot::deregisterResponseInfo(IIpcResponseCB* responseCB)
{
    for (const auto& tracker : m_trackers) {
        tracker->m_pTransport->deregisterResponseInfo(responseCB);
    }
}
