#pragma once

#include <pthread.h>
#include <cstdint>

// What a thread runs. Run returns a result code; it becomes the thread's
// exit code.
class IRunnable {
public:
    virtual long Run() = 0;
    virtual ~IRunnable() {}
};

// Owner of one POSIX thread that runs an IRunnable's Run. The object is its
// own runnable when built from a stack size alone. Start it with Start, join
// it with WaitForCompletion(exitCode, 0xFFFFFFFF); the destructor only
// cancels and detaches, so join before destroying an object whose Run may
// still use it.
//
// Start, FireAndForget, WaitForCompletion, StaticKill and destruction belong
// to the owning thread; the object takes no lock.
//
// Cancellation on glibc unwinds the cancelled thread's C++ stack through a
// forced-unwind exception: nothing on the path from the thread function to
// Run may catch (...) without rethrowing, or be noexcept.
class CThread : public IRunnable {
public:
    static const uint32_t INFINITE_WAIT = 0xFFFFFFFF;

    explicit CThread(uint32_t stackSize = 0);
    CThread(IRunnable& runnable, uint32_t stackSize);
    CThread(long& result, IRunnable* runnable, uint32_t stackSize);
    // Copies the runnable pointer and stack size only; the copy has no thread.
    // This is what a Clone override builds on.
    CThread(CThread& other);

    long Run() override;
    ~CThread() override;
    // A new heap copy for FireAndForget; the default cannot make one.
    virtual CThread* Clone();
    // Disposes of a clone once its Run has returned, on the clone's thread.
    virtual void Destroy();

    long Start();
    long WaitForCompletion(unsigned int& exitCode, uint32_t timeoutMs);
    long FireAndForget();
    // Forgets the thread, cancelling it first when it may still run.
    void StaticKill();
    // Ends the calling thread at once when it is this object's thread.
    long TerminateSelf(uint32_t exitCode);
    bool IsCurrentThread() const;
    pthread_t CacheCurrentThreadID();

    CThread& operator=(const CThread&) = delete;

private:
    long createThread(void* (*threadFunction)(void*), void* argument);
    static void* invokeRun(void* runnable);
    static void* invokeFireAndForget(void* clone);

    bool m_bStarted;
    IRunnable* m_pRunnable;  // not owned
    uint32_t m_stackSize;  // 0: the platform default
    bool m_bFireAndForget;  // set only on a clone started by FireAndForget
    pthread_t m_threadHandle;  // 0 when there is no thread
};
