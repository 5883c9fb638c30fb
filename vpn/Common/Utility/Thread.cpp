/*
 * Runs an IRunnable on a POSIX thread and tracks that thread with a started flag and a handle.
 * Start and FireAndForget both go through createThread, which allows one thread per object at a
 * time; the first runs the stored runnable, the second runs a clone that its own thread disposes
 * of. Run's result travels through the thread's void* return value to WaitForCompletion. A
 * successful join or StaticKill clears the flag and the handle, after which the object can be
 * started again.
 */
#include "Common/Utility/Thread.h"

#include <cerrno>
#include <cstring>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

namespace {
const char* const kFile = __FILE__;

void logRunFailure(long result)
{
    if (result != 0) {
        CAppLog::LogReturnCode("invokeRun", kFile, __LINE__, 'E', "IRunnable::Run",
                               static_cast<unsigned int>(result), nullptr, nullptr);
    }
}
}  // namespace

CThread::CThread(uint32_t stackSize)
    : m_bStarted(false), m_pRunnable(this), m_stackSize(stackSize), m_bFireAndForget(false), m_threadHandle(0)
{}

CThread::CThread(IRunnable& runnable, uint32_t stackSize)
    : m_bStarted(false),
      m_pRunnable(&runnable),
      m_stackSize(stackSize),
      m_bFireAndForget(false),
      m_threadHandle(0)
{}

// The object exists even when runnable is null, so the caller has to look at result before calling
// Start.
CThread::CThread(long& result, IRunnable* runnable, uint32_t stackSize)
    : m_bStarted(false),
      m_pRunnable(runnable),
      m_stackSize(stackSize),
      m_bFireAndForget(false),
      m_threadHandle(0)
{
    result = 0;
    if (runnable == nullptr) {
        CAppLog::LogDebugMessage("CThread", kFile, __LINE__, 'E', "IRunnable is NULL");
        result = THREAD_ERROR_BAD_PARAMETER;
    }
}

// A copy of an object that is its own runnable still points at the original. FireAndForget does
// not depend on that pointer, since invokeFireAndForget calls Run on the clone itself.
CThread::CThread(CThread& other)
    : IRunnable(),
      m_bStarted(false),
      m_pRunnable(other.m_pRunnable),
      m_stackSize(other.m_stackSize),
      m_bFireAndForget(false),
      m_threadHandle(0)
{}

// The derived part is already destroyed when this runs, so a subclass whose Run uses its own
// members must be joined before that.
CThread::~CThread() { StaticKill(); }

long CThread::Run() { return 0; }

CThread* CThread::Clone() { return nullptr; }

void CThread::Destroy()
{
    CAppLog::LogDebugMessage("Destroy", kFile, __LINE__, 'E', "IRunnable::Destroy not Implemented");
}

long CThread::createThread(void* (*threadFunction)(void*), void* argument)
{
    if (m_bStarted) {
        return THREAD_ERROR_INVALID_STATE;
    }
    // Set before the thread exists, since a clone may be gone afterwards. The failure paths take
    // it back so that StaticKill does not act on a thread that was never made.
    m_bStarted = true;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (m_stackSize != 0 && pthread_attr_setstacksize(&attr, m_stackSize) != 0) {
        pthread_attr_destroy(&attr);
        m_bStarted = false;
        CAppLog::LogDebugMessage("createThread", kFile, __LINE__, 'E', "Invalid stack size");
        return THREAD_ERROR_INVALID_STACK_SIZE;
    }

    // The id is written straight into the member: for a fire-and-forget clone
    // the new thread may destroy the object as soon as it runs, so nothing of
    // the clone is touched after pthread_create returns.
    int err = pthread_create(&m_threadHandle, &attr, threadFunction, argument);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        m_bStarted = false;
        m_threadHandle = 0;
        CAppLog::LogReturnCode("createThread", kFile, __LINE__, 'E', "pthread_create",
                               static_cast<unsigned int>(err), nullptr, nullptr);
        return THREAD_ERROR_CREATE_FAILED;
    }
    return 0;
}

// Thread function of Start; the argument is the runnable (not owned).
void* CThread::invokeRun(void* runnable)
{
    long result = static_cast<IRunnable*>(runnable)->Run();
    logRunFailure(result);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

// Thread function of FireAndForget; the argument is the clone, which this
// thread owns and disposes of.
void* CThread::invokeFireAndForget(void* clone)
{
    CThread* thread = static_cast<CThread*>(clone);
    long result = thread->Run();
    logRunFailure(result);
    thread->Destroy();
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

long CThread::Start() { return createThread(&CThread::invokeRun, m_pRunnable); }

// This object itself stays unstarted, so it can launch several clones one after another.
long CThread::FireAndForget()
{
    if (m_bStarted) {
        return THREAD_ERROR_INVALID_STATE;
    }
    CThread* clone = Clone();
    if (clone == nullptr) {
        return THREAD_ERROR_NOT_IMPLEMENTED;
    }
    // Must be set before the thread starts: the clone's destructor may run on the new thread at
    // once, and StaticKill reads the flag there.
    clone->m_bFireAndForget = true;
    long result = clone->createThread(&CThread::invokeFireAndForget, clone);
    if (result != 0) {
        // No thread will ever own the clone; dispose of it here rather than leak it.
        clone->Destroy();
    }
    return result;
}

long CThread::WaitForCompletion(unsigned int& exitCode, uint32_t timeoutMs)
{
    if (!m_bStarted) {
        return THREAD_ERROR_INVALID_STATE;
    }
    if (IsCurrentThread()) {
        return THREAD_ERROR_INVALID_CALLER;
    }
    if (timeoutMs != INFINITE_WAIT) {
        return THREAD_ERROR_BAD_PARAMETER;
    }

    void* threadResult = nullptr;
    int err = pthread_join(m_threadHandle, &threadResult);
    if (err != 0) {
        CAppLog::LogReturnCode("WaitForCompletion", kFile, __LINE__, 'E', "pthread_join",
                               static_cast<unsigned int>(err), nullptr, nullptr);
        return THREAD_ERROR_POSIX_JOIN_FAILED;
    }
    // The narrowing keeps the low 32 bits: a Run result of -1 arrives as 4294967295.
    exitCode = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(threadResult));
    CAppLog::LogDebugMessage("WaitForCompletion", kFile, __LINE__, 'I',
                             "The thread has successfully completed execution.");
    // The join has released the thread, so the destructor must find nothing left to cancel or
    // detach.
    m_bStarted = false;
    m_threadHandle = 0;
    return 0;
}

void CThread::StaticKill()
{
    if (!m_bStarted) {
        return;
    }
    // A clone's own thread is the one destroying it: never cancel ourselves.
    if (!m_bFireAndForget && pthread_cancel(m_threadHandle) == 0) {
        CAppLog::LogDebugMessage("StaticKill", kFile, __LINE__, 'W',
                                 "Terminated thread that was still running unexpectedly.");
    }
    pthread_detach(m_threadHandle);
    m_bStarted = false;
    m_threadHandle = 0;
}

// Returns only when it refuses. The exit code reaches a joiner just as Run's result would, but
// logRunFailure is skipped.
long CThread::TerminateSelf(uint32_t exitCode)
{
    if (!IsCurrentThread()) {
        return THREAD_ERROR_INVALID_CALLER;
    }
    // On glibc this unwinds the C++ stack of the thread, running destructors.
    pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(exitCode)));
}

bool CThread::IsCurrentThread() const
{
    return m_threadHandle != 0 && pthread_equal(m_threadHandle, pthread_self()) != 0;
}

pthread_t CThread::CacheCurrentThreadID()
{
    // m_bStarted is left alone, so caching the id of a thread not made here lets IsCurrentThread
    // recognise it without making it joinable or cancellable through this object.
    m_threadHandle = pthread_self();
    return m_threadHandle;
}
