#include "Common/IPC/CEvent.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "Common/IPC/EventList.h"
#include "Common/IPC/Kevent.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/SysUtils.h"
#include "include/ResultCodes.h"

namespace {
// The wake-up token: "x" and its terminating NUL.
const char kSignalBytes[2] = {'x', '\0'};

const char* errorText(int err, char* buffer, size_t size) { return strerror_r(err, buffer, size); }
}  // namespace

CCEvent::CCEvent(long& result, CEventList* list, EVENT_TYPE type, EventCallbackFunc callback, void* context,
                 uint64_t data, int descriptor, EVENT_HANDLE_TYPE handleType, const char* /*name*/)
    : m_pEventList(nullptr),
      m_eventType(type),
      m_pCallbackObject(nullptr),
      m_pCallbackFunction(callback),
      m_pContext(context),
      m_data(data),
      m_bOperationPending(false),
      m_pipeRead(-1),
      m_pipeWrite(-1),
      m_descriptor(0),
      m_handleType(EVENT_HANDLE_READ),
      m_pFileWatcher(nullptr)
{
    basicConstructor(result, list, type, descriptor, handleType);
    if (result == 0 && callback == nullptr) {
        result = EVENT_ERROR_BAD_PARAMETER;
    }
}

CCEvent::CCEvent(long& result, CEventList* list, EVENT_TYPE type, IEventCB* callback, void* context,
                 uint64_t data, int descriptor, EVENT_HANDLE_TYPE handleType, const char* /*name*/)
    : m_pEventList(nullptr),
      m_eventType(type),
      m_pCallbackObject(callback),
      m_pCallbackFunction(nullptr),
      m_pContext(context),
      m_data(data),
      m_bOperationPending(false),
      m_pipeRead(-1),
      m_pipeWrite(-1),
      m_descriptor(0),
      m_handleType(EVENT_HANDLE_READ),
      m_pFileWatcher(nullptr)
{
    basicConstructor(result, list, type, descriptor, handleType);
    if (result == 0 && callback == nullptr) {
        result = EVENT_ERROR_BAD_PARAMETER;
    }
}

CCEvent::CCEvent(long& result, int descriptor, EVENT_HANDLE_TYPE handleType, const char* /*name*/)
    : m_pEventList(nullptr),
      m_eventType(EVENT_TYPE_STANDALONE),
      m_pCallbackObject(nullptr),
      m_pCallbackFunction(nullptr),
      m_pContext(nullptr),
      m_data(0),
      m_bOperationPending(false),
      m_pipeRead(-1),
      m_pipeWrite(-1),
      m_descriptor(0),
      m_handleType(EVENT_HANDLE_READ),
      m_pFileWatcher(nullptr)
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
    if (pipe2(fds, O_CLOEXEC) != 0) {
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
        CKevent* watcher = new CKevent(descriptor, m_pipeWrite);
        int err = watcher->OpenQueue();
        if (err != 0) {
            APPLOG_RETURN_CODE('E', "CFileWatchQueue::Open", err);
            delete watcher;
            result = EVENT_ERROR_CREATE_FAILED;
            APPLOG_RETURN_CODE('E', "CCEvent::basicConstructor", result);
            return;
        }
        m_pFileWatcher = watcher;
        // The watcher signals the pipe; no wait uses the file itself.
        m_descriptor = 0;
        long rc = watcher->Start();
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
    delete m_pFileWatcher;
    m_pFileWatcher = nullptr;
    if (m_pipeRead != -1) {
        close(m_pipeRead);
    }
    if (m_pipeWrite != -1) {
        close(m_pipeWrite);
    }
}

long CCEvent::Signal() { return static_cast<long>(write(m_pipeWrite, kSignalBytes, sizeof(kSignalBytes))); }

long CCEvent::SetEvent(bool logFailure)
{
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
    char buffer[16];
    for (;;) {
        ssize_t n = read(m_pipeRead, buffer, sizeof(buffer));
        if (n > 0) {
            continue;
        }
        if (n == 0) {
            return 0;
        }
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            return 0;
        }
        if (err == EINTR && ++interruptions <= kMaxInterruptions) {
            continue;
        }
        APPLOG_RETURN_CODE_MSG('E', "read", err, "Failed to reset the event");
        return EVENT_ERROR_RESET_FAILED;
    }
}

long CCEvent::WaitEvent(uint32_t milliseconds, bool /*unused*/, bool runCallback)
{
    if (m_pipeRead < 0) {
        return EVENT_ERROR_NOT_INITIALIZED;
    }
    // select cannot take descriptors past FD_SETSIZE; setting one would
    // write past the set.
    bool useDescriptor =
        (m_descriptor >= 1 && (m_handleType == EVENT_HANDLE_READ || m_handleType == EVENT_HANDLE_WRITE));
    if (m_pipeRead >= FD_SETSIZE || (useDescriptor && m_descriptor >= FD_SETSIZE)) {
        APPLOG_DEBUG('E', "Descriptor beyond the select limit of %d", FD_SETSIZE);
        return EVENT_ERROR_BAD_HANDLE;
    }

    fd_set readSet;
    fd_set writeSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_SET(m_pipeRead, &readSet);
    int highest = m_pipeRead;
    if (useDescriptor) {
        FD_SET(m_descriptor, m_handleType == EVENT_HANDLE_READ ? &readSet : &writeSet);
        if (m_descriptor > highest) {
            highest = m_descriptor;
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
        APPLOG_RETURN_CODE('E', "zvc_select", errno);
        return EVENT_ERROR_WAIT_FAILED;
    }

    bool ready =
        FD_ISSET(m_pipeRead, &readSet) ||
        (useDescriptor && FD_ISSET(m_descriptor, m_handleType == EVENT_HANDLE_READ ? &readSet : &writeSet));
    if (!ready) {
        return EVENT_ERROR_WAIT_FAILED;
    }

    long rc = ResetEvent();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::ResetEvent", rc);
        APPLOG_RETURN_CODE('E', "CCEvent::processSignaledEvent", rc);
        return rc;
    }
    if (runCallback) {
        if (m_pCallbackObject != nullptr) {
            m_pCallbackObject->OnEventSignaled(m_pContext, m_data);
        } else if (m_pCallbackFunction != nullptr) {
            m_pCallbackFunction(m_pContext, static_cast<int>(m_data));
        } else {
            APPLOG_RETURN_CODE('E', "CCEvent::processSignaledEvent", EVENT_ERROR_NO_CALLBACK);
            return EVENT_ERROR_NO_CALLBACK;
        }
    }
    return 0;
}

long CCEvent::processSignaledEvent(bool runCallback)
{
    long rc = ResetEvent();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::ResetEvent", rc);
        return rc;
    }
    if (!runCallback) {
        return 0;
    }
    // The callback may destroy this event: nothing of it is touched after.
    if (m_pCallbackObject != nullptr) {
        m_pCallbackObject->OnEventSignaled(m_pContext, m_data);
        return 0;
    }
    if (m_pCallbackFunction != nullptr) {
        m_pCallbackFunction(m_pContext, static_cast<int>(m_data));
        return 0;
    }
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
