#pragma once
// One end of the local IPC link to the agent service. The client end (owned
// by the agent link) connects to 127.0.0.1 on the agent's depot port,
// negotiates the message types it wants, reads each frame header first and
// body second, hands each message to its owner, routes replies to the
// requester recorded in the request, and writes frames with blocking
// writes. The depot end is the same class built around an accepted socket.
//
// Under the header and body reads the socket is read in bursts: one system
// call takes whatever the socket holds into a read buffer, and the reads
// take their bytes from there. A read still completes only whole, or with
// the socket's failure, as a plain stream read would.
//
// Everything runs on the thread of the transport's execution context: reads
// and callbacks inside its reactor step, writes and negotiation calls from
// the same thread. Only the request-id generator is shared between
// transports, under sm_reqMsgIdGeneratorLock.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/IPC/IIpcTransportCB.h"
#include "Common/IPC/IpcDepot.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/IPC/ISocketTransportCB.h"
#include "Common/Utility/ExecutionContext.h"
#include "Common/Utility/ManualLock.h"

class CIPCTLV;
class CIpcReadBuffer;
class CTcpTransport;
class IIpcResponseCB;
struct CAcceptedSocketInfo;

class CIpcTransport : public ISocketTransportCB {
public:
    // Client end.
    CIpcTransport(long& result, IIpcTransportCB* callback, void* context);
    // Depot end, around an accepted socket; reads start with initiateIpcReads.
    CIpcTransport(long& result, CAcceptedSocketInfo& acceptedSocket, IIpcTransportDepotCB* callback,
                  void* context);

    void OnTransportInitiateComplete(long result) override;
    void OnSocketReadComplete(long result, unsigned char* buffer, uint32_t bytesTransferred,
                              void* userContext) override;
    void OnSocketWriteComplete(long result, unsigned char* buffer, uint32_t bytesTransferred,
                               void* userContext) override;
    // Closes the socket without a closing message and without callbacks.
    ~CIpcTransport() override;

    CIpcTransport(const CIpcTransport&) = delete;
    CIpcTransport& operator=(const CIpcTransport&) = delete;

    // Blocks the calling thread for the connect. Port 0 takes the depot's
    // port. The listener must belong to the expected agent account.
    long connectIpc(CExecutionContext::INSTANCE_ID instanceId, IPCDEPOT_ID depotId, uint16_t port);
    long negotiateMessageTypes(uint32_t bitmap, const std::string& applicationName, uint32_t operatingMode);
    long sendMessageTypes(bool notification, uint32_t bitmap, const std::string& applicationName,
                          uint32_t activeClientPolicy, uint32_t numSameAppRegistrations);
    // A request (not a response, token not 0) gets a fresh request id and a
    // pending record; requestId receives the frame's request id.
    long writeIpc(CIpcMessage& ipcMessage, uint32_t* requestId);
    long initiateIpcReads();
    long initiateIpcReadsInternal();
    // Sends the closing message (unless the peer sent one) and closes; the
    // object can connect again afterwards.
    long terminateIpcConnection();

    long verifyResponseInfo(const CIpcResponseInfo& responseInfo);
    void deregisterResponseInfo(uint32_t requestId);
    void deregisterResponseInfo(IIpcResponseCB* responseCB);

    uint32_t getGrantedBitmap() const { return m_grantedBitmap; }
    bool isConnected() const { return m_pSocketTransport != nullptr; }
    // True while this transport is inside its read completion (and so inside
    // any callback it makes from there): it must not be deleted then.
    bool isInReadCompletion() const { return m_bInReadCompletion; }
    // Lets a read that waits for data retry at once on the next reactor step.
    void triggerImmediateRead();

    // The account the agent service runs as; a listener owned by anyone else
    // is refused. Set at build time (VPN_AGENT_UID), changeable for tests.
    static void SetExpectedAgentUid(uid_t uid);
    static uid_t GetExpectedAgentUid();
    // Test seam: the build's agent account and the first request id again.
    static void ResetForTesting();

    // Request ids are unique across the process: 1 first, never 0.
    static uint32_t sm_requestMsgIdGenerator;
    static CManualLock sm_reqMsgIdGeneratorLock;

private:
    // One header or body read in progress. The header record is the
    // transport's own, over m_header; a body record is made for each frame
    // with a payload and owns that frame.
    struct CIpcReadRecord {
        unsigned char* pTarget;
        uint32_t totalLength;  // of the whole frame
        uint32_t offset;  // always 0 here
        uint32_t bytesHeld;
        CIpcMessagePtr pFrame;  // null in the header record
    };

    // A header or body read as the read steps see it: length bytes into
    // buffer for record. It ends whole, or with a failure and the bytes it
    // got; until then it gathers bursts from the read buffer.
    struct CIpcRead {
        unsigned char* buffer = nullptr;
        uint32_t length = 0;
        uint32_t done = 0;
        CIpcReadRecord* record = nullptr;  // null while no read is outstanding
        // Ended and waiting for OnSocketReadComplete's loop to hand it to
        // the read steps, with this result.
        bool ended = false;
        long result = 0;
    };

    // The read steps.
    void resetHeaderRecord();
    // Starts the read of length bytes into buffer for record. Bytes already
    // in the read buffer are taken first; a read they complete ends at once
    // and is handed to the read steps by OnSocketReadComplete's loop, not
    // by recursion. A failure to start is returned, as readSocket's is.
    long startIpcRead(unsigned char* buffer, uint32_t length, CIpcReadRecord* record);
    // One ended read: the read steps from the bytes it brought to the next
    // read or the report of the outcome.
    void handleReadCompletion(long result, unsigned char* buffer, uint32_t bytesTransferred,
                              CIpcReadRecord* record);
    long addReadBytes(CIpcReadRecord* record, const unsigned char* buffer, uint32_t bytesTransferred);
    // Header state: a full header handles a payload-less frame at once, or
    // starts the body read (bodyReadStarted).
    long onHeaderRead(CIpcReadRecord& record, bool& bodyReadStarted);
    // Magic, header length and frame size of the header just read.
    long validateHeader() const;
    // Builds the full-length frame from the header and its body record,
    // and starts reading the body into it.
    long continueIpcRead();
    // Body state: the body record holds the whole frame.
    long onBodyRead(const CIpcReadRecord& record);
    // After the callbacks: frees the body (they copied what they keep),
    // then starts the next header read or reports the outcome, once.
    void finishRead(long outcome, std::unique_ptr<CIpcReadRecord> bodyRecord, uint64_t link);

    // The bursts under the reads.
    // Takes what the read buffer holds into the outstanding read and reads
    // bursts while it is short and the socket gives them at once; a burst
    // that must wait for the socket stays outstanding, with the read's
    // record as its user context. Sets the read ended once it is whole; a
    // burst that cannot start is returned.
    long fillIpcRead();
    // Starts one burst read of the socket into the read buffer's room. Inside
    // a read completion a burst after one that filled the buffer is taken at
    // once while the step's budget lasts (completed, transferred; nothing is
    // called back), and one after a shorter burst waits for the reactor
    // before its first system call.
    long startBurst(bool& completed, uint32_t& transferred);
    // A burst of bytesTransferred bytes was written at the read buffer's room.
    long takeBurst(uint32_t bytesTransferred);
    // The socket's completion of a burst: its bytes go on to the read in
    // progress; a failure ends that read.
    void onBurstComplete(long result, const unsigned char* buffer, uint32_t bytesTransferred,
                         void* userContext);

    // Connecting: the socket transport connected to the agent's port, then
    // (once the listener's owner is checked) linger and the first read.
    long connectToAgent(CExecutionContext::INSTANCE_ID instanceId, IPCDEPOT_ID depotId, uint16_t port);
    long checkAgentOwner();
    long startLink();
    void disableSendDelay();

    // Reports a failed read to the owner, once.
    void reportReadFailure(long outcome);
    // Removes the oldest pending record of the token and request id;
    // IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND (unlogged) when none.
    long takePendingReply(uint64_t token, uint32_t requestId);
    // Handles a complete frame; returns the outcome.
    long dispatchFrame(CIpcMessage& frame, bool headerOnly);
    long dispatchNegotiation(CIpcMessage& frame);
    long dispatchReply(CIpcMessage& frame);
    // The one teardown of a link: closes the socket transport without a
    // closing message (the outstanding read ends in a completion that calls
    // no owner), frees a half-read frame, wipes what the read buffer holds
    // and resets the link state. Returns terminateConnection's result, 0
    // when not connected.
    long closeSocketTransport();
    // Serialises message and writes the frame at once on the caller's
    // thread; a failure (logged by the callee) is returned.
    long writeMessageBlocking(const CIPCTLV& message);

    std::unique_ptr<CTcpTransport> m_pSocketTransport;  // null while not connected
    IIpcTransportBaseCB* m_pMainCB;  // not owned
    IIpcTransportCB* m_pClientCB;  // not owned; null at a depot end
    IIpcTransportDepotCB* m_pDepotCB;  // not owned; null at a client end
    uint32_t m_grantedBitmap;
    void* m_pContext;  // not owned, handed to every callback
    unsigned char m_header[CIpcMessage::HEADER_LENGTH];
    CIpcReadRecord m_headerRecord;
    // The body read in progress, with its frame.
    std::unique_ptr<CIpcReadRecord> m_pBodyRecord;
    CIpcRead m_read;
    // What the last burst gave and the reads have not taken; made when
    // reading starts.
    std::unique_ptr<CIpcReadBuffer> m_pReadBuffer;
    // The last burst filled the read buffer's room: more may wait.
    bool m_bLastBurstFilled;
    bool m_bPeerClosing;
    bool m_bNegotiationPending;
    bool m_bInReadCompletion;
    // Changes whenever the link closes, so that a read completion can tell
    // that a callback closed it.
    uint64_t m_linkGeneration;
    // Bursts still allowed to be read at once in this reactor step, and
    // frames still allowed to be handed over; then the reactor gets its
    // turn, so that a busy peer cannot starve other events.
    unsigned int m_atOnceBudget;
    unsigned int m_frameBudget;
    // One record per request written and not yet answered, oldest first;
    // held by value, so a request costs no allocation once the vector has
    // grown to the number of requests in flight.
    std::vector<CIpcResponseInfo> m_pendingReplies;

    static uid_t sm_expectedAgentUid;
};
