#pragma once
// The agent-end watch's life: the end it awaits and its own thread, from the
// first arm to the stop, in one state and one function per step. Each step
// checks that the state allows it, logs the change, refuses (and logs) what
// the state does not allow, and says what is left to do. The type holds no
// lock: its owner (AgentEndWatch) keeps it under its m_lock, so each step
// is one hold and no caller reads two of its fields apart.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

class AgentEndWatchLife {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // A thread's number, given by the owner (never reused, unlike a
    // pthread_t); 0 is no thread.
    using Caller = uint64_t;

    // A wait without a practical bound: nothing is awaited until the next arm.
    static constexpr uint32_t kNoBound = 0xFFFFFFFF;

    // The end awaited, crossed with the watch's thread (none, an arm
    // starting it with the lock let go, or started and kept by the owner).
    // No end is awaited without a thread: an arm starts one when there is
    // none, and a start that fails ends the wait.
    enum class State
    {
        // No end awaited; no thread (none started yet, or its start failed).
        Idle,
        IdleThreadStarting,
        IdleThreadStarted,
        // The agent's report is awaited until the deadline.
        AwaitingThreadStarting,
        AwaitingThreadStarted,
        // The watch told the client; the agent's next report is dropped.
        ReportedHere,
        ReportedHereThreadStarting,
        ReportedHereThreadStarted,
        // Stopped for good: arms are refused, nothing is awaited. No thread
        // left to the watch (none started, or joined or being joined).
        Stopped,
        // Stopped while an arm starts the thread: that arm joins it.
        StoppedThreadStarting,
        // Stopped from the thread's own report: the thread is kept for a
        // later stop on another thread to join.
        StoppedThreadLeft,
    };
    static const char* stateName(State state);

    // What an arm leaves to do, with the lock let go.
    enum class ArmLeft
    {
        Refused,  // stopped: nothing
        Wake,  // wake the thread for the new deadline
        StartThread,  // start the thread (then threadStarted or threadStartFailed)
    };

    // What a started thread leaves to the arm that started it.
    enum class StartLeft
    {
        Refused,  // no start was under way
        Keep,  // the owner keeps it: it is the watch's thread
        JoinHere,  // stopped meanwhile: the arm wakes and joins it
    };

    // What the watch's thread does after a look.
    struct Look {
        enum class Next
        {
            Wait,  // wait for a wake-up, at most waitMs
            Report,  // tell the client now, with notify, then look again
            End,  // stopped: the thread ends
        };
        Next next = Next::End;
        uint32_t waitMs = 0;
        bool notify = false;
    };

    // What a stop leaves to do, with the lock let go.
    struct StopLeft {
        // An arm of another thread is inside: wait until none is.
        bool waitForArms = false;
        // The owner's kept thread is the stop's to wake and join.
        bool joinThread = false;
    };

    // boundMs: how long an arm awaits the agent's report.
    explicit AgentEndWatchLife(uint32_t boundMs) : m_boundMs(boundMs) {}

    State state() const { return m_state; }
    bool awaiting() const;
    bool stopped() const;
    // Readers of the rest of the state, for the table: they run no step.
    bool notify() const { return m_notify; }
    TimePoint deadline() const { return m_deadline; }
    uint32_t boundMs() const { return m_boundMs; }
    const std::vector<Caller>& arms() const { return m_arms; }
    Caller watchThread() const { return m_watchThread; }
    // An arm of a thread other than caller is inside the watch.
    bool otherArmsInside(Caller caller) const;

    // Taken by the next arm.
    void setBoundMs(uint32_t boundMs) { m_boundMs = boundMs; }

    // Step: an arm by caller: the agent's report is awaited until now plus
    // the bound, and notify is what the watch's own report carries. The arm
    // counts as inside the watch until armLeft. Refused once stopped.
    ArmLeft arm(Caller caller, bool notify, TimePoint now);
    // Step: the arm's start of the thread succeeded.
    StartLeft threadStarted();
    // Step: the system refused the thread: nothing keeps the bound, so an
    // awaited end is reported now, on the arming thread, as the bound's
    // report would (the notify to report with); the next arm tries again.
    std::optional<bool> threadStartFailed();
    // Step: the watch's thread, caller, begins its run: false when it is to
    // end at once (stopped first, or no thread was started).
    bool threadRuns(Caller caller);
    // Step: the watch's thread looks at the wait at now: an awaited end
    // whose deadline has passed is reported here.
    Look look(TimePoint now);
    // Step: the agent reported Disconnected: false when the watch told the
    // client already (its report was the one the client hears).
    bool agentDisconnected();
    // Step: the arm turned out to leave nothing to the agent: true when the
    // wait was still armed (the caller tells the client).
    bool disarm();
    // Step: a new session or request: a reported end is over.
    bool forgetReportedEnd();
    // Step: a stop by caller, for good. Made from the watch's own thread (a
    // report), it waits for nothing and leaves the thread to a later stop.
    StopLeft stop(Caller caller);
    // Step: caller's arm leaves the watch: true when a stop may be waiting
    // for it.
    bool armLeft(Caller caller);

private:
    // The two sides of the state.
    enum class End
    {
        Idle,
        Awaiting,
        ReportedHere,
        Stopped
    };
    enum class Thread
    {
        None,
        Starting,
        Started
    };
    static End endOf(State state);
    static Thread threadOf(State state);
    static State stateOf(End end, Thread thread);

    void moveTo(State next, const char* step);
    void refuse(const char* step) const;
    // Leaves the wait's record with the wait.
    void clearWait();

    // Every field below: under the owner's lock (AgentEndWatch::m_life is
    // GUARDED_BY(m_lock), so each access is checked there); the table test
    // drives a life of its own on one thread.
    State m_state = State::Idle;
    // The awaited end's record: set by an arm, cleared when the wait ends.
    bool m_notify = false;
    TimePoint m_deadline{};
    uint32_t m_boundMs;
    // The threads inside an arm, one entry per arm: an arm goes on after
    // the lock is let go (the thread's start, the join of a thread started
    // under a stop, the wake-up, the report when no thread started), so a
    // stop waits until none but its own caller's is left.
    std::vector<Caller> m_arms;
    // The watch's thread once its run began (0 before): a stop it makes
    // from its own report cannot wait for itself. Only compared with a
    // stop's caller; no step asks whether the run began.
    Caller m_watchThread = 0;
};
