#include "Common/IPC/CEvent.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "Common/IPC/EventList.h"
#include "Common/IPC/Kevent.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/SysUtils.h"
#include "Platform/Descriptors.h"
#include "include/ResultCodes.h"

namespace {
// The wake-up token: "x" and its terminating NUL.
const char kSignalBytes[2] = {'x', '\0'};

const char* errorText(int err, char* buffer, size_t size) { return strerror_r(err, buffer, size); }

}  // namespace

CCEvent::CCEvent(long& result, CEventList* list, EVENT_TYPE type, EventCallbackFunc callback, void* context,
                 uint64_t data, int descriptor, EVENT_HANDLE_TYPE handleType, const char* /*name*/)
    : m_eventType(type), m_pCallbackFunction(callback), m_pContext(context), m_data(data)
{
    basicConstructor(result, list, type, descriptor, handleType);
    if (result == 0 && callback == nullptr) {
        result = EVENT_ERROR_BAD_PARAMETER;
    }
}

CCEvent::CCEvent(long& result, CEventList* list, EVENT_TYPE type, IEventCB* callback, void* context,
                 uint64_t data, int descriptor, EVENT_HANDLE_TYPE handleType, const char* /*name*/)
    : m_eventType(type), m_pCallbackObject(callback), m_pContext(context), m_data(data)
{
    basicConstructor(result, list, type, descriptor, handleType);
    if (result == 0 && callback == nullptr) {
        result = EVENT_ERROR_BAD_PARAMETER;
    }
}

CCEvent::CCEvent(long& result, int descriptor, EVENT_HANDLE_TYPE handleType, const char* /*name*/)
    : m_eventType(EVENT_TYPE_STANDALONE)
{
    basicConstructor(result, nullptr, EVENT_TYPE_STANDALONE, descriptor, handleType);
}

void CCEvent::basicConstructor(long& result, CEventList* list, EVENT_TYPE type, int descriptor,
                               EVENT_HANDLE_TYPE handleType)
{
    result = 0;
    if (type > EVENT_TYPE_IO || (type == EVENT_TYPE_STANDALONE && list != nullptr)) {
        result = EVENT_ERROR_BAD_PARAMETER;
        APPLOG_RETURN_CODE('E', "CCEvent::basicConstructor", result);
        return;
    }
    m_descriptor = descriptor;
    m_handleType = handleType;

    // Close-on-exec: programs launched by this process must not inherit the
    // event pipes.
    int fds[2];
    if (Platform::OpenPipe(fds) != 0) {
        int err = errno;
        APPLOG_RETURN_CODE('E', "pipe", err);
        m_pipeRead = -1;
        m_pipeWrite = -1;
        result = EVENT_ERROR_CREATE_FAILED;
        APPLOG_RETURN_CODE('E', "CCEvent::basicConstructor", result);
        return;
    }
    m_pipeRead = fds[0];
    m_pipeWrite = fds[1];

    // Only the read end is non-blocking: a drain must stop when the pipe is
    // empty, while a writer may block on a full pipe.
    int flags = fcntl(m_pipeRead, F_GETFL);
    if (flags == -1 || fcntl(m_pipeRead, F_SETFL, flags | O_NONBLOCK) == -1) {
        char text[256];
        APPLOG_DEBUG('E', "fcntl failed: %s", errorText(errno, text, sizeof(text)));
        result = EVENT_ERROR_CREATE_FAILED;
        APPLOG_RETURN_CODE('E', "CCEvent::basicConstructor", result);
        return;
    }

    if (handleType == EVENT_HANDLE_FILE) {
        std::unique_ptr<CKevent> watcher(new CKevent(descriptor, m_pipeWrite));
        int err = watcher->OpenQueue();
        if (err != 0) {
            APPLOG_RETURN_CODE('E', "CFileWatchQueue::Open", err);
            result = EVENT_ERROR_CREATE_FAILED;
            APPLOG_RETURN_CODE('E', "CCEvent::basicConstructor", result);
            return;
        }
        m_pFileWatcher = std::move(watcher);
        // The watcher signals the pipe; no wait uses the file itself.
        m_descriptor = 0;
        long rc = m_pFileWatcher->Start();
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CThread::Start", rc);
            result = EVENT_ERROR_CREATE_FAILED;
            APPLOG_RETURN_CODE('E', "CCEvent::basicConstructor", result);
            return;
        }
    }

    if (list != nullptr) {
        long rc = list->AddEvent(this);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CEventList::AddEvent", rc);
            result = rc;
            APPLOG_RETURN_CODE('E', "CCEvent::basicConstructor", result);
            return;
        }
    }
}

CCEvent::~CCEvent()
{
    if (m_pEventList != nullptr) {
        long rc = m_pEventList->RemoveEvent(this);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CEventList::RemoveEvent", rc);
        }
    }
    // The watcher writes to the pipe: stop and join it before the pipe closes.
    m_pFileWatcher.reset();
    if (m_pipeRead != -1) {
        close(m_pipeRead);
    }
    if (m_pipeWrite != -1) {
        close(m_pipeWrite);
    }
}

long CCEvent::Signal()
{
    m_pendingSignals.fetch_add(1, std::memory_order_release);
    return static_cast<long>(write(m_pipeWrite, kSignalBytes, sizeof(kSignalBytes)));
}

long CCEvent::SetEvent(bool logFailure)
{
    // Counted first (see m_pendingSignals). A write that fails leaves the
    // count high, which only keeps the pipe in every look.
    m_pendingSignals.fetch_add(1, std::memory_order_release);
    ssize_t written = write(m_pipeWrite, kSignalBytes, sizeof(kSignalBytes));
    if (written > 0) {
        return 0;
    }
    if (logFailure) {
        APPLOG_RETURN_CODE_MSG('E', "write", errno, "Failed to set the event");
    }
    return EVENT_ERROR_SET_FAILED;
}

long CCEvent::ResetEvent()
{
    m_bOperationPending = false;
    // Bounded so that a signal storm cannot hold the owner here for ever.
    const int kMaxInterruptions = 100;
    int interruptions = 0;
    // An even size: every wake-up is one atomic two-byte write, so a read
    // never splits one.
    char buffer[16];
    size_t drained = 0;
    for (;;) {
        ssize_t n = read(m_pipeRead, buffer, sizeof(buffer));
        if (n > 0) {
            drained += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            countDrained(drained);
            return 0;
        }
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            countDrained(drained);
            return 0;
        }
        if (err == EINTR && ++interruptions <= kMaxInterruptions) {
            continue;
        }
        countDrained(drained);
        APPLOG_RETURN_CODE_MSG('E', "read", err, "Failed to reset the event");
        return EVENT_ERROR_RESET_FAILED;
    }
}

void CCEvent::countDrained(size_t bytes)
{
    // Only the owner takes from the count; signallers only add, so a
    // wake-up counted but not written yet is never taken here.
    uint32_t taken = static_cast<uint32_t>(bytes / sizeof(kSignalBytes));
    if (taken == 0) {
        return;
    }
    uint32_t count = m_pendingSignals.load(std::memory_order_relaxed);
    while (!m_pendingSignals.compare_exchange_weak(count, count > taken ? count - taken : 0,
                                                   std::memory_order_relaxed)) {
    }
}

long CCEvent::WaitEvent(uint32_t milliseconds, bool /*unused*/, bool runCallback)
{
    if (m_pipeRead < 0) {
        return EVENT_ERROR_NOT_INITIALIZED;
    }
    CEventSelectSet wait;
    CEventSelectSet::ADD_RESULT added = wait.Add(*this);
    if (added == CEventSelectSet::ADD_PIPE_BEYOND_LIMIT ||
        added == CEventSelectSet::ADD_DESCRIPTOR_BEYOND_LIMIT) {
        APPLOG_DEBUG('E', "Descriptor beyond the select limit of %d", FD_SETSIZE);
        return EVENT_ERROR_BAD_HANDLE;
    }
    // A descriptor of another handle type is simply not waited on.

    int selected = wait.Wait(milliseconds);
    if (selected == 0) {
        return EVENT_ERROR_WAIT_TIMEOUT;
    }
    if (selected < 0) {
        APPLOG_RETURN_CODE('E', "zvc_select", errno);
        return EVENT_ERROR_WAIT_FAILED;
    }
    if (!wait.IsReady(*this)) {
        return EVENT_ERROR_WAIT_FAILED;
    }

    long rc = ResetEvent();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::ResetEvent", rc);
        APPLOG_RETURN_CODE('E', "CCEvent::processSignaledEvent", rc);
        return rc;
    }
    if (!runCallback) {
        return 0;
    }
    return invokeCallback();
}

long CCEvent::processSignaledEvent(bool runCallback)
{
    long rc = ResetEvent();  // logs its own failure
    if (rc != 0) {
        return rc;
    }
    if (!runCallback) {
        return 0;
    }
    return invokeCallback();
}

long CCEvent::processReadyDescriptor()
{
    m_bOperationPending = false;
    return invokeCallback();
}

long CCEvent::invokeCallback()
{
    // The callback may destroy this event: nothing of it is touched after.
    if (m_pCallbackObject != nullptr) {
        m_pCallbackObject->OnEventSignaled(m_pContext, m_data);
        return 0;
    }
    if (m_pCallbackFunction != nullptr) {
        m_pCallbackFunction(m_pContext, static_cast<int>(m_data));
        return 0;
    }
    APPLOG_RETURN_CODE('E', "CCEvent::processSignaledEvent", EVENT_ERROR_NO_CALLBACK);
    return EVENT_ERROR_NO_CALLBACK;
}

long CCEvent::SetDescriptor(int descriptor, EVENT_HANDLE_TYPE handleType)
{
    if (descriptor < 1 || handleType > EVENT_HANDLE_WRITE) {
        return EVENT_ERROR_BAD_PARAMETER;
    }
    m_descriptor = descriptor;
    m_handleType = handleType;
    return 0;
}

long CCEvent::setEventList(CEventList* list)
{
    if (list == nullptr) {
        m_pEventList = nullptr;
        return 0;
    }
    if (m_pEventList != nullptr) {
        return EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST;
    }
    if (m_pCallbackObject == nullptr && m_pCallbackFunction == nullptr) {
        return EVENT_ERROR_NO_CALLBACK;
    }
    if (m_eventType != EVENT_TYPE_PERMANENT && m_eventType != EVENT_TYPE_IO) {
        return EVENT_ERROR_EVENT_TYPE_INVALID_FOR_LISTS;
    }
    m_pEventList = list;
    return 0;
}

// ---------------------------------------------------------------------------
// CEventSelectSet

int CEventSelectSet::Wait(uint32_t milliseconds)
{
    // 0xFFFFFFFF ms is the longest wait there is (about 49.7 days), not an
    // unlimited one.
    timeval timeout;
    timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return zvc_select(m_highest + 1, &m_readSet, &m_writeSet, nullptr, &timeout);
}

int CEventSelectSet::Poll()
{
    if (m_highest < 0) {
        return 0;
    }
    // poll over the few descriptors of the sets costs the kernel less than
    // select (no set copied in and out three times, no time-out written
    // back). A look over more than the array holds is left to select.
    if (m_lookedCount > kMaxLooked) {
        return selectNow();
    }
    // No retry after EINTR: the caller's Wait follows and handles it.
    int ready = poll(m_looked, static_cast<nfds_t>(m_lookedCount), 0);
    if (ready <= 0) {
        return ready;
    }
    // The sets then hold what select would have left in them: readable
    // takes a hang-up or an error too, writable an error but not a hang-up.
    int marks = 0;
    for (int i = 0; i < m_lookedCount; ++i) {
        const pollfd& entry = m_looked[i];
        if ((entry.revents & POLLNVAL) != 0) {
            // select fails on a descriptor that is not open.
            errno = EBADF;
            return -1;
        }
        bool read = entry.events == kReadEvents;
        short readyWhen = read ? (kReadEvents | POLLHUP | POLLERR) : (kWriteEvents | POLLERR);
        if ((entry.revents & readyWhen) != 0) {
            ++marks;
        } else {
            FD_CLR(entry.fd, read ? &m_readSet : &m_writeSet);
        }
    }
    return marks;
}

int CEventSelectSet::selectNow()
{
    // A zero time-out spares the kernel queueing this thread on every
    // descriptor of the sets and reading the clock twice. No retry after
    // EINTR: the caller's Wait follows and handles it.
    timeval none = {0, 0};
    return select(m_highest + 1, &m_readSet, &m_writeSet, nullptr, &none);
}
