#pragma once
// A socket transport over a TCP stream. Reads complete only once all the
// bytes asked for have arrived (unless partial-read mode is on); writes go
// out without SIGPIPE (Platform/Descriptors.h), so a peer that vanishes makes a write fail instead
// of raising SIGPIPE in the whole process.

#include "Common/IPC/SocketTransport.h"

class CTcpTransport : public CSocketTransport {
public:
    CTcpTransport(long& result, CExecutionContext::INSTANCE_ID instanceId, ISocketTransportCB* callback);
    // Around an accepted connection (see CSocketTransport).
    CTcpTransport(long& result, CAcceptedSocketInfo& acceptedSocket, ISocketTransportCB* callback);
    ~CTcpTransport() override;

    // Blocks the calling thread until every byte is written or the
    // connection fails; queued writes are not involved.
    long writeSocketBlocking(const unsigned char* buffer, uint32_t length) override;
    long internalReadSocket(CSockDataCtx* context) override;
    long internalWriteSocket(CSockDataCtx* context) override;

    long setTCPNoDelayMode(bool noDelay);
    // Retries a read that waits for data in the next reactor step.
    void triggerImmediateRead();
};
