/*
 * Moves bytes over a TCP stream, one system call per step. Each read or write step first lets the
 * base check the transfer, makes its call at the context's cursor, and hands the raw result back
 * to the base to finish the step. The texts passed along describe what a closed stream means here.
 */
#include "Common/IPC/TcpTransport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Platform/Descriptors.h"
#include "include/ResultCodes.h"

CTcpTransport::CTcpTransport(long& result, CExecutionContext::INSTANCE_ID instanceId,
                             ISocketTransportCB* callback)
    : CSocketTransport(result, instanceId, SOCKTYPE_TCP, callback)
{}

CTcpTransport::CTcpTransport(long& result, CAcceptedSocketInfo& acceptedSocket, ISocketTransportCB* callback)
    : CSocketTransport(result, acceptedSocket, callback)
{}

CTcpTransport::~CTcpTransport() {}

long CTcpTransport::internalReadSocket(CSockDataCtx* context)
{
    long rc = checkTransferStep(context);
    if (rc != 0) {
        return rc;
    }
    // A stream has no message boundaries, so this may return fewer bytes than remain; 0 means the
    // peer has finished sending.
    ssize_t n = read(m_socket, context->m_pCursor, context->m_bytesRemaining);
    return finishReadStep(context, n, "read", "the peer closed the connection");
}

long CTcpTransport::internalWriteSocket(CSockDataCtx* context)
{
    long rc = checkTransferStep(context);
    if (rc != 0) {
        return rc;
    }
    ssize_t n = Platform::SendWithoutSignal(m_socket, context->m_pCursor, context->m_bytesRemaining);
    return finishWriteStep(context, n, "send", "the peer closed the connection");
}

long CTcpTransport::writeSocketBlocking(const unsigned char* buffer, uint32_t length)
{
    return writeAllBlocking(buffer, length, "the peer closed the connection");
}

long CTcpTransport::setTCPNoDelayMode(bool noDelay)
{
    if (m_socket == -1) {
        return SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    }
    int value = noDelay ? 1 : 0;
    // TCP_NODELAY turns off Nagle's algorithm, so small writes are not held back to be merged. The
    // log gets errno, the caller a fixed code.
    if (setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0) {
        APPLOG_RETURN_CODE_MSG('E', "::setsockopt", errno, "TCP_NODELAY");
        return SOCKETTRANSPORT_ERROR_TCPNODELAY;
    }
    return 0;
}

void CTcpTransport::triggerImmediateRead()
{
    // Without a waiting read there is nothing to retry, so the call has no effect.
    if (!m_bReadWait || m_pReadEvent == nullptr) {
        return;
    }
    m_pReadEvent->SetEvent(true);
    APPLOG_DEBUG('T', "Triggering immediate re-read");
}
