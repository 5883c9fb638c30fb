/*
 * Runs CThread through its life cycle with small runnables: start, join, restart,
 * self-termination, cancellation and detached clones. The runnables record what happened in
 * atomics or under a mutex, and the test thread reads the record after a join or, where no join is
 * possible, by polling. Exit codes travel from Run or TerminateSelf to WaitForCompletion. Refused
 * calls are checked for their error code and, in several tests, for what the object still allows
 * afterwards. Threads that block on a gate must be released before they are joined.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Common/Utility/Thread.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/WaitFor.h"

namespace {

// A thread object that is its own runnable and returns a chosen code.
class ReturningThread : public CThread {
public:
    explicit ReturningThread(long code, uint32_t stackSize = 0) : CThread(stackSize), m_code(code) {}
    long Run() override
    {
        // Counted on the started thread and read by the test thread. The count belongs to the
        // object, so it adds up over restarts.
        ++m_runs;
        return m_code;
    }
    std::atomic<int> m_runs{0};

private:
    long m_code;
};

// Blocks in Run until released, so that its thread is known to be alive.
class GatedThread : public CThread {
public:
    GatedThread() : CThread(0) {}
    long Run() override
    {
        m_entered = true;
        // Spins until the test sets m_release. Joining before that would block for ever, since
        // nothing else ends the loop.
        while (!m_release) {
            std::this_thread::yield();
        }
        return 0;
    }
    std::atomic<bool> m_entered{false};
    std::atomic<bool> m_release{false};
};

TEST(ThreadTest, RunResultBecomesExitCodeAndJoinSucceeds)
{
    ScopedLogCapture capture;
    ReturningThread thread(GLOBAL_ERROR_UNEXPECTED);
    ASSERT_EQ(0, thread.Start());
    unsigned int exitCode = 0;
    EXPECT_EQ(0, thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));
    // Run returns a signed long but the join delivers an unsigned int, so the expected code is
    // converted the same way before comparing.
    EXPECT_EQ(static_cast<unsigned int>(GLOBAL_ERROR_UNEXPECTED), exitCode);
    EXPECT_EQ(1, thread.m_runs.load());
    EXPECT_TRUE(capture.logger().Contains("IRunnable::Run"));
    EXPECT_TRUE(capture.logger().Contains("The thread has successfully completed execution."));
}

TEST(ThreadTest, SecondStartWithoutJoinIsRefused)
{
    GatedThread thread;
    ASSERT_EQ(0, thread.Start());
    // The gate is still closed, so the first thread is certainly alive when the second Start is
    // tried. The refusal must not disturb it: the join below still succeeds.
    EXPECT_EQ(THREAD_ERROR_INVALID_STATE, thread.Start());
    thread.m_release = true;
    // Preset to 1 so that the 0 checked below can only come from the join.
    unsigned int exitCode = 1;
    ASSERT_EQ(0, thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));
    EXPECT_EQ(0u, exitCode);
}

TEST(ThreadTest, JoinedThreadCanBeStartedAgain)
{
    ReturningThread thread(0);
    unsigned int exitCode = 0;
    for (int round = 1; round <= 3; ++round) {
        ASSERT_EQ(0, thread.Start());
        ASSERT_EQ(0, thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));
        // Round n expects n runs in total, which shows that each Start really ran the object again
        // and that each join made it startable.
        EXPECT_EQ(round, thread.m_runs.load());
    }
}

TEST(ThreadTest, WaitForCompletionRefusals)
{
    unsigned int exitCode = 0;
    ReturningThread idle(0);
    // Never started, so there is no thread to wait for.
    EXPECT_EQ(THREAD_ERROR_INVALID_STATE, idle.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));

    GatedThread running;
    ASSERT_EQ(0, running.Start());
    // A wait limited to 1000 is refused as a bad parameter while the thread is still running. It
    // must remain joinable, because the unlimited wait below has to collect it.
    EXPECT_EQ(THREAD_ERROR_BAD_PARAMETER, running.WaitForCompletion(exitCode, 1000));
    running.m_release = true;
    EXPECT_EQ(0, running.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));
}

// Calls WaitForCompletion and TerminateSelf on itself from inside Run.
class SelfJoiningThread : public CThread {
public:
    SelfJoiningThread() : CThread(0) {}
    long Run() override
    {
        unsigned int exitCode = 0;
        // A thread waiting for its own end would never wake, so the call has to return an error.
        // The result is stored here and checked by the test thread after the real join.
        m_joinResult = WaitForCompletion(exitCode, CThread::INFINITE_WAIT);
        m_isCurrent = IsCurrentThread();
        return 0;
    }
    std::atomic<long> m_joinResult{0};
    std::atomic<bool> m_isCurrent{false};
};

TEST(ThreadTest, JoiningFromOwnThreadIsRefused)
{
    SelfJoiningThread thread;
    ASSERT_EQ(0, thread.Start());
    unsigned int exitCode = 1;
    ASSERT_EQ(0, thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));
    EXPECT_EQ(THREAD_ERROR_INVALID_CALLER, thread.m_joinResult.load());
    EXPECT_TRUE(thread.m_isCurrent.load());
    // The same question asked from the test thread must be answered with no, although the object
    // has just been run.
    EXPECT_FALSE(thread.IsCurrentThread());
}

// Sets a flag when destroyed: shows that a thread's stack was unwound.
struct UnwindWitness {
    // Not owned. The flag must outlive the stack frame that holds the witness, so it is a member
    // of the thread object or runnable.
    std::atomic<bool>* destroyed;
    ~UnwindWitness() { *destroyed = true; }
};

class TerminatingThread : public CThread {
public:
    TerminatingThread() : CThread(0) {}
    long Run() override
    {
        // Has to be constructed before TerminateSelf: only objects already on the stack are
        // destroyed by the unwinding.
        UnwindWitness witness{&m_unwound};
        TerminateSelf(7);
        m_afterTerminate = true;  // never reached
        return 0;
    }
    std::atomic<bool> m_unwound{false};
    std::atomic<bool> m_afterTerminate{false};
};

TEST(ThreadTest, TerminateSelfEndsThreadWithExitCodeAndUnwindsStack)
{
    TerminatingThread thread;
    // Called from the test thread before any start, so it must return an error; ending the caller
    // here would end the test itself.
    EXPECT_EQ(THREAD_ERROR_INVALID_CALLER, thread.TerminateSelf(7));  // not its thread
    ASSERT_EQ(0, thread.Start());
    unsigned int exitCode = 0;
    ASSERT_EQ(0, thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));
    EXPECT_EQ(7u, exitCode);
    EXPECT_TRUE(thread.m_unwound.load());
    EXPECT_FALSE(thread.m_afterTerminate.load());
}

TEST(ThreadTest, RejectedStackSizeLeavesObjectStartable)
{
    ScopedLogCapture capture;
    // The constructor accepts the size of 1 byte, and the error appears only in Start. Since no
    // thread came into being, the later join is refused as an invalid state.
    ReturningThread tooSmall(0, 1);  // below any platform minimum
    EXPECT_EQ(THREAD_ERROR_INVALID_STACK_SIZE, tooSmall.Start());
    EXPECT_TRUE(capture.logger().Contains("Invalid stack size"));
    unsigned int exitCode = 0;
    EXPECT_EQ(THREAD_ERROR_INVALID_STATE, tooSmall.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));

    // 4 * 1024 * 1024 = 4194304 bytes, an accepted size; the exit code 3 shows that the thread
    // really ran.
    ReturningThread large(3, 4u * 1024u * 1024u);
    ASSERT_EQ(0, large.Start());
    ASSERT_EQ(0, large.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));
    EXPECT_EQ(3u, exitCode);
}

class CountingRunnable : public IRunnable {
public:
    long Run() override
    {
        ++m_runs;
        return 0;
    }
    // Atomic because two threads may run the same object at once.
    std::atomic<int> m_runs{0};
};

TEST(ThreadTest, RunsASeparateRunnable)
{
    CountingRunnable runnable;
    CThread byReference(runnable, 0);
    long result = 1;
    // This constructor reports through result, which is preset to 1 so that the 0 must have been
    // written by it. The runnable is declared before both thread objects and so outlives them.
    CThread byPointer(result, &runnable, 0);
    ASSERT_EQ(0, result);

    ASSERT_EQ(0, byReference.Start());
    ASSERT_EQ(0, byPointer.Start());
    unsigned int exitCode = 1;
    EXPECT_EQ(0, byReference.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));
    EXPECT_EQ(0, byPointer.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));
    EXPECT_EQ(2, runnable.m_runs.load());
}

TEST(ThreadTest, NullRunnableIsReported)
{
    ScopedLogCapture capture;
    long result = 0;
    // A constructor has no return value, so the null pointer is reported through the reference and
    // in the log.
    CThread thread(result, nullptr, 0);
    EXPECT_EQ(THREAD_ERROR_BAD_PARAMETER, result);
    EXPECT_TRUE(capture.logger().Contains("IRunnable is NULL"));
}

TEST(ThreadTest, FireAndForgetWithoutCloneIsNotImplemented)
{
    ReturningThread thread(0);
    // ReturningThread does not override Clone, so there is no copy that could run detached.
    EXPECT_EQ(THREAD_ERROR_NOT_IMPLEMENTED, thread.FireAndForget());
    // The object itself is untouched and still startable.
    ASSERT_EQ(0, thread.Start());
    unsigned int exitCode = 1;
    EXPECT_EQ(0, thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));
}

// What the clones of one FireAndForget report back; outlives them.
struct CloneReport {
    // Guards all the fields below, which are written on the detached thread and read by the test
    // thread.
    std::mutex mutex;
    int runs = 0;
    int destroys = 0;
    bool destroyOnRunThread = false;
    std::thread::id runThread;
};

// A worker whose clone reports to the same CloneReport as the original. FireAndForget runs the
// clone, which is made with new and ends in delete this, so Destroy must never be called on an
// original that lives on the stack.
class DetachedWorker : public CThread {
public:
    explicit DetachedWorker(CloneReport* report) : CThread(0), m_report(report) {}
    // Copies the report pointer, not the report, so what the clone does is visible to the test.
    DetachedWorker(DetachedWorker& other) : CThread(other), m_report(other.m_report) {}

    CThread* Clone() override { return new DetachedWorker(*this); }
    void Destroy() override
    {
        {
            std::lock_guard<std::mutex> guard(m_report->mutex);
            ++m_report->destroys;
            // Compares with the id that Run stored, so it is true only if Run came first and on
            // this same thread.
            m_report->destroyOnRunThread = (std::this_thread::get_id() == m_report->runThread);
        }
        // The inner scope has already released the mutex. Nothing may touch a member after this
        // statement.
        delete this;
    }
    long Run() override
    {
        std::lock_guard<std::mutex> guard(m_report->mutex);
        ++m_report->runs;
        m_report->runThread = std::this_thread::get_id();
        return 0;
    }

private:
    CloneReport* m_report;  // not owned
};

TEST(ThreadTest, FireAndForgetRunsCloneOnceAndDestroysItOnItsThread)
{
    CloneReport report;
    DetachedWorker worker(&report);
    ASSERT_EQ(0, worker.FireAndForget());
    // A detached thread cannot be joined, so the test polls for the destruction, the clone's last
    // report. Returning earlier would destroy the report while the clone still uses it.
    ASSERT_TRUE(testwait::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(report.mutex);
        return report.destroys == 1;
    }));
    std::lock_guard<std::mutex> guard(report.mutex);
    EXPECT_EQ(1, report.runs);
    EXPECT_TRUE(report.destroyOnRunThread);
    EXPECT_NE(std::this_thread::get_id(), report.runThread);
    // The original never ran and stays startable.
    unsigned int exitCode = 0;
    // Only the clone was started, so the original has no thread to join.
    EXPECT_EQ(THREAD_ERROR_INVALID_STATE, worker.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));
}

TEST(ThreadTest, CacheCurrentThreadIdAnswersIsCurrentThread)
{
    ReturningThread thread(0);
    EXPECT_FALSE(thread.IsCurrentThread());
    // Records the calling thread's id in an object that was never started, which is why the next
    // check turns true.
    EXPECT_EQ(pthread_self(), thread.CacheCurrentThreadID());
    EXPECT_TRUE(thread.IsCurrentThread());
    // Caching does not make it started: there is nothing to join.
    unsigned int exitCode = 0;
    EXPECT_EQ(THREAD_ERROR_INVALID_STATE, thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));
}

// Blocks in a read that only cancellation ends; the runnable outlives the
// thread object, which StaticKill detaches.
class BlockedReader : public IRunnable {
public:
    BlockedReader() { EXPECT_EQ(0, pipe(m_pipe)); }
    ~BlockedReader() override
    {
        // Both ends stay open until here. Nothing is written to the pipe, and with the write end
        // open the read sees no end of file, so it cannot return by itself.
        close(m_pipe[0]);
        close(m_pipe[1]);
    }
    long Run() override
    {
        UnwindWitness witness{&m_unwound};
        // Set just before the read, so the thread may not be blocked yet when the test sees it.
        // With the default deferred cancellation, a request arriving in between takes effect at
        // the read.
        m_blocked = true;
        char byte;
        ssize_t n = read(m_pipe[0], &byte, 1);  // a cancellation point
        (void)n;
        // Cancellation leaves Run from inside the read, so this flag must stay false.
        m_readReturned = true;
        return 0;
    }
    int m_pipe[2];
    std::atomic<bool> m_blocked{false};
    std::atomic<bool> m_unwound{false};
    std::atomic<bool> m_readReturned{false};
};

TEST(ThreadTest, StaticKillCancelsARunningThreadAndUnwindsIt)
{
    ScopedLogCapture capture;
    BlockedReader reader;
    {
        CThread thread(reader, 0);
        ASSERT_EQ(0, thread.Start());
        ASSERT_TRUE(testwait::WaitUntil([&] { return reader.m_blocked.load(); }));
        // Cancels the thread and gives it up without a join, so the object may be destroyed at the
        // end of this scope while the thread is still unwinding.
        thread.StaticKill();
        // Forgotten: nothing left to join.
        unsigned int exitCode = 0;
        EXPECT_EQ(THREAD_ERROR_INVALID_STATE, thread.WaitForCompletion(exitCode, CThread::INFINITE_WAIT));
    }
    // Cancellation unwinds the C++ stack on glibc: the witness's destructor runs.
    ASSERT_TRUE(testwait::WaitUntil([&] { return reader.m_unwound.load(); }));
    // The wait above also protects the reader: the detached thread uses its pipe and flags until
    // the witness has been destroyed, so the reader must not go out of scope before then.
    EXPECT_FALSE(reader.m_readReturned.load());
    EXPECT_TRUE(capture.logger().Contains("Terminated thread that was still running unexpectedly."));
}

}  // namespace
