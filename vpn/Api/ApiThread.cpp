#include "Api/ApiThread.h"

#include "Common/Logging/AppLog.h"

ApiThread::ApiThread(ApiRunnable* runnable)
    : m_runnable(runnable), m_threadHandle(), m_threadId(), m_threadHandleValid(false), m_threadIdValid(false)
{}

ApiThread::~ApiThread() {}

void ApiThread::start()
{
    // Held until the fields are written: a runnable that joins its own
    // thread reads them from the new thread, possibly before
    // pthread_create has returned here.
    CManualLockGuard guard(m_lock);
    pthread_t thread;
    int error = pthread_create(&thread, nullptr, &ApiThread::threadProcedure, m_runnable);
    if (error != 0) {
        APPLOG_DEBUG('E', "pthread_create failed (error %d)", error);
        return;
    }
    m_threadHandle = thread;
    m_threadId = thread;
    m_threadHandleValid = true;
    m_threadIdValid = true;
}

void* ApiThread::threadProcedure(void* argument)
{
    static_cast<ApiRunnable*>(argument)->run();
    return nullptr;
}

pthread_t ApiThread::getCurrentThreadId() { return pthread_self(); }

void ApiThread::join()
{
    pthread_t handle;
    {
        CManualLockGuard guard(m_lock);
        if (!m_threadHandleValid || !m_threadIdValid) {
            APPLOG_DEBUG('W', "Join called on invalid thread id or thread handle.");
            return;
        }
        // A runnable that ends its own owner must not wait on itself.
        if (pthread_equal(getCurrentThreadId(), m_threadId) != 0) {
            return;
        }
        handle = m_threadHandle;
    }
    // Not held while waiting: the thread may read the fields on its way out.
    pthread_join(handle, nullptr);
    CManualLockGuard guard(m_lock);
    // The handle is gone once collected; joining it again would be undefined.
    m_threadHandleValid = false;
}

bool ApiThread::isJoinable()
{
    CManualLockGuard guard(m_lock);
    return m_threadHandleValid && m_threadIdValid;
}

bool ApiThread::isJoined()
{
    CManualLockGuard guard(m_lock);
    return m_threadIdValid && !m_threadHandleValid;
}
