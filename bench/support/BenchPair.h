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
#include <cstdint>
#include <functional>
#include <string>

namespace benchpair {

// True when the program runs as a smoke test.
bool Smoke();

// Records a disagreement between the two sides of a pair.
void ReportMismatch(benchmark::State& state, const std::string& what);

// Records one run's ratio for the summary printed at the end.
void RecordRatio(const std::string& row, double ratio, double goal);

// Registers a pair: body receives the state and runs RunPair. Three
// repetitions (their median is what counts), or one operation in a smoke run.
void Register(const std::string& name, const std::function<void(benchmark::State&)>& body);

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

// project and floor return comparable results of the same work. goal is
// the ratio the row must reach (reported next to the measured one).
template <typename Project, typename Floor>
void RunPair(benchmark::State& state, const std::string& row, double goal, Project project, Floor floor)
{
    if (!(project() == floor())) {
        ReportMismatch(state, row + ": project and floor results differ");
        return;
    }
    // A batch long enough that the clock reads do not weigh on the floor.
    uint64_t batch = 1;
    if (!Smoke()) {
        while (detail::TimeBatch(floor, batch) < 20000.0 && batch < (1u << 20)) {
            batch *= 2;
        }
    }
    double projectNs = 0;
    double floorNs = 0;
    uint64_t operations = 0;
    bool projectFirst = true;
    for (auto _ : state) {
        if (projectFirst) {
            projectNs += detail::TimeBatch(project, batch);
            floorNs += detail::TimeBatch(floor, batch);
        } else {
            floorNs += detail::TimeBatch(floor, batch);
            projectNs += detail::TimeBatch(project, batch);
        }
        projectFirst = !projectFirst;
        operations += batch;
    }
    double ratio = floorNs > 0 ? projectNs / floorNs : 0;
    state.counters["project_ns"] = projectNs / static_cast<double>(operations);
    state.counters["floor_ns"] = floorNs / static_cast<double>(operations);
    state.counters["ratio"] = ratio;
    state.counters["goal"] = goal;
    RecordRatio(row, ratio, goal);
}

}  // namespace benchpair
