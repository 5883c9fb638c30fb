#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Common/Utility/ManualLock.h"
#include "support/HandingOffLock.h"
#include "support/ThreadProbe.h"
#include "support/WaitFor.h"

// These tests drive the lock by hand: unmatched, nested and cross-thread
// holds are what they check, which the thread-safety analysis rejects.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// True when another thread can take the lock right now (and gives it back).
bool OtherThreadCanTake(CManualLock& lock)
{
    bool taken = false;
    std::thread other([&] {
        taken = lock.TryLock();
        if (taken) {
            lock.Unlock();
        }
    });
    other.join();
    return taken;
}

TEST(ManualLockTest, UnmatchedUnlockOnFreshLockIsHarmless)
{
    CManualLock lock(500);
    EXPECT_EQ(0u, lock.Unlock());
    EXPECT_EQ(1u, lock.Lock());
    EXPECT_EQ(0u, lock.Unlock());
    EXPECT_EQ(0u, lock.Unlock());
    EXPECT_TRUE(OtherThreadCanTake(lock));
}

TEST(ManualLockTest, NestedHoldsCountUpAndDownAndReleaseOnlyAtZero)
{
    CManualLock lock(500);
    EXPECT_EQ(1u, lock.Lock());
    EXPECT_EQ(2u, lock.Lock());
    EXPECT_EQ(3u, lock.Lock());

    EXPECT_EQ(2u, lock.Unlock());
    EXPECT_FALSE(OtherThreadCanTake(lock));
    EXPECT_EQ(1u, lock.Unlock());
    EXPECT_FALSE(OtherThreadCanTake(lock));
    EXPECT_EQ(0u, lock.Unlock());
    EXPECT_TRUE(OtherThreadCanTake(lock));
}

TEST(ManualLockTest, TryLockFailsForOtherThreadAndNestsForHolder)
{
    CManualLock lock(500);
    ASSERT_EQ(1u, lock.Lock());
    EXPECT_FALSE(OtherThreadCanTake(lock));

    EXPECT_TRUE(lock.TryLock());
    EXPECT_EQ(3u, lock.Lock());  // the successful TryLock counted as a hold
    EXPECT_EQ(2u, lock.Unlock());
    EXPECT_EQ(1u, lock.Unlock());
    EXPECT_EQ(0u, lock.Unlock());
}

TEST(ManualLockTest, FailedTryLockChangesNothing)
{
    CManualLock lock(500);
    std::atomic<bool> held(false);
    std::atomic<bool> release(false);
    std::thread holder([&] {
        lock.Lock();
        held = true;
        while (!release) {
            std::this_thread::yield();
        }
        lock.Unlock();
    });
    while (!held) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(lock.TryLock());
    release = true;
    holder.join();
    EXPECT_EQ(1u, lock.Lock());
    EXPECT_EQ(0u, lock.Unlock());
}

TEST(ManualLockTest, GuardHoldsForItsScopeWhateverWayTheScopeIsLeft)
{
    CManualLock lock;
    {
        CManualLockGuard guard(lock);
        EXPECT_FALSE(OtherThreadCanTake(lock));
        {
            CManualLockGuard nested(lock);
            EXPECT_EQ(3u, lock.Lock());
            lock.Unlock();
        }
        EXPECT_FALSE(OtherThreadCanTake(lock));
    }
    EXPECT_TRUE(OtherThreadCanTake(lock));

    auto leaveEarly = [&](bool early) {
        CManualLockGuard guard(lock);
        if (early) {
            return 1;
        }
        throw std::runtime_error("left by an exception");
    };
    EXPECT_EQ(1, leaveEarly(true));
    EXPECT_TRUE(OtherThreadCanTake(lock));
    EXPECT_THROW(leaveEarly(false), std::runtime_error);
    EXPECT_TRUE(OtherThreadCanTake(lock));
}

TEST(ManualLockTest, DestroyingAHeldLockReleasesEveryHold)
{
    // Destroying a locked mutex is undefined; ThreadSanitizer reports it.
    // The destructor must hand back both holds first.
    auto* lock = new CManualLock(500);
    lock->Lock();
    lock->Lock();
    delete lock;
    SUCCEED();
}

TEST(ManualLockTest, SerialisesNestedCriticalSectionsAcrossThreads)
{
    CManualLock lock(500);
    long counter = 0;  // guarded by lock
    const int kThreads = 4;
    const int kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.Lock();
                lock.Lock();  // a locked operation calling another one
                ++counter;
                lock.Unlock();
                lock.Unlock();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(static_cast<long>(kThreads) * kRounds, counter);
}

// With the hand-off on (the test programs' wrap of the library's lock,
// support/HandingOffLock.h), a thread that gives up its last hold while
// another thread sleeps in Lock takes the lock again only after that thread
// had it: the order of the two later holds is the waiter's, then the
// releaser's, although the releaser asks again at once. The plain mutex let
// the releaser straight back in. Without a waiter the releaser is not held
// up.
TEST(ManualLockTest, HandOffLetsTheWaiterInBeforeTheReleaserTakesItAgain)
{
    CManualLock lock;
    testlock::HandOff(lock, true);
    std::vector<std::string> holders;  // appended under lock
    std::atomic<pid_t> waiterTid{0};

    lock.Lock();
    std::thread waiter([&] {
        waiterTid = testthreads::CurrentThreadId();
        lock.Lock();
        holders.push_back("waiter");
        lock.Unlock();
    });
    ASSERT_TRUE(testwait::WaitUntil([&] {
        const pid_t tid = waiterTid.load();
        return tid != 0 && testthreads::InFutexWait(tid, &lock, sizeof(lock));
    }));
    lock.Unlock();
    lock.Lock();
    holders.push_back("releaser");
    lock.Unlock();
    waiter.join();
    EXPECT_EQ((std::vector<std::string>{"waiter", "releaser"}), holders);

    // Nobody waits now: the releaser's next holds come at once.
    EXPECT_EQ(1u, lock.Lock());
    EXPECT_EQ(0u, lock.Unlock());
    EXPECT_EQ(1u, lock.Lock());
    EXPECT_EQ(0u, lock.Unlock());
    testlock::HandOff(lock, false);
    EXPECT_TRUE(OtherThreadCanTake(lock));
}

}  // namespace
