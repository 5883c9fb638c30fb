#pragma once

#include <poll.h>
#include <sys/select.h>

#include <atomic>
#include <cstdint>
#include <memory>

class CEventList;
class CKevent;

// Something another thread can wake.
class ISignalable {
public:
    // Returns the raw result of the wake-up (bytes written, or -1).
    virtual long Signal() = 0;
    virtual ~ISignalable() {}
};

// The interface alternative to an event's function callback.
class IEventCB {
public:
    virtual void OnEventSignaled(void* context, uint64_t data) = 0;
    virtual ~IEventCB() {}
};

typedef void (*EventCallbackFunc)(void* context, int data);

// A waitable event on a pipe: signalled while the pipe holds unread bytes.
// It stands alone (WaitEvent) or sits on one CEventList, whose reactor step
// runs its callback. It may also be bound to a socket descriptor (readable or
// writable) or watch a file through a CKevent thread.
//
// SetEvent and Signal may be called from any thread; everything else belongs
// to the thread that owns the event (or its list). The object exists, and
// must be destroyed, whatever its constructor reported.
class CCEvent : public ISignalable {
public:
    enum EVENT_TYPE : uint32_t
    {
        EVENT_TYPE_STANDALONE = 0,  // never on a list; waited on with WaitEvent
        EVENT_TYPE_PERMANENT = 1,  // every reactor step waits on it
        EVENT_TYPE_IO = 2  // waited on only while its operation is pending
    };

    enum EVENT_HANDLE_TYPE : uint32_t
    {
        EVENT_HANDLE_READ = 0,  // wait until the descriptor is readable
        EVENT_HANDLE_WRITE = 1,  // wait until the descriptor is writable
        EVENT_HANDLE_FILE = 2,  // watch the file; the descriptor is not waited on
        EVENT_HANDLE_NONE = 0xFFFFFFFF
    };

    // The name labels the event for its creator only; no copy is kept.
    CCEvent(long& result, CEventList* list, EVENT_TYPE type, EventCallbackFunc callback, void* context,
            uint64_t data, int descriptor, EVENT_HANDLE_TYPE handleType, const char* name);
    CCEvent(long& result, CEventList* list, EVENT_TYPE type, IEventCB* callback, void* context, uint64_t data,
            int descriptor, EVENT_HANDLE_TYPE handleType, const char* name);
    // A standalone event.
    CCEvent(long& result, int descriptor, EVENT_HANDLE_TYPE handleType, const char* name);

    long Signal() override;
    ~CCEvent() override;

    CCEvent(const CCEvent&) = delete;
    CCEvent& operator=(const CCEvent&) = delete;

    // Any thread: signals the event.
    long SetEvent(bool logFailure);
    // Clears the pending flag and drains the pipe.
    long ResetEvent();
    // Waits on this one event (and its bound descriptor) for at most the
    // milliseconds given; EVENT_ERROR_WAIT_TIMEOUT when nothing came.
    long WaitEvent(uint32_t milliseconds, bool unused, bool runCallback);
    // Resets the event, then runs its callback when asked.
    long processSignaledEvent(bool runCallback);
    // For a wait that found the bound descriptor ready and the pipe empty:
    // clears the pending flag and runs the callback without reading the
    // pipe. A signal that comes after the wait stays in the pipe and runs
    // the callback once more on the next step, so none is lost.
    long processReadyDescriptor();

    void SetOperationPending(bool pending) { m_bOperationPending = pending; }
    bool IsOperationPending() const { return m_bOperationPending; }
    long SetDescriptor(int descriptor, EVENT_HANDLE_TYPE handleType);
    EVENT_TYPE GetEventType() const { return m_eventType; }
    long setEventList(CEventList* list);

    // What the reactor reads to build its wait.
    int GetReadPipe() const { return m_pipeRead; }
    // Whether the pipe may hold a wake-up, or one is on its way: false only
    // while no signal is counted and no file watcher writes to the pipe. A
    // look that does not wait may leave such a pipe out; a wait never does.
    bool MayBeSignalled() const
    {
        return m_pFileWatcher != nullptr || m_pendingSignals.load(std::memory_order_acquire) != 0;
    }
    int GetDescriptor() const { return m_descriptor; }
    EVENT_HANDLE_TYPE GetHandleType() const { return m_handleType; }
    CEventList* GetEventList() const { return m_pEventList; }

private:
    // Runs the interface or function callback; EVENT_ERROR_NO_CALLBACK
    // (logged) when the event has neither.
    long invokeCallback();
    void basicConstructor(long& result, CEventList* list, EVENT_TYPE type, int descriptor,
                          EVENT_HANDLE_TYPE handleType);
    long writeSignal(bool logFailure);
    // Takes the wake-ups a drain read off the pipe from the count.
    void countDrained(size_t bytes);

    CEventList* m_pEventList = nullptr;  // not owned
    EVENT_TYPE m_eventType;
    IEventCB* m_pCallbackObject = nullptr;  // not owned
    EventCallbackFunc m_pCallbackFunction = nullptr;
    void* m_pContext = nullptr;
    uint64_t m_data = 0;  // handed to the callback (1 read, 2 write for sockets)
    bool m_bOperationPending = false;
    int m_pipeRead = -1;  // non-blocking
    int m_pipeWrite = -1;  // blocking
    // Wake-ups written to the pipe, or about to be, and not drained yet.
    // A signaller counts before it writes: once the write is in, the woken
    // owner may destroy the event, so nothing of it is touched after.
    std::atomic<uint32_t> m_pendingSignals{0};
    int m_descriptor = 0;  // below 1: none
    EVENT_HANDLE_TYPE m_handleType = EVENT_HANDLE_READ;
    // Owned; destroyed (stopped and joined) before the pipe it writes to
    // closes.
    std::unique_ptr<CKevent> m_pFileWatcher;
};

// The select sets and time-out of one wait over event pipes and the socket
// descriptors bound to them. The standalone wait and the reactor step both
// build their wait through it, so that the two cannot drift apart on which
// descriptor goes in which set or how the milliseconds become a time-out.
// select cannot take descriptors at or past FD_SETSIZE (setting one would
// write past the set): such a descriptor is refused, never added.
class CEventSelectSet {
public:
    enum ADD_RESULT
    {
        ADD_OK = 0,
        ADD_NO_PIPE,  // the event has no pipe
        ADD_PIPE_BEYOND_LIMIT,  // the pipe is past FD_SETSIZE
        // The event carries a descriptor that no wait can take (a handle type
        // other than read or write); its pipe was added.
        ADD_DESCRIPTOR_NOT_WAITABLE,
        ADD_DESCRIPTOR_BEYOND_LIMIT  // the bound descriptor is past FD_SETSIZE
    };

    CEventSelectSet();

    // Adds the event's pipe to the read set and its bound descriptor (1 or
    // more) to the read or write set by its handle type. Without
    // withIdlePipe a pipe that no signal is counted for is checked but left
    // out: for a look that does not wait, where it could only cost the
    // kernel a descriptor (a signal counted later is seen by the next step).
    ADD_RESULT Add(const CCEvent& event, bool withIdlePipe = true);
    // One select over the sets: the count of ready descriptors, 0 when the
    // milliseconds passed, negative (errno set) on failure.
    int Wait(uint32_t milliseconds);
    // One look that does not wait, through poll: the count of ready
    // descriptors as select would give it, with the sets then holding only
    // those; 0 (nothing ready, or no descriptor at all: then without a
    // system call) or negative (a failure, errno set; a descriptor that is
    // not open fails it with EBADF, as it fails select). Either way the sets
    // are spent: a Wait needs sets of its own.
    int Poll();
    // Whether the event's pipe or bound descriptor came out of the wait ready.
    bool IsReady(const CCEvent& event) const;
    // Whether the event's pipe (not its descriptor) came out of it ready.
    bool IsPipeReady(const CCEvent& event) const;
    // Takes the event's pipe and descriptor out of both sets, so that the
    // same readiness is not handled twice; returns how many of the marks a
    // wait counts it took.
    int Remove(const CCEvent& event);

private:
    // A descriptor select can take: a number below FD_SETSIZE, lowest
    // allowed given.
    static bool selectable(int descriptor, int lowest)
    {
        return descriptor >= lowest && descriptor < FD_SETSIZE;
    }
    // Clears the descriptor in the set; 1 when it was set.
    static int take(int descriptor, fd_set& set);
    // Sets the descriptor in the set (read or write, by events) and notes
    // it for a look, once.
    void put(int descriptor, fd_set& set, short events);
    // Poll's look through select, for sets its array cannot hold.
    int selectNow();

    // What a look asks poll for a descriptor of the read set, and of the
    // write set: what select watches for in each.
    static const short kReadEvents = POLLIN | POLLRDNORM | POLLRDBAND;
    static const short kWriteEvents = POLLOUT | POLLWRNORM | POLLWRBAND;
    static const int kMaxLooked = 64;

    fd_set m_readSet;
    fd_set m_writeSet;
    int m_highest;  // -1 while empty
    // The descriptors of the sets in the order they were put, one entry per
    // set a descriptor is in, for a look; past kMaxLooked of them
    // (m_lookedCount then above it) a look goes to select.
    int m_lookedCount;
    pollfd m_looked[kMaxLooked];
};

// The reactor step asks these of every event of its list: inline, so that
// a step over a few events costs no calls of its own.

// The look's array is filled as descriptors are put, never cleared.
inline CEventSelectSet::CEventSelectSet() : m_highest(-1), m_lookedCount(0)
{
    FD_ZERO(&m_readSet);
    FD_ZERO(&m_writeSet);
}

inline CEventSelectSet::ADD_RESULT CEventSelectSet::Add(const CCEvent& event, bool withIdlePipe)
{
    int pipe = event.GetReadPipe();
    if (pipe < 0) {
        return ADD_NO_PIPE;
    }
    if (!selectable(pipe, 0)) {
        return ADD_PIPE_BEYOND_LIMIT;
    }
    if (withIdlePipe || event.MayBeSignalled()) {
        put(pipe, m_readSet, kReadEvents);
    }

    // A descriptor below 1 is none.
    int descriptor = event.GetDescriptor();
    if (descriptor < 1) {
        return ADD_OK;
    }
    CCEvent::EVENT_HANDLE_TYPE type = event.GetHandleType();
    if (type != CCEvent::EVENT_HANDLE_READ && type != CCEvent::EVENT_HANDLE_WRITE) {
        return ADD_DESCRIPTOR_NOT_WAITABLE;
    }
    if (!selectable(descriptor, 1)) {
        return ADD_DESCRIPTOR_BEYOND_LIMIT;
    }
    if (type == CCEvent::EVENT_HANDLE_READ) {
        put(descriptor, m_readSet, kReadEvents);
    } else {
        put(descriptor, m_writeSet, kWriteEvents);
    }
    return ADD_OK;
}

inline void CEventSelectSet::put(int descriptor, fd_set& set, short events)
{
    // A descriptor already in the set is one mark of a wait, however many
    // events wait on it.
    if (FD_ISSET(descriptor, &set)) {
        return;
    }
    FD_SET(descriptor, &set);
    if (descriptor > m_highest) {
        m_highest = descriptor;
    }
    if (m_lookedCount < kMaxLooked) {
        pollfd& entry = m_looked[m_lookedCount];
        entry.fd = descriptor;
        entry.events = events;
        entry.revents = 0;
    }
    ++m_lookedCount;
}

inline bool CEventSelectSet::IsReady(const CCEvent& event) const
{
    // Callbacks may add events after the wait: every number is checked
    // against the limit again before it is looked up.
    if (IsPipeReady(event)) {
        return true;
    }
    int descriptor = event.GetDescriptor();
    if (!selectable(descriptor, 1)) {
        return false;
    }
    CCEvent::EVENT_HANDLE_TYPE type = event.GetHandleType();
    return (type == CCEvent::EVENT_HANDLE_READ && FD_ISSET(descriptor, &m_readSet)) ||
           (type == CCEvent::EVENT_HANDLE_WRITE && FD_ISSET(descriptor, &m_writeSet));
}

inline bool CEventSelectSet::IsPipeReady(const CCEvent& event) const
{
    int pipe = event.GetReadPipe();
    return selectable(pipe, 0) && FD_ISSET(pipe, &m_readSet);
}

inline int CEventSelectSet::take(int descriptor, fd_set& set)
{
    if (!FD_ISSET(descriptor, &set)) {
        return 0;
    }
    FD_CLR(descriptor, &set);
    return 1;
}

inline int CEventSelectSet::Remove(const CCEvent& event)
{
    int taken = 0;
    int pipe = event.GetReadPipe();
    if (selectable(pipe, 0)) {
        taken += take(pipe, m_readSet) + take(pipe, m_writeSet);
    }
    int descriptor = event.GetDescriptor();
    if (selectable(descriptor, 1)) {
        taken += take(descriptor, m_readSet) + take(descriptor, m_writeSet);
    }
    return taken;
}
