// The connect request's life driven alone, with no thread: every state
// against every step, with the state it leads to, what it leaves to do
// (who cleans up, with which attempt and cancel, which waits end, what is
// refused and why) and the log lines it wrote.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Api/ConnectRequestLife.h"
#include "support/CapturingLogger.h"
#include "support/GoldenRows.h"

namespace {

using Life = ConnectRequestLife;

// Writes a clean-up as "attempt=1 cancel taken for it for 1": whether a connect attempt was under
// way, who has the cancel, and the number of the request that ended. The other Describe functions
// and WholeState build on this text, so a change of its wording changes rows throughout the table.
std::string Describe(const Life::Cleanup& cleanup)
{
    std::ostringstream out;
    // The flag prints as 0 or 1, since no boolalpha is set. An empty record reads "attempt=0
    // cancel undecided for 0", and so does the pending end of an agent's session for which no
    // request was taken. In a row the two can be told apart only by the state's name in front of
    // them.
    out << "attempt=" << cleanup.attemptUnderWay << " cancel " << Life::cancelShareName(cleanup.cancel)
        << " for " << cleanup.request.number();
    return out.str();
}

// For steps that may or may not hand over a clean-up: leaving a road, event 2, the tunnel wait and
// the loop's end. "nothing" covers both a refusal and a step that did its work without leaving a
// clean-up, such as a road's end while the request runs on; the log part of the row tells which it
// was.
std::string Describe(const std::optional<Life::Cleanup>& cleanup)
{
    // The dereference picks the overload for a plain Cleanup. Passing the optional itself would
    // call this same function again without end.
    return cleanup ? "clean-up " + Describe(*cleanup) : "nothing";
}

// Words the result of a take or a hand-over, the two kinds of step that return a refusal. Here the
// absence of a refusal means success, so it reads "taken"; RefusalName below words the same values
// for the life's standing answer, where the absence is just "none".
const char* Refused(Life::Refusal why)
{
    switch (why) {
        // Given while a request is active, in the state "taken" and also in "ended, event 2
        // pending, next taken". In the second case the earlier end still waits for its clean-up,
        // but that is not what blocks the step: one request may already follow a pending event 2,
        // and it has been taken.
        case Life::Refusal::Active:
            return "refused: active";
        // Given in "ended, left to the road" and "cleaning up". A request taken there could have
        // its attempt caught by the clean-up of the ended one, so the caller has to come back once
        // the state is free. A pending event 2, in contrast, does not block a take.
        case Life::Refusal::Ending:
            return "refused: ending";
        // Comes from a hand-over that names its request. The log gives one of three reasons: the
        // request has ended, it was cancelled, or another request was taken since. In the states
        // where an ordinary hand-over is refused as ending, the named one gets this answer,
        // because its request is looked at first.
        case Life::Refusal::NotOwn:
            return "refused: not its own";
        // Listed although it does nothing, so that the switch names each value and needs no
        // default. A compiler that checks switches over enums can then point out a value added
        // later.
        case Life::Refusal::None:
            break;
    }
    // Reached for None only, as the other cases return. The word is the same as the state's name,
    // so a successful row reads "=> taken => taken": first the result, then the state.
    return "taken";
}

// Words what refusal() answers without any step being tried, which is the last column of the
// state. It follows the state alone: "active" while a request is active, "ending" while a road or
// a thread still has to clean up, and "none" when free or while event 2 is pending with no next
// request taken.
const char* RefusalName(Life::Refusal why)
{
    switch (why) {
        case Life::Refusal::Active:
            return "active";
        case Life::Refusal::Ending:
            return "ending";
        // The table's refusal column does not show this one. It depends on which request a caller
        // names, and refusal() is asked without naming any.
        case Life::Refusal::NotOwn:
            return "not its own";
        case Life::Refusal::None:
            break;
    }
    // "none" here means that a take would be accepted now. The rows bear it out: from "ended,
    // event 2 pending" the column says none, and the take row from that state succeeds and leads
    // to the state with the next request taken.
    return "none";
}

// Words a completion by who has to clean up. The four answers lead a caller to quite different
// work: nothing at all, posting event 2 to the connect thread, leaving the clean-up to a road that
// still runs, or cleaning up itself before it returns.
std::string Describe(const Life::Completion& done)
{
    switch (done.by) {
        case Life::CleanupBy::Nobody:
            // Nobody cleans up for one of two reasons. "superseded" means the completion named a
            // request that is not the latest; "refused" means the state had no room for it, or
            // that the connect loop did not exist yet. In both the state stays as it was.
            return done.superseded ? "superseded" : "refused";
        case Life::CleanupBy::ConnectThread:
            // The number is what the posted event 2 must carry to be accepted later. It is 0 when
            // the agent ended a session no request was taken for, and 0 then matches the pending
            // end like a number of its own.
            return "event 2 on the connect thread for " + std::to_string(done.cleanup.request.number());
        case Life::CleanupBy::LastRoad:
            // When a road takes over the clean-up, the completion also says whether that road's
            // waits are to be ended. A road blocked in a wait would otherwise reach its end late,
            // and the clean-up with it.
            return done.endRoadWaits ? "left to the road, its waits ended" : "left to the road";
        case Life::CleanupBy::CompletingThread:
            // The completing thread gets the clean-up in the return value, and the pending record
            // is empty from then on. Its text therefore shows here and not in the state column of
            // the same row.
            return "here: clean-up " + Describe(done.cleanup);
    }
    // Follows the switch for a value that none of the cases name. A row with a question mark
    // points to an enumerator this function does not know.
    return "?";
}

// The whole state, read through the life's readers only: every field a
// step may change shows, so a fault planted in any of them changes a row.
std::string WholeState(const Life& l)
{
    // Collects the columns in one stream. A row after a plain take reads "taken | pending
    // attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0
    // failed 0 quarantined 0 session 0 | refusal active".
    std::ostringstream out;
    // The pending clean-up shows next to the state because the two can change apart. After the
    // tunnel wait has taken the ended attempt, the state is still "ended, event 2 pending" but the
    // record has gone from attempt=1 to attempt=0, and that is the only trace that event 2 will
    // find no attempt left.
    out << Life::stateName(l.state()) << " | pending " << Describe(l.pendingCleanup()) << " | roads "
        << l.roadsRunning() << " | request " << l.requestNumber()
        << (l.connectRequestActive() ? " active" : "") << (l.latestRequest().ended() ? " over" : "") << " | "
        << (l.loopEnded() ? "loop ended" : "loop runs") << " | cancelled " << l.authCancelled() << " failed "
        << l.connectRequestFailed() << " quarantined " << l.quarantinedReconnect() << " session "
        << l.agentConnectSessionOpen() << " | refusal " << RefusalName(l.refusal());
    // A request is shown as "active", as "over", or with neither word. Neither means it was
    // cleared without being ended, as after a new tunnel group or a started tunnel, or that no
    // request was taken at all and the number is 0.
    return out.str();
}

// The request a pending end is for (0: none), which its event 2 carries.
uint64_t Ended(const Life& l) { return l.pendingCleanup().request.number(); }

// A request other than the pending end's: the one taken before it, or,
// with none pending, one not yet taken. A step for it never takes the
// pending end.
uint64_t OtherEnded(const Life& l) { return Ended(l) > 0 ? Ended(l) - 1 : l.requestNumber() + 1; }

// The request taken before the latest one (0 before any take).
uint64_t Older(const Life& l) { return l.requestNumber() > 0 ? l.requestNumber() - 1 : 0; }

// A request other than the latest, for a step where 0 is no request's but
// the agent's word: the one taken before it, or, with none before it, one
// not yet taken.
uint64_t NotLatest(const Life& l)
{
    // With request 2 as the latest this gives 1; with request 1 it gives 2, and with none taken it
    // gives 1. Plain subtraction would turn 1 into 0, and a completion for 0 counts as one that
    // names no request, so it would be accepted instead of refused.
    return l.requestNumber() > 1 ? l.requestNumber() - 1 : l.requestNumber() + 1;
}

// Words the three answers of cancel(). Only the first one changes the state; the other two leave
// everything in place and write a warning to the log.
std::string CancelOutcomeName(Life::CancelOutcome outcome)
{
    switch (outcome) {
        // The request was the latest and active. It is now over, and the state falls back to
        // "free", or to "ended, event 2 pending" if an earlier end still waits. The cancel mark is
        // not set by this: it stays 0 if nobody claimed it before, and 1 if somebody did.
        case Life::CancelOutcome::Ended:
            return "ended";
        // The number is the latest one but nothing is active, for example because the request has
        // ended and event 2 is still pending. The same answer comes when no request was ever
        // taken, where the latest number and the older one are both 0.
        case Life::CancelOutcome::NoneActive:
            return "none active";
        // The number is looked at before the state. With request 1 ended and event 2 pending, a
        // cancel for request 0 is called superseded although no request is active, while a cancel
        // for request 1 in the same state finds none active.
        case Life::CancelOutcome::Superseded:
            return "refused: superseded";
    }
    // Not reached for the three known outcomes; it gives the function a return value on the path
    // after the switch.
    return "?";
}

// The steps, each reporting what it left to do.
struct Step {
    // Second part of a row's heading, after the start's name. The two together are how a failing
    // row is found again, so names must differ from one another, which is why the event-mode
    // variants say so in brackets.
    const char* name;
    // Runs the step on the given life and words its result. It gets the life by reference because
    // the row goes on to read the state the step has left behind.
    std::function<std::string(Life&)> run;
};

// The 40 steps in the order of the table's rows. With the 16 starting points they give 640 rows,
// so a step added here needs 16 new rows, placed at the same position within the block of each
// start. Many come in pairs, one for the latest request and one for an older or a foreign one,
// since a step must work on the first and be refused on the second.
const std::vector<Step>& Steps()
{
    // Built on the first call and kept for the rest of the run. The lambdas capture nothing, so
    // sharing them between lives carries no state from one row to the next. Request numbers are
    // worked out when a step runs, from the life it gets, so one step fits starts with no request,
    // one request or two.
    static const std::vector<Step> steps = {
        {"take", [](Life& l) { return std::string(Refused(l.take(false))); }},
        {"take with road", [](Life& l) { return std::string(Refused(l.take(true))); }},
        // A restart of the library's: the active request's clear and the
        // next one's take in one step. One no road asked for (a new tunnel
        // group the user chose) names no request.
        {"hand over",
         [](Life& l) { return std::string(Refused(l.handOver(RoadRequest(), "restart", false))); }},
        {"hand over with road",
         [](Life& l) { return std::string(Refused(l.handOver(RoadRequest(), "restart", true))); }},
        // A road's restart names its request, the latest taken: refused once
        // it has ended or was cancelled.
        {"hand over its own",
         [](Life& l) { return std::string(Refused(l.handOver(l.latestRequest(), "restart", true))); }},
        {"clear", [](Life& l) { return std::string(l.clear("new tunnel group") ? "cleared" : "refused"); }},
        {"end", [](Life& l) { return std::string(l.end("failed") ? "ended" : "refused"); }},
        // A road's failure ends its own request only: the latest one taken,
        // or one before it (a newer request taken since), or none.
        {"end its own",
         [](Life& l) { return std::string(l.endOwn(l.requestNumber(), "failed") ? "ended" : "refused"); }},
        {"end an older one",
         [](Life& l) { return std::string(l.endOwn(Older(l), "failed") ? "ended" : "refused"); }},
        {"complete (event mode)", [](Life& l) { return Describe(l.complete(true)); }},
        {"complete", [](Life& l) { return Describe(l.complete(false)); }},
        // A completion told its request (a failed road's own Disconnected,
        // the agent-end watch's report): the latest taken, or another one
        // (a newer request taken since), which it must not end.
        {"complete its own (event mode)",
         [](Life& l) { return Describe(l.complete(true, l.requestNumber())); }},
        {"complete an older one (event mode)",
         [](Life& l) { return Describe(l.complete(true, NotLatest(l))); }},
        {"complete its own", [](Life& l) { return Describe(l.complete(false, l.requestNumber())); }},
        {"complete an older one", [](Life& l) { return Describe(l.complete(false, NotLatest(l))); }},
        // The agent's first Disconnected during the attach, before the
        // connect loop exists: no event 2 is posted that nothing would run.
        {"complete before the loop (event mode)",
         [](Life& l) { return Describe(l.complete(true, 0, false)); }},
        {"enter road", [](Life& l) { return std::string(l.enterRoad() ? "entered" : "refused"); }},
        // An answer's road, its screen shown for the latest request taken.
        {"enter answer road",
         [](Life& l) { return std::string(l.enterAnswerRoad(l.latestRequest()) ? "entered" : "refused"); }},
        {"leave road", [](Life& l) { return Describe(l.leaveRoad()); }},
        {"clean-up done", [](Life& l) { return std::string(l.cleanupDone() ? "done" : "refused"); }},
        // Event 2 carries the request its completion ended: the latest end,
        // another one (a completion's event 2 overtaken by a later end's),
        // or the latest taken (ended or not).
        {"event 2", [](Life& l) { return Describe(l.takeEventTwoCleanup(Ended(l))); }},
        {"event 2 of another end", [](Life& l) { return Describe(l.takeEventTwoCleanup(OtherEnded(l))); }},
        {"event 2 of the latest taken",
         [](Life& l) { return Describe(l.takeEventTwoCleanup(l.requestNumber())); }},
        // The tunnel wait of a road carries that road's request: the ended
        // one's, another's, or the latest taken (a request taken since the
        // end, whose wait must not cancel the ended attempt).
        {"tunnel wait", [](Life& l) { return Describe(l.takeEndedAttemptCancel(Ended(l))); }},
        {"tunnel wait of another end",
         [](Life& l) { return Describe(l.takeEndedAttemptCancel(OtherEnded(l))); }},
        {"tunnel wait of the latest taken",
         [](Life& l) { return Describe(l.takeEndedAttemptCancel(l.requestNumber())); }},
        {"loop ends", [](Life& l) { return Describe(l.endConnectLoop()); }},
        {"cancel", [](Life& l) { return std::string(l.claimCancel() ? "mark taken" : "refused"); }},
        // A cancel, its mark and the clear at tunnel start carry their own
        // request: the latest taken, or one before it (a newer request
        // taken since, which none of them may reach).
        {"cancel its own", [](Life& l) { return CancelOutcomeName(l.cancel(l.requestNumber())); }},
        {"cancel an older one", [](Life& l) { return CancelOutcomeName(l.cancel(Older(l))); }},
        {"cancel's mark for its own",
         [](Life& l) { return std::string(l.claimCancelFor(l.requestNumber()) ? "mark taken" : "refused"); }},
        {"cancel's mark for an older one",
         [](Life& l) { return std::string(l.claimCancelFor(Older(l)) ? "mark taken" : "refused"); }},
        {"clear its own at tunnel start",
         [](Life& l) {
             // Names the latest request, so it succeeds wherever one is active. Cleared is not
             // ended: the row shows "request 1" without "over", where a cancel of the same request
             // shows "request 1 over". The cancel mark and the running roads are left as they
             // were.
             return std::string(l.clearOwn(l.requestNumber(), "tunnel started") ? "cleared" : "refused");
         }},
        {"clear an older one at tunnel start",
         [](Life& l) { return std::string(l.clearOwn(Older(l), "tunnel started") ? "cleared" : "refused"); }},
        // The flags beside the state, and their once-only takes: the
        // reconnect a quarantine asked for and the agent's session to
        // release are each taken once, whoever asks again.
        {"cancel mark cleared",
         [](Life& l) {
             // Takes back the mark and nothing else. From "ended, road" the column goes to
             // "cancelled 0", yet the pending record still says the cancel was taken for it: a
             // share that has been decided stays decided when the mark changes later.
             l.setAuthCancelled(false);
             // The setter returns nothing, so the row gets a fixed word. Whether the step worked
             // is to be seen only in the flag's column of the state, here and in the three setters
             // below.
             return std::string("cleared");
         }},
        {"request failed",
         [](Life& l) {
             // Sets a flag that leads to no change of state, and writes no log line. In the rows
             // only "failed 0" turns into "failed 1"; the request stays active or ended as it was,
             // so ending a failed request takes a step of its own.
             l.setConnectRequestFailed(true);
             return std::string("marked");
         }},
        {"reconnect quarantined",
         [](Life& l) {
             // Leaves the mark for a reconnect that somebody will take later. The rows from the
             // start with the reconnect left show that it survives a take, a hand-over and the
             // clean-up by event 2: it belongs to no single state and stays until the step below
             // takes it.
             l.setQuarantinedReconnect(true);
             // The same word comes back when the mark was already set. Setting it twice is no
             // different from setting it once, and a single take then removes it.
             return std::string("marked");
         }},
        {"take the quarantined reconnect",
         [](Life& l) { return std::string(l.takeQuarantinedReconnect() ? "reconnect" : "nothing"); }},
        {"agent's session opened",
         [](Life& l) {
             // Marks that a session of the agent's is open and has to be released. As with the
             // reconnect, the steps that change the state leave this mark alone, so whoever cleans
             // up has to ask for it separately.
             l.setAgentConnectSessionOpen(true);
             // Again a fixed word for a setter. The matching take further down writes a log line
             // when it finds the mark, and is silent when it does not.
             return std::string("marked");
         }},
        {"take the agent's session",
         [](Life& l) { return std::string(l.takeAgentConnectSession() ? "release it" : "nothing"); }},
    };
    // Gives out a reference to the one shared list, which lives until the program ends, so the
    // caller may loop over it without a copy.
    return steps;
}

// The starting points, each reached through the steps themselves.
struct Start {
    // First part of the row's heading. It tells how the state was reached, not just which state it
    // is: six of the starts share the state name "ended, event 2 pending" or its variant with the
    // next request, and differ in what happened before.
    const char* name;
    // Brings a fresh life to the starting point. The results of the steps used here are dropped
    // and not checked. A step refused by mistake would leave another state, and the whole block of
    // that start would then differ from the expected rows.
    std::function<void(Life&)> reach;
};

// The 16 starting points in the order of the table's blocks. Reaching them through the life's own
// steps means that each is a state that can really occur, with a request number, roads and marks
// that fit together. The two starts at the end cover a life whose connect loop is already gone.
const std::vector<Start>& Starts()
{
    // Kept for the whole run like the list of steps. "free" needs no work, as a new life is free,
    // has taken no request and counts its loop as running; its rows therefore also show what each
    // step does when the request number is still 0.
    static const std::vector<Start> starts = {
        {"free", [](Life&) {}},
        {"taken", [](Life& l) { l.take(false); }},
        {"taken, road", [](Life& l) { l.take(true); }},
        // The user cancelled the request; event 2's cancel (event mode)
        // has yet to end it.
        {"taken, cancelled",
         [](Life& l) {
             // Request 1 without a road. The mark has to come after the take, because taking a
             // request clears the mark: the rows from "ended, event 2, cancelled" show "cancelled
             // 1" turning into "cancelled 0" with the next take.
             l.take(false);
             // Claims the mark but does not end the request, unlike cancel(). From here a road's
             // restart of its own request is refused as cancelled, while a restart that names no
             // request goes through and starts the next one with the mark cleared. A second claim
             // is refused without a log line.
             l.claimCancelFor(l.requestNumber());
         }},
        {"ended, event 2",
         [](Life& l) {
             // No road, so nothing but the posted event 2 stands between this state and "free".
             // With a road the event-mode completion would lead to the same state and the road
             // would simply run on, as the rows from "taken, road" show.
             l.take(false);
             // In event mode the clean-up is only recorded: attempt=1, the cancel undecided, for
             // request 1. The share is settled when event 2 takes the record, since another
             // request may be taken in the meantime. A second completion in event mode posts event
             // 2 again for the same request; one without event mode is refused here.
             l.complete(true);
         }},
        // Another client's session, or the agent's own, ended.
        {"ended, event 2, no attempt", [](Life& l) { l.complete(true); }},
        // The user cancelled the request before the agent ended it.
        {"ended, event 2, cancelled",
         [](Life& l) {
             // Same path as the start before it except for the mark in the middle. Comparing the
             // two blocks shows what the mark does to the share: "taken for it" there, "taken
             // before" here, for event 2, for the tunnel wait and for the loop's end alike.
             l.take(false);
             // The claim without a number marks whatever is current. It would also succeed with no
             // request at all, as the row "free / cancel" shows, and it is refused only if the
             // mark is already set.
             l.claimCancel();
             // The completion keeps the mark, and the state column goes on showing "cancelled 1".
             // Event 2 will then find that somebody else has the cancel, so the attempt is not
             // cancelled a second time on its account.
             l.complete(true);
         }},
        {"ended, event 2, next taken",
         [](Life& l) {
             // Request 1, the one that is about to end. Its number is what the pending record
             // holds on to while a newer request runs.
             l.take(false);
             // Leaves event 2 pending for request 1. Without event mode the thread would be
             // cleaning up at this point, and the take that follows would be refused as ending.
             l.complete(true);
             // Becomes request 2 while the end of request 1 still waits. Event 2 for 1 now gives
             // "cancel left to the next" and leads to "taken", not to "free", and the cancel mark
             // stays unset, because setting it would look like a cancel of request 2. Event 2 or a
             // tunnel wait that names request 2 is refused.
             l.take(false);
         }},
        // The next request ended too before event 2 ran: two events 2 are
        // queued, the pending clean-up is the later end's.
        {"ended, event 2, next ended too",
         [](Life& l) {
             // Two requests are taken and ended in turn with no event 2 run between them. The
             // state's name is the same as after a single end; the difference is in the numbers,
             // with the pending record and the latest request both at 2.
             l.take(false);
             // Records the end of request 1. This record does not last: the completion two steps
             // later writes over it.
             l.complete(true);
             // Accepted because a pending event 2 does not block a take. The new request is
             // active, which is what lets the next completion end it and not merely repeat the
             // first end.
             l.take(false);
             // Moves the pending record on to request 2. Of the two events 2 now posted, the one
             // for request 1 is refused with "the pending end is request 2's", and the one for
             // request 2 takes the clean-up. So there is one clean-up, whichever event arrives
             // first.
             l.complete(true);
         }},
        {"ended, road",
         [](Life& l) {
             // The road is counted by the take itself, so there is no moment at which the request
             // is active and its road not yet known. A completion in such a gap would find no road
             // and clean up under the road's feet.
             l.take(true);
             // Without event mode and with a road running, the clean-up waits for that road. The
             // share is decided right here, "taken for it", and the mark is set, in contrast to
             // event mode, where both wait for event 2. From here new takes and roads are refused
             // as ending, and the last road's end hands out the clean-up.
             l.complete(false);
         }},
        {"ended, road, cancelled",
         [](Life& l) {
             // A road again, so that the completion leaves the clean-up to it. The block differs
             // from the previous one only through the mark.
             l.take(true);
             // Claimed before the end, so the completion finds the mark set and records "taken
             // before". The road that cleans up later then knows that the cancel is in other
             // hands.
             l.claimCancel();
             // From here the tunnel wait can take the ended attempt before the road is done. It
             // gets attempt=1 and "taken before", and the record keeps attempt=0, so the road's
             // own clean-up will not handle the attempt again. The state remains "ended, left to
             // the road", since the road has yet to leave.
             l.complete(false);
         }},
        {"cleaning up",
         [](Life& l) {
             // No road this time. That is what makes the completing thread the one to clean up, as
             // there is nobody it could leave the work to.
             l.take(false);
             // The clean-up has been handed out through the return value, so the pending record is
             // empty. The roads column says 1 although nobody entered a road: the clean-up counts
             // as one until it reports its end. A road's end is refused meanwhile; only the
             // clean-up's own end leads to "free" and brings the count to 0.
             l.complete(false);
         }},
        // A quarantined request's end: the reconnect and the agent's
        // session wait for event 2's handler; then the same after it took
        // them, so that a second take finds nothing.
        {"ended, event 2, reconnect and session left",
         [](Life& l) {
             // The request during which both marks are set. They would survive a take as well, but
             // here they belong to the request that is about to end.
             l.take(false);
             // Set before the completion, as it would be with a session opened while the request
             // ran. The completion does not touch the mark, so it is still there for event 2's
             // handler.
             l.setAgentConnectSessionOpen(true);
             // The second mark, independent of the first. The rows show that taking the reconnect
             // leaves "session 1", and taking the session leaves "quarantined 1".
             l.setQuarantinedReconnect(true);
             // Neither the completion nor the clean-up taken by event 2 removes the marks: the row
             // for event 2 still ends in "quarantined 1 session 1". The handler has to take each
             // of them itself, apart from the clean-up.
             l.complete(true);
         }},
        {"ended, event 2, reconnect and session taken",
         [](Life& l) {
             // Repeats the path of the start above and goes two steps further, so that its rows
             // can show what a second asker gets.
             l.take(false);
             // Must be set for the take at the end to have something to remove. Without it the
             // block would show the same final state and prove nothing about the take.
             l.setAgentConnectSessionOpen(true);
             // As above, set so that the take below really takes a mark and is not just answered
             // with nothing.
             l.setQuarantinedReconnect(true);
             // The completion comes before the two takes, the order in which event 2's handler
             // would meet them: first the end, then the marks it left.
             l.complete(true);
             // Takes the mark and clears it in one step. With two askers only the first gets the
             // answer true, so a single reconnect follows. Asking and clearing in two steps would
             // let both of them see the mark.
             l.takeQuarantinedReconnect();
             // Likewise for the session, so that it is released once. After this the block's rows
             // show "quarantined 0 session 0" and "nothing" for both takes, while the pending
             // clean-up for request 1 is untouched: taking the marks does not use up event 2.
             l.takeAgentConnectSession();
         }},
        {"loop ended", [](Life& l) { l.endConnectLoop(); }},
        {"loop ended, taken, road",
         [](Life& l) {
             // The loop's end comes first. With an event 2 pending it would return that clean-up;
             // on a free life it only records that nothing will run events any more. A second
             // loop's end is refused with a warning, which this block and the one before both
             // show.
             l.endConnectLoop();
             // A take is accepted without the loop. What changes is the completion: even in event
             // mode it does not post event 2, as nothing would run it, but leaves the clean-up to
             // this road. In the block before, with no road, the completing thread cleans up
             // itself.
             l.take(true);
         }},
    };
    // As with the steps, a reference to the list that lives on until the program ends.
    return starts;
}

}  // namespace

// Each row: from a state, one step; what it left to do, and the whole state
// it leads to. Among them the faults once found in this life: a completion
// after the connect loop ended was posted as event 2 that nothing ran, or
// the loop's end left a posted event 2 unrun; a take did not count its
// road; a connect while a clean-up was pending on a road was taken (and its
// attempt cleaned up with the ended one's); the ended attempt was taken
// twice (by the tunnel wait and event 2: the pending record shows it); an
// answer's road entered while the request its screen was shown for had
// ended and event 2 was pending (the answer reached the gateway); event 2
// decided that a request was taken since the end in one hold and took the
// cancel mark in another (the share now comes out of the step itself); a
// road's late failure ended whichever request was taken by then; event 2
// and the tunnel wait took whatever end was pending, another request's too
// (each now names its request, and another's end is refused); a completion
// told its request ended a request taken since; a completion before the
// connect loop existed posted an event 2 that nothing ran, and left the end
// pending.
TEST(ConnectRequestLifeTest, EveryStepFromEveryState)
{
    // start / step => what it left to do => the whole state after it => its logs.
    // With VPN_PRINT_LIFE_TABLE set the test prints its rows (GoldenRows.h).
    // clang-format off
    const std::vector<std::string> golden = {
        "free / take => taken => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request taken: free -> taken",
        "free / take with road => taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request taken: free -> taken",
        "free / hand over => taken => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: free -> taken",
        "free / hand over with road => taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: free -> taken",
        "free / hand over its own => taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: free -> taken",
        "free / clear => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request new tunnel group refused while free (0 roads)",
        "free / end => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while free (0 roads)",
        "free / end its own => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while free (0 roads)",
        "free / end an older one => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while free (0 roads)",
        "free / complete (event mode) => event 2 on the connect thread for 0 => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: free -> ended, event 2 pending",
        "free / complete => here: clean-up attempt=0 cancel taken for it for 0 => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 0 | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, cleaned up here: free -> cleaning up",
        "free / complete its own (event mode) => event 2 on the connect thread for 0 => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: free -> ended, event 2 pending",
        "free / complete an older one (event mode) => superseded => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion for request 1 refused: the latest request is 0",
        "free / complete its own => here: clean-up attempt=0 cancel taken for it for 0 => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 0 | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, cleaned up here: free -> cleaning up",
        "free / complete an older one => superseded => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion for request 1 refused: the latest request is 0",
        "free / complete before the loop (event mode) => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completion before the connect loop: nothing posted while free",
        "free / enter road => entered => free | pending attempt=0 cancel undecided for 0 | roads 1 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "free / enter answer road => entered => free | pending attempt=0 cancel undecided for 0 | roads 1 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "free / leave road => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request road's end refused while free (0 roads)",
        "free / clean-up done => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request clean-up's end refused while free (0 roads)",
        "free / event 2 => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request event 2's clean-up refused while free (0 roads)",
        "free / event 2 of another end => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request event 2's clean-up refused while free (0 roads)",
        "free / event 2 of the latest taken => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request event 2's clean-up refused while free (0 roads)",
        "free / tunnel wait => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel wait's take refused while free (0 roads)",
        "free / tunnel wait of another end => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel wait's take refused while free (0 roads)",
        "free / tunnel wait of the latest taken => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel wait's take refused while free (0 roads)",
        "free / loop ends => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect loop ended while free",
        "free / cancel => mark taken => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "free / cancel its own => none active => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancelled refused while free (0 roads)",
        "free / cancel an older one => none active => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancelled refused while free (0 roads)",
        "free / cancel's mark for its own => mark taken => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "free / cancel's mark for an older one => mark taken => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "free / clear its own at tunnel start => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel started refused while free (0 roads)",
        "free / clear an older one at tunnel start => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel started refused while free (0 roads)",
        "free / cancel mark cleared => cleared => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "free / request failed => marked => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 1 quarantined 0 session 0 | refusal none",
        "free / reconnect quarantined => marked => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 1 session 0 | refusal none",
        "free / take the quarantined reconnect => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "free / agent's session opened => marked => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 1 | refusal none",
        "free / take the agent's session => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "taken / take => refused: active => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request take refused while taken (0 roads)",
        "taken / take with road => refused: active => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request take refused while taken (0 roads)",
        "taken / hand over => taken => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: taken -> taken",
        "taken / hand over with road => taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: taken -> taken",
        "taken / hand over its own => taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: taken -> taken",
        "taken / clear => cleared => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request new tunnel group: taken -> free",
        "taken / end => ended => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request failed: taken -> free",
        "taken / end its own => ended => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request failed: taken -> free",
        "taken / end an older one => refused => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request failed refused while taken (0 roads)",
        "taken / complete (event mode) => event 2 on the connect thread for 1 => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: taken -> ended, event 2 pending",
        "taken / complete => here: clean-up attempt=1 cancel taken for it for 1 => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, cleaned up here: taken -> cleaning up",
        "taken / complete its own (event mode) => event 2 on the connect thread for 1 => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: taken -> ended, event 2 pending",
        "taken / complete an older one (event mode) => superseded => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request completion for request 2 refused: the latest request is 1",
        "taken / complete its own => here: clean-up attempt=1 cancel taken for it for 1 => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, cleaned up here: taken -> cleaning up",
        "taken / complete an older one => superseded => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request completion for request 2 refused: the latest request is 1",
        "taken / complete before the loop (event mode) => refused => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request completion before the connect loop: nothing posted while taken",
        "taken / enter road => entered => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "taken / enter answer road => entered => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "taken / leave road => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request road's end refused while taken (0 roads)",
        "taken / clean-up done => refused => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request clean-up's end refused while taken (0 roads)",
        "taken / event 2 => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request event 2's clean-up refused while taken (0 roads)",
        "taken / event 2 of another end => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request event 2's clean-up refused while taken (0 roads)",
        "taken / event 2 of the latest taken => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request event 2's clean-up refused while taken (0 roads)",
        "taken / tunnel wait => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel wait's take refused while taken (0 roads)",
        "taken / tunnel wait of another end => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel wait's take refused while taken (0 roads)",
        "taken / tunnel wait of the latest taken => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel wait's take refused while taken (0 roads)",
        "taken / loop ends => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect loop ended while taken",
        "taken / cancel => mark taken => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active",
        "taken / cancel its own => ended => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request cancelled: taken -> free",
        "taken / cancel an older one => refused: superseded => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request cancel for request 0 refused: request 1 was taken since",
        "taken / cancel's mark for its own => mark taken => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active",
        "taken / cancel's mark for an older one => refused => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request cancel's mark for request 0 refused: request 1 was taken since",
        "taken / clear its own at tunnel start => cleared => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request tunnel started: taken -> free",
        "taken / clear an older one at tunnel start => refused => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel started refused while taken (0 roads)",
        "taken / cancel mark cleared => cleared => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "taken / request failed => marked => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 1 quarantined 0 session 0 | refusal active",
        "taken / reconnect quarantined => marked => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 1 session 0 | refusal active",
        "taken / take the quarantined reconnect => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "taken / agent's session opened => marked => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 1 | refusal active",
        "taken / take the agent's session => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "taken, road / take => refused: active => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request take refused while taken (1 roads)",
        "taken, road / take with road => refused: active => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request take refused while taken (1 roads)",
        "taken, road / hand over => taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: taken -> taken",
        "taken, road / hand over with road => taken => taken | pending attempt=0 cancel undecided for 0 | roads 2 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: taken -> taken",
        "taken, road / hand over its own => taken => taken | pending attempt=0 cancel undecided for 0 | roads 2 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: taken -> taken",
        "taken, road / clear => cleared => free | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request new tunnel group: taken -> free",
        "taken, road / end => ended => free | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request failed: taken -> free",
        "taken, road / end its own => ended => free | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request failed: taken -> free",
        "taken, road / end an older one => refused => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request failed refused while taken (1 roads)",
        "taken, road / complete (event mode) => event 2 on the connect thread for 1 => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 1 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: taken -> ended, event 2 pending",
        "taken, road / complete => left to the road, its waits ended => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, left to the road: taken -> ended, left to the road",
        "taken, road / complete its own (event mode) => event 2 on the connect thread for 1 => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 1 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: taken -> ended, event 2 pending",
        "taken, road / complete an older one (event mode) => superseded => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request completion for request 2 refused: the latest request is 1",
        "taken, road / complete its own => left to the road, its waits ended => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, left to the road: taken -> ended, left to the road",
        "taken, road / complete an older one => superseded => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request completion for request 2 refused: the latest request is 1",
        "taken, road / complete before the loop (event mode) => refused => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request completion before the connect loop: nothing posted while taken",
        "taken, road / enter road => entered => taken | pending attempt=0 cancel undecided for 0 | roads 2 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "taken, road / enter answer road => entered => taken | pending attempt=0 cancel undecided for 0 | roads 2 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "taken, road / leave road => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "taken, road / clean-up done => refused => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request clean-up's end refused while taken (1 roads)",
        "taken, road / event 2 => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request event 2's clean-up refused while taken (1 roads)",
        "taken, road / event 2 of another end => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request event 2's clean-up refused while taken (1 roads)",
        "taken, road / event 2 of the latest taken => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request event 2's clean-up refused while taken (1 roads)",
        "taken, road / tunnel wait => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel wait's take refused while taken (1 roads)",
        "taken, road / tunnel wait of another end => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel wait's take refused while taken (1 roads)",
        "taken, road / tunnel wait of the latest taken => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel wait's take refused while taken (1 roads)",
        "taken, road / loop ends => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect loop ended while taken",
        "taken, road / cancel => mark taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active",
        "taken, road / cancel its own => ended => free | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request cancelled: taken -> free",
        "taken, road / cancel an older one => refused: superseded => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request cancel for request 0 refused: request 1 was taken since",
        "taken, road / cancel's mark for its own => mark taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active",
        "taken, road / cancel's mark for an older one => refused => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request cancel's mark for request 0 refused: request 1 was taken since",
        "taken, road / clear its own at tunnel start => cleared => free | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request tunnel started: taken -> free",
        "taken, road / clear an older one at tunnel start => refused => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel started refused while taken (1 roads)",
        "taken, road / cancel mark cleared => cleared => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "taken, road / request failed => marked => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 1 quarantined 0 session 0 | refusal active",
        "taken, road / reconnect quarantined => marked => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 1 session 0 | refusal active",
        "taken, road / take the quarantined reconnect => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "taken, road / agent's session opened => marked => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 1 | refusal active",
        "taken, road / take the agent's session => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "taken, cancelled / take => refused: active => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request take refused while taken (0 roads)",
        "taken, cancelled / take with road => refused: active => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request take refused while taken (0 roads)",
        "taken, cancelled / hand over => taken => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: taken -> taken",
        "taken, cancelled / hand over with road => taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: taken -> taken",
        "taken, cancelled / hand over its own => refused: not its own => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request restart for request 1 refused: it was cancelled",
        "taken, cancelled / clear => cleared => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request new tunnel group: taken -> free",
        "taken, cancelled / end => ended => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request failed: taken -> free",
        "taken, cancelled / end its own => ended => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request failed: taken -> free",
        "taken, cancelled / end an older one => refused => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request failed refused while taken (0 roads)",
        "taken, cancelled / complete (event mode) => event 2 on the connect thread for 1 => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: taken -> ended, event 2 pending",
        "taken, cancelled / complete => here: clean-up attempt=1 cancel taken before for 1 => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, cleaned up here: taken -> cleaning up",
        "taken, cancelled / complete its own (event mode) => event 2 on the connect thread for 1 => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: taken -> ended, event 2 pending",
        "taken, cancelled / complete an older one (event mode) => superseded => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request completion for request 2 refused: the latest request is 1",
        "taken, cancelled / complete its own => here: clean-up attempt=1 cancel taken before for 1 => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, cleaned up here: taken -> cleaning up",
        "taken, cancelled / complete an older one => superseded => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request completion for request 2 refused: the latest request is 1",
        "taken, cancelled / complete before the loop (event mode) => refused => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log I Connect request completion before the connect loop: nothing posted while taken",
        "taken, cancelled / enter road => entered => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active",
        "taken, cancelled / enter answer road => entered => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active",
        "taken, cancelled / leave road => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request road's end refused while taken (0 roads)",
        "taken, cancelled / clean-up done => refused => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request clean-up's end refused while taken (0 roads)",
        "taken, cancelled / event 2 => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request event 2's clean-up refused while taken (0 roads)",
        "taken, cancelled / event 2 of another end => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request event 2's clean-up refused while taken (0 roads)",
        "taken, cancelled / event 2 of the latest taken => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request event 2's clean-up refused while taken (0 roads)",
        "taken, cancelled / tunnel wait => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel wait's take refused while taken (0 roads)",
        "taken, cancelled / tunnel wait of another end => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel wait's take refused while taken (0 roads)",
        "taken, cancelled / tunnel wait of the latest taken => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel wait's take refused while taken (0 roads)",
        "taken, cancelled / loop ends => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log I Connect loop ended while taken",
        "taken, cancelled / cancel => refused => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active",
        "taken, cancelled / cancel its own => ended => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request cancelled: taken -> free",
        "taken, cancelled / cancel an older one => refused: superseded => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request cancel for request 0 refused: request 1 was taken since",
        "taken, cancelled / cancel's mark for its own => refused => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active",
        "taken, cancelled / cancel's mark for an older one => refused => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request cancel's mark for request 0 refused: request 1 was taken since",
        "taken, cancelled / clear its own at tunnel start => cleared => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request tunnel started: taken -> free",
        "taken, cancelled / clear an older one at tunnel start => refused => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel started refused while taken (0 roads)",
        "taken, cancelled / cancel mark cleared => cleared => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "taken, cancelled / request failed => marked => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 1 quarantined 0 session 0 | refusal active",
        "taken, cancelled / reconnect quarantined => marked => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 1 session 0 | refusal active",
        "taken, cancelled / take the quarantined reconnect => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active",
        "taken, cancelled / agent's session opened => marked => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 1 | refusal active",
        "taken, cancelled / take the agent's session => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active",
        "ended, event 2 / take => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request taken: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2 / take with road => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 1 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request taken: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2 / hand over => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2 / hand over with road => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 1 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2 / hand over its own => refused: not its own => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request restart for request 1 refused: it has ended",
        "ended, event 2 / clear => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request new tunnel group refused while ended, event 2 pending (0 roads)",
        "ended, event 2 / end => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2 / end its own => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2 / end an older one => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2 / complete (event mode) => event 2 on the connect thread for 1 => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: ended, event 2 pending -> ended, event 2 pending",
        "ended, event 2 / complete => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion refused while ended, event 2 pending (0 roads)",
        "ended, event 2 / complete its own (event mode) => event 2 on the connect thread for 1 => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: ended, event 2 pending -> ended, event 2 pending",
        "ended, event 2 / complete an older one (event mode) => superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion for request 2 refused: the latest request is 1",
        "ended, event 2 / complete its own => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion refused while ended, event 2 pending (0 roads)",
        "ended, event 2 / complete an older one => superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion for request 2 refused: the latest request is 1",
        "ended, event 2 / complete before the loop (event mode) => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completion before the connect loop: nothing posted while ended, event 2 pending",
        "ended, event 2 / enter road => entered => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 1 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2 / enter answer road => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request answer's road refused while ended, event 2 pending (0 roads)",
        "ended, event 2 / leave road => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request road's end refused while ended, event 2 pending (0 roads)",
        "ended, event 2 / clean-up done => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request clean-up's end refused while ended, event 2 pending (0 roads)",
        "ended, event 2 / event 2 => clean-up attempt=1 cancel taken for it for 1 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request clean-up begun by event 2: ended, event 2 pending -> free",
        "ended, event 2 / event 2 of another end => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request event 2's clean-up for request 0 refused: the pending end is request 1's",
        "ended, event 2 / event 2 of the latest taken => clean-up attempt=1 cancel taken for it for 1 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request clean-up begun by event 2: ended, event 2 pending -> free",
        "ended, event 2 / tunnel wait => clean-up attempt=1 cancel taken for it for 1 => ended, event 2 pending | pending attempt=0 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request's ended attempt taken by the tunnel wait (cancel taken for it)",
        "ended, event 2 / tunnel wait of another end => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel wait's take for request 0 refused: the pending end is request 1's",
        "ended, event 2 / tunnel wait of the latest taken => clean-up attempt=1 cancel taken for it for 1 => ended, event 2 pending | pending attempt=0 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request's ended attempt taken by the tunnel wait (cancel taken for it)",
        "ended, event 2 / loop ends => clean-up attempt=1 cancel taken for it for 1 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect loop ended while ended, event 2 pending => log I Connect request clean-up left by the loop: ended, event 2 pending -> free",
        "ended, event 2 / cancel => mark taken => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2 / cancel its own => none active => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancelled refused while ended, event 2 pending (0 roads)",
        "ended, event 2 / cancel an older one => refused: superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancel for request 0 refused: request 1 was taken since",
        "ended, event 2 / cancel's mark for its own => mark taken => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2 / cancel's mark for an older one => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancel's mark for request 0 refused: request 1 was taken since",
        "ended, event 2 / clear its own at tunnel start => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel started refused while ended, event 2 pending (0 roads)",
        "ended, event 2 / clear an older one at tunnel start => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel started refused while ended, event 2 pending (0 roads)",
        "ended, event 2 / cancel mark cleared => cleared => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2 / request failed => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 1 quarantined 0 session 0 | refusal none",
        "ended, event 2 / reconnect quarantined => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 0 | refusal none",
        "ended, event 2 / take the quarantined reconnect => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2 / agent's session opened => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 1 | refusal none",
        "ended, event 2 / take the agent's session => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, no attempt / take => taken => ended, event 2 pending, next taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request taken: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, no attempt / take with road => taken => ended, event 2 pending, next taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request taken: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, no attempt / hand over => taken => ended, event 2 pending, next taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, no attempt / hand over with road => taken => ended, event 2 pending, next taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, no attempt / hand over its own => taken => ended, event 2 pending, next taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, no attempt / clear => refused => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request new tunnel group refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / end => refused => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / end its own => refused => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / end an older one => refused => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / complete (event mode) => event 2 on the connect thread for 0 => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: ended, event 2 pending -> ended, event 2 pending",
        "ended, event 2, no attempt / complete => refused => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / complete its own (event mode) => event 2 on the connect thread for 0 => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: ended, event 2 pending -> ended, event 2 pending",
        "ended, event 2, no attempt / complete an older one (event mode) => superseded => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion for request 1 refused: the latest request is 0",
        "ended, event 2, no attempt / complete its own => refused => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / complete an older one => superseded => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion for request 1 refused: the latest request is 0",
        "ended, event 2, no attempt / complete before the loop (event mode) => refused => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completion before the connect loop: nothing posted while ended, event 2 pending",
        "ended, event 2, no attempt / enter road => entered => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 1 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, no attempt / enter answer road => entered => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 1 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, no attempt / leave road => nothing => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request road's end refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / clean-up done => refused => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request clean-up's end refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / event 2 => clean-up attempt=0 cancel not its own for 0 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request clean-up begun by event 2: ended, event 2 pending -> free",
        "ended, event 2, no attempt / event 2 of another end => nothing => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request event 2's clean-up for request 1 refused: the pending end is request 0's",
        "ended, event 2, no attempt / event 2 of the latest taken => clean-up attempt=0 cancel not its own for 0 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request clean-up begun by event 2: ended, event 2 pending -> free",
        "ended, event 2, no attempt / tunnel wait => nothing => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel wait's take refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / tunnel wait of another end => nothing => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel wait's take refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / tunnel wait of the latest taken => nothing => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel wait's take refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / loop ends => clean-up attempt=0 cancel not its own for 0 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect loop ended while ended, event 2 pending => log I Connect request clean-up left by the loop: ended, event 2 pending -> free",
        "ended, event 2, no attempt / cancel => mark taken => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, no attempt / cancel its own => none active => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancelled refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / cancel an older one => none active => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancelled refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / cancel's mark for its own => mark taken => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, no attempt / cancel's mark for an older one => mark taken => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, no attempt / clear its own at tunnel start => refused => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel started refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / clear an older one at tunnel start => refused => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel started refused while ended, event 2 pending (0 roads)",
        "ended, event 2, no attempt / cancel mark cleared => cleared => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, no attempt / request failed => marked => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 1 quarantined 0 session 0 | refusal none",
        "ended, event 2, no attempt / reconnect quarantined => marked => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 1 session 0 | refusal none",
        "ended, event 2, no attempt / take the quarantined reconnect => nothing => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, no attempt / agent's session opened => marked => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 1 | refusal none",
        "ended, event 2, no attempt / take the agent's session => nothing => ended, event 2 pending | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, cancelled / take => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request taken: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, cancelled / take with road => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 1 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request taken: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, cancelled / hand over => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, cancelled / hand over with road => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 1 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, cancelled / hand over its own => refused: not its own => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request restart for request 1 refused: it has ended",
        "ended, event 2, cancelled / clear => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request new tunnel group refused while ended, event 2 pending (0 roads)",
        "ended, event 2, cancelled / end => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, cancelled / end its own => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, cancelled / end an older one => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, cancelled / complete (event mode) => event 2 on the connect thread for 1 => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: ended, event 2 pending -> ended, event 2 pending",
        "ended, event 2, cancelled / complete => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion refused while ended, event 2 pending (0 roads)",
        "ended, event 2, cancelled / complete its own (event mode) => event 2 on the connect thread for 1 => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: ended, event 2 pending -> ended, event 2 pending",
        "ended, event 2, cancelled / complete an older one (event mode) => superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion for request 2 refused: the latest request is 1",
        "ended, event 2, cancelled / complete its own => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion refused while ended, event 2 pending (0 roads)",
        "ended, event 2, cancelled / complete an older one => superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion for request 2 refused: the latest request is 1",
        "ended, event 2, cancelled / complete before the loop (event mode) => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completion before the connect loop: nothing posted while ended, event 2 pending",
        "ended, event 2, cancelled / enter road => entered => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, cancelled / enter answer road => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request answer's road refused while ended, event 2 pending (0 roads)",
        "ended, event 2, cancelled / leave road => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request road's end refused while ended, event 2 pending (0 roads)",
        "ended, event 2, cancelled / clean-up done => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request clean-up's end refused while ended, event 2 pending (0 roads)",
        "ended, event 2, cancelled / event 2 => clean-up attempt=1 cancel taken before for 1 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request clean-up begun by event 2: ended, event 2 pending -> free",
        "ended, event 2, cancelled / event 2 of another end => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request event 2's clean-up for request 0 refused: the pending end is request 1's",
        "ended, event 2, cancelled / event 2 of the latest taken => clean-up attempt=1 cancel taken before for 1 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request clean-up begun by event 2: ended, event 2 pending -> free",
        "ended, event 2, cancelled / tunnel wait => clean-up attempt=1 cancel taken before for 1 => ended, event 2 pending | pending attempt=0 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request's ended attempt taken by the tunnel wait (cancel taken before)",
        "ended, event 2, cancelled / tunnel wait of another end => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel wait's take for request 0 refused: the pending end is request 1's",
        "ended, event 2, cancelled / tunnel wait of the latest taken => clean-up attempt=1 cancel taken before for 1 => ended, event 2 pending | pending attempt=0 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request's ended attempt taken by the tunnel wait (cancel taken before)",
        "ended, event 2, cancelled / loop ends => clean-up attempt=1 cancel taken before for 1 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect loop ended while ended, event 2 pending => log I Connect request clean-up left by the loop: ended, event 2 pending -> free",
        "ended, event 2, cancelled / cancel => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, cancelled / cancel its own => none active => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancelled refused while ended, event 2 pending (0 roads)",
        "ended, event 2, cancelled / cancel an older one => refused: superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancel for request 0 refused: request 1 was taken since",
        "ended, event 2, cancelled / cancel's mark for its own => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, cancelled / cancel's mark for an older one => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancel's mark for request 0 refused: request 1 was taken since",
        "ended, event 2, cancelled / clear its own at tunnel start => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel started refused while ended, event 2 pending (0 roads)",
        "ended, event 2, cancelled / clear an older one at tunnel start => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel started refused while ended, event 2 pending (0 roads)",
        "ended, event 2, cancelled / cancel mark cleared => cleared => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, cancelled / request failed => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 1 quarantined 0 session 0 | refusal none",
        "ended, event 2, cancelled / reconnect quarantined => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 1 session 0 | refusal none",
        "ended, event 2, cancelled / take the quarantined reconnect => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, cancelled / agent's session opened => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 1 | refusal none",
        "ended, event 2, cancelled / take the agent's session => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, next taken / take => refused: active => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request take refused while ended, event 2 pending, next taken (0 roads)",
        "ended, event 2, next taken / take with road => refused: active => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request take refused while ended, event 2 pending, next taken (0 roads)",
        "ended, event 2, next taken / hand over => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 3 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: ended, event 2 pending, next taken -> ended, event 2 pending, next taken",
        "ended, event 2, next taken / hand over with road => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 1 | request 3 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: ended, event 2 pending, next taken -> ended, event 2 pending, next taken",
        "ended, event 2, next taken / hand over its own => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 1 | request 3 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: ended, event 2 pending, next taken -> ended, event 2 pending, next taken",
        "ended, event 2, next taken / clear => cleared => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request new tunnel group: ended, event 2 pending, next taken -> ended, event 2 pending",
        "ended, event 2, next taken / end => ended => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request failed: ended, event 2 pending, next taken -> ended, event 2 pending",
        "ended, event 2, next taken / end its own => ended => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request failed: ended, event 2 pending, next taken -> ended, event 2 pending",
        "ended, event 2, next taken / end an older one => refused => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request failed refused while ended, event 2 pending, next taken (0 roads)",
        "ended, event 2, next taken / complete (event mode) => event 2 on the connect thread for 2 => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: ended, event 2 pending, next taken -> ended, event 2 pending",
        "ended, event 2, next taken / complete => refused => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request completion refused while ended, event 2 pending, next taken (0 roads)",
        "ended, event 2, next taken / complete its own (event mode) => event 2 on the connect thread for 2 => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: ended, event 2 pending, next taken -> ended, event 2 pending",
        "ended, event 2, next taken / complete an older one (event mode) => superseded => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request completion for request 1 refused: the latest request is 2",
        "ended, event 2, next taken / complete its own => refused => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request completion refused while ended, event 2 pending, next taken (0 roads)",
        "ended, event 2, next taken / complete an older one => superseded => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request completion for request 1 refused: the latest request is 2",
        "ended, event 2, next taken / complete before the loop (event mode) => refused => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request completion before the connect loop: nothing posted while ended, event 2 pending, next taken",
        "ended, event 2, next taken / enter road => entered => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 1 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "ended, event 2, next taken / enter answer road => entered => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 1 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "ended, event 2, next taken / leave road => nothing => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request road's end refused while ended, event 2 pending, next taken (0 roads)",
        "ended, event 2, next taken / clean-up done => refused => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request clean-up's end refused while ended, event 2 pending, next taken (0 roads)",
        "ended, event 2, next taken / event 2 => clean-up attempt=1 cancel left to the next for 1 => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request clean-up begun by event 2: ended, event 2 pending, next taken -> taken",
        "ended, event 2, next taken / event 2 of another end => nothing => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request event 2's clean-up for request 0 refused: the pending end is request 1's",
        "ended, event 2, next taken / event 2 of the latest taken => nothing => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request event 2's clean-up for request 2 refused: the pending end is request 1's",
        "ended, event 2, next taken / tunnel wait => clean-up attempt=1 cancel left to the next for 1 => ended, event 2 pending, next taken | pending attempt=0 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request's ended attempt taken by the tunnel wait (cancel left to the next)",
        "ended, event 2, next taken / tunnel wait of another end => nothing => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel wait's take for request 0 refused: the pending end is request 1's",
        "ended, event 2, next taken / tunnel wait of the latest taken => nothing => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel wait's take for request 2 refused: the pending end is request 1's",
        "ended, event 2, next taken / loop ends => clean-up attempt=1 cancel left to the next for 1 => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 2 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect loop ended while ended, event 2 pending, next taken => log I Connect request clean-up left by the loop: ended, event 2 pending, next taken -> taken",
        "ended, event 2, next taken / cancel => mark taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active",
        "ended, event 2, next taken / cancel its own => ended => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request cancelled: ended, event 2 pending, next taken -> ended, event 2 pending",
        "ended, event 2, next taken / cancel an older one => refused: superseded => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request cancel for request 1 refused: request 2 was taken since",
        "ended, event 2, next taken / cancel's mark for its own => mark taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal active",
        "ended, event 2, next taken / cancel's mark for an older one => refused => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request cancel's mark for request 1 refused: request 2 was taken since",
        "ended, event 2, next taken / clear its own at tunnel start => cleared => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request tunnel started: ended, event 2 pending, next taken -> ended, event 2 pending",
        "ended, event 2, next taken / clear an older one at tunnel start => refused => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel started refused while ended, event 2 pending, next taken (0 roads)",
        "ended, event 2, next taken / cancel mark cleared => cleared => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "ended, event 2, next taken / request failed => marked => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 1 quarantined 0 session 0 | refusal active",
        "ended, event 2, next taken / reconnect quarantined => marked => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 1 session 0 | refusal active",
        "ended, event 2, next taken / take the quarantined reconnect => nothing => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "ended, event 2, next taken / agent's session opened => marked => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 1 | refusal active",
        "ended, event 2, next taken / take the agent's session => nothing => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "ended, event 2, next ended too / take => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 2 | roads 0 | request 3 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request taken: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, next ended too / take with road => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 2 | roads 1 | request 3 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request taken: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, next ended too / hand over => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 2 | roads 0 | request 3 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, next ended too / hand over with road => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 2 | roads 1 | request 3 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, next ended too / hand over its own => refused: not its own => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request restart for request 2 refused: it has ended",
        "ended, event 2, next ended too / clear => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request new tunnel group refused while ended, event 2 pending (0 roads)",
        "ended, event 2, next ended too / end => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, next ended too / end its own => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, next ended too / end an older one => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, next ended too / complete (event mode) => event 2 on the connect thread for 2 => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: ended, event 2 pending -> ended, event 2 pending",
        "ended, event 2, next ended too / complete => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion refused while ended, event 2 pending (0 roads)",
        "ended, event 2, next ended too / complete its own (event mode) => event 2 on the connect thread for 2 => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: ended, event 2 pending -> ended, event 2 pending",
        "ended, event 2, next ended too / complete an older one (event mode) => superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion for request 1 refused: the latest request is 2",
        "ended, event 2, next ended too / complete its own => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion refused while ended, event 2 pending (0 roads)",
        "ended, event 2, next ended too / complete an older one => superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion for request 1 refused: the latest request is 2",
        "ended, event 2, next ended too / complete before the loop (event mode) => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completion before the connect loop: nothing posted while ended, event 2 pending",
        "ended, event 2, next ended too / enter road => entered => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 1 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, next ended too / enter answer road => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request answer's road refused while ended, event 2 pending (0 roads)",
        "ended, event 2, next ended too / leave road => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request road's end refused while ended, event 2 pending (0 roads)",
        "ended, event 2, next ended too / clean-up done => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request clean-up's end refused while ended, event 2 pending (0 roads)",
        "ended, event 2, next ended too / event 2 => clean-up attempt=1 cancel taken for it for 2 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 2 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request clean-up begun by event 2: ended, event 2 pending -> free",
        "ended, event 2, next ended too / event 2 of another end => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request event 2's clean-up for request 1 refused: the pending end is request 2's",
        "ended, event 2, next ended too / event 2 of the latest taken => clean-up attempt=1 cancel taken for it for 2 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 2 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request clean-up begun by event 2: ended, event 2 pending -> free",
        "ended, event 2, next ended too / tunnel wait => clean-up attempt=1 cancel taken for it for 2 => ended, event 2 pending | pending attempt=0 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request's ended attempt taken by the tunnel wait (cancel taken for it)",
        "ended, event 2, next ended too / tunnel wait of another end => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel wait's take for request 1 refused: the pending end is request 2's",
        "ended, event 2, next ended too / tunnel wait of the latest taken => clean-up attempt=1 cancel taken for it for 2 => ended, event 2 pending | pending attempt=0 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request's ended attempt taken by the tunnel wait (cancel taken for it)",
        "ended, event 2, next ended too / loop ends => clean-up attempt=1 cancel taken for it for 2 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 2 over | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect loop ended while ended, event 2 pending => log I Connect request clean-up left by the loop: ended, event 2 pending -> free",
        "ended, event 2, next ended too / cancel => mark taken => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, next ended too / cancel its own => none active => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancelled refused while ended, event 2 pending (0 roads)",
        "ended, event 2, next ended too / cancel an older one => refused: superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancel for request 1 refused: request 2 was taken since",
        "ended, event 2, next ended too / cancel's mark for its own => mark taken => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, next ended too / cancel's mark for an older one => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancel's mark for request 1 refused: request 2 was taken since",
        "ended, event 2, next ended too / clear its own at tunnel start => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel started refused while ended, event 2 pending (0 roads)",
        "ended, event 2, next ended too / clear an older one at tunnel start => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel started refused while ended, event 2 pending (0 roads)",
        "ended, event 2, next ended too / cancel mark cleared => cleared => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, next ended too / request failed => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 1 quarantined 0 session 0 | refusal none",
        "ended, event 2, next ended too / reconnect quarantined => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 1 session 0 | refusal none",
        "ended, event 2, next ended too / take the quarantined reconnect => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, next ended too / agent's session opened => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 1 | refusal none",
        "ended, event 2, next ended too / take the agent's session => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 2 | roads 0 | request 2 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, road / take => refused: ending => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request take refused while ended, left to the road (1 roads)",
        "ended, road / take with road => refused: ending => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request take refused while ended, left to the road (1 roads)",
        "ended, road / hand over => refused: ending => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request restart refused while ended, left to the road (1 roads)",
        "ended, road / hand over with road => refused: ending => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request restart refused while ended, left to the road (1 roads)",
        "ended, road / hand over its own => refused: not its own => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request restart for request 1 refused: it has ended",
        "ended, road / clear => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request new tunnel group refused while ended, left to the road (1 roads)",
        "ended, road / end => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request failed refused while ended, left to the road (1 roads)",
        "ended, road / end its own => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request failed refused while ended, left to the road (1 roads)",
        "ended, road / end an older one => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request failed refused while ended, left to the road (1 roads)",
        "ended, road / complete (event mode) => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion refused while ended, left to the road (1 roads)",
        "ended, road / complete => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion refused while ended, left to the road (1 roads)",
        "ended, road / complete its own (event mode) => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion refused while ended, left to the road (1 roads)",
        "ended, road / complete an older one (event mode) => superseded => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion for request 2 refused: the latest request is 1",
        "ended, road / complete its own => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion refused while ended, left to the road (1 roads)",
        "ended, road / complete an older one => superseded => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion for request 2 refused: the latest request is 1",
        "ended, road / complete before the loop (event mode) => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completion before the connect loop: nothing posted while ended, left to the road",
        "ended, road / enter road => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request road refused while ended, left to the road (1 roads)",
        "ended, road / enter answer road => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request answer's road refused while ended, left to the road (1 roads)",
        "ended, road / leave road => clean-up attempt=1 cancel taken for it for 1 => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request clean-up begun on the road's thread: ended, left to the road -> cleaning up",
        "ended, road / clean-up done => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request clean-up's end refused while ended, left to the road (1 roads)",
        "ended, road / event 2 => nothing => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request event 2's clean-up refused while ended, left to the road (1 roads)",
        "ended, road / event 2 of another end => nothing => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request event 2's clean-up refused while ended, left to the road (1 roads)",
        "ended, road / event 2 of the latest taken => nothing => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request event 2's clean-up refused while ended, left to the road (1 roads)",
        "ended, road / tunnel wait => clean-up attempt=1 cancel taken for it for 1 => ended, left to the road | pending attempt=0 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request's ended attempt taken by the tunnel wait (cancel taken for it)",
        "ended, road / tunnel wait of another end => nothing => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request tunnel wait's take for request 0 refused: the pending end is request 1's",
        "ended, road / tunnel wait of the latest taken => clean-up attempt=1 cancel taken for it for 1 => ended, left to the road | pending attempt=0 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request's ended attempt taken by the tunnel wait (cancel taken for it)",
        "ended, road / loop ends => nothing => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect loop ended while ended, left to the road",
        "ended, road / cancel => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending",
        "ended, road / cancel its own => none active => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request cancelled refused while ended, left to the road (1 roads)",
        "ended, road / cancel an older one => refused: superseded => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request cancel for request 0 refused: request 1 was taken since",
        "ended, road / cancel's mark for its own => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending",
        "ended, road / cancel's mark for an older one => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request cancel's mark for request 0 refused: request 1 was taken since",
        "ended, road / clear its own at tunnel start => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request tunnel started refused while ended, left to the road (1 roads)",
        "ended, road / clear an older one at tunnel start => refused => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request tunnel started refused while ended, left to the road (1 roads)",
        "ended, road / cancel mark cleared => cleared => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal ending",
        "ended, road / request failed => marked => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 1 quarantined 0 session 0 | refusal ending",
        "ended, road / reconnect quarantined => marked => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 1 session 0 | refusal ending",
        "ended, road / take the quarantined reconnect => nothing => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending",
        "ended, road / agent's session opened => marked => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 1 | refusal ending",
        "ended, road / take the agent's session => nothing => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending",
        "ended, road, cancelled / take => refused: ending => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request take refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / take with road => refused: ending => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request take refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / hand over => refused: ending => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request restart refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / hand over with road => refused: ending => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request restart refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / hand over its own => refused: not its own => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request restart for request 1 refused: it has ended",
        "ended, road, cancelled / clear => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request new tunnel group refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / end => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request failed refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / end its own => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request failed refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / end an older one => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request failed refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / complete (event mode) => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / complete => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / complete its own (event mode) => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / complete an older one (event mode) => superseded => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion for request 2 refused: the latest request is 1",
        "ended, road, cancelled / complete its own => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / complete an older one => superseded => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion for request 2 refused: the latest request is 1",
        "ended, road, cancelled / complete before the loop (event mode) => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completion before the connect loop: nothing posted while ended, left to the road",
        "ended, road, cancelled / enter road => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request road refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / enter answer road => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request answer's road refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / leave road => clean-up attempt=1 cancel taken before for 1 => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request clean-up begun on the road's thread: ended, left to the road -> cleaning up",
        "ended, road, cancelled / clean-up done => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request clean-up's end refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / event 2 => nothing => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request event 2's clean-up refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / event 2 of another end => nothing => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request event 2's clean-up refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / event 2 of the latest taken => nothing => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request event 2's clean-up refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / tunnel wait => clean-up attempt=1 cancel taken before for 1 => ended, left to the road | pending attempt=0 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request's ended attempt taken by the tunnel wait (cancel taken before)",
        "ended, road, cancelled / tunnel wait of another end => nothing => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request tunnel wait's take for request 0 refused: the pending end is request 1's",
        "ended, road, cancelled / tunnel wait of the latest taken => clean-up attempt=1 cancel taken before for 1 => ended, left to the road | pending attempt=0 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request's ended attempt taken by the tunnel wait (cancel taken before)",
        "ended, road, cancelled / loop ends => nothing => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect loop ended while ended, left to the road",
        "ended, road, cancelled / cancel => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending",
        "ended, road, cancelled / cancel its own => none active => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request cancelled refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / cancel an older one => refused: superseded => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request cancel for request 0 refused: request 1 was taken since",
        "ended, road, cancelled / cancel's mark for its own => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending",
        "ended, road, cancelled / cancel's mark for an older one => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request cancel's mark for request 0 refused: request 1 was taken since",
        "ended, road, cancelled / clear its own at tunnel start => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request tunnel started refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / clear an older one at tunnel start => refused => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request tunnel started refused while ended, left to the road (1 roads)",
        "ended, road, cancelled / cancel mark cleared => cleared => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal ending",
        "ended, road, cancelled / request failed => marked => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 1 quarantined 0 session 0 | refusal ending",
        "ended, road, cancelled / reconnect quarantined => marked => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 1 session 0 | refusal ending",
        "ended, road, cancelled / take the quarantined reconnect => nothing => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending",
        "ended, road, cancelled / agent's session opened => marked => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 1 | refusal ending",
        "ended, road, cancelled / take the agent's session => nothing => ended, left to the road | pending attempt=1 cancel taken before for 1 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending",
        "cleaning up / take => refused: ending => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request take refused while cleaning up (1 roads)",
        "cleaning up / take with road => refused: ending => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request take refused while cleaning up (1 roads)",
        "cleaning up / hand over => refused: ending => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request restart refused while cleaning up (1 roads)",
        "cleaning up / hand over with road => refused: ending => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request restart refused while cleaning up (1 roads)",
        "cleaning up / hand over its own => refused: not its own => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request restart for request 1 refused: it has ended",
        "cleaning up / clear => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request new tunnel group refused while cleaning up (1 roads)",
        "cleaning up / end => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request failed refused while cleaning up (1 roads)",
        "cleaning up / end its own => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request failed refused while cleaning up (1 roads)",
        "cleaning up / end an older one => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request failed refused while cleaning up (1 roads)",
        "cleaning up / complete (event mode) => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion refused while cleaning up (1 roads)",
        "cleaning up / complete => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion refused while cleaning up (1 roads)",
        "cleaning up / complete its own (event mode) => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion refused while cleaning up (1 roads)",
        "cleaning up / complete an older one (event mode) => superseded => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion for request 2 refused: the latest request is 1",
        "cleaning up / complete its own => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion refused while cleaning up (1 roads)",
        "cleaning up / complete an older one => superseded => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request completion for request 2 refused: the latest request is 1",
        "cleaning up / complete before the loop (event mode) => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completion before the connect loop: nothing posted while cleaning up",
        "cleaning up / enter road => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request road refused while cleaning up (1 roads)",
        "cleaning up / enter answer road => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request answer's road refused while cleaning up (1 roads)",
        "cleaning up / leave road => nothing => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request road's end refused while cleaning up (1 roads)",
        "cleaning up / clean-up done => done => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request cleaned up: cleaning up -> free",
        "cleaning up / event 2 => nothing => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request event 2's clean-up refused while cleaning up (1 roads)",
        "cleaning up / event 2 of another end => nothing => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request event 2's clean-up refused while cleaning up (1 roads)",
        "cleaning up / event 2 of the latest taken => nothing => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request event 2's clean-up refused while cleaning up (1 roads)",
        "cleaning up / tunnel wait => nothing => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request tunnel wait's take refused while cleaning up (1 roads)",
        "cleaning up / tunnel wait of another end => nothing => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request tunnel wait's take refused while cleaning up (1 roads)",
        "cleaning up / tunnel wait of the latest taken => nothing => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request tunnel wait's take refused while cleaning up (1 roads)",
        "cleaning up / loop ends => nothing => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect loop ended while cleaning up",
        "cleaning up / cancel => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending",
        "cleaning up / cancel its own => none active => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request cancelled refused while cleaning up (1 roads)",
        "cleaning up / cancel an older one => refused: superseded => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request cancel for request 0 refused: request 1 was taken since",
        "cleaning up / cancel's mark for its own => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending",
        "cleaning up / cancel's mark for an older one => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request cancel's mark for request 0 refused: request 1 was taken since",
        "cleaning up / clear its own at tunnel start => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request tunnel started refused while cleaning up (1 roads)",
        "cleaning up / clear an older one at tunnel start => refused => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log W Connect request tunnel started refused while cleaning up (1 roads)",
        "cleaning up / cancel mark cleared => cleared => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal ending",
        "cleaning up / request failed => marked => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 1 quarantined 0 session 0 | refusal ending",
        "cleaning up / reconnect quarantined => marked => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 1 session 0 | refusal ending",
        "cleaning up / take the quarantined reconnect => nothing => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending",
        "cleaning up / agent's session opened => marked => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 1 | refusal ending",
        "cleaning up / take the agent's session => nothing => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending",
        "ended, event 2, reconnect and session left / take => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal active => log I Connect request taken: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, reconnect and session left / take with road => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 1 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal active => log I Connect request taken: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, reconnect and session left / hand over => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal active => log I Connect request restart: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, reconnect and session left / hand over with road => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 1 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal active => log I Connect request restart: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, reconnect and session left / hand over its own => refused: not its own => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request restart for request 1 refused: it has ended",
        "ended, event 2, reconnect and session left / clear => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request new tunnel group refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session left / end => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session left / end its own => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session left / end an older one => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session left / complete (event mode) => event 2 on the connect thread for 1 => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log I Connect request completed: ended, event 2 pending -> ended, event 2 pending",
        "ended, event 2, reconnect and session left / complete => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request completion refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session left / complete its own (event mode) => event 2 on the connect thread for 1 => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log I Connect request completed: ended, event 2 pending -> ended, event 2 pending",
        "ended, event 2, reconnect and session left / complete an older one (event mode) => superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request completion for request 2 refused: the latest request is 1",
        "ended, event 2, reconnect and session left / complete its own => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request completion refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session left / complete an older one => superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request completion for request 2 refused: the latest request is 1",
        "ended, event 2, reconnect and session left / complete before the loop (event mode) => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log I Connect request completion before the connect loop: nothing posted while ended, event 2 pending",
        "ended, event 2, reconnect and session left / enter road => entered => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 1 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none",
        "ended, event 2, reconnect and session left / enter answer road => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request answer's road refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session left / leave road => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request road's end refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session left / clean-up done => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request clean-up's end refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session left / event 2 => clean-up attempt=1 cancel taken for it for 1 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 1 session 1 | refusal none => log I Connect request clean-up begun by event 2: ended, event 2 pending -> free",
        "ended, event 2, reconnect and session left / event 2 of another end => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request event 2's clean-up for request 0 refused: the pending end is request 1's",
        "ended, event 2, reconnect and session left / event 2 of the latest taken => clean-up attempt=1 cancel taken for it for 1 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 1 session 1 | refusal none => log I Connect request clean-up begun by event 2: ended, event 2 pending -> free",
        "ended, event 2, reconnect and session left / tunnel wait => clean-up attempt=1 cancel taken for it for 1 => ended, event 2 pending | pending attempt=0 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 1 session 1 | refusal none => log I Connect request's ended attempt taken by the tunnel wait (cancel taken for it)",
        "ended, event 2, reconnect and session left / tunnel wait of another end => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request tunnel wait's take for request 0 refused: the pending end is request 1's",
        "ended, event 2, reconnect and session left / tunnel wait of the latest taken => clean-up attempt=1 cancel taken for it for 1 => ended, event 2 pending | pending attempt=0 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 1 session 1 | refusal none => log I Connect request's ended attempt taken by the tunnel wait (cancel taken for it)",
        "ended, event 2, reconnect and session left / loop ends => clean-up attempt=1 cancel taken for it for 1 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop ended | cancelled 1 failed 0 quarantined 1 session 1 | refusal none => log I Connect loop ended while ended, event 2 pending => log I Connect request clean-up left by the loop: ended, event 2 pending -> free",
        "ended, event 2, reconnect and session left / cancel => mark taken => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 1 session 1 | refusal none",
        "ended, event 2, reconnect and session left / cancel its own => none active => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request cancelled refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session left / cancel an older one => refused: superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request cancel for request 0 refused: request 1 was taken since",
        "ended, event 2, reconnect and session left / cancel's mark for its own => mark taken => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 1 session 1 | refusal none",
        "ended, event 2, reconnect and session left / cancel's mark for an older one => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request cancel's mark for request 0 refused: request 1 was taken since",
        "ended, event 2, reconnect and session left / clear its own at tunnel start => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request tunnel started refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session left / clear an older one at tunnel start => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none => log W Connect request tunnel started refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session left / cancel mark cleared => cleared => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none",
        "ended, event 2, reconnect and session left / request failed => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 1 quarantined 1 session 1 | refusal none",
        "ended, event 2, reconnect and session left / reconnect quarantined => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none",
        "ended, event 2, reconnect and session left / take the quarantined reconnect => reconnect => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 1 | refusal none => log I Connect request's quarantined reconnect taken while ended, event 2 pending",
        "ended, event 2, reconnect and session left / agent's session opened => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 1 | refusal none",
        "ended, event 2, reconnect and session left / take the agent's session => release it => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 0 | refusal none => log I Connect request's agent session taken for its release while ended, event 2 pending",
        "ended, event 2, reconnect and session taken / take => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request taken: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, reconnect and session taken / take with road => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 1 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request taken: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, reconnect and session taken / hand over => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 0 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, reconnect and session taken / hand over with road => taken => ended, event 2 pending, next taken | pending attempt=1 cancel undecided for 1 | roads 1 | request 2 active | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: ended, event 2 pending -> ended, event 2 pending, next taken",
        "ended, event 2, reconnect and session taken / hand over its own => refused: not its own => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request restart for request 1 refused: it has ended",
        "ended, event 2, reconnect and session taken / clear => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request new tunnel group refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session taken / end => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session taken / end its own => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session taken / end an older one => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session taken / complete (event mode) => event 2 on the connect thread for 1 => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: ended, event 2 pending -> ended, event 2 pending",
        "ended, event 2, reconnect and session taken / complete => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session taken / complete its own (event mode) => event 2 on the connect thread for 1 => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completed: ended, event 2 pending -> ended, event 2 pending",
        "ended, event 2, reconnect and session taken / complete an older one (event mode) => superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion for request 2 refused: the latest request is 1",
        "ended, event 2, reconnect and session taken / complete its own => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session taken / complete an older one => superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion for request 2 refused: the latest request is 1",
        "ended, event 2, reconnect and session taken / complete before the loop (event mode) => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request completion before the connect loop: nothing posted while ended, event 2 pending",
        "ended, event 2, reconnect and session taken / enter road => entered => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 1 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, reconnect and session taken / enter answer road => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request answer's road refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session taken / leave road => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request road's end refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session taken / clean-up done => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request clean-up's end refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session taken / event 2 => clean-up attempt=1 cancel taken for it for 1 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request clean-up begun by event 2: ended, event 2 pending -> free",
        "ended, event 2, reconnect and session taken / event 2 of another end => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request event 2's clean-up for request 0 refused: the pending end is request 1's",
        "ended, event 2, reconnect and session taken / event 2 of the latest taken => clean-up attempt=1 cancel taken for it for 1 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request clean-up begun by event 2: ended, event 2 pending -> free",
        "ended, event 2, reconnect and session taken / tunnel wait => clean-up attempt=1 cancel taken for it for 1 => ended, event 2 pending | pending attempt=0 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request's ended attempt taken by the tunnel wait (cancel taken for it)",
        "ended, event 2, reconnect and session taken / tunnel wait of another end => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel wait's take for request 0 refused: the pending end is request 1's",
        "ended, event 2, reconnect and session taken / tunnel wait of the latest taken => clean-up attempt=1 cancel taken for it for 1 => ended, event 2 pending | pending attempt=0 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect request's ended attempt taken by the tunnel wait (cancel taken for it)",
        "ended, event 2, reconnect and session taken / loop ends => clean-up attempt=1 cancel taken for it for 1 => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 over | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal none => log I Connect loop ended while ended, event 2 pending => log I Connect request clean-up left by the loop: ended, event 2 pending -> free",
        "ended, event 2, reconnect and session taken / cancel => mark taken => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, reconnect and session taken / cancel its own => none active => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancelled refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session taken / cancel an older one => refused: superseded => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancel for request 0 refused: request 1 was taken since",
        "ended, event 2, reconnect and session taken / cancel's mark for its own => mark taken => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, reconnect and session taken / cancel's mark for an older one => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancel's mark for request 0 refused: request 1 was taken since",
        "ended, event 2, reconnect and session taken / clear its own at tunnel start => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel started refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session taken / clear an older one at tunnel start => refused => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel started refused while ended, event 2 pending (0 roads)",
        "ended, event 2, reconnect and session taken / cancel mark cleared => cleared => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, reconnect and session taken / request failed => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 1 quarantined 0 session 0 | refusal none",
        "ended, event 2, reconnect and session taken / reconnect quarantined => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 1 session 0 | refusal none",
        "ended, event 2, reconnect and session taken / take the quarantined reconnect => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "ended, event 2, reconnect and session taken / agent's session opened => marked => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 1 | refusal none",
        "ended, event 2, reconnect and session taken / take the agent's session => nothing => ended, event 2 pending | pending attempt=1 cancel undecided for 1 | roads 0 | request 1 over | loop runs | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "loop ended / take => taken => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request taken: free -> taken",
        "loop ended / take with road => taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request taken: free -> taken",
        "loop ended / hand over => taken => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: free -> taken",
        "loop ended / hand over with road => taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: free -> taken",
        "loop ended / hand over its own => taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: free -> taken",
        "loop ended / clear => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request new tunnel group refused while free (0 roads)",
        "loop ended / end => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while free (0 roads)",
        "loop ended / end its own => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while free (0 roads)",
        "loop ended / end an older one => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request failed refused while free (0 roads)",
        "loop ended / complete (event mode) => here: clean-up attempt=0 cancel taken for it for 0 => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 0 | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, cleaned up here: free -> cleaning up",
        "loop ended / complete => here: clean-up attempt=0 cancel taken for it for 0 => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 0 | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, cleaned up here: free -> cleaning up",
        "loop ended / complete its own (event mode) => here: clean-up attempt=0 cancel taken for it for 0 => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 0 | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, cleaned up here: free -> cleaning up",
        "loop ended / complete an older one (event mode) => superseded => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion for request 1 refused: the latest request is 0",
        "loop ended / complete its own => here: clean-up attempt=0 cancel taken for it for 0 => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 0 | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, cleaned up here: free -> cleaning up",
        "loop ended / complete an older one => superseded => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request completion for request 1 refused: the latest request is 0",
        "loop ended / complete before the loop (event mode) => here: clean-up attempt=0 cancel taken for it for 0 => cleaning up | pending attempt=0 cancel undecided for 0 | roads 1 | request 0 | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, cleaned up here: free -> cleaning up",
        "loop ended / enter road => entered => free | pending attempt=0 cancel undecided for 0 | roads 1 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "loop ended / enter answer road => entered => free | pending attempt=0 cancel undecided for 0 | roads 1 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "loop ended / leave road => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request road's end refused while free (0 roads)",
        "loop ended / clean-up done => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request clean-up's end refused while free (0 roads)",
        "loop ended / event 2 => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request event 2's clean-up refused while free (0 roads)",
        "loop ended / event 2 of another end => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request event 2's clean-up refused while free (0 roads)",
        "loop ended / event 2 of the latest taken => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request event 2's clean-up refused while free (0 roads)",
        "loop ended / tunnel wait => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel wait's take refused while free (0 roads)",
        "loop ended / tunnel wait of another end => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel wait's take refused while free (0 roads)",
        "loop ended / tunnel wait of the latest taken => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel wait's take refused while free (0 roads)",
        "loop ended / loop ends => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request loop's end refused while free (0 roads)",
        "loop ended / cancel => mark taken => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "loop ended / cancel its own => none active => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancelled refused while free (0 roads)",
        "loop ended / cancel an older one => none active => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request cancelled refused while free (0 roads)",
        "loop ended / cancel's mark for its own => mark taken => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "loop ended / cancel's mark for an older one => mark taken => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal none",
        "loop ended / clear its own at tunnel start => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel started refused while free (0 roads)",
        "loop ended / clear an older one at tunnel start => refused => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log W Connect request tunnel started refused while free (0 roads)",
        "loop ended / cancel mark cleared => cleared => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "loop ended / request failed => marked => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 1 quarantined 0 session 0 | refusal none",
        "loop ended / reconnect quarantined => marked => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 1 session 0 | refusal none",
        "loop ended / take the quarantined reconnect => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "loop ended / agent's session opened => marked => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 1 | refusal none",
        "loop ended / take the agent's session => nothing => free | pending attempt=0 cancel undecided for 0 | roads 0 | request 0 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none",
        "loop ended, taken, road / take => refused: active => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request take refused while taken (1 roads)",
        "loop ended, taken, road / take with road => refused: active => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request take refused while taken (1 roads)",
        "loop ended, taken, road / hand over => taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 2 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: taken -> taken",
        "loop ended, taken, road / hand over with road => taken => taken | pending attempt=0 cancel undecided for 0 | roads 2 | request 2 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: taken -> taken",
        "loop ended, taken, road / hand over its own => taken => taken | pending attempt=0 cancel undecided for 0 | roads 2 | request 2 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log I Connect request restart: taken -> taken",
        "loop ended, taken, road / clear => cleared => free | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request new tunnel group: taken -> free",
        "loop ended, taken, road / end => ended => free | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request failed: taken -> free",
        "loop ended, taken, road / end its own => ended => free | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request failed: taken -> free",
        "loop ended, taken, road / end an older one => refused => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request failed refused while taken (1 roads)",
        "loop ended, taken, road / complete (event mode) => left to the road, its waits ended => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, left to the road: taken -> ended, left to the road",
        "loop ended, taken, road / complete => left to the road, its waits ended => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, left to the road: taken -> ended, left to the road",
        "loop ended, taken, road / complete its own (event mode) => left to the road, its waits ended => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, left to the road: taken -> ended, left to the road",
        "loop ended, taken, road / complete an older one (event mode) => superseded => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request completion for request 2 refused: the latest request is 1",
        "loop ended, taken, road / complete its own => left to the road, its waits ended => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, left to the road: taken -> ended, left to the road",
        "loop ended, taken, road / complete an older one => superseded => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request completion for request 2 refused: the latest request is 1",
        "loop ended, taken, road / complete before the loop (event mode) => left to the road, its waits ended => ended, left to the road | pending attempt=1 cancel taken for it for 1 | roads 1 | request 1 over | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal ending => log I Connect request completed, left to the road: taken -> ended, left to the road",
        "loop ended, taken, road / enter road => entered => taken | pending attempt=0 cancel undecided for 0 | roads 2 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "loop ended, taken, road / enter answer road => entered => taken | pending attempt=0 cancel undecided for 0 | roads 2 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "loop ended, taken, road / leave road => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 0 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "loop ended, taken, road / clean-up done => refused => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request clean-up's end refused while taken (1 roads)",
        "loop ended, taken, road / event 2 => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request event 2's clean-up refused while taken (1 roads)",
        "loop ended, taken, road / event 2 of another end => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request event 2's clean-up refused while taken (1 roads)",
        "loop ended, taken, road / event 2 of the latest taken => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request event 2's clean-up refused while taken (1 roads)",
        "loop ended, taken, road / tunnel wait => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel wait's take refused while taken (1 roads)",
        "loop ended, taken, road / tunnel wait of another end => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel wait's take refused while taken (1 roads)",
        "loop ended, taken, road / tunnel wait of the latest taken => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel wait's take refused while taken (1 roads)",
        "loop ended, taken, road / loop ends => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request loop's end refused while taken (1 roads)",
        "loop ended, taken, road / cancel => mark taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal active",
        "loop ended, taken, road / cancel its own => ended => free | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 over | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request cancelled: taken -> free",
        "loop ended, taken, road / cancel an older one => refused: superseded => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request cancel for request 0 refused: request 1 was taken since",
        "loop ended, taken, road / cancel's mark for its own => mark taken => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 1 failed 0 quarantined 0 session 0 | refusal active",
        "loop ended, taken, road / cancel's mark for an older one => refused => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request cancel's mark for request 0 refused: request 1 was taken since",
        "loop ended, taken, road / clear its own at tunnel start => cleared => free | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal none => log I Connect request tunnel started: taken -> free",
        "loop ended, taken, road / clear an older one at tunnel start => refused => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active => log W Connect request tunnel started refused while taken (1 roads)",
        "loop ended, taken, road / cancel mark cleared => cleared => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "loop ended, taken, road / request failed => marked => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 1 quarantined 0 session 0 | refusal active",
        "loop ended, taken, road / reconnect quarantined => marked => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 1 session 0 | refusal active",
        "loop ended, taken, road / take the quarantined reconnect => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
        "loop ended, taken, road / agent's session opened => marked => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 1 | refusal active",
        "loop ended, taken, road / take the agent's session => nothing => taken | pending attempt=0 cancel undecided for 0 | roads 1 | request 1 active | loop ended | cancelled 0 failed 0 quarantined 0 session 0 | refusal active",
    };
    // clang-format on
    ScopedLogCapture capture;
    // Collects the actual rows in the order in which the expected ones are written: all steps of
    // the first start, then all steps of the second, and so on.
    std::vector<std::string> rows;
    // The start is the outer loop, so the rows of one state lie together in the table. Swapping
    // the loops would give the same rows in an order that does not match.
    for (const Start& start : Starts()) {
        for (const Step& step : Steps()) {
            // A new life for each pair of start and step. The steps change it, so a shared one
            // would make each row depend on the rows before it.
            Life life;
            // Log lines written on the way to the starting point also go to the capture, which
            // covers the whole test. They are kept out of the row by the count taken next.
            start.reach(life);
            // Taken after the start is reached and before the step runs. Moved up by one line, it
            // would add the start's own log lines, such as "Connect request taken", to the row of
            // each step.
            const size_t logged = capture.logger().Records().size();
            // Runs in a statement of its own, before the row is put together. Within one
            // expression the order of the step and of WholeState would not be fixed, and the row
            // could show the state from before the step.
            const std::string left = step.run(life);
            // A row has the start and step, what was left, the state, and then one part for each
            // log line since the count. "free / enter road" ends after "refusal none" because
            // entering a road logs nothing, while "ended, event 2 / loop ends" has two log parts,
            // one for the loop and one for the clean-up it left.
            rows.push_back(std::string(start.name) + " / " + step.name + " => " + left + " => " +
                           WholeState(life) + testgolden::LoggedSince(capture.logger(), logged));
        }
    }
    // Compared once after the loops, with the complete list, so a missing or an extra row is
    // noticed as well as a changed one.
    testgolden::ExpectRows(golden, rows);
}

// A screen carries the number of the latest request taken when it was
// shown, and its answer that number; after each path below, is that
// request ended (the answer goes nowhere)? A completion of the live
// request ends it, and so do a failure of its attempt and a cancel (an
// answer typed for it never reaches the gateway, and a cancel it carries
// would be a second one), also once another request was taken, and so
// does a restart's hand-over (its successor has a road of its own); not a
// clear for the next request (a new tunnel group). A request cleared for
// its started tunnel keeps its answers until the agent's next completion
// ends it. A screen shown for a request taken after the end keeps its
// answers.
TEST(ConnectRequestLifeTest, AnAnswerGoesNowhereOnlyOnceItsOwnRequestEnded)
{
    // One path in a request's life, cut in two at the moment a screen is shown. The cut matters
    // because the screen remembers the request that was the latest at that moment, whatever is
    // taken afterwards.
    struct Row {
        // Names the path in a failure's trace; it plays no part in the check itself.
        const char* path;
        std::function<void(Life&)> before;  // up to the screen's showing
        std::function<void(Life&)> after;  // up to its answer's handling
        // Expected answer of ended() for the remembered request, not for the latest one. In "ended
        // by the agent, answered once the next was taken" the remembered request 1 is over while
        // request 2 is active.
        bool ended;
    };
    // The first rows set the limits. With no request taken, the remembered request has number 0
    // and does not count as ended even after a completion. A live request is not ended, a
    // hand-over ends the one it replaces, and the agent's completion ends it with the event model
    // as well as without.
    const Row rows[] = {
        {"no request", [](Life&) {}, [](Life& l) { l.complete(true); }, false},
        {"live", [](Life& l) { l.take(false); }, [](Life&) {}, false},
        {"handed over to a restart", [](Life& l) { l.take(false); },
         [](Life& l) { l.handOver(l.latestRequest(), "restart", false); }, true},
        {"ended by the agent, event mode", [](Life& l) { l.take(false); }, [](Life& l) { l.complete(true); },
         true},
        {"ended by the agent", [](Life& l) { l.take(true); }, [](Life& l) { l.complete(false); }, true},
        {"shown after the end",
         [](Life& l) {
             // The request ends before the screen is shown, so the screen remembers one that is
             // already over.
             l.take(false);
             // In event mode this leaves event 2 pending. The second half of the row then lets
             // event 2 take the clean-up, which leads back to "free" and must not make the request
             // count as live again.
             l.complete(true);
         },
         [](Life& l) { l.takeEventTwoCleanup(Ended(l)); }, true},
        {"ended by the agent, answered once the next was taken", [](Life& l) { l.take(false); },
         [](Life& l) {
             // Ends request 1, the one the screen was shown for.
             l.complete(true);
             // Makes request 2 the latest. A check that asked the life whether its latest request
             // is active would now let the old answer through; asking the remembered request does
             // not.
             l.take(false);
         },
         true},
        {"cancelled", [](Life& l) { l.take(false); }, [](Life& l) { l.end("cancelled"); }, true},
        {"failed, answered once the next was taken", [](Life& l) { l.take(false); },
         [](Life& l) {
             // Ends the request directly, with no completion and so no event 2. For an answer that
             // makes no difference: the request is over just the same.
             l.end("failed");
             // Succeeds at once, as a failed request leads straight to "free". The take must not
             // bring request 1 back to life.
             l.take(false);
         },
         true},
        {"cleared for a new tunnel group", [](Life& l) { l.take(false); },
         [](Life& l) {
             // Clears the request without ending it, which is what sets this row apart from the
             // failed one above. Both lead to "free", but here the remembered request stays open.
             l.clear("new tunnel group");
             // Request 2 takes over, and the answer to the screen of request 1 still counts, so
             // the expected value is false.
             l.take(false);
         },
         false},
        // An end reaches every request taken before it, not only the latest.
        {"cleared for a new tunnel group, then the next one's end", [](Life& l) { l.take(false); },
         [](Life& l) {
             // The same first two steps as in the previous row, so that the only difference is the
             // end that follows.
             l.clear("new tunnel group");
             // Request 2 is taken, and the completion will find this one active, not the
             // remembered request 1.
             l.take(false);
             // Names no request, so it is about the latest, number 2. Request 1 was cleared and
             // never ended by a step of its own, yet it is over from here on.
             l.complete(true);
         },
         true},
        {"cleared for its started tunnel, then the agent's end", [](Life& l) { l.take(false); },
         [](Life& l) {
             // After this nothing is active and the state is "free". The request stays open, which
             // the row "cleared for its started tunnel" checks without a completion.
             l.clearOwn(l.requestNumber(), "tunnel started");
             // Arrives in "free" and is accepted all the same, as the end of the agent's session.
             // That is what ends the request whose tunnel had started.
             l.complete(true);
         },
         true},
        {"cleared for its started tunnel, then the agent's end, without the event model",
         [](Life& l) { l.take(false); },
         [](Life& l) {
             // As in the row above up to here; the two differ only in how the completion is made.
             l.clearOwn(l.requestNumber(), "tunnel started");
             // Without the event model the state goes to "cleaning up" and not to a pending event
             // 2. The request must be over at once in both, without waiting for the clean-up to
             // finish.
             l.complete(false);
         },
         true},
        {"cleared for its started tunnel", [](Life& l) { l.take(false); },
         [](Life& l) { l.clearOwn(l.requestNumber(), "tunnel started"); }, false},
        {"its cancel", [](Life& l) { l.take(false); }, [](Life& l) { l.cancel(l.requestNumber()); }, true},
        {"taken after the end",
         [](Life& l) {
             // Request 1, taken only so that there is an end for the screen's own request to
             // follow.
             l.take(false);
             // An end reaches the requests taken up to this moment. The one taken on the next line
             // is not among them.
             l.complete(true);
             // Request 2 is the latest when the screen is shown, so it is the one remembered.
             // Event 2 for request 1 is still pending, and that must not count against request 2.
             l.take(false);
         },
         [](Life&) {}, false},
        {"the next request ended too",
         [](Life& l) {
             // Request 1, which the screen will be shown for.
             l.take(false);
             // Already over when the screen appears, as in "shown after the end".
             l.complete(true);
         },
         [](Life& l) {
             // Request 2 is taken after the screen was shown, so the remembered request is no
             // longer the latest.
             l.take(false);
             // A second end while event 2 is pending for the first. It moves the pending end on to
             // request 2, and request 1 has to stay over although the record no longer names it.
             l.complete(true);
         },
         true},
    };
    // Plays each row on a life of its own, so their order is free.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // Starts at request number 0, which makes the first request taken in a row number 1.
        Life life;
        row.before(life);
        // A copy taken between the two halves, as a screen would keep it. An end that comes later
        // still shows in the copy, so the request tells of its own end without the caller having
        // to compare numbers with the life.
        const RoadRequest shownFor = life.latestRequest();
        row.after(life);
        // Asks the copy and not the life. After the second half, life.latestRequest() may be
        // another request, for example in the rows that take the next one before the answer.
        EXPECT_EQ(row.ended, shownFor.ended());
    }
}

// A cancel and a clear at tunnel start carry their request, and act on it
// alone: once another request was taken since, the step is refused with its
// log line, and the request taken since stays active, unended, with its own
// cancel mark. A cancel or clear that acted on the live request instead
// ended (or cleared) the newer one, and the user's connect went nowhere.
TEST(ConnectRequestLifeTest, ACancelOrAClearActsOnlyOnItsOwnRequest)
{
    // A late step that names request 1 when request 2 is already the live one, with the answer and
    // the log line it must give.
    struct Row {
        const char* path;
        // Run on a life with request 1 ended ("failed") and request 2
        // taken; the result the step gave, as text.
        std::function<std::string(Life&)> step;
        // The result as text, so that steps with different return types fit in one table.
        const char* result;
        // Only a part of the log line, enough to show the reason and, for the cancel and its mark,
        // both request numbers.
        const char* logged;
    };
    // The first row writes the cancel's outcome as its integer, so the expected "2" depends on how
    // CancelOutcome numbers its values; reordering that enum changes this row although the
    // behaviour stays the same. The other two steps return a bool and are worded. The clear's log
    // line names the state and no request numbers, unlike the two cancels.
    const Row rows[] = {
        {"request 1's cancel", [](Life& l) { return std::to_string(static_cast<int>(l.cancel(1))); }, "2",
         "cancel for request 1 refused: request 2 was taken since"},
        {"request 1's cancel mark",
         [](Life& l) { return std::string(l.claimCancelFor(1) ? "taken" : "refused"); }, "refused",
         "cancel's mark for request 1 refused: request 2 was taken since"},
        {"request 1's clear at tunnel start",
         [](Life& l) { return std::string(l.clearOwn(1, "tunnel started") ? "cleared" : "refused"); },
         "refused", "tunnel started refused while taken"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        Life life;
        // Becomes request 1, the number the late steps will name.
        life.take(false);
        // Ends without a completion, so no event 2 is left pending and the life is free again. The
        // log line "refused while taken" expected for the clear depends on this: with an event 2
        // pending the state would have a longer name.
        life.end("failed");
        // Request 2, active and unmarked. The checks below are all about this one staying as it is
        // now.
        life.take(false);
        // Created after the takes and the end, so that what it finds was written by the step
        // alone. It is a new one in each round, so a line from the previous row cannot satisfy
        // this one.
        ScopedLogCapture log;
        // Compares a C string with a std::string, which goes by content.
        EXPECT_EQ(row.result, row.step(life));
        EXPECT_TRUE(log.logger().Contains(row.logged));
        // Request 2 must still be active: a late cancel or clear that looked only at the state
        // would have found it and taken it down.
        EXPECT_TRUE(life.connectRequestActive());
        // The latest request is number 2. Request 1 is over already, so asking it would say
        // nothing about the step.
        EXPECT_FALSE(life.latestRequest().ended());
        // A late cancel for request 1 must not leave its mark on the life, since the mark would
        // then count against request 2, whose own restart would be refused as cancelled.
        EXPECT_FALSE(life.authCancelled());
    }
    // Its own request's: the cancel ends it and takes its mark; the clear
    // clears it, unended.
    Life cancelled;
    // Filled by the take with the request it has just made, so the test can ask that request for
    // its end later on.
    RoadRequest first;
    cancelled.take(false, &first);
    // The mark first, then the cancel. Claiming the mark does not end the request, and having it
    // claimed does not stop the cancel that follows.
    EXPECT_TRUE(cancelled.claimCancelFor(1));
    EXPECT_EQ(Life::CancelOutcome::Ended, cancelled.cancel(1));
    // Read from the copy given out by the take, which shows the end although it was handed over
    // before the cancel.
    EXPECT_TRUE(first.ended());
    // The number still names the latest request, so this is not refused as superseded; there is
    // just nothing active any more. A repeated cancel is therefore harmless to the state and can
    // be told from a late one.
    EXPECT_EQ(Life::CancelOutcome::NoneActive, cancelled.cancel(1));
    Life cleared;
    // Kept to tell the two kinds of going away apart: this request is cleared and must not count
    // as ended.
    RoadRequest own;
    cleared.take(false, &own);
    EXPECT_TRUE(cleared.clearOwn(1, "tunnel started"));
    // No longer active, so the next take would be accepted.
    EXPECT_FALSE(cleared.connectRequestActive());
    // Still open after the clear, so answers to its screens keep counting until a later end
    // reaches it.
    EXPECT_FALSE(own.ended());
    // A restart of a request cleared for the next one (not ended) once the
    // next was taken: refused, and the next runs on with its own mark.
    Life replaced;
    // The request a road would hold on to while the library moves on to the next one.
    RoadRequest replacedOwn;
    replaced.take(false, &replacedOwn);
    // Leaves the request unended and unmarked. The refusal below can then come neither from its
    // end nor from a cancel, only from the request taken after it.
    replaced.clear("new tunnel group");
    // Becomes request 2. From here a restart in the name of request 1 would replace a request its
    // road knows nothing about.
    replaced.take(false);
    // Set up after the takes, so that it holds the hand-over's log line and not theirs.
    ScopedLogCapture log;
    // The other two reasons for this answer, an ended and a cancelled request, appear in the table
    // of all steps; this is the third, and it cannot be reached there because those rows name the
    // latest request.
    EXPECT_EQ(Life::Refusal::NotOwn, replaced.handOver(replacedOwn, "restart", false));
    EXPECT_TRUE(log.logger().Contains("restart for request 1 refused: a request was taken since"));
    // Still 2: a refused hand-over uses up no request number.
    EXPECT_EQ(2u, replaced.requestNumber());
    // A hand-over does two things, ending the running request and taking the next. A refusal has
    // to come before both, so request 2 is still active here and, in the next check, not ended
    // either.
    EXPECT_TRUE(replaced.connectRequestActive());
    EXPECT_FALSE(replaced.latestRequest().ended());
}
