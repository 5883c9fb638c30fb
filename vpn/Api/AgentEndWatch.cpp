#include "Api/AgentEndWatch.h"

#include <atomic>
#include <utility>

#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"

namespace {

// The calling thread's number in the watch's life. Numbers are never given
// twice, so a thread that ended cannot be taken for a later one.
AgentEndWatchLife::Caller WatchCallerNumber()
{
    // Atomic: every thread takes its number from it once.
    static std::atomic<AgentEndWatchLife::Caller> next{1};
    thread_local const AgentEndWatchLife::Caller mine = next.fetch_add(1);
    return mine;
}

}  // namespace

AgentEndWatch::AgentEndWatch(Report report) : m_report(std::move(report))
{
    long rc = 0;
    m_wake = std::make_unique<CCEvent>(rc, 0, CCEvent::EVENT_HANDLE_NONE, "AgentEndWatch - Wake Event");
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
    }
}

AgentEndWatch::~AgentEndWatch() { stop(); }

void AgentEndWatch::arm(bool notify, const RoadRequest& request)
{
    const AgentEndWatchLife::Caller self = WatchCallerNumber();
    AgentEndWatchLife::ArmLeft left = AgentEndWatchLife::ArmLeft::Refused;
    {
        CManualLockGuard guard(m_lock);
        left = m_life.arm(self, notify, std::chrono::steady_clock::now());
        if (left != AgentEndWatchLife::ArmLeft::Refused) {
            m_armedFor = request;
        }
    }
    if (left == AgentEndWatchLife::ArmLeft::Refused) {
        return;
    }
    std::optional<bool> reportHere;
    RoadRequest reportFor;
    if (left == AgentEndWatchLife::ArmLeft::StartThread) {
        reportHere = startOwnThread(reportFor);
    }
    if (reportHere.has_value()) {
        m_report(*reportHere, reportFor);
    } else {
        // A wake-up that comes before the thread waits stays in the pipe.
        m_wake->SetEvent(true);
    }
    leaveArm(self);
}

// Told under the lock: a stop that finds no arm left may free the watch as
// soon as the lock is let go, so nothing of the watch is touched after.
void AgentEndWatch::leaveArm(AgentEndWatchLife::Caller caller)
{
    CManualLockGuard guard(m_lock);
    if (m_life.armLeft(caller)) {
        m_armLeft.notify_all();
    }
}

// No bound of its own, since every arm ends: what an arm does once stop
// has begun is its thread's start, the join of that thread (which sees the
// stop and ends), the wake-up, and when no thread started, the report,
// which this stop awaits as it awaits the report of the watch's thread in
// the join below. An arm made on the waiting thread itself (a stop from
// its report) is not waited for.
void AgentEndWatch::waitForOtherArms(AgentEndWatchLife::Caller caller)
{
    // The condition's view of the watch's lock: stop holds it once (it is a
    // leaf), so one Unlock lets it go for the wait.
    struct LockForWait {
        CManualLock& held;
        void lock() NO_THREAD_SAFETY_ANALYSIS { held.Lock(); }
        void unlock() NO_THREAD_SAFETY_ANALYSIS { held.Unlock(); }
    };
    CManualLockGuard guard(m_lock);
    LockForWait forWait{m_lock};
    while (m_life.otherArmsInside(caller)) {
        m_armLeft.wait(forWait);
    }
}

bool AgentEndWatch::startThread(ApiThread& thread)
{
    thread.start();
    return thread.isJoinable();
}

// Started with the lock let go, since the lock is a leaf; a stop made
// meanwhile finds no thread to join, so the thread is joined here.
std::optional<bool> AgentEndWatch::startOwnThread(RoadRequest& request)
{
    auto thread = std::make_unique<ApiThread>(this);
    if (!startThread(*thread)) {
        CManualLockGuard guard(m_lock);
        request = m_armedFor;
        return m_life.threadStartFailed();
    }
    AgentEndWatchLife::StartLeft left = AgentEndWatchLife::StartLeft::Refused;
    {
        CManualLockGuard guard(m_lock);
        left = m_life.threadStarted();
        if (left == AgentEndWatchLife::StartLeft::Keep) {
            m_thread = std::move(thread);
        }
    }
    // Refused never comes here: only the arm that moved the life to a
    // starting state starts a thread, and no other step leaves that state.
    if (left == AgentEndWatchLife::StartLeft::JoinHere) {
        m_wake->SetEvent(true);
        thread->join();
    }
    return std::nullopt;
}

bool AgentEndWatch::takeAgentDisconnected()
{
    CManualLockGuard guard(m_lock);
    return m_life.agentDisconnected();
}

bool AgentEndWatch::disarm()
{
    CManualLockGuard guard(m_lock);
    return m_life.disarm();
}

void AgentEndWatch::forgetReportedEnd()
{
    CManualLockGuard guard(m_lock);
    m_life.forgetReportedEnd();
}

bool AgentEndWatch::awaiting()
{
    CManualLockGuard guard(m_lock);
    return m_life.awaiting();
}

void AgentEndWatch::stop()
{
    const AgentEndWatchLife::Caller self = WatchCallerNumber();
    std::unique_ptr<ApiThread> thread;
    AgentEndWatchLife::StopLeft left;
    {
        CManualLockGuard guard(m_lock);
        left = m_life.stop(self);
        if (left.joinThread) {
            thread = std::move(m_thread);
        }
    }
    if (left.waitForArms) {
        stopWaitsForArm();
        waitForOtherArms(self);
    }
    if (thread != nullptr) {
        m_wake->SetEvent(true);
        thread->join();
    }
}

void AgentEndWatch::setBoundMs(uint32_t boundMs)
{
    CManualLockGuard guard(m_lock);
    m_life.setBoundMs(boundMs);
}

// The watch's thread: sleeps until an arm, then until the agent's report
// or the bound, whichever comes first.
void AgentEndWatch::run()
{
    {
        CManualLockGuard guard(m_lock);
        if (!m_life.threadRuns(WatchCallerNumber())) {
            return;
        }
    }
    while (true) {
        AgentEndWatchLife::Look look;
        RoadRequest reportFor;
        {
            CManualLockGuard guard(m_lock);
            look = m_life.look(std::chrono::steady_clock::now());
            reportFor = m_armedFor;
        }
        switch (look.next) {
            case AgentEndWatchLife::Look::Next::End:
                return;
            case AgentEndWatchLife::Look::Next::Report:
                m_report(look.notify, reportFor);
                break;
            case AgentEndWatchLife::Look::Next::Wait:
                m_wake->WaitEvent(look.waitMs, false, false);
                break;
        }
    }
}
