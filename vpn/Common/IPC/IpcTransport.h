#pragma once
// One end of the local IPC link to the agent service. The client end (owned
// by the agent link) connects to 127.0.0.1 on the agent's depot port,
// negotiates the message types it wants, reads what the socket holds into
// its own buffer and cuts the frames from it, hands each message to its
// owner, routes replies to the requester recorded in the request, and writes
// frames with blocking writes. The depot end is the same class built around
// an accepted socket.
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
class CIpcFrameCutter;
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
    // How the next read starts. After a read that filled its room more
    // bytes may wait: they are taken at once while the step's budget lasts.
    // After a shorter read the socket was drained: the read waits for the
    // reactor before its first system call. With whole frames still held
    // (the step's frame budget ran out) the read completes with no bytes on
    // the next reactor step, which hands them over.
    enum READ_START
    {
        READ_START_FRESH,
        READ_START_DRAINED,
        READ_START_MAY_HAVE_MORE,
        READ_START_HELD_FRAMES
    };
    // Starts the read into the cutter's room. A read taken at
    // once sets completed and transferred and calls nothing back.
    long startRead(READ_START how, bool& completed, uint32_t& transferred);
    // The body of OnSocketReadComplete: hands over the frames the read
    // completed and starts the next read, taking waiting bytes at once.
    void handleReadCompletion(long result, uint32_t bytesTransferred);
    // Hands the whole frames the cutter holds to dispatchFrame, while the
    // frame budget lasts, then compacts the cutter. framesLeft tells that
    // frames still wait. A callback that closes
    // the link ends it early (the buffer is no longer this link's).
    long dispatchHeldFrames(bool& framesLeft);
    // Drops the cutter (which wipes what it holds), or keeps it in
    // m_pRetiredCutter while a read completion may still look at a frame
    // of it.
    void releaseCutter();

    // Connecting: the socket transport connected to the agent's port, then
    // (once the listener's owner is checked) linger and the first read.
    long connectToAgent(CExecutionContext::INSTANCE_ID instanceId, IPCDEPOT_ID depotId, uint16_t port);
    long checkAgentOwner();
    long startLink();
    void disableSendDelay();

    // Logs the fault of a header the cutter refused.
    static void logHeaderFault(long fault, const unsigned char* bytes);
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
    // no owner), wipes what the read buffer holds and resets the link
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
    // What the socket gave and was not handled yet; made when reading
    // starts (no frame is allocated for a read).
    std::unique_ptr<CIpcFrameCutter> m_pCutter;
    // The cutter of a link closed by a callback inside a read completion,
    // which may still be reading a frame of it: released when the
    // completion ends.
    std::unique_ptr<CIpcFrameCutter> m_pRetiredCutter;
    bool m_bPeerClosing;
    bool m_bNegotiationPending;
    bool m_bInReadCompletion;
    // Changes whenever the link closes, so that a read completion can tell
    // that a callback closed it.
    uint64_t m_linkGeneration;
    // Reads still allowed to finish at once in this reactor step, and frames
    // still allowed to be handed over; then the reactor gets its turn, so
    // that a busy peer cannot starve other events.
    unsigned int m_atOnceBudget;
    unsigned int m_frameBudget;
    // One record per request written and not yet answered, oldest first;
    // held by value, so a request costs no allocation once the vector has
    // grown to the number of requests in flight.
    std::vector<CIpcResponseInfo> m_pendingReplies;

    static uid_t sm_expectedAgentUid;
};
