#pragma once
// A real SCEP certificate authority on loopback for the enrollment tests:
// Debian's scepserver with a CA made in a private depot, served on a port
// the kernel gives it; and the tampering proxy (scep_tamper_proxy.py) that
// alters its answers. Header-only and free of the library, like the other
// peers' helpers. Each object ends the process it started, and only that one.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/WaitFor.h"

namespace scepca {

// Starts argv (argv[0] searched in PATH); with outFd >= 0 the child's
// standard output goes there, with errFd >= 0 its error output. The
// child's pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& argv, int outFd = -1, int errFd = -1)
{
    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(outFd >= 0 ? outFd : devnull, 1);
    dup2(errFd >= 0 ? errFd : devnull, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

inline void Stop(pid_t& pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        testproc::Reap(pid, status);
        pid = -1;
    }
}

inline bool RunToEnd(const std::vector<std::string>& argv, int outFd = -1)
{
    pid_t pid = Spawn(argv, outFd, outFd);
    int status = 0;
    return pid > 0 && testproc::Reap(pid, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A loopback port that refuses connections for as long as the object
// lives: bound, never listened on, so no other process can take it.
class RefusingPort {
public:
    RefusingPort()
    {
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(addr);
        if (m_socket >= 0 && bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
            m_port = ntohs(addr.sin_port);
        }
    }
    ~RefusingPort()
    {
        if (m_socket >= 0) {
            close(m_socket);
        }
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // 0 when no port could be bound.
    unsigned short port() const { return m_port; }

private:
    int m_socket = -1;
    unsigned short m_port = 0;
};

class ScepCa {
public:
    // Makes the CA in dir/depot and serves it, asking for the challenge
    // password when it is not empty. The SCEP path is "/scep". program
    // serves the depot in place of scepserver (its own test plants one
    // that fails). The server takes port 0, so that the kernel gives it a
    // port no other process can take between a choice and its bind, and
    // the port is read from the server's own listening socket. A server
    // that ends before it listens ends the wait at once; error() then
    // holds its output.
    ScepCa(const std::string& dir, const std::string& challenge, const std::string& program = "scepserver")
        : m_depot(dir + "/depot"), m_logPath(dir + "/scepserver.log")
    {
        int log = OpenLog();
        const bool made = RunToEnd({"scepserver", "ca", "-init", "-keySize", "2048", "-depot", m_depot}, log);
        close(log);
        if (!made) {
            m_error = "scepserver ca -init failed: " + Log();
            return;
        }
        std::vector<std::string> argv = {program, "-port", "0", "-depot", m_depot};
        if (!challenge.empty()) {
            argv.insert(argv.end(), {"-challenge", challenge});
        }
        // The server's output alone, without the CA's making.
        log = OpenLog();
        m_pid = Spawn(argv, log, log);
        close(log);
        if (m_pid < 0) {
            m_error = "cannot start " + program;
            return;
        }
        int status = 0;
        bool ended = false;
        const bool settled = testwait::WaitUntil([&] {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                ended = true;
                return true;
            }
            m_port = testproc::ListeningPort(m_pid);
            return m_port != 0;
        });
        if (ended) {
            m_pid = -1;
            m_error = program + " ended (wait status " + std::to_string(status) + ") before it listened: " + Log();
        } else if (!settled) {
            m_error = program + " did not listen in time: " + Log();
        }
        m_ok = m_error.empty();
    }
    ~ScepCa() { Stop(m_pid); }
    ScepCa(const ScepCa&) = delete;
    ScepCa& operator=(const ScepCa&) = delete;

    bool ok() const { return m_ok; }
    // Why it is not ok, with the server's own output.
    const std::string& error() const { return m_error; }
    unsigned short port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/scep"; }
    // The CA certificate, PEM.
    std::string caPemPath() const { return m_depot + "/ca.pem"; }

private:
    // Emptied; -1 (the child's output is then dropped) when it cannot be written.
    int OpenLog() const { return open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }
    std::string Log() const
    {
        std::ifstream in(m_logPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_depot;
    std::string m_logPath;
    std::string m_error;
    unsigned short m_port = 0;
    pid_t m_pid = -1;
    bool m_ok = false;
};

class TamperProxy {
public:
    // mode: pass, flip, truncate, mime, replay or swapca (with caDerPath).
    TamperProxy(unsigned short upstreamPort, const std::string& mode, const std::string& logPath,
                const std::string& caDerPath = "")
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        // The system's python3 first: version-manager shims in PATH start slowly.
        std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        std::vector<std::string> argv = {python,      VPN_TEST_SOURCE_DIR "/peers/scep_tamper_proxy.py",
                                         "127.0.0.1", std::to_string(upstreamPort),
                                         mode,        logPath};
        if (!caDerPath.empty()) {
            argv.push_back(caDerPath);
        }
        m_pid = Spawn(argv, fds[1]);
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        close(fds[0]);
        m_port = static_cast<unsigned short>(atoi(line.c_str()));
    }
    ~TamperProxy() { Stop(m_pid); }
    TamperProxy(const TamperProxy&) = delete;
    TamperProxy& operator=(const TamperProxy&) = delete;

    unsigned short port() const { return m_port; }

private:
    pid_t m_pid = -1;
    unsigned short m_port = 0;
};

}  // namespace scepca
