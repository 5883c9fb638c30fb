/*
 * Moves bytes over a single socket for an event-driven owner: a request fills a CSockDataCtx, a
 * transfer step moves what the socket takes or gives, and the step's result either records
 * progress or arms an event to wait for the descriptor. callbackHandler resumes the request when
 * an event fires, and the completion methods hand the buffer back through ISocketTransportCB. One
 * read can be outstanding at a time, while writes queue in a ring and the one at the head is
 * transferred first. A transport gets its socket from connectTransport or from an accepted socket,
 * and both paths end in postConnectProcessing, which makes it non-blocking. closeConnection leaves
 * requests and events in place and bars a new connect; terminateConnection fails the pending
 * requests and resets the object so that it can connect again.
 */
#include "Common/IPC/SocketTransport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

#include "Common/IPC/AcceptedSocketInfo.h"
#include "Common/IPC/CEvent.h"
#include "Common/IPC/PacketMetaData.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/NetInterface.h"
#include "Common/Utility/SysUtils.h"
#include "Platform/Descriptors.h"
#include "include/ResultCodes.h"

namespace {

// Stands in until postConnectProcessing knows both ends, and comes back with setDefaults, so log
// lines have a description at every stage.
const char kUnknownDescription[] = "Local Addr: unknown, Remote Addr: unknown";
// Event data that tells the transport's two events apart.
const uint64_t kReadEventData = 1;
// Must stay different from kReadEventData and fit an int, because callbackHandler compares the
// value as an int to choose the direction.
const uint64_t kWriteEventData = 2;
// Below this size a refused buffer size is not halved any further.
const uint32_t kMinBufferHalvingSize = 131072;
// waitForSocketClose reads (and discards) at most this much at a time.
const uint32_t kCloseWaitReadSize = 100;

// Milliseconds left until the deadline, rounded up, as poll takes them; 0
// once it has passed.
int msUntil(std::chrono::steady_clock::time_point deadline)
{
    // Rounding down would turn 0.4 ms into 0, so poll would return at once and writeAllBlocking
    // would give up before its deadline.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // A deadline 5 ms in the past gives -5, which poll would take as "wait for ever"; the clamp
    // makes it 0. The upper bound keeps a long wait within an int.
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// connect and bind get the size of the structure for the family, not of the whole
// sockaddr_storage. Every family other than AF_INET6 is sized as IPv4.
socklen_t addressLength(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The conversion result and the family are both checked before the text is used, so a zeroed or
// non-IP address gives "unknown" in a log line instead of a misleading number.
std::string addressText(const sockaddr_storage& address)
{
    long rc = 0;
    CIPAddr ip(rc, reinterpret_cast<const sockaddr&>(address));
    if (rc != 0 || (address.ss_family != AF_INET && address.ss_family != AF_INET6)) {
        return "unknown";
    }
    return ip.getIPAddrStr();
}

// Ports are stored in network byte order, hence the ntohs. A family without a port, or an address
// not filled in yet, gives 0.
unsigned int addressPort(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return 0;
}

// Closes the descriptor it holds (if any) when it goes.
class ScopedDescriptor {
public:
    // A negative descriptor means there is nothing to close, so a failed open can be passed in
    // directly.
    explicit ScopedDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~ScopedDescriptor()
    {
        if (m_descriptor >= 0) {
            close(m_descriptor);
        }
    }
    // A copy would close the same number twice, and by the second close the system may have given
    // that number to another open file.
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;

private:
    int m_descriptor;
};

}  // namespace

// ---------------------------------------------------------------------------
// CSockDataCtx

CSockDataCtx::CSockDataCtx(bool partial)
    : m_pBuffer(nullptr),
      m_pUserContext(nullptr),
      m_requestedLength(0),
      m_bytesTransferred(0),
      m_bPartial(partial),
      m_bytesRemaining(0),
      m_pCursor(nullptr)
{}

CSockDataCtx::~CSockDataCtx() {}

// A null m_pBuffer is the mark of a free context that the rest of the code tests for. m_bPartial
// stays, since it is a mode and not part of one request. The buffer is not freed: it belongs to
// whoever asked for the transfer.
void CSockDataCtx::Clear()
{
    m_pBuffer = nullptr;
    m_pUserContext = nullptr;
    m_requestedLength = 0;
    m_bytesTransferred = 0;
    m_bytesRemaining = 0;
    m_pCursor = nullptr;
}

// Starts a request with nothing transferred. The context keeps the caller's pointer and makes no
// copy, so the buffer must stay valid until the request completes or is cleared. Filling again
// with the same values rewinds it, which waitForSocketClose relies on.
void CSockDataCtx::Fill(unsigned char* buffer, uint32_t length, void* userContext)
{
    m_pBuffer = buffer;
    m_pUserContext = userContext;
    m_requestedLength = length;
    m_bytesTransferred = 0;
    m_bytesRemaining = length;
    m_pCursor = buffer;
}

// ---------------------------------------------------------------------------
// Construction

CSocketTransport::CSocketTransport(long& result, CExecutionContext::INSTANCE_ID instanceId,
                                   SOCKTYPE socketType, ISocketTransportCB* callback)
    : m_pCallback(callback), m_connectionGeneration(0)
{
    result = 0;
    m_executionContext = CExecutionContext::acquireInstance(instanceId);
    // Runs before the parameter checks because a constructor that returns early with an error code
    // still leaves an object whose destructor looks at m_socket and the events.
    setDefaults();
    if (!mapSocketType(socketType) || callback == nullptr) {
        result = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        APPLOG_RETURN_CODE_MSG('E', "CSocketTransport::CSocketTransport", result,
                               "socket type %d, callback %p", static_cast<int>(socketType),
                               static_cast<void*>(callback));
        return;
    }
    // Without a context there is no event list to put the events on; createConnectionObjects
    // checks for it again and refuses.
    if (!m_executionContext) {
        result = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        APPLOG_RETURN_CODE_MSG('E', "CExecutionContext::acquireInstance", result, "instance %u",
                               static_cast<unsigned int>(instanceId));
    }
}

// The delegated constructor reports through the same result, so a failure there ends this one
// before the descriptor is looked at. Ownership of the accepted descriptor passes to the transport
// when result is 0 and stays with the accepting side otherwise.
CSocketTransport::CSocketTransport(long& result, CAcceptedSocketInfo& acceptedSocket,
                                   ISocketTransportCB* callback)
    : CSocketTransport(result, static_cast<CExecutionContext::INSTANCE_ID>(acceptedSocket.m_instanceId),
                       acceptedSocket.m_socketType, callback)
{
    if (result != 0) {
        return;
    }
    if (acceptedSocket.m_socket == -1) {
        result = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        APPLOG_RETURN_CODE_MSG('E', "CSocketTransport::CSocketTransport", result, "no accepted socket");
        return;
    }
    // Set before adoptAcceptedSocket because postConnectProcessing works on m_socket. The peer
    // address is copied for the same reason: it goes into the description.
    m_socket = acceptedSocket.m_socket;
    memcpy(&m_remoteAddress, &acceptedSocket.m_peerAddress, sizeof(m_remoteAddress));
    result = adoptAcceptedSocket();
    if (result != 0) {
        // The accepting side still owns the descriptor and closes it.
        m_socket = -1;
    }
}

// The accepted socket is already connected, so this is openConnection without the steps that
// create and connect one.
long CSocketTransport::adoptAcceptedSocket()
{
    // Both steps log their own failures.
    long rc = createConnectionObjects();
    if (rc != 0) {
        return rc;
    }
    return postConnectProcessing();
}

// Requests still pending get no completion callback here; an owner that needs to hear of them
// calls terminateConnection first.
CSocketTransport::~CSocketTransport()
{
    // A failed close was logged where it happened; nothing more to do here.
    closeConnection(false);
    // The events sit on the context's list: they go before the context is
    // released (by the member's destructor).
    destroyConnectionObjects();
}

// Shared by construction and terminateConnection. It overwrites m_socket without closing it, so an
// open descriptor must have been closed before. The callback, the socket type, the protocol and
// the connection generation are left alone.
void CSocketTransport::setDefaults()
{
    m_bReadWait = false;
    m_bInlineComplete = false;
    m_bReadAtOnce = false;
    m_bCompleteReadsInReactor = false;
    m_socket = -1;
    memset(&m_remoteAddress, 0, sizeof(m_remoteAddress));
    memset(&m_localAddress, 0, sizeof(m_localAddress));
    m_description = kUnknownDescription;
    m_currentTrafficClass = 0;
    m_bDSCPPreservationAllowed = false;
    m_bDiffServFailureReported = false;
    m_writeHead = 0;
    m_writeCount = 0;
    // One empty slot; the connection objects fill it.
    m_writeRing.clear();
    // Clearing first drops the slots that queue growth added. The ring must keep at least one
    // slot, since positions are taken modulo its size.
    m_writeRing.resize(1);
    m_bPartialRead = false;
    m_bTerminated = false;
    m_bClosed = false;
}

// TCP and UDP name their protocol, while the other two types pass 0 and let the system pick the
// default for the family. m_protocol also decides in connectTransport whether a local port is
// allowed. An unknown type zeroes both fields and returns false.
bool CSocketTransport::mapSocketType(SOCKTYPE socketType)
{
    switch (socketType) {
        case SOCKTYPE_TCP:
            m_socketType = SOCK_STREAM;
            m_protocol = IPPROTO_TCP;
            return true;
        case SOCKTYPE_UDP:
            m_socketType = SOCK_DGRAM;
            m_protocol = IPPROTO_UDP;
            return true;
        case SOCKTYPE_STREAM:
            m_socketType = SOCK_STREAM;
            m_protocol = 0;
            return true;
        case SOCKTYPE_SEQPACKET:
            m_socketType = SOCK_SEQPACKET;
            m_protocol = 0;
            return true;
    }
    m_socketType = 0;
    m_protocol = 0;
    return false;
}

CExecutionContext::INSTANCE_ID CSocketTransport::getInstanceId() const
{
    return m_executionContext ? m_executionContext->GetInstanceId()
                              : static_cast<CExecutionContext::INSTANCE_ID>(0);
}

// ---------------------------------------------------------------------------
// Connection objects and the socket

long CSocketTransport::createSocket(int addressFamily)
{
    // Overwriting m_socket would lose the open descriptor with nobody left to close it.
    if (m_socket != -1) {
        return SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE;
    }
    int descriptor = Platform::OpenSocket(addressFamily, m_socketType, m_protocol);
    if (descriptor < 0) {
        APPLOG_RETURN_CODE_MSG('E', "::socket", errno, "family %d, type %d, protocol %d", addressFamily,
                               m_socketType, m_protocol);
        return SOCKETTRANSPORT_ERROR_SOCKET;
    }
    // Stored before the flag calls, so that when one of them fails the cleanup in connectTransport
    // finds the descriptor and closes it.
    m_socket = descriptor;
    // Programs launched by this process must not inherit the socket.
    int flags = fcntl(m_socket, F_GETFD);
    if (flags == -1) {
        APPLOG_RETURN_CODE_MSG('E', "::fcntl", errno, "F_GETFD");
        return SOCKETTRANSPORT_ERROR_FD_CLOEXEC;
    }
    // The flags read before are kept and FD_CLOEXEC is added, because F_SETFD replaces the whole
    // set.
    if (fcntl(m_socket, F_SETFD, flags | FD_CLOEXEC) == -1) {
        APPLOG_RETURN_CODE_MSG('E', "::fcntl", errno, "F_SETFD(FD_CLOEXEC)");
        return SOCKETTRANSPORT_ERROR_FD_CLOEXEC;
    }
    return 0;
}

long CSocketTransport::createConnectionObjects()
{
    if (!m_executionContext) {
        return EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
    }
    // Starting from nothing keeps events or contexts of an earlier attempt from surviving. If a
    // step below fails, what was already built stays until the caller terminates the connection or
    // the transport is destroyed.
    destroyConnectionObjects();
    CEventList* list = &m_executionContext->GetEventList();

    long rc = 0;
    // The handler gets this transport as its context pointer, so the event must be gone before the
    // transport is; the destructor and terminateConnection see to that.
    m_pReadEvent.reset(new CCEvent(rc, list, CCEvent::EVENT_TYPE_IO, &CSocketTransport::callbackHandler, this,
                                   kReadEventData, 0, CCEvent::EVENT_HANDLE_READ, nullptr));
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CCEvent::CCEvent", rc, "read event");
        return rc;
    }
    m_pWriteEvent.reset(new CCEvent(rc, list, CCEvent::EVENT_TYPE_IO, &CSocketTransport::callbackHandler,
                                    this, kWriteEventData, 0, CCEvent::EVENT_HANDLE_WRITE, nullptr));
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CCEvent::CCEvent", rc, "write event");
        return rc;
    }
    // Every slot in the ring gets a context, because getAvailWriteCtx refuses a null slot as not
    // initialized.
    for (std::unique_ptr<CSockDataCtx>& slot : m_writeRing) {
        slot.reset(new CSockDataCtx(false));
    }
    // Takes the mode remembered by setPartialReadMode, which may have been called before there was
    // a read context.
    m_pReadCtx.reset(new CSockDataCtx(m_bPartialRead));
    return 0;
}

void CSocketTransport::destroyConnectionObjects()
{
    // A new number marks everything remembered about the old contexts as stale;
    // completeWriteRequest compares it to notice that the connection objects were torn down while
    // it was working.
    ++m_connectionGeneration;
    m_pReadEvent.reset();
    m_pWriteEvent.reset();
    for (std::unique_ptr<CSockDataCtx>& slot : m_writeRing) {
        slot.reset();
    }
    m_pReadCtx.reset();
    m_bReadWait = false;
}

long CSocketTransport::connectTransport(const CIPAddr& remoteAddress, uint16_t remotePort,
                                        const CIPAddr* localAddress, uint16_t localPort,
                                        const std::string& interfaceName)
{
    // A live socket or an earlier closeConnection refuses the call before anything is changed.
    // After a close, terminateConnection has to run first, because it resets m_bClosed.
    if (m_socket != -1) {
        return SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE;
    }
    if (m_bClosed) {
        return SOCKETTRANSPORT_ERROR_TRANSPORT_CLOSED;
    }
    // A local port is accepted for UDP alone: a TCP transport given local port 5000 is refused
    // here. With local port 0 the local address is accepted but not used, as connectSocket binds
    // nothing then.
    if (localAddress != nullptr && localPort != 0 && m_protocol != IPPROTO_UDP) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }

    long rc = openConnection(remoteAddress, remotePort, localAddress, localPort, interfaceName);
    if (rc != 0) {
        // Back to the state of a fresh transport: no socket, no events. Its
        // own failure was logged where it happened; the first one is returned.
        terminateConnection();
    }
    return rc;
}

// The order matters: the connection objects come first, the remote address decides the family of
// the socket, and the switch to non-blocking comes last because connectSocket counts on a blocking
// connect. A failure at any step leaves the partial state to connectTransport, which clears it.
long CSocketTransport::openConnection(const CIPAddr& remoteAddress, uint16_t remotePort,
                                      const CIPAddr* localAddress, uint16_t localPort,
                                      const std::string& interfaceName)
{
    // Every step logs its own failure.
    long rc = createConnectionObjects();
    if (rc != 0) {
        return rc;
    }
    if (!interfaceName.empty()) {
        // Binding to a named interface is not available here.
        rc = SOCKETTRANSPORT_ERROR_UNEXPECTED;
        APPLOG_RETURN_CODE_MSG('E', "CSocketTransport::connectTransport", rc, "interface %s",
                               interfaceName.c_str());
        return rc;
    }
    rc = createRemoteSocket(remoteAddress, remotePort);
    if (rc != 0) {
        return rc;
    }
    rc = connectSocket(remotePort, localAddress, localPort);
    if (rc != 0) {
        return rc;
    }
    return postConnectProcessing();
}

long CSocketTransport::createRemoteSocket(const CIPAddr& remoteAddress, uint16_t remotePort)
{
    CIPAddr remote(remoteAddress);
    // Family 0 lets the resolver answer with whatever family the text has, and the socket is then
    // created to match that answer.
    long rc = CSocketSupportBase::resolveAddress(remote.getIPAddrStr(), remotePort, m_remoteAddress, 0,
                                                 m_socketType, m_protocol);
    if (rc != 0) {
        return rc;
    }
    return createSocket(m_remoteAddress.ss_family);
}

long CSocketTransport::connectSocket(uint16_t remotePort, const CIPAddr* localAddress, uint16_t localPort)
{
    // Held only for the duration of the connect.
    ScopedDescriptor localBinding(
        (localAddress != nullptr && localPort != 0) ? bindLocalDatagramSocket(*localAddress, localPort) : -1);

    // A non-zero result stops the attempt before the system connect call.
    long rc = preSocketConnectionProcessing();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CSocketTransport::preSocketConnectionProcessing", rc);
        return rc;
    }
    // The socket is still blocking: the call lasts until the system reports
    // success or failure.
    if (connect(m_socket, reinterpret_cast<const sockaddr*>(&m_remoteAddress),
                addressLength(m_remoteAddress)) != 0) {
        // errno is saved first because building the log message makes calls that may change it.
        int err = errno;
        rc = SOCKETTRANSPORT_ERROR_CONNECT;
        APPLOG_RETURN_CODE_MSG('E', "::connect", rc, "errno %d (%s) to [%s]:%u", err, strerror(err),
                               addressText(m_remoteAddress).c_str(), remotePort);
    }
    return rc;
}

// Returns an open descriptor that the caller must close, or -1 if there is none. connectTransport
// has already refused a local port for other protocols, so the socket here is a UDP one.
int CSocketTransport::bindLocalDatagramSocket(const CIPAddr& localAddress, uint16_t localPort) const
{
    // A datagram transport given a local address binds a separate socket of
    // that family for the duration of the connect; the connecting socket
    // itself stays unbound. A failed bind is only logged.
    CIPAddr local(localAddress);
    sockaddr_storage localStorage;
    memset(&localStorage, 0, sizeof(localStorage));
    long rc = CSocketSupportBase::resolveAddress(local.getIPAddrStr(), localPort, localStorage, 0,
                                                 m_socketType, m_protocol);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "CSocketSupportBase::resolveAddress", rc);
        // The -1 leaves the caller's ScopedDescriptor empty, and the connect goes ahead without
        // the extra socket.
        return -1;
    }
    int localSocket = Platform::OpenSocket(localStorage.ss_family, m_socketType, m_protocol);
    if (localSocket < 0) {
        APPLOG_RETURN_CODE('W', "::socket", errno);
        return -1;
    }
    if (bind(localSocket, reinterpret_cast<const sockaddr*>(&localStorage), addressLength(localStorage)) !=
        0) {
        APPLOG_RETURN_CODE('W', "::bind", errno);
    }
    // Returned even when the bind failed, so that the caller's ScopedDescriptor closes it.
    return localSocket;
}

// Runs once the socket is connected, whether by connectSocket or by the accepting side. A failed
// getsockname does not stop the switch to non-blocking mode; the first error is the one returned.
long CSocketTransport::postConnectProcessing()
{
    if (m_socket == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    long rc = 0;
    socklen_t length = sizeof(m_localAddress);
    if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&m_localAddress), &length) != 0) {
        rc = SOCKETTRANSPORT_ERROR_GETSOCKNAME;
        APPLOG_RETURN_CODE_MSG('E', "::getsockname", rc, "errno %d", errno);
    } else {
        // Kept as text because the log lines of later transfers include it. A socket of a non-IP
        // family, such as a Unix-domain one, shows as "[unknown]:0" on both sides.
        m_description = "Local Addr: [" + addressText(m_localAddress) +
                        "]:" + std::to_string(addressPort(m_localAddress)) + ", Remote Addr: [" +
                        addressText(m_remoteAddress) + "]:" + std::to_string(addressPort(m_remoteAddress));
    }

    // Blocking during the connect, non-blocking from here on: the reactor
    // decides when to transfer.
    int flags = fcntl(m_socket, F_GETFL);
    // If the current flags cannot be read, O_NONBLOCK is set alone; otherwise it is added to them.
    flags = (flags == -1) ? O_NONBLOCK : (flags | O_NONBLOCK);
    if (fcntl(m_socket, F_SETFL, flags) == -1) {
        APPLOG_RETURN_CODE_MSG('E', "::fcntl", errno, "F_SETFL(O_NONBLOCK)");
        // Keeps an earlier getsockname error from being replaced by this one.
        if (rc == 0) {
            rc = SOCKETTRANSPORT_ERROR_SOCKET_ATTRIBUTES;
        }
    }
    return rc;
}

// Nothing to prepare here; a non-zero return would make connectSocket give up before it connects.
long CSocketTransport::preSocketConnectionProcessing() { return 0; }

// Calling it again, or with no socket, does nothing and returns 0. Pending requests keep their
// buffers and get no callback here; a later terminateConnection still reports them.
long CSocketTransport::closeConnection(bool shutdownFirst)
{
    if (m_socket == -1) {
        return 0;
    }
    m_bClosed = true;
    // A failed shutdown is only logged, because the descriptor has to be closed either way. The
    // result returned is that of the close.
    if (shutdownFirst && shutdown(m_socket, SHUT_RDWR) != 0) {
        APPLOG_RETURN_CODE('W', "::shutdown", errno);
    }
    // The reactor must stop waiting on a descriptor that is about to be
    // closed (select fails on it, and the number may be reused).
    if (m_pReadEvent != nullptr) {
        m_pReadEvent->SetOperationPending(false);
    }
    if (m_pWriteEvent != nullptr) {
        m_pWriteEvent->SetOperationPending(false);
    }
    long rc = CSocketSupport::CloseSocket(m_socket);
    m_socket = -1;
    return rc;
}

long CSocketTransport::terminateConnection()
{
    // Stays set while the callbacks below run, so a completeWriteRequest further up the stack does
    // not go on to fail a write from the queue. setDefaults clears it at the end.
    m_bTerminated = true;
    long rc = 0;
    if (m_socket != -1) {
        m_bClosed = true;
        rc = CSocketSupport::CloseSocket(m_socket);
        // With no socket set, a read or write that the owner starts from one of the callbacks
        // below is refused instead of joining the queue being emptied.
        m_socket = -1;
    }

    // Every pending request hears of the end: the writes in queue order,
    // then the read.
    while (m_writeCount > 0) {
        CSockDataCtx* head = m_writeRing[m_writeHead].get();
        // A counted slot without a buffer holds no request to report, so the loop stops there.
        if (head == nullptr || head->m_pBuffer == nullptr) {
            break;
        }
        // The request is copied out and its slot cleared and taken off the queue before the
        // callback, so the owner does not meet it as still pending when it calls back in.
        unsigned char* buffer = head->m_pBuffer;
        uint32_t transferred = head->m_bytesTransferred;
        void* user = head->m_pUserContext;
        head->Clear();
        --m_writeCount;
        m_writeHead = (m_writeHead + 1) % m_writeRing.size();
        m_pCallback->OnSocketWriteComplete(SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED, buffer, transferred,
                                           user);
    }
    if (m_pReadCtx != nullptr && m_pReadCtx->m_pBuffer != nullptr) {
        unsigned char* buffer = m_pReadCtx->m_pBuffer;
        uint32_t transferred = m_pReadCtx->m_bytesTransferred;
        void* user = m_pReadCtx->m_pUserContext;
        m_pReadCtx->Clear();
        m_pCallback->OnSocketReadComplete(SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED, buffer, transferred,
                                          user);
    }

    destroyConnectionObjects();
    // The two completion modes are carried over the reset. Partial read mode and the DSCP
    // permission are not, and must be set again before the next connection if they are wanted.
    bool inlineComplete = m_bInlineComplete;
    bool completeInReactor = m_bCompleteReadsInReactor;
    setDefaults();
    m_bInlineComplete = inlineComplete;
    m_bCompleteReadsInReactor = completeInReactor;
    return rc;
}

// ---------------------------------------------------------------------------
// Reads and writes

long CSocketTransport::readSocket(unsigned char* buffer, uint32_t length, void* userContext)
{
    // A non-zero result means the request was dropped and no callback follows. A result of 0 means
    // OnSocketReadComplete reports the outcome, and with inline completion it may already have
    // done so.
    long rc = checkTransferRequest(buffer, length);
    if (rc != 0) {
        return rc;
    }
    if (m_pReadCtx == nullptr || m_pReadEvent == nullptr) {
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // Either sign means a read is still outstanding. There is one read context, and filling it
    // again would lose the first caller's buffer.
    if (m_pReadEvent->IsOperationPending() || m_pReadCtx->m_pBuffer != nullptr) {
        return SOCKETTRANSPORT_ERROR_MULTIPLE_READS;
    }
    m_pReadCtx->Fill(buffer, length, userContext);
    // A failed step was logged, with the description, where it failed.
    rc = internalReadSocket(m_pReadCtx.get());
    // On success nothing of the transport is touched any more, because with inline completion the
    // owner's callback may already have torn it down.
    if (rc != 0) {
        m_pReadCtx->Clear();
    }
    return rc;
}

long CSocketTransport::readSocketAtOnce(unsigned char* buffer, uint32_t length, void* userContext,
                                        bool& completed, uint32_t& transferred)
{
    // There are three outcomes: a non-zero result with no callback; completed set, with the byte
    // count and no callback; or 0 with completed false, where the callback comes later. If a
    // stream read of 100 bytes gets 40 and then would block, it ends the third way: transferred
    // stays 0 here, the context remembers the 40, and the callback reports the total.
    completed = false;
    transferred = 0;
    long rc = checkTransferRequest(buffer, length);
    if (rc != 0) {
        return rc;
    }
    if (m_pReadCtx == nullptr || m_pReadEvent == nullptr) {
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (m_pReadEvent->IsOperationPending() || m_pReadCtx->m_pBuffer != nullptr) {
        return SOCKETTRANSPORT_ERROR_MULTIPLE_READS;
    }
    CSockDataCtx* context = m_pReadCtx.get();
    context->Fill(buffer, length, userContext);
    rc = readAvailable(context);
    if (rc != 0) {
        // Logged, with the description, where it failed.
        context->Clear();
        return rc;
    }
    if (m_bReadWait) {
        return 0;
    }
    completed = true;
    transferred = context->m_bytesTransferred;
    // Freed here because no completion callback will run for this request.
    context->Clear();
    return 0;
}

long CSocketTransport::readSocketWhenReadable(unsigned char* buffer, uint32_t length, void* userContext)
{
    long rc = checkTransferRequest(buffer, length);
    if (rc != 0) {
        return rc;
    }
    if (m_pReadCtx == nullptr || m_pReadEvent == nullptr) {
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (m_pReadEvent->IsOperationPending() || m_pReadCtx->m_pBuffer != nullptr) {
        return SOCKETTRANSPORT_ERROR_MULTIPLE_READS;
    }
    m_pReadCtx->Fill(buffer, length, userContext);
    // No transfer is tried now: the request sits in the context until the descriptor turns
    // readable and callbackHandler takes the first step.
    rc = waitForReadable();
    if (rc != 0) {
        m_pReadCtx->Clear();
    }
    return rc;
}

long CSocketTransport::readSocketNextStep(unsigned char* buffer, uint32_t length, void* userContext)
{
    long rc = checkTransferRequest(buffer, length);
    if (rc != 0) {
        return rc;
    }
    if (m_pReadCtx == nullptr || m_pReadEvent == nullptr) {
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // Without partial mode a stream read of 0 bytes counts as unfinished, so completeReadRequest
    // would go to the socket instead of calling the owner back.
    if (!m_pReadCtx->m_bPartial) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (m_pReadEvent->IsOperationPending() || m_pReadCtx->m_pBuffer != nullptr) {
        return SOCKETTRANSPORT_ERROR_MULTIPLE_READS;
    }
    m_pReadCtx->Fill(buffer, length, userContext);
    // Signalled progress of no bytes: the reactor completes the read as it
    // is, which a partial read allows.
    m_bReadWait = false;
    // The event is raised by hand and not tied to the descriptor, so the owner is called from the
    // event handler even if no data ever arrives.
    m_pReadEvent->SetOperationPending(true);
    rc = m_pReadEvent->SetEvent(true);
    if (rc != 0) {
        m_pReadEvent->SetOperationPending(false);
        m_pReadCtx->Clear();
    }
    return rc;
}

// A write that finds the queue empty starts at once; a later one waits until advanceWriteQueue
// reaches it. The buffer is not copied and must stay valid until OnSocketWriteComplete. A non-zero
// result means that no callback follows for this request.
long CSocketTransport::writeSocket(unsigned char* buffer, uint32_t length, void* userContext)
{
    long rc = checkTransferRequest(buffer, length);
    if (rc != 0) {
        return rc;
    }
    CSockDataCtx* context = nullptr;
    rc = getAvailWriteCtx(context);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CSocketTransport::getAvailWriteCtx", rc);
        return rc;
    }
    context->Fill(buffer, length, userContext);
    // A count of 1 means this request is alone in the queue. With more, an earlier write is still
    // in progress, and starting this one would mix their bytes.
    if (m_writeCount == 1) {
        rc = internalWriteSocket(context);
        if (rc != 0) {
            // The failed write was the only one, so the queue goes back to empty with its head at
            // slot 0.
            context->Clear();
            m_writeCount = 0;
            m_writeHead = 0;
        }
    }
    return rc;
}

long CSocketTransport::getAvailWriteCtx(CSockDataCtx*& context)
{
    context = nullptr;
    size_t slots = m_writeRing.size();
    if (m_writeCount == slots) {
        // Grow by one slot so that the free slot lands right behind the
        // newest write and the queued order is kept.
        std::unique_ptr<CSockDataCtx> fresh(new CSockDataCtx(false));
        if (m_writeHead == 0) {
            m_writeRing.push_back(std::move(fresh));
        } else {
            // Example with three slots, the oldest write A at index 1: [C, A, B] becomes [new, A,
            // B, C]. With A at index 2, [B, C, A] becomes [C, new, A, B]. The head index stays
            // valid in both. Only the owning pointers move, so a context address held elsewhere,
            // such as that of the write in progress, still points to the same context.
            std::unique_ptr<CSockDataCtx> first = std::move(m_writeRing[0]);
            for (uint32_t i = 1; i < m_writeHead; ++i) {
                m_writeRing[i - 1] = std::move(m_writeRing[i]);
            }
            m_writeRing[m_writeHead - 1] = std::move(fresh);
            m_writeRing.push_back(std::move(first));
        }
        slots = m_writeRing.size();
    }
    // The first free slot lies right behind the queued ones, wrapping at the end: with head 2,
    // three writes and four slots it is (2 + 3) % 4 = 1.
    CSockDataCtx* slot = m_writeRing[(m_writeHead + m_writeCount) % slots].get();
    if (slot == nullptr) {
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    // The slot counts as queued from here on, so the caller has to fill it before anything else
    // looks at the ring.
    ++m_writeCount;
    context = slot;
    return 0;
}

// Gives the write in progress, or null if the queue is empty or its head holds no request.
CSockDataCtx* CSocketTransport::getCurrWriteCtx() const
{
    if (m_writeCount == 0) {
        return nullptr;
    }
    CSockDataCtx* head = m_writeRing[m_writeHead].get();
    return (head != nullptr && head->m_pBuffer != nullptr) ? head : nullptr;
}

// Takes a finished head off the queue and returns the write behind it without starting it, unlike
// advanceWriteQueue. The removed context is not cleared here. A context that is not the head
// leaves the queue as it is.
CSockDataCtx* CSocketTransport::getNextWriteOpCtx(CSockDataCtx* context)
{
    if (m_writeCount == 0 || context != m_writeRing[m_writeHead].get()) {
        return nullptr;
    }
    --m_writeCount;
    if (m_writeCount == 0) {
        m_writeHead = 0;
        return nullptr;
    }
    m_writeHead = (m_writeHead + 1) % m_writeRing.size();
    return getCurrWriteCtx();
}

long CSocketTransport::readAvailable(CSockDataCtx* context)
{
    // A loop, not the recursion of completeReadRequest: a stream read that
    // comes in pieces takes one step per piece. A step that would block
    // leaves the read waiting in the reactor (m_bReadWait).
    m_bReadAtOnce = true;
    // With m_bReadAtOnce set, signalReadProgress just returns, so progress neither runs a callback
    // nor raises the event, and the loop looks at the context itself.
    long rc = internalReadSocket(context);
    while (rc == 0 && !m_bReadWait && readNeedsMore(context)) {
        rc = internalReadSocket(context);
    }
    // Reset on failure as well; left set, it would silence the progress of ordinary reads.
    m_bReadAtOnce = false;
    return rc;
}

// For a request of 100 bytes with 40 received, a stream read needs more, while a partial read is
// done. Datagram and sequenced-packet reads are also done, because one message ends them whatever
// its length.
bool CSocketTransport::readNeedsMore(const CSockDataCtx* context) const
{
    return m_socketType == SOCK_STREAM && !context->m_bPartial &&
           context->m_bytesTransferred < context->m_requestedLength;
}

void CSocketTransport::completeReadRequest(long result, CSockDataCtx* context)
{
    // The request may have been reported or cleared already by the time a late event arrives.
    if (context == nullptr || context->m_pBuffer == nullptr) {
        return;
    }
    if (result == 0 && readNeedsMore(context)) {
        // A stream read completes only with all the bytes asked for.
        result = internalReadSocket(context);
        // The new step has either armed a wait or signalled its own progress, and that leads to
        // the completion. A failed step falls through and is reported with the bytes received so
        // far.
        if (result == 0) {
            return;
        }
    }
    // The values are copied out and the context cleared before the callback, so that the owner can
    // start its next read from inside it.
    unsigned char* buffer = context->m_pBuffer;
    uint32_t transferred = context->m_bytesTransferred;
    void* user = context->m_pUserContext;
    context->Clear();
    // The owner may tear the transport down in here: nothing of it is
    // touched afterwards.
    m_pCallback->OnSocketReadComplete(result, buffer, transferred, user);
}

void CSocketTransport::completeWriteRequest(long result, CSockDataCtx* context)
{
    if (context == nullptr || context->m_pBuffer == nullptr) {
        return;
    }
    // Reached both after bytes were sent and when the socket has merely become writable again. In
    // both cases the byte count decides whether to go on sending or to report.
    if (result == 0 && !context->m_bPartial && context->m_bytesTransferred < context->m_requestedLength) {
        result = internalWriteSocket(context);
        if (result == 0) {
            return;
        }
    }

    unsigned char* buffer = context->m_pBuffer;
    uint32_t transferred = context->m_bytesTransferred;
    void* user = context->m_pUserContext;
    context->Clear();

    // The owner may tear the transport down inside a completion: everything
    // the second completion needs is taken before the first one runs.
    ISocketTransportCB* callback = m_pCallback;
    uint64_t generation = m_connectionGeneration;
    // With inline completion, starting the next write can run owner code that terminates the
    // connection. The generation and m_bTerminated tell whether the ring still holds the write
    // that failed to start.
    long startRc = advanceWriteQueue(context);
    bool failNext = (startRc != 0 && generation == m_connectionGeneration && !m_bTerminated);
    unsigned char* failedBuffer = nullptr;
    uint32_t failedTransferred = 0;
    void* failedUser = nullptr;
    if (failNext) {
        // The next write could not even start (logged where it failed): it
        // leaves the queue and fails with the reason.
        CSockDataCtx* failed = getCurrWriteCtx();
        if (failed == nullptr) {
            failNext = false;
        } else {
            failedBuffer = failed->m_pBuffer;
            failedTransferred = failed->m_bytesTransferred;
            failedUser = failed->m_pUserContext;
            failed->Clear();
            --m_writeCount;
            // Taken off like a finished write, so that it is out of the queue before the owner
            // hears of the failure.
            m_writeHead = (m_writeCount == 0) ? 0 : (m_writeHead + 1) % m_writeRing.size();
        }
    }
    callback->OnSocketWriteComplete(result, buffer, transferred, user);
    if (failNext) {
        callback->OnSocketWriteComplete(startRc, failedBuffer, failedTransferred, failedUser);
    }
}

// Drops the finished head and starts the write behind it. A result of 0 also covers an empty queue
// and a context that is no longer the head; a non-zero one means the new head could not start and
// is still in the queue.
long CSocketTransport::advanceWriteQueue(CSockDataCtx* context)
{
    if (m_writeCount == 0 || context != m_writeRing[m_writeHead].get()) {
        return 0;
    }
    --m_writeCount;
    if (m_writeCount == 0) {
        m_writeHead = 0;
        return 0;
    }
    m_writeHead = (m_writeHead + 1) % m_writeRing.size();
    CSockDataCtx* next = m_writeRing[m_writeHead].get();
    if (next == nullptr || next->m_pBuffer == nullptr) {
        return 0;
    }
    return internalWriteSocket(next);
}

void CSocketTransport::callbackHandler(void* context, int data)
{
    if (context == nullptr) {
        APPLOG_DEBUG('E', "NULL pointer value parameter");
        return;
    }
    CSocketTransport* transport = static_cast<CSocketTransport*>(context);
    if (data == static_cast<int>(kReadEventData)) {
        CSockDataCtx* read = transport->m_pReadCtx.get();
        // An event can arrive after its request was cleared; there is nothing to complete then.
        if (read == nullptr || read->m_pBuffer == nullptr) {
            return;
        }
        // In this mode the whole request is read in a loop before the owner is called, and just
        // what would block goes back to waiting.
        if (transport->m_bReadWait && transport->m_bCompleteReadsInReactor) {
            transport->m_bReadWait = false;
            long rc = transport->readAvailable(read);
            // If the read is waiting again, the next event continues it; an error or a finished
            // read is reported now.
            if (rc != 0 || !transport->m_bReadWait) {
                transport->completeReadRequest(rc, read);
            }
            return;
        }
        if (transport->m_bReadWait) {
            transport->m_bReadWait = false;
            long rc = transport->internalReadSocket(read);
            // Successful progress is already passed on by the step itself through
            // signalReadProgress; completing it here too would report it twice.
            if (rc != 0) {
                transport->completeReadRequest(rc, read);
            }
            return;
        }
        // Not waiting means the event was raised by hand after a step, or by readSocketNextStep,
        // so the bytes counted in the context are already in the buffer.
        transport->completeReadRequest(0, read);
        return;
    }
    if (data == static_cast<int>(kWriteEventData)) {
        CSockDataCtx* head = transport->getCurrWriteCtx();
        if (head != nullptr) {
            // No flag is needed to tell "sent something" from "writable again":
            // completeWriteRequest compares the byte counts and sends the rest if there is one.
            transport->completeWriteRequest(0, head);
        }
        return;
    }
    APPLOG_DEBUG('E', "Unknown callback notification received of value %d", data);
}

long CSocketTransport::waitForReadable()
{
    // Tells callbackHandler that the event means "data can be read now" and not "a step has
    // finished", so it has to read before it completes.
    m_bReadWait = true;
    long rc = m_pReadEvent->SetDescriptor(m_socket, CCEvent::EVENT_HANDLE_READ);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::SetDescriptor", rc);
        return rc;
    }
    // The pending mark makes the reactor watch the descriptor; closeConnection takes it away
    // before the descriptor is closed.
    m_pReadEvent->SetOperationPending(true);
    return 0;
}

long CSocketTransport::waitForWritable()
{
    long rc = m_pWriteEvent->SetDescriptor(m_socket, CCEvent::EVENT_HANDLE_WRITE);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::SetDescriptor", rc);
        return rc;
    }
    m_pWriteEvent->SetOperationPending(true);
    return 0;
}

// Passes progress on in one of three ways: back to the loop in readAvailable, straight into the
// completion, or through a raised event that callbackHandler picks up later.
long CSocketTransport::signalReadProgress(CSockDataCtx* context)
{
    if (m_bReadAtOnce) {
        return 0;
    }
    if (m_bInlineComplete) {
        // Returns 0 whatever the completion met, because completeReadRequest has already told the
        // owner of an error; passing it on would report it twice.
        completeReadRequest(0, context);
        return 0;
    }
    m_pReadEvent->SetOperationPending(true);
    return m_pReadEvent->SetEvent(true);
}

long CSocketTransport::signalWriteProgress(CSockDataCtx* context)
{
    // As with reads, errors met inside the completion go to the owner's callback, and the caller
    // sees 0.
    if (m_bInlineComplete) {
        completeWriteRequest(0, context);
        return 0;
    }
    m_pWriteEvent->SetOperationPending(true);
    return m_pWriteEvent->SetEvent(true);
}

long CSocketTransport::checkTransferRequest(const unsigned char* buffer, uint32_t length) const
{
    // A length of 0 is refused because a stream receive of no bytes returns 0, which
    // finishTransferStep would take for the end of the connection.
    if (buffer == nullptr || length == 0) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (m_socket == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    return 0;
}

long CSocketTransport::checkTransferStep(const CSockDataCtx* context) const
{
    long rc = 0;
    if (context == nullptr) {
        rc = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    } else if (m_socket == -1) {
        rc = SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    } else if (context->m_pCursor == nullptr) {
        rc = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    // The first place a refused step is seen: its callers pass the code on.
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CSocketTransport::checkTransferStep", rc, "%s", m_description.c_str());
    }
    return rc;
}

// Turns the result n of one system transfer call into the next state of the request. It must run
// right after that call, since errno is read here. A result of 0 means the request is still alive
// or was already completed; a non-zero one leaves reporting to the caller.
long CSocketTransport::finishTransferStep(CSockDataCtx* context, ssize_t n, bool read, const char* call,
                                          const char* closedText)
{
    if (n == 0) {
        APPLOG_DEBUG('I', "%s: %s (%s)", call, closedText, m_description.c_str());
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    if (n < 0) {
        int err = errno;
        // Not failures: the socket or the system has no room or no data at the moment. The request
        // keeps its position and the event waits for the descriptor.
        if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
            return read ? waitForReadable() : waitForWritable();
        }
        APPLOG_RETURN_CODE_MSG('E', ("::" + std::string(call)).c_str(), err, "%s", m_description.c_str());
        return read ? SOCKETTRANSPORT_ERROR_READ : SOCKETTRANSPORT_ERROR_WRITE;
    }
    // With 100 bytes requested and 40 done, n = 30 gives 70 transferred, 30 remaining and a cursor
    // at offset 70, where the next step continues.
    context->m_bytesTransferred += static_cast<uint32_t>(n);
    // The comparison keeps the unsigned subtraction from wrapping to a huge value.
    context->m_bytesRemaining = context->m_requestedLength > context->m_bytesTransferred
                                    ? context->m_requestedLength - context->m_bytesTransferred
                                    : 0;
    context->m_pCursor = context->m_pBuffer + context->m_bytesTransferred;
    // Has to come last: with inline completion the context may be cleared and reused, or the
    // transport torn down, by the time it returns.
    return read ? signalReadProgress(context) : signalWriteProgress(context);
}

long CSocketTransport::finishReadStep(CSockDataCtx* context, ssize_t n, const char* call,
                                      const char* closedText)
{
    return finishTransferStep(context, n, true, call, closedText);
}

long CSocketTransport::finishWriteStep(CSockDataCtx* context, ssize_t n, const char* call,
                                       const char* closedText)
{
    return finishTransferStep(context, n, false, call, closedText);
}

// Sends straight from the caller's buffer, past the write ring and without a callback. Call it
// when no queued write is half sent, or these bytes would land in the middle of that one. On
// failure part of the data may already have gone out; the log gives the count.
long CSocketTransport::writeAllBlocking(const unsigned char* buffer, uint32_t length, const char* closedText)
{
    long rc = checkTransferRequest(buffer, length);
    if (rc != 0) {
        return rc;
    }
    // One deadline for the whole write, on the monotonic clock, so that a
    // peer taking a few bytes now and then cannot stretch it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_blockingWriteBoundMs);
    uint32_t written = 0;
    while (written < length) {
        ssize_t n = Platform::SendWithoutSignal(m_socket, buffer + written, length - written);
        if (n > 0) {
            // A short send is normal on a non-blocking socket: after 300 of 1000 bytes the next
            // call starts at offset 300 with 700 left.
            written += static_cast<uint32_t>(n);
            continue;
        }
        if (n == 0) {
            APPLOG_DEBUG('E', "send: %s (%s)", closedText, m_description.c_str());
            return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
        }
        int err = errno;
        // A full send buffer leads to the wait below; any other error ends the write.
        if (err != EAGAIN && err != EWOULDBLOCK) {
            APPLOG_RETURN_CODE_MSG('E', "::send", err, "%u of %u bytes written, %s", written, length,
                                   m_description.c_str());
            return SOCKETTRANSPORT_ERROR_WRITE;
        }
        // The caller waits until the peer takes the bytes, the connection
        // fails or the deadline passes. poll has no descriptor-number limit.
        pollfd wait;
        wait.fd = m_socket;
        wait.events = POLLOUT;
        wait.revents = 0;
        int ready;
        do {
            // The time left is worked out anew after each interrupting signal, so that signals
            // cannot lengthen the wait. revents is not examined: if poll woke for an error, the
            // next send reports it.
            ready = poll(&wait, 1, msUntil(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            APPLOG_RETURN_CODE_MSG('E', "::poll", errno, "%s", m_description.c_str());
            return SOCKETTRANSPORT_ERROR_WRITE;
        }
        if (ready == 0) {
            APPLOG_RETURN_CODE_MSG('E', "CSocketTransport::writeAllBlocking", SOCKETTRANSPORT_ERROR_WRITE,
                                   "not done within %u ms, %u of %u bytes written, %s",
                                   m_blockingWriteBoundMs, written, length, m_description.c_str());
            return SOCKETTRANSPORT_ERROR_WRITE;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Settings

void CSocketTransport::setPartialReadMode(bool partial)
{
    // Remembered for contexts created later and applied to the existing one, so the call works
    // before and after connecting.
    m_bPartialRead = partial;
    if (m_pReadCtx != nullptr) {
        m_pReadCtx->m_bPartial = partial;
    }
}

void CSocketTransport::SetInlineCompleteMode(bool inlineComplete)
{
    APPLOG_DEBUG('T', "SetInlineCompleteMode %i", inlineComplete ? 1 : 0);
    // When on, owner callbacks run inside the call that made the progress, including readSocket
    // and writeSocket themselves.
    m_bInlineComplete = inlineComplete;
}

long CSocketTransport::setLingerMode(bool on, uint32_t seconds)
{
    if (m_socket == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    linger value;
    // On a TCP socket, lingering switched on with 0 seconds makes close discard unsent data and
    // reset the connection.
    value.l_onoff = on ? 1 : 0;
    value.l_linger = static_cast<int>(seconds);
    if (setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "::setsockopt", errno, "SO_LINGER");
        return SOCKETTRANSPORT_ERROR_LINGER;
    }
    return 0;
}

// A size of 0 leaves that direction at the system's setting. The send buffer goes first, and if it
// fails the receive buffer is not tried.
long CSocketTransport::setBufferSize(uint32_t sendSize, uint32_t receiveSize)
{
    if (sendSize != 0) {
        long rc = setMaxBufferSize(SO_SNDBUF, sendSize, "send");
        if (rc != 0) {
            return rc;
        }
    }
    if (receiveSize != 0) {
        long rc = setMaxBufferSize(SO_RCVBUF, receiveSize, "recv");
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

// Halves a refused size until the system accepts it. A request of 1000000 goes on to 500000,
// 250000 and 125000; the last is below kMinBufferHalvingSize, so if it is refused as well the call
// fails.
long CSocketTransport::setMaxBufferSize(int option, uint32_t size, const std::string& label)
{
    if (m_socket == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    uint32_t value = size;
    for (;;) {
        int asked = static_cast<int>(value);
        if (setsockopt(m_socket, SOL_SOCKET, option, &asked, sizeof(asked)) == 0) {
            if (value != size) {
                APPLOG_DEBUG('I', "%s buffer size set: requested=%u actual=%u", label.c_str(), size, value);
            }
            return 0;
        }
        if (value < kMinBufferHalvingSize) {
            APPLOG_RETURN_CODE_MSG('E', "::setsockopt", errno, "last val=%u", value);
            return option == SO_SNDBUF ? SOCKETTRANSPORT_ERROR_SNDBUF : SOCKETTRANSPORT_ERROR_RCVBUF;
        }
        value /= 2;
    }
}

long CSocketTransport::disableSigPipe()
{
#ifdef SO_NOSIGPIPE
    // With the option on, a send to a closed peer fails with EPIPE instead of raising SIGPIPE,
    // which by default ends the process.
    int on = 1;
    if (setsockopt(m_socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on)) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "::setsockopt", errno, "SO_NOSIGPIPE");
        return SOCKETTRANSPORT_ERROR_DISABLE_SIGPIPE;
    }
#endif
    // Without the socket option every send goes through SendWithoutSignal instead.
    return 0;
}

long CSocketTransport::setDiffServ(const CPacketMetaData* metaData)
{
    // Without flow data, or without permission to carry the marking over, the socket keeps its
    // present class and the call counts as a success.
    if (metaData == nullptr || (metaData->m_flowId == 0 && metaData->m_flowFlags == 0) ||
        !m_bDSCPPreservationAllowed) {
        return 0;
    }
    uint8_t trafficClass = metaData->m_trafficClass;
    // Saves a system call for each packet of the same class. The remembered value starts at 0, so
    // class 0 on a new connection sets nothing.
    if (trafficClass == m_currentTrafficClass) {
        return 0;
    }
    if (m_socket == -1) {
        APPLOG_DEBUG('E', "SetFlow failed. No socket handle.");
        m_bDiffServFailureReported = true;
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    int value = trafficClass;
    // The local address from getsockname gives the socket's family, and IPv4 and IPv6 take the
    // class through different options.
    bool ipv4 = (m_localAddress.ss_family != AF_INET6);
    int rc = ipv4 ? setsockopt(m_socket, IPPROTO_IP, IP_TOS, &value, sizeof(value))
                  : setsockopt(m_socket, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof(value));
    if (rc == 0) {
        // Remembered only after success, so a failed change is tried again with the next packet.
        m_currentTrafficClass = trafficClass;
        return 0;
    }
    // A lasting failure would otherwise log once per packet; the flag holds until setDefaults
    // clears it.
    if (!m_bDiffServFailureReported) {
        APPLOG_DEBUG('E', "Failed to set DiffServ for IPv%c ::setsockopt error: %d", ipv4 ? '4' : '6', errno);
        m_bDiffServFailureReported = true;
    }
    return SOCKETTRANSPORT_ERROR_UNEXPECTED;
}

void CSocketTransport::setDSCPPreservationAllowed(bool allowed) { m_bDSCPPreservationAllowed = allowed; }

// Returns 0 for every failure, so callers have to read 0 as "unknown" and not as a size.
uint32_t CSocketTransport::getTransportMTU(const CIPAddr* fallbackLocal)
{
    long result = 0;
    CNetInterface netInterface(result, nullptr);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface", result);
        return 0;
    }
    CIPAddr local(result, reinterpret_cast<const sockaddr&>(m_localAddress));
    // The socket's own address is preferred. The fallback is used when that address cannot be
    // converted or belongs to no valid interface.
    if (result != 0 || !netInterface.IsValidInterface(local)) {
        if (fallbackLocal == nullptr || !netInterface.IsValidInterface(*fallbackLocal)) {
            APPLOG_DEBUG('E', "Invalid local address.");
            return 0;
        }
        local = *fallbackLocal;
    }
    if (m_socket == -1) {
        APPLOG_DEBUG('E', "No socket handle");
        return 0;
    }
    CIPAddr remote(result, reinterpret_cast<const sockaddr&>(m_remoteAddress));
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CIPAddr", result);
        return 0;
    }
    uint32_t mtu = 0;
    result = netInterface.GetPathMTU(local, remote, m_socket, mtu);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface::GetPathMTU", result);
        return 0;
    }
    return mtu;
}

// Reads and throws away what still arrives until the peer closes the stream, which is the success
// case, or the time runs out. It blocks the calling thread for up to the given number of
// milliseconds.
long CSocketTransport::waitForSocketClose(uint32_t milliseconds)
{
    uint32_t start = GetCurrentTimeMillis();
    if (m_socket == -1) {
        APPLOG_DEBUG('E', "Wait for socket close without a socket");
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    if (m_pReadCtx == nullptr || m_pReadEvent == nullptr) {
        APPLOG_DEBUG('E', "Wait for socket close without a read context");
        return SOCKETTRANSPORT_ERROR_NOT_INITIALIZED;
    }
    if (m_socketType != SOCK_STREAM) {
        APPLOG_DEBUG('E', "Wait for socket close can only be done for streaming sockets");
        return SOCKETTRANSPORT_ERROR_UNEXPECTED;
    }
    // The loop below follows the read through its event; inline completion would report to the
    // owner's callback instead. The mode is left off on return.
    m_bInlineComplete = false;

    unsigned char discard[kCloseWaitReadSize];
    long rc = readSocket(discard, sizeof(discard), nullptr);
    // Our own read points at this stack buffer: it must not outlive the call.
    bool ownRead = (rc == 0);
    // The peer had already closed, so there is nothing to wait for.
    if (rc == SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN) {
        return 0;
    }
    // A read the owner already has outstanding is no error here: the loop drives that one instead,
    // and what arrives for it is discarded too.
    if (rc != 0 && rc != SOCKETTRANSPORT_ERROR_MULTIPLE_READS) {
        return rc;
    }

    rc = SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT;
    for (;;) {
        // Unsigned subtraction stays right when the 32-bit counter wraps: from 4294967290 to 10 it
        // gives 16 ms.
        uint32_t elapsed = GetCurrentTimeMillis() - start;
        if (elapsed >= milliseconds) {
            rc = SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT;
            break;
        }
        long waitRc = m_pReadEvent->WaitEvent(milliseconds - elapsed, false, false);
        if (waitRc == EVENT_ERROR_WAIT_TIMEOUT) {
            rc = SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT;
            break;
        }
        if (waitRc != 0) {
            rc = waitRc;
            break;
        }
        // The request was completed or cleared during the wait, so there is no buffer left to read
        // into.
        if (m_pReadCtx->m_pBuffer == nullptr) {
            rc = SOCKETTRANSPORT_ERROR_UNEXPECTED;
            break;
        }
        // Rewind: what was read is discarded.
        m_pReadCtx->Fill(m_pReadCtx->m_pBuffer, m_pReadCtx->m_requestedLength, m_pReadCtx->m_pUserContext);
        m_bReadWait = false;
        long readRc = internalReadSocket(m_pReadCtx.get());
        if (readRc == SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN) {
            rc = 0;
            break;
        }
        if (readRc != 0) {
            rc = readRc;
            break;
        }
    }
    // The pointer comparison leaves an owner's read in place. The contexts may also have been
    // destroyed during the wait, hence the null check.
    if (ownRead && m_pReadCtx && m_pReadCtx->m_pBuffer == discard) {
        m_pReadCtx->Clear();
        m_bReadWait = false;
        // Drops a leftover signal, which the next read could otherwise take for its own progress.
        m_pReadEvent->ResetEvent();
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Operations this platform does not offer

long CSocketTransport::initiateTransport() { return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED; }

long CSocketTransport::ConfigureRemoteWakeup(bool /*enable*/)
{
    return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED;
}

long CSocketTransport::ProtectTunnel() { return SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED; }

// Reports success without binding anything, whereas connectTransport fails when it is given an
// interface name.
long CSocketTransport::bindSocketToInterface(const std::string& /*interfaceName*/) { return 0; }

void CSocketTransport::SetSynchronousTransportMode(bool /*synchronous*/)
{
    // Every connect is synchronous.
}

void CSocketTransport::OnTimerExpired(void* /*context*/, unsigned long /*id*/) {}
