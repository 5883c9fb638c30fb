#include "Common/IPC/EventList.h"

#include <sys/select.h>

#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/SysUtils.h"
#include "include/ResultCodes.h"

CEventList::CEventList() : m_permanentCount(0)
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

    fd_set readSet;
    fd_set writeSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    int highest = -1;
    for (size_t i = 0; i < m_events.size(); ++i) {
        CCEvent* event = m_events[i];
        if (event == nullptr) {
            return EVENTLIST_ERROR_NULL_POINTER;
        }
        if (i >= m_permanentCount && !event->IsOperationPending()) {
            continue;
        }
        int pipe = event->GetReadPipe();
        if (pipe < 0) {
            return EVENTLIST_ERROR_BAD_EVENT_PIPE;
        }
        // select cannot take descriptors past FD_SETSIZE; setting one would
        // write past the set.
        if (pipe >= FD_SETSIZE) {
            APPLOG_DEBUG('E', "Event pipe %d beyond the select limit of %d", pipe, FD_SETSIZE);
            return EVENTLIST_ERROR_BAD_EVENT_PIPE;
        }
        FD_SET(pipe, &readSet);
        if (pipe > highest) {
            highest = pipe;
        }
        int descriptor = event->GetDescriptor();
        if (descriptor >= 1) {
            CCEvent::EVENT_HANDLE_TYPE type = event->GetHandleType();
            if (type != CCEvent::EVENT_HANDLE_READ && type != CCEvent::EVENT_HANDLE_WRITE) {
                return EVENTLIST_ERROR_BAD_EVENT_HANDLE_TYPE;
            }
            if (descriptor >= FD_SETSIZE) {
                APPLOG_DEBUG('E', "Descriptor %d beyond the select limit of %d", descriptor, FD_SETSIZE);
                return EVENTLIST_ERROR_BAD_HANDLE;
            }
            FD_SET(descriptor, type == CCEvent::EVENT_HANDLE_READ ? &readSet : &writeSet);
            if (descriptor > highest) {
                highest = descriptor;
            }
        }
    }

    timeval timeout;
    timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    int selected = zvc_select(highest + 1, &readSet, &writeSet, nullptr, &timeout);
    if (selected == 0) {
        return EVENT_ERROR_WAIT_TIMEOUT;
    }
    if (selected < 0) {
        return EVENT_ERROR_WAIT_FAILED;
    }

    // Callbacks may add or remove events: the size is read again before
    // every entry, and each readiness is cleared from the sets before its
    // callback runs so that no later visit handles it twice.
    for (size_t i = 0; i < m_events.size(); ++i) {
        CCEvent* event = m_events[i];
        if (event == nullptr) {
            continue;
        }
        int pipe = event->GetReadPipe();
        int descriptor = event->GetDescriptor();
        CCEvent::EVENT_HANDLE_TYPE type = event->GetHandleType();
        bool pipeInRange = (pipe >= 0 && pipe < FD_SETSIZE);
        bool descriptorInRange = (descriptor >= 1 && descriptor < FD_SETSIZE);
        bool ready =
            (pipeInRange && FD_ISSET(pipe, &readSet)) ||
            (descriptorInRange && type == CCEvent::EVENT_HANDLE_READ && FD_ISSET(descriptor, &readSet)) ||
            (descriptorInRange && type == CCEvent::EVENT_HANDLE_WRITE && FD_ISSET(descriptor, &writeSet));
        if (!ready) {
            continue;
        }
        if (pipeInRange) {
            FD_CLR(pipe, &readSet);
            FD_CLR(pipe, &writeSet);
        }
        if (descriptorInRange) {
            FD_CLR(descriptor, &readSet);
            FD_CLR(descriptor, &writeSet);
        }
        long rc = event->processSignaledEvent(true);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CCEvent::processSignaledEvent", rc);
            return rc;
        }
    }
    return 0;
}
