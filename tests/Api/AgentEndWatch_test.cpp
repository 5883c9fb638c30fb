// The watch on the agent's end of its session, alone: its bound ends the
// wait even when its own thread cannot be started, that thread is started
// with the watch's lock let go (the lock is a leaf), and a stop waits for an
// arm still inside the watch, so the watch may be freed once it returns.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "Api/AgentEndWatch.h"
#include "support/WaitFor.h"

namespace {

// A watch whose thread start a test controls: refuses the first refusals
// starts, and runs beforeStart on the arming thread ahead of each. Its
// report runs onReport after counting, and a stop that waits for another
// thread's arm runs stopWaiting first.
class SeamWatch : public AgentEndWatch {
public:
    SeamWatch()
        : AgentEndWatch([this](bool notify, const RoadRequest& request) {
              lastRequest = request.number();
              lastNotify = notify;
              ++reports;
              if (onReport) {
                  onReport();
              }
          })
    {}
    ~SeamWatch() override { stop(); }

    std::atomic<int> reports{0};
    std::atomic<bool> lastNotify{false};
    std::atomic<uint64_t> lastRequest{0};
    int refusals = 0;
    std::function<void()> beforeStart;
    std::function<void()> onReport;
    std::function<void()> stopWaiting;

protected:
    void stopWaitsForArm() override
    {
        if (stopWaiting) {
            stopWaiting();
        }
    }
    bool startThread(ApiThread& thread) override
    {
        if (beforeStart) {
            beforeStart();
        }
        if (refusals > 0) {
            --refusals;
            return false;
        }
        return AgentEndWatch::startThread(thread);
    }
};

// A refused thread start leaves nothing to keep the bound: the wait ends at
// once, with the arm's notify, as the bound's own report, so the agent's
// later report is dropped and nothing is left to disarm. The next arm
// starts the thread again, and its bound fires from there. Before, the
// refused start was ignored and the client never heard the end. Each report
// carries the request of the arm it ends, which alone its completion may
// end: the report of the watch's thread once carried no request, and its
// completion ended whichever request was latest.
TEST(AgentEndWatchTest, ARefusedThreadStartStillEndsTheWait)
{
    for (bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "notify" : "no notify");
        const RoadRequest first(std::make_shared<ConnectRequest>(1));
        const RoadRequest second(std::make_shared<ConnectRequest>(2));
        SeamWatch watch;
        watch.refusals = 1;
        watch.arm(notify, first);
        ASSERT_TRUE(testwait::WaitUntil([&] { return watch.reports.load() == 1; }));
        EXPECT_EQ(notify, watch.lastNotify.load());
        EXPECT_EQ(1u, watch.lastRequest.load());
        EXPECT_FALSE(watch.disarm());
        EXPECT_FALSE(watch.takeAgentDisconnected());

        watch.setBoundMs(1);
        watch.arm(!notify, second);
        ASSERT_TRUE(testwait::WaitUntil([&] { return watch.reports.load() == 2; }));
        EXPECT_EQ(!notify, watch.lastNotify.load());
        EXPECT_EQ(2u, watch.lastRequest.load());
        EXPECT_FALSE(watch.takeAgentDisconnected());
    }
}

// Another thread takes the watch's lock while the arm starts the thread;
// an arm that started it under the lock would leave that thread waiting.
TEST(AgentEndWatchTest, ItsThreadStartsWithTheLockLetGo)
{
    SeamWatch watch;
    std::atomic<bool> lockTaken{false};
    bool takenBeforeTheStart = false;
    std::thread other;
    watch.beforeStart = [&] {
        other = std::thread([&] {
            watch.forgetReportedEnd();
            lockTaken = true;
        });
        takenBeforeTheStart = testwait::WaitUntil([&] { return lockTaken.load(); });
    };
    watch.setBoundMs(1);
    watch.arm(true);
    other.join();
    EXPECT_TRUE(takenBeforeTheStart);
    ASSERT_TRUE(testwait::WaitUntil([&] { return watch.reports.load() == 1; }));
}

// The watch is stopped and freed while another thread's arm is inside it,
// starting the watch's thread with the lock let go. The stop waits for that
// arm, which then finds the watch stopping: it joins the thread it started
// and leaves before the watch is freed. An arm after the stop is refused.
// Before, the stop found no thread yet and returned at once, and the arm
// went on in a freed watch.
TEST(AgentEndWatchTest, AStopWaitsForAnArmStillInside)
{
    auto owned = std::make_unique<SeamWatch>();
    SeamWatch* watch = owned.get();
    std::atomic<bool> inside{false};
    // Set by the stop's wait for the arm, or once the watch is freed when the
    // stop did not wait. Relaxed: the flag orders nothing between the two
    // threads, so an arm that goes on in a freed watch is a race under TSan
    // as well as a use after free under ASan.
    std::atomic<bool> goOn{false};
    watch->stopWaiting = [&] { goOn.store(true, std::memory_order_relaxed); };
    watch->beforeStart = [&] {
        inside = true;
        testwait::WaitUntil([&] { return goOn.load(std::memory_order_relaxed); });
    };
    std::thread arming([watch] { watch->arm(true); });
    ASSERT_TRUE(testwait::WaitUntil([&] { return inside.load(); }));

    watch->stop();
    bool startedAfterStop = false;
    watch->beforeStart = [&] { startedAfterStop = true; };
    watch->setBoundMs(1);
    watch->arm(true);
    EXPECT_FALSE(watch->awaiting());
    EXPECT_FALSE(startedAfterStop);
    EXPECT_EQ(0, watch->reports.load());
    owned.reset();
    goOn.store(true, std::memory_order_relaxed);
    arming.join();
}

// A report made on the arming thread (its thread could not be started)
// from which the client stops the watch: the stop does not wait for the
// arm it is called from, and the arm still ends.
TEST(AgentEndWatchTest, AStopFromAReportInsideAnArmDoesNotWaitForIt)
{
    auto owned = std::make_unique<SeamWatch>();
    SeamWatch* watch = owned.get();
    watch->refusals = 1;
    watch->onReport = [watch] { watch->stop(); };
    std::atomic<bool> armed{false};
    std::thread arming([&] {
        watch->arm(true);
        armed = true;
    });
    if (!testwait::WaitUntil([&] { return armed.load(); })) {
        // The arm waits for itself: leave it, and its watch, rather than hang.
        arming.detach();
        (void)owned.release();
        FAIL() << "the stop made inside the arm's report waited for that arm";
    }
    arming.join();
    EXPECT_EQ(1, watch->reports.load());
    EXPECT_FALSE(watch->awaiting());
}

}  // namespace
