// An exchange the agent runs for the client (connectViaAgent), with the real
// API core and connection manager against the stand-in agent, followed by
// what the local transport does next against the stand-in gateway: the
// posture module fetched while connected, the package area once the answer
// carried the configuration cookie.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/AgentGatewayFixture.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/GatewayExchangeFixture.h"
#include "Api/SideProgramFixture.h"
#include "include/ResultCodes.h"
#include "peers/StandInGateway.h"

namespace {

class ConnectViaAgentTest : public AgentGatewayFixture {
protected:
    std::string m_args = m_root.file("stub-args");
};

// Without a configuration cookie in the agent's answer the local transport
// counts as connected: the posture stub is fetched from the gateway and
// runs. With one it counts as authenticated: the posture stub (a step
// before authentication) is refused, the package area answers.
TEST_F(ConnectViaAgentTest, PostureOrPackageFetchFollowsTheAgentsExchange)
{
    const std::string stubBody = "printf '%s\\n' \"$@\" > '" + m_args + "'\nexit 0\n";
    const std::string paths = m_root.file("paths.txt");
    const std::string version = m_root.file("update.txt");
    const std::string stub = m_root.file("inst.sh");
    ASSERT_TRUE(WriteFileBytes(paths, "linux_x64:/x\n"));
    ASSERT_TRUE(WriteFileBytes(version, "1.0\n"));
    ASSERT_TRUE(WriteFileBytes(stub, SideProgramFixture::SignedScript(stubBody)));
    const std::string cache = CertSsoTestAccess::getRVDCacheDir();
    ASSERT_EQ(0u, cache.find(m_root.path() + "/")) << cache;

    const struct {
        const char* configCookie;
        unsigned int state;
        bool postureRuns;
    } cases[] = {
        {"", 1, true},
        {"bu:/CACHE/stc/&iu:1", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configCookie);
        unlink(m_args.c_str());
        // No cached stub: each case fetches its own.
        ASSERT_EQ(0, std::system(("rm -rf '" + cache + "'").c_str()));
        WithClient(
            [&](certsso::AnsweringClient&, ConnectMgr& mgr) {
                peers::StandInGateway gateway(m_pki);
                gateway.Serve("/CACHE/rvdguard/lib/update.txt", version, "text/plain")
                    .Serve("/CACHE/rvdguard/paths.txt", paths, "text/plain")
                    .Serve("/CACHE/rvdguard/lib/inst.sh", stub)
                    .On("GET", "/CACHE/stc/1/index.html", gwtest::Answer().Times(0))
                    .On("GET", "/CACHE/stc/1/Darwin_i386", gwtest::Answer().Times(0))
                    .Serve("/CACHE/stc/1/binaries/update.txt", version, "text/plain");
                ASSERT_TRUE(gateway.Start()) << gateway.Finish();
                AimRecord(mgr, gateway);

                ConnectIfc* transport = mgr.getConnectIfc();
                ASSERT_NE(nullptr, transport);
                ASSERT_EQ(0u, transport->getExchangeState());
                mgr.connectViaAgent(AgentConnectRequestSend);
                EXPECT_EQ(c.state, transport->getExchangeState());

                // The posture data of the agent's answer.
                ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
                record.m_rvdToken = "P0STURE-T0KEN";
                record.m_rvdTicket = "T1CKET";
                record.m_rvdStubUrl = gateway.Url() + "/CACHE/rvdguard/lib/inst.sh";
                record.m_rvdStartUrl = "/+VLMRE+/rvdguard/start.html";
                record.setServerCertThumbprint("AB12");
                EXPECT_EQ(c.postureRuns, CertSsoTestAccess::launchRVDStub(mgr)) << record.getRvdErrorText();
                EXPECT_EQ(c.postureRuns, SideProgramFixture::Exists(m_args));

                // The package area answers only an authenticated transport.
                const long update = transport->getUpdateFileContent(record);
                if (c.state == 2) {
                    EXPECT_EQ(0, update);
                    EXPECT_EQ(0u, record.getResponseString().find("1.0"));
                } else {
                    EXPECT_EQ(CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, update);
                }
                gateway.Finish();
            },
            [&](peers::StandInAgent& agent) { agent.AnswerConnectData("<config-auth/>", c.configCookie); });
    }
}

}  // namespace
