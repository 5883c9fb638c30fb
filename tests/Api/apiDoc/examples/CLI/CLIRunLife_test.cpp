// The command-line run's life on its own, without the API or a thread: every
// step from every state, what it answers and where it leaves the run.

#include "CLIRunLife.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using State = CLIRunLife::State;
using Step = bool (CLIRunLife::*)();

// Short names, so that the table reads as one.
constexpr State W = State::Waiting;
constexpr State CB = State::ConnectingBeforeRequest;
constexpr State R = State::Requested;
constexpr State C = State::Connecting;
constexpr State RS = State::RequestedAnsweredAsShown;
constexpr State CS = State::ConnectingAnsweredAsShown;
constexpr State T = State::TunnelWithoutList;
constexpr State TD = State::TakingDownTunnel;
constexpr State D = State::Done;
constexpr State A = State::RequestAnswered;
constexpr State F = State::Failed;
constexpr State U = State::TunnelUpBeforeRequest;
constexpr State SU = State::ScreenUnanswered;
constexpr State NL = State::ScreenWithoutList;
constexpr State TT = State::TunnelTakenDown;
constexpr State LR = State::LoginRefused;
constexpr State TO = State::TunnelOfAnother;
// In the table: the step is refused, answers false and leaves the state.
constexpr State no = static_cast<State>(0xFF);

constexpr Step kTaken = &CLIRunLife::requestTaken;
constexpr Step kConnecting = &CLIRunLife::connecting;
constexpr Step kConnected = &CLIRunLife::connected;
constexpr Step kTakingDown = &CLIRunLife::takingDown;
constexpr Step kAsShown = &CLIRunLife::answerAsShown;
constexpr Step kDone = &CLIRunLife::done;
constexpr Step kTimedOut = &CLIRunLife::timedOut;

struct NamedState {
    State state;
    const char* name;
    bool ended;
    bool failed;
};
const NamedState kStates[] = {
    {W, "Waiting", false, false},
    {CB, "ConnectingBeforeRequest", false, false},
    {R, "Requested", false, false},
    {C, "Connecting", false, false},
    {RS, "RequestedAnsweredAsShown", false, false},
    {CS, "ConnectingAnsweredAsShown", false, false},
    {T, "TunnelWithoutList", false, false},
    {TD, "TakingDownTunnel", false, false},
    {D, "Done", true, false},
    {A, "RequestAnswered", true, false},
    {F, "Failed", true, true},
    {U, "TunnelUpBeforeRequest", true, true},
    {SU, "ScreenUnanswered", true, true},
    {NL, "ScreenWithoutList", true, true},
    {TT, "TunnelTakenDown", true, true},
    {LR, "LoginRefused", true, true},
    {TO, "TunnelOfAnother", true, true},
};

struct NamedStep {
    const char* name;
    Step step;
};
// In the order of the table's columns.
const NamedStep kSteps[] = {
    {"requestTaken", kTaken},
    {"requestRefused", &CLIRunLife::requestRefused},
    {"connecting", kConnecting},
    {"connected", kConnected},
    {"tunnelOfAnother", &CLIRunLife::tunnelOfAnother},
    {"takingDown", kTakingDown},
    {"disconnected", &CLIRunLife::disconnected},
    {"answerAsShown", kAsShown},
    {"screenUnanswered", &CLIRunLife::screenUnanswered},
    {"screenWithoutList", &CLIRunLife::screenWithoutList},
    {"loginRefused", &CLIRunLife::loginRefused},
    {"done", kDone},
    {"timedOut", kTimedOut},
};
constexpr size_t kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);

std::string NameOf(State state)
{
    for (const NamedState& named : kStates) {
        if (named.state == state) {
            return named.name;
        }
    }
    return "?" + std::to_string(static_cast<int>(state));
}

// A run in the state, reached through the steps the program takes.
CLIRunLife RunIn(State state)
{
    static const std::vector<std::pair<State, std::vector<Step>>> paths = {
        {W, {}},
        {CB, {kConnecting}},
        {R, {kTaken}},
        {C, {kTaken, kConnecting}},
        {RS, {kTaken, kAsShown}},
        {CS, {kTaken, kConnecting, kAsShown}},
        {T, {kTaken, kConnecting, kConnected}},
        {TD, {kTaken, kConnecting, kConnected, kTakingDown}},
        {D, {kDone}},
        {A, {kTaken, kDone}},
        {F, {kTimedOut}},
        {U, {kConnected}},
        {SU, {kTaken, kAsShown, &CLIRunLife::screenUnanswered}},
        {NL, {kTaken, &CLIRunLife::screenWithoutList}},
        {TT, {kTaken, kConnected, kTakingDown, &CLIRunLife::disconnected}},
        {LR, {kTaken, kConnecting, &CLIRunLife::loginRefused}},
        {TO, {kTaken, &CLIRunLife::tunnelOfAnother}},
    };
    CLIRunLife run;
    for (const auto& path : paths) {
        if (path.first == state) {
            for (Step step : path.second) {
                (run.*step)();
            }
        }
    }
    EXPECT_EQ(NameOf(state), NameOf(run.state()));
    return run;
}

// Where each step (the columns, in kSteps' order) leaves a run in the
// state; "no": refused.
struct Row {
    State from;
    State to[kStepCount];
};

const Row kTable[] = {
    //      taken refused connecting connected another takingDown disconnected asShown unanswered withoutList
    //      refusedLogin done timedOut
    // A request not yet taken: Connecting is the attach's news of another
    // attempt; a Connected is a tunnel up before the run, which showGroups
    // leaves alone and fails on, whether or not the agent allowed a host;
    // a Disconnected is not this request's.
    {W, {R, no, CB, U, U, no, no, no, no, no, no, D, F}},
    // Only the first Connecting starts the wait again.
    {CB, {C, no, no, U, U, no, no, no, no, no, no, D, F}},
    // Taken: the attempt's end is the run's. The first screen the run
    // cannot fill is answered as shown; showGroups' tunnel is to be taken
    // down, but for one reported before the attempt got past the agent's
    // connect-host notice, which is left up. The gateway's fourth ask for
    // the credentials ends the run.
    {R, {no, F, C, T, TO, no, F, RS, no, NL, LR, A, F}},
    {C, {no, F, no, T, TO, no, F, CS, no, NL, LR, A, F}},
    // A further screen the run cannot fill ends it.
    {RS, {no, F, CS, T, TO, no, F, no, SU, NL, LR, A, F}},
    {CS, {no, F, no, T, TO, no, F, no, SU, NL, LR, A, F}},
    // showGroups' tunnel: asked down, or down by itself (a failure).
    {T, {no, no, no, no, no, TD, F, no, no, no, no, no, F}},
    {TD, {no, no, no, no, no, no, TT, no, no, no, no, no, F}},
    // Ended: nothing moves the run, but the refusal of a request whose
    // tunnel was up before it was taken, and a Disconnected after the
    // request was answered: the answer came earlier in the same batch, and
    // the tunnel is down when the program exits.
    {D, {no, F, no, no, no, no, no, no, no, no, no, no, no}},
    {A, {no, F, no, no, no, no, F, no, no, no, no, no, no}},
    {F, {no, no, no, no, no, no, no, no, no, no, no, no, no}},
    {U, {no, F, no, no, no, no, no, no, no, no, no, no, no}},
    {SU, {no, no, no, no, no, no, no, no, no, no, no, no, no}},
    {NL, {no, no, no, no, no, no, no, no, no, no, no, no, no}},
    {TT, {no, no, no, no, no, no, no, no, no, no, no, no, no}},
    // A refused login and another's tunnel are failures of their own: the
    // refused request and a later Disconnected leave them as they are.
    {LR, {no, no, no, no, no, no, no, no, no, no, no, no, no}},
    {TO, {no, no, no, no, no, no, no, no, no, no, no, no, no}},
};

TEST(CommandLineRunLife, EveryStepFromEveryState)
{
    ASSERT_EQ(sizeof(kStates) / sizeof(kStates[0]), sizeof(kTable) / sizeof(kTable[0]));
    for (size_t s = 0; s < sizeof(kTable) / sizeof(kTable[0]); ++s) {
        const Row& row = kTable[s];
        ASSERT_EQ(NameOf(kStates[s].state), NameOf(row.from)) << "the table's rows in the states' order";
        for (size_t i = 0; i < kStepCount; ++i) {
            SCOPED_TRACE(NameOf(row.from) + ", " + kSteps[i].name);
            CLIRunLife run = RunIn(row.from);
            const bool moves = row.to[i] != no;
            const State to = moves ? row.to[i] : row.from;
            EXPECT_EQ(moves, (run.*kSteps[i].step)());
            EXPECT_EQ(NameOf(to), NameOf(run.state()));
            for (const NamedState& named : kStates) {
                if (named.state == to) {
                    EXPECT_EQ(named.ended, run.ended());
                    EXPECT_EQ(named.failed, run.failed());
                }
            }
        }
    }
}

}  // namespace
