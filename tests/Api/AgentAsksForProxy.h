#pragma once
// The agent's request for proxy credentials, as a stand-in agent sends it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
