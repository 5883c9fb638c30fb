#pragma once
// The agent's request for proxy credentials, as a stand-in agent sends it,
// and the stored credentials that answer such a request with no screen.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Api/AgentIfc.h"
#include "Api/ProxyIfc.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/ProxyAuthentication.h"

inline std::unique_ptr<CProxyAuthentication> AgentAsksForProxy(const std::string& server,
                                                               const std::string& scheme = "Basic")
{
    long rc = 0;
    std::unique_ptr<CProxyAuthentication> request(
        new CProxyAuthentication(rc, CIpcResponseInfo::MainCallbackToken()));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, request->SetServerName(server));
    EXPECT_EQ(0, request->SetScheme(scheme));
    EXPECT_EQ(0, request->SetErrorMessage("Credentials for " + server));
    return request;
}

// The user's credentials for the gateway connection's proxy, given to the
// agent link as the client stores them: the agent's request naming that
// proxy is answered from them. Call it through ASSERT_NO_FATAL_FAILURE.
inline void StoreProxyCredentials(AgentIfc& link, ProxyType scheme, const std::string& host,
                                  const std::string& port, const std::string& user,
                                  const std::string& password)
{
    ProxyIfc stored(scheme, false);
    stored.setProxyHost(host);
    stored.setProxyPort(port);
    ASSERT_EQ(0, stored.setProxyUser(user));
    ASSERT_EQ(0, stored.setProxyPswd(password));
    link.setProxy(&stored);
}
