#include "Common/IPC/UdpTransport.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "Common/IPC/PacketMetaData.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

CUdpTransport::CUdpTransport(long& result, CExecutionContext::INSTANCE_ID instanceId,
                             ISocketTransportCB* callback)
    : CSocketTransport(result, instanceId, SOCKTYPE_UDP, callback)
{
    memset(&m_sourceAddress, 0, sizeof(m_sourceAddress));
}

CUdpTransport::~CUdpTransport() {}

long CUdpTransport::internalReadSocket(CSockDataCtx* context)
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
    socklen_t sourceLength = sizeof(m_sourceAddress);
    ssize_t n = recvfrom(m_socket, context->m_pCursor, context->m_bytesRemaining, 0,
                         reinterpret_cast<sockaddr*>(&m_sourceAddress), &sourceLength);
    if (n == 0) {
        LOG_DEBUG('I', "recvfrom: nothing received (%s)", m_description.c_str());
        return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
    }
    if (n < 0) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
            return waitForReadable();
        }
        LOG_RETURN_CODE_MSG('E', "::recvfrom", err, "%s", m_description.c_str());
        return SOCKETTRANSPORT_ERROR_READ;
    }
    context->m_bytesTransferred += static_cast<uint32_t>(n);
    context->m_bytesRemaining = context->m_requestedLength > context->m_bytesTransferred
                                    ? context->m_requestedLength - context->m_bytesTransferred
                                    : 0;
    context->m_pCursor = context->m_pBuffer + context->m_bytesTransferred;
    return signalReadProgress(context);
}

long CUdpTransport::internalWriteSocket(CSockDataCtx* context)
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
    if (m_bDSCPPreservationAllowed) {
        // The marking is best effort: the datagram goes out either way.
        setDiffServ(static_cast<const CPacketMetaData*>(context->m_pUserContext));
    }
    ssize_t n = send(m_socket, context->m_pCursor, context->m_bytesRemaining, MSG_NOSIGNAL);
    if (n == 0) {
        LOG_DEBUG('I', "send: nothing sent (%s)", m_description.c_str());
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

long CUdpTransport::writeSocketBlocking(const unsigned char* buffer, uint32_t length)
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
            LOG_DEBUG('E', "send: nothing sent (%s)", m_description.c_str());
            return SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN;
        }
        int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            LOG_RETURN_CODE_MSG('E', "::send", err, "%s", m_description.c_str());
            return SOCKETTRANSPORT_ERROR_WRITE;
        }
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
