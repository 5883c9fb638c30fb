/*
 * Moves datagrams with the same check, transfer and finish steps as the base prescribes,
 * remembering the sender of what it receives. Writes name no destination, so the socket must
 * already be connected.
 */
#include "Common/IPC/UdpTransport.h"

#include <sys/socket.h>

#include <cstring>

#include "Common/IPC/PacketMetaData.h"
#include "Platform/Descriptors.h"
#include "include/ResultCodes.h"

CUdpTransport::CUdpTransport(long& result, CExecutionContext::INSTANCE_ID instanceId,
                             ISocketTransportCB* callback)
    : CSocketTransport(result, instanceId, SOCKTYPE_UDP, callback)
{
    // Until a datagram arrives, getSourceAddress() thus returns a record with family 0.
    memset(&m_sourceAddress, 0, sizeof(m_sourceAddress));
}

CUdpTransport::~CUdpTransport() {}

long CUdpTransport::internalReadSocket(CSockDataCtx* context)
{
    long rc = checkTransferStep(context);
    if (rc != 0) {
        return rc;
    }
    // recvfrom overwrites the length with the size it stored, so it is set afresh for each call.
    socklen_t sourceLength = sizeof(m_sourceAddress);
    // A datagram longer than m_bytesRemaining is cut to that size, and the next read does not
    // return the rest.
    ssize_t n = recvfrom(m_socket, context->m_pCursor, context->m_bytesRemaining, 0,
                         reinterpret_cast<sockaddr*>(&m_sourceAddress), &sourceLength);
    return finishReadStep(context, n, "recvfrom", "nothing received");
}

long CUdpTransport::internalWriteSocket(CSockDataCtx* context)
{
    long rc = checkTransferStep(context);
    if (rc != 0) {
        return rc;
    }
    if (m_bDSCPPreservationAllowed) {
        // The marking is best effort: the datagram goes out either way.
        setDiffServ(static_cast<const CPacketMetaData*>(context->m_pUserContext));
    }
    ssize_t n = Platform::SendWithoutSignal(m_socket, context->m_pCursor, context->m_bytesRemaining);
    return finishWriteStep(context, n, "send", "nothing sent");
}

long CUdpTransport::writeSocketBlocking(const unsigned char* buffer, uint32_t length)
{
    return writeAllBlocking(buffer, length, "nothing sent");
}
