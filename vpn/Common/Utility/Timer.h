#pragma once

#include "Common/Utility/TimeVal.h"

class CTimerList;

// Implemented by the owners of timers. Called on the thread that runs the
// timer list's CheckExpired, with the context and id the timer was made with.
class ITimerCB {
public:
    virtual void OnTimerExpired(void* context, unsigned long id) = 0;
    virtual ~ITimerCB() {}
};

// The plain-function alternative to ITimerCB.
typedef void (*TimerCallbackFunc)(void* context, unsigned long id);

// A one-shot millisecond timer. It never fires on a thread of its own: the
// thread that owns its list fires it from CTimerList::CheckExpired. The
// creator owns the timer; deleting it takes it off its list. Exactly one of
// the two callback kinds is given at construction.
class CTimer {
    friend class CTimerList;

public:
    CTimer(long& result, CTimerList* list, TimerCallbackFunc callback, void* context, unsigned long id);
    CTimer(long& result, CTimerList* list, ITimerCB* callback, void* context, unsigned long id);
    ~CTimer();

    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // A callback that does nothing.
    static void EmptyOnTimerExpired(void* context, unsigned long id);

    // (Re)arms the timer to expire the given milliseconds from now.
    long StartTimer(unsigned long milliseconds);
    // Disarms; stopping an idle timer succeeds.
    long StopTimer();
    // Checks this one timer and fires it when due.
    long CheckExpired();
    long processExpiredTimer();
    // Milliseconds until expiry, 0 when already due.
    long TimeToExpired(unsigned long& milliseconds);
    long setTimerList(CTimerList* list);

    bool IsRunning() const { return !m_expiry.IsZero(); }
    const CTimeVal& GetExpiry() const { return m_expiry; }

private:
    void basicConstructor(long& result, CTimerList* list);

    CTimerList* m_pList;  // not owned
    bool m_bOnRunningList;
    ITimerCB* m_pCallbackObject;  // not owned
    TimerCallbackFunc m_pCallbackFunction;
    void* m_pContext;
    unsigned long m_id;
    CTimeVal m_expiry;  // monotonic; zero while idle
};
