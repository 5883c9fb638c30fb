#pragma once
// A TCP transport that binds, listens and hands each accepted connection to
// its owner as a CAcceptedSocketInfo. The listening socket sits on the
// execution context's event list as a permanent event; every reactor step
// accepts at most one waiting connection.

#include <memory>

#include "Common/IPC/IListenSocketTransportCB.h"
#include "Common/IPC/TcpTransport.h"

class CIPAddr;
struct CAcceptedSocketInfo;

class CTcpListenTransport : public CTcpTransport {
public:
    CTcpListenTransport(long& result, CExecutionContext::INSTANCE_ID instanceId,
                        IListenSocketTransportCB* callback);
    ~CTcpListenTransport() override;

    // Port 0 binds an ephemeral port; getLocalAddress() then holds it. A
    // bind that keeps failing is tried ten times, a pause (one second unless
    // set otherwise) apart.
    virtual long initiateListening(const CIPAddr& address, uint16_t port, int backlog);
    virtual long terminateListening();

    // The pause after each failed bind attempt. Lets tests that make the
    // bind fail on purpose skip the ten-second wait.
    void setBindRetryPause(uint32_t milliseconds);

    // The accept event's callback.
    static void acceptCallbackHandler(void* context, int data);

private:
    // The steps of initiateListening after its check; a failure leaves the
    // clean-up to the caller.
    long openListeningSocket(const CIPAddr& address, uint16_t port, int backlog);
    // Binds the socket to the address and port, retrying while the port is
    // taken.
    long bindLocalAddress(const CIPAddr& bindAddress, uint16_t port);
    // The permanent event that wakes the reactor when a connection waits.
    long createAcceptEvent();
    void deleteAcceptEvent();
    // Makes an accepted socket non-blocking and checks its peer address;
    // fills the record for the owner when both pass.
    static long describeAccepted(int accepted, const sockaddr_storage& peer, CAcceptedSocketInfo& info);

    // On the context's list while listening, null otherwise.
    std::unique_ptr<CCEvent> m_pAcceptEvent;
    IListenSocketTransportCB* m_pListenCB;  // not owned
    uint32_t m_bindRetryPauseMs;
};
