#pragma once
// The connect thread's event handlers: one per connect-event id the loop in
// run takes, with the request clean-up they share, and the tunnel-group
// change the client thread hands over to the loop. Owned by the connection
// manager and working on its state through the back reference; it owns the
// handed-over change, guarded by the manager's m_mgrLock. Connect thread
// (the caller's without one), except the hand-over (client thread). Defined
// in ConnectMgrEvents.cpp beside the loop and the posting of the ids.

#include <optional>
#include <string>

#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrCollaborator.h"
#include "Common/Utility/ThreadAnnotations.h"

class ConnectMgrEvents : private ConnectMgrCollaborator {
public:
    using ConnectMgrCollaborator::ConnectMgrCollaborator;

    // The connect thread's handler of one event id; state is the agent's,
    // read just before the id was taken; screen the one the id carried
    // (wiped by the caller's loop once handled). Sets stop for id 3.
    // request is the one the id carries (see ConnectMgr::ConnectEvent).
    void handleConnectEvent(ConnectMgr::ConnectEventId id, STATE state, bool& stop,
                            std::optional<ConnectPromptInfo>& screen, RoadRequest request);
    void handleConnectEventConnect(STATE state, RoadRequest request);
    void handleUserResponseEvent(STATE state, std::optional<ConnectPromptInfo>& submitted);
    void handleChangeTunnelGroupEvent(STATE state, RoadRequest request);
    void handleConnectRequestComplete(RoadRequest request);
    void handleCancelAuth(RoadRequest request);
    // The group change itself, on the connect thread (or the caller's in
    // non-event mode): it stops the poll timer on that thread's timer list
    // and, over IKEv2, sends through the request object that thread owns.
    long changeTunnelGroup(const std::string& group);
    // Client thread, under the manager's m_mgrLock: hands a group change
    // over to the connect thread.
    void handOverTunnelGroup(const std::string& group);
    // Connect thread: takes a change the client thread handed over.
    bool takePendingTunnelGroup(std::string& group);
    // The clean-up shared by event 2 and the non-threaded request completion,
    // as the request's life handed it out.
    void cleanupConnectRequest(const ConnectRequestLife::Cleanup& cleanup);

private:
    // A group change from the client thread, waiting for the connect thread.
    bool m_tunnelGroupChangePending GUARDED_BY(m_mgr.m_mgrLock) = false;
    std::string m_pendingTunnelGroup GUARDED_BY(m_mgr.m_mgrLock);
};
