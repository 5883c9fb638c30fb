#pragma once
// The hostile HTTP(S) server (hostile_http_peer.py) on loopback for one
// test: silent, trickling, a huge body or a gzip bomb, on a free port.
// Header-only; the test's object ends the process it started, and only that one.

#include <cstdlib>
#include <string>
#include <vector>

#include "Common/IP/PeerProcess.h"
#include "support/ExternalTool.h"

namespace peers {

class HostileHttpPeer {
public:
    // mode and argument as the script's usage says; tls holds the PEM
    // certificate and key paths, or is empty for plain HTTP.
    bool Start(const std::string& mode, long long argument = 0, const std::vector<std::string>& tls = {},
               const std::string& address = "127.0.0.1", int port = 0)
    {
        std::vector<std::string> args = {judge::Python(),
                                         std::string(VPN_TEST_SOURCE_DIR) + "/peers/hostile_http_peer.py"};
        if (!tls.empty()) {
            args.push_back("--tls");
            args.insert(args.end(), tls.begin(), tls.end());
        }
        args.insert(args.end(), {address, std::to_string(port), mode, std::to_string(argument)});
        if (!m_process.Start(args, "", "ready")) {
            return false;
        }
        m_port = port;
        if (port == 0) {
            const std::string out = m_process.Out();
            m_port = atoi(out.c_str() + out.find("ready") + 5);
        }
        return m_port > 0;
    }

    int Port() const { return m_port; }
    // Whether the peer has read a request head: a client's request is under way.
    bool RequestRead() const { return RequestsRead() > 0; }
    // How many request heads the peer has read so far.
    int RequestsRead() const
    {
        const std::string out = m_process.Out();
        int count = 0;
        for (size_t at = out.find("request\n"); at != std::string::npos; at = out.find("request\n", at + 1)) {
            ++count;
        }
        return count;
    }
    // Ends the peer; every connection it held is closed.
    void Stop() { m_process.Stop(); }
    std::string Err() const { return m_process.Err(); }

private:
    iptest::PeerProcess m_process;
    int m_port = 0;
};

}  // namespace peers
