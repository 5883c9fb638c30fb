#include "Api/AgentEndWatch.h"

#include <algorithm>
#include <utility>

#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"

namespace {

// A wait without a practical bound: nothing is awaited until the next arm.
constexpr uint32_t kNoBound = 0xFFFFFFFF;

}  // namespace

AgentEndWatch::AgentEndWatch(std::function<void(bool notify)> report) : m_report(std::move(report))
{
    long rc = 0;
    m_wake = std::make_unique<CCEvent>(rc, 0, CCEvent::EVENT_HANDLE_NONE, "AgentEndWatch - Wake Event");
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", rc);
    }
}

AgentEndWatch::~AgentEndWatch() { stop(); }

void AgentEndWatch::arm(bool notify)
{
    bool startHere = false;
    {
        CManualLockGuard guard(m_lock);
        if (m_stopping) {
            APPLOG_DEBUG('I', "The watch is stopped; the arm is refused");
            return;
        }
        // In the hold that saw no stop: a stop from now on waits for this arm.
        m_armingThreads.push_back(pthread_self());
        m_phase = Phase::Awaiting;
        m_notify = notify;
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_boundMs);
        if (m_thread == nullptr && !m_threadStarting) {
            m_threadStarting = true;
            startHere = true;
        }
    }
    if (startHere && !startOwnThread()) {
        endWaitWithoutThread();
    } else {
        // A wake-up that comes before the thread waits stays in the pipe.
        m_wake->SetEvent(true);
    }
    leaveArm();
}

// Told under the lock: a stop that finds no arm left may free the watch as
// soon as the lock is let go, so nothing of the watch is touched after.
void AgentEndWatch::leaveArm()
{
    CManualLockGuard guard(m_lock);
    const pthread_t self = pthread_self();
    auto here = std::find_if(m_armingThreads.begin(), m_armingThreads.end(),
                             [self](pthread_t arming) { return pthread_equal(arming, self) != 0; });
    if (here != m_armingThreads.end()) {
        m_armingThreads.erase(here);
    }
    if (m_stopping) {
        m_armLeft.notify_all();
    }
}

bool AgentEndWatch::otherThreadArms()
{
    const pthread_t self = pthread_self();
    return std::any_of(m_armingThreads.begin(), m_armingThreads.end(),
                       [self](pthread_t arming) { return pthread_equal(arming, self) == 0; });
}

// No bound of its own, since every arm ends: what an arm does once stop
// has begun is its thread's start, the join of that thread (which sees the
// stop and ends), the wake-up, and when no thread started, the report,
// which this stop awaits as it awaits the report of the watch's thread in
// the join below. An arm made on the waiting thread itself (a stop from
// its report) is not waited for.
void AgentEndWatch::waitForOtherArms()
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
    while (otherThreadArms()) {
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
bool AgentEndWatch::startOwnThread()
{
    auto thread = std::make_unique<ApiThread>(this);
    const bool started = startThread(*thread);
    bool stopped = false;
    {
        CManualLockGuard guard(m_lock);
        m_threadStarting = false;
        stopped = m_stopping;
        if (started && !stopped) {
            m_thread = std::move(thread);
        }
    }
    if (started && stopped) {
        m_wake->SetEvent(true);
        thread->join();
    }
    return started || stopped;
}

// Without its own thread nothing would keep the bound: the wait ends now,
// on the arming thread, as the bound's report would end it, and the agent's
// later report is dropped. The next arm tries the thread again.
void AgentEndWatch::endWaitWithoutThread()
{
    bool notify = false;
    {
        CManualLockGuard guard(m_lock);
        if (m_phase != Phase::Awaiting) {
            return;
        }
        m_phase = Phase::ReportedHere;
        notify = m_notify;
    }
    APPLOG_DEBUG('E', "The watch's thread did not start; the client is told here without the agent's report");
    m_report(notify);
}

bool AgentEndWatch::takeAgentDisconnected()
{
    CManualLockGuard guard(m_lock);
    const bool reportedHere = m_phase == Phase::ReportedHere;
    m_phase = Phase::Idle;
    return !reportedHere;
}

bool AgentEndWatch::disarm()
{
    CManualLockGuard guard(m_lock);
    if (m_phase != Phase::Awaiting) {
        return false;
    }
    m_phase = Phase::Idle;
    return true;
}

void AgentEndWatch::forgetReportedEnd()
{
    CManualLockGuard guard(m_lock);
    if (m_phase == Phase::ReportedHere) {
        m_phase = Phase::Idle;
    }
}

bool AgentEndWatch::awaiting()
{
    CManualLockGuard guard(m_lock);
    return m_phase == Phase::Awaiting;
}

void AgentEndWatch::stop()
{
    std::unique_ptr<ApiThread> thread;
    bool armsLeft = false;
    {
        CManualLockGuard guard(m_lock);
        m_stopping = true;
        m_phase = Phase::Idle;
        // From the watch's own report (a client that detaches inside the
        // state callback it triggers) the thread cannot wait for itself: it
        // ends once the report returns, and the next stop from another
        // thread (a later detach, or the owner's destructor) collects it.
        if (m_running && pthread_equal(m_runningThread, pthread_self()) != 0) {
            return;
        }
        thread = std::move(m_thread);
        armsLeft = otherThreadArms();
    }
    if (armsLeft) {
        stopWaitsForArm();
        waitForOtherArms();
    }
    if (thread != nullptr) {
        m_wake->SetEvent(true);
        thread->join();
    }
}

void AgentEndWatch::setBoundMs(uint32_t boundMs)
{
    CManualLockGuard guard(m_lock);
    m_boundMs = boundMs;
}

uint32_t AgentEndWatch::waitBeforeNextLook()
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline -
                                                                            std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<uint32_t>(left.count());
}

// The watch's thread: sleeps until an arm, then until the agent's report
// or the bound, whichever comes first.
void AgentEndWatch::run()
{
    {
        CManualLockGuard guard(m_lock);
        m_runningThread = pthread_self();
        m_running = true;
    }
    while (true) {
        uint32_t waitMs = kNoBound;
        bool notify = false;
        {
            CManualLockGuard guard(m_lock);
            if (m_stopping) {
                return;
            }
            if (m_phase == Phase::Awaiting) {
                waitMs = waitBeforeNextLook();
                if (waitMs == 0) {
                    // Decided under the lock, so the agent's report either
                    // came before (and was passed on) or is dropped.
                    m_phase = Phase::ReportedHere;
                    notify = m_notify;
                }
            }
        }
        if (waitMs == 0) {
            APPLOG_DEBUG('W', "The agent did not report the end of its session in time; the client is told here");
            m_report(notify);
            continue;
        }
        m_wake->WaitEvent(waitMs, false, false);
    }
}
