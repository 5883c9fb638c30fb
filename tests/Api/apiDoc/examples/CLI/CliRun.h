#pragma once
// Running the real vpncli binary from a test: its standard output and exit
// status, with scratch file systems over its install root and home.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace clitest {

struct CliRun {
    std::string out;
    int status = -1;  // exit status; -1 when it did not exit normally
};

// Runs vpncli with the arguments, collecting its standard output until it
// exits. While it runs, whileRunning (when given) sees its process id.
inline CliRun RunCli(const std::vector<std::string>& arguments,
                     const std::function<void(pid_t)>& whileRunning = std::function<void(pid_t)>())
{
    CliRun run;
    int out[2];
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe";
        return run;
    }
    std::vector<std::string> words = {VPN_CLI_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(&word[0]);
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    if (whileRunning) {
        whileRunning(child);
    }
    // A generous limit, only so that a hanging program fails the test.
    const long long deadline = testproc::NowMs() + 120000;
    char buffer[4096];
    while (true) {
        pollfd p = {out[0], POLLIN, 0};
        int ready = poll(&p, 1, 500);
        if (ready > 0) {
            ssize_t n = read(out[0], buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            run.out.append(buffer, static_cast<size_t>(n));
        }
        if (testproc::NowMs() > deadline) {
            ADD_FAILURE() << "vpncli did not end; output so far:\n" << run.out;
            kill(child, SIGKILL);
            break;
        }
    }
    close(out[0]);
    int status = 0;
    if (testproc::Reap(child, status) && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    return run;
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path);
    file << text;
    ASSERT_TRUE(file.good()) << path;
}

// Inside the isolated child: scratch file systems over the install root's
// parent and the home directory, so the program reads only what the test
// writes and writes nowhere else.
inline void ScratchInstallRootAndHome()
{
    for (const char* where : {"/opt", "/root"}) {
        ASSERT_EQ(0, mount("none", where, "tmpfs", 0, "mode=0755")) << where << ": " << errno;
    }
    ASSERT_EQ(0, system("mkdir -p /opt/velmora/keystrand/profile"));
}

// The API hands a batch of queued events over states first, so where a
// state line lands among the other lines depends on how the events were
// batched: tests compare the state lines and the other lines apart, each
// in its own order.
inline std::string SelectLines(const std::string& out, bool states)
{
    std::string picked;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(start, end - start);
        if ((line.rfind("Current State (", 0) == 0) == states) {
            picked += line;
        }
        start = end;
    }
    return picked;
}
inline std::string StateLines(const std::string& out) { return SelectLines(out, true); }
inline std::string OtherLines(const std::string& out) { return SelectLines(out, false); }

// The lines with each run of one line counted once. The same state (and its
// notice) can be reported twice in a row: the client reads the state at hand
// when it delivers a queued change, so which of two quick changes is printed
// twice depends on timing.
inline std::string Runs(const std::string& lines)
{
    std::string runs;
    std::string last;
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        end = end == std::string::npos ? lines.size() : end + 1;
        std::string line = lines.substr(start, end - start);
        if (line != last) {
            runs += line;
        }
        last = line;
        start = end;
    }
    return runs;
}

}  // namespace clitest
