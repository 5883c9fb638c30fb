#pragma once
// The connect request's life, from its take to the end of its clean-up: one
// state and one function per step. Each step checks that the state allows
// it, logs the change, refuses (and logs) what the state does not allow, and
// says what is left to do and on which thread. The type holds no lock: its
// owner (ConnectMgr) keeps it under its m_mgrLock, so each step is one hold
// and no caller reads two of its fields apart.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Api/RoadRequest.h"

class ConnectMgr;

class ConnectRequestLife {
public:
    enum class State
    {
        // No request, and nothing of an ended one left to clean up.
        Free,
        // A request taken and not ended.
        Taken,
        // Event mode: a request completed, its clean-up left to event 2 on
        // the connect thread (or to the loop's end, or the tunnel wait takes
        // its attempt along).
        EndedForEventTwo,
        // As EndedForEventTwo, with a new request taken since the end: its
        // connect event is queued behind event 2, and the cancel mark is
        // the new request's.
        EndedForEventTwoNextTaken,
        // Without the event model (or after the connect loop ended): a
        // request completed while a road runs; the last road out cleans up.
        EndedForRoad,
        // The clean-up runs on the thread counted as the last road.
        CleaningUp,
    };
    static const char* stateName(State state);

    // The share of the cancel mark (m_authCancelled) an ended request's
    // clean-up holds: decided in the hold of the step that hands the
    // clean-up out, so that no request taken later loses its mark to it.
    enum class CancelShare
    {
        // Recorded for event 2: the step that hands the clean-up out
        // decides. Never handed out.
        Undecided,
        // The ended request had no attempt of this client's: the mark is
        // not its, and is left alone (a user's cancel still runs).
        NotItsOwn,
        // Taken for the ended request in the step's hold: its clean-up
        // cancels the attempt.
        TakenForIt,
        // Taken before (a cancel ran, or the tunnel wait took the ended
        // attempt along): nothing is left to cancel.
        TakenBefore,
        // A request taken since the end owns the mark: the ended attempt is
        // cancelled without it, and without ending the new attempt's waits.
        LeftToNext,
    };
    static const char* cancelShareName(CancelShare share);

    // Why a request is not taken; the API core turns each into the user's
    // notice.
    enum class Refusal
    {
        None,
        Active,  // another request is under way
        Ending,  // an ended request's clean-up is pending or running
        // A restart's alone: the request it was to hand over has ended, was
        // cancelled, or another was taken since, so nothing is restarted.
        NotOwn,
    };

    // Who runs the clean-up of a completed request.
    enum class CleanupBy
    {
        Nobody,  // the completion was refused
        ConnectThread,  // event 2, posted by the completing thread
        LastRoad,  // the road still running, when it returns
        CompletingThread,  // no road runs: the completing thread, as a road
    };

    // The clean-up's share of an ended request: recorded in the life (under
    // m_mgrLock) while it is pending; a step's copy is its caller's alone.
    struct Cleanup {
        // This client's attempt was under way when the request ended.
        bool attemptUnderWay = false;
        CancelShare cancel = CancelShare::Undecided;
        // The ended request the clean-up is for (none: no request of this
        // client's): event 2 and the tunnel wait take it only for that
        // request, so that neither takes another request's end.
        RoadRequest request;
    };

    // What a completion leaves to do.
    struct Completion {
        // A value complete returns: the completing thread's alone, as are
        // the fields below.
        CleanupBy by = CleanupBy::Nobody;
        // The running road's waits are to be ended (the cancel was taken
        // here and the road cleans up when it returns).
        bool endRoadWaits = false;
        // With CompletingThread: the clean-up to run now. With
        // ConnectThread: the pending one's request, which event 2 carries.
        Cleanup cleanup;
        // Refused because a request was taken after the one it was for:
        // that request's road tells the user nothing of its end.
        bool superseded = false;
    };

    State state() const { return m_state; }
    int roadsRunning() const { return m_roadsRunning; }
    bool loopEnded() const { return m_connectLoopEnded; }
    // The request flag (m_connectRequestActive).
    bool connectRequestActive() const
    {
        return m_state == State::Taken || m_state == State::EndedForEventTwoNextTaken;
    }
    // Why a request would not be taken now.
    Refusal refusal() const;
    // The request the latest take made (none before any): the one a user's
    // cancel is for, as it is asked for. A road learns its own request from
    // its take, never from here. Whether a request has ended is asked of
    // the request (ConnectRequest::ended): a completion, a failure of its
    // attempt, a cancel or a restart's hand-over ends it, and every request
    // taken before it; one cleared for the next (a new tunnel group) or for
    // its started tunnel keeps its answers until the next end.
    RoadRequest latestRequest() const { return RoadRequest(m_latest); }
    // Readers of the rest of the state, for the tests' peeks and table:
    // they run no step. The number the latest take handed out (0: none
    // yet), and the clean-up recorded for a pending end (empty otherwise).
    uint64_t requestNumber() const { return m_requestNumber; }
    const Cleanup& pendingCleanup() const { return m_cleanup; }
    // An ended attempt that event 2's step would take now.
    bool eventTwoAttemptPending() const { return eventTwoPending() && m_cleanup.attemptUnderWay; }

    // Step: a request taken (connectRequest's take). roadFollows counts
    // the road that will run it (without the event model) in the same step.
    // made (when given) gets the request object made, numbered anew, which
    // its road holds.
    Refusal take(bool roadFollows, RoadRequest* made = nullptr);

    // Step: the library's restart of a request (a host refused while the
    // management tunnel ends, a newly imported certificate, a new tunnel
    // group): the active request is cleared for the next one and the next
    // one taken, numbered anew, in this one step, so that no other take
    // comes between them. With none active it is a take. own is the
    // restarting road's request: refused (NotOwn, logged) once it has
    // ended, was cancelled or another was taken since, which the restart
    // must not end; none (a new tunnel group the user chose) is not asked.
    // Refused as take is while an ended request's clean-up is pending or
    // running. made as take's.
    Refusal handOver(const RoadRequest& own, const char* why, bool roadFollows, RoadRequest* made = nullptr);
    // Why the road's request own may not be restarted (null: it may), as
    // handOver asks it first; a reader, it logs nothing.
    const char* whyNotRestartable(const RoadRequest& own) const;

    // Step: a request cleared without a clean-up, for the next one (a new
    // tunnel group, a restart) or once its tunnel started. False when none
    // was active.
    bool clear(const char* why);
    // Step: a request ended without a clean-up of its own: a failure of its
    // attempt or a cancel (the failing or cancelling thread does the rest).
    // As clear, and what was typed for it goes nowhere.
    bool end(const char* why);
    // Step: the request so numbered ended by its own road (its attempt
    // failed): as end, but refused (and logged) when that request is no
    // longer the one taken, or no road's request (0), so a late failure
    // ends no newer request.
    bool endOwn(uint64_t number, const char* why);
    // Step: the request so numbered cleared by its own road once its tunnel
    // started: as clear, but refused (and logged) when that request is no
    // longer the one taken, so an ended road coming back from its tunnel
    // wait clears no request taken since.
    bool clearOwn(uint64_t number, const char* why);
    // What a cancel's step did.
    enum class CancelOutcome
    {
        Ended,  // its request was active, and is ended
        NoneActive,  // its request was no longer active: nothing ended
        Superseded,  // a request was taken since: the cancel is not that one's
    };
    // Step: a cancel made for the request so numbered (the latest handed
    // out when it was asked for): as end while that request is the latest
    // one; refused (and logged) once a request was taken since, which the
    // cancel must not end.
    CancelOutcome cancel(uint64_t number);
    // Step: a cancel's mark claimed for the request so numbered: refused
    // (false) when it was claimed already, or when a request was taken since
    // (its mark is its own).
    bool claimCancelFor(uint64_t number);
    // Step: a request completed by a Disconnected state. request is the
    // one the completion is for: 0 when it is the agent's own word on its
    // session, which ends the latest request; else the request so numbered
    // (a road's own report, the agent-end watch's report for the request
    // that armed it), refused (and logged) once a request was taken since,
    // so that it ends nothing newer. In event mode, while the connect loop
    // runs, event 2 cleans up on the connect thread; before the loop exists
    // (loopMade false: the attach's first state) nothing is posted, which
    // nothing would run, and nothing changes (logged). Otherwise the
    // completing thread takes the cancel (m_authCancelled) and the clean-up
    // runs on the last road's thread, or on its own as a road when none
    // runs. A completion of a request whose clean-up is pending or running
    // already is refused.
    Completion complete(bool eventMode, uint64_t request = 0, bool loopMade = true);

    // Step: a road entering (without the event model). Refused while an
    // ended request's clean-up is pending or running: the road's work goes
    // nowhere.
    bool enterRoad();
    // Step: the road of a user's answer entering, the answer's screen shown
    // for request shownFor: refused as enterRoad is, and once that request
    // has ended.
    bool enterAnswerRoad(const RoadRequest& shownFor);
    // Step: a road leaving. The last road out with a clean-up left to it
    // stays counted and runs it (the clean-up begun).
    std::optional<Cleanup> leaveRoad();
    // Step: a clean-up done; its thread leaves as a road. False (refused)
    // when none was running.
    bool cleanupDone();

    // Step: event 2's clean-up begun on the connect thread: the ended
    // request's clean-up, with its share of the cancel mark decided in this
    // hold (taken for it, taken before, left to a request taken since, or
    // not its own). Empty (refused) when no event 2 clean-up is pending, or
    // the pending one is not for the request so numbered (the number the
    // completion's event 2 carries): a later completion's own event 2 is
    // queued behind and takes it.
    std::optional<Cleanup> takeEventTwoCleanup(uint64_t request);
    // Step: the tunnel wait of the request so numbered takes the ended
    // request's attempt and its cancel along (the clean-up still runs where
    // it was left, without either), the cancel's share decided in this hold
    // as event 2's. Refused unless the pending end is that request's: the
    // wait of a request taken since never cancels an attempt not its own.
    std::optional<Cleanup> takeEndedAttemptCancel(uint64_t request);
    // Step: the connect loop ended with the agent's link: the clean-up of
    // a completion it left pending, to run on the connect thread now, its
    // cancel's share decided in this hold as event 2's. Whatever request
    // it is for: the loop's end serves no request, and no event 2 runs
    // after it.
    std::optional<Cleanup> endConnectLoop();

    // The Part-named flags the steps keep beside the state.
    // Set by the first cancel of an authentication, cleared by a take.
    bool claimCancel();
    bool authCancelled() const { return m_authCancelled; }
    void setAuthCancelled(bool cancelled) { m_authCancelled = cancelled; }
    bool connectRequestFailed() const { return m_connectRequestFailed; }
    void setConnectRequestFailed(bool failed) { m_connectRequestFailed = failed; }
    bool quarantinedReconnect() const { return m_quarantinedReconnect; }
    void setQuarantinedReconnect(bool reconnect) { m_quarantinedReconnect = reconnect; }
    bool takeQuarantinedReconnect();
    bool agentConnectSessionOpen() const { return m_agentConnectSessionOpen; }
    void setAgentConnectSessionOpen(bool open) { m_agentConnectSessionOpen = open; }
    // The session to release, once: true when it was open.
    bool takeAgentConnectSession();

private:
    void moveTo(State next, const char* step);
    // A take's share: a new request object with the next number, a fresh
    // cancel mark, the road counted.
    void handOutRequest(bool roadFollows, RoadRequest* made);
    void refuse(const char* step) const;
    // A step for one request refused: the pending end is another's.
    void refuseOtherRequest(const char* step, uint64_t request) const;
    // An end's share: the latest request is ended with every request taken
    // before it and not yet ended (an end, a hand-over, or a completion, of
    // it active or cleared).
    void endLatestRequest();
    bool eventTwoPending() const
    {
        return m_state == State::EndedForEventTwo || m_state == State::EndedForEventTwoNextTaken;
    }
    // The pending event 2 clean-up handed out by step, its cancel's share
    // decided now; the state leaves the end behind.
    Cleanup handOutEventTwoCleanup(const char* step);

    // Every field below: under the owner's lock (ConnectMgr::m_requestLife
    // is GUARDED_BY(m_mgrLock), so each access is checked there); the table
    // test drives a life of its own on one thread.
    State m_state = State::Free;
    // The pending clean-up, in the Ended states (empty in the others).
    Cleanup m_cleanup;

    // Roads without the event model on callers' threads (nested when the
    // answers are submitted inside connect's prompt callback); the thread
    // cleaning up counts as one.
    int m_roadsRunning = 0;
    // Handed out by take.
    uint64_t m_requestNumber = 0;
    // The request the latest take made, and those taken and not yet ended
    // (weak: a request no road, screen or answer holds any more is asked
    // by nobody), which the next end ends.
    std::shared_ptr<ConnectRequest> m_latest;
    std::vector<std::weak_ptr<ConnectRequest>> m_unended;
    // Event mode: the connect loop has ended with the agent's link, so a
    // completion is cleaned up by the completing thread.
    bool m_connectLoopEnded = false;
    bool m_connectRequestFailed = false;
    bool m_authCancelled = false;
    bool m_quarantinedReconnect = false;
    bool m_agentConnectSessionOpen = false;
};

// A request taken and not yet run (ConnectMgr::takeConnectRequest): it
// holds the count of the road that will run it (without the event model),
// which it gives back when it is dropped without a run, so that a clean-up
// left to that road still runs and later connects are taken. Move-only;
// ConnectMgr::runTakenConnectRequest consumes it.
class TakenConnectRequest {
public:
    TakenConnectRequest() = default;
    TakenConnectRequest(TakenConnectRequest&& other) noexcept;
    TakenConnectRequest& operator=(TakenConnectRequest&& other) noexcept;
    TakenConnectRequest(const TakenConnectRequest&) = delete;
    TakenConnectRequest& operator=(const TakenConnectRequest&) = delete;
    ~TakenConnectRequest();
    explicit operator bool() const { return m_taken; }

private:
    friend class ConnectMgr;
    TakenConnectRequest(ConnectMgr& mgr, bool roadCounted) : m_mgr(&mgr), m_taken(true), m_roadCounted(roadCounted) {}
    // The road's count, handed on to the run (or given back here).
    bool releaseRoad();
    // The taking thread's alone: moved, never shared, into the run on the
    // same thread (the fields below too).
    ConnectMgr* m_mgr = nullptr;  // not owned
    bool m_taken = false;
    bool m_roadCounted = false;
};
