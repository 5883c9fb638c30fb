// The watch on the agent's end of its session, alone: its bound ends the
// wait even when its own thread cannot be started, and that thread is
// started with the watch's lock let go (the lock is a leaf).

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "Api/AgentEndWatch.h"
#include "support/WaitFor.h"

namespace {

// A watch whose thread start a test controls: refuses the first refusals
// starts, and runs beforeStart on the arming thread ahead of each.
class SeamWatch : public AgentEndWatch {
public:
    SeamWatch()
        : AgentEndWatch([this](bool notify) {
              ++reports;
              lastNotify = notify;
          })
    {}
    ~SeamWatch() override { stop(); }

    std::atomic<int> reports{0};
    std::atomic<bool> lastNotify{false};
    int refusals = 0;
    std::function<void()> beforeStart;

protected:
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
// refused start was ignored and the client never heard the end.
TEST(AgentEndWatchTest, ARefusedThreadStartStillEndsTheWait)
{
    for (bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "notify" : "no notify");
        SeamWatch watch;
        watch.refusals = 1;
        watch.arm(notify);
        ASSERT_TRUE(testwait::WaitUntil([&] { return watch.reports.load() == 1; }));
        EXPECT_EQ(notify, watch.lastNotify.load());
        EXPECT_FALSE(watch.disarm());
        EXPECT_FALSE(watch.takeAgentDisconnected());

        watch.setBoundMs(1);
        watch.arm(!notify);
        ASSERT_TRUE(testwait::WaitUntil([&] { return watch.reports.load() == 2; }));
        EXPECT_EQ(!notify, watch.lastNotify.load());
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

}  // namespace
