#include "Common/IPC/TcpTransport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

CTcpTransport::CTcpTransport(long& result, CExecutionContext::INSTANCE_ID instanceId,
                             ISocketTransportCB* callback)
    : CSocketTransport(result, instanceId, SOCKTYPE_TCP, callback)
{
}

CTcpTransport::CTcpTransport(long& result, CAcceptedSocketInfo& acceptedSocket,
                             ISocketTransportCB* callback)
    : CSocketTransport(result, acceptedSocket, callback)
{
}

CTcpTransport::~CTcpTransport() {}

long CTcpTransport::internalReadSocket(CSockDataCtx* context)
{
    if (context == nullptr) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (m_socket == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    if (context->m_pCursor == nullptr) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    ssize_t n = read(m_socket, context->m_pCursor, context->m_bytesRemaining);
    if (n == 0) {
        LOG_DEBUG('I', "read: the peer closed the connection (%s)", m_description.c_str());
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    if (n < 0) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
            return waitForReadable();
        }
        LOG_RETURN_CODE_MSG('E', "::read", err, "%s", m_description.c_str());
        return SOCKETTRANSPORT_ERROR_READ;
    }
    context->m_bytesTransferred += static_cast<uint32_t>(n);
    context->m_bytesRemaining = context->m_requestedLength > context->m_bytesTransferred
                                    ? context->m_requestedLength - context->m_bytesTransferred
                                    : 0;
    context->m_pCursor = context->m_pBuffer + context->m_bytesTransferred;
    return signalReadProgress(context);
}

long CTcpTransport::internalWriteSocket(CSockDataCtx* context)
{
    if (context == nullptr) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (m_socket == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    if (context->m_pCursor == nullptr) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    ssize_t n = send(m_socket, context->m_pCursor, context->m_bytesRemaining, MSG_NOSIGNAL);
    if (n == 0) {
        LOG_DEBUG('I', "send: the peer closed the connection (%s)", m_description.c_str());
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    if (n < 0) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
            return waitForWritable();
        }
        LOG_RETURN_CODE_MSG('E', "::send", err, "%s", m_description.c_str());
        return SOCKETTRANSPORT_ERROR_WRITE;
    }
    context->m_bytesTransferred += static_cast<uint32_t>(n);
    context->m_bytesRemaining = context->m_requestedLength > context->m_bytesTransferred
                                    ? context->m_requestedLength - context->m_bytesTransferred
                                    : 0;
    context->m_pCursor = context->m_pBuffer + context->m_bytesTransferred;
    return signalWriteProgress(context);
}

long CTcpTransport::writeSocketBlocking(const unsigned char* buffer, uint32_t length)
{
    if (buffer == nullptr || length == 0) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    if (m_socket == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    uint32_t written = 0;
    while (written < length) {
        ssize_t n = send(m_socket, buffer + written, length - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<uint32_t>(n);
            continue;
        }
        if (n == 0) {
            LOG_DEBUG('E', "send: the peer closed the connection (%s)", m_description.c_str());
            return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
        }
        int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            LOG_RETURN_CODE_MSG('E', "::send", err, "%u of %u bytes written, %s", written, length,
                                m_description.c_str());
            return SOCKETTRANSPORT_ERROR_WRITE;
        }
        // No time-out: the caller waits until the peer takes the bytes or
        // the connection fails. poll has no descriptor-number limit.
        pollfd wait;
        wait.fd = m_socket;
        wait.events = POLLOUT;
        wait.revents = 0;
        int ready;
        do {
            ready = poll(&wait, 1, -1);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            LOG_RETURN_CODE_MSG('E', "::poll", errno, "%s", m_description.c_str());
            return SOCKETTRANSPORT_ERROR_WRITE;
        }
    }
    return 0;
}

long CTcpTransport::setTCPNoDelayMode(bool noDelay)
{
    if (m_socket == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    int value = noDelay ? 1 : 0;
    if (setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0) {
        LOG_RETURN_CODE_MSG('E', "::setsockopt", errno, "TCP_NODELAY");
        return SOCKETTRANSPORT_ERROR_TCPNODELAY;
    }
    return 0;
}

void CTcpTransport::triggerImmediateRead()
{
    if (!m_bReadWait || m_pReadEvent == nullptr) {
        return;
    }
    m_pReadEvent->SetEvent(true);
    LOG_DEBUG('T', "Triggering immediate re-read");
}
