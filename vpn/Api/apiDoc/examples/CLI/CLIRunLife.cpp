#include "CLIRunLife.h"

#include <algorithm>

namespace {

using State = CLIRunLife::State;

// The states in which the run still waits.
constexpr std::initializer_list<State> kWaiting = {State::Waiting, State::ConnectingBeforeRequest,
                                                   State::Requested, State::Connecting};
// The request was taken and its attempt has not ended.
constexpr std::initializer_list<State> kTaken = {State::Requested, State::Connecting};

}  // namespace

bool CLIRunLife::ended() const
{
    return m_state == State::Done || m_state == State::RequestAnswered || m_state == State::Failed ||
           m_state == State::TunnelWithoutList;
}

bool CLIRunLife::step(std::initializer_list<State> from, State to)
{
    if (std::find(from.begin(), from.end(), m_state) == from.end()) {
        return false;
    }
    m_state = to;
    return true;
}

bool CLIRunLife::requestTaken()
{
    if (m_state == State::ConnectingBeforeRequest) {
        return step({State::ConnectingBeforeRequest}, State::Connecting);
    }
    return step({State::Waiting}, State::Requested);
}

bool CLIRunLife::requestRefused()
{
    return step({State::Requested, State::Connecting, State::Done, State::RequestAnswered}, State::Failed);
}

bool CLIRunLife::connecting()
{
    if (m_state == State::Waiting) {
        return step({State::Waiting}, State::ConnectingBeforeRequest);
    }
    return step({State::Requested}, State::Connecting);
}

bool CLIRunLife::connected() { return step(kTaken, State::TunnelWithoutList); }

bool CLIRunLife::disconnected()
{
    return step({State::Requested, State::Connecting, State::RequestAnswered, State::TunnelWithoutList},
                State::Failed);
}

bool CLIRunLife::done()
{
    if (m_state == State::Requested || m_state == State::Connecting) {
        return step(kTaken, State::RequestAnswered);
    }
    return step({State::Waiting, State::ConnectingBeforeRequest}, State::Done);
}

bool CLIRunLife::timedOut() { return step(kWaiting, State::Failed); }
