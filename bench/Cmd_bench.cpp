// The command-line program as a user runs it, exec to exit, against floors:
// - P2: state against the stand-in agent, against a minimal client program
//   that sends the same frames over a raw socket and waits the same fixed
//   waits;
// - P3: hosts over a generated profile of 50 hosts, against xmllint --stream
//   over the same file; whether its cost per host stays flat from 100 to
//   10,000 hosts; and, for information, its ratio to xmllint at 1,000 and
//   10,000 hosts;
// - P5: the peak memory of state, next to a program linked against the same
//   shared libraries that makes the same library initialisations; and, for
//   information, next to an empty program linked against them.
// The agent's port is fixed and the program's install root and home are
// read, so the program first moves itself into private network and mount
// namespaces with scratch file systems over /opt and the home directory (it
// needs root). Every process it starts is reaped before it returns.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Common/TLV/StateTlv.h"
#include "peers/StandInAgent.h"
#include "support/BenchPair.h"
#include "support/Isolation.h"
#include "support/ProgramRun.h"

namespace {

benchpair::ProgramOptions WithPeak()
{
    benchpair::ProgramOptions options;
    options.peakFd = true;
    return options;
}

benchpair::ProgramOptions WithEnvironment(const char* assignment)
{
    benchpair::ProgramOptions options;
    options.extraEnv = assignment;
    return options;
}

const char kProfileDir[] = "/opt/velmora/keystrand/profile";
const char kProfile[] = "/opt/velmora/keystrand/profile/bench.xml";
// What the command-line program asks for when it attaches.
const uint32_t kFullBitmap = 0x111D;

bool Fail(const char* what)
{
    std::fprintf(stderr, "%s: %s (the command pairs need root)\n", what, strerror(errno));
    return false;
}

// The program's namespaces, with the install root's profile folder made.
bool Isolate()
{
    std::string home;
    if (!benchpair::IsolateProgramRun(home)) {
        return false;
    }
    for (const char* dir : {"/opt/velmora", "/opt/velmora/keystrand", kProfileDir}) {
        if (mkdir(dir, 0755) != 0) {
            return Fail(dir);
        }
    }
    return true;
}

// --- hosts ---------------------------------------------------------------

// A profile of count host entries, some names with an entity and a
// non-ASCII letter so that both readers decode them. Written once per size
// beside the profile folder; UseProfile links one in.
std::string ProfileOf(int count) { return "/opt/velmora/hosts-" + std::to_string(count) + ".xml"; }

bool WriteProfile(int count)
{
    std::ofstream file(ProfileOf(count), std::ios::trunc);
    file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n  <ServerList>\n";
    for (int i = 0; i < count; ++i) {
        const char* name = i % 7 == 3 ? "R&amp;D " : i % 7 == 5 ? "Z\xC3\xBCrich " : "Site ";
        file << "    <HostEntry><HostName>" << name << i << "</HostName><HostAddress>h" << i
             << ".example.net</HostAddress></HostEntry>\n";
    }
    file << "  </ServerList>\n</Profile>\n";
    return file.good();
}

// Makes the profile of that size the profile folder's only one.
bool UseProfile(int count)
{
    unlink(kProfile);
    return link(ProfileOf(count).c_str(), kProfile) == 0;
}

// The names vpncli hosts printed: "Host List:" then a tab before each name,
// each followed by a newline, and a last lone tab.
std::vector<std::string> PrintedHosts(const std::string& out)
{
    std::vector<std::string> names;
    std::istringstream lines(out);
    std::string line;
    if (!std::getline(lines, line) || line != "Host List:") {
        return {"(unexpected output) " + out.substr(0, 80)};
    }
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != '\t') {
            return {"(unexpected line) " + line};
        }
        names.push_back(line.substr(1));
    }
    if (names.empty() || !names.back().empty()) {
        return {"(no closing tab)"};
    }
    names.pop_back();
    return names;
}

// The host names xmllint's reader finds: the text of every HostName of a
// HostEntry of the ServerList ("depth type name empty has-value value").
std::vector<std::string> XmllintHosts(const std::string& debug)
{
    std::vector<std::string> names;
    std::istringstream lines(debug);
    std::string line;
    bool inHostName = false;
    while (std::getline(lines, line)) {
        if (line == "3 1 HostName 0 0") {
            inHostName = true;
        } else if (inHostName && line.compare(0, 14, "4 3 #text 0 1 ") == 0) {
            names.push_back(line.substr(14));
        } else {
            inHostName = false;
        }
    }
    return names;
}

// Links the profile of that size in, written and judged the first time. The
// judge: the names the program prints are the ones the stream reader finds,
// in the same order.
std::set<int> g_judgedSizes;

bool HostsReady(benchmark::State& state, const std::string& row, int count)
{
    if (g_judgedSizes.count(count) != 0) {
        return UseProfile(count);
    }
    if (!WriteProfile(count) || !UseProfile(count)) {
        benchpair::ReportMismatch(state, row + ": cannot write the profile");
        return false;
    }
    std::vector<std::string> printed = PrintedHosts(benchpair::RunProgram({VPN_CLI_PATH, "hosts"}).out);
    std::vector<std::string> found =
        XmllintHosts(benchpair::RunProgram({XMLLINT_PATH, "--stream", "--debug", kProfile}).out);
    if (printed != found || static_cast<int>(found.size()) != count) {
        benchpair::ReportMismatch(state, row + ": the printed host list differs from xmllint's");
        return false;
    }
    g_judgedSizes.insert(count);
    return true;
}

int VpncliHosts() { return benchpair::RunProgram({VPN_CLI_PATH, "hosts"}).status; }
int XmllintStream() { return benchpair::RunProgram({XMLLINT_PATH, "--stream", kProfile}).status; }

// P3: a profile of the size users have, against the stream reader plus 30 ms.
void RegisterHostsExcess(int count)
{
    std::string row = "P3 hosts, " + std::to_string(count) + " hosts: vpncli vs xmllint --stream";
    benchpair::Register(
        row,
        [row, count](benchmark::State& state) {
            if (HostsReady(state, row, count)) {
                benchpair::RunExcessPair(state, row, 30.0, VpncliHosts, XmllintStream);
            }
        },
        10);
}

// For information: large profiles against the stream reader.
void RegisterHostsRatio(int count)
{
    std::string row = "hosts, " + std::to_string(count) + " hosts / xmllint --stream";
    benchpair::Register(
        row,
        [row, count](benchmark::State& state) {
            if (HostsReady(state, row, count)) {
                benchpair::RunPair(state, row, benchpair::kNoGoal, VpncliHosts, XmllintStream);
            }
        },
        5);
}

// The processor time of one run of vpncli hosts over the profile of that
// size; -1 when it failed.
double HostsCpuMs(int count)
{
    if (!UseProfile(count)) {
        return -1;
    }
    benchpair::ProgramRun run = benchpair::RunProgram({VPN_CLI_PATH, "hosts"});
    return run.status == 0 ? run.cpuMs : -1;
}

// P3, linear: the cost per host from 1,000 to 10,000 hosts over the cost per
// host from 100 to 1,000. The cost is the program's processor time. Each
// iteration runs the three sizes back to back, and the growth of each range
// is the median of the iterations' differences: from 100 to 1,000 hosts a run
// grows by only 2 or 3 ms of about 30, so the least time of each size, taken
// apart, leaves that growth to the spread of start-up, while differences of
// neighbouring runs cancel the machine's drift. With fewer than about a
// hundred iterations the median itself still swings across the goal.
void RegisterHostsLinearity()
{
    std::string row = "P3 hosts, per-host cost 1,000-10,000 / 100-1,000";
    benchpair::Register(
        row,
        [row](benchmark::State& state) {
            const int sizes[] = {100, 1000, 10000};
            for (int count : sizes) {
                if (!HostsReady(state, row, count)) {
                    return;
                }
            }
            std::vector<double> lowGrowth;
            std::vector<double> highGrowth;
            for (auto _ : state) {
                double ms[3];
                for (int i = 0; i < 3; ++i) {
                    ms[i] = HostsCpuMs(sizes[i]);
                    if (ms[i] < 0) {
                        benchpair::ReportMismatch(state, row + ": vpncli hosts failed");
                        return;
                    }
                }
                lowGrowth.push_back(ms[1] - ms[0]);
                highGrowth.push_back(ms[2] - ms[1]);
            }
            const double perHostLow = benchpair::Median(lowGrowth) / 900.0;
            const double perHostHigh = benchpair::Median(highGrowth) / 9000.0;
            state.counters["us_per_host_100_1000"] = perHostLow * 1e3;
            state.counters["us_per_host_1000_10000"] = perHostHigh * 1e3;
            // A difference lost in the noise gives no figure worth a ratio.
            if (perHostLow <= 0) {
                if (benchpair::Smoke()) {
                    return;
                }
                std::fprintf(stderr, "%s: 1,000 hosts cost no more than 100; no ratio\n", row.c_str());
                return;
            }
            benchpair::RecordRatio(row, perHostHigh / perHostLow, 1.5);
        },
        120);
}

// --- state ---------------------------------------------------------------

// One agent for the whole program, scripted for more clients than any run
// brings: each attaches fully, exchanges the key and asks for the state.
std::unique_ptr<peers::StandInAgent> g_agent;
const int kAgentClients = 200;

bool AgentReady(benchmark::State& state, const std::string& row)
{
    // No profile: the hosts pairs' large one would weigh on every attach.
    unlink(kProfile);
    if (g_agent) {
        return true;
    }
    peers::StandInAgent::Options options;
    options.limitMs = 600000;
    g_agent.reset(new peers::StandInAgent(options));
    for (int i = 0; i < kAgentClients; ++i) {
        g_agent->ExpectClient(kFullBitmap).ExchangeKey().AnswerState(STATE_CONNECTED);
    }
    if (!g_agent->Start()) {
        benchpair::ReportMismatch(state, row + ": the stand-in agent did not start: " + g_agent->Finish());
        return false;
    }
    return true;
}

// The state number of vpncli state's output, which is a tunnel line and one
// state line; else the whole output, so that a mismatch shows it.
std::string PrintedState(const benchpair::ProgramRun& run)
{
    unsigned number = 0;
    char text[64] = {};
    const std::string& out = run.out;
    bool tunnelLine = out.compare(0, 10, "Tunnel up\n") == 0 || out.compare(0, 12, "Tunnel down\n") == 0;
    size_t second = out.find('\n') + 1;
    if (run.status != 0 || !tunnelLine ||
        std::sscanf(out.c_str() + second, "Current State (%u): %63[^\n]", &number, text) != 2 ||
        out.find('\n', second) != out.size() - 1) {
        return "(status " + std::to_string(run.status) + ") " + out;
    }
    return std::to_string(number);
}

// The minimal client's printed state number, like PrintedState's.
std::string FloorState(const benchpair::ProgramRun& run)
{
    if (run.status != 0 || run.out.empty() || run.out.back() != '\n') {
        return "(status " + std::to_string(run.status) + ") " + run.out;
    }
    return run.out.substr(0, run.out.size() - 1);
}

void RegisterState()
{
    // Both sides are programs run exec to exit: the floor is the least
    // client that sends the same frames and waits the same fixed wait
    // (support/MinimalStateClient.cpp), linked only against what it calls.
    std::string row = "P2 state: vpncli vs minimal client program";
    benchpair::Register(
        row,
        [row](benchmark::State& state) {
            if (!AgentReady(state, row)) {
                return;
            }
            benchpair::RunExcessPair(
                state, row, 30.0,
                [] {
                    return PrintedState(benchpair::RunProgram({VPN_CLI_PATH, "state"}));
                },
                [] { return FloorState(benchpair::RunProgram({VPN_STATE_CLIENT_PATH})); });
        },
        3);
}

// --- memory --------------------------------------------------------------

// The shared objects the dynamic loader maps for the program, by name.
std::vector<std::string> SharedObjects(const std::string& program)
{
    std::vector<std::string> names;
    std::istringstream lines(
        benchpair::RunProgram({program}, WithEnvironment("LD_TRACE_LOADED_OBJECTS=1")).out);
    std::string name;
    std::string rest;
    while (lines >> name && std::getline(lines, rest)) {
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// P5: the command's peak memory over that of a program that maps the very
// libraries the command does and makes the same library initialisations, so
// the difference is the library's own code and data. The initialisations
// are the API's at every start and no program can leave them out, so an
// empty program's figure, the libraries' share alone, is for information.
void RegisterMemory()
{
    std::string row = "P5 state: peak RSS / same libraries, initialised";
    std::string emptyRow = "state: peak RSS / empty program, same libraries";
    benchpair::Register(
        row,
        [row, emptyRow](benchmark::State& state) {
            if (!AgentReady(state, row)) {
                return;
            }
            std::vector<std::string> libraries = SharedObjects(VPN_CLI_PATH);
            if (libraries.empty() || libraries != SharedObjects(VPN_EMPTY_LINKED_PATH) ||
                libraries != SharedObjects(VPN_INITIALISED_LINKED_PATH)) {
                benchpair::ReportMismatch(state, row + ": a floor program maps other shared libraries");
                return;
            }
            double command = 0;
            double empty = 0;
            double initialised = 0;
            for (auto _ : state) {
                benchpair::ProgramRun run =
                    benchpair::RunProgram({VPN_PEAK_RSS_PATH, VPN_CLI_PATH, "state"}, WithPeak());
                benchpair::ProgramRun bare =
                    benchpair::RunProgram({VPN_PEAK_RSS_PATH, VPN_EMPTY_LINKED_PATH}, WithPeak());
                benchpair::ProgramRun init =
                    benchpair::RunProgram({VPN_PEAK_RSS_PATH, VPN_INITIALISED_LINKED_PATH}, WithPeak());
                if (PrintedState(run) != "1" || bare.status != 0 || init.status != 0 || run.peakKb <= 0 ||
                    bare.peakKb <= 0 || init.peakKb <= 0) {
                    benchpair::ReportMismatch(state, row + ": a run failed: " + PrintedState(run));
                    return;
                }
                command += static_cast<double>(run.peakKb);
                empty += static_cast<double>(bare.peakKb);
                initialised += static_cast<double>(init.peakKb);
            }
            state.counters["command_kb"] = command / static_cast<double>(state.iterations());
            state.counters["empty_kb"] = empty / static_cast<double>(state.iterations());
            state.counters["initialised_kb"] = initialised / static_cast<double>(state.iterations());
            benchpair::RecordRatio(row, command / initialised, 1.5);
            benchpair::RecordRatio(emptyRow, command / empty, benchpair::kNoGoal);
        },
        3);
}

}  // namespace

void benchpair::RegisterPairs()
{
    RegisterState();
    RegisterHostsExcess(50);
    RegisterHostsLinearity();
    RegisterHostsRatio(1000);
    RegisterHostsRatio(10000);
    RegisterMemory();
}

int main(int argc, char** argv)
{
    if (!Isolate()) {
        return 1;
    }
    int status = benchpair::Main(argc, argv);
    g_agent.reset();
    return status;
}
