#include "Common/IPC/EventList.h"

#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/SysUtils.h"
#include "include/ResultCodes.h"

CEventList::CEventList() : m_permanentCount(0), m_bPollFirst(false)
{
    // A reactor step allocates nothing; neither do additions up to the limit.
    m_events.reserve(MAX_EVENTS);
}

CEventList::~CEventList()
{
    if (!m_events.empty()) {
        APPLOG_DEBUG('E', "Deletion of event list containing '%zu' events", m_events.size());
        for (CCEvent* event : m_events) {
            if (event != nullptr) {
                event->setEventList(nullptr);
            }
        }
    }
}

long CEventList::AddEvent(CCEvent* event)
{
    if (m_events.size() >= MAX_EVENTS) {
        return EVENTLIST_ERROR_LIMIT_EXCEEDED;
    }
    if (event == nullptr) {
        return EVENTLIST_ERROR_BAD_PARAMETER;
    }
    long rc = event->setEventList(this);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::setEventList", rc);
        return rc;
    }
    if (event->GetEventType() == CCEvent::EVENT_TYPE_PERMANENT) {
        // The permanent block grows by one: the I/O event in the way moves
        // to the end.
        if (m_permanentCount < m_events.size()) {
            m_events.push_back(m_events[m_permanentCount]);
            m_events[m_permanentCount] = event;
        } else {
            m_events.push_back(event);
        }
        ++m_permanentCount;
    } else {
        m_events.push_back(event);
    }
    return 0;
}

long CEventList::RemoveEvent(CCEvent* event)
{
    if (event == nullptr) {
        return EVENTLIST_ERROR_BAD_PARAMETER;
    }
    for (size_t i = 0; i < m_events.size(); ++i) {
        if (m_events[i] != event) {
            continue;
        }
        m_events.erase(m_events.begin() + static_cast<std::ptrdiff_t>(i));
        event->setEventList(nullptr);
        if (i < m_permanentCount) {
            --m_permanentCount;
        }
        return 0;
    }
    return EVENTLIST_ERROR_EVENT_NOT_FOUND;
}

long CEventList::WaitOnEvents(uint32_t milliseconds, bool /*unused*/)
{
    if (m_events.empty()) {
        if (milliseconds == 0xFFFFFFFF) {
            APPLOG_DEBUG('E', "Cannot do an infinite wait with no events on which to wait");
            return EVENTLIST_ERROR_BAD_PARAMETER;
        }
        milliseconds_sleep(milliseconds, true);
        return 0;
    }

    // After a busy step, first a look that does not wait, over the sockets
    // and the pipes that may hold a signal. When it finds nothing, or
    // fails, the wait follows over every pipe; a lasting failure is then
    // seen (and logged) by the wait.
    if (m_bPollFirst && milliseconds != 0) {
        CEventSelectSet look;
        long rc = buildWaitSet(look, false);
        if (rc != 0) {
            return rc;
        }
        int ready = look.Poll();
        if (ready > 0) {
            return dispatchReady(look, ready);
        }
    }
    CEventSelectSet wait;
    long rc = buildWaitSet(wait, true);
    if (rc != 0) {
        return rc;
    }
    int selected = wait.Wait(milliseconds);
    m_bPollFirst = selected > 0;
    if (selected == 0) {
        return EVENT_ERROR_WAIT_TIMEOUT;
    }
    if (selected < 0) {
        return EVENT_ERROR_WAIT_FAILED;
    }
    return dispatchReady(wait, selected);
}

long CEventList::buildWaitSet(CEventSelectSet& wait, bool withIdlePipes) const
{
    for (size_t i = 0; i < m_events.size(); ++i) {
        CCEvent* event = m_events[i];
        if (event == nullptr) {
            return EVENTLIST_ERROR_NULL_POINTER;
        }
        // An I/O event takes part only while its operation is pending.
        if (i >= m_permanentCount && !event->IsOperationPending()) {
            continue;
        }
        switch (wait.Add(*event, withIdlePipes)) {
            case CEventSelectSet::ADD_OK:
                break;
            case CEventSelectSet::ADD_NO_PIPE:
                return EVENTLIST_ERROR_BAD_EVENT_PIPE;
            case CEventSelectSet::ADD_PIPE_BEYOND_LIMIT:
                APPLOG_DEBUG('E', "Event pipe %d beyond the select limit of %d", event->GetReadPipe(),
                             FD_SETSIZE);
                return EVENTLIST_ERROR_BAD_EVENT_PIPE;
            case CEventSelectSet::ADD_DESCRIPTOR_NOT_WAITABLE:
                return EVENTLIST_ERROR_BAD_EVENT_HANDLE_TYPE;
            case CEventSelectSet::ADD_DESCRIPTOR_BEYOND_LIMIT:
                APPLOG_DEBUG('E', "Descriptor %d beyond the select limit of %d", event->GetDescriptor(),
                             FD_SETSIZE);
                return EVENTLIST_ERROR_BAD_HANDLE;
        }
    }
    return 0;
}

long CEventList::dispatchReady(CEventSelectSet& wait, int marks)
{
    // Callbacks may add or remove events: the size is read again before
    // every entry, and each readiness is taken out of the sets before its
    // callback runs so that no later visit handles it twice. Once every
    // mark the wait counted is taken, nothing later in the list is ready.
    for (size_t i = 0; i < m_events.size() && marks > 0; ++i) {
        CCEvent* event = m_events[i];
        if (event == nullptr || !wait.IsReady(*event)) {
            continue;
        }
        // Only the socket is ready: its pipe was empty, and reading it to
        // find that out would cost a system call per socket event.
        bool pipeReady = wait.IsPipeReady(*event);
        marks -= wait.Remove(*event);
        // A failure was logged by the event; the rest wait for the next step.
        long rc = pipeReady ? event->processSignaledEvent(true) : event->processReadyDescriptor();
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}
