#pragma once
// A peer program (openssl s_server, the scripted HTTPS peer) run in the
// background for one test: its standard input is a pipe kept open (end of
// input would stop s_server), its output goes to files in a temporary
// directory, and Start returns once a marker shows in a file it writes.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScopedTempDir.h"
#include "support/WaitFor.h"

namespace iptest {

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // readyFile empty: the marker is awaited in the program's output.
    bool Start(const std::vector<std::string>& args, const std::string& readyFile, const std::string& marker)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return false;
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        const std::string outPath = m_dir.file("out");
        const std::string errPath = m_dir.file("err");
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[0], 0);
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            close(fds[0]);
            close(fds[1]);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[0]);
        m_stdin = fds[1];
        const std::string watched = readyFile.empty() ? outPath : readyFile;
        return testwait::WaitUntil([&] { return ReadFileBytes(watched).find(marker) != std::string::npos; });
    }

    // Ends the peer: end of input and SIGTERM, then SIGKILL when it lingers.
    void Stop()
    {
        if (m_stdin >= 0) {
            close(m_stdin);
            m_stdin = -1;
        }
        if (m_pid <= 0) {
            return;
        }
        kill(m_pid, SIGTERM);
        const long long deadline = testproc::NowMs() + 3000;
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (testproc::NowMs() > deadline) {
                kill(m_pid, SIGKILL);
                testproc::Reap(m_pid, status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
    }

    std::string Out() const { return ReadFileBytes(m_dir.file("out")); }
    std::string Err() const { return ReadFileBytes(m_dir.file("err")); }
    const ScopedTempDir& Dir() const { return m_dir; }

private:
    ScopedTempDir m_dir;
    pid_t m_pid = -1;
    int m_stdin = -1;
};

}  // namespace iptest
