#pragma once
// What the tests reach of the event manager's private state: its one test
// hook.

#include <utility>

#include "Api/EventMgr.h"

struct EventMgrTestAccess {
    // Run at each EventMgr::TestPoint (each says the hold it runs in);
    // nullptr takes it away.
    static void SetTestHook(EventMgr& mgr, EventMgr::TestHook hook) { mgr.setTestHook(std::move(hook)); }
};
