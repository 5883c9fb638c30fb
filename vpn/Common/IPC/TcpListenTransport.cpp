/*
 * Opens a listening socket and turns each wake-up of its event into at most one accepted
 * connection, reported to the owner. initiateListening creates, binds and listens in fixed steps,
 * and when one of them fails it tears down what the earlier ones built. The accept event carries a
 * raw pointer to the transport, which the static handler casts back to reach m_socket and the
 * owner's callback. An accepted descriptor passes to the owner only when both the handler's checks
 * and the owner's callback return 0; otherwise the handler closes it.
 */
#include "Common/IPC/TcpListenTransport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Common/IPC/AcceptedSocketInfo.h"
#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/SysUtils.h"
#include "Platform/Descriptors.h"
#include "include/ResultCodes.h"

namespace {

const int kBindAttempts = 10;
const uint32_t kDefaultBindRetryPauseMs = 1000;

bool isZero(const void* bytes, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// A local socket, or an IPv4 or IPv6 peer with a non-zero address.
bool isUsablePeerAddress(const sockaddr_storage& peer)
{
    if (peer.ss_family == AF_UNIX) {
        return true;
    }
    if (peer.ss_family == AF_INET) {
        const sockaddr_in& in4 = reinterpret_cast<const sockaddr_in&>(peer);
        return !isZero(&in4.sin_addr, sizeof(in4.sin_addr));
    }
    if (peer.ss_family == AF_INET6) {
        const sockaddr_in6& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
        return !isZero(&in6.sin6_addr, sizeof(in6.sin6_addr));
    }
    // Any other family ends here, including the 0 left in a zeroed record that accept did not fill
    // in.
    return false;
}

}  // namespace

// The callback goes to the base and is also kept under its listening type, through which the
// accept handler calls OnSocketAcceptComplete.
CTcpListenTransport::CTcpListenTransport(long& result, CExecutionContext::INSTANCE_ID instanceId,
                                         IListenSocketTransportCB* callback)
    : CTcpTransport(result, instanceId, callback),
      m_pAcceptEvent(nullptr),
      m_pListenCB(callback),
      m_bindRetryPauseMs(kDefaultBindRetryPauseMs)
{
    // A failure of the base was logged there and stays in the result.
}

// The event holds a raw pointer to this object, so it is removed here, before the base destructor
// runs.
CTcpListenTransport::~CTcpListenTransport() { deleteAcceptEvent(); }

void CTcpListenTransport::setBindRetryPause(uint32_t milliseconds) { m_bindRetryPauseMs = milliseconds; }

void CTcpListenTransport::deleteAcceptEvent() { m_pAcceptEvent.reset(); }

long CTcpListenTransport::initiateListening(const CIPAddr& address, uint16_t port, int backlog)
{
    // A transport listens on one socket at a time. This return skips the clean-up below, so the
    // socket already in use is left alone.
    if (m_socket != -1) {
        return SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE;
    }
    long rc = openListeningSocket(address, port, backlog);
    if (rc != 0) {
        // Its own failure was logged where it happened; the first one is
        // returned.
        terminateListening();
    }
    return rc;
}

long CTcpListenTransport::openListeningSocket(const CIPAddr& address, uint16_t port, int backlog)
{
    CIPAddr bindAddress(address);
    long rc = createSocket(bindAddress.isIPv6() ? AF_INET6 : AF_INET);
    if (rc != 0) {
        return rc;
    }
    int on = 1;
    // This has to precede bind, which is where the option takes effect: without it, connections of
    // an earlier listener still in TIME_WAIT could block the port.
    if (setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        rc = SOCKETTRANSPORT_ERROR_REUSEADDR;
        APPLOG_RETURN_CODE_MSG('E', "::setsockopt", rc, "SO_REUSEADDR, errno %d", errno);
        return rc;
    }
    rc = bindLocalAddress(bindAddress, port);
    if (rc != 0) {
        return rc;
    }
    // Port 0 asked for an ephemeral port: this reads which one.
    socklen_t length = sizeof(m_localAddress);
    if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&m_localAddress), &length) != 0) {
        rc = SOCKETTRANSPORT_ERROR_GETSOCKNAME;
        APPLOG_RETURN_CODE_MSG('E', "::getsockname", rc, "errno %d", errno);
        return rc;
    }
    rc = createAcceptEvent();
    if (rc != 0) {
        return rc;
    }
    // Connections can queue only from here on, and by now the event that reports them exists.
    if (listen(m_socket, backlog) != 0) {
        rc = SOCKETTRANSPORT_ERROR_LISTEN;
        APPLOG_RETURN_CODE_MSG('E', "::listen", rc, "errno %d", errno);
    }
    return rc;
}

long CTcpListenTransport::bindLocalAddress(const CIPAddr& bindAddress, uint16_t port)
{
    // Only family, port and address are set below, so zeroing keeps the other fields defined; for
    // IPv6 the flow information and scope id stay 0.
    memset(&m_localAddress, 0, sizeof(m_localAddress));
    // Becomes the size of the family's own structure, which bind expects rather than that of the
    // larger sockaddr_storage.
    socklen_t length = 0;
    if (bindAddress.isIPv6()) {
        sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(m_localAddress);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        memcpy(&in6.sin6_addr, bindAddress.getAddressBytes(), 16);
        length = sizeof(sockaddr_in6);
    } else {
        sockaddr_in& in4 = reinterpret_cast<sockaddr_in&>(m_localAddress);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        memcpy(&in4.sin_addr, bindAddress.getAddressBytes(), 4);
        length = sizeof(sockaddr_in);
    }

    // A previous owner of the port may still be letting go of it.
    for (int attempt = 1;; ++attempt) {
        // Every errno is retried alike, so an address this host does not have also uses up all the
        // attempts. With the default pause, ten failures with 1000 ms after each hold the caller
        // for about ten seconds.
        if (bind(m_socket, reinterpret_cast<const sockaddr*>(&m_localAddress), length) == 0) {
            return 0;
        }
        // Saved at once, because the logging and sleeping that follow may change errno.
        int err = errno;
        char text[128];
        APPLOG_RETURN_CODE_MSG('W', "::bind", err, "failed attempt (%s), attempting again",
                               strerror_r(err, text, sizeof(text)));
        milliseconds_sleep(m_bindRetryPauseMs, true);
        if (attempt >= kBindAttempts) {
            break;
        }
    }
    long rc = SOCKETTRANSPORT_ERROR_BIND;
    APPLOG_RETURN_CODE_MSG('E', "::bind", rc, "unable to bind to [%s]:%u",
                           CIPAddr(bindAddress).getIPAddrStr(), static_cast<unsigned int>(port));
    return rc;
}

long CTcpListenTransport::createAcceptEvent()
{
    // The event has to join the context's event list, so without a context there is nothing to
    // attach it to.
    if (!m_executionContext) {
        long rc = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        APPLOG_RETURN_CODE('E', "CTcpListenTransport::initiateListening", rc);
        return rc;
    }
    // The old event goes first, because reset(new ...) alone would construct the new one while the
    // old one still existed.
    deleteAcceptEvent();
    long rc = 0;
    // The constructor reports through rc. An event that failed still sits in m_pAcceptEvent until
    // the clean-up in initiateListening removes it.
    m_pAcceptEvent.reset(new CCEvent(rc, &m_executionContext->GetEventList(), CCEvent::EVENT_TYPE_PERMANENT,
                                     &CTcpListenTransport::acceptCallbackHandler, this, 0, m_socket,
                                     CCEvent::EVENT_HANDLE_READ, nullptr));
    // The event logs its own construction failure.
    return rc;
}

// Also runs as the clean-up of a failed initiateListening, when the event may not exist yet;
// resetting a null pointer does nothing.
long CTcpListenTransport::terminateListening()
{
    long rc = terminateConnection();
    deleteAcceptEvent();
    return rc;
}

// The descriptor enters the record only after both checks pass. On failure the owner therefore
// sees m_socket as -1, and the handler, which still holds the descriptor, closes it.
long CTcpListenTransport::describeAccepted(int accepted, const sockaddr_storage& peer,
                                           CAcceptedSocketInfo& info)
{
    if (fcntl(accepted, F_SETFL, O_NONBLOCK) != 0) {
        info.m_systemError = static_cast<uint32_t>(errno);
        long rc = SOCKETTRANSPORT_ERROR_SOCKET_ATTRIBUTES;
        APPLOG_RETURN_CODE_MSG('E', "::fcntl", rc, "F_SETFL(O_NONBLOCK), errno %u", info.m_systemError);
        return rc;
    }
    if (!isUsablePeerAddress(peer)) {
        long rc = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
        APPLOG_RETURN_CODE_MSG('E', "CTcpListenTransport::acceptCallbackHandler", rc,
                               "accepted a connection without a usable peer address (family %d)",
                               static_cast<int>(peer.ss_family));
        return rc;
    }
    memcpy(&info.m_peerAddress, &peer, sizeof(info.m_peerAddress));
    info.m_socket = accepted;
    info.m_socketType = SOCKTYPE_TCP;
    info.m_systemError = 0;
    return 0;
}

// The context is the listener that createAcceptEvent passed in. Past the null check, failures
// reach the owner as well as successes, with errno in m_systemError where a system call failed.
void CTcpListenTransport::acceptCallbackHandler(void* context, int /*data*/)
{
    if (context == nullptr) {
        APPLOG_DEBUG('E', "NULL pointer value parameter");
        return;
    }
    CTcpListenTransport* listener = static_cast<CTcpListenTransport*>(context);

    CAcceptedSocketInfo info;
    info.m_instanceId = listener->getInstanceId();
    info.m_socket = -1;
    info.m_socketType = SOCKTYPE_TCP;
    memset(&info.m_peerAddress, 0, sizeof(info.m_peerAddress));
    info.m_systemError = 0;

    long rc = 0;
    int accepted = -1;
    sockaddr_storage peer;
    memset(&peer, 0, sizeof(peer));
    if (listener->m_socket == -1) {
        rc = SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
        APPLOG_DEBUG('E', "Socket handle is invalid");
    } else {
        socklen_t length = sizeof(peer);
        // A signal may interrupt accept before it takes a connection; that is not a failure, so
        // the call is repeated.
        do {
            accepted =
                Platform::AcceptSocket(listener->m_socket, reinterpret_cast<sockaddr*>(&peer), &length);
        } while (accepted < 0 && errno == EINTR);
        if (accepted < 0) {
            info.m_systemError = static_cast<uint32_t>(errno);
            rc = SOCKETTRANSPORT_ERROR_ACCEPT;
            APPLOG_RETURN_CODE_MSG('E', "::accept", rc, "errno %u", info.m_systemError);
        }
    }

    if (rc == 0) {
        rc = describeAccepted(accepted, peer, info);
    }

    // From here on only local variables are used; the listener itself is not touched again.
    long ownerRc = listener->m_pListenCB->OnSocketAcceptComplete(rc, info);
    if (rc == 0 && ownerRc == 0) {
        return;  // the owner has taken the socket
    }
    if (ownerRc != 0) {
        APPLOG_RETURN_CODE('W', "IListenSocketTransportCB::OnSocketAcceptComplete", ownerRc);
    }
    // Either a check failed or the owner refused, so the descriptor still belongs to this function
    // and would leak if left open. It is -1 when nothing was accepted.
    if (accepted != -1) {
        CSocketSupport::CloseSocket(accepted);  // logs its own failure
    }
}
