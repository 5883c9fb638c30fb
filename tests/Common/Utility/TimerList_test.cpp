/*
 * Drives CTimer and CTimerList through starting, firing, stopping, rebinding and destruction.
 * Nothing fires by itself here: a test starts timers, waits until the latest one is due, then
 * calls CheckExpired, which runs the callbacks before it returns. FiringLog records what fired and
 * can run a hook inside the callback, so tests can stop, delete or restart timers in the middle of
 * a pass. The last tests cover which side frees a timer when the list or the timer goes first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Common/Utility/Timer.h"
#include "Common/Utility/TimerList.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/WaitFor.h"

namespace {

// Records the ids of the timers that fired, in order.
class FiringLog : public ITimerCB {
public:
    // The id is stored before the hook runs, so a hook that looks at fired.size() already counts
    // the current firing. The restart test relies on this when it compares the size with 1.
    void OnTimerExpired(void* context, unsigned long id) override
    {
        fired.push_back(id);
        contexts.push_back(context);
        if (onFire) {
            onFire(id);
        }
    }
    std::vector<unsigned long> fired;
    std::vector<void*> contexts;
    std::function<void(unsigned long)> onFire;
};

// Waits (without asserting any speed) until a timer is due: its expiry is
// not later than the clock the list reads.
void WaitUntilDue(CTimer& timer)
{
    // The expiry is copied once, while each poll takes a fresh time stamp. A failed ASSERT_TRUE
    // here leaves only this helper, not the calling test, which would then go on to its own
    // checks.
    CTimeVal expiry = timer.GetExpiry();
    ASSERT_TRUE(testwait::WaitUntil([&] {
        CTimeVal now;
        now.TimeStamp();
        return expiry.CompareTime(now) <= 0;
    }));
}

TEST(TimerListTest, EmptyListHasNoLimit)
{
    CTimerList list;
    unsigned long ms = 0;
    EXPECT_EQ(0, list.TimeToExpired(ms));
    // With nothing running, the answer is the largest 32-bit value, 4294967295, rather than an
    // error, and it stays that number where unsigned long has 64 bits.
    EXPECT_EQ(4294967295UL, ms);
    EXPECT_EQ(0, list.CheckExpired());
}

TEST(TimerListTest, ZeroMillisecondTimerIsDueAtOnce)
{
    CTimerList list;
    FiringLog log;
    long rc = 1;
    CTimer timer(rc, &list, &log, nullptr, 9);
    ASSERT_EQ(0, rc);
    // A delay of 0 puts the expiry at the moment of the start, so no wait is needed before the
    // pass below.
    ASSERT_EQ(0, timer.StartTimer(0));
    unsigned long ms = 1;
    EXPECT_EQ(0, list.TimeToExpired(ms));
    EXPECT_EQ(0UL, ms);
    EXPECT_EQ(0, list.CheckExpired());
    EXPECT_EQ(std::vector<unsigned long>{9}, log.fired);
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_EQ(0u, list.GetRunningCount());
}

TEST(TimerListTest, OnePassFiresDueTimersInExpiryOrder)
{
    CTimerList list;
    FiringLog log;
    long rc = 0;
    CTimer t300(rc, &list, &log, nullptr, 300);
    CTimer t100(rc, &list, &log, nullptr, 100);
    CTimer t200(rc, &list, &log, nullptr, 200);
    // The start order 300, 100, 200 differs from the expiry order, so the log can only match if
    // the pass picks timers by expiry.
    ASSERT_EQ(0, t300.StartTimer(300));
    ASSERT_EQ(0, t100.StartTimer(100));
    ASSERT_EQ(0, t200.StartTimer(200));

    // The list answers with the earliest of the three, unsorted as it is.
    unsigned long ms = 0;
    ASSERT_EQ(0, list.TimeToExpired(ms));
    // Only an upper bound can be checked, since time passes between the start and this query; a
    // slow run may even get 0.
    EXPECT_LE(ms, 100UL);

    // The timer with the longest delay is due last, so once it is due a single pass has all three
    // to fire.
    WaitUntilDue(t300);
    EXPECT_EQ(0, list.CheckExpired());
    EXPECT_EQ((std::vector<unsigned long>{100, 200, 300}), log.fired);
    EXPECT_EQ(0u, list.GetRunningCount());
}

TEST(TimerListTest, RestartMovesTimerBehindAnEarlierOneWithoutDuplicating)
{
    CTimerList list;
    FiringLog log;
    long rc = 0;
    CTimer first(rc, &list, &log, nullptr, 1);
    CTimer second(rc, &list, &log, nullptr, 2);
    ASSERT_EQ(0, first.StartTimer(0));
    ASSERT_EQ(0, second.StartTimer(50));
    // A restart of a running timer replaces its expiry: first moves from 0 ms to 150 ms, and the
    // running count stays 2 instead of growing to 3.
    ASSERT_EQ(0, first.StartTimer(150));  // now due after second
    EXPECT_EQ(2u, list.GetRunningCount());

    WaitUntilDue(first);
    EXPECT_EQ(0, list.CheckExpired());
    EXPECT_EQ((std::vector<unsigned long>{2, 1}), log.fired);
}

TEST(TimerListTest, CallbackStoppingAnotherDueTimerPreventsIt)
{
    CTimerList list;
    FiringLog log;
    long rc = 0;
    CTimer early(rc, &list, &log, nullptr, 1);
    CTimer late(rc, &list, &log, nullptr, 2);
    // Both timers are due when the pass begins. The pass therefore has to look at the current
    // state after each callback and not work from a list of due timers gathered beforehand.
    log.onFire = [&](unsigned long id) {
        if (id == 1) {
            EXPECT_EQ(0, late.StopTimer());
        }
    };
    ASSERT_EQ(0, late.StartTimer(20));
    ASSERT_EQ(0, early.StartTimer(0));
    WaitUntilDue(late);
    EXPECT_EQ(0, list.CheckExpired());
    EXPECT_EQ(std::vector<unsigned long>{1}, log.fired);
    EXPECT_FALSE(late.IsRunning());
}

TEST(TimerListTest, CallbackMayDeleteItsOwnTimer)
{
    CTimerList list;
    FiringLog log;
    long rc = 0;
    auto* doomed = new CTimer(rc, &list, &log, nullptr, 1);
    CTimer after(rc, &list, &log, nullptr, 2);
    log.onFire = [&](unsigned long id) {
        if (id == 1) {
            // The timer is destroyed while its own callback is still running, so the list must not
            // touch it once the callback returns. The pass must still reach the second timer, and
            // one timer remains on the list.
            delete doomed;
        }
    };
    ASSERT_EQ(0, doomed->StartTimer(0));
    ASSERT_EQ(0, after.StartTimer(5));
    WaitUntilDue(after);
    EXPECT_EQ(0, list.CheckExpired());
    EXPECT_EQ((std::vector<unsigned long>{1, 2}), log.fired);
    EXPECT_EQ(1u, list.GetTimerCount());
}

TEST(TimerListTest, TimerRestartedFromItsCallbackWaitsForTheNextPass)
{
    CTimerList list;
    FiringLog log;
    long rc = 0;
    CTimer timer(rc, &list, &log, nullptr, 4);
    log.onFire = [&](unsigned long) {
        // The size test limits the restart to the first firing; without it the timer would start
        // again on the second pass and still be running at the end.
        if (log.fired.size() == 1) {
            EXPECT_EQ(0, timer.StartTimer(20));
        }
    };
    ASSERT_EQ(0, timer.StartTimer(0));
    EXPECT_EQ(0, list.CheckExpired());
    EXPECT_EQ(1u, log.fired.size());
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_EQ(1u, list.GetRunningCount());
    WaitUntilDue(timer);
    EXPECT_EQ(0, list.CheckExpired());
    EXPECT_EQ(2u, log.fired.size());
    EXPECT_FALSE(timer.IsRunning());
}

TEST(TimerListTest, FunctionCallbackGetsContextAndId)
{
    struct Seen {
        void* context = nullptr;
        unsigned long id = 0;
    };
    // A static local can be used in the lambda without a capture, and only a lambda without
    // captures converts to a plain function pointer.
    static Seen seen;
    CTimerList list;
    long rc = 1;
    int marker = 0;
    CTimer timer(rc, &list, static_cast<TimerCallbackFunc>([](void* context, unsigned long id) {
                     seen.context = context;
                     seen.id = id;
                 }),
                 &marker, 77);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, timer.StartTimer(0));
    EXPECT_EQ(0, list.CheckExpired());
    EXPECT_EQ(&marker, seen.context);
    EXPECT_EQ(77UL, seen.id);

    // EmptyOnTimerExpired serves as a callback with no visible effect for timers that need one
    // only to be accepted.
    CTimer quiet(rc, &list, &CTimer::EmptyOnTimerExpired, nullptr, 1);
    ASSERT_EQ(0, quiet.StartTimer(0));
    EXPECT_EQ(0, list.CheckExpired());
}

TEST(TimerListTest, NullCallbackIsRefused)
{
    ScopedLogCapture capture;
    long rc = 0;
    // Construction reports through rc, and the code depends on the path: a timer without a list
    // gives the bad parameter error, while one given a list is refused with the no callback error
    // and is not added.
    CTimer unbound(rc, nullptr, static_cast<ITimerCB*>(nullptr), nullptr, 1);
    EXPECT_EQ(TIMER_ERROR_BAD_PARAMETER, rc);

    CTimerList list;
    CTimer bound(rc, &list, static_cast<TimerCallbackFunc>(nullptr), nullptr, 1);
    EXPECT_EQ(TIMER_ERROR_NO_CALLBACK, rc);
    EXPECT_EQ(0u, list.GetTimerCount());
    EXPECT_TRUE(capture.logger().Contains("CTimerList::AddTimer"));
}

TEST(TimerListTest, StandaloneTimerChecksItself)
{
    FiringLog log;
    long rc = 1;
    CTimer timer(rc, nullptr, &log, nullptr, 5);
    ASSERT_EQ(0, rc);
    // A timer built without a list is polled directly. Before its start both queries answer with
    // the not running error.
    EXPECT_EQ(TIMER_ERROR_TIMER_NOT_RUNNING, timer.CheckExpired());
    unsigned long ms = 0;
    EXPECT_EQ(TIMER_ERROR_TIMER_NOT_RUNNING, timer.TimeToExpired(ms));
    ASSERT_EQ(0, timer.StartTimer(0));
    EXPECT_EQ(0, timer.CheckExpired());
    EXPECT_EQ(std::vector<unsigned long>{5}, log.fired);
    EXPECT_EQ(0, timer.StopTimer());  // stopping an idle timer succeeds
}

TEST(TimerListTest, TimerBindsToOneListOnly)
{
    FiringLog log;
    CTimerList a;
    CTimerList b;
    long rc = 0;
    CTimer timer(rc, &a, &log, nullptr, 1);
    ASSERT_EQ(0, rc);
    // The constructor has already bound the timer to a, so b refuses to add, remove or run it.
    // Once a lets it go, b accepts the same timer.
    EXPECT_EQ(TIMER_ERROR_TIMER_IS_ALREADY_ON_A_LIST, b.AddTimer(&timer));
    EXPECT_EQ(TIMERLIST_ERROR_TIMER_NOT_FOUND, b.RemoveTimer(&timer));
    EXPECT_EQ(TIMERLIST_ERROR_BAD_PARAMETER, b.addTimerToRunning(&timer));
    EXPECT_EQ(TIMERLIST_ERROR_BAD_PARAMETER, a.AddTimer(nullptr));
    EXPECT_EQ(0, a.RemoveTimer(&timer));
    EXPECT_EQ(0, b.AddTimer(&timer));
}

TEST(TimerListTest, DestroyedListLeavesItsTimersUnbound)
{
    ScopedLogCapture capture;
    FiringLog log;
    long rc = 0;
    auto list = std::make_unique<CTimerList>();
    auto running = std::make_unique<CTimer>(rc, list.get(), &log, nullptr, 1);
    auto idle = std::make_unique<CTimer>(rc, list.get(), &log, nullptr, 2);
    // The long delay keeps this timer running when the list is destroyed, so the list ends with
    // one running and one idle timer, and its message counts both.
    ASSERT_EQ(0, running->StartTimer(10000));
    list.reset();
    EXPECT_TRUE(capture.logger().Contains("Deletion of timer list containing 2 timers"));
    // Neither destructor may touch the freed list (the sanitizer build checks).
    running.reset();
    idle.reset();
}

// A handed-over timer is freed by the list when the list ends first, and
// only then: one that fired and freed itself, or was freed by its maker,
// takes its release with it (the sanitizer build sees a leak or a double
// free).
TEST(TimerListTest, ReleaseAtEndFreesOnlyTheTimersStillBound)
{
    // A timer and its context, freed together by the timer's callback.
    struct Owned {
        CTimer* timer = nullptr;
        // Has the signature of a timer callback so that the timer can call it directly; the
        // release function below calls it too, with 0 as an id that is ignored. The timer goes
        // first because its pointer is stored in the context.
        static void Free(void* context, unsigned long)
        {
            Owned* owned = static_cast<Owned*>(context);
            delete owned->timer;
            delete owned;
        }
    };
    int released = 0;
    auto list = std::make_unique<CTimerList>();
    // Builds a timer that owns itself through its context and registers a release for the list's
    // end. The returned pointer is valid only until the timer fires, is freed, or the list ends.
    auto handOver = [&](unsigned long ms) {
        Owned* owned = new Owned;
        long rc = 0;
        owned->timer = new CTimer(rc, list.get(), &Owned::Free, owned, 0);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(0, owned->timer->StartTimer(ms));
        EXPECT_EQ(0, list->ReleaseAtEnd(owned->timer, [owned, &released] {
            ++released;
            Owned::Free(owned, 0);
        }));
        return owned;
    };
    handOver(0);  // fires below and frees itself
    handOver(60000);  // still bound when the list ends
    Owned* early = handOver(60000);
    Owned::Free(early, 0);  // freed by its maker
    // Only the timer with delay 0 fires here. With the third already freed by hand, one timer is
    // left and no release has run yet.
    ASSERT_EQ(0, list->CheckExpired());
    EXPECT_EQ(0, released);
    EXPECT_EQ(1u, list->GetTimerCount());

    long rc = 0;
    CTimer unbound(rc, nullptr, &CTimer::EmptyOnTimerExpired, nullptr, 0);
    // A timer that is not on this list cannot be handed over to it.
    EXPECT_EQ(TIMERLIST_ERROR_BAD_PARAMETER, list->ReleaseAtEnd(&unbound, [] {}));
    // Ending the list runs the one release still registered, so the counter goes from 0 to 1.
    list.reset();
    EXPECT_EQ(1, released);
}

}  // namespace
