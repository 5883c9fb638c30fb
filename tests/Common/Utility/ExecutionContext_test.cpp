/*
 * Exercises the registry of contexts, which keeps one shared context per id and counts its
 * acquisitions. Creation registers a context with a count of one, acquireInstance adds one,
 * releaseInstance takes one away, and the release that reaches zero deletes the object and empties
 * its slot. The registry is static and outlives a single test, so sizes are compared with a value
 * read at the start and the fixture drains leftover counts. Later tests run a context's wait loop
 * on a second thread and acquire from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Common/IPC/CEvent.h"
#include "Common/Utility/ExecutionContext.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/Timer.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/WaitFor.h"

namespace {

using ID = CExecutionContext::INSTANCE_ID;

// Ids of their own, so that these tests never meet the contexts of others.
const ID kIdA = static_cast<ID>(21);
const ID kIdB = static_cast<ID>(22);
// Lies far past the end of the registry vector. No test registers it, so TearDown has no need to
// drain it.
const ID kIdFar = static_cast<ID>(100000);

size_t RegistrySize()
{
    // The size is read under the registry's own lock, because a creation in another thread may
    // resize the vector. The lock is released by hand, so no return may come between the two
    // calls.
    CExecutionContext::sm_AcquisitionLock.Lock();
    size_t size = CExecutionContext::sm_InstanceVector.size();
    CExecutionContext::sm_AcquisitionLock.Unlock();
    return size;
}

// Creates a context and releases whatever acquisitions are left at the end.
class ExecutionContextTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Acquiring is the way to get the pointer back, but it adds one, so two releases are
        // needed to go down by one. With a count of 1 the steps are 2, 1, 0, and the last one
        // deletes the context, which must not be touched afterwards.
        for (ID id : {kIdA, kIdB}) {
            while (CExecutionContext::GetAcquisitionCount(id) > 0) {
                CExecutionContext* context = CExecutionContext::acquireInstance(id);
                context->releaseInstance();
                context->releaseInstance();
            }
        }
    }
};

TEST_F(ExecutionContextTest, CreationGrowsRegistryToTheIdOnly)
{
    // Earlier tests may already have enlarged the vector. Id 22 needs 23 slots, so a size of 0
    // becomes 23 while a size of 40 would stay 40.
    size_t before = RegistrySize();
    CExecutionContext* b = nullptr;
    ASSERT_EQ(0, CExecutionContext::CreateMultitonInstance(b, kIdB));
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(kIdB, b->GetInstanceId());
    EXPECT_EQ(std::max(before, static_cast<size_t>(kIdB) + 1), RegistrySize());
    EXPECT_EQ(1u, CExecutionContext::GetAcquisitionCount(kIdB));

    // A lower id uses a slot that already exists.
    EXPECT_EQ(0u, CExecutionContext::GetAcquisitionCount(kIdA));
    CExecutionContext* a = nullptr;
    ASSERT_EQ(0, CExecutionContext::CreateMultitonInstance(a, kIdA));
    EXPECT_EQ(std::max(before, static_cast<size_t>(kIdB) + 1), RegistrySize());
    EXPECT_NE(a, b);
}

TEST_F(ExecutionContextTest, SecondCreationOfAnIdIsRefused)
{
    ScopedLogCapture capture;
    CExecutionContext* first = nullptr;
    ASSERT_EQ(0, CExecutionContext::CreateMultitonInstance(first, kIdA));
    // Starts out non-null, so the null check below proves that a refused creation overwrites the
    // caller's pointer.
    CExecutionContext* second = first;
    EXPECT_EQ(EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED,
              CExecutionContext::CreateMultitonInstance(second, kIdA));
    EXPECT_EQ(nullptr, second);
    EXPECT_TRUE(
        capture.logger().Contains("Attempting to create a multiton instance class that already exists"));
    // The refusal left the first context registered. This acquisition is paired with the release
    // below, which leaves the count of 1 from creation for TearDown.
    EXPECT_EQ(first, CExecutionContext::acquireInstance(kIdA));
    first->releaseInstance();
}

TEST_F(ExecutionContextTest, LastReleaseDeletesAndFreesTheSlot)
{
    CExecutionContext* created = nullptr;
    ASSERT_EQ(0, CExecutionContext::CreateMultitonInstance(created, kIdA));
    EXPECT_EQ(created, CExecutionContext::acquireInstance(kIdA));
    EXPECT_EQ(created, CExecutionContext::acquireInstance(kIdA));
    // One from creation and two from the acquisitions make 3. Both acquisitions returned the same
    // object.
    EXPECT_EQ(3u, CExecutionContext::GetAcquisitionCount(kIdA));

    created->releaseInstance();
    created->releaseInstance();
    EXPECT_EQ(1u, CExecutionContext::GetAcquisitionCount(kIdA));
    created->releaseInstance();  // deletes it
    EXPECT_EQ(0u, CExecutionContext::GetAcquisitionCount(kIdA));
    // Acquiring never creates: an emptied slot yields null, and the count stays 0 until the id is
    // created again.
    EXPECT_EQ(nullptr, CExecutionContext::acquireInstance(kIdA));

    // Compared with null only, since the allocator may hand out the address of the deleted context
    // again.
    CExecutionContext* again = nullptr;
    EXPECT_EQ(0, CExecutionContext::CreateMultitonInstance(again, kIdA));
    EXPECT_NE(nullptr, again);
}

TEST_F(ExecutionContextTest, FarIdIsAnsweredWithoutGrowingRegistry)
{
    // Id 100000 would need 100001 slots if a mere query resized the vector, so an unchanged size
    // shows that the range is checked first.
    size_t before = RegistrySize();
    EXPECT_EQ(0u, CExecutionContext::GetAcquisitionCount(kIdFar));
    EXPECT_EQ(nullptr, CExecutionContext::acquireInstance(kIdFar));
    EXPECT_EQ(before, RegistrySize());
}

TEST_F(ExecutionContextTest, ReleasingAnUnregisteredContextStillDeletesIt)
{
    ScopedLogCapture capture;
    long rc = 1;
    // Calling the constructor directly bypasses CreateMultitonInstance, so no slot points to this
    // object. releaseInstance still deletes it, so the test must not.
    auto* stray = new CExecutionContext(rc, kIdFar);
    EXPECT_EQ(0, rc);
    stray->releaseInstance();  // the sanitizer build shows that it is freed
    EXPECT_TRUE(capture.logger().Contains("does not exist in the multiton vector"));

    CExecutionContext* registered = nullptr;
    ASSERT_EQ(0, CExecutionContext::CreateMultitonInstance(registered, kIdA));
    // Shares its id with a registered context, but the slot holds the other pointer. Its release
    // must delete only itself and leave the registered count at 1.
    auto* impostor = new CExecutionContext(rc, kIdA);
    impostor->releaseInstance();
    EXPECT_TRUE(capture.logger().Contains("does not match the multiton vector"));
    EXPECT_EQ(1u, CExecutionContext::GetAcquisitionCount(kIdA));
}

TEST_F(ExecutionContextTest, SmartPointerReleasesOnReplacementAndDestruction)
{
    CExecutionContext* a = nullptr;
    CExecutionContext* b = nullptr;
    ASSERT_EQ(0, CExecutionContext::CreateMultitonInstance(a, kIdA));
    ASSERT_EQ(0, CExecutionContext::CreateMultitonInstance(b, kIdB));
    {
        // The inner scope makes the holder's destructor run before the last check.
        CInstanceSmartPtr<CExecutionContext> holder;
        EXPECT_FALSE(holder);
        // The holder takes over the acquisition without adding one of its own: 1 from creation
        // plus 1 from this call gives 2.
        holder = CExecutionContext::acquireInstance(kIdA);
        EXPECT_EQ(2u, CExecutionContext::GetAcquisitionCount(kIdA));
        // Replacing the pointer releases the old one, so the first id drops from 2 to 1 while the
        // second rises to 2.
        holder = CExecutionContext::acquireInstance(kIdB);
        EXPECT_EQ(1u, CExecutionContext::GetAcquisitionCount(kIdA));
        EXPECT_EQ(2u, CExecutionContext::GetAcquisitionCount(kIdB));
        EXPECT_EQ(b, holder.get());
    }
    EXPECT_EQ(1u, CExecutionContext::GetAcquisitionCount(kIdB));
}

TEST_F(ExecutionContextTest, WaitWithNothingToWaitForIsRefused)
{
    ScopedLogCapture capture;
    CExecutionContext* context = nullptr;
    ASSERT_EQ(0, CExecutionContext::CreateMultitonInstance(context, kIdA));
    // False asks for a blocking wait. With no running timer to limit it and no event to end it,
    // such a wait could never return.
    EXPECT_EQ(EVENTLIST_ERROR_BAD_PARAMETER, context->WaitOnTimersAndEvents(false));
    EXPECT_TRUE(capture.logger().Contains("Cannot do an infinite wait with no events"));
    EXPECT_TRUE(capture.logger().Contains("CEventList::WaitOnEvents"));
    // Polling an empty list is fine.
    EXPECT_EQ(0, context->WaitOnTimersAndEvents(true));
}

// The loop of a context on its own thread: event and timer callbacks run
// there, and an event set from another thread ends the wait.
struct LoopProbe {
    // The counters and the flag are atomic because the test's thread reads them while the loop
    // thread may be writing. The thread id is plain: the loop sets it before it creates the event
    // and the timer.
    std::atomic<int> eventRuns{0};
    std::atomic<int> timerRuns{0};
    std::atomic<bool> wrongThread{false};
    std::thread::id loopThread;
};

TEST_F(ExecutionContextTest, LoopRunsEventAndTimerCallbacksOnItsThread)
{
    CExecutionContext* context = nullptr;
    ASSERT_EQ(0, CExecutionContext::CreateMultitonInstance(context, kIdA));
    LoopProbe probe;
    std::atomic<bool> stop(false);
    std::atomic<bool> ready(false);
    CCEvent* event = nullptr;
    CTimer* timer = nullptr;

    std::thread loop([&] {
        // Holds a second acquisition for as long as the loop runs and gives it back when the
        // lambda ends.
        CInstanceSmartPtr<CExecutionContext> ctx(CExecutionContext::acquireInstance(kIdA));
        probe.loopThread = std::this_thread::get_id();
        long rc = 0;
        event = new CCEvent(rc, &ctx->m_eventList, CCEvent::EVENT_TYPE_PERMANENT,
                            static_cast<EventCallbackFunc>([](void* p, int) {
                                auto* probe = static_cast<LoopProbe*>(p);
                                // Combined with the old value, so one callback on a wrong thread
                                // stays recorded.
                                probe->wrongThread =
                                    probe->wrongThread || probe->loopThread != std::this_thread::get_id();
                                ++probe->eventRuns;
                            }),
                            &probe, 0, 0, CCEvent::EVENT_HANDLE_NONE, "loop event");
        EXPECT_EQ(0, rc);
        timer = new CTimer(rc, &ctx->m_timerList, static_cast<TimerCallbackFunc>([](void* p, unsigned long) {
                               auto* probe = static_cast<LoopProbe*>(p);
                               probe->wrongThread =
                                   probe->wrongThread || probe->loopThread != std::this_thread::get_id();
                               ++probe->timerRuns;
                           }),
                           &probe, 1);
        EXPECT_EQ(0, rc);
        // Set last: event and timer are plain pointers, and the test's thread may use them only
        // after it has seen this atomic flag.
        ready = true;
        while (!stop) {
            long step = ctx->WaitOnTimersAndEvents(false);
            EXPECT_EQ(0, step);
            // The first event run starts the timer, from the loop's own thread. The other two
            // conditions keep it from being started again while it runs or after it has fired, so
            // timerRuns stops at 1.
            if (probe.eventRuns == 1 && probe.timerRuns == 0 && !timer->IsRunning()) {
                EXPECT_EQ(0, timer->StartTimer(10));
            }
        }
    });

    ASSERT_TRUE(testwait::WaitUntil([&] { return ready.load(); }));
    // No timer runs yet: the loop waits without limit until the event is set.
    ASSERT_EQ(0, event->SetEvent(true));
    ASSERT_TRUE(testwait::WaitUntil([&] { return probe.timerRuns.load() == 1; }));
    // The flag must be set before the event. The other way round the loop could wake, find stop
    // still false and block again, and the join would hang.
    stop = true;
    ASSERT_EQ(0, event->SetEvent(true));  // wakes the loop to see the stop flag
    loop.join();
    // Only now, with the loop gone, may the event and the timer go.
    delete timer;
    delete event;
    // The loop may see the stop flag right after the timer callback and leave without handling the
    // second event, so one run or more is accepted.
    EXPECT_GE(probe.eventRuns.load(), 1);
    EXPECT_FALSE(probe.wrongThread.load());
}

TEST_F(ExecutionContextTest, RegistryIsSafeFromManyThreads)
{
    CExecutionContext* context = nullptr;
    ASSERT_EQ(0, CExecutionContext::CreateMultitonInstance(context, kIdA));
    std::vector<std::thread> threads;
    std::atomic<int> misses(0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Acquired and released once per pass, 8000 times over the 4 threads. The
                // acquisition from creation is held throughout, so the count cannot reach zero and
                // a null result is a real miss.
                CInstanceSmartPtr<CExecutionContext> held(CExecutionContext::acquireInstance(kIdA));
                if (!held) {
                    ++misses;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(0, misses.load());
    // Back to the count from creation; a lost increment or decrement would show here.
    EXPECT_EQ(1u, CExecutionContext::GetAcquisitionCount(kIdA));
}

}  // namespace
