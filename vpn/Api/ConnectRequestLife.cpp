#include "Api/ConnectRequestLife.h"

#include "Common/Logging/AppLog.h"

const char* ConnectRequestLife::stateName(State state)
{
    switch (state) {
        case State::Free:
            return "free";
        case State::Taken:
            return "taken";
        case State::Ended:
            return "ended";
        case State::EndedTaken:
            return "ended, next taken";
        case State::CleaningUp:
            return "cleaning up";
    }
    return "unknown";
}

void ConnectRequestLife::moveTo(State next, const char* step)
{
    APPLOG_DEBUG('I', "Connect request %s: %s -> %s", step, stateName(m_state), stateName(next));
    m_state = next;
}

void ConnectRequestLife::refuse(const char* step) const
{
    APPLOG_DEBUG('W', "Connect request %s refused while %s (%d roads)", step, stateName(m_state), m_roadsRunning);
}

ConnectRequestLife::Refusal ConnectRequestLife::refusal() const
{
    switch (m_state) {
        case State::Taken:
        case State::EndedTaken:
            return Refusal::Active;
        case State::CleaningUp:
            return Refusal::Ending;
        case State::Ended:
            // Event 2 runs the ended request's clean-up before the new
            // request's connect event; a road's clean-up would instead
            // clean up the new request's attempt.
            return m_cleanupBy == CleanupBy::LastRoad ? Refusal::Ending : Refusal::None;
        case State::Free:
            break;
    }
    return Refusal::None;
}

ConnectRequestLife::Refusal ConnectRequestLife::take(bool roadFollows)
{
    const Refusal why = refusal();
    if (why != Refusal::None) {
        refuse("take");
        return why;
    }
    moveTo(m_state == State::Free ? State::Taken : State::EndedTaken, "taken");
    ++m_requestNumber;
    m_authCancelled = false;
    if (roadFollows) {
        ++m_roadsRunning;
    }
    return Refusal::None;
}

bool ConnectRequestLife::clear(const char* why)
{
    switch (m_state) {
        case State::Taken:
            moveTo(State::Free, why);
            return true;
        case State::EndedTaken:
            moveTo(State::Ended, why);
            return true;
        default:
            refuse(why);
            return false;
    }
}

bool ConnectRequestLife::end(const char* why)
{
    if (!clear(why)) {
        return false;
    }
    endLiveRequest(true);
    return true;
}

ConnectRequestLife::Completion ConnectRequestLife::complete(bool eventMode)
{
    Completion done;
    const bool active = connectRequestActive();
    if (eventMode && !m_connectLoopEnded) {
        if (m_state == State::CleaningUp || (m_state == State::Ended && m_cleanupBy != CleanupBy::ConnectThread)) {
            refuse("completion");
            return done;
        }
        // Kept when already set: a request completing again before event 2
        // must not make it forget that an attempt was under way.
        m_cleanup.attemptUnderWay = m_cleanup.attemptUnderWay || active;
        m_cleanup.cancelTaken.reset();
        m_cleanupBy = CleanupBy::ConnectThread;
        endLiveRequest(active);
        moveTo(State::Ended, "completed");
        done.by = CleanupBy::ConnectThread;
        return done;
    }
    if (m_state == State::CleaningUp || m_state == State::Ended || m_state == State::EndedTaken) {
        refuse("completion");
        return done;
    }
    // Free or Taken: the cancel is taken here, in the hold that decides the
    // clean-up, so no second cancel runs beside it.
    const bool cancelTaken = claimCancel();
    Cleanup cleanup{active, cancelTaken};
    endLiveRequest(active);
    if (m_roadsRunning == 0) {
        m_roadsRunning = 1;
        moveTo(State::CleaningUp, "completed, cleaned up here");
        done.by = CleanupBy::CompletingThread;
        done.cleanup = cleanup;
        return done;
    }
    m_cleanup = cleanup;
    m_cleanupBy = CleanupBy::LastRoad;
    moveTo(State::Ended, "completed, left to the road");
    done.by = CleanupBy::LastRoad;
    done.endRoadWaits = cancelTaken;
    return done;
}

void ConnectRequestLife::endLiveRequest(bool active)
{
    if (active) {
        m_endedNumber = m_requestNumber;
    }
}

bool ConnectRequestLife::enterRoad()
{
    if (m_state == State::CleaningUp || (m_state == State::Ended && m_cleanupBy == CleanupBy::LastRoad)) {
        refuse("road");
        return false;
    }
    ++m_roadsRunning;
    return true;
}

bool ConnectRequestLife::enterAnswerRoad(uint64_t shownFor)
{
    if (requestEnded(shownFor)) {
        refuse("answer's road");
        return false;
    }
    return enterRoad();
}

std::optional<ConnectRequestLife::Cleanup> ConnectRequestLife::leaveRoad()
{
    if (m_roadsRunning == 0 || (m_state == State::CleaningUp && m_roadsRunning == 1)) {
        refuse("road's end");
        return std::nullopt;
    }
    --m_roadsRunning;
    if (m_roadsRunning > 0 || m_state != State::Ended || m_cleanupBy != CleanupBy::LastRoad) {
        return std::nullopt;
    }
    // The last road out stays counted while it cleans up.
    m_roadsRunning = 1;
    moveTo(State::CleaningUp, "clean-up begun on the road's thread");
    Cleanup cleanup = m_cleanup;
    m_cleanup = Cleanup{};
    m_cleanupBy = CleanupBy::Nobody;
    return cleanup;
}

bool ConnectRequestLife::cleanupDone()
{
    if (m_state != State::CleaningUp) {
        refuse("clean-up's end");
        return false;
    }
    m_roadsRunning = 0;
    moveTo(State::Free, "cleaned up");
    return true;
}

bool ConnectRequestLife::takeEndedAttempt(bool* nextTaken)
{
    if (nextTaken != nullptr) {
        *nextTaken = m_state == State::EndedTaken;
    }
    if ((m_state != State::Ended && m_state != State::EndedTaken) || m_cleanupBy != CleanupBy::ConnectThread) {
        return false;
    }
    const bool ended = m_cleanup.attemptUnderWay;
    m_cleanup = Cleanup{};
    m_cleanupBy = CleanupBy::Nobody;
    moveTo(m_state == State::Ended ? State::Free : State::Taken, "clean-up begun by event 2");
    return ended;
}

std::optional<ConnectRequestLife::Cleanup> ConnectRequestLife::takeEndedAttemptCancel()
{
    if ((m_state != State::Ended && m_state != State::EndedTaken) || !m_cleanup.attemptUnderWay) {
        return std::nullopt;
    }
    Cleanup taken = m_cleanup;
    m_cleanup.attemptUnderWay = false;
    m_cleanup.cancelTaken = m_cleanupBy == CleanupBy::LastRoad ? std::optional<bool>(false) : std::nullopt;
    APPLOG_DEBUG('I', "Connect request's ended attempt taken by the tunnel wait");
    return taken;
}

std::optional<ConnectRequestLife::Cleanup> ConnectRequestLife::endConnectLoop()
{
    if (m_connectLoopEnded) {
        refuse("loop's end");
        return std::nullopt;
    }
    m_connectLoopEnded = true;
    APPLOG_DEBUG('I', "Connect loop ended while %s", stateName(m_state));
    if ((m_state != State::Ended && m_state != State::EndedTaken) || m_cleanupBy != CleanupBy::ConnectThread) {
        return std::nullopt;
    }
    Cleanup cleanup{m_cleanup.attemptUnderWay, std::nullopt};
    m_cleanup = Cleanup{};
    m_cleanupBy = CleanupBy::Nobody;
    moveTo(m_state == State::Ended ? State::Free : State::Taken, "clean-up left by the loop");
    return cleanup;
}

bool ConnectRequestLife::claimCancel()
{
    if (m_authCancelled) {
        return false;
    }
    m_authCancelled = true;
    return true;
}

bool ConnectRequestLife::takeQuarantinedReconnect()
{
    const bool reconnect = m_quarantinedReconnect;
    m_quarantinedReconnect = false;
    return reconnect;
}

bool ConnectRequestLife::takeAgentConnectSession()
{
    const bool open = m_agentConnectSessionOpen;
    m_agentConnectSessionOpen = false;
    return open;
}
