#include "Api/ConnectRequestLife.h"

#include <algorithm>

#include "Common/Logging/AppLog.h"

const char* ConnectRequestLife::stateName(State state)
{
    switch (state) {
        case State::Free:
            return "free";
        case State::Taken:
            return "taken";
        case State::EndedForEventTwo:
            return "ended, event 2 pending";
        case State::EndedForEventTwoNextTaken:
            return "ended, event 2 pending, next taken";
        case State::EndedForRoad:
            return "ended, left to the road";
        case State::CleaningUp:
            return "cleaning up";
    }
    return "unknown";
}

const char* ConnectRequestLife::cancelShareName(CancelShare share)
{
    switch (share) {
        case CancelShare::Undecided:
            return "undecided";
        case CancelShare::NotItsOwn:
            return "not its own";
        case CancelShare::TakenForIt:
            return "taken for it";
        case CancelShare::TakenBefore:
            return "taken before";
        case CancelShare::LeftToNext:
            return "left to the next";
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
    APPLOG_DEBUG('W', "Connect request %s refused while %s (%d roads)", step, stateName(m_state),
                 m_roadsRunning);
}

ConnectRequestLife::Refusal ConnectRequestLife::refusal() const
{
    switch (m_state) {
        case State::Taken:
        case State::EndedForEventTwoNextTaken:
            return Refusal::Active;
        // A road's clean-up would clean up the new request's attempt with
        // the ended one's.
        case State::EndedForRoad:
        case State::CleaningUp:
            return Refusal::Ending;
        // Event 2 runs the ended request's clean-up before the new
        // request's connect event.
        case State::EndedForEventTwo:
        case State::Free:
            break;
    }
    return Refusal::None;
}

ConnectRequestLife::Refusal ConnectRequestLife::take(bool roadFollows, RoadRequest* made)
{
    const Refusal why = refusal();
    if (why != Refusal::None) {
        refuse("take");
        return why;
    }
    moveTo(m_state == State::Free ? State::Taken : State::EndedForEventTwoNextTaken, "taken");
    handOutRequest(roadFollows, made);
    return Refusal::None;
}

void ConnectRequestLife::handOutRequest(bool roadFollows, RoadRequest* made)
{
    ++m_requestNumber;
    m_latest = std::make_shared<ConnectRequest>(m_requestNumber);
    // Requests nobody holds any more are forgotten, so the list stays as
    // long as the requests still asked about.
    m_unended.erase(std::remove_if(m_unended.begin(), m_unended.end(),
                                   [](const std::weak_ptr<ConnectRequest>& r) { return r.expired(); }),
                    m_unended.end());
    m_unended.push_back(m_latest);
    m_authCancelled = false;
    if (roadFollows) {
        ++m_roadsRunning;
    }
    if (made != nullptr) {
        *made = RoadRequest(m_latest);
    }
}

const char* ConnectRequestLife::whyNotRestartable(const RoadRequest& own) const
{
    if (!own.isRequest()) {
        return nullptr;
    }
    if (own.ended()) {
        return "it has ended";
    }
    if (own.number() != m_requestNumber) {
        return "a request was taken since";
    }
    // The mark is the latest request's, and a take clears it: set, it is
    // this request's cancel (an end that claims it also ends the request).
    if (m_authCancelled) {
        return "it was cancelled";
    }
    return nullptr;
}

ConnectRequestLife::Refusal ConnectRequestLife::handOver(const RoadRequest& own, const char* why,
                                                         bool roadFollows, RoadRequest* made)
{
    // Asked first: a restart of an ended or cancelled request would end the
    // request taken since, or undo the user's cancel with a new take.
    if (const char* gone = whyNotRestartable(own)) {
        APPLOG_DEBUG('W', "Connect request %s for request %llu refused: %s", why,
                     static_cast<unsigned long long>(own.number()), gone);
        return Refusal::NotOwn;
    }
    switch (m_state) {
        // The active request's clear and the next one's take: the state
        // stays, the number is the next one's.
        case State::Taken:
        case State::EndedForEventTwoNextTaken:
            moveTo(m_state, why);
            // The request handed over has a successor with a road of its
            // own: its late screens and answers go nowhere.
            endLatestRequest();
            break;
        case State::Free:
        case State::EndedForEventTwo:
            moveTo(m_state == State::Free ? State::Taken : State::EndedForEventTwoNextTaken, why);
            break;
        case State::EndedForRoad:
        case State::CleaningUp:
            refuse(why);
            return Refusal::Ending;
    }
    handOutRequest(roadFollows, made);
    return Refusal::None;
}

bool ConnectRequestLife::clear(const char* why)
{
    switch (m_state) {
        case State::Taken:
            moveTo(State::Free, why);
            return true;
        case State::EndedForEventTwoNextTaken:
            moveTo(State::EndedForEventTwo, why);
            return true;
        default:
            refuse(why);
            return false;
    }
}

bool ConnectRequestLife::endOwn(uint64_t number, const char* why)
{
    if (number == 0 || number != m_requestNumber || !connectRequestActive()) {
        refuse(why);
        return false;
    }
    return end(why);
}

bool ConnectRequestLife::clearOwn(uint64_t number, const char* why)
{
    if (number == 0 || number != m_requestNumber || !connectRequestActive()) {
        refuse(why);
        return false;
    }
    return clear(why);
}

ConnectRequestLife::CancelOutcome ConnectRequestLife::cancel(uint64_t number)
{
    if (number != m_requestNumber) {
        APPLOG_DEBUG('W', "Connect request cancel for request %llu refused: request %llu was taken since",
                     static_cast<unsigned long long>(number),
                     static_cast<unsigned long long>(m_requestNumber));
        return CancelOutcome::Superseded;
    }
    return end("cancelled") ? CancelOutcome::Ended : CancelOutcome::NoneActive;
}

bool ConnectRequestLife::claimCancelFor(uint64_t number)
{
    if (number != m_requestNumber) {
        APPLOG_DEBUG(
            'W', "Connect request cancel's mark for request %llu refused: request %llu was taken since",
            static_cast<unsigned long long>(number), static_cast<unsigned long long>(m_requestNumber));
        return false;
    }
    return claimCancel();
}

bool ConnectRequestLife::end(const char* why)
{
    if (!clear(why)) {
        return false;
    }
    endLatestRequest();
    return true;
}

ConnectRequestLife::Completion ConnectRequestLife::complete(bool eventMode, uint64_t request, bool loopMade)
{
    Completion done;
    if (request != 0 && request != m_requestNumber) {
        APPLOG_DEBUG('W', "Connect request completion for request %llu refused: the latest request is %llu",
                     static_cast<unsigned long long>(request),
                     static_cast<unsigned long long>(m_requestNumber));
        done.superseded = true;
        return done;
    }
    if (eventMode && !m_connectLoopEnded && !loopMade) {
        // Event 2 would be dropped unrun and the end left pending for the
        // next completion to find.
        APPLOG_DEBUG('I', "Connect request completion before the connect loop: nothing posted while %s",
                     stateName(m_state));
        return done;
    }
    const bool active = connectRequestActive();
    if (eventMode && !m_connectLoopEnded) {
        if (m_state == State::CleaningUp || m_state == State::EndedForRoad) {
            refuse("completion");
            return done;
        }
        // Kept when already set: a request completing again before event 2
        // must not make it forget that an attempt was under way.
        m_cleanup.attemptUnderWay = m_cleanup.attemptUnderWay || active;
        m_cleanup.cancel = CancelShare::Undecided;
        // The pending clean-up is the latest ended request's; one that ends
        // none leaves it to the request it was for.
        if (active) {
            m_cleanup.request = RoadRequest(m_latest);
        }
        // The latest request ends whether active or cleared once its tunnel
        // started: a screen of it the agent relays late is shown to nobody.
        endLatestRequest();
        moveTo(State::EndedForEventTwo, "completed");
        done.by = CleanupBy::ConnectThread;
        done.cleanup.request = m_cleanup.request;
        return done;
    }
    if (m_state != State::Free && m_state != State::Taken) {
        refuse("completion");
        return done;
    }
    // The cancel is taken here, in the hold that decides the clean-up, so
    // no second cancel runs beside it.
    const Cleanup cleanup{active, claimCancel() ? CancelShare::TakenForIt : CancelShare::TakenBefore,
                          active ? RoadRequest(m_latest) : RoadRequest()};
    endLatestRequest();
    if (m_roadsRunning == 0) {
        m_roadsRunning = 1;
        moveTo(State::CleaningUp, "completed, cleaned up here");
        done.by = CleanupBy::CompletingThread;
        done.cleanup = cleanup;
        return done;
    }
    m_cleanup = cleanup;
    moveTo(State::EndedForRoad, "completed, left to the road");
    done.by = CleanupBy::LastRoad;
    done.endRoadWaits = cleanup.cancel == CancelShare::TakenForIt;
    return done;
}

void ConnectRequestLife::endLatestRequest()
{
    for (const std::weak_ptr<ConnectRequest>& held : m_unended) {
        if (const std::shared_ptr<ConnectRequest> request = held.lock()) {
            request->end();
        }
    }
    m_unended.clear();
}

bool ConnectRequestLife::enterRoad()
{
    if (m_state == State::CleaningUp || m_state == State::EndedForRoad) {
        refuse("road");
        return false;
    }
    ++m_roadsRunning;
    return true;
}

bool ConnectRequestLife::enterAnswerRoad(const RoadRequest& shownFor)
{
    if (shownFor.ended()) {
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
    if (m_roadsRunning > 0 || m_state != State::EndedForRoad) {
        return std::nullopt;
    }
    // The last road out stays counted while it cleans up.
    m_roadsRunning = 1;
    moveTo(State::CleaningUp, "clean-up begun on the road's thread");
    const Cleanup cleanup = m_cleanup;
    m_cleanup = Cleanup{};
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

ConnectRequestLife::Cleanup ConnectRequestLife::handOutEventTwoCleanup(const char* step)
{
    Cleanup cleanup{m_cleanup.attemptUnderWay, CancelShare::NotItsOwn, m_cleanup.request};
    if (!cleanup.attemptUnderWay) {
        // Another client's session or the agent's own ended: the mark is
        // left to whatever request owns it.
    } else if (m_state == State::EndedForEventTwoNextTaken) {
        cleanup.cancel = CancelShare::LeftToNext;
    } else {
        cleanup.cancel = claimCancel() ? CancelShare::TakenForIt : CancelShare::TakenBefore;
    }
    m_cleanup = Cleanup{};
    moveTo(m_state == State::EndedForEventTwo ? State::Free : State::Taken, step);
    return cleanup;
}

void ConnectRequestLife::refuseOtherRequest(const char* step, uint64_t request) const
{
    APPLOG_DEBUG('W', "Connect request %s for request %llu refused: the pending end is request %llu's", step,
                 static_cast<unsigned long long>(request),
                 static_cast<unsigned long long>(m_cleanup.request.number()));
}

std::optional<ConnectRequestLife::Cleanup> ConnectRequestLife::takeEventTwoCleanup(uint64_t request)
{
    if (!eventTwoPending()) {
        refuse("event 2's clean-up");
        return std::nullopt;
    }
    if (request != m_cleanup.request.number()) {
        refuseOtherRequest("event 2's clean-up", request);
        return std::nullopt;
    }
    return handOutEventTwoCleanup("clean-up begun by event 2");
}

std::optional<ConnectRequestLife::Cleanup> ConnectRequestLife::takeEndedAttemptCancel(uint64_t request)
{
    if ((!eventTwoPending() && m_state != State::EndedForRoad) || !m_cleanup.attemptUnderWay) {
        refuse("tunnel wait's take");
        return std::nullopt;
    }
    if (request != m_cleanup.request.number()) {
        refuseOtherRequest("tunnel wait's take", request);
        return std::nullopt;
    }
    Cleanup taken = m_cleanup;
    if (m_state == State::EndedForRoad) {
        // The completion decided the share; the road's clean-up finds it
        // spent.
        m_cleanup = Cleanup{false, CancelShare::TakenBefore, m_cleanup.request};
    } else {
        // Event 2 still runs, and finds no attempt (the mark not its own);
        // the request stays, for event 2 to match.
        taken.cancel = m_state == State::EndedForEventTwoNextTaken
                           ? CancelShare::LeftToNext
                           : (claimCancel() ? CancelShare::TakenForIt : CancelShare::TakenBefore);
        m_cleanup = Cleanup{false, CancelShare::Undecided, m_cleanup.request};
    }
    APPLOG_DEBUG('I', "Connect request's ended attempt taken by the tunnel wait (cancel %s)",
                 cancelShareName(taken.cancel));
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
    if (!eventTwoPending()) {
        return std::nullopt;
    }
    return handOutEventTwoCleanup("clean-up left by the loop");
}

bool ConnectRequestLife::claimCancel()
{
    // A second cancel is silent: the user's repeated cancel is no fault.
    if (m_authCancelled) {
        return false;
    }
    m_authCancelled = true;
    return true;
}

bool ConnectRequestLife::takeQuarantinedReconnect()
{
    // Once: a second take would connect again for the same quarantine.
    if (!m_quarantinedReconnect) {
        return false;
    }
    m_quarantinedReconnect = false;
    APPLOG_DEBUG('I', "Connect request's quarantined reconnect taken while %s", stateName(m_state));
    return true;
}

bool ConnectRequestLife::takeAgentConnectSession()
{
    // Once: the agent hears one release for one session.
    if (!m_agentConnectSessionOpen) {
        return false;
    }
    m_agentConnectSessionOpen = false;
    APPLOG_DEBUG('I', "Connect request's agent session taken for its release while %s", stateName(m_state));
    return true;
}
