#pragma once
// A real SCEP certificate authority on loopback for the enrollment tests:
// Debian's scepserver with a CA made in a private depot, served on a free
// port; and the tampering proxy (scep_tamper_proxy.py) that alters its
// answers. Header-only and free of the library, like the other peers'
// helpers. Each object ends the process it started, and only that one.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/WaitFor.h"

namespace scepca {

// Starts argv (argv[0] searched in PATH); with outFd >= 0 the child's
// standard output goes there. The child's pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& argv, int outFd = -1)
{
    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(outFd >= 0 ? outFd : devnull, 1);
    dup2(devnull, 2);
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

inline bool RunToEnd(const std::vector<std::string>& argv)
{
    pid_t pid = Spawn(argv);
    int status = 0;
    return pid > 0 && testproc::Reap(pid, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A port nobody listens on at the moment.
inline unsigned short FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    unsigned short port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(s);
    return port;
}

inline bool WaitForListener(unsigned short port)
{
    return testwait::WaitUntil([port] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(s);
        return up;
    });
}

class ScepCa {
public:
    // Makes the CA in dir/depot and serves it, asking for the challenge
    // password when it is not empty. The SCEP path is "/scep".
    ScepCa(const std::string& dir, const std::string& challenge) : m_depot(dir + "/depot")
    {
        if (!RunToEnd({"scepserver", "ca", "-init", "-keySize", "2048", "-depot", m_depot})) {
            return;
        }
        m_port = FreePort();
        std::vector<std::string> argv = {"scepserver", "-port", std::to_string(m_port), "-depot", m_depot};
        if (!challenge.empty()) {
            argv.insert(argv.end(), {"-challenge", challenge});
        }
        m_pid = Spawn(argv);
        m_ok = m_pid > 0 && WaitForListener(m_port);
    }
    ~ScepCa() { Stop(m_pid); }
    ScepCa(const ScepCa&) = delete;
    ScepCa& operator=(const ScepCa&) = delete;

    bool ok() const { return m_ok; }
    unsigned short port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/scep"; }
    // The CA certificate, PEM.
    std::string caPemPath() const { return m_depot + "/ca.pem"; }

private:
    std::string m_depot;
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
