#pragma once
// The listening end of the local IPC link: a process-wide singleton that
// listens on 127.0.0.1:29754, keeps one tracker per accepted connection,
// arbitrates which connected application gets which message types, routes
// each incoming message to the handler registered for its type (or answers
// that it cannot handle it), and writes messages to the connections an
// application filter selects.
//
// Threads: the tracker list and the handler map belong to the thread that
// runs the depot's execution context (every callback runs in its reactor);
// the owner calls in from that thread too, and runs cleanupDepot from its
// loop. sm_instanceLock guards the singleton, the start and stop of
// listening, the re-creation of the listening socket, destruction and the
// token.
//
// A connection that fails is never closed from inside a callback: its
// tracker is only marked, and the next cleanupDepot removes it.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/IPC/IIpcTransportCB.h"
#include "Common/IPC/IListenSocketTransportCB.h"
#include "Common/TLV/IpcMessageId.h"
#include "Common/Utility/ExecutionContext.h"
#include "Common/Utility/ManualLock.h"

class CIpcMessage;
class CIpcTransport;
class CMessageTypeBitmapTlv;
class CTcpListenTransport;
class IIpcDepotMessageCB;
class IIpcResponseCB;
struct CAcceptedSocketInfo;

// The depot listens, and the client end connects, on IPv4 loopback only.
inline constexpr uint8_t kAgentLoopback[4] = {127, 0, 0, 1};

// Both enums are sized as int: callers may pass any number, and an id or
// filter we do not know must be refused, not be undefined behaviour.
enum IPCDEPOT_ID : int
{
    IPCDEPOT_ID_AGENT = 1  // the agent service's depot
};

// Selects connections by their granted message-type bitmap.
enum APP_FILTER : int
{
    APP_FILTER_ALL = 0,
    APP_FILTER_NOT_MASTER = 1,  // lacks the master bit (type 2)
    APP_FILTER_NOT_MASTER_NOR_UI = 2,  // lacks the master bit and is not 0x119
    APP_FILTER_NOT_MGMT = 3,  // lacks the management bit (type 11)
    APP_FILTER_MASTER = 4,
    APP_FILTER_MASTER_OR_UI = 5,
    APP_FILTER_MGMT = 6
};

class CIpcDepot : public IListenSocketTransportCB, public IIpcTransportDepotCB {
public:
    // Role bits of a negotiated bitmap.
    static constexpr uint32_t MASTER_APP_BIT = 1u << 2;
    static constexpr uint32_t MGMT_APP_BIT = 1u << 11;
    // Types 3, 4 and 12: without all of them neither role is granted.
    static constexpr uint32_t ROLE_REQUIRED_TYPES = 0x1018;
    // Dropped from a full request that a master already holds.
    static constexpr uint32_t MASTER_ONLY_TYPE_BIT = 1u << 12;
    // What a client that only shows the user interface gets.
    static constexpr uint32_t UI_ONLY_BITMAP = 0x119;
    // Told to the others when the master leaves.
    static constexpr uint32_t MASTER_LEFT_BITMAP = 0xFFFFFFFF;

    // One accepted connection (IpcTransportTracker.h).
    class CIpcTransportTracker;

    // --- Singleton ---
    // Creates the one depot (count 1); IPCDEPOT_ERROR_INSTANCE_ALREADY_EXISTS
    // and a null pointer when one exists.
    static long CreateSingletonInstance(CIpcDepot*& pInstance);
    // The instance with one more acquisition, or null.
    static CIpcDepot* acquireInstance();
    // Gives back one acquisition; the last one deletes the depot. An object
    // that is not the recorded instance is deleted at once.
    void releaseInstance();
    static uint32_t GetAcquisitionCount();

    // Depot 1 listens on 29754; any other id is IPCDEPOT_ERROR_BAD_PARAMETER
    // with the port untouched.
    static long GetDepotPort(IPCDEPOT_ID depotId, uint16_t& port);
    // The port the listening socket is bound to (0 first).
    long GetBoundDepotPort(uint16_t& port) const;
    static long GetDepotToken(std::string& token);

    long initiateIpcListening(CExecutionContext::INSTANCE_ID instanceId, IPCDEPOT_ID depotId);
    // Stops listening, then closes every connection with a closing message.
    // Not from inside a depot callback: the connection in the callback would
    // be deleted under it.
    long terminateIpcListening();

    // Every type of the bitmap maps to the handler (not owned); refused as a
    // whole when any of them already has another handler.
    long registerMessageCBInterface(uint32_t typeBitmap, IIpcDepotMessageCB* handler);
    long deregisterMessageCBInterface(IIpcDepotMessageCB* handler, uint32_t typeBitmap);

    // A response goes to the connection named by its tracker id; any other
    // frame to every connection that negotiated its type and matches the
    // filter. sent tells whether any connection was written to.
    long writeIpc(CIpcMessage& ipcMessage, APP_FILTER filter, uint32_t* requestId, bool* sent);
    void deregisterResponseInfo(uint32_t requestId);
    void deregisterResponseInfo(IIpcResponseCB* responseCB);

    uint32_t getRegisteredAppsCount(uint32_t typeBitmap, APP_FILTER filter) const;
    bool IsMasterAppRegistered() const;
    bool IsMgmtAppRegistered() const;
    static bool isMatchingTransport(const CIpcTransportTracker& tracker, APP_FILTER filter);
    long markTransportForDeletion(CIpcTransportTracker* tracker);
    // Removes the connections marked for deletion; the owner calls it from
    // its loop, on the depot's thread.
    static void cleanupDepot();

    // The connections in order of acceptance, marked ones included; for
    // looking, not for keeping (cleanupDepot deletes trackers).
    std::vector<CIpcTransportTracker*> getTrackers() const;

    // ISocketTransportCB: the depot starts no connect, read or queued write
    // of its own; these only log.
    void OnTransportInitiateComplete(long result) override;
    void OnSocketReadComplete(long result, unsigned char* buffer, uint32_t bytesTransferred,
                              void* userContext) override;
    void OnSocketWriteComplete(long result, unsigned char* buffer, uint32_t bytesTransferred,
                               void* userContext) override;
    ~CIpcDepot() override;

    // IListenSocketTransportCB
    long OnSocketAcceptComplete(long result, CAcceptedSocketInfo& acceptedSocket) override;
    // IIpcTransportDepotCB; the context is the connection's tracker.
    void OnIpcMessageReceived(long result, CIpcMessage* pIpcMessage, void* context) override;
    void OnNegotiateMessageTypesRequest(CIpcMessage& ipcMessage, void* context) override;

    CIpcDepot(const CIpcDepot&) = delete;
    CIpcDepot& operator=(const CIpcDepot&) = delete;

    static CIpcDepot* sm_pInstance;
    static uint32_t sm_uiAcquisitionCount;
    static CManualLock sm_instanceLock;
    // Some tracker is marked for deletion.
    static bool sm_bTransportsToDelete;

private:
    CIpcDepot();

    // Listening, under sm_instanceLock: the listening transport on the
    // depot's port, which must be bound to 127.0.0.1 and that very port.
    long startListening(CExecutionContext::INSTANCE_ID instanceId, IPCDEPOT_ID depotId);
    long checkBoundAddress(uint16_t port) const;
    // A new tracker for an accepted connection, with its reads started.
    long trackAcceptedConnection(CAcceptedSocketInfo& acceptedSocket);
    // A fresh listening socket after an aborted accept.
    void listenAgain();

    // The steps of the arbitration. The walk over the live connections
    // counts the requester's application, takes the master's name and
    // diminishes a request that competes with the master; false (logged)
    // when the request is refused.
    static long readNegotiationRequest(const CMessageTypeBitmapTlv& negotiation, uint32_t& requested,
                                       std::string& name);
    bool arbitrateAgainstOthers(const CIpcTransportTracker* requester, const std::string& name,
                                uint32_t& requested, uint32_t& sameAppCount, std::string& masterName);
    // Drops a role whose required types are not all requested.
    static uint32_t withCompleteRoles(uint32_t requested);

    bool isTracked(const CIpcTransportTracker* tracker) const;
    void sendIncapableResponse(CIpcMessage& ipcMessage, CIpcTransportTracker& tracker);
    void eliminateMarkedTransports();
    // Tells every unmarked, negotiated connection about another's bitmap.
    void notifyOthers(const CIpcTransportTracker* except, uint32_t bitmap,
                      const std::string& applicationName);
    IIpcDepotMessageCB* linkControlHandler() const;

    std::unique_ptr<CTcpListenTransport> m_pListenTransport;  // null when not listening
    uint32_t m_nextTrackerId;  // 1 first, never 0
    std::string m_depotToken;
    std::list<std::unique_ptr<CIpcTransportTracker>> m_trackers;  // in order of acceptance
    std::map<IPC_MESSAGE_TYPE, IIpcDepotMessageCB*> m_handlers;  // handlers not owned
};
