#pragma once
// What each of the connection manager's collaborators shares: it is owned
// by the manager and reaches the manager's state through a back reference,
// so it is never copied and never outlives its manager.

class ConnectMgr;

class ConnectMgrCollaborator {
public:
    explicit ConnectMgrCollaborator(ConnectMgr& manager) : m_mgr(manager) {}
    ConnectMgrCollaborator(const ConnectMgrCollaborator&) = delete;
    ConnectMgrCollaborator& operator=(const ConnectMgrCollaborator&) = delete;

protected:
    ~ConnectMgrCollaborator() = default;

    ConnectMgr& m_mgr;  // the owner
};
