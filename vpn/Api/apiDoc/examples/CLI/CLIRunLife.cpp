/*
 * Moves one run through its states: each event method names the states it may leave and the state
 * it enters, and step() makes the move or refuses it. A showGroups run that gets a tunnel instead
 * of a list goes through Waiting, Requested, Connecting, TunnelWithoutList, TakingDownTunnel and
 * TunnelTakenDown. The three lists below group the states, and ended() and failed() read the
 * outcome from them, so a new state has to be entered in the lists it belongs to.
 */
#include "CLIRunLife.h"

#include <algorithm>

namespace {

using State = CLIRunLife::State;

// The request was taken and its attempt has not ended nor brought up a
// tunnel.
constexpr std::initializer_list<State> kTaken = {
    State::Requested, State::Connecting, State::RequestedAnsweredAsShown, State::ConnectingAnsweredAsShown};
// The states in which the run still waits.
constexpr std::initializer_list<State> kWaiting = {
    State::Waiting,           State::ConnectingBeforeRequest,  State::Requested,
    State::Connecting,        State::RequestedAnsweredAsShown, State::ConnectingAnsweredAsShown,
    State::TunnelWithoutList, State::TakingDownTunnel};
// The endings with status 1.
constexpr std::initializer_list<State> kFailed = {
    State::Failed,          State::TunnelUpBeforeRequest, State::ScreenUnanswered, State::ScreenWithoutList,
    State::TunnelTakenDown, State::LoginRefused,          State::TunnelOfAnother};

bool isIn(std::initializer_list<State> states, State state)
{
    return std::find(states.begin(), states.end(), state) != states.end();
}

}  // namespace

// An ending is whatever kWaiting does not list, so a waiting state left out of it would end the
// run at once.
bool CLIRunLife::ended() const { return !isIn(kWaiting, m_state); }

bool CLIRunLife::failed() const { return isIn(kFailed, m_state); }

bool CLIRunLife::step(std::initializer_list<State> from, State to)
{
    if (!isIn(from, m_state)) {
        return false;
    }
    m_state = to;
    return true;
}

bool CLIRunLife::requestTaken()
{
    // The Connecting seen before the request is kept: the run enters Connecting directly, and a
    // further Connecting then returns false and does not restart the wait.
    if (m_state == State::ConnectingBeforeRequest) {
        return step({State::ConnectingBeforeRequest}, State::Connecting);
    }
    return step({State::Waiting}, State::Requested);
}

bool CLIRunLife::requestRefused()
{
    // Done is listed because a tunnel already up may have ended the run before the API refused the
    // request. Failed and TunnelWithoutList are not, so for them this returns false and the state
    // stays.
    return step(
        {State::Requested, State::Connecting, State::RequestedAnsweredAsShown,
         State::ConnectingAnsweredAsShown, State::Done, State::RequestAnswered, State::TunnelUpBeforeRequest},
        State::Failed);
}

bool CLIRunLife::connecting()
{
    switch (m_state) {
        case State::Waiting:
            return step({State::Waiting}, State::ConnectingBeforeRequest);
        case State::RequestedAnsweredAsShown:
            return step({State::RequestedAnsweredAsShown}, State::ConnectingAnsweredAsShown);
        default:
            return step({State::Requested}, State::Connecting);
    }
}

bool CLIRunLife::connected()
{
    // A tunnel up before the request is not the run's to take down.
    if (m_state == State::Waiting || m_state == State::ConnectingBeforeRequest) {
        return step({State::Waiting, State::ConnectingBeforeRequest}, State::TunnelUpBeforeRequest);
    }
    return step(kTaken, State::TunnelWithoutList);
}

bool CLIRunLife::tunnelOfAnother()
{
    if (m_state == State::Waiting || m_state == State::ConnectingBeforeRequest) {
        return step({State::Waiting, State::ConnectingBeforeRequest}, State::TunnelUpBeforeRequest);
    }
    return step(kTaken, State::TunnelOfAnother);
}

bool CLIRunLife::takingDown() { return step({State::TunnelWithoutList}, State::TakingDownTunnel); }

bool CLIRunLife::disconnected()
{
    if (m_state == State::TakingDownTunnel) {
        return step({State::TakingDownTunnel}, State::TunnelTakenDown);
    }
    // Done is not listed, so a late Disconnected leaves it a success, while RequestAnswered turns
    // into Failed.
    return step({State::Requested, State::Connecting, State::RequestedAnsweredAsShown,
                 State::ConnectingAnsweredAsShown, State::RequestAnswered, State::TunnelWithoutList},
                State::Failed);
}

bool CLIRunLife::answerAsShown()
{
    if (m_state == State::Requested) {
        return step({State::Requested}, State::RequestedAnsweredAsShown);
    }
    return step({State::Connecting}, State::ConnectingAnsweredAsShown);
}

bool CLIRunLife::screenUnanswered()
{
    return step({State::RequestedAnsweredAsShown, State::ConnectingAnsweredAsShown}, State::ScreenUnanswered);
}

bool CLIRunLife::screenWithoutList() { return step(kTaken, State::ScreenWithoutList); }

bool CLIRunLife::loginRefused() { return step(kTaken, State::LoginRefused); }

bool CLIRunLife::done()
{
    // The two successes are kept apart because disconnected() may still turn RequestAnswered into
    // a failure, but not Done.
    if (isIn(kTaken, m_state)) {
        return step(kTaken, State::RequestAnswered);
    }
    return step({State::Waiting, State::ConnectingBeforeRequest}, State::Done);
}

bool CLIRunLife::timedOut() { return step(kWaiting, State::Failed); }
