#pragma once

#include <cstdint>
#include <vector>

#include "Common/IPC/EventList.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/TimerList.h"

// What one long-running event loop owns: an event list and a timer list,
// registered process-wide under an instance id so that the objects that put
// events and timers on that loop can find them. Every event and timer
// callback of a context runs on the one thread that runs its loop.
//
// The registry is acquisition-counted: the creator holds the first
// acquisition, every user adds one (acquireInstance, usually held by a
// CInstanceSmartPtr) and gives it back (releaseInstance); the last release
// deletes the context. The registry functions may be called from any thread;
// the lists themselves belong to the loop's thread.
class CExecutionContext {
public:
    enum INSTANCE_ID : uint32_t
    {
        INSTANCE_ID_API_IPC = 1,  // the IPC thread's loop
        INSTANCE_ID_CONNECT_MGR = 2  // the connect thread's loop
    };

    struct INSTANCE_INFO {
        CExecutionContext* pInstance;  // null when the slot is free
        uint32_t acquisitionCount;
    };

    CExecutionContext(long& result, INSTANCE_ID instanceId);
    // Destroys the timer list, then the event list.
    ~CExecutionContext();

    CExecutionContext(const CExecutionContext&) = delete;
    CExecutionContext& operator=(const CExecutionContext&) = delete;

    static long CreateMultitonInstance(CExecutionContext*& instance, INSTANCE_ID instanceId);
    static CExecutionContext* acquireInstance(INSTANCE_ID instanceId);
    static uint32_t GetAcquisitionCount(INSTANCE_ID instanceId);
    // Gives back one acquisition; the last one deletes this context.
    void releaseInstance();

    // One step of a context loop: wait for events until the next timer is
    // due (or poll when noWait), run their callbacks, then fire due timers.
    long WaitOnTimersAndEvents(bool noWait);

    INSTANCE_ID GetInstanceId() const { return m_instanceId; }
    CEventList& GetEventList() { return m_eventList; }
    CTimerList& GetTimerList() { return m_timerList; }

    // The loop's thread reaches these directly.
    INSTANCE_ID m_instanceId;
    // Declared before the timer list so that the timer list goes first.
    CEventList m_eventList;
    CTimerList m_timerList;

    static CManualLock sm_AcquisitionLock;
    static std::vector<INSTANCE_INFO> sm_InstanceVector;

private:
    static const INSTANCE_INFO instanceInfoInit;
};
