#pragma once

#include <pthread.h>

#include "Common/Utility/ManualLock.h"

// The one long-lived operation of an API thread (the IPC thread, the connect
// thread, the headend-selection thread). The thread ends when run() returns;
// the owner makes it return by the runnable's own means before joining.
class ApiRunnable {
public:
    virtual ~ApiRunnable() {}
    virtual void run() = 0;
};

// Runs an ApiRunnable on a joinable POSIX thread. Started once by its owner,
// on the owner's thread, and collected by join(); the destructor neither
// joins nor detaches, and the runnable is not owned.
class ApiThread {
public:
    explicit ApiThread(ApiRunnable* runnable);
    virtual ~ApiThread();

    ApiThread(const ApiThread&) = delete;
    ApiThread& operator=(const ApiThread&) = delete;

    // Returns at once. When the system refuses the thread, the flags stay
    // clear so that join() takes its logged early return instead of waiting
    // on a thread that never existed.
    void start();
    // Waits without limit for the thread to end; returns at once when called
    // from the thread itself, or (logged) when there is no thread to collect:
    // never started, or already joined. A second join is therefore harmless.
    void join();
    // Started and not yet collected by join().
    bool isJoinable();
    // Started and already collected by join().
    bool isJoined();

    static void* threadProcedure(void* argument);
    static pthread_t getCurrentThreadId();

private:
    ApiRunnable* m_runnable;
    pthread_t m_threadHandle GUARDED_BY(m_lock);
    pthread_t m_threadId GUARDED_BY(m_lock);
    bool m_threadHandleValid GUARDED_BY(m_lock);
    bool m_threadIdValid GUARDED_BY(m_lock);
    // Guards the four fields above: the thread itself reads them when it
    // joins itself. A leaf: only pthread_create and logging run under it.
    CManualLock m_lock;
};
