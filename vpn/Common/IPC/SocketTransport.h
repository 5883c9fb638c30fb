#pragma once
// One BSD socket driven by the event-list reactor of one execution context.
// It connects synchronously (or is built around an accepted socket), keeps
// one outstanding read and a queue of writes, and reports every completion
// to its owner through ISocketTransportCB on the reactor's thread. A
// blocking write bypasses the queue. The protocol flavours (CTcpTransport,
// CUdpTransport, CTcpListenTransport) supply the actual transfers.
//
// No lock: a transport belongs to the thread that runs its execution
// context's reactor. Connects, reads, queued writes, termination and every
// completion happen there.

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/IPC/ISocketTransportCB.h"
#include "Common/IPC/SocketSupport.h"
#include "Common/Utility/ExecutionContext.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/Timer.h"

class CCEvent;
class CIPAddr;
struct CAcceptedSocketInfo;
struct CPacketMetaData;

enum SOCKTYPE
{
    SOCKTYPE_TCP = 1,  // SOCK_STREAM, protocol 6
    SOCKTYPE_UDP = 2,  // SOCK_DGRAM, protocol 17
    SOCKTYPE_STREAM = 99,  // SOCK_STREAM, protocol 0
    SOCKTYPE_SEQPACKET = 100  // SOCK_SEQPACKET, protocol 0
};

// One read or write request. The buffer is the caller's; a context whose
// buffer is null is idle.
class CSockDataCtx {
public:
    explicit CSockDataCtx(bool partial);
    virtual ~CSockDataCtx();

    // Makes the context idle; the partial flag stays.
    void Clear();
    // Starts a request over the whole buffer.
    void Fill(unsigned char* buffer, uint32_t length, void* userContext);

    unsigned char* m_pBuffer;
    void* m_pUserContext;
    uint32_t m_requestedLength;
    uint32_t m_bytesTransferred;
    // Complete after any data instead of the whole length.
    bool m_bPartial;
    uint32_t m_bytesRemaining;
    // m_pBuffer + m_bytesTransferred.
    unsigned char* m_pCursor;
};

class CSocketTransport : public ITimerCB {
public:
    CSocketTransport(long& result, CExecutionContext::INSTANCE_ID instanceId, SOCKTYPE socketType,
                     ISocketTransportCB* callback);
    // Takes over an accepted socket. On failure the record's descriptor is
    // left to the accepting side, which closes it.
    CSocketTransport(long& result, CAcceptedSocketInfo& acceptedSocket, ISocketTransportCB* callback);

    // The transport starts no timer.
    void OnTimerExpired(void* context, unsigned long id) override;
    // Closes the socket without shutdown and without delivering completions.
    ~CSocketTransport() override;

    CSocketTransport(const CSocketTransport&) = delete;
    CSocketTransport& operator=(const CSocketTransport&) = delete;

    virtual long initiateTransport();
    virtual long terminateConnection();
    virtual long readSocket(unsigned char* buffer, uint32_t length, void* userContext);
    virtual long writeSocket(unsigned char* buffer, uint32_t length, void* userContext);
    // Starts a read like readSocket, but when the bytes are already there it
    // finishes on the caller's thread and calls nothing back: completed is
    // set and transferred holds the count. Otherwise the read stays
    // outstanding and completes through the reactor, as readSocket's does.
    // Meant for an owner that is already inside a read completion on the
    // reactor thread: it spares a round through the reactor per read.
    long readSocketAtOnce(unsigned char* buffer, uint32_t length, void* userContext, bool& completed,
                          uint32_t& transferred);
    // Starts a read like readSocket whose first system call waits until the
    // reactor finds the socket readable: for an owner that has just drained
    // the socket, readSocket's immediate attempt would only find nothing.
    long readSocketWhenReadable(unsigned char* buffer, uint32_t length, void* userContext);
    // Starts a partial read that completes with no bytes on the next reactor
    // step without reading: for an owner that still holds data to handle
    // but leaves other events their turn first.
    long readSocketNextStep(unsigned char* buffer, uint32_t length, void* userContext);
    virtual void SetSynchronousTransportMode(bool synchronous);
    // How long a blocking write may take in all: the local agent takes every
    // frame as it comes, so a write still waiting after this means it has
    // stopped reading, and the writing thread must come back to fail the link.
    static constexpr uint32_t kBlockingWriteBoundMs = 30000;

    // Writes every byte before returning, on the caller's thread; past the
    // bound (setBlockingWriteBoundMs) it gives up with SOCKETTRANSPORT_ERROR_WRITE.
    virtual long writeSocketBlocking(const unsigned char* buffer, uint32_t length) = 0;
    // One transfer step for the context (see the flavours).
    virtual long internalReadSocket(CSockDataCtx* context) = 0;
    virtual long internalWriteSocket(CSockDataCtx* context) = 0;
    // Runs just before the connect.
    virtual long preSocketConnectionProcessing();

    // Blocks the caller until the system reports the connect's outcome.
    long connectTransport(const CIPAddr& remoteAddress, uint16_t remotePort, const CIPAddr* localAddress,
                          uint16_t localPort, const std::string& interfaceName);
    long closeConnection(bool shutdownFirst);

    void setPartialReadMode(bool partial);
    // Replaces kBlockingWriteBoundMs for this transport's blocking writes
    // (a test's short bound); set before writing, on the writing thread. It
    // outlives a termination.
    void setBlockingWriteBoundMs(uint32_t boundMs) { m_blockingWriteBoundMs = boundMs; }
    void SetInlineCompleteMode(bool inlineComplete);
    // When the reactor finds the socket readable for a waiting read, it
    // completes the read in that same step instead of signalling itself
    // for the next one. Completions still run on the reactor thread only.
    void SetCompleteReadsInReactor(bool complete) { m_bCompleteReadsInReactor = complete; }
    long setLingerMode(bool on, uint32_t seconds);
    long setBufferSize(uint32_t sendSize, uint32_t receiveSize);
    long setMaxBufferSize(int option, uint32_t size, const std::string& label);
    long disableSigPipe();
    long setDiffServ(const CPacketMetaData* metaData);
    void setDSCPPreservationAllowed(bool allowed);
    long waitForSocketClose(uint32_t milliseconds);
    // The path MTU from this machine's end to the peer, 0 when unknown. The
    // fallback stands in for a local address that is not this machine's.
    uint32_t getTransportMTU(const CIPAddr* fallbackLocal);
    long ConfigureRemoteWakeup(bool enable);
    long ProtectTunnel();
    long bindSocketToInterface(const std::string& interfaceName);

    // "Local Addr: [a]:p, Remote Addr: [b]:q" once connected.
    const std::string& getDescription() const { return m_description; }
    int getSocket() const { return m_socket; }
    const sockaddr_storage& getLocalAddress() const { return m_localAddress; }
    const sockaddr_storage& getRemoteAddress() const { return m_remoteAddress; }
    CExecutionContext::INSTANCE_ID getInstanceId() const;

    // The reactor entry of the read (data 1) and write (data 2) events.
    static void callbackHandler(void* context, int data);

protected:
    // Delivers a read: continues a stream read that is still short, else
    // hands buffer, count and user context to the owner.
    void completeReadRequest(long result, CSockDataCtx* context);
    void completeWriteRequest(long result, CSockDataCtx* context);
    long createSocket(int addressFamily);
    long createConnectionObjects();
    void destroyConnectionObjects();
    long postConnectProcessing();
    long getAvailWriteCtx(CSockDataCtx*& context);
    CSockDataCtx* getCurrWriteCtx() const;
    CSockDataCtx* getNextWriteOpCtx(CSockDataCtx* context);

    // Called by a flavour when a transfer step would block: waits for the
    // socket in the reactor.
    long waitForReadable();
    long waitForWritable();
    // Called by a flavour after bytes moved: signals completion through the
    // reactor, or completes at once in inline mode.
    long signalReadProgress(CSockDataCtx* context);
    long signalWriteProgress(CSockDataCtx* context);

    // The checks every read or write request makes before it is queued or
    // sent (unlogged: the caller's own refusal).
    long checkTransferRequest(const unsigned char* buffer, uint32_t length) const;
    // The checks a flavour's transfer step makes before its system call.
    long checkTransferStep(const CSockDataCtx* context) const;
    // Takes the outcome n of a flavour's read (write) step, whose system call
    // is named by call, with errno still as the call left it: nothing moved
    // is the end of the connection (logged with closedText), a step that
    // would block waits in the reactor, moved bytes advance the context and
    // are signalled.
    long finishReadStep(CSockDataCtx* context, ssize_t n, const char* call, const char* closedText);
    long finishWriteStep(CSockDataCtx* context, ssize_t n, const char* call, const char* closedText);
    // A flavour's writeSocketBlocking: sends every byte on the caller's
    // thread, waiting while the socket takes none, but for no longer than
    // the write's bound in all; a send that moves nothing is logged with
    // closedText.
    long writeAllBlocking(const unsigned char* buffer, uint32_t length, const char* closedText);

    CInstanceSmartPtr<CExecutionContext> m_executionContext;
    // The connection objects: the two events (on the context's list), the
    // write ring's contexts and the read context exist while a connection
    // does. The events go before the context is released.
    std::unique_ptr<CCEvent> m_pReadEvent;
    std::unique_ptr<CCEvent> m_pWriteEvent;
    // A read would block and the read event waits for the socket.
    bool m_bReadWait;
    bool m_bInlineComplete;
    // Inside readSocketAtOnce: read progress is neither signalled nor
    // completed, the caller collects it.
    bool m_bReadAtOnce;
    bool m_bCompleteReadsInReactor;
    CSocketSupport m_socketSupport;
    int m_socket;
    ISocketTransportCB* m_pCallback;  // not owned, never null once built
    sockaddr_storage m_remoteAddress;
    sockaddr_storage m_localAddress;
    int m_socketType;
    int m_protocol;
    std::string m_description;
    uint8_t m_currentTrafficClass;
    bool m_bDSCPPreservationAllowed;
    bool m_bDiffServFailureReported;
    // Queued writes: a ring of contexts; only the head is in progress.
    uint32_t m_writeHead;
    uint32_t m_writeCount;
    std::vector<std::unique_ptr<CSockDataCtx>> m_writeRing;
    bool m_bPartialRead;
    bool m_bTerminated;
    bool m_bClosed;
    std::unique_ptr<CSockDataCtx> m_pReadCtx;

private:
    void setDefaults();
    // The connection objects and post-connect steps for an accepted socket.
    long adoptAcceptedSocket();
    // The steps of connectTransport after its checks; a failure leaves the
    // clean-up to the caller.
    long openConnection(const CIPAddr& remoteAddress, uint16_t remotePort, const CIPAddr* localAddress,
                        uint16_t localPort, const std::string& interfaceName);
    // Resolves the remote address and makes a socket of its family.
    long createRemoteSocket(const CIPAddr& remoteAddress, uint16_t remotePort);
    // The pre-connect hook and the blocking connect itself.
    long connectSocket(uint16_t remotePort, const CIPAddr* localAddress, uint16_t localPort);
    // A separate socket bound to the local address (datagram transports
    // only), or -1; the caller closes it.
    int bindLocalDatagramSocket(const CIPAddr& localAddress, uint16_t localPort) const;
    // Takes the finished head off the queue and starts the next write.
    long advanceWriteQueue(CSockDataCtx* context);
    bool readNeedsMore(const CSockDataCtx* context) const;
    // Transfer steps for the read until it has its bytes or would block
    // (m_bReadWait), without signalling or completing anything.
    long readAvailable(CSockDataCtx* context);
    // finishReadStep (read) or finishWriteStep.
    long finishTransferStep(CSockDataCtx* context, ssize_t n, bool read, const char* call,
                            const char* closedText);
    bool mapSocketType(SOCKTYPE socketType);

    // Changes whenever the connection objects are destroyed, so that a
    // completion can tell that its owner tore the connection down from
    // inside a callback.
    uint64_t m_connectionGeneration;
    // The whole of one blocking write, in milliseconds.
    uint32_t m_blockingWriteBoundMs = kBlockingWriteBoundMs;
};
