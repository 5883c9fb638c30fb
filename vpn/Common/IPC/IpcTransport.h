#pragma once
// One end of the local IPC link to the agent service. The client end (owned
// by the agent link) connects to 127.0.0.1 on the agent's depot port,
// negotiates the message types it wants, reads frames header first and body
// second, hands each message to its owner, routes replies to the requester
// recorded in the request, and writes frames with blocking writes. The depot
// end is the same class built around an accepted socket.
//
// Everything runs on the thread of the transport's execution context: reads
// and callbacks inside its reactor step, writes and negotiation calls from
// the same thread. Only the request-id generator is shared between
// transports, under sm_reqMsgIdGeneratorLock.

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "Common/IPC/IIpcTransportCB.h"
#include "Common/IPC/IpcDepot.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/ISocketTransportCB.h"
#include "Common/Utility/ExecutionContext.h"
#include "Common/Utility/ManualLock.h"

class CIPCTLV;
class CIpcResponseInfo;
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

    // Request ids are unique across the process: 1 first, never 0.
    static uint32_t sm_requestMsgIdGenerator;
    static CManualLock sm_reqMsgIdGeneratorLock;

private:
    // One read in progress: the header (into m_header) or a frame's body.
    struct CIpcReadRecord {
        unsigned char* pTarget;
        uint32_t totalLength;
        uint32_t offset;
        uint32_t bytesHeld;
        CIpcMessage* pFrame;  // owned for a body read, null for the header
    };

    void resetHeaderRecord();

    // Starts the read of length bytes into buffer for record. Inside a read
    // completion (on the reactor thread) bytes already waiting are taken at
    // once and queued in m_readyRead, for OnSocketReadComplete's loop to
    // handle next: no round through the reactor, and no recursion however
    // many frames wait. Otherwise the read completes through the reactor.
    long startRead(unsigned char* buffer, uint32_t length, CIpcReadRecord* record);
    // One read completion: the body of OnSocketReadComplete.
    void handleReadCompletion(long result, unsigned char* buffer, uint32_t bytesTransferred,
                              void* userContext);
    // Drops a read taken at once but not handled yet (the link is closing).
    void dropReadyRead();

    // Connecting: the socket transport connected to the agent's port, then
    // (once the listener's owner is checked) linger and the first read.
    long connectToAgent(CExecutionContext::INSTANCE_ID instanceId, IPCDEPOT_ID depotId, uint16_t port);
    long checkAgentOwner();
    long startLink();

    // The steps of a read completion; each failure is logged and returned
    // as the outcome.
    long addReadBytes(CIpcReadRecord* record, const unsigned char* buffer, uint32_t bytesTransferred);
    // Magic, header length and frame size of the header just read.
    long validateHeader() const;
    // A full header: handles a payload-less frame at once, or starts the
    // body read (bodyReadStarted) for a frame with a payload.
    long onHeaderRead(const CIpcReadRecord& record, bool& bodyReadStarted);
    long onBodyRead(const CIpcReadRecord& record);
    // Frees the body (the callbacks have returned), then starts the next
    // header read or reports the outcome to the owner, once.
    void finishRead(long outcome, CIpcReadRecord* bodyRecord);
    // Builds the frame for the payload and starts reading the body into it.
    long continueIpcRead();
    // Handles a complete frame; returns the outcome.
    long dispatchFrame(CIpcMessage& frame, bool headerOnly);
    long dispatchNegotiation(CIpcMessage& frame);
    long dispatchReply(CIpcMessage& frame);
    // The one teardown of a link: closes the socket transport without a
    // closing message (an unfinished body read frees its frame in the
    // completion this delivers, which calls no owner) and resets the link
    // state. Returns terminateConnection's result, 0 when not connected.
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
    bool m_bPeerClosing;
    bool m_bNegotiationPending;
    bool m_bInReadCompletion;
    // A read finished by startRead and waiting for the completion loop.
    struct CReadyRead {
        bool ready;
        unsigned char* buffer;
        uint32_t bytesTransferred;
        CIpcReadRecord* record;
    };
    CReadyRead m_readyRead;
    // Reads still allowed to finish at once in this reactor step; then the
    // reactor gets its turn, so that a busy peer cannot starve other events.
    unsigned int m_atOnceBudget;
    // One record per request written and not yet answered.
    std::list<std::unique_ptr<CIpcResponseInfo>> m_pendingReplies;

    static uid_t sm_expectedAgentUid;
};
