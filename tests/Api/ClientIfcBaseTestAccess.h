#pragma once
// What the API core's tests read of its private state.

#include <string>

#include "Api/ClientIfcBase.h"
#include "Api/EventMgr.h"
#include "Common/Utility/ManualLock.h"

struct ClientIfcBaseTestAccess {
    // The lock connect, the answers and the submitted screen run under: a
    // test waits until another thread sleeps on this one, not on any lock,
    // and hands it over to that thread (TakingContender).
    static CManualLock& StatusLock(ClientIfcBase& client) { return *client.m_pStatusLock; }
    // The mailbox: a test sees what is queued before it is delivered.
    static EventMgr& Events(ClientIfcBase& client) { return *client.m_pEventMgr; }
    // The connect road's always-on check of a host against the profiles.
    static bool IsHostAllowedByAlwaysOn(ClientIfcBase& client, const std::string& host)
    {
        return client.isHostAllowedByAlwaysOn(host);
    }
};
