#pragma once
// A TCP transport that binds, listens and hands each accepted connection to
// its owner as a CAcceptedSocketInfo. The listening socket sits on the
// execution context's event list as a permanent event; every reactor step
// accepts at most one waiting connection.

#include "Common/IPC/IListenSocketTransportCB.h"
#include "Common/IPC/TcpTransport.h"

class CIPAddr;

class CTcpListenTransport : public CTcpTransport {
public:
    CTcpListenTransport(long& result, CExecutionContext::INSTANCE_ID instanceId,
                        IListenSocketTransportCB* callback);
    ~CTcpListenTransport() override;

    // Port 0 binds an ephemeral port; getLocalAddress() then holds it. A
    // bind that keeps failing is tried ten times, a second apart.
    virtual long initiateListening(const CIPAddr& address, uint16_t port, int backlog);
    virtual long terminateListening();

    // The accept event's callback.
    static void acceptCallbackHandler(void* context, int data);

private:
    void deleteAcceptEvent();

    CCEvent* m_pAcceptEvent;  // owned, null while not listening
    IListenSocketTransportCB* m_pListenCB;  // not owned
};
