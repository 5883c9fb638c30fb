#include "support/BenchPair.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace benchpair {
namespace {

bool g_smoke = false;
bool g_mismatch = false;

struct Row {
    std::vector<double> ratios;
    double goal = 0;
};
// In order of first report.
std::vector<std::string> g_order;
std::map<std::string, Row> g_rows;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

bool Smoke() { return g_smoke; }

void ReportMismatch(benchmark::State& state, const std::string& what)
{
    g_mismatch = true;
    std::fprintf(stderr, "MISMATCH %s\n", what.c_str());
    state.SkipWithError(what.c_str());
}

void RecordRatio(const std::string& row, double ratio, double goal)
{
    if (g_rows.find(row) == g_rows.end()) {
        g_order.push_back(row);
    }
    Row& entry = g_rows[row];
    entry.ratios.push_back(ratio);
    entry.goal = goal;
}

void Register(const std::string& name, const std::function<void(benchmark::State&)>& body)
{
    benchmark::internal::Benchmark* bench = benchmark::RegisterBenchmark(name.c_str(), body);
    if (g_smoke) {
        bench->Iterations(1);
    } else {
        bench->Repetitions(3)->ReportAggregatesOnly(true);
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
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) {
        return 2;
    }
    RegisterPairs();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!g_smoke && !g_order.empty()) {
        std::printf("\n%-44s %10s %8s\n", "row (project / floor, median)", "ratio", "goal");
        for (const std::string& row : g_order) {
            const Row& entry = g_rows[row];
            double ratio = Median(entry.ratios);
            std::printf("%-44s %9.2fx %7.1fx%s\n", row.c_str(), ratio, entry.goal,
                        ratio <= entry.goal ? "" : "  (above goal)");
        }
    }
    return g_mismatch ? 1 : 0;
}

}  // namespace benchpair
