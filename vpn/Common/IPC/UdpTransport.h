#pragma once
// A socket transport over a connected datagram socket. A read completes
// with the first datagram; each write is one datagram and, when DSCP
// preservation is allowed, is first marked with the traffic class of its
// CPacketMetaData (handed over as the write's user context).

#include <sys/socket.h>

#include "Common/IPC/SocketTransport.h"

class CUdpTransport : public CSocketTransport {
public:
    CUdpTransport(long& result, CExecutionContext::INSTANCE_ID instanceId, ISocketTransportCB* callback);
    ~CUdpTransport() override;

    long writeSocketBlocking(const unsigned char* buffer, uint32_t length) override;
    long internalReadSocket(CSockDataCtx* context) override;
    long internalWriteSocket(CSockDataCtx* context) override;

    // Where the last datagram received came from.
    const sockaddr_storage& getSourceAddress() const { return m_sourceAddress; }

private:
    sockaddr_storage m_sourceAddress;
};
