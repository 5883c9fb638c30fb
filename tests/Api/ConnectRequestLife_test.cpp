// The connect request's life driven alone, with no thread: every state
// against every step, with the state it leads to and what it leaves to do
// (who cleans up, with which attempt and cancel, which waits end, what is
// refused and why).

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Api/ConnectRequestLife.h"

namespace {

using Life = ConnectRequestLife;
using State = ConnectRequestLife::State;

std::string Describe(const std::optional<Life::Cleanup>& cleanup)
{
    if (!cleanup) {
        return "nothing";
    }
    std::ostringstream out;
    out << "clean-up attempt=" << cleanup->attemptUnderWay << " cancel="
        << (cleanup->cancelTaken ? (*cleanup->cancelTaken ? "taken" : "not taken") : "to take");
    return out.str();
}

const char* Refused(Life::Refusal why)
{
    switch (why) {
        case Life::Refusal::Active:
            return "refused: active";
        case Life::Refusal::Ending:
            return "refused: ending";
        case Life::Refusal::None:
            break;
    }
    return "taken";
}

std::string Describe(const Life::Completion& done)
{
    switch (done.by) {
        case Life::CleanupBy::Nobody:
            return "refused";
        case Life::CleanupBy::ConnectThread:
            return "event 2 on the connect thread";
        case Life::CleanupBy::LastRoad:
            return done.endRoadWaits ? "left to the road, its waits ended" : "left to the road";
        case Life::CleanupBy::CompletingThread:
            return "here: " + Describe(std::optional<Life::Cleanup>(done.cleanup));
    }
    return "?";
}

// The steps, each reporting what it left to do.
struct Step {
    const char* name;
    std::function<std::string(Life&)> run;
};

const std::vector<Step>& Steps()
{
    static const std::vector<Step> steps = {
        {"take", [](Life& l) { return std::string(Refused(l.take(false))); }},
        {"take with road", [](Life& l) { return std::string(Refused(l.take(true))); }},
        {"clear", [](Life& l) { return std::string(l.clear("new tunnel group") ? "cleared" : "refused"); }},
        {"end", [](Life& l) { return std::string(l.end("failed") ? "ended" : "refused"); }},
        {"complete (event mode)", [](Life& l) { return Describe(l.complete(true)); }},
        {"complete", [](Life& l) { return Describe(l.complete(false)); }},
        {"enter road", [](Life& l) { return std::string(l.enterRoad() ? "entered" : "refused"); }},
        // An answer's road, its screen shown for the latest request taken.
        {"enter answer road",
         [](Life& l) { return std::string(l.enterAnswerRoad(l.requestNumber()) ? "entered" : "refused"); }},
        {"leave road", [](Life& l) { return Describe(l.leaveRoad()); }},
        {"clean-up done", [](Life& l) { return std::string(l.cleanupDone() ? "done" : "refused"); }},
        {"event 2",
         [](Life& l) {
             bool nextTaken = false;
             const std::string attempt = l.takeEndedAttempt(&nextTaken) ? "attempt" : "no attempt";
             return nextTaken ? attempt + ", next taken" : attempt;
         }},
        {"tunnel wait", [](Life& l) { return Describe(l.takeEndedAttemptCancel()); }},
        {"loop ends", [](Life& l) { return Describe(l.endConnectLoop()); }},
    };
    return steps;
}

// The starting points, each reached through the steps themselves.
struct Start {
    const char* name;
    std::function<void(Life&)> reach;
};

const std::vector<Start>& Starts()
{
    static const std::vector<Start> starts = {
        {"free", [](Life&) {}},
        {"taken", [](Life& l) { l.take(false); }},
        {"taken, road", [](Life& l) { l.take(true); }},
        {"ended, event 2", [](Life& l) {
             l.take(false);
             l.complete(true);
         }},
        {"ended, next taken", [](Life& l) {
             l.take(false);
             l.complete(true);
             l.take(false);
         }},
        {"ended, road", [](Life& l) {
             l.take(true);
             l.complete(false);
         }},
        {"cleaning up", [](Life& l) {
             l.take(false);
             l.complete(false);
         }},
        {"loop ended", [](Life& l) { l.endConnectLoop(); }},
    };
    return starts;
}

std::string StateOf(const Life& l)
{
    std::ostringstream out;
    out << Life::stateName(l.state()) << ", roads " << l.roadsRunning()
        << (l.connectRequestActive() ? ", active" : "");
    return out.str();
}

}  // namespace

// Each row: from a state, one step; the state it leads to, and what it left
// to do. Among them the faults once found in this life: a completion after
// the connect loop ended was posted as event 2 that nothing ran, or the
// loop's end left a posted event 2 unrun; a take did not count its road;
// a connect while a clean-up was pending on a road was taken (and its
// attempt cleaned up with the ended one's); the ended attempt's flag was
// taken twice (by the tunnel wait and event 2); an answer's road entered
// while the request its screen was shown for had ended and event 2 was
// pending (the answer reached the gateway).
TEST(ConnectRequestLifeTest, EveryStepFromEveryState)
{
    struct Row {
        const char* start;
        const char* step;
        const char* next;
        const char* left;
    };
    const Row rows[] = {
        {"free", "take", "taken, roads 0, active", "taken"},
        {"free", "take with road", "taken, roads 1, active", "taken"},
        {"free", "clear", "free, roads 0", "refused"},
        {"free", "end", "free, roads 0", "refused"},
        {"free", "complete (event mode)", "ended, roads 0", "event 2 on the connect thread"},
        {"free", "complete", "cleaning up, roads 1", "here: clean-up attempt=0 cancel=taken"},
        {"free", "enter road", "free, roads 1", "entered"},
        {"free", "enter answer road", "free, roads 1", "entered"},
        {"free", "leave road", "free, roads 0", "nothing"},
        {"free", "clean-up done", "free, roads 0", "refused"},
        {"free", "event 2", "free, roads 0", "no attempt"},
        {"free", "tunnel wait", "free, roads 0", "nothing"},
        {"free", "loop ends", "free, roads 0", "nothing"},
        {"taken", "take", "taken, roads 0, active", "refused: active"},
        {"taken", "take with road", "taken, roads 0, active", "refused: active"},
        {"taken", "clear", "free, roads 0", "cleared"},
        {"taken", "end", "free, roads 0", "ended"},
        {"taken", "complete (event mode)", "ended, roads 0", "event 2 on the connect thread"},
        {"taken", "complete", "cleaning up, roads 1", "here: clean-up attempt=1 cancel=taken"},
        {"taken", "enter road", "taken, roads 1, active", "entered"},
        {"taken", "enter answer road", "taken, roads 1, active", "entered"},
        {"taken", "leave road", "taken, roads 0, active", "nothing"},
        {"taken", "clean-up done", "taken, roads 0, active", "refused"},
        {"taken", "event 2", "taken, roads 0, active", "no attempt"},
        {"taken", "tunnel wait", "taken, roads 0, active", "nothing"},
        {"taken", "loop ends", "taken, roads 0, active", "nothing"},
        {"taken, road", "take", "taken, roads 1, active", "refused: active"},
        {"taken, road", "take with road", "taken, roads 1, active", "refused: active"},
        {"taken, road", "clear", "free, roads 1", "cleared"},
        {"taken, road", "end", "free, roads 1", "ended"},
        {"taken, road", "complete (event mode)", "ended, roads 1", "event 2 on the connect thread"},
        {"taken, road", "complete", "ended, roads 1", "left to the road, its waits ended"},
        {"taken, road", "enter road", "taken, roads 2, active", "entered"},
        {"taken, road", "enter answer road", "taken, roads 2, active", "entered"},
        {"taken, road", "leave road", "taken, roads 0, active", "nothing"},
        {"taken, road", "clean-up done", "taken, roads 1, active", "refused"},
        {"taken, road", "event 2", "taken, roads 1, active", "no attempt"},
        {"taken, road", "tunnel wait", "taken, roads 1, active", "nothing"},
        {"taken, road", "loop ends", "taken, roads 1, active", "nothing"},
        {"ended, event 2", "take", "ended, next taken, roads 0, active", "taken"},
        {"ended, event 2", "take with road", "ended, next taken, roads 1, active", "taken"},
        {"ended, event 2", "clear", "ended, roads 0", "refused"},
        {"ended, event 2", "end", "ended, roads 0", "refused"},
        {"ended, event 2", "complete (event mode)", "ended, roads 0", "event 2 on the connect thread"},
        {"ended, event 2", "complete", "ended, roads 0", "refused"},
        {"ended, event 2", "enter road", "ended, roads 1", "entered"},
        {"ended, event 2", "enter answer road", "ended, roads 0", "refused"},
        {"ended, event 2", "leave road", "ended, roads 0", "nothing"},
        {"ended, event 2", "clean-up done", "ended, roads 0", "refused"},
        {"ended, event 2", "event 2", "free, roads 0", "attempt"},
        {"ended, event 2", "tunnel wait", "ended, roads 0", "clean-up attempt=1 cancel=to take"},
        {"ended, event 2", "loop ends", "free, roads 0", "clean-up attempt=1 cancel=to take"},
        {"ended, next taken", "take", "ended, next taken, roads 0, active", "refused: active"},
        {"ended, next taken", "take with road", "ended, next taken, roads 0, active", "refused: active"},
        {"ended, next taken", "clear", "ended, roads 0", "cleared"},
        {"ended, next taken", "end", "ended, roads 0", "ended"},
        {"ended, next taken", "complete (event mode)", "ended, roads 0", "event 2 on the connect thread"},
        {"ended, next taken", "complete", "ended, next taken, roads 0, active", "refused"},
        {"ended, next taken", "enter road", "ended, next taken, roads 1, active", "entered"},
        {"ended, next taken", "enter answer road", "ended, next taken, roads 1, active", "entered"},
        {"ended, next taken", "leave road", "ended, next taken, roads 0, active", "nothing"},
        {"ended, next taken", "clean-up done", "ended, next taken, roads 0, active", "refused"},
        {"ended, next taken", "event 2", "taken, roads 0, active", "attempt, next taken"},
        {"ended, next taken", "tunnel wait", "ended, next taken, roads 0, active", "clean-up attempt=1 cancel=to take"},
        {"ended, next taken", "loop ends", "taken, roads 0, active", "clean-up attempt=1 cancel=to take"},
        {"ended, road", "take", "ended, roads 1", "refused: ending"},
        {"ended, road", "take with road", "ended, roads 1", "refused: ending"},
        {"ended, road", "clear", "ended, roads 1", "refused"},
        {"ended, road", "end", "ended, roads 1", "refused"},
        {"ended, road", "complete (event mode)", "ended, roads 1", "refused"},
        {"ended, road", "complete", "ended, roads 1", "refused"},
        {"ended, road", "enter road", "ended, roads 1", "refused"},
        {"ended, road", "enter answer road", "ended, roads 1", "refused"},
        {"ended, road", "leave road", "cleaning up, roads 1", "clean-up attempt=1 cancel=taken"},
        {"ended, road", "clean-up done", "ended, roads 1", "refused"},
        {"ended, road", "event 2", "ended, roads 1", "no attempt"},
        {"ended, road", "tunnel wait", "ended, roads 1", "clean-up attempt=1 cancel=taken"},
        {"ended, road", "loop ends", "ended, roads 1", "nothing"},
        {"cleaning up", "take", "cleaning up, roads 1", "refused: ending"},
        {"cleaning up", "take with road", "cleaning up, roads 1", "refused: ending"},
        {"cleaning up", "clear", "cleaning up, roads 1", "refused"},
        {"cleaning up", "end", "cleaning up, roads 1", "refused"},
        {"cleaning up", "complete (event mode)", "cleaning up, roads 1", "refused"},
        {"cleaning up", "complete", "cleaning up, roads 1", "refused"},
        {"cleaning up", "enter road", "cleaning up, roads 1", "refused"},
        {"cleaning up", "enter answer road", "cleaning up, roads 1", "refused"},
        {"cleaning up", "leave road", "cleaning up, roads 1", "nothing"},
        {"cleaning up", "clean-up done", "free, roads 0", "done"},
        {"cleaning up", "event 2", "cleaning up, roads 1", "no attempt"},
        {"cleaning up", "tunnel wait", "cleaning up, roads 1", "nothing"},
        {"cleaning up", "loop ends", "cleaning up, roads 1", "nothing"},
        {"loop ended", "take", "taken, roads 0, active", "taken"},
        {"loop ended", "take with road", "taken, roads 1, active", "taken"},
        {"loop ended", "clear", "free, roads 0", "refused"},
        {"loop ended", "end", "free, roads 0", "refused"},
        {"loop ended", "complete (event mode)", "cleaning up, roads 1", "here: clean-up attempt=0 cancel=taken"},
        {"loop ended", "complete", "cleaning up, roads 1", "here: clean-up attempt=0 cancel=taken"},
        {"loop ended", "enter road", "free, roads 1", "entered"},
        {"loop ended", "enter answer road", "free, roads 1", "entered"},
        {"loop ended", "leave road", "free, roads 0", "nothing"},
        {"loop ended", "clean-up done", "free, roads 0", "refused"},
        {"loop ended", "event 2", "free, roads 0", "no attempt"},
        {"loop ended", "tunnel wait", "free, roads 0", "nothing"},
        {"loop ended", "loop ends", "free, roads 0", "nothing"},
    };
    size_t checked = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.start) + " / " + row.step);
        const Start* start = nullptr;
        for (const Start& s : Starts()) {
            if (std::string(s.name) == row.start) {
                start = &s;
            }
        }
        const Step* step = nullptr;
        for (const Step& s : Steps()) {
            if (std::string(s.name) == row.step) {
                step = &s;
            }
        }
        ASSERT_NE(nullptr, start);
        ASSERT_NE(nullptr, step);
        Life life;
        start->reach(life);
        const std::string left = step->run(life);
        EXPECT_EQ(row.left, left);
        EXPECT_EQ(row.next, StateOf(life));
        ++checked;
    }
    // Every pair has its row.
    EXPECT_EQ(Starts().size() * Steps().size(), checked);
}


// A screen carries the number of the latest request taken when it was
// shown, and its answer that number; after each path below, is that
// request ended (the answer goes nowhere)? A completion of the live
// request ends it, and so do a failure of its attempt and a cancel (an
// answer typed for it never reaches the gateway, and a cancel it carries
// would be a second one), also once another request was taken; not a
// clear for the next request (a new tunnel group), and not a completion
// that finds no request of this client's. A screen shown for a request
// taken after the end keeps its answers.
TEST(ConnectRequestLifeTest, AnAnswerGoesNowhereOnlyOnceItsOwnRequestEnded)
{
    struct Row {
        const char* path;
        std::function<void(Life&)> before;  // up to the screen's showing
        std::function<void(Life&)> after;  // up to its answer's handling
        bool ended;
    };
    const Row rows[] = {
        {"no request", [](Life&) {}, [](Life& l) { l.complete(true); }, false},
        {"live", [](Life& l) { l.take(false); }, [](Life&) {}, false},
        {"ended by the agent, event mode", [](Life& l) { l.take(false); }, [](Life& l) { l.complete(true); }, true},
        {"ended by the agent", [](Life& l) { l.take(true); }, [](Life& l) { l.complete(false); }, true},
        {"shown after the end", [](Life& l) {
             l.take(false);
             l.complete(true);
         },
         [](Life& l) { l.takeEndedAttempt(); }, true},
        {"ended by the agent, answered once the next was taken", [](Life& l) { l.take(false); },
         [](Life& l) {
             l.complete(true);
             l.take(false);
         },
         true},
        {"cancelled", [](Life& l) { l.take(false); }, [](Life& l) { l.end("cancelled"); }, true},
        {"failed, answered once the next was taken", [](Life& l) { l.take(false); },
         [](Life& l) {
             l.end("failed");
             l.take(false);
         },
         true},
        {"cleared for a new tunnel group", [](Life& l) { l.take(false); },
         [](Life& l) {
             l.clear("new tunnel group");
             l.take(false);
         },
         false},
        {"cleared, then another client's end", [](Life& l) { l.take(false); },
         [](Life& l) {
             l.clear("new tunnel group");
             l.complete(true);
         },
         false},
        {"taken after the end", [](Life& l) {
             l.take(false);
             l.complete(true);
             l.take(false);
         },
         [](Life&) {}, false},
        {"the next request ended too", [](Life& l) {
             l.take(false);
             l.complete(true);
         },
         [](Life& l) {
             l.take(false);
             l.complete(true);
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        Life life;
        row.before(life);
        const uint64_t shownFor = life.requestNumber();
        row.after(life);
        EXPECT_EQ(row.ended, life.requestEnded(shownFor));
    }
}
