#pragma once
// Running a program to its exit from a benchmark: its standard output, exit
// status and processor time, optionally the peak memory a launcher reports, with a limit
// so that a program that hangs is killed instead of stalling the run.

#include <string>
#include <vector>

namespace benchpair {

struct ProgramRun {
    std::string out;
    int status = -1;  // exit status; -1 when it did not exit normally
    long peakKb = -1;  // from the launcher, when one was used
    // The processor time the program spent (user and system), which a busy
    // machine's waits for a core leave out.
    double cpuMs = 0;
};

struct ProgramOptions {
    // A generous limit, only so that a hanging run fails instead of blocking.
    int limitMs = 60000;
    // The program's descriptor 3 is a pipe whose text is kept in peakKb
    // (the peak-memory launcher writes there).
    bool peakFd = false;
    // Put into the child's environment when set.
    const char* extraEnv = nullptr;
    // Standard error to /dev/null, so a line per run does not bury the report.
    bool quietStderr = false;
};

ProgramRun RunProgram(const std::vector<std::string>& words,
                      const ProgramOptions& options = ProgramOptions());

}  // namespace benchpair
