#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Api/AgentEndWatchLife.h"
#include "Api/ApiThread.h"
#include "Api/RoadRequest.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/ThreadAnnotations.h"

class CCEvent;

// Bounds the wait for the agent's own Disconnected once a cancel or a failed
// attempt has left that report to the agent (the disconnect ended a session
// the agent runs, and a report of ours as well would be heard twice). When
// the agent reports in time, its report is the one the client hears; when it
// stays silent, or its link dies without a state, the watch's own report
// runs at the bound, and a late report of the agent's is then not passed on.
//
// arm, disarm, takeAgentDisconnected, forgetReportedEnd and stop run on any
// thread; the report runs on the watch's own thread, started at the first
// arm, or on the arming thread when that thread could not be started. The
// watch may be freed once a stop made outside its reports has returned (the
// destructor makes one): no arm is left inside it then.
class AgentEndWatch : public ApiRunnable {
public:
    // How long the agent has to report the end of its session: its end of
    // an IKEv2 session is a delete exchange with the gateway and a few
    // retransmissions, a matter of seconds; past this the client is told
    // without it rather than waiting on a peer that may never answer.
    static constexpr uint32_t kAgentEndBoundMs = 20000;

    // report(notify, request) tells the client itself, for the request the
    // arm was for; it runs without the watch's lock held.
    using Report = std::function<void(bool notify, const RoadRequest& request)>;
    explicit AgentEndWatch(Report report);
    ~AgentEndWatch() override;

    AgentEndWatch(const AgentEndWatch&) = delete;
    AgentEndWatch& operator=(const AgentEndWatch&) = delete;

    // The agent's report is awaited from now on, for at most the bound;
    // notify is the flag the watch's own report carries, request the
    // request whose attempt's end it stands in for.
    void arm(bool notify, const RoadRequest& request = RoadRequest());
    // The agent reported Disconnected: false when the watch already told
    // the client (that report was the one the client hears).
    bool takeAgentDisconnected();
    // The arm turned out to leave nothing to the agent (no session to end,
    // or the disconnect could not be sent): true when the caller is to tell
    // the client, false when the agent's own report came meanwhile and was
    // passed on.
    bool disarm();
    // A new session or request: an end the watch reported is over, and the
    // agent's next Disconnected is that session's own, to be heard.
    void forgetReportedEnd();
    // The agent's report is still awaited: the watch's own report is to
    // come at the bound unless the agent's comes first.
    bool awaiting();
    // Ends the watch for good (detach): an armed wait is dropped unreported,
    // and a later arm is refused. It returns once no arm of another thread
    // is left inside the watch and its thread is joined. Made from the
    // watch's own report, it leaves the thread to be joined by a later stop
    // on another thread; made from a report inside an arm, it leaves that
    // arm to end on its own.
    void stop();
    // A shorter bound (tests, and a client with a deadline of its own);
    // taken by the next arm.
    void setBoundMs(uint32_t boundMs);

    // The watch's thread (ApiRunnable).
    void run() override;

protected:
    // Starts the watch's thread; false when the system refused it. Test
    // seam: a test's watch refuses it.
    virtual bool startThread(ApiThread& thread);
    // Test seam: called by a stop that found another thread's arm still
    // inside the watch, with the lock let go, before it waits for that arm.
    virtual void stopWaitsForArm() {}

private:
    // arm's start of the watch's thread, with the lock let go: the notify
    // of the report the arm makes itself when the thread did not start and
    // the wait was still armed.
    std::optional<bool> startOwnThread(RoadRequest& request) EXCLUDES(m_lock);
    // An arm's last step: the arm leaves the threads inside one.
    void leaveArm(AgentEndWatchLife::Caller caller) EXCLUDES(m_lock);
    // stop's wait for the arms of other threads than caller to leave.
    void waitForOtherArms(AgentEndWatchLife::Caller caller) EXCLUDES(m_lock);

    Report m_report;
    // Guards every field below: arm and the agent's report (IPC thread)
    // race with the watch's own thread. A leaf: the report and the start
    // of the watch's thread run after it is let go.
    CManualLock m_lock;
    // The watch's whole state; every call above runs each of its steps in
    // one hold.
    AgentEndWatchLife m_life GUARDED_BY(m_lock){kAgentEndBoundMs};
    // The request of the latest arm, beside the notify the life keeps for
    // it: written by the arm, read by the report, each in the hold of its
    // step.
    RoadRequest m_armedFor GUARDED_BY(m_lock);
    // Wakes the watch's thread for a new arm or a stop; set from any thread
    // (SetEvent is), waited on by the watch's thread only.
    std::unique_ptr<CCEvent> m_wake;
    // The thread the life's started states speak of: kept in the hold of
    // the step that says it is started, taken out in the hold of the stop
    // that joins it.
    std::unique_ptr<ApiThread> m_thread GUARDED_BY(m_lock);
    // Told, under m_lock, when an arm leaves while the watch is stopping;
    // waited on by stop with m_lock held (the wait lets it go).
    std::condition_variable_any m_armLeft;
};
