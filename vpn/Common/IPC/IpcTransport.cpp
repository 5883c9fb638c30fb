/*
 * Runs one end of the local IPC link over a TCP socket, either as a client that connects to the
 * agent or as the depot side of an accepted socket. Messages go out as frames in blocking writes,
 * and a request leaves a record in m_pendingReplies that its reply must match. Incoming bursts
 * fill the read buffer, from which a header read and then a body read take their bytes; a finished
 * frame goes through dispatchFrame to a callback. A client calls connectIpc before
 * negotiateMessageTypes, while the depot side starts its reading with initiateIpcReads. Closing
 * raises m_linkGeneration, which tells a running read step that its link is gone.
 */
#include "Common/IPC/IpcTransport.h"

#include <unistd.h>

#include <cstring>

#include "Common/IPC/AcceptedSocketInfo.h"
#include "Common/IPC/IIpcResponseCB.h"
#include "Common/IPC/IpcReadBuffer.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/IPC/SocketPeerOwner.h"
#include "Common/IPC/TcpTransport.h"
#include "Common/Logging/AppLog.h"
#include "Common/TLV/IpcClosingTlv.h"
#include "Common/TLV/MessageTypeBitmapTlv.h"
#include "Common/Utility/IPAddr.h"
#include "include/ResultCodes.h"

// The account the agent service runs as (root unless the build says
// otherwise).
#ifndef VPN_AGENT_UID
#define VPN_AGENT_UID 0
#endif

namespace {
const uint32_t kFirstRequestMsgId = 1;
}  // namespace

// The generator is static, so the transports of one process draw from one sequence and two
// requests do not share an id until the 32-bit range has wrapped.
uint32_t CIpcTransport::sm_requestMsgIdGenerator = kFirstRequestMsgId;
CManualLock CIpcTransport::sm_reqMsgIdGeneratorLock;
// Shared by the transports of the process; checkAgentOwner compares the owner of the listening
// socket with it.
uid_t CIpcTransport::sm_expectedAgentUid = static_cast<uid_t>(VPN_AGENT_UID);

namespace {

// The agent may take a few seconds to read what was sent before we closed.
const uint32_t kLingerSeconds = 5;
// Reads that one reactor step may take at once, and frames it may hand
// over, before the reactor gets its turn again.
const unsigned int kAtOnceReadsPerStep = 64;
const unsigned int kFramesPerStep = 32;
// Header and payload together.
const uint32_t kMaxFrameLength = 0xFFFF;

}  // namespace

// The client form. It opens no socket: connectIpc does that later. A non-null m_pClientCB marks
// the role, and the methods meant for one side test it or m_pDepotCB before they do anything.
CIpcTransport::CIpcTransport(long& result, IIpcTransportCB* callback, void* context)
    : m_pSocketTransport(nullptr),
      m_pMainCB(callback),
      m_pClientCB(callback),
      m_pDepotCB(nullptr),
      m_grantedBitmap(0),
      m_pContext(context),
      m_header(),
      m_headerRecord{m_header, CIpcMessage::HEADER_LENGTH, 0, 0, nullptr},
      m_bLastBurstFilled(false),
      m_bPeerClosing(false),
      m_bNegotiationPending(false),
      m_bInReadCompletion(false),
      m_linkGeneration(0),
      m_atOnceBudget(0),
      m_frameBudget(0)
{
    result = 0;
    // A constructor returns no code, so the object exists even after a failure and the caller must
    // look at result before using it.
    if (callback == nullptr) {
        result = IPCTRANSPORT_ERROR_BAD_PARAMETER;
        APPLOG_RETURN_CODE('E', "CIpcTransport::CIpcTransport", result);
    }
}

// The depot form. It takes over an accepted socket at once, but reads nothing until
// initiateIpcReads is called, which leaves the owner time to finish its own setup.
CIpcTransport::CIpcTransport(long& result, CAcceptedSocketInfo& acceptedSocket,
                             IIpcTransportDepotCB* callback, void* context)
    : m_pSocketTransport(nullptr),
      m_pMainCB(callback),
      m_pClientCB(nullptr),
      m_pDepotCB(callback),
      m_grantedBitmap(0),
      m_pContext(context),
      m_header(),
      m_headerRecord{m_header, CIpcMessage::HEADER_LENGTH, 0, 0, nullptr},
      m_bLastBurstFilled(false),
      m_bPeerClosing(false),
      m_bNegotiationPending(false),
      m_bInReadCompletion(false),
      m_linkGeneration(0),
      m_atOnceBudget(0),
      m_frameBudget(0)
{
    result = 0;
    if (callback == nullptr) {
        result = IPCTRANSPORT_ERROR_BAD_PARAMETER;
        APPLOG_RETURN_CODE('E', "CIpcTransport::CIpcTransport", result);
        return;
    }
    if (acceptedSocket.m_socketType != SOCKTYPE_TCP) {
        result = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        APPLOG_RETURN_CODE_MSG('E', "CIpcTransport::CIpcTransport", result, "socket type %d",
                               static_cast<int>(acceptedSocket.m_socketType));
        return;
    }
    // The socket transport logs its own failures.
    m_pSocketTransport = std::make_unique<CTcpTransport>(result, acceptedSocket, this);
    if (result != 0) {
        // Without a socket transport the later calls answer with
        // IPCTRANSPORT_ERROR_NOT_INITIALIZED instead of working on a half-built one.
        m_pSocketTransport.reset();
        return;
    }
    m_pSocketTransport->SetCompleteReadsInReactor(true);
    disableSendDelay();
}

// Sends no closing message; an owner that wants the peer told calls terminateIpcConnection first.
CIpcTransport::~CIpcTransport() { closeSocketTransport(); }

void CIpcTransport::SetExpectedAgentUid(uid_t uid) { sm_expectedAgentUid = uid; }

uid_t CIpcTransport::GetExpectedAgentUid() { return sm_expectedAgentUid; }

void CIpcTransport::ResetForTesting()
{
    sm_expectedAgentUid = static_cast<uid_t>(VPN_AGENT_UID);
    // The lock covers the id generator alone, which writeIpc changes under the same lock.
    CManualLockGuard guard(sm_reqMsgIdGeneratorLock);
    sm_requestMsgIdGenerator = kFirstRequestMsgId;
}

// ---------------------------------------------------------------------------
// Connecting and closing

long CIpcTransport::connectIpc(CExecutionContext::INSTANCE_ID instanceId, IPCDEPOT_ID depotId, uint16_t port)
{
    // A transport carries one link at a time. After a close the socket transport is null again and
    // the same object can connect anew.
    if (m_pSocketTransport != nullptr) {
        return IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE;
    }
    if (m_pClientCB == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT;
    }

    // Every failure below was logged where it happened; closing down after
    // it keeps the first failure's code.
    long rc = connectToAgent(instanceId, depotId, port);
    if (rc != 0) {
        terminateIpcConnection();
        return rc;
    }
    // Nothing at all goes to a listener that is not the agent's.
    rc = checkAgentOwner();
    if (rc != 0) {
        // terminateIpcConnection would write a closing message, and this listener must not receive
        // even that, so the socket is closed silently.
        closeSocketTransport();
        return rc;
    }
    rc = startLink();
    if (rc != 0) {
        terminateIpcConnection();
    }
    return rc;
}

long CIpcTransport::connectToAgent(CExecutionContext::INSTANCE_ID instanceId, IPCDEPOT_ID depotId,
                                   uint16_t port)
{
    long rc = 0;
    // The result lands in rc while the pointer is already set; after a failure connectIpc clears
    // it by closing down.
    m_pSocketTransport = std::make_unique<CTcpTransport>(rc, instanceId, this);
    if (rc != 0) {
        return rc;
    }
    m_pSocketTransport->SetCompleteReadsInReactor(true);
    CIPAddr agentAddress;
    rc = agentAddress.setIPAddress(kAgentLoopback, sizeof(kAgentLoopback));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPAddr::setIPAddress", rc);
        return rc;
    }
    // Port 0 stands for the port of the given depot and is looked up; another value is used as it
    // is and depotId then plays no part.
    if (port == 0) {
        rc = CIpcDepot::GetDepotPort(depotId, port);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('E', "CIpcDepot::GetDepotPort", rc, "depot %d", static_cast<int>(depotId));
            return rc;
        }
    }
    return m_pSocketTransport->connectTransport(agentAddress, port, nullptr, 0, std::string());
}

long CIpcTransport::startLink()
{
    // Set before the first message is written, so that the linger time applies however early the
    // link is closed again.
    long rc = m_pSocketTransport->setLingerMode(true, kLingerSeconds);
    if (rc != 0) {
        return rc;
    }
    disableSendDelay();
    return initiateIpcReadsInternal();
}

void CIpcTransport::disableSendDelay()
{
    // Messages are small and often follow each other (the key answer, then
    // the first request): with send coalescing on, the second waits for the
    // peer's delayed acknowledgement, some 40 ms. Without it the link still
    // works, so a failure (logged by the transport) is not the link's.
    m_pSocketTransport->setTCPNoDelayMode(true);
}

// Compares the account that owns the peer's end of the connection with the expected one. The owner
// is looked up by the local and remote address of the connected socket, so this can run only after
// the connect. An owner that cannot be determined counts as a wrong one: both cases return
// SOCKETTRANSPORT_ERROR_CONNECT and differ just in the log.
long CIpcTransport::checkAgentOwner()
{
    uid_t owner = 0;
    long rc = CSocketPeerOwner::FindPeerOwner(m_pSocketTransport->getLocalAddress(),
                                              m_pSocketTransport->getRemoteAddress(), owner);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CSocketPeerOwner::FindPeerOwner", rc,
                               "Refusing the agent link: cannot tell which account owns the "
                               "listening socket (%s)",
                               m_pSocketTransport->getDescription().c_str());
        return SOCKETTRANSPORT_ERROR_CONNECT;
    }
    if (owner != sm_expectedAgentUid) {
        APPLOG_RETURN_CODE_MSG('E', "CIpcTransport::connectIpc", SOCKETTRANSPORT_ERROR_CONNECT,
                               "Refusing the agent link: the listening socket belongs to uid %u, "
                               "not to the agent account (uid %u) (%s)",
                               static_cast<unsigned int>(owner),
                               static_cast<unsigned int>(sm_expectedAgentUid),
                               m_pSocketTransport->getDescription().c_str());
        return SOCKETTRANSPORT_ERROR_CONNECT;
    }
    return 0;
}

// Ends the link and puts the object back to its unconnected state. Calling it again without a link
// does no harm and returns 0. It may run inside a receive callback, so the read steps compare
// m_linkGeneration after a callback returns.
long CIpcTransport::closeSocketTransport()
{
    long rc = 0;
    if (m_pSocketTransport != nullptr) {
        // The socket goes before the buffers, because an outstanding read was given a pointer into
        // the read buffer.
        rc = m_pSocketTransport->terminateConnection();
        m_pSocketTransport.reset();
    }
    m_grantedBitmap = 0;
    m_bPeerClosing = false;
    m_bNegotiationPending = false;
    // A null test on the socket would miss a callback that closes the link and connects again; the
    // changed number shows it.
    ++m_linkGeneration;
    // m_read points at a record and its target buffer, so it is cleared before the body record and
    // its frame are freed.
    m_read = CIpcRead();
    m_pBodyRecord.reset();
    m_pReadBuffer.reset();
    m_bLastBurstFilled = false;
    resetHeaderRecord();
    return rc;
}

// Closes the link politely. The result of the closing message is dropped, since the socket is
// closed whether or not the peer got it; the code returned is that of closing the socket.
long CIpcTransport::terminateIpcConnection()
{
    // A peer that announced its own close gets no closing message back.
    if (m_pSocketTransport != nullptr && !m_bPeerClosing) {
        long closingRc = 0;
        CIpcClosingTlv closing(closingRc);
        if (closingRc != 0) {
            APPLOG_RETURN_CODE('W', "CIpcClosingTlv::CIpcClosingTlv", closingRc);
        } else {
            writeMessageBlocking(closing);
        }
    }
    return closeSocketTransport();
}

// ---------------------------------------------------------------------------
// Negotiation

long CIpcTransport::negotiateMessageTypes(uint32_t bitmap, const std::string& applicationName,
                                          uint32_t operatingMode)
{
    // Asks the agent for a set of message types. Returning 0 means that the request was written;
    // the grant comes later through OnNegotiateMessageTypesComplete. It needs a connected client
    // transport and a non-empty application name.
    if (m_pSocketTransport == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (m_pClientCB == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT;
    }
    if (applicationName.empty()) {
        return IPCTRANSPORT_ERROR_BAD_PARAMETER;
    }

    long rc = 0;
    unsigned int requested = bitmap;
    CMessageTypeBitmapTlv message(rc, requested);
    if (rc != 0) {
        return rc;
    }
    rc = message.SetApplicationName(applicationName);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::SetApplicationName", rc);
        return rc;
    }
    int pid = static_cast<int>(getpid());
    rc = message.SetPID(pid);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::SetPID", rc);
        return rc;
    }
    rc = message.SetAppOperatingMode(operatingMode);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::SetAppOperatingMode", rc);
        return rc;
    }

    rc = writeMessageBlocking(message);
    // Set only when the request went out. From then until the answer, a read failure is reported
    // as a failed negotiation by reportReadFailure instead of through the main callback.
    if (rc == 0) {
        m_bNegotiationPending = true;
    }
    return rc;
}

// The depot side's counterpart of negotiateMessageTypes: it sends the granted bitmap, or, with
// notification set, tells a client about another application's negotiation. The client tells the
// two apart by that flag, so failing to set it stops the message.
long CIpcTransport::sendMessageTypes(bool notification, uint32_t bitmap, const std::string& applicationName,
                                     uint32_t activeClientPolicy, uint32_t numSameAppRegistrations)
{
    if (m_pSocketTransport == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (m_pDepotCB == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT;
    }

    long rc = 0;
    unsigned int granted = bitmap;
    CMessageTypeBitmapTlv message(rc, granted);
    if (rc != 0) {
        return rc;
    }
    rc = message.SetNotificationFlag(notification);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::SetNotificationFlag", rc);
        return rc;
    }
    // The rest is informative: a failure is logged and the answer still goes.
    if (!applicationName.empty()) {
        long setRc = message.SetApplicationName(applicationName);
        if (setRc != 0) {
            APPLOG_RETURN_CODE('W', "CMessageTypeBitmapTlv::SetApplicationName", setRc);
        }
    }
    long setRc = message.SetActiveClientPolicy(activeClientPolicy);
    if (setRc != 0) {
        APPLOG_RETURN_CODE('W', "CMessageTypeBitmapTlv::SetActiveClientPolicy", setRc);
    }
    setRc = message.SetNumSameAppRegistration(numSameAppRegistrations);
    if (setRc != 0) {
        APPLOG_RETURN_CODE('W', "CMessageTypeBitmapTlv::SetNumSameAppRegistration", setRc);
    }

    return writeMessageBlocking(message);
}

// Serialises a message, writes it and wipes the frame. The callers have checked that the socket
// transport exists. It bypasses writeIpc, so no request id is assigned and no reply record is
// made.
long CIpcTransport::writeMessageBlocking(const CIPCTLV& message)
{
    CIpcMessage* frame = nullptr;
    long rc = message.getIpcMessage(frame);
    if (rc != 0) {
        return rc;
    }
    rc = m_pSocketTransport->writeSocketBlocking(frame->getBytes(), frame->getFrameLength());
    // Done before rc is looked at, so the frame is wiped and freed after a failed write as well.
    frame->destroyIpcMessage();
    return rc;
}

// ---------------------------------------------------------------------------
// Writing and reply tracking

long CIpcTransport::writeIpc(CIpcMessage& ipcMessage, uint32_t* requestId)
{
    // Writes a frame the caller keeps owning. For a request, its header is changed in place: the
    // request id set here replaces what was there.
    if (m_pSocketTransport == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    }

    // A reply must keep the id of the request it answers, and a message without a token expects no
    // answer; neither gets a new id or a record.
    bool isRequest =
        !ipcMessage.isResponse() && ipcMessage.getRequesterToken() != CIpcResponseInfo::TOKEN_NONE;
    if (isRequest) {
        CManualLockGuard guard(sm_reqMsgIdGeneratorLock);
        uint32_t id = sm_requestMsgIdGenerator;
        ipcMessage.setRequestId(id);
        // Recorded before the write, because the reply may arrive as soon as the peer has the
        // bytes, and dispatchReply drops a reply without a record.
        m_pendingReplies.emplace_back(ipcMessage.getRequesterToken(), id, ipcMessage.getTrackerId());
        // 0 is never a request id.
        sm_requestMsgIdGenerator = (id == 0xFFFFFFFF) ? 1 : id + 1;
    }

    long rc = m_pSocketTransport->writeSocketBlocking(ipcMessage.getBytes(), ipcMessage.getFrameLength());
    if (rc == 0) {
        // Filled on success only. For a reply or a message without a token it is the id that the
        // frame already carried.
        if (requestId != nullptr) {
            *requestId = ipcMessage.getRequestId();
        }
        return 0;
    }

    // A request that failed to go out must not keep its record, or its token would stay matchable
    // with no reply to expect.
    if (isRequest) {
        // The record made above: nothing ran in between that could take it.
        if (takePendingReply(ipcMessage.getRequesterToken(), ipcMessage.getRequestId()) != 0) {
            APPLOG_RETURN_CODE('W', "CIpcTransport::writeIpc", IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND);
        }
    }
    return rc;
}

// Finds and removes in one step, so a record serves one reply: a second reply with the same token
// and id finds nothing. Both values must match; the tracker id is not compared.
long CIpcTransport::takePendingReply(uint64_t token, uint32_t requestId)
{
    for (auto it = m_pendingReplies.begin(); it != m_pendingReplies.end(); ++it) {
        if (it->GetRequesterToken() == token && it->GetRequestId() == requestId) {
            m_pendingReplies.erase(it);
            return 0;
        }
    }
    return IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND;
}

// Despite its name this also uses up the record: a second call with the same values returns
// IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND.
long CIpcTransport::verifyResponseInfo(const CIpcResponseInfo& responseInfo)
{
    return takePendingReply(responseInfo.GetRequesterToken(), responseInfo.GetRequestId());
}

// Gives up one request by its id, whatever its token. A reply that still arrives is then logged
// and dropped; an unknown id changes nothing.
void CIpcTransport::deregisterResponseInfo(uint32_t requestId)
{
    for (auto it = m_pendingReplies.begin(); it != m_pendingReplies.end(); ++it) {
        if (it->GetRequestId() == requestId) {
            m_pendingReplies.erase(it);
            return;
        }
    }
}

// Gives up the requests of one callback object. It must be called before that object is destroyed,
// because dispatchReply turns the recorded token back into a pointer and calls through it. Null
// removes nothing, as writeIpc makes no record for token 0.
void CIpcTransport::deregisterResponseInfo(IIpcResponseCB* responseCB)
{
    uint64_t token = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(responseCB));
    for (auto it = m_pendingReplies.begin(); it != m_pendingReplies.end();) {
        if (it->GetRequesterToken() == token) {
            // erase returns the element that follows; stepping the erased iterator instead would
            // be undefined.
            it = m_pendingReplies.erase(it);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------------------
// Reading: the read steps

long CIpcTransport::initiateIpcReads()
{
    // Client transports are refused because connectIpc has already started their reading, and a
    // second read would meet the one outstanding.
    if (m_pDepotCB == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT;
    }
    return initiateIpcReadsInternal();
}

long CIpcTransport::initiateIpcReadsInternal()
{
    if (m_pSocketTransport == nullptr) {
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // A buffer that is already there is kept, and Allocate then returns 0 without allocating
    // again.
    if (!m_pReadBuffer) {
        m_pReadBuffer = std::make_unique<CIpcReadBuffer>();
    }
    long rc = m_pReadBuffer->Allocate();
    if (rc != 0) {
        return rc;
    }
    // A burst gives whatever the socket holds, up to the buffer's room: the
    // header and body reads take their share of it.
    m_pSocketTransport->setPartialReadMode(true);
    resetHeaderRecord();
    return startIpcRead(m_header, CIpcMessage::HEADER_LENGTH, &m_headerRecord);
}

// Readies the record for the next header. With the old count left in place, addReadBytes would
// work out 26 + 26 = 52 against a total of 26 and refuse the read.
void CIpcTransport::resetHeaderRecord()
{
    m_headerRecord.pTarget = m_header;
    m_headerRecord.totalLength = CIpcMessage::HEADER_LENGTH;
    m_headerRecord.offset = 0;
    m_headerRecord.bytesHeld = 0;
}

// Connecting is done through connectTransport, whose return value is used directly, so this
// callback has no work to do and is logged as an error.
void CIpcTransport::OnTransportInitiateComplete(long /*result*/)
{
    APPLOG_RETURN_CODE('E', "CIpcTransport::OnTransportInitiateComplete", IPCTRANSPORT_ERROR_NOT_IMPLEMENTED);
}

// Writes go through writeSocketBlocking, so a write completion is not expected either.
void CIpcTransport::OnSocketWriteComplete(long /*result*/, unsigned char* /*buffer*/,
                                          uint32_t /*bytesTransferred*/, void* /*userContext*/)
{
    APPLOG_RETURN_CODE('E', "CIpcTransport::OnSocketWriteComplete", IPCTRANSPORT_ERROR_NOT_IMPLEMENTED);
}

void CIpcTransport::triggerImmediateRead()
{
    if (m_pSocketTransport != nullptr) {
        m_pSocketTransport->triggerImmediateRead();
    }
}

// Runs on the reactor thread. One read is outstanding at all times while
// connected: the header's, then (for a frame with a payload) its body's.
// Every failure ends the reading and reaches the owner exactly once.
void CIpcTransport::OnSocketReadComplete(long result, unsigned char* buffer, uint32_t bytesTransferred,
                                         void* userContext)
{
    // A completion delivered while the loop below runs must not start a second loop over m_read.
    if (m_bInReadCompletion) {
        // No burst is outstanding while the read steps run, so only a
        // failure can arrive here; it is reported like any other.
        if (result != 0) {
            reportReadFailure(result);
        }
        return;
    }
    // While this is set, startBurst may use the forms of reading that finish at once or wait for
    // the socket, and startIpcRead observes the frame budget. Both budgets start afresh with each
    // reactor step.
    m_bInReadCompletion = true;
    m_atOnceBudget = kAtOnceReadsPerStep;
    m_frameBudget = kFramesPerStep;
    onBurstComplete(result, buffer, bytesTransferred, userContext);
    // The read the burst ended, then each read the steps start that the
    // bytes already held end at once: a loop, however many frames wait.
    while (m_read.record != nullptr && m_read.ended) {
        // Copied and cleared first, because the handling starts the next read and startIpcRead
        // refuses that while m_read still has a record. With two 30-byte frames in one burst, the
        // loop runs four times: 26, 4, 26 and 4 bytes. The next header read then finds the buffer
        // empty and, unless a burst completes at once, ends the loop.
        CIpcRead ended = m_read;
        m_read = CIpcRead();
        handleReadCompletion(ended.result, ended.buffer, ended.done, ended.record);
    }
    m_bInReadCompletion = false;
}

// Takes one ended read to its conclusion: the bytes are counted, a full header is checked, and a
// whole frame is dispatched. Unless a body read was started, finishRead then cleans up and either
// reports the failure or begins the next header.
void CIpcTransport::handleReadCompletion(long result, unsigned char* buffer, uint32_t bytesTransferred,
                                         CIpcReadRecord* record)
{
    // Noted before a callback can run; finishRead compares it to see whether the link was closed
    // in between.
    const uint64_t link = m_linkGeneration;
    // The body record leaves the link with its read, so that a callback
    // closing the link does not free the frame it is handed.
    std::unique_ptr<CIpcReadRecord> bodyRecord;
    // Moved out of the member because closeSocketTransport resets m_pBodyRecord, which would free
    // the frame while the callback still uses it.
    if (record != nullptr && record == m_pBodyRecord.get()) {
        bodyRecord = std::move(m_pBodyRecord);
    }
    // A failed read was logged by the socket transport.
    long outcome = result;
    if (outcome == 0) {
        outcome = addReadBytes(record, buffer, bytesTransferred);
    }
    // Exactly 26 bytes means a header: a body record starts with 26 bytes held and is made only
    // for frames with a payload, so a completed body holds at least 27.
    if (outcome == 0 && record->bytesHeld == CIpcMessage::HEADER_LENGTH) {
        bool bodyReadStarted = false;
        outcome = onHeaderRead(*record, bodyReadStarted);
        if (bodyReadStarted) {
            // The header record stays full until it is reset for the next
            // header.
            return;
        }
    } else if (outcome == 0) {
        outcome = onBodyRead(*record);
    }
    finishRead(outcome, std::move(bodyRecord), link);
}

// Adds a read's bytes to its record after checking that they fit the frame. The bytes themselves
// are already in place; only the count changes.
long CIpcTransport::addReadBytes(CIpcReadRecord* record, const unsigned char* buffer,
                                 uint32_t bytesTransferred)
{
    if (record == nullptr || record->pTarget == nullptr || buffer == nullptr) {
        APPLOG_RETURN_CODE('E', "CIpcTransport::OnSocketReadComplete", IPCTRANSPORT_ERROR_NULL_POINTER);
        return IPCTRANSPORT_ERROR_NULL_POINTER;
    }
    // Summed in 64 bits so that large counts cannot wrap below the total. For a frame of 36 bytes
    // the body read gives 26 + 0 + 10 = 36, which just fits.
    if (static_cast<uint64_t>(record->bytesHeld) + record->offset + bytesTransferred > record->totalLength) {
        APPLOG_RETURN_CODE_MSG('E', "CIpcTransport::OnSocketReadComplete", GLOBAL_ERROR_BAD_PARAMETER,
                               "%u bytes held, %u read, frame of %u", record->bytesHeld, bytesTransferred,
                               record->totalLength);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    record->bytesHeld += bytesTransferred;
    return 0;
}

long CIpcTransport::onHeaderRead(CIpcReadRecord& record, bool& bodyReadStarted)
{
    bodyReadStarted = false;
    // The checks below look at m_header, so a different record that happens to hold 26 bytes must
    // not pass for a header.
    if (&record != &m_headerRecord) {
        APPLOG_RETURN_CODE('E', "CIpcTransport::OnSocketReadComplete", IPCTRANSPORT_ERROR_UNEXPECTED);
        return IPCTRANSPORT_ERROR_UNEXPECTED;
    }
    long rc = validateHeader();
    if (rc != 0) {
        return rc;
    }
    CIpcMessage& header = *reinterpret_cast<CIpcMessage*>(m_header);
    // The callback sees m_header itself here, which the next header read overwrites, so the
    // receiver must copy what it wants to keep.
    if (header.getFrameLength() == CIpcMessage::HEADER_LENGTH) {
        // No payload: the header buffer itself is the message.
        return dispatchFrame(header, true);
    }
    rc = continueIpcRead();
    // True tells handleReadCompletion to stop there: finishRead would start another header read
    // while the body's is in progress.
    bodyReadStarted = (rc == 0);
    return rc;
}

// The magic is checked first, then the header length, then the frame length, since the frame
// length is computed from the header length. A failure ends the reading: after a bad header there
// is no telling where the next frame starts.
long CIpcTransport::validateHeader() const
{
    const CIpcMessage& header = *reinterpret_cast<const CIpcMessage*>(m_header);
    if (header.getMagic() != CIpcMessage::MAGIC) {
        APPLOG_RETURN_CODE_MSG('E', "CIpcTransport::OnSocketReadComplete", IPCTRANSPORT_ERROR_BAD_ID_TAG,
                               "magic %08X", header.getMagic());
        return IPCTRANSPORT_ERROR_BAD_ID_TAG;
    }
    if (header.getHeaderLength() != CIpcMessage::HEADER_LENGTH) {
        // Nothing about the frame can be trusted when its header misstates
        // its own size: refused before anything is copied or read.
        APPLOG_RETURN_CODE_MSG('W', "CIpcTransport::OnSocketReadComplete",
                               IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH, "header length %u, expected %u",
                               static_cast<unsigned int>(header.getHeaderLength()),
                               static_cast<unsigned int>(CIpcMessage::HEADER_LENGTH));
        return IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH;
    }
    // The sum is 32 bits wide and so does not wrap at 65536. With a 26-byte header, a payload of
    // 65509 gives 65535 and passes, while 65510 gives 65536 and is refused.
    uint32_t frameLength = header.getFrameLength();
    if (frameLength > kMaxFrameLength) {
        APPLOG_RETURN_CODE_MSG('W', "CIpcTransport::OnSocketReadComplete",
                               IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH,
                               "Message too large (%u, maximum expected %u)", frameLength, kMaxFrameLength);
        return IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH;
    }
    return 0;
}

// Makes the frame that will hold header and payload, and starts the read of the payload behind the
// header. It relies on validateHeader having passed and on a total above 26, which buildIpcMessage
// insists on.
long CIpcTransport::continueIpcRead()
{
    uint32_t total = reinterpret_cast<const CIpcMessage*>(m_header)->getFrameLength();
    CIpcMessage* frame = nullptr;
    long rc = CIpcMessage::buildIpcMessage(frame, m_header, CIpcMessage::HEADER_LENGTH, total);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIpcMessage::buildIpcMessage", rc);
        return rc;
    }
    // The record owns the frame from here on. It starts at 26 bytes held because the header has
    // been copied in: for a total of 36 the read asks for 10, and the count then ends at 36.
    m_pBodyRecord.reset(
        new CIpcReadRecord{frame->getBytes(), total, 0, CIpcMessage::HEADER_LENGTH, CIpcMessagePtr(frame)});
    // A read that cannot start was logged where it failed.
    rc = startIpcRead(frame->getBytes() + CIpcMessage::HEADER_LENGTH, total - CIpcMessage::HEADER_LENGTH,
                      m_pBodyRecord.get());
    // Frees and wipes the frame, since no completion will come for a read that did not start.
    if (rc != 0) {
        m_pBodyRecord.reset();
    }
    return rc;
}

long CIpcTransport::onBodyRead(const CIpcReadRecord& record)
{
    // A body read that brought nothing leaves the count at 26 or below; the test comes first so
    // that this gets its own error code.
    if (record.bytesHeld < CIpcMessage::HEADER_LENGTH + 1u) {
        APPLOG_RETURN_CODE_MSG('E', "CIpcTransport::OnSocketReadComplete",
                               IPCTRANSPORT_ERROR_TOO_FEW_BYTES_READ, "%u bytes", record.bytesHeld);
        return IPCTRANSPORT_ERROR_TOO_FEW_BYTES_READ;
    }
    // The count is compared with the length in the frame's own header, so a short body is not
    // handed out as a message with zeros at its end.
    if (record.pFrame == nullptr || record.bytesHeld != record.pFrame->getFrameLength()) {
        APPLOG_RETURN_CODE_MSG('E', "CIpcTransport::OnSocketReadComplete",
                               IPCTRANSPORT_ERROR_MISMATCHED_BYTES_READ, "%u bytes held", record.bytesHeld);
        return IPCTRANSPORT_ERROR_MISMATCHED_BYTES_READ;
    }
    return dispatchFrame(*record.pFrame, false);
}

// The common end of a read after its callbacks. The order matters: first the frame is released,
// then the link is checked, and only then are members of that link touched.
void CIpcTransport::finishRead(long outcome, std::unique_ptr<CIpcReadRecord> bodyRecord, uint64_t link)
{
    // The callbacks have returned: they copied what they keep.
    bodyRecord.reset();
    // A link opened anew inside the callback already has its own header read outstanding; going on
    // would reset that read's record and start a second one.
    if (m_pSocketTransport == nullptr || m_linkGeneration != link) {
        // The link is gone (closed locally, perhaps opened again): nothing
        // more of it is read or reported.
        return;
    }
    resetHeaderRecord();
    // No further read is started after a failure, which is how the reading ends.
    if (outcome != 0) {
        reportReadFailure(outcome);
        return;
    }
    long rc = startIpcRead(m_header, CIpcMessage::HEADER_LENGTH, &m_headerRecord);
    // Reported straight to the main callback, because this failure comes from starting a read and
    // not from one that completed.
    if (rc != 0) {
        m_pMainCB->OnIpcMessageReceived(rc, nullptr, m_pContext);
    }
}

// ---------------------------------------------------------------------------
// Reading: the bursts under the reads

long CIpcTransport::startIpcRead(unsigned char* buffer, uint32_t length, CIpcReadRecord* record)
{
    // Starts a read of length bytes, the way the read steps see it; the socket may not be touched
    // at all. On success the read has either ended already, with m_read.ended set, or waits for a
    // burst. Its completion is not handled here: the loop in OnSocketReadComplete picks it up,
    // which keeps many waiting frames from nesting calls.
    if (m_pSocketTransport == nullptr || !m_pReadBuffer) {
        return IPCTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // A single m_read describes the read in progress, so a second one would overwrite its target
    // and count.
    if (m_read.record != nullptr) {
        return SOCKETTRANSPORT_ERROR_MULTIPLE_READS;
    }
    m_read = CIpcRead();
    m_read.buffer = buffer;
    m_read.length = length;
    m_read.record = record;
    long rc = 0;
    // If 40 small frames came in one burst, 32 are handed over in this step and the other 8 after
    // the reactor's next turn. With nothing held there is nothing to postpone, and the read goes
    // on to the socket as usual.
    if (m_bInReadCompletion && m_frameBudget == 0 && m_pReadBuffer->HeldLength() != 0) {
        // This step has handed over its share of frames: the bytes held
        // are taken on the next reactor step, after the other events. The
        // socket is not read for it.
        rc = m_pSocketTransport->readSocketNextStep(buffer, length, record);
    } else {
        rc = fillIpcRead();
    }
    if (rc != 0) {
        // Cleared so that a failed start does not block the next one as a read in progress.
        m_read = CIpcRead();
    }
    return rc;
}

// Serves the current read from the bytes held and asks for bursts until it is full or has to wait.
// A return of 0 covers both cases; m_read.ended tells them apart.
long CIpcTransport::fillIpcRead()
{
    for (;;) {
        // Continues where the last take stopped. With 10 bytes held, a header read takes 10; a
        // burst of 40 then supplies the missing 16 and leaves 24 for the reads that follow.
        m_read.done += m_pReadBuffer->TakeBytes(m_read.buffer + m_read.done, m_read.length - m_read.done);
        if (m_read.done == m_read.length) {
            m_read.ended = true;
            return 0;
        }
        // The read buffer is empty: the next burst has all of its room.
        bool completed = false;
        uint32_t transferred = 0;
        long rc = startBurst(completed, transferred);
        // A burst that is still under way returns 0 with the read unfinished; onBurstComplete
        // resumes the filling when it arrives.
        if (rc != 0 || !completed) {
            return rc;
        }
        rc = takeBurst(transferred);
        if (rc != 0) {
            return rc;
        }
    }
}

// Picks the kind of socket read for the next burst. The current read's record goes along as the
// context, by which onBurstComplete recognises its burst. completed becomes true only when the
// bytes are there on return, and transferred then gives their number.
long CIpcTransport::startBurst(bool& completed, uint32_t& transferred)
{
    completed = false;
    transferred = 0;
    unsigned char* room = m_pReadBuffer->Room();
    uint32_t length = m_pReadBuffer->RoomLength();
    // Outside a read step, as for the first header of a connected client, no loop is running to
    // pick up a read that ends at once, so the ordinary form is used.
    if (!m_bInReadCompletion) {
        return m_pSocketTransport->readSocket(room, length, m_read.record);
    }
    if (!m_bLastBurstFilled) {
        // The last burst emptied the socket: an immediate attempt would only
        // find nothing.
        return m_pSocketTransport->readSocketWhenReadable(room, length, m_read.record);
    }
    // After 64 attempts in one step the ordinary read is used, so that a peer that sends without
    // pause cannot hold the reactor in this loop.
    if (m_atOnceBudget == 0) {
        return m_pSocketTransport->readSocket(room, length, m_read.record);
    }
    --m_atOnceBudget;
    return m_pSocketTransport->readSocketAtOnce(room, length, m_read.record, completed, transferred);
}

long CIpcTransport::takeBurst(uint32_t bytesTransferred)
{
    // Taken before AddBytes, which shrinks the room; the comparison below needs the size that the
    // burst was offered.
    uint32_t room = m_pReadBuffer->RoomLength();
    long rc = m_pReadBuffer->AddBytes(bytesTransferred);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CIpcTransport::OnSocketReadComplete", rc, "%u bytes read, room for %u",
                               bytesTransferred, room);
        return rc;
    }
    // An empty burst, such as one that just resumes bytes already held, says nothing about the
    // socket and leaves the flag alone. Otherwise, with a room of 65536, a burst of 65536 sets it
    // and one of 300 clears it.
    if (bytesTransferred != 0) {
        // A burst that filled its room may have left bytes behind.
        m_bLastBurstFilled = bytesTransferred == room;
    }
    return 0;
}

// Feeds a completed burst into the read that waits for it. It dispatches nothing itself: it fills
// m_read or marks it as ended, and the loop in OnSocketReadComplete does the rest.
void CIpcTransport::onBurstComplete(long result, const unsigned char* buffer, uint32_t bytesTransferred,
                                    void* userContext)
{
    // The context must be the record of a read that is still waiting; otherwise the bytes would be
    // counted for the wrong target. The failure is reported directly, as there is no read to carry
    // it.
    if (m_read.record == nullptr || m_read.ended || userContext != m_read.record) {
        // Not a burst of the read in progress.
        long outcome = result;
        if (outcome == 0) {
            outcome =
                userContext == nullptr ? IPCTRANSPORT_ERROR_NULL_POINTER : IPCTRANSPORT_ERROR_UNEXPECTED;
            APPLOG_RETURN_CODE('E', "CIpcTransport::OnSocketReadComplete", outcome);
        }
        reportReadFailure(outcome);
        return;
    }
    // A failed burst was logged by the socket transport and ends the read
    // with the bytes it had, as a failed stream read would.
    long rc = result;
    if (rc == 0 && buffer == nullptr) {
        rc = IPCTRANSPORT_ERROR_NULL_POINTER;
        APPLOG_RETURN_CODE('E', "CIpcTransport::OnSocketReadComplete", rc);
    }
    if (rc == 0) {
        rc = takeBurst(bytesTransferred);
    }
    // A burst may bring less than the read needs, in which case fillIpcRead asks for another and
    // the read stays open.
    if (rc == 0) {
        rc = fillIpcRead();
    }
    if (rc != 0) {
        // A failed read counts as ended too, so that its code takes the normal way through
        // handleReadCompletion to finishRead.
        m_read.ended = true;
        m_read.result = rc;
    }
}

void CIpcTransport::reportReadFailure(long outcome)
{
    if (m_pSocketTransport == nullptr || outcome == SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED) {
        // The link is gone or going (closed locally): there is nothing to
        // read or report any more.
        return;
    }
    // A client waiting for its grant learns of the failure through the negotiation callback, with
    // an empty result. The flag is cleared before the call, so a later failure goes to the main
    // callback.
    if (m_bNegotiationPending && m_pClientCB != nullptr) {
        m_bNegotiationPending = false;
        m_pClientCB->OnNegotiateMessageTypesComplete(outcome, 0, std::string(), 0, 0, m_pContext);
        return;
    }
    m_pMainCB->OnIpcMessageReceived(outcome, nullptr, m_pContext);
}

// Sends a whole frame to whoever is to receive it. A return of 0 lets finishRead start the next
// header read; another code ends the reading and is reported there. The frame is valid only during
// the callback.
long CIpcTransport::dispatchFrame(CIpcMessage& frame, bool headerOnly)
{
    // More frames can come after the budget is used up, when the read buffer was empty and a new
    // burst completes at once. The test keeps the count at zero, the value startIpcRead looks for.
    if (m_frameBudget != 0) {
        --m_frameBudget;
    }
    IPC_MESSAGE_ID id = frame.getMessageId();
    if (id == MESSAGE_ID_IPC_CLOSING) {
        if (!headerOnly) {
            APPLOG_RETURN_CODE_MSG('E', "CIpcTransport::dispatchFrame", IPCTRANSPORT_ERROR_UNEXPECTED,
                                   "closing message with a payload");
            return IPCTRANSPORT_ERROR_UNEXPECTED;
        }
        // Makes terminateIpcConnection leave out its own closing message. The code returned below
        // is not a fault of the link but the way the owner hears of the close.
        m_bPeerClosing = true;
        APPLOG_DEBUG('I', "The peer is closing the IPC link");
        return IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN;
    }
    if (id == MESSAGE_ID_MESSAGE_TYPE_BITMAP) {
        return dispatchNegotiation(frame);
    }
    // Requests and plain messages are not matched against the pending records; those are for
    // replies.
    if (!frame.isResponse()) {
        m_pMainCB->OnIpcMessageReceived(0, &frame, m_pContext);
        return 0;
    }
    return dispatchReply(frame);
}

// Reads a negotiation message and passes it to the side this transport plays. The bitmap is
// required, and a frame without it ends the reading.
long CIpcTransport::dispatchNegotiation(CIpcMessage& frame)
{
    long rc = 0;
    CMessageTypeBitmapTlv message(rc, frame);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::CMessageTypeBitmapTlv", rc);
        return rc;
    }
    unsigned int bitmap = 0;
    rc = message.GetMessageTypeBitmap(bitmap);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::GetMessageTypeBitmap", rc);
        return rc;
    }
    // The rest may be absent.
    std::string name;
    // These defaults are what the callback gets for an attribute that is absent. Only
    // TLV_ERROR_NO_ATTRIBUTE counts as absent; another error refuses the message.
    unsigned int policy = 0;
    bool notification = false;
    unsigned int registrations = 0;
    rc = message.GetApplicationName(name);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        APPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::GetApplicationName", rc);
        return rc;
    }
    rc = message.GetActiveClientPolicy(policy);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        APPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::GetActiveClientPolicy", rc);
        return rc;
    }
    rc = message.GetNotificationFlag(notification);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        APPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::GetNotificationFlag", rc);
        return rc;
    }
    rc = message.GetNumSameAppRegistration(registrations);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        APPLOG_RETURN_CODE('E', "CMessageTypeBitmapTlv::GetNumSameAppRegistration", rc);
        return rc;
    }

    // A notification concerns another application, so it changes neither m_grantedBitmap nor the
    // pending flag of this link's own negotiation.
    if (notification) {
        if (m_pClientCB != nullptr) {
            m_pClientCB->OnOtherApplicationNegotiation(bitmap, name, m_pContext);
        } else {
            APPLOG_RETURN_CODE_MSG('W', "CIpcTransport::dispatchNegotiation", IPCTRANSPORT_ERROR_UNEXPECTED,
                                   "Bitmap message notification received by a Depot transport");
        }
        return 0;
    }
    if (m_pClientCB != nullptr) {
        // The state is updated before the callback, which may then already use the link, or close
        // it and have these values reset.
        m_grantedBitmap = bitmap;
        m_bNegotiationPending = false;
        m_pClientCB->OnNegotiateMessageTypesComplete(0, bitmap, name, policy, registrations, m_pContext);
    } else if (m_pDepotCB != nullptr) {
        // The depot callback gets the whole frame instead of the parsed values and can answer
        // through sendMessageTypes.
        m_pDepotCB->OnNegotiateMessageTypesRequest(frame, m_pContext);
    }
    return 0;
}

// Delivers a reply to its requester. The record is used up before the callback runs, so the
// callback may send new requests or withdraw others without disturbing a search in
// m_pendingReplies.
long CIpcTransport::dispatchReply(CIpcMessage& frame)
{
    uint64_t token = frame.getRequesterToken();
    uint32_t requestId = frame.getRequestId();
    // Only a token this transport itself sent, with the id it gave the
    // request, is ever turned back into a callback.
    if (takePendingReply(token, requestId) != 0) {
        APPLOG_RETURN_CODE_MSG(
            'W', "CIpcTransport::dispatchReply", IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND,
            "reply id %u to request %u dropped", static_cast<unsigned int>(frame.getMessageId()), requestId);
        // An unmatched reply, for instance to a request given up through deregisterResponseInfo,
        // is no fault of the link, so the reading goes on.
        return 0;
    }
    if (token == CIpcResponseInfo::TOKEN_MAIN_CALLBACK) {
        m_pMainCB->OnIpcMessageReceived(0, &frame, m_pContext);
    } else {
        // The token is an address that this process put into the request, so the object behind it
        // must still exist at this point.
        IIpcResponseCB* requester = reinterpret_cast<IIpcResponseCB*>(static_cast<uintptr_t>(token));
        requester->OnIpcResponseReceived(&frame);
    }
    return 0;
}
