// The agent-end watch's life driven alone, with no thread: every state
// against every step, with what the step leaves to do, what it logs and
// the whole state it leads to. Threads are numbers here: the test's own,
// another thread inside an arm, and the watch's thread.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Api/AgentEndWatchLife.h"
#include "support/CapturingLogger.h"
#include "support/GoldenRows.h"

namespace {

using WatchLife = AgentEndWatchLife;

// Each caller id differs from the others and from 0, which is the value a fresh life shows as its
// watch thread. The numbers are printed in the golden rows, so "arms inside [2,1]" reads as the
// arming thread first and then this one. Renumbering them changes the expected text.
constexpr WatchLife::Caller kHere = 1;  // the thread making the step
// Most starts make their arm under this id and some leave it inside, so a later stop under kHere
// meets an arm that is not its own. From "awaiting, thread starting", a stop by 1 must wait for
// the other arms, while a stop by 2 returns at once, because a thread cannot wait for its own arm
// to leave.
constexpr WatchLife::Caller kArming = 2;  // another thread, inside its arm
// The life knows this id only once an accepted threadRuns has recorded it. Before that, a stop
// under 3 is treated like one from any outside thread: in "awaiting, thread started, not yet run"
// it is told to join, while in "awaiting, thread started" it returns at once.
constexpr WatchLife::Caller kWatch = 3;  // the watch's own thread
// This is both the bound handed to each new life and the moment of the "look at the bound" step.
// As the starts arm at offset 0, their deadline is +20000ms and that look falls exactly on it,
// which pins that reaching the deadline already counts as passed.
constexpr uint32_t kWatchBoundMs = 20000;

// The test's clock: each start arms at kArmedAt, each arm step a second later.
const WatchLife::TimePoint kArmedAt{std::chrono::seconds(1000)};

// Turns an offset from kArmedAt into a time point, so the steps and the printed deadlines share
// one scale. No real clock is read, which keeps the rows the same on every run. An arm at offset
// 1000 with the 20000ms bound gives the deadline +21000ms, and with the 5ms bound it gives
// +1005ms.
WatchLife::TimePoint WatchClockAt(int ms) { return kArmedAt + std::chrono::milliseconds(ms); }

// The whole state, read through the life's readers only: every field a
// step may change shows, so a fault planted in any of them changes a row.
std::string WatchWholeState(const WatchLife& l)
{
    // The text is built in a fixed order, separated by " | ", and becomes the third part of a
    // golden row. A new reader of the life that should be checked has to be added here, and doing
    // so changes the expected text of every row.
    std::ostringstream out;
    // The awaiting and stopped answers are printed beside the state's name although the name
    // already says as much. A life whose flags disagreed with its state would show it, for example
    // as "idle, no thread (awaiting)". A stopped life therefore reads "stopped (stopped)", which
    // is intended and not a doubled word.
    out << WatchLife::stateName(l.state()) << (l.awaiting() ? " (awaiting)" : "")
        << (l.stopped() ? " (stopped)" : "") << " | notify " << l.notify() << " | deadline ";
    // A default time point is how the life says that no deadline is set. The golden rows show a
    // deadline only while the life is awaiting; a disarm, the agent's end, a passed bound, a
    // failed start and a stop each clear it. Since kArmedAt lies 1000 seconds after the default
    // point, a real deadline here cannot be mistaken for none.
    if (l.deadline() == WatchLife::TimePoint{}) {
        out << "none";
    } else {
        // The deadline is printed relative to kArmedAt, so a row shows the bound and the arm's
        // offset and not an absolute clock value. The cast fixes the unit at milliseconds whatever
        // tick the time point uses. Without the branch above, an unset deadline would come out as
        // -1000000ms.
        out << "+" << std::chrono::duration_cast<std::chrono::milliseconds>(l.deadline() - kArmedAt).count()
            << "ms";
    }
    // None of the steps changes the bound; only the start that calls setBoundMs(5) does. It is
    // printed in each row all the same, so a step that reset or overwrote it would be seen. In
    // those rows the bound stays 5ms even where the step is refused.
    out << " | bound " << l.boundMs() << "ms | arms inside [";
    // The ids are listed in the order in which the arms entered, and duplicates are kept. A second
    // arm by the same thread gives "[1,1]", so one leave would have to remove one entry and not
    // both. An empty list prints as "[]".
    for (size_t i = 0; i < l.arms().size(); ++i) {
        // The comma goes before each id but the first, so two arms read "2,1" with nothing
        // trailing.
        out << (i > 0 ? "," : "") << l.arms()[i];
    }
    // The id stays 0 until the watch's thread has run, and it is not cleared by a stop. That is
    // why "stopped, thread joined" still shows 3 where plain "stopped" shows 0, the one visible
    // difference between these two starts.
    out << "] | watch thread " << l.watchThread();
    return out.str();
}

// Puts into words what the caller of arm still has to do, since the life itself owns no thread and
// can only ask for one. The result is the second part of the golden row. The texts are matched
// literally, so a change of wording here needs the same change in the rows.
const char* ArmLeftName(WatchLife::ArmLeft left)
{
    // There is no default case, so a compiler that checks switches over enums can point out a new
    // enumerator that has no name here.
    switch (left) {
        // Arm is refused in the stopped states only. A refused arm leaves the state untouched and
        // adds no entry to the arms inside, so "stopped / arm" still shows "arms inside []". A
        // stop is therefore final: no later arm brings the watch back.
        case WatchLife::ArmLeft::Refused:
            return "refused";
        // A thread already exists, either starting or started, so a second one must not be made;
        // it only has to notice the new deadline. This holds also when the life was already
        // awaiting: the later arm replaces deadline and notify, moving +20000ms to +21000ms, and a
        // silent one turns notify from 1 to 0.
        case WatchLife::ArmLeft::Wake:
            return "wake the thread";
        // Chosen when there is no thread, from idle or after an end reported here because the
        // start had failed. The life moves to "awaiting, thread starting" at once, before the
        // thread exists, so the caller owes it an answer through threadStarted or
        // threadStartFailed.
        case WatchLife::ArmLeft::StartThread:
            return "start the thread";
    }
    // Reached only by a value outside the cases above. It gives the function a result on every
    // path, and as no golden row contains "?", such a value makes the row differ instead of
    // passing unseen.
    return "?";
}

// Puts into words what the arm that has just created the thread must do with it. The answer
// depends on what happened between arm and threadStarted, when another thread may have disarmed,
// reported or stopped the watch.
const char* StartLeftName(WatchLife::StartLeft left)
{
    // As above, the missing default leaves an unnamed enumerator visible to the compiler's switch
    // check.
    switch (left) {
        // Given whenever no start is pending, for example when the thread is already started or
        // none was asked for. The state stays as it was and a warning is logged, so a second
        // threadStarted cannot replace a thread that is already kept.
        case WatchLife::StartLeft::Refused:
            return "refused";
        // The thread is kept even if the wait is over by then. From "idle, thread starting" the
        // life goes to "idle, thread started", and from "reported here, thread starting" to
        // "reported here, thread started", so the same thread can serve the next arm by being
        // woken.
        case WatchLife::StartLeft::Keep:
            return "keep it";
        // Comes up when a stop fell while the thread was still starting. That stop had no kept
        // thread to join and left the state as "stopped, thread starting", so the duty passes to
        // the arm that started it. Afterwards the state is plain "stopped", and a later stop finds
        // nothing left to join.
        case WatchLife::StartLeft::JoinHere:
            return "wake and join it here";
    }
    // No golden row holds this text, so a value without a name shows up as a difference in the
    // row.
    return "?";
}

// Puts into words what the watch's thread has to do after one look at the life. Only the field
// that belongs to the chosen next step is printed: notify for a report, waitMs for a wait. The
// state that the look leads to is shown separately by WatchWholeState.
std::string LookLeft(const WatchLife::Look& look)
{
    // The three outcomes cover the thread's whole loop: leave it, report and look again, or sleep
    // until the bound or a wake.
    switch (look.next) {
        // Given when the life is stopped, and also when it knows of no thread at all. The second
        // case is a refused look and logs a warning, while a look after a stop is the normal way
        // out and logs nothing, as the "stopped, thread left" rows show.
        case WatchLife::Look::Next::End:
            return "end the thread";
        // Given once the deadline has been reached while awaiting. The flag has to travel in the
        // answer, because the look has already cleared it in the life: the same row reads "report
        // here, notify 1" and then "notify 0" in the state. A second look does not report again,
        // since the state is then "reported here".
        case WatchLife::Look::Next::Report:
            return std::string("report here, notify ") + (look.notify ? "1" : "0");
        // Given while awaiting before the deadline, and also while idle or reported here with a
        // thread alive. In the latter two the thread is kept for a later arm, so it sleeps until
        // woken and does not end.
        case WatchLife::Look::Next::Wait:
            // The marker for an unbounded wait must be told apart before the number is printed, or
            // the row would show it as a length in milliseconds. A bounded wait is the time left
            // and not the whole bound: with the deadline at +20000ms, a look at +5000ms gives
            // "wait 15000ms".
            return look.waitMs == WatchLife::kNoBound ? "wait, no bound"
                                                      : "wait " + std::to_string(look.waitMs) + "ms";
    }
    // A fallback for a value outside the three outcomes; it matches no golden row.
    return "?";
}

// Puts into words the two independent duties a stop can leave to its caller: waiting until other
// threads' arms are gone, and joining the watch's thread. Either may be set without the other.
// Both depend on who is stopping, since a thread may wait neither for its own arm nor for its own
// end.
std::string StopLeft(const WatchLife::StopLeft& left)
{
    // With neither duty the text would come out empty, which would be hard to tell from a missing
    // answer in a row, so this case gets words of its own.
    if (!left.waitForArms && !left.joinThread) {
        // Seen when nothing is left to wait for, and also for a stop from the watch's own thread.
        // That one returns even with an arm still inside, as in "awaiting, thread starting, runs",
        // where the list still holds 2.
        return "return at once";
    }
    // The wait is named before the join, the order in which the text presents the two duties.
    // "Other" is meant literally: from "awaiting, silent, own arm inside", a stop by 1 is only
    // told to join, while a stop by 2 has to wait for arm 1 as well.
    std::string what = left.waitForArms ? "wait for the other arms" : "";
    // The life asks for a join only when the thread has been kept. While it is still starting
    // there is nothing to join yet, so those rows show at most the wait, and the arm joins the
    // thread later through "wake and join it here".
    if (left.joinThread) {
        // The separator depends on whether the wait was written first. With both duties the result
        // is "wait for the other arms, join the thread", and with the join alone it is "join the
        // thread" without a leading comma.
        what += what.empty() ? "join the thread" : ", join the thread";
    }
    // Not empty here: the early return has dealt with the case of no duties, so at least one of
    // the two texts has been written.
    return what;
}

// The steps, each reporting what it left to do.
struct WatchStep {
    // Copied as it stands into the row after " / ", so it is part of the expected text. Two steps
    // with one name would give rows that could not be told apart by their key.
    const char* name;
    // Makes one call on the life and returns in words what the call handed back. It takes the life
    // by reference, because the state it leaves behind is read afterwards by WatchWholeState. The
    // lambdas capture nothing, so a step can be run again on any number of lives.
    std::function<std::string(WatchLife&)> run;
};

// The list of steps tried from each start. Its order is the order of the golden rows within one
// start, so a step inserted in the middle needs a new row at that same place for each of the
// starts, and one appended needs a row at the end of each group.
const std::vector<WatchStep>& WatchSteps()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid and the lambdas are made once. The steps carry fixed times: both arms come at +1000ms,
    // and the looks at +5000ms and +20000ms. "Arm left" speaks for thread 2, so it is refused
    // where that arm is no longer inside, even if arm 1 is.
    static const std::vector<WatchStep> steps = {
        {"arm",
         [](WatchLife& l) { return std::string(ArmLeftName(l.arm(kHere, true, WatchClockAt(1000)))); }},
        {"arm, silent",
         [](WatchLife& l) { return std::string(ArmLeftName(l.arm(kHere, false, WatchClockAt(1000)))); }},
        {"thread started", [](WatchLife& l) { return std::string(StartLeftName(l.threadStarted())); }},
        {"thread start failed",
         [](WatchLife& l) {
             // The result has three meanings: empty when there is no wait to report, otherwise a
             // report whose flag says whether to notify. An empty result does not always mean that
             // the call was refused: from "idle, thread starting" the failed start is accepted and
             // the state becomes "idle, no thread", but nobody is waiting for an end.
             const std::optional<bool> report = l.threadStartFailed();
             // Testing the optional asks whether it holds a value, not whether that value is true;
             // the flag itself is read through the star. Mixing the two would turn a silent report
             // into "nothing". From "awaiting, thread starting" the text is "report here, notify
             // 1".
             return report ? std::string("report here, notify ") + (*report ? "1" : "0")
                           : std::string("nothing");
         }},
        {"thread runs",
         [](WatchLife& l) { return std::string(l.threadRuns(kWatch) ? "runs" : "ends at once"); }},
        {"look before the bound", [](WatchLife& l) { return LookLeft(l.look(WatchClockAt(5000))); }},
        {"look at the bound", [](WatchLife& l) { return LookLeft(l.look(WatchClockAt(kWatchBoundMs))); }},
        {"agent's end",
         [](WatchLife& l) { return std::string(l.agentDisconnected() ? "passed on" : "dropped"); }},
        {"disarm", [](WatchLife& l) { return std::string(l.disarm() ? "tell the client" : "nothing"); }},
        {"forget reported end",
         [](WatchLife& l) { return std::string(l.forgetReportedEnd() ? "forgotten" : "nothing"); }},
        {"stop", [](WatchLife& l) { return StopLeft(l.stop(kHere)); }},
        // A stop from a report the arming thread makes itself (no thread
        // started), or from a client's call while its arm is inside.
        {"stop from the arming thread", [](WatchLife& l) { return StopLeft(l.stop(kArming)); }},
        // A stop from the watch's own report.
        {"stop from the watch's thread", [](WatchLife& l) { return StopLeft(l.stop(kWatch)); }},
        {"arm left",
         [](WatchLife& l) { return std::string(l.armLeft(kArming) ? "tell a stop" : "nothing"); }},
    };
    // Hands out the shared list, which is not to be changed by its users, hence the const
    // reference.
    return steps;
}

// The starting points, each reached through the steps themselves.
struct WatchStart {
    // The first part of the row's key. It names how the start was reached and can say more than
    // the life's own state name: "awaiting, thread starting, runs" and "awaiting, thread starting"
    // have the same state name and differ only in the watch thread's id.
    const char* name;
    // Brings a fresh, idle life to the start by calling its own steps, so a start is a state the
    // life can really get into. The results of these calls are dropped, as the same calls are
    // checked as steps elsewhere in the table.
    std::function<void(WatchLife&)> reach;
};

// The watch's thread kept and running, the arm that started it gone.
void ReachThreadStarted(WatchLife& l)
{
    // The arm must come first. On an idle life without a thread, threadStarted and threadRuns
    // would both be refused and the start would silently remain idle. This call sets the deadline
    // to +20000ms and puts 2 on the list of arms inside.
    l.arm(kArming, true, kArmedAt);
    // Answers the start that the arm asked for, moving the state from "thread starting" to "thread
    // started". Only from then on does a stop ask its caller to join the thread.
    l.threadStarted();
    // Records id 3 as the watch's thread. Without it the id would stay 0, and a stop under kWatch
    // would be told to join the very thread it is made from.
    l.threadRuns(kWatch);
    // Takes 2 off the list again. If it stayed there, a stop from this thread would be told to
    // wait for the other arms as well as to join, and the rows could not show the join alone.
    l.armLeft(kArming);
}

// The list of starting points, sixteen in all. With the fourteen steps this makes 224 rows,
// grouped by start in this order. The groups run from idle through awaiting and reported here to
// stopped, and within each they vary how far the thread has come and whose arm is still inside.
const std::vector<WatchStart>& WatchStarts()
{
    // Like the steps, the list is built once and lives to the end of the run. Each entry gets a
    // life that nothing has touched yet, so an entry must make all the calls it depends on and
    // cannot build on the one before it.
    static const std::vector<WatchStart> starts = {
        {"idle", [](WatchLife&) {}},
        // A client's shorter bound: the next arm takes it.
        {"idle, bound 5ms", [](WatchLife& l) { l.setBoundMs(5); }},
        {"idle, thread starting",
         [](WatchLife& l) {
             // The arm asks for a thread, and neither threadStarted nor armLeft follows, so the
             // start is still pending and 2 remains inside.
             l.arm(kArming, true, kArmedAt);
             // Ends the wait but not the pending start: deadline and notify are cleared, while the
             // thread is still expected. This is the case of a disarm overtaking an arm that is
             // still creating its thread, so a following threadStarted must answer "keep it" and
             // not refuse.
             l.disarm();
         }},
        {"idle, thread started",
         [](WatchLife& l) {
             // Uses the shared path, so no arm is left inside and the thread's id is known.
             ReachThreadStarted(l);
             // Leaves a thread that waits without a bound. A later arm from here wakes it and does
             // not start another, and a stop still has to join it although nothing is awaited any
             // more.
             l.disarm();
         }},
        {"awaiting, thread starting", [](WatchLife& l) { l.arm(kArming, true, kArmedAt); }},
        // The thread began its run before the arm kept it.
        {"awaiting, thread starting, runs",
         [](WatchLife& l) {
             // Same arm as in the start above, so the two groups can be compared row by row.
             l.arm(kArming, true, kArmedAt);
             // Comes on purpose without a threadStarted before it, since a new thread may run
             // before its creator gets any further. The life accepts this and the state's name
             // does not change, but id 3 is now known. A stop from the watch's thread then returns
             // at once, where the start above makes it wait for arm 2.
             l.threadRuns(kWatch);
         }},
        {"awaiting, thread started, not yet run",
         [](WatchLife& l) {
             // The deadline is set here, by the arm and not by the thread's first run. From this
             // start a look at +20000ms reports even though the thread's run has not been
             // recorded.
             l.arm(kArming, true, kArmedAt);
             // The opposite order to the start above: the thread is kept before it has run, so the
             // id stays 0. A stop must still ask for the join, because what counts for joining is
             // that the thread was kept and not that its run was seen.
             l.threadStarted();
             // With the arm gone the list is empty, so these rows show a stop that has to join and
             // has nobody to wait for.
             l.armLeft(kArming);
         }},
        {"awaiting, thread started", ReachThreadStarted},
        // The test's own arm is still inside (a stop from its report).
        {"awaiting, silent, own arm inside",
         [](WatchLife& l) {
             // Armed by thread 1, the one that also makes the plain stop, and with false, so
             // notify is 0 from the start. A look at the bound then answers "report here, notify
             // 0": the report is still made, but its flag carries the silence of the arm.
             l.arm(kHere, false, kArmedAt);
             // Keeps the thread, so that a stop has a join to ask for in addition to any wait.
             // That makes this the start where "wait for the other arms, join the thread" appears,
             // for a stop under 2.
             l.threadStarted();
             // No armLeft follows, so 1 stays on the list. The "arm left" step, which speaks for
             // 2, is refused here and leaves the list at [1]: a leave must name the thread whose
             // arm is inside and cannot take away another's entry.
             l.threadRuns(kWatch);
         }},
        {"reported here, no thread",
         [](WatchLife& l) {
             // The wait has to be on when the start fails; on an idle life the failure would lead
             // to no report.
             l.arm(kArming, true, kArmedAt);
             // Turns the pending wait into an end reported here, with no thread left. Arm 2 is
             // still inside, as the report is made by the arming thread itself. A stop under 2
             // made from that report must return at once, or it would wait for an arm that cannot
             // leave before the stop does.
             l.threadStartFailed();
         }},
        {"reported here, thread starting",
         [](WatchLife& l) {
             // Here the whole bound passes while the arm is still inside and has not yet kept its
             // thread, as may happen with a very short bound.
             l.arm(kArming, true, kArmedAt);
             // The thread has to be running before it can look, so its id is recorded first. That
             // is what lets a stop from its report be known as its own.
             l.threadRuns(kWatch);
             // The look reaches the deadline and changes the state to "reported here, thread
             // starting"; the answer is dropped, as the step of the same name checks it. The start
             // is still pending, so both threadStarted and threadStartFailed are accepted from
             // here, and the failed start gives no second report.
             l.look(WatchClockAt(kWatchBoundMs));
         }},
        {"reported here, thread started",
         [](WatchLife& l) {
             // The usual case of a bound that passes: the arm left long ago and the kept thread is
             // the one that looks.
             ReachThreadStarted(l);
             // Leads to "reported here, thread started". If the agent's own report arrives after
             // this, it is dropped, so the client is not told twice, and the life goes back to
             // idle. A later agent's end is then passed on again, as the idle rows show.
             l.look(WatchClockAt(kWatchBoundMs));
         }},
        {"stopped", [](WatchLife& l) { l.stop(kHere); }},
        {"stopped, thread starting",
         [](WatchLife& l) {
             // Leaves both the pending start and arm 2 behind for the stop to meet.
             l.arm(kArming, true, kArmedAt);
             // The stop ends the wait but cannot settle the thread, which has not been kept yet,
             // so the state is "stopped, thread starting". Whoever stops waits for arm 2, and that
             // arm learns its part from threadStarted, which tells it to join. When it leaves,
             // armLeft answers true, so that the waiting stop can be told.
             l.stop(kHere);
         }},
        {"stopped, thread left",
         [](WatchLife& l) {
             // The thread is kept and its id known; both are needed for the stop below to be taken
             // as the thread's own.
             ReachThreadStarted(l);
             // Puts the life in the middle of a report made by the watch's thread, the moment from
             // which a client might call stop.
             l.look(WatchClockAt(kWatchBoundMs));
             // A thread cannot join itself, so the stop returns at once and the state remembers
             // that the thread is still to be joined. The next stop from any other caller id gets
             // "join the thread" and brings the state to plain "stopped"; another stop under 3
             // leaves it as it is.
             l.stop(kWatch);
         }},
        {"stopped, thread joined",
         [](WatchLife& l) {
             // A kept thread and no arm inside, so the stop below has only the join to ask for.
             ReachThreadStarted(l);
             // The life counts the thread as dealt with as soon as it has asked for the join, so
             // the state is plain "stopped" and a second stop is not told to join again. The
             // caller must therefore carry out the join it was given. A look from here still
             // answers "end the thread", which is how the thread comes to its end.
             l.stop(kHere);
         }},
    };
    // Read by one test only, but kept beside the helper that several starts share.
    return starts;
}

}  // namespace

// Each row: from a state, one step; what it left to do, what it logged,
// and the whole state it leads to. Among them the watch's faults once
// found: a refused thread start left the wait armed with nothing to keep
// its bound; a stop returned while another thread's arm was still inside;
// a stop made from a report inside an arm waited for that arm; a stop made
// from the watch's own report waited for its own thread.
TEST(AgentEndWatchLifeTest, EveryStepFromEveryState)
{
    // start / step => what it left to do => the whole state after it => its logs.
    // clang-format off
    const std::vector<std::string> golden = {
        "idle / arm => start the thread => awaiting, thread starting (awaiting) | notify 1 | deadline +21000ms | bound 20000ms | arms inside [1] | watch thread 0 => log I Agent-end watch armed: idle, no thread -> awaiting, thread starting",
        "idle / arm, silent => start the thread => awaiting, thread starting (awaiting) | notify 0 | deadline +21000ms | bound 20000ms | arms inside [1] | watch thread 0 => log I Agent-end watch armed: idle, no thread -> awaiting, thread starting",
        "idle / thread started => refused => idle, no thread | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch thread's start refused while idle, no thread (0 arms inside)",
        "idle / thread start failed => nothing => idle, no thread | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch thread's failed start refused while idle, no thread (0 arms inside)",
        "idle / thread runs => ends at once => idle, no thread | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch thread's run refused while idle, no thread (0 arms inside)",
        "idle / look before the bound => end the thread => idle, no thread | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch look refused while idle, no thread (0 arms inside)",
        "idle / look at the bound => end the thread => idle, no thread | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch look refused while idle, no thread (0 arms inside)",
        "idle / agent's end => passed on => idle, no thread | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log I Agent-end watch agent's end, passed on: idle, no thread -> idle, no thread",
        "idle / disarm => nothing => idle, no thread | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch disarm refused while idle, no thread (0 arms inside)",
        "idle / forget reported end => nothing => idle, no thread | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch forget of the reported end refused while idle, no thread (0 arms inside)",
        "idle / stop => return at once => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log I Agent-end watch stopped: idle, no thread -> stopped",
        "idle / stop from the arming thread => return at once => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log I Agent-end watch stopped: idle, no thread -> stopped",
        "idle / stop from the watch's thread => return at once => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log I Agent-end watch stopped: idle, no thread -> stopped",
        "idle / arm left => nothing => idle, no thread | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch arm's leave refused while idle, no thread (0 arms inside)",
        "idle, bound 5ms / arm => start the thread => awaiting, thread starting (awaiting) | notify 1 | deadline +1005ms | bound 5ms | arms inside [1] | watch thread 0 => log I Agent-end watch armed: idle, no thread -> awaiting, thread starting",
        "idle, bound 5ms / arm, silent => start the thread => awaiting, thread starting (awaiting) | notify 0 | deadline +1005ms | bound 5ms | arms inside [1] | watch thread 0 => log I Agent-end watch armed: idle, no thread -> awaiting, thread starting",
        "idle, bound 5ms / thread started => refused => idle, no thread | notify 0 | deadline none | bound 5ms | arms inside [] | watch thread 0 => log W Agent-end watch thread's start refused while idle, no thread (0 arms inside)",
        "idle, bound 5ms / thread start failed => nothing => idle, no thread | notify 0 | deadline none | bound 5ms | arms inside [] | watch thread 0 => log W Agent-end watch thread's failed start refused while idle, no thread (0 arms inside)",
        "idle, bound 5ms / thread runs => ends at once => idle, no thread | notify 0 | deadline none | bound 5ms | arms inside [] | watch thread 0 => log W Agent-end watch thread's run refused while idle, no thread (0 arms inside)",
        "idle, bound 5ms / look before the bound => end the thread => idle, no thread | notify 0 | deadline none | bound 5ms | arms inside [] | watch thread 0 => log W Agent-end watch look refused while idle, no thread (0 arms inside)",
        "idle, bound 5ms / look at the bound => end the thread => idle, no thread | notify 0 | deadline none | bound 5ms | arms inside [] | watch thread 0 => log W Agent-end watch look refused while idle, no thread (0 arms inside)",
        "idle, bound 5ms / agent's end => passed on => idle, no thread | notify 0 | deadline none | bound 5ms | arms inside [] | watch thread 0 => log I Agent-end watch agent's end, passed on: idle, no thread -> idle, no thread",
        "idle, bound 5ms / disarm => nothing => idle, no thread | notify 0 | deadline none | bound 5ms | arms inside [] | watch thread 0 => log W Agent-end watch disarm refused while idle, no thread (0 arms inside)",
        "idle, bound 5ms / forget reported end => nothing => idle, no thread | notify 0 | deadline none | bound 5ms | arms inside [] | watch thread 0 => log W Agent-end watch forget of the reported end refused while idle, no thread (0 arms inside)",
        "idle, bound 5ms / stop => return at once => stopped (stopped) | notify 0 | deadline none | bound 5ms | arms inside [] | watch thread 0 => log I Agent-end watch stopped: idle, no thread -> stopped",
        "idle, bound 5ms / stop from the arming thread => return at once => stopped (stopped) | notify 0 | deadline none | bound 5ms | arms inside [] | watch thread 0 => log I Agent-end watch stopped: idle, no thread -> stopped",
        "idle, bound 5ms / stop from the watch's thread => return at once => stopped (stopped) | notify 0 | deadline none | bound 5ms | arms inside [] | watch thread 0 => log I Agent-end watch stopped: idle, no thread -> stopped",
        "idle, bound 5ms / arm left => nothing => idle, no thread | notify 0 | deadline none | bound 5ms | arms inside [] | watch thread 0 => log W Agent-end watch arm's leave refused while idle, no thread (0 arms inside)",
        "idle, thread starting / arm => wake the thread => awaiting, thread starting (awaiting) | notify 1 | deadline +21000ms | bound 20000ms | arms inside [2,1] | watch thread 0 => log I Agent-end watch armed: idle, thread starting -> awaiting, thread starting",
        "idle, thread starting / arm, silent => wake the thread => awaiting, thread starting (awaiting) | notify 0 | deadline +21000ms | bound 20000ms | arms inside [2,1] | watch thread 0 => log I Agent-end watch armed: idle, thread starting -> awaiting, thread starting",
        "idle, thread starting / thread started => keep it => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch thread started: idle, thread starting -> idle, thread started",
        "idle, thread starting / thread start failed => nothing => idle, no thread | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch thread's start failed: idle, thread starting -> idle, no thread",
        "idle, thread starting / thread runs => runs => idle, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch thread runs: idle, thread starting -> idle, thread starting",
        "idle, thread starting / look before the bound => wait, no bound => idle, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0",
        "idle, thread starting / look at the bound => wait, no bound => idle, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0",
        "idle, thread starting / agent's end => passed on => idle, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch agent's end, passed on: idle, thread starting -> idle, thread starting",
        "idle, thread starting / disarm => nothing => idle, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch disarm refused while idle, thread starting (1 arms inside)",
        "idle, thread starting / forget reported end => nothing => idle, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch forget of the reported end refused while idle, thread starting (1 arms inside)",
        "idle, thread starting / stop => wait for the other arms => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch stopped: idle, thread starting -> stopped, thread starting",
        "idle, thread starting / stop from the arming thread => return at once => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch stopped: idle, thread starting -> stopped, thread starting",
        "idle, thread starting / stop from the watch's thread => wait for the other arms => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch stopped: idle, thread starting -> stopped, thread starting",
        "idle, thread starting / arm left => nothing => idle, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0",
        "idle, thread started / arm => wake the thread => awaiting, thread started (awaiting) | notify 1 | deadline +21000ms | bound 20000ms | arms inside [1] | watch thread 3 => log I Agent-end watch armed: idle, thread started -> awaiting, thread started",
        "idle, thread started / arm, silent => wake the thread => awaiting, thread started (awaiting) | notify 0 | deadline +21000ms | bound 20000ms | arms inside [1] | watch thread 3 => log I Agent-end watch armed: idle, thread started -> awaiting, thread started",
        "idle, thread started / thread started => refused => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch thread's start refused while idle, thread started (0 arms inside)",
        "idle, thread started / thread start failed => nothing => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch thread's failed start refused while idle, thread started (0 arms inside)",
        "idle, thread started / thread runs => runs => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch thread runs: idle, thread started -> idle, thread started",
        "idle, thread started / look before the bound => wait, no bound => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3",
        "idle, thread started / look at the bound => wait, no bound => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3",
        "idle, thread started / agent's end => passed on => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch agent's end, passed on: idle, thread started -> idle, thread started",
        "idle, thread started / disarm => nothing => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch disarm refused while idle, thread started (0 arms inside)",
        "idle, thread started / forget reported end => nothing => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch forget of the reported end refused while idle, thread started (0 arms inside)",
        "idle, thread started / stop => join the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped: idle, thread started -> stopped",
        "idle, thread started / stop from the arming thread => join the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped: idle, thread started -> stopped",
        "idle, thread started / stop from the watch's thread => return at once => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped from its own report: idle, thread started -> stopped, thread left to a later stop",
        "idle, thread started / arm left => nothing => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch arm's leave refused while idle, thread started (0 arms inside)",
        "awaiting, thread starting / arm => wake the thread => awaiting, thread starting (awaiting) | notify 1 | deadline +21000ms | bound 20000ms | arms inside [2,1] | watch thread 0 => log I Agent-end watch armed: awaiting, thread starting -> awaiting, thread starting",
        "awaiting, thread starting / arm, silent => wake the thread => awaiting, thread starting (awaiting) | notify 0 | deadline +21000ms | bound 20000ms | arms inside [2,1] | watch thread 0 => log I Agent-end watch armed: awaiting, thread starting -> awaiting, thread starting",
        "awaiting, thread starting / thread started => keep it => awaiting, thread started (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch thread started: awaiting, thread starting -> awaiting, thread started",
        "awaiting, thread starting / thread start failed => report here, notify 1 => reported here, no thread | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch thread's start failed: awaiting, thread starting -> reported here, no thread => log E The watch's thread did not start; the client is told here without the agent's report",
        "awaiting, thread starting / thread runs => runs => awaiting, thread starting (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch thread runs: awaiting, thread starting -> awaiting, thread starting",
        "awaiting, thread starting / look before the bound => wait 15000ms => awaiting, thread starting (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [2] | watch thread 0",
        "awaiting, thread starting / look at the bound => report here, notify 1 => reported here, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch bound passed: awaiting, thread starting -> reported here, thread starting => log W The agent did not report the end of its session in time; the client is told here",
        "awaiting, thread starting / agent's end => passed on => idle, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch agent's end, passed on: awaiting, thread starting -> idle, thread starting",
        "awaiting, thread starting / disarm => tell the client => idle, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch disarmed: awaiting, thread starting -> idle, thread starting",
        "awaiting, thread starting / forget reported end => nothing => awaiting, thread starting (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch forget of the reported end refused while awaiting, thread starting (1 arms inside)",
        "awaiting, thread starting / stop => wait for the other arms => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch stopped: awaiting, thread starting -> stopped, thread starting",
        "awaiting, thread starting / stop from the arming thread => return at once => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch stopped: awaiting, thread starting -> stopped, thread starting",
        "awaiting, thread starting / stop from the watch's thread => wait for the other arms => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch stopped: awaiting, thread starting -> stopped, thread starting",
        "awaiting, thread starting / arm left => nothing => awaiting, thread starting (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [] | watch thread 0",
        "awaiting, thread starting, runs / arm => wake the thread => awaiting, thread starting (awaiting) | notify 1 | deadline +21000ms | bound 20000ms | arms inside [2,1] | watch thread 3 => log I Agent-end watch armed: awaiting, thread starting -> awaiting, thread starting",
        "awaiting, thread starting, runs / arm, silent => wake the thread => awaiting, thread starting (awaiting) | notify 0 | deadline +21000ms | bound 20000ms | arms inside [2,1] | watch thread 3 => log I Agent-end watch armed: awaiting, thread starting -> awaiting, thread starting",
        "awaiting, thread starting, runs / thread started => keep it => awaiting, thread started (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch thread started: awaiting, thread starting -> awaiting, thread started",
        "awaiting, thread starting, runs / thread start failed => report here, notify 1 => reported here, no thread | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch thread's start failed: awaiting, thread starting -> reported here, no thread => log E The watch's thread did not start; the client is told here without the agent's report",
        "awaiting, thread starting, runs / thread runs => runs => awaiting, thread starting (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch thread runs: awaiting, thread starting -> awaiting, thread starting",
        "awaiting, thread starting, runs / look before the bound => wait 15000ms => awaiting, thread starting (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [2] | watch thread 3",
        "awaiting, thread starting, runs / look at the bound => report here, notify 1 => reported here, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch bound passed: awaiting, thread starting -> reported here, thread starting => log W The agent did not report the end of its session in time; the client is told here",
        "awaiting, thread starting, runs / agent's end => passed on => idle, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch agent's end, passed on: awaiting, thread starting -> idle, thread starting",
        "awaiting, thread starting, runs / disarm => tell the client => idle, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch disarmed: awaiting, thread starting -> idle, thread starting",
        "awaiting, thread starting, runs / forget reported end => nothing => awaiting, thread starting (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [2] | watch thread 3 => log W Agent-end watch forget of the reported end refused while awaiting, thread starting (1 arms inside)",
        "awaiting, thread starting, runs / stop => wait for the other arms => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch stopped: awaiting, thread starting -> stopped, thread starting",
        "awaiting, thread starting, runs / stop from the arming thread => return at once => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch stopped: awaiting, thread starting -> stopped, thread starting",
        "awaiting, thread starting, runs / stop from the watch's thread => return at once => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch stopped from its own report: awaiting, thread starting -> stopped, thread starting",
        "awaiting, thread starting, runs / arm left => nothing => awaiting, thread starting (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [] | watch thread 3",
        "awaiting, thread started, not yet run / arm => wake the thread => awaiting, thread started (awaiting) | notify 1 | deadline +21000ms | bound 20000ms | arms inside [1] | watch thread 0 => log I Agent-end watch armed: awaiting, thread started -> awaiting, thread started",
        "awaiting, thread started, not yet run / arm, silent => wake the thread => awaiting, thread started (awaiting) | notify 0 | deadline +21000ms | bound 20000ms | arms inside [1] | watch thread 0 => log I Agent-end watch armed: awaiting, thread started -> awaiting, thread started",
        "awaiting, thread started, not yet run / thread started => refused => awaiting, thread started (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch thread's start refused while awaiting, thread started (0 arms inside)",
        "awaiting, thread started, not yet run / thread start failed => nothing => awaiting, thread started (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch thread's failed start refused while awaiting, thread started (0 arms inside)",
        "awaiting, thread started, not yet run / thread runs => runs => awaiting, thread started (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch thread runs: awaiting, thread started -> awaiting, thread started",
        "awaiting, thread started, not yet run / look before the bound => wait 15000ms => awaiting, thread started (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [] | watch thread 0",
        "awaiting, thread started, not yet run / look at the bound => report here, notify 1 => reported here, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log I Agent-end watch bound passed: awaiting, thread started -> reported here, thread started => log W The agent did not report the end of its session in time; the client is told here",
        "awaiting, thread started, not yet run / agent's end => passed on => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log I Agent-end watch agent's end, passed on: awaiting, thread started -> idle, thread started",
        "awaiting, thread started, not yet run / disarm => tell the client => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log I Agent-end watch disarmed: awaiting, thread started -> idle, thread started",
        "awaiting, thread started, not yet run / forget reported end => nothing => awaiting, thread started (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch forget of the reported end refused while awaiting, thread started (0 arms inside)",
        "awaiting, thread started, not yet run / stop => join the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log I Agent-end watch stopped: awaiting, thread started -> stopped",
        "awaiting, thread started, not yet run / stop from the arming thread => join the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log I Agent-end watch stopped: awaiting, thread started -> stopped",
        "awaiting, thread started, not yet run / stop from the watch's thread => join the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log I Agent-end watch stopped: awaiting, thread started -> stopped",
        "awaiting, thread started, not yet run / arm left => nothing => awaiting, thread started (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch arm's leave refused while awaiting, thread started (0 arms inside)",
        "awaiting, thread started / arm => wake the thread => awaiting, thread started (awaiting) | notify 1 | deadline +21000ms | bound 20000ms | arms inside [1] | watch thread 3 => log I Agent-end watch armed: awaiting, thread started -> awaiting, thread started",
        "awaiting, thread started / arm, silent => wake the thread => awaiting, thread started (awaiting) | notify 0 | deadline +21000ms | bound 20000ms | arms inside [1] | watch thread 3 => log I Agent-end watch armed: awaiting, thread started -> awaiting, thread started",
        "awaiting, thread started / thread started => refused => awaiting, thread started (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch thread's start refused while awaiting, thread started (0 arms inside)",
        "awaiting, thread started / thread start failed => nothing => awaiting, thread started (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch thread's failed start refused while awaiting, thread started (0 arms inside)",
        "awaiting, thread started / thread runs => runs => awaiting, thread started (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch thread runs: awaiting, thread started -> awaiting, thread started",
        "awaiting, thread started / look before the bound => wait 15000ms => awaiting, thread started (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [] | watch thread 3",
        "awaiting, thread started / look at the bound => report here, notify 1 => reported here, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch bound passed: awaiting, thread started -> reported here, thread started => log W The agent did not report the end of its session in time; the client is told here",
        "awaiting, thread started / agent's end => passed on => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch agent's end, passed on: awaiting, thread started -> idle, thread started",
        "awaiting, thread started / disarm => tell the client => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch disarmed: awaiting, thread started -> idle, thread started",
        "awaiting, thread started / forget reported end => nothing => awaiting, thread started (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch forget of the reported end refused while awaiting, thread started (0 arms inside)",
        "awaiting, thread started / stop => join the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped: awaiting, thread started -> stopped",
        "awaiting, thread started / stop from the arming thread => join the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped: awaiting, thread started -> stopped",
        "awaiting, thread started / stop from the watch's thread => return at once => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped from its own report: awaiting, thread started -> stopped, thread left to a later stop",
        "awaiting, thread started / arm left => nothing => awaiting, thread started (awaiting) | notify 1 | deadline +20000ms | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch arm's leave refused while awaiting, thread started (0 arms inside)",
        "awaiting, silent, own arm inside / arm => wake the thread => awaiting, thread started (awaiting) | notify 1 | deadline +21000ms | bound 20000ms | arms inside [1,1] | watch thread 3 => log I Agent-end watch armed: awaiting, thread started -> awaiting, thread started",
        "awaiting, silent, own arm inside / arm, silent => wake the thread => awaiting, thread started (awaiting) | notify 0 | deadline +21000ms | bound 20000ms | arms inside [1,1] | watch thread 3 => log I Agent-end watch armed: awaiting, thread started -> awaiting, thread started",
        "awaiting, silent, own arm inside / thread started => refused => awaiting, thread started (awaiting) | notify 0 | deadline +20000ms | bound 20000ms | arms inside [1] | watch thread 3 => log W Agent-end watch thread's start refused while awaiting, thread started (1 arms inside)",
        "awaiting, silent, own arm inside / thread start failed => nothing => awaiting, thread started (awaiting) | notify 0 | deadline +20000ms | bound 20000ms | arms inside [1] | watch thread 3 => log W Agent-end watch thread's failed start refused while awaiting, thread started (1 arms inside)",
        "awaiting, silent, own arm inside / thread runs => runs => awaiting, thread started (awaiting) | notify 0 | deadline +20000ms | bound 20000ms | arms inside [1] | watch thread 3 => log I Agent-end watch thread runs: awaiting, thread started -> awaiting, thread started",
        "awaiting, silent, own arm inside / look before the bound => wait 15000ms => awaiting, thread started (awaiting) | notify 0 | deadline +20000ms | bound 20000ms | arms inside [1] | watch thread 3",
        "awaiting, silent, own arm inside / look at the bound => report here, notify 0 => reported here, thread started | notify 0 | deadline none | bound 20000ms | arms inside [1] | watch thread 3 => log I Agent-end watch bound passed: awaiting, thread started -> reported here, thread started => log W The agent did not report the end of its session in time; the client is told here",
        "awaiting, silent, own arm inside / agent's end => passed on => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [1] | watch thread 3 => log I Agent-end watch agent's end, passed on: awaiting, thread started -> idle, thread started",
        "awaiting, silent, own arm inside / disarm => tell the client => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [1] | watch thread 3 => log I Agent-end watch disarmed: awaiting, thread started -> idle, thread started",
        "awaiting, silent, own arm inside / forget reported end => nothing => awaiting, thread started (awaiting) | notify 0 | deadline +20000ms | bound 20000ms | arms inside [1] | watch thread 3 => log W Agent-end watch forget of the reported end refused while awaiting, thread started (1 arms inside)",
        "awaiting, silent, own arm inside / stop => join the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [1] | watch thread 3 => log I Agent-end watch stopped: awaiting, thread started -> stopped",
        "awaiting, silent, own arm inside / stop from the arming thread => wait for the other arms, join the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [1] | watch thread 3 => log I Agent-end watch stopped: awaiting, thread started -> stopped",
        "awaiting, silent, own arm inside / stop from the watch's thread => return at once => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [1] | watch thread 3 => log I Agent-end watch stopped from its own report: awaiting, thread started -> stopped, thread left to a later stop",
        "awaiting, silent, own arm inside / arm left => nothing => awaiting, thread started (awaiting) | notify 0 | deadline +20000ms | bound 20000ms | arms inside [1] | watch thread 3 => log W Agent-end watch arm's leave refused while awaiting, thread started (1 arms inside)",
        "reported here, no thread / arm => start the thread => awaiting, thread starting (awaiting) | notify 1 | deadline +21000ms | bound 20000ms | arms inside [2,1] | watch thread 0 => log I Agent-end watch armed: reported here, no thread -> awaiting, thread starting",
        "reported here, no thread / arm, silent => start the thread => awaiting, thread starting (awaiting) | notify 0 | deadline +21000ms | bound 20000ms | arms inside [2,1] | watch thread 0 => log I Agent-end watch armed: reported here, no thread -> awaiting, thread starting",
        "reported here, no thread / thread started => refused => reported here, no thread | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch thread's start refused while reported here, no thread (1 arms inside)",
        "reported here, no thread / thread start failed => nothing => reported here, no thread | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch thread's failed start refused while reported here, no thread (1 arms inside)",
        "reported here, no thread / thread runs => ends at once => reported here, no thread | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch thread's run refused while reported here, no thread (1 arms inside)",
        "reported here, no thread / look before the bound => end the thread => reported here, no thread | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch look refused while reported here, no thread (1 arms inside)",
        "reported here, no thread / look at the bound => end the thread => reported here, no thread | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch look refused while reported here, no thread (1 arms inside)",
        "reported here, no thread / agent's end => dropped => idle, no thread | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch agent's end, dropped: reported here, no thread -> idle, no thread",
        "reported here, no thread / disarm => nothing => reported here, no thread | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch disarm refused while reported here, no thread (1 arms inside)",
        "reported here, no thread / forget reported end => forgotten => idle, no thread | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch reported end forgotten: reported here, no thread -> idle, no thread",
        "reported here, no thread / stop => wait for the other arms => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch stopped: reported here, no thread -> stopped",
        "reported here, no thread / stop from the arming thread => return at once => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch stopped: reported here, no thread -> stopped",
        "reported here, no thread / stop from the watch's thread => wait for the other arms => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch stopped: reported here, no thread -> stopped",
        "reported here, no thread / arm left => nothing => reported here, no thread | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0",
        "reported here, thread starting / arm => wake the thread => awaiting, thread starting (awaiting) | notify 1 | deadline +21000ms | bound 20000ms | arms inside [2,1] | watch thread 3 => log I Agent-end watch armed: reported here, thread starting -> awaiting, thread starting",
        "reported here, thread starting / arm, silent => wake the thread => awaiting, thread starting (awaiting) | notify 0 | deadline +21000ms | bound 20000ms | arms inside [2,1] | watch thread 3 => log I Agent-end watch armed: reported here, thread starting -> awaiting, thread starting",
        "reported here, thread starting / thread started => keep it => reported here, thread started | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch thread started: reported here, thread starting -> reported here, thread started",
        "reported here, thread starting / thread start failed => nothing => reported here, no thread | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch thread's start failed: reported here, thread starting -> reported here, no thread",
        "reported here, thread starting / thread runs => runs => reported here, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch thread runs: reported here, thread starting -> reported here, thread starting",
        "reported here, thread starting / look before the bound => wait, no bound => reported here, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3",
        "reported here, thread starting / look at the bound => wait, no bound => reported here, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3",
        "reported here, thread starting / agent's end => dropped => idle, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch agent's end, dropped: reported here, thread starting -> idle, thread starting",
        "reported here, thread starting / disarm => nothing => reported here, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log W Agent-end watch disarm refused while reported here, thread starting (1 arms inside)",
        "reported here, thread starting / forget reported end => forgotten => idle, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch reported end forgotten: reported here, thread starting -> idle, thread starting",
        "reported here, thread starting / stop => wait for the other arms => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch stopped: reported here, thread starting -> stopped, thread starting",
        "reported here, thread starting / stop from the arming thread => return at once => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch stopped: reported here, thread starting -> stopped, thread starting",
        "reported here, thread starting / stop from the watch's thread => return at once => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 3 => log I Agent-end watch stopped from its own report: reported here, thread starting -> stopped, thread starting",
        "reported here, thread starting / arm left => nothing => reported here, thread starting | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3",
        "reported here, thread started / arm => wake the thread => awaiting, thread started (awaiting) | notify 1 | deadline +21000ms | bound 20000ms | arms inside [1] | watch thread 3 => log I Agent-end watch armed: reported here, thread started -> awaiting, thread started",
        "reported here, thread started / arm, silent => wake the thread => awaiting, thread started (awaiting) | notify 0 | deadline +21000ms | bound 20000ms | arms inside [1] | watch thread 3 => log I Agent-end watch armed: reported here, thread started -> awaiting, thread started",
        "reported here, thread started / thread started => refused => reported here, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch thread's start refused while reported here, thread started (0 arms inside)",
        "reported here, thread started / thread start failed => nothing => reported here, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch thread's failed start refused while reported here, thread started (0 arms inside)",
        "reported here, thread started / thread runs => runs => reported here, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch thread runs: reported here, thread started -> reported here, thread started",
        "reported here, thread started / look before the bound => wait, no bound => reported here, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3",
        "reported here, thread started / look at the bound => wait, no bound => reported here, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3",
        "reported here, thread started / agent's end => dropped => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch agent's end, dropped: reported here, thread started -> idle, thread started",
        "reported here, thread started / disarm => nothing => reported here, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch disarm refused while reported here, thread started (0 arms inside)",
        "reported here, thread started / forget reported end => forgotten => idle, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch reported end forgotten: reported here, thread started -> idle, thread started",
        "reported here, thread started / stop => join the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped: reported here, thread started -> stopped",
        "reported here, thread started / stop from the arming thread => join the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped: reported here, thread started -> stopped",
        "reported here, thread started / stop from the watch's thread => return at once => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped from its own report: reported here, thread started -> stopped, thread left to a later stop",
        "reported here, thread started / arm left => nothing => reported here, thread started | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch arm's leave refused while reported here, thread started (0 arms inside)",
        "stopped / arm => refused => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch arm refused while stopped (0 arms inside)",
        "stopped / arm, silent => refused => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch arm refused while stopped (0 arms inside)",
        "stopped / thread started => refused => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch thread's start refused while stopped (0 arms inside)",
        "stopped / thread start failed => nothing => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch thread's failed start refused while stopped (0 arms inside)",
        "stopped / thread runs => ends at once => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch thread's run refused while stopped (0 arms inside)",
        "stopped / look before the bound => end the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0",
        "stopped / look at the bound => end the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0",
        "stopped / agent's end => passed on => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch agent's end refused while stopped (0 arms inside)",
        "stopped / disarm => nothing => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch disarm refused while stopped (0 arms inside)",
        "stopped / forget reported end => nothing => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch forget of the reported end refused while stopped (0 arms inside)",
        "stopped / stop => return at once => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log I Agent-end watch stopped: stopped -> stopped",
        "stopped / stop from the arming thread => return at once => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log I Agent-end watch stopped: stopped -> stopped",
        "stopped / stop from the watch's thread => return at once => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log I Agent-end watch stopped: stopped -> stopped",
        "stopped / arm left => tell a stop => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0 => log W Agent-end watch arm's leave refused while stopped (0 arms inside)",
        "stopped, thread starting / arm => refused => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch arm refused while stopped, thread starting (1 arms inside)",
        "stopped, thread starting / arm, silent => refused => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch arm refused while stopped, thread starting (1 arms inside)",
        "stopped, thread starting / thread started => wake and join it here => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch thread started, joined by its arm: stopped, thread starting -> stopped",
        "stopped, thread starting / thread start failed => nothing => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch thread's start failed: stopped, thread starting -> stopped",
        "stopped, thread starting / thread runs => ends at once => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch thread's run refused while stopped, thread starting (1 arms inside)",
        "stopped, thread starting / look before the bound => end the thread => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0",
        "stopped, thread starting / look at the bound => end the thread => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0",
        "stopped, thread starting / agent's end => passed on => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch agent's end refused while stopped, thread starting (1 arms inside)",
        "stopped, thread starting / disarm => nothing => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch disarm refused while stopped, thread starting (1 arms inside)",
        "stopped, thread starting / forget reported end => nothing => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log W Agent-end watch forget of the reported end refused while stopped, thread starting (1 arms inside)",
        "stopped, thread starting / stop => wait for the other arms => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch stopped: stopped, thread starting -> stopped, thread starting",
        "stopped, thread starting / stop from the arming thread => return at once => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch stopped: stopped, thread starting -> stopped, thread starting",
        "stopped, thread starting / stop from the watch's thread => wait for the other arms => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [2] | watch thread 0 => log I Agent-end watch stopped: stopped, thread starting -> stopped, thread starting",
        "stopped, thread starting / arm left => tell a stop => stopped, thread starting (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 0",
        "stopped, thread left / arm => refused => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch arm refused while stopped, thread left to a later stop (0 arms inside)",
        "stopped, thread left / arm, silent => refused => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch arm refused while stopped, thread left to a later stop (0 arms inside)",
        "stopped, thread left / thread started => refused => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch thread's start refused while stopped, thread left to a later stop (0 arms inside)",
        "stopped, thread left / thread start failed => nothing => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch thread's failed start refused while stopped, thread left to a later stop (0 arms inside)",
        "stopped, thread left / thread runs => ends at once => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch thread's run refused while stopped, thread left to a later stop (0 arms inside)",
        "stopped, thread left / look before the bound => end the thread => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3",
        "stopped, thread left / look at the bound => end the thread => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3",
        "stopped, thread left / agent's end => passed on => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch agent's end refused while stopped, thread left to a later stop (0 arms inside)",
        "stopped, thread left / disarm => nothing => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch disarm refused while stopped, thread left to a later stop (0 arms inside)",
        "stopped, thread left / forget reported end => nothing => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch forget of the reported end refused while stopped, thread left to a later stop (0 arms inside)",
        "stopped, thread left / stop => join the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped: stopped, thread left to a later stop -> stopped",
        "stopped, thread left / stop from the arming thread => join the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped: stopped, thread left to a later stop -> stopped",
        "stopped, thread left / stop from the watch's thread => return at once => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped from its own report: stopped, thread left to a later stop -> stopped, thread left to a later stop",
        "stopped, thread left / arm left => tell a stop => stopped, thread left to a later stop (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch arm's leave refused while stopped, thread left to a later stop (0 arms inside)",
        "stopped, thread joined / arm => refused => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch arm refused while stopped (0 arms inside)",
        "stopped, thread joined / arm, silent => refused => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch arm refused while stopped (0 arms inside)",
        "stopped, thread joined / thread started => refused => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch thread's start refused while stopped (0 arms inside)",
        "stopped, thread joined / thread start failed => nothing => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch thread's failed start refused while stopped (0 arms inside)",
        "stopped, thread joined / thread runs => ends at once => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch thread's run refused while stopped (0 arms inside)",
        "stopped, thread joined / look before the bound => end the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3",
        "stopped, thread joined / look at the bound => end the thread => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3",
        "stopped, thread joined / agent's end => passed on => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch agent's end refused while stopped (0 arms inside)",
        "stopped, thread joined / disarm => nothing => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch disarm refused while stopped (0 arms inside)",
        "stopped, thread joined / forget reported end => nothing => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch forget of the reported end refused while stopped (0 arms inside)",
        "stopped, thread joined / stop => return at once => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped: stopped -> stopped",
        "stopped, thread joined / stop from the arming thread => return at once => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped: stopped -> stopped",
        "stopped, thread joined / stop from the watch's thread => return at once => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log I Agent-end watch stopped from its own report: stopped -> stopped",
        "stopped, thread joined / arm left => tell a stop => stopped (stopped) | notify 0 | deadline none | bound 20000ms | arms inside [] | watch thread 3 => log W Agent-end watch arm's leave refused while stopped (0 arms inside)",
    };
    // clang-format on
    ScopedLogCapture capture;
    // All rows are gathered before anything is compared, so a change in the life can be seen
    // across the whole table and not just at the first row that differs.
    std::vector<std::string> rows;
    // The starts form the outer loop and the steps the inner one, as in the golden list. Swapping
    // the loops would produce the same rows in another order.
    for (const WatchStart& start : WatchStarts()) {
        // Each step is tried from each start, including pairs that make no sense in use, such as a
        // look with no thread. These pin how the life refuses a call: state unchanged, a harmless
        // answer and a warning.
        for (const WatchStep& step : WatchSteps()) {
            // A new life for each pair, so no row depends on the one before it. It begins idle,
            // with no thread, no deadline and the 20000ms bound; the start with the 5ms bound
            // replaces that bound while reaching its state.
            WatchLife life(kWatchBoundMs);
            // Must come before the count of logs below, since reaching a start makes calls that
            // log lines of their own.
            start.reach(life);
            // The one capture collects logs over the whole test, so the row needs to know where
            // its own begin. Taken after the start is reached and before the step runs, the count
            // leaves out what the start logged. Taken earlier, it would put "armed" and similar
            // lines into rows of other steps.
            const size_t logged = capture.logger().Records().size();
            // Run in a statement of its own and kept in a variable, because the step changes both
            // the life and the logs. Inside the long expression below, the state could be read
            // before the step had been made, as the order in which the operands of + are evaluated
            // is not fixed.
            const std::string left = step.run(life);
            // The row reads start, step, what was left to do, the whole state, and then the logs.
            // If the step logged nothing, the row ends after the state: "awaiting, thread started
            // / look before the bound" stops at "watch thread 3". The separators are part of the
            // compared text.
            rows.push_back(std::string(start.name) + " / " + step.name + " => " + left + " => " +
                           WatchWholeState(life) + testgolden::LoggedSince(capture.logger(), logged));
        }
    }
    // The expected rows go first and the produced ones second. When a change to the life is
    // intended, each row that differs should be read as a decision about that state and step
    // before the golden text is altered, since this table is where the refusals and the duties of
    // a stop are written down.
    testgolden::ExpectRows(golden, rows);
}
