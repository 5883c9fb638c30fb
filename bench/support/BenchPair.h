#pragma once
// Runs a project path and its floor in the same process, interleaved batch
// by batch, and reports how many times slower the project path is. Absolute
// times on a shared machine say little; the ratio taken in one run does.
//
// Each pair first runs both sides once and compares their results: a pair
// whose sides disagree is reported and makes the program exit with 1, so a
// smoke run (--smoke: one iteration of one operation per pair) catches a
// broken path without timing anything.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace benchpair {

// The goal of a row kept for information only (the byte-layer pairs): its
// figure is printed, nothing is compared.
const double kNoGoal = std::numeric_limits<double>::quiet_NaN();
inline bool HasGoal(double goal) { return !std::isnan(goal); }

// True when the program runs as a smoke test.
bool Smoke();

// The median of a non-empty list.
double Median(std::vector<double> values);

// Records a disagreement between the two sides of a pair.
void ReportMismatch(benchmark::State& state, const std::string& what);

// Records one run's ratio for the summary printed at the end (goal:
// kNoGoal for a row kept for information).
void RecordRatio(const std::string& row, double ratio, double goal);

// Records one run of a row whose goal is the floor plus a margin: the mean
// project and floor times in milliseconds; the goal is the margin.
void RecordExcess(const std::string& row, double projectMs, double floorMs, double goalMs);

// Records one run of a row whose goal is an upper bound on a share (0 to 1).
void RecordShare(const std::string& row, double share, double goal);

// Registers a pair: body receives the state and runs RunPair. Three
// repetitions (their median is what counts), or one operation in a smoke run.
// Pairs that start processes give a fixed number of iterations per
// repetition: the library's own choice goes by CPU time, which a parent
// waiting for its children hardly spends.
void Register(const std::string& name, const std::function<void(benchmark::State&)>& body,
              int iterations = 0);

// Defined by each program: registers its pairs (after the flags are read).
void RegisterPairs();

// Parses --smoke (and Google Benchmark's own flags), runs every registered
// pair, prints the summary; 1 when any pair disagreed, else 0.
int Main(int argc, char** argv);

namespace detail {
using Clock = std::chrono::steady_clock;

template <typename Op>
double TimeBatch(Op& op, uint64_t count)
{
    auto start = Clock::now();
    for (uint64_t i = 0; i < count; ++i) {
        auto result = op();
        benchmark::DoNotOptimize(result);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}
}  // namespace detail

namespace detail {
// Runs both sides interleaved over the state's iterations; false (reported)
// when their first results differ. Sums the nanoseconds and operations.
template <typename Project, typename Floor>
bool Interleave(benchmark::State& state, const std::string& row, Project& project, Floor& floor,
                double& projectNs, double& floorNs, uint64_t& operations)
{
    if (!(project() == floor())) {
        ReportMismatch(state, row + ": project and floor results differ");
        return false;
    }
    // A batch long enough that the clock reads do not weigh on the floor.
    uint64_t batch = 1;
    if (!Smoke()) {
        while (TimeBatch(floor, batch) < 20000.0 && batch < (1u << 20)) {
            batch *= 2;
        }
    }
    projectNs = 0;
    floorNs = 0;
    operations = 0;
    bool projectFirst = true;
    for (auto _ : state) {
        if (projectFirst) {
            projectNs += TimeBatch(project, batch);
            floorNs += TimeBatch(floor, batch);
        } else {
            floorNs += TimeBatch(floor, batch);
            projectNs += TimeBatch(project, batch);
        }
        projectFirst = !projectFirst;
        operations += batch;
    }
    state.counters["project_ns"] = projectNs / static_cast<double>(operations);
    state.counters["floor_ns"] = floorNs / static_cast<double>(operations);
    return true;
}
}  // namespace detail

// project and floor return comparable results of the same work. goal is
// the ratio the row must reach (reported next to the measured one), or
// kNoGoal.
template <typename Project, typename Floor>
void RunPair(benchmark::State& state, const std::string& row, double goal, Project project, Floor floor)
{
    double projectNs = 0;
    double floorNs = 0;
    uint64_t operations = 0;
    if (!detail::Interleave(state, row, project, floor, projectNs, floorNs, operations)) {
        return;
    }
    double ratio = floorNs > 0 ? projectNs / floorNs : 0;
    state.counters["ratio"] = ratio;
    if (HasGoal(goal)) {
        state.counters["goal"] = goal;
    }
    RecordRatio(row, ratio, goal);
}

// As RunPair, for a row whose goal is the floor's time plus goalMs.
template <typename Project, typename Floor>
void RunExcessPair(benchmark::State& state, const std::string& row, double goalMs, Project project,
                   Floor floor)
{
    double projectNs = 0;
    double floorNs = 0;
    uint64_t operations = 0;
    if (!detail::Interleave(state, row, project, floor, projectNs, floorNs, operations)) {
        return;
    }
    double projectMs = projectNs / 1e6 / static_cast<double>(operations);
    double floorMs = floorNs / 1e6 / static_cast<double>(operations);
    state.counters["excess_ms"] = projectMs - floorMs;
    state.counters["goal_ms"] = goalMs;
    RecordExcess(row, projectMs, floorMs, goalMs);
}

}  // namespace benchpair
