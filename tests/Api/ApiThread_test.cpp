#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>

#include "Api/ApiThread.h"
#include "support/CapturingLogger.h"

namespace {

// Counts its runs and its destruction; optionally joins its own thread from
// inside run(), as a runnable that ends its owner does.
class ProbeRunnable : public ApiRunnable {
public:
    explicit ProbeRunnable(std::atomic<bool>* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~ProbeRunnable() override
    {
        if (m_destroyed != nullptr) {
            *m_destroyed = true;
        }
    }
    void run() override
    {
        runThread = pthread_self();
        if (selfJoin != nullptr) {
            selfJoin->join();
            selfJoinReturned = true;
        }
        ++runs;
    }

    std::atomic<int> runs{0};
    std::atomic<bool> selfJoinReturned{false};
    ApiThread* selfJoin = nullptr;
    pthread_t runThread{};

private:
    std::atomic<bool>* m_destroyed;
};

size_t CountJoinWarnings(const CapturingLogger& logger)
{
    size_t count = 0;
    for (const LogRecord& record : logger.Records()) {
        if (record.text.find("Join called on invalid thread id or thread handle.") != std::string::npos) {
            EXPECT_EQ(record.importance, 'W');
            ++count;
        }
    }
    return count;
}

TEST(ApiThreadTest, UnstartedThreadRunsNothingAndJoinOnlyWarns)
{
    ScopedLogCapture capture;
    std::atomic<bool> destroyed{false};
    ProbeRunnable runnable(&destroyed);
    {
        ApiThread thread(&runnable);
        thread.join();
    }
    EXPECT_EQ(runnable.runs, 0);
    EXPECT_EQ(CountJoinWarnings(capture.logger()), 1u);
    EXPECT_FALSE(destroyed) << "the runnable belongs to its creator, not the thread";
}

// A second join (the owner's detach, then its destructor) finds nothing left
// to collect: it only warns, and never joins the dead handle again.
TEST(ApiThreadTest, RunsOnANewThreadAndJoinCollectsItOnce)
{
    ScopedLogCapture capture;
    ProbeRunnable runnable;
    std::unique_ptr<ApiThread> thread(new ApiThread(&runnable));
    EXPECT_FALSE(thread->isJoinable());
    thread->start();
    EXPECT_TRUE(thread->isJoinable());
    EXPECT_FALSE(thread->isJoined());
    thread->join();
    EXPECT_FALSE(thread->isJoinable());
    EXPECT_TRUE(thread->isJoined());
    EXPECT_EQ(runnable.runs, 1);
    EXPECT_EQ(pthread_equal(runnable.runThread, pthread_self()), 0);
    EXPECT_EQ(CountJoinWarnings(capture.logger()), 0u);
    thread->join();
    EXPECT_EQ(CountJoinWarnings(capture.logger()), 1u);
    thread.reset();
    EXPECT_EQ(runnable.runs, 1);
}

TEST(ApiThreadTest, JoinFromInsideRunReturnsAtOnce)
{
    ProbeRunnable runnable;
    ApiThread thread(&runnable);
    runnable.selfJoin = &thread;
    thread.start();
    thread.join();
    EXPECT_TRUE(runnable.selfJoinReturned);
    EXPECT_EQ(runnable.runs, 1);
}

// Makes every thread created with default attributes ask for an impossible
// stack, so that creation fails for the scope of the object.
class ScopedImpossibleThreadStack {
public:
    ScopedImpossibleThreadStack()
    {
        pthread_getattr_default_np(&m_saved);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, static_cast<size_t>(1) << 50);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~ScopedImpossibleThreadStack()
    {
        pthread_setattr_default_np(&m_saved);
        pthread_attr_destroy(&m_saved);
    }

private:
    pthread_attr_t m_saved;
};

// A refused thread must not leave the flags set: join() would then wait on a
// handle that names no thread.
TEST(ApiThreadTest, RefusedThreadLeavesJoinOnItsEarlyReturn)
{
    ScopedLogCapture capture;
    ProbeRunnable runnable;
    ApiThread thread(&runnable);
    {
        ScopedImpossibleThreadStack impossible;
        pthread_t probe;
        if (pthread_create(
                &probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
            pthread_join(probe, nullptr);
            GTEST_SKIP() << "this system creates threads with any stack size";
        }
        thread.start();
    }
    thread.join();
    EXPECT_EQ(runnable.runs, 0);
    EXPECT_EQ(CountJoinWarnings(capture.logger()), 1u);
}

}  // namespace
