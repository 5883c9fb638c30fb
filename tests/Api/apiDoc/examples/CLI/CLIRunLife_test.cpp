// The command-line run's life on its own, without the API or a thread: every
// step from every state, what it answers and where it leaves the run.

#include "CLIRunLife.h"

#include <gtest/gtest.h>

#include <set>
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
constexpr State D = State::Done;
constexpr State A = State::RequestAnswered;
constexpr State F = State::Failed;
constexpr State T = State::TunnelWithoutList;
constexpr Step kTaken = &CLIRunLife::requestTaken;
constexpr Step kRefused = &CLIRunLife::requestRefused;
constexpr Step kConnecting = &CLIRunLife::connecting;
constexpr Step kConnected = &CLIRunLife::connected;
constexpr Step kDisconnected = &CLIRunLife::disconnected;
constexpr Step kDone = &CLIRunLife::done;
constexpr Step kTimedOut = &CLIRunLife::timedOut;

const State kStates[] = {W, CB, R, C, D, A, F, T};

struct NamedStep {
    const char* name;
    Step step;
};
const NamedStep kSteps[] = {
    {"requestTaken", kTaken},  {"requestRefused", kRefused},    {"connecting", kConnecting},
    {"connected", kConnected}, {"disconnected", kDisconnected}, {"done", kDone},
    {"timedOut", kTimedOut},
};

// A run in the state, reached through the steps the program takes.
CLIRunLife RunIn(State state)
{
    static const std::vector<std::pair<State, std::vector<Step>>> paths = {
        {W, {}},      {CB, {kConnecting}},  {R, {kTaken}},    {C, {kTaken, kConnecting}},
        {D, {kDone}}, {A, {kTaken, kDone}}, {F, {kTimedOut}}, {T, {kTaken, kConnected}},
    };
    CLIRunLife run;
    for (const auto& path : paths) {
        if (path.first == state) {
            for (Step step : path.second) {
                (run.*step)();
            }
        }
    }
    EXPECT_EQ(state, run.state());
    return run;
}

// What a step answers and the state it leaves. A refused step answers false
// and leaves the state; connecting answers whether the wait starts again.
struct Row {
    State from;
    Step step;
    bool answer;
    State to;
};

const Row kTable[] = {
    // A request not yet taken: Connecting is the attach's news of another
    // attempt, Connected and Disconnected are not this request's.
    {W, kTaken, true, R},
    {W, kRefused, false, W},
    {W, kConnecting, true, CB},
    {W, kConnected, false, W},
    {W, kDisconnected, false, W},
    {W, kDone, true, D},
    {W, kTimedOut, true, F},
    // Only the first Connecting starts the wait again.
    {CB, kTaken, true, C},
    {CB, kRefused, false, CB},
    {CB, kConnecting, false, CB},
    {CB, kConnected, false, CB},
    {CB, kDisconnected, false, CB},
    {CB, kDone, true, D},
    {CB, kTimedOut, true, F},
    // Taken: the attempt's end is the run's.
    {R, kTaken, false, R},
    {R, kRefused, true, F},
    {R, kConnecting, true, C},
    {R, kConnected, true, T},
    {R, kDisconnected, true, F},
    {R, kDone, true, A},
    {R, kTimedOut, true, F},
    {C, kTaken, false, C},
    {C, kRefused, true, F},
    {C, kConnecting, false, C},
    {C, kConnected, true, T},
    {C, kDisconnected, true, F},
    {C, kDone, true, A},
    {C, kTimedOut, true, F},
    // Ended: nothing moves the run, but the refusal of a request whose
    // tunnel was up before it was taken, and a Disconnected after the
    // request was taken: its answer or tunnel came earlier in the same
    // batch, and the tunnel is down when the program exits.
    {D, kTaken, false, D},
    {D, kRefused, true, F},
    {D, kConnecting, false, D},
    {D, kConnected, false, D},
    {D, kDisconnected, false, D},
    {D, kDone, false, D},
    {D, kTimedOut, false, D},
    {A, kTaken, false, A},
    {A, kRefused, true, F},
    {A, kConnecting, false, A},
    {A, kConnected, false, A},
    {A, kDisconnected, true, F},
    {A, kDone, false, A},
    {A, kTimedOut, false, A},
    {F, kTaken, false, F},
    {F, kRefused, false, F},
    {F, kConnecting, false, F},
    {F, kConnected, false, F},
    {F, kDisconnected, false, F},
    {F, kDone, false, F},
    {F, kTimedOut, false, F},
    {T, kTaken, false, T},
    {T, kRefused, false, T},
    {T, kConnecting, false, T},
    {T, kConnected, false, T},
    {T, kDisconnected, true, F},
    {T, kDone, false, T},
    {T, kTimedOut, false, T},
};

const char* NameOf(Step step)
{
    for (const NamedStep& named : kSteps) {
        if (named.step == step) {
            return named.name;
        }
    }
    return "?";
}

TEST(CommandLineRunLife, EveryStepFromEveryState)
{
    std::set<std::pair<int, const char*>> seen;
    for (const Row& row : kTable) {
        SCOPED_TRACE(testing::Message() << "from " << static_cast<int>(row.from) << ", " << NameOf(row.step));
        EXPECT_TRUE(seen.emplace(static_cast<int>(row.from), NameOf(row.step)).second)
            << "twice in the table";
        CLIRunLife run = RunIn(row.from);
        EXPECT_EQ(row.answer, (run.*row.step)());
        EXPECT_EQ(row.to, run.state());
        const bool ended = row.to == D || row.to == A || row.to == F || row.to == T;
        EXPECT_EQ(ended, run.ended());
    }
    EXPECT_EQ(sizeof(kStates) / sizeof(kStates[0]) * (sizeof(kSteps) / sizeof(kSteps[0])), seen.size());
}

}  // namespace
