/*
 * Forks and execs one program, collects its standard output through a pipe until end of file or
 * the deadline, then reaps it for its exit status and processor time. The order matters: the pipe
 * is drained before the wait, since a child blocked on a full pipe would never exit. With peakFd
 * set, a second pipe on descriptor 3 is read after the wait, when the launcher has finished
 * writing its figure.
 */
#include "support/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace benchpair {

namespace {

// Uses the steady clock, so a change of the system time cannot move a deadline.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// words[0] is the path given to execv, with no PATH search, so the list must not be empty. If a
// pipe or the fork fails, the caller gets the default result, status -1; a failed exec shows as
// status 127.
ProgramRun RunProgram(const std::vector<std::string>& words, const ProgramOptions& options)
{
    const bool peakFd = options.peakFd;
    ProgramRun run;
    int out[2];
    int peak[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) {
        return run;
    }
    if (peakFd && pipe2(peak, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    // The pointers borrow the strings in words and are gathered before the fork, so the child need
    // not allocate for them.
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(devnull, STDIN_FILENO);
        if (options.quietStderr) {
            dup2(devnull, STDERR_FILENO);
        }
        dup2(out[1], STDOUT_FILENO);
        // dup2 onto itself would keep close-on-exec.
        if (peakFd && (peak[1] == 3 ? fcntl(3, F_SETFD, 0) : dup2(peak[1], 3)) < 0) {
            _exit(127);
        }
        if (options.extraEnv != nullptr) {
            putenv(const_cast<char*>(options.extraEnv));
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent drops its write end, or the read loop would never see end of file.
    close(out[1]);
    if (peakFd) {
        close(peak[1]);
    }
    if (child < 0) {
        close(out[0]);
        if (peakFd) {
            close(peak[0]);
        }
        return run;
    }
    const long long deadline = NowMs() + options.limitMs;
    char buffer[65536];
    for (;;) {
        pollfd ready = {out[0], POLLIN, 0};
        // The wait shrinks as time passes: with a 60000 ms limit and 1500 ms gone, poll gets
        // 58500. The floor of 0 matters because a negative timeout would make poll wait forever.
        int waitMs = static_cast<int>(std::max(0LL, deadline - NowMs()));
        if (poll(&ready, 1, waitMs) <= 0) {
            std::fprintf(stderr, "%s did not end; killed\n", words[0].c_str());
            kill(child, SIGKILL);
            break;
        }
        ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        run.out.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    rusage usage = {};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Seconds and microseconds both become milliseconds: 1 s and 500000 us give 1000 + 500 = 1500.
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    if (peakFd) {
        ssize_t n = read(peak[0], buffer, sizeof(buffer) - 1);
        buffer[n > 0 ? n : 0] = '\0';
        run.peakKb = n > 0 ? std::atol(buffer) : -1;
        close(peak[0]);
    }
    return run;
}

}  // namespace benchpair
