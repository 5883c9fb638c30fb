#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CCEvent;
class CEventSelectSet;

// The select reactor of one execution context: up to 1024 events, the
// permanent ones first (in the order they were added), then the I/O ones.
// One WaitOnEvents call is one reactor step; it runs the callbacks of the
// ready events on the calling thread, one at a time, in list order.
//
// No lock: the list belongs to the thread that runs its steps. The events
// are not owned.
class CEventList {
public:
    static const size_t MAX_EVENTS = 1024;

    CEventList();
    // Takes the remaining events off the list (logged); does not destroy them.
    ~CEventList();

    CEventList(const CEventList&) = delete;
    CEventList& operator=(const CEventList&) = delete;

    long AddEvent(CCEvent* event);
    long RemoveEvent(CCEvent* event);
    // One reactor step; 0xFFFFFFFF ms is the longest wait (about 49.7 days).
    // 0 after callbacks ran, EVENT_ERROR_WAIT_TIMEOUT when nothing came.
    long WaitOnEvents(uint32_t milliseconds, bool unused);

    size_t GetEventCount() const { return m_events.size(); }
    uint32_t GetPermanentCount() const { return m_permanentCount; }
    CCEvent* GetEventAt(size_t index) const { return m_events[index]; }

private:
    // The sets of one step: every permanent event and every pending I/O
    // event; without withIdlePipes, only the pipes that may hold a signal.
    long buildWaitSet(CEventSelectSet& wait, bool withIdlePipes) const;
    // Runs the callback of every event the wait found ready, in list order;
    // marks is the wait's count of ready descriptors.
    long dispatchReady(CEventSelectSet& wait, int marks);

    uint32_t m_permanentCount;
    std::vector<CCEvent*> m_events;  // not owned; permanent block first
    // The last step ran callbacks: work often follows work (a reply to what
    // they wrote, the next message of a burst), so the next step first
    // looks without waiting, which costs the kernel less than a wait that
    // finds something at once. After a quiet step the wait comes first.
    bool m_bPollFirst;
};
