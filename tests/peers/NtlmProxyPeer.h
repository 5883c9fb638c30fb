#pragma once
// The NTLM-demanding proxy (ntlm_proxy_peer.py) on loopback for one test,
// and the requests it saw with what each carried for authentication.
// Header-only; the object ends the process it started, and only that one.

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Common/IP/PeerProcess.h"
#include "support/ExternalTool.h"

namespace peers {

struct ProxyRequest {
    std::string method;
    std::string target;
    std::string authorization;  // the Proxy-Authorization value; empty when none
    int ntlmType = 0;           // the NTLM message it carried; 0 for none
    std::string user;           // type 3, Basic: the names it gave
    std::string domain;
    bool proven = false;  // it proves the expected password (NTLMv2 response, or Basic's own)
};

class NtlmProxyPeer {
public:
    // Lets through only user, in domain, with password; upstream ("host:port")
    // replaces every tunnel's target when not empty. With fallbackBasic the
    // proxy answers that NTLM proof with a 407 offering Basic only, and from
    // then on lets through user with the password fallbackBasic, in Basic.
    bool Start(int port, const std::string& user, const std::string& domain, const std::string& password,
               const std::string& upstream = "", const std::string& fallbackBasic = "")
    {
        const ScopedTempDir& dir = m_process.Dir();
        std::vector<std::string> args = {judge::Python(),
                                         std::string(VPN_TEST_SOURCE_DIR) + "/peers/ntlm_proxy_peer.py",
                                         "--port",
                                         std::to_string(port),
                                         "--log",
                                         dir.file("log"),
                                         "--ready",
                                         dir.file("ready"),
                                         "--user",
                                         user,
                                         "--domain",
                                         domain,
                                         "--password",
                                         password};
        if (!upstream.empty()) {
            args.insert(args.end(), {"--upstream", upstream});
        }
        if (!fallbackBasic.empty()) {
            args.insert(args.end(), {"--fallback-basic", fallbackBasic});
        }
        return m_process.Start(args, dir.file("ready"), "READY");
    }

    // Basic only from the start, for user with password; SetBasicPassword
    // changes the password the proxy takes from its next request on.
    bool StartBasic(int port, const std::string& user, const std::string& password)
    {
        const ScopedTempDir& dir = m_process.Dir();
        if (!SetBasicPassword(password)) {
            return false;
        }
        return m_process.Start({judge::Python(), std::string(VPN_TEST_SOURCE_DIR) + "/peers/ntlm_proxy_peer.py",
                                "--port", std::to_string(port), "--log", dir.file("log"), "--ready",
                                dir.file("ready"), "--user", user, "--domain", "", "--password", "unused",
                                "--basic-password-file", dir.file("basic")},
                               dir.file("ready"), "READY");
    }

    // Written aside and renamed, so the proxy never reads half a password.
    bool SetBasicPassword(const std::string& password) const
    {
        const ScopedTempDir& dir = m_process.Dir();
        return WriteFileBytes(dir.file("basic.new"), password) &&
               rename(dir.file("basic.new").c_str(), dir.file("basic").c_str()) == 0;
    }

    std::vector<ProxyRequest> Requests() const
    {
        std::vector<ProxyRequest> requests;
        std::istringstream lines(ReadFileBytes(m_process.Dir().file("log")));
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields;
            std::istringstream cut(line);
            std::string field;
            while (std::getline(cut, field, '\t')) {
                fields.push_back(field);
            }
            fields.resize(7);
            ProxyRequest request;
            request.method = fields[0];
            request.target = fields[1];
            request.authorization = fields[2] == "-" ? "" : fields[2];
            request.ntlmType = atoi(fields[3].c_str());
            request.user = fields[4];
            request.domain = fields[5];
            request.proven = fields[6] == "1";
            requests.push_back(request);
        }
        return requests;
    }

    void Stop() { m_process.Stop(); }
    std::string Err() const { return m_process.Err(); }

private:
    iptest::PeerProcess m_process;
};

}  // namespace peers
