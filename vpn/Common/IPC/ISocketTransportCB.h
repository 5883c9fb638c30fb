#pragma once
// Implemented by the owner of a socket transport. Every call runs on the
// thread that runs the transport's reactor (inside CEventList::WaitOnEvents),
// or inside the transport operation itself in inline-completion mode and
// during terminateConnection.

#include <cstdint>

class ISocketTransportCB {
public:
    virtual void OnTransportInitiateComplete(long result) = 0;
    // The buffer is the one the read was started with; it stays the
    // caller's. A failure may come with bytes already transferred.
    virtual void OnSocketReadComplete(long result, unsigned char* buffer, uint32_t bytesTransferred,
                                      void* userContext) = 0;
    virtual void OnSocketWriteComplete(long result, unsigned char* buffer, uint32_t bytesTransferred,
                                       void* userContext) = 0;
    virtual ~ISocketTransportCB() {}
};
