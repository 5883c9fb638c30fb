/*
 * Collects the figures that benchmark bodies report while Google Benchmark runs them, then prints
 * each row's median against its goal. Main takes out --smoke, lets the library read its own flags,
 * has RegisterPairs add the pairs and runs them; the Record functions fill g_rows during that run,
 * and PrintRow and AppendSummary read it afterwards. The smoke flag must be set before Register is
 * called, because Register picks the iteration counts from it. The shared state is plain globals
 * without a lock.
 */
#include "support/BenchPair.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace benchpair {
namespace {

bool g_smoke = false;
bool g_mismatch = false;

// The order of the enumerators is the index into kKinds in AppendSummary, so the two must change
// together.
enum class Kind
{
    Ratio,
    Excess,
    Share
};

struct Row {
    Kind kind = Kind::Ratio;
    // Ratios, excesses in milliseconds or shares, one per run.
    std::vector<double> values;
    // Excess rows: the times the excesses come from.
    std::vector<double> projectMs;
    std::vector<double> floorMs;
    double goal = 0;
};
// In order of first report.
std::vector<std::string> g_order;
std::map<std::string, Row> g_rows;

Row& Record(const std::string& row, Kind kind, double value, double goal)
{
    // Looked up before the operator[] below, which would insert the row and hide that it is new.
    if (g_rows.find(row) == g_rows.end()) {
        g_order.push_back(row);
    }
    Row& entry = g_rows[row];
    entry.kind = kind;
    entry.values.push_back(value);
    entry.goal = goal;
    return entry;
}

void PrintRow(const std::string& row, const Row& entry)
{
    double value = Median(entry.values);
    const bool hasGoal = HasGoal(entry.goal);
    const char* above = !hasGoal || value <= entry.goal ? "" : "  (above goal)";
    char goal[32] = "-";
    switch (entry.kind) {
        case Kind::Ratio:
            if (hasGoal) {
                std::snprintf(goal, sizeof(goal), "%.1fx", entry.goal);
            }
            std::printf("%-52s %9.2fx %8s%s\n", row.c_str(), value, goal, above);
            break;
        case Kind::Excess:
            if (hasGoal) {
                std::snprintf(goal, sizeof(goal), "%+.0fms", entry.goal);
            }
            // The three medians are taken separately, so project minus floor need not give the
            // excess shown: runs of 10/4, 12/9 and 20/10 ms have excesses 6, 3 and 10, printed as
            // +6.0ms beside project 12.0 and floor 9.0.
            std::printf("%-52s %+8.1fms %8s  (project %.1f ms, floor %.1f ms)%s\n", row.c_str(), value, goal,
                        Median(entry.projectMs), Median(entry.floorMs), above);
            break;
        case Kind::Share:
            if (hasGoal) {
                std::snprintf(goal, sizeof(goal), "%.0f%%", entry.goal * 100);
            }
            std::printf("%-52s %9.1f%% %8s%s\n", row.c_str(), value * 100, goal, above);
            break;
    }
}

// With BENCH_SUMMARY naming a file, each row's median is appended to it as
// "row<TAB>kind<TAB>value<TAB>goal" (kind: ratio, ms or share; goal "-"
// for a row without one), so that scripts/bench.sh can combine several runs
// of every program.
void AppendSummary()
{
    const char* path = std::getenv("BENCH_SUMMARY");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot append the summary to %s\n", path);
        return;
    }
    static const char* const kKinds[] = {"ratio", "ms", "share"};
    for (const std::string& row : g_order) {
        const Row& entry = g_rows[row];
        char goal[32] = "-";
        if (HasGoal(entry.goal)) {
            std::snprintf(goal, sizeof(goal), "%.6f", entry.goal);
        }
        // Shares go out as fractions here: 0.25 is written as 0.250000, where PrintRow shows
        // 25.0%.
        std::fprintf(file, "%s\t%s\t%.6f\t%s\n", row.c_str(), kKinds[static_cast<int>(entry.kind)],
                     Median(entry.values), goal);
    }
    std::fclose(file);
}

}  // namespace

bool Smoke() { return g_smoke; }

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    // An even count averages the two middle values: 1, 2, 4, 9 gives middle 2 and (2 + 4) / 2 = 3.
    // With an empty list middle - 1 would wrap round, so callers must pass at least one value.
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The error ends only this benchmark; the others still run, and the flag stays set until Main
// turns it into the exit code.
void ReportMismatch(benchmark::State& state, const std::string& what)
{
    g_mismatch = true;
    std::fprintf(stderr, "MISMATCH %s\n", what.c_str());
    state.SkipWithError(what.c_str());
}

void RecordRatio(const std::string& row, double ratio, double goal) { Record(row, Kind::Ratio, ratio, goal); }

void RecordExcess(const std::string& row, double projectMs, double floorMs, double goalMs)
{
    Row& entry = Record(row, Kind::Excess, projectMs - floorMs, goalMs);
    entry.projectMs.push_back(projectMs);
    entry.floorMs.push_back(floorMs);
}

void RecordShare(const std::string& row, double share, double goal) { Record(row, Kind::Share, share, goal); }

void Register(const std::string& name, const std::function<void(benchmark::State&)>& body, int iterations)
{
    benchmark::internal::Benchmark* bench = benchmark::RegisterBenchmark(name.c_str(), body);
    if (g_smoke) {
        bench->Iterations(1);
        return;
    }
    // Keeps single repetitions out of the library's own report; the rows here still get a value
    // from each.
    bench->Repetitions(3)->ReportAggregatesOnly(true);
    if (iterations > 0) {
        bench->Iterations(iterations);
    }
}

int Main(int argc, char** argv)
{
    // --smoke is ours; everything else goes to Google Benchmark.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--smoke") == 0) {
            g_smoke = true;
            continue;
        }
        rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    // Initialize removes the flags it knows and lowers restCount, so whatever is left after the
    // program name is unrecognised.
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) {
        return 2;
    }
    RegisterPairs();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // A smoke run times a single operation, so its figures are neither printed nor appended.
    if (!g_smoke && !g_order.empty()) {
        std::printf("\n%-52s %10s %8s\n", "row (project / floor, median)", "ratio", "goal");
        for (const std::string& row : g_order) {
            PrintRow(row, g_rows[row]);
        }
        AppendSummary();
    }
    return g_mismatch ? 1 : 0;
}

}  // namespace benchpair
