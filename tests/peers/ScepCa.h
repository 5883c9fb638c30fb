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

// The whole of a file, or "" when it cannot be read.
inline std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts argv with both its output streams in logPath (emptied first) and
// waits until it listens: its port, read from its own listening socket, so
// that the kernel's choice of port is never raced. A child that ends before
// it listens ends the wait at once. On failure the port is 0 and error says
// why, with the child's output; pid is -1 once the child has ended, else
// the caller stops it.
inline unsigned short StartListening(const std::vector<std::string>& argv, const std::string& logPath,
                                     pid_t& pid, std::string& error)
{
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid = Spawn(argv, log, log);
    if (log >= 0) {
        close(log);
    }
    if (pid < 0) {
        error = "cannot start " + argv[0];
        return 0;
    }
    unsigned short port = 0;
    int status = 0;
    bool ended = false;
    const bool settled = testwait::WaitUntil([&] {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            return true;
        }
        port = testproc::ListeningPort(pid);
        return port != 0;
    });
    if (ended) {
        pid = -1;
        error = argv[0] + " ended (wait status " + std::to_string(status) +
                ") before it listened: " + FileText(logPath);
    } else if (!settled) {
        error = argv[0] + " did not listen in time: " + FileText(logPath);
    }
    return error.empty() ? port : 0;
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
        m_port = StartListening(argv, m_logPath, m_pid, m_error);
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
    std::string Log() const { return FileText(m_logPath); }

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
    // The proxy's own output goes to logPath + ".out"; a proxy that ends
    // before it listens ends the wait at once, and error() then holds it.
    TamperProxy(unsigned short upstreamPort, const std::string& mode, const std::string& logPath,
                const std::string& caDerPath = "")
    {
        // The system's python3 first: version-manager shims in PATH start slowly.
        std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        std::vector<std::string> argv = {python,      VPN_TEST_SOURCE_DIR "/peers/scep_tamper_proxy.py",
                                         "127.0.0.1", std::to_string(upstreamPort),
                                         mode,        logPath};
        if (!caDerPath.empty()) {
            argv.push_back(caDerPath);
        }
        m_port = StartListening(argv, logPath + ".out", m_pid, m_error);
    }
    ~TamperProxy() { Stop(m_pid); }
    TamperProxy(const TamperProxy&) = delete;
    TamperProxy& operator=(const TamperProxy&) = delete;

    // 0 when the proxy does not listen.
    unsigned short port() const { return m_port; }
    // Why it does not, with the proxy's own output.
    const std::string& error() const { return m_error; }

private:
    std::string m_error;
    pid_t m_pid = -1;
    unsigned short m_port = 0;
};

}  // namespace scepca
