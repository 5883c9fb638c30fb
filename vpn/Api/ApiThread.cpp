#include "Api/ApiThread.h"

#include "Common/Logging/AppLog.h"

ApiThread::ApiThread(ApiRunnable* runnable)
    : m_runnable(runnable), m_threadHandle(), m_threadId(), m_threadHandleValid(false), m_threadIdValid(false)
{}

ApiThread::~ApiThread() {}

void ApiThread::start()
{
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
    if (!m_threadHandleValid || !m_threadIdValid) {
        APPLOG_DEBUG('W', "Join called on invalid thread id or thread handle.");
        return;
    }
    // A runnable that ends its own owner must not wait on itself.
    if (pthread_equal(getCurrentThreadId(), m_threadId) != 0) {
        return;
    }
    pthread_join(m_threadHandle, nullptr);
}
