#pragma once
// The life of one run of the command-line program: whether the API took its
// connect or showGroups request, whether the attempt said Connecting yet,
// whether a screen the program could not fill was answered as shown, and
// how the run ended. Apart from the client class, so that a test walks
// every step without the API or a thread. Every step runs on the program's
// one thread; a step the state does not allow is refused, returns false and
// leaves the state, so nothing moves a run that ended but the refusal of a
// request whose tunnel was already up (see requestRefused) and a
// Disconnected after the request was taken (see disconnected).

#include <cstdint>
#include <initializer_list>

class CLIRunLife {
public:
    enum class State : uint8_t
    {
        // No request taken yet: a connect or showGroups run before the API
        // took it, and a state, stats or disconnect run until it ends.
        Waiting,
        // A Connecting came before the request was taken (another attempt,
        // reported by the attach).
        ConnectingBeforeRequest,
        // The API took the request; no Connecting yet.
        Requested,
        // The API took the request and a Connecting came.
        Connecting,
        // As Requested and Connecting, after the run answered one screen
        // it could not fill (a proxy's credentials, a field it has no value
        // for) as shown: another such screen ends the run.
        RequestedAnsweredAsShown,
        ConnectingAnsweredAsShown,
        // showGroups: the gateway logged in without a screen and the tunnel
        // came up instead of a list; the run is to take it down.
        TunnelWithoutList,
        // showGroups: the run asked for that tunnel to be taken down and
        // waits for Disconnected.
        TakingDownTunnel,
        // The endings. The request was answered: the state, the statistics,
        // the disconnection, or the tunnel of a connect that was up before
        // the request was taken.
        Done,
        // The request was taken and answered: the tunnel of a connect, the
        // group list of showGroups.
        RequestAnswered,
        // The rest end with status 1. Refused, ended without a tunnel, or
        // out of time.
        Failed,
        // showGroups: the tunnel was up before the request was taken, so
        // this run brought up none and has no list to show.
        TunnelUpBeforeRequest,
        // A second screen the run could not fill came: it stays unanswered.
        ScreenUnanswered,
        // showGroups: the gateway's first screen holds no group list.
        ScreenWithoutList,
        // showGroups: the tunnel that came up instead of a list is down again.
        TunnelTakenDown,
        // The gateway showed a fourth screen after the run answered three
        // from its arguments: the login was refused.
        LoginRefused,
        // showGroups: after the request was taken, the agent reported a
        // tunnel before the attempt got past its connect-host notice, so the
        // attempt brought up none; that tunnel is left up.
        TunnelOfAnother,
    };

    State state() const { return m_state; }
    // The run's wait is over.
    bool ended() const;
    // The run ended without doing what it was asked (status 1).
    bool failed() const;

    // The API is about to take a connect or showGroups request. Counted
    // before its connect returns: the attempt may report its end meanwhile.
    bool requestTaken();
    // The API's connect returned false: the run fails, and says so, unless
    // the attempt already ended it in failure or with the tunnel of
    // showGroups. A run that the tunnel ended before the request was taken
    // (already up) fails too: the request itself could not be started.
    bool requestRefused();
    // A Connecting state. Returns whether the run's wait starts again:
    // only for the first one.
    bool connecting();
    // showGroups: a Connected state. After the request was taken the tunnel
    // is the attempt's, to be taken down; before, it was up already and is
    // left alone.
    bool connected();
    // showGroups: a Connected state that is not the attempt's tunnel, as it
    // came before the attempt got past the agent's connect-host notice. It
    // is left alone: before the request was taken as connected() leaves it,
    // after as TunnelOfAnother.
    bool tunnelOfAnother();
    // showGroups: the run is about to ask for the attempt's tunnel to be
    // taken down.
    bool takingDown();
    // The attempt ended without a tunnel after the request was taken. Also
    // after its answer or its tunnel came in the same batch: the tunnel is
    // down when the program exits, so the run fails. After the run asked
    // for showGroups' tunnel to be taken down, that is done.
    bool disconnected();
    // A screen asks for what the run was not given. Returns whether it is
    // answered as shown: only the first such screen is.
    bool answerAsShown();
    // A further screen asks for what the run was not given: the run ends
    // with it unanswered.
    bool screenUnanswered();
    // showGroups: the gateway's first screen holds no group list.
    bool screenWithoutList();
    // The gateway shows a screen again after the run answered as many as it
    // answers from its arguments: the run ends with the screen unanswered.
    bool loginRefused();
    // The request was answered.
    bool done();
    // The run's wait ran out.
    bool timedOut();

private:
    // Whether the state is one of from; moves to `to` when it is.
    bool step(std::initializer_list<State> from, State to);

    State m_state = State::Waiting;
};
