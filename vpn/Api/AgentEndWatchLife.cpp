#include "Api/AgentEndWatchLife.h"

#include <algorithm>

#include "Common/Logging/AppLog.h"

const char* AgentEndWatchLife::stateName(State state)
{
    switch (state) {
        case State::Idle:
            return "idle, no thread";
        case State::IdleThreadStarting:
            return "idle, thread starting";
        case State::IdleThreadStarted:
            return "idle, thread started";
        case State::AwaitingThreadStarting:
            return "awaiting, thread starting";
        case State::AwaitingThreadStarted:
            return "awaiting, thread started";
        case State::ReportedHere:
            return "reported here, no thread";
        case State::ReportedHereThreadStarting:
            return "reported here, thread starting";
        case State::ReportedHereThreadStarted:
            return "reported here, thread started";
        case State::Stopped:
            return "stopped";
        case State::StoppedThreadStarting:
            return "stopped, thread starting";
        case State::StoppedThreadLeft:
            return "stopped, thread left to a later stop";
    }
    return "unknown";
}

AgentEndWatchLife::End AgentEndWatchLife::endOf(State state)
{
    switch (state) {
        case State::Idle:
        case State::IdleThreadStarting:
        case State::IdleThreadStarted:
            return End::Idle;
        case State::AwaitingThreadStarting:
        case State::AwaitingThreadStarted:
            return End::Awaiting;
        case State::ReportedHere:
        case State::ReportedHereThreadStarting:
        case State::ReportedHereThreadStarted:
            return End::ReportedHere;
        case State::Stopped:
        case State::StoppedThreadStarting:
        case State::StoppedThreadLeft:
            break;
    }
    return End::Stopped;
}

AgentEndWatchLife::Thread AgentEndWatchLife::threadOf(State state)
{
    switch (state) {
        case State::Idle:
        case State::ReportedHere:
        case State::Stopped:
            return Thread::None;
        case State::IdleThreadStarting:
        case State::AwaitingThreadStarting:
        case State::ReportedHereThreadStarting:
        case State::StoppedThreadStarting:
            return Thread::Starting;
        case State::IdleThreadStarted:
        case State::AwaitingThreadStarted:
        case State::ReportedHereThreadStarted:
        case State::StoppedThreadLeft:
            break;
    }
    return Thread::Started;
}

AgentEndWatchLife::State AgentEndWatchLife::stateOf(End end, Thread thread)
{
    switch (end) {
        case End::Idle:
            return thread == Thread::None       ? State::Idle
                   : thread == Thread::Starting ? State::IdleThreadStarting
                                                : State::IdleThreadStarted;
        // Never asked without a thread: an arm starts one when there is
        // none, and a failed start ends the wait.
        case End::Awaiting:
            return thread == Thread::Started ? State::AwaitingThreadStarted : State::AwaitingThreadStarting;
        case End::ReportedHere:
            return thread == Thread::None       ? State::ReportedHere
                   : thread == Thread::Starting ? State::ReportedHereThreadStarting
                                                : State::ReportedHereThreadStarted;
        case End::Stopped:
            break;
    }
    return thread == Thread::None       ? State::Stopped
           : thread == Thread::Starting ? State::StoppedThreadStarting
                                        : State::StoppedThreadLeft;
}

void AgentEndWatchLife::moveTo(State next, const char* step)
{
    APPLOG_DEBUG('I', "Agent-end watch %s: %s -> %s", step, stateName(m_state), stateName(next));
    m_state = next;
}

void AgentEndWatchLife::refuse(const char* step) const
{
    APPLOG_DEBUG('W', "Agent-end watch %s refused while %s (%zu arms inside)", step, stateName(m_state),
                 m_arms.size());
}

void AgentEndWatchLife::clearWait()
{
    m_notify = false;
    m_deadline = TimePoint{};
}

bool AgentEndWatchLife::awaiting() const { return endOf(m_state) == End::Awaiting; }

bool AgentEndWatchLife::stopped() const { return endOf(m_state) == End::Stopped; }

bool AgentEndWatchLife::otherArmsInside(Caller caller) const
{
    return std::any_of(m_arms.begin(), m_arms.end(), [caller](Caller arming) { return arming != caller; });
}

AgentEndWatchLife::ArmLeft AgentEndWatchLife::arm(Caller caller, bool notify, TimePoint now)
{
    if (stopped()) {
        refuse("arm");
        return ArmLeft::Refused;
    }
    // In the hold that saw no stop: a stop from now on waits for this arm.
    m_arms.push_back(caller);
    m_notify = notify;
    m_deadline = now + std::chrono::milliseconds(m_boundMs);
    const bool startHere = threadOf(m_state) == Thread::None;
    moveTo(stateOf(End::Awaiting, startHere ? Thread::Starting : threadOf(m_state)), "armed");
    return startHere ? ArmLeft::StartThread : ArmLeft::Wake;
}

AgentEndWatchLife::StartLeft AgentEndWatchLife::threadStarted()
{
    if (threadOf(m_state) != Thread::Starting) {
        refuse("thread's start");
        return StartLeft::Refused;
    }
    // A stop made meanwhile found no thread to join: the arm joins it.
    const bool stoppedMeanwhile = stopped();
    moveTo(stateOf(endOf(m_state), stoppedMeanwhile ? Thread::None : Thread::Started),
           stoppedMeanwhile ? "thread started, joined by its arm" : "thread started");
    return stoppedMeanwhile ? StartLeft::JoinHere : StartLeft::Keep;
}

std::optional<bool> AgentEndWatchLife::threadStartFailed()
{
    if (threadOf(m_state) != Thread::Starting) {
        refuse("thread's failed start");
        return std::nullopt;
    }
    if (!awaiting()) {
        moveTo(stateOf(endOf(m_state), Thread::None), "thread's start failed");
        return std::nullopt;
    }
    // Without its own thread nothing would keep the bound: the wait ends
    // now, as the bound's report would end it, and the agent's later
    // report is dropped.
    const bool notify = m_notify;
    clearWait();
    moveTo(State::ReportedHere, "thread's start failed");
    APPLOG_DEBUG('E', "The watch's thread did not start; the client is told here without the agent's report");
    return notify;
}

bool AgentEndWatchLife::threadRuns(Caller caller)
{
    // Once stopped, a thread that begins its run ends at once: the stop
    // (or the arm that started it) joins it. Its run may begin before the
    // arm that started it keeps it.
    if (stopped() || threadOf(m_state) == Thread::None) {
        refuse("thread's run");
        return false;
    }
    m_watchThread = caller;
    moveTo(m_state, "thread runs");
    return true;
}

AgentEndWatchLife::Look AgentEndWatchLife::look(TimePoint now)
{
    Look look;
    if (stopped()) {
        return look;
    }
    if (threadOf(m_state) == Thread::None) {
        refuse("look");
        return look;
    }
    look.next = Look::Next::Wait;
    look.waitMs = kNoBound;
    if (!awaiting()) {
        return look;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - now).count();
    if (left > 0) {
        look.waitMs = static_cast<uint32_t>(left);
        return look;
    }
    // Decided in this hold, so the agent's report either came before (and
    // was passed on) or is dropped.
    look.next = Look::Next::Report;
    look.notify = m_notify;
    clearWait();
    moveTo(stateOf(End::ReportedHere, threadOf(m_state)), "bound passed");
    APPLOG_DEBUG('W', "The agent did not report the end of its session in time; the client is told here");
    return look;
}

bool AgentEndWatchLife::agentDisconnected()
{
    // The watch reports nothing once stopped: the agent's report is heard.
    if (stopped()) {
        refuse("agent's end");
        return true;
    }
    const bool reportedHere = endOf(m_state) == End::ReportedHere;
    clearWait();
    moveTo(stateOf(End::Idle, threadOf(m_state)),
           reportedHere ? "agent's end, dropped" : "agent's end, passed on");
    return !reportedHere;
}

bool AgentEndWatchLife::disarm()
{
    if (!awaiting()) {
        refuse("disarm");
        return false;
    }
    clearWait();
    moveTo(stateOf(End::Idle, threadOf(m_state)), "disarmed");
    return true;
}

bool AgentEndWatchLife::forgetReportedEnd()
{
    if (endOf(m_state) != End::ReportedHere) {
        refuse("forget of the reported end");
        return false;
    }
    moveTo(stateOf(End::Idle, threadOf(m_state)), "reported end forgotten");
    return true;
}

AgentEndWatchLife::StopLeft AgentEndWatchLife::stop(Caller caller)
{
    StopLeft left;
    clearWait();
    const Thread thread = threadOf(m_state);
    // From the watch's own report (a client that detaches inside the state
    // callback it triggers) the thread cannot wait for itself, nor for an
    // arm that may be joining it: it ends once the report returns, and the
    // next stop from another thread (a later detach, or the owner's
    // destructor) collects it.
    if (caller != 0 && caller == m_watchThread) {
        moveTo(stateOf(End::Stopped, thread), "stopped from its own report");
        return left;
    }
    left.joinThread = thread == Thread::Started;
    left.waitForArms = otherArmsInside(caller);
    moveTo(stateOf(End::Stopped, left.joinThread ? Thread::None : thread), "stopped");
    return left;
}

bool AgentEndWatchLife::armLeft(Caller caller)
{
    const auto here = std::find(m_arms.begin(), m_arms.end(), caller);
    if (here == m_arms.end()) {
        refuse("arm's leave");
    } else {
        m_arms.erase(here);
    }
    return stopped();
}
