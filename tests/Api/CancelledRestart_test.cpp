// A user's cancel meets the library's restart of the request it cancels, and
// a cancel made on a screen meets a request taken after that screen's, with
// and without the event model, against the stand-in agent. Each cancel is
// its own request's, and a restart hands over only its road's own request
// while that request runs: a restart that took a new request undid the
// user's cancel (the cancel refused as superseded, a second host sent to the
// agent), and a screen's cancel ended the request taken after it.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Common/IP/TlsPki.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "AgentIfcTestAccess.h"
#include "EitherModeClient.h"
#include "TrustedGatewayFixture.h"
#include "peers/StandInAgent.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/WaitFor.h"

namespace {

// The restart the cancel meets.
enum class Restart
{
    // The agent refused the host while the management tunnel ends: the road
    // pauses, then restarts; the cancel comes in the pause.
    SslPause,
    Ikev2Pause,
    // A certificate imported for the request restarts it; the cancel came
    // while it was imported.
    CertImport,
};

struct CancelledRestartCase {
    const char* name;
    Restart restart;
    bool eventMode;
    // The reason the restart's hand-over names.
    const char* handedOver;
};

void PrintTo(const CancelledRestartCase& c, std::ostream* out) { *out << c.name; }

const CancelledRestartCase kCancelledRestartCases[] = {
    {"SslPauseEventModel", Restart::SslPause, true, "handed over to the SSL restart"},
    {"SslPauseNoEventModel", Restart::SslPause, false, "handed over to the SSL restart"},
    {"Ikev2PauseEventModel", Restart::Ikev2Pause, true, "handed over to the IKEv2 restart"},
    {"Ikev2PauseNoEventModel", Restart::Ikev2Pause, false, "handed over to the IKEv2 restart"},
    {"CertImportEventModel", Restart::CertImport, true, "handed over to the imported certificate's attempt"},
    {"CertImportNoEventModel", Restart::CertImport, false,
     "handed over to the imported certificate's attempt"},
};

// Counts the screens it is shown and answers them as EitherModeClient, or,
// with m_holdScreens, leaves the latest for CancelHeldScreen.
class ScreenCountingClient : public EitherModeClient {
public:
    using EitherModeClient::EitherModeClient;
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        ++m_screens;
        if (m_holdScreens) {
            // The delivered screen, which the client's loop answers later.
            m_held = &prompt;
            return;
        }
        EitherModeClient::UserPromptCB(prompt);
    }
    // The user presses Cancel on the screen left: on the test's thread, as
    // the screen was delivered there.
    void CancelHeldScreen()
    {
        ASSERT_NE(nullptr, m_held);
        m_held->setCanceled(true);
        UserSubmit();
    }
    std::atomic<int> m_screens{0};
    bool m_holdScreens = false;

private:
    ConnectPromptInfo* m_held = nullptr;
};

class CancelledRestartTest : public GatewayProfileFixture,
                             public testing::WithParamInterface<CancelledRestartCase> {};

class ScreenCancelTest : public GatewayProfileFixture, public testing::WithParamInterface<bool> {};
class Ikev2SilentAgentTest : public GatewayProfileFixture {};

// "Gateway" reached over IPsec: the IKEv2 road.
const char kIpsecGatewayProfile[] =
    "<?xml version=\"1.0\"?>\n<Profile><ServerList><HostEntry>"
    "<HostName>Gateway</HostName><HostAddress>127.0.0.1</HostAddress>"
    "<PrimaryProtocol>IPsec</PrimaryProtocol>"
    "</HostEntry></ServerList></Profile>\n";


}  // namespace

// The user's cancel lands while the road pauses before its restart (held
// there by the manager's test point), or while the certificate is imported.
// The restart asks its own request first and does not run: no request is
// taken, the agent hears no second host, the user sees no screen, nothing is
// left active, and the cancel ends its own request (never refused as
// superseded).
TEST_P(CancelledRestartTest, AUsersCancelBeforeTheRestartHolds)
{
    const CancelledRestartCase& c = GetParam();
    if (c.restart == Restart::Ikev2Pause) {
        ASSERT_TRUE(WriteProfile("corp.xml", kIpsecGatewayProfile));
    }
    const std::string bundle = c.restart == Restart::CertImport ? iptest::ClientBundle("right") : "";
    if (c.restart == Restart::CertImport) {
        ASSERT_FALSE(bundle.empty());
    }
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
        if (c.restart != Restart::CertImport) {
            peers::StandInAgentSession::ConnectHostAnswer terminating;
            terminating.connectContinue = false;
            terminating.stopReason = CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_REFUSED;
            agent.AnswerConnectHost(terminating);
        }
        // A restart that ran sent the agent the host again.
        agent.WaitForGo().Do("no host after the cancel", TookMessages(MESSAGE_ID_PRETUNNEL_CONNECT_HOST, 0));
        WithAttachedClient<ScreenCountingClient>(
            agent, nullptr, c.eventMode,
            [&](ScreenCountingClient& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                // Without the event model the user's cancel waits at the
                // connection's door for the paused road: it runs on a thread
                // of its own, and the road goes on once its mark is taken.
                std::thread user;
                const auto cancelNow = [&] {
                    user = std::thread([&] { client.cancel(); });
                    EXPECT_TRUE(testwait::WaitUntil([&] { return mgr.isAuthCancelled(); }));
                };
                if (c.restart == Restart::CertImport) {
                    RoadRequest request;
                    ASSERT_TRUE(mgr.takeConnectRequest("Gateway", false, request));
                    CertSsoTestAccess::PlaceCertificateToImport(mgr, bundle);
                    cancelNow();
                    mgr.processCertImport(false, request);
                    EXPECT_TRUE(client.Pump([&] {
                        return client.SawNotice("Certificate successfully imported. Establishing VPN...");
                    }));
                } else {
                    CertSsoTestAccess::SetTestHookAt(mgr, ConnectMgr::TestPoint::RestartPausing, cancelNow);
                    EXPECT_TRUE(mgr.connectRequest("Gateway", c.eventMode, true));
                }
                // The restart's step, taken or refused, names its reason.
                ASSERT_TRUE(client.Pump([&] { return log.logger().Contains(c.handedOver); }));
                user.join();
                WaitForTheConnectThread(client, mgr, log);
                CertSsoTestAccess::SetTestHook(mgr, nullptr);
                EXPECT_TRUE(log.logger().Contains(std::string(c.handedOver) + " for request 1 refused"));
                // The cancel cut the pause short.
                EXPECT_EQ(c.restart != Restart::CertImport,
                          log.logger().Contains("Restart pause for request 1 ended by a cancel"));
                EXPECT_FALSE(log.logger().Contains(std::string("Connect request ") + c.handedOver + ": "));
                EXPECT_FALSE(log.logger().Contains("was taken since"));
                EXPECT_FALSE(
                    client.SawNotice("Unable to establish connection with newly imported Certificate."));
                EXPECT_EQ(1u, CertSsoTestAccess::LatestRequestNumber(mgr));
                EXPECT_TRUE(CertSsoTestAccess::LatestRequest(mgr).ended());
                EXPECT_FALSE(mgr.isConnectRequestActive());
                EXPECT_EQ(0, client.m_screens.load());
                agent.Go();
            });
        EXPECT_EQ("", agent.Finish());
    });
}

// The agent refuses the IKEv2 host while its management tunnel ends; the
// road pauses and asks again, and this time the agent says nothing. The
// unanswered ask ends the attempt: the silence is no second refusal (the
// last answer's reason, still on record, once restarted the attempt after
// every unanswered ask, for as long as the agent stayed silent).
TEST_F(Ikev2SilentAgentTest, AnUnansweredAskAfterARefusalEndsTheAttempt)
{
    ASSERT_TRUE(WriteProfile("corp.xml", kIpsecGatewayProfile));
    for (bool eventMode : {true, false}) {
        SCOPED_TRACE(eventMode ? "event model" : "no event model");
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            peers::StandInAgentSession::ConnectHostAnswer terminating;
            terminating.connectContinue = false;
            terminating.stopReason = CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_REFUSED;
            agent.ExpectClient(0x111D)
                .ExchangeKey()
                .AnswerState(STATE_DISCONNECTED)
                .AnswerConnectHost(terminating)
                .WaitForGo()
                // The restart's ask, unanswered, and no third.
                .Do("one ask after the refusal", TookMessages(MESSAGE_ID_PRETUNNEL_CONNECT_HOST, 1));
            WithAttachedClient(agent, nullptr, eventMode,
                               [&](EitherModeClient& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                                   AgentIfcTestAccess::Waits(*client.getAgentIfc()).agentAnswerLimitMs = 200;
                                   // Without the event model the failed attempt is the
                                   // connect's own outcome.
                                   EXPECT_EQ(eventMode, mgr.connectRequest("Gateway", eventMode, true));
                                   EXPECT_TRUE(client.Pump([&] {
                                       return log.logger().Contains("Waiting for Agent timed out!") &&
                                              !mgr.isConnectRequestActive();
                                   }));
                                   // A restart looping on the silence ends here.
                                   client.cancel();
                                   WaitForTheConnectThread(client, mgr, log);
                                   EXPECT_TRUE(log.logger().Contains("Unable to contact"));
                                   agent.Go();
                               });
            EXPECT_EQ("", agent.Finish());
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Restarts, CancelledRestartTest, testing::ValuesIn(kCancelledRestartCases),
                         [](const testing::TestParamInfo<CancelledRestartCase>& info) {
                             return std::string(info.param.name);
                         });

// A screen shown for request 1 and left up is answered with Cancel once
// request 1 has ended (the user's plain cancel) and request 2 was taken: the
// cancel is request 1's, as its answer would be, and goes nowhere; request 2
// runs on with its own mark.
// The user's plain cancel, made on no screen, still ends the latest request.
TEST_P(ScreenCancelTest, ACancelOnAnEndedRequestsScreenLeavesTheNextRunning)
{
    const bool eventMode = GetParam();
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
        WithAttachedClient<ScreenCountingClient>(
            agent, nullptr, eventMode,
            [&](ScreenCountingClient& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                RoadRequest first;
                RoadRequest second;
                ASSERT_TRUE(mgr.takeConnectRequest("Gateway", false, first));
                client.m_holdScreens = true;
                ConnectPromptInfo screen("Connect");
                screen.setConnectPromptType(ConnectPrompt_Credentials);
                screen.addPromptEntry(new PromptEntry("username", "Username", Prompt_Input, ""));
                ASSERT_TRUE(mgr.showRoadScreen(screen, first));
                ASSERT_TRUE(client.Pump([&] { return client.m_screens.load() == 1; }));
                // Request 1 ends by the user's plain cancel, and request 2
                // is taken, while its screen is still up.
                client.cancel();
                ASSERT_TRUE(testwait::WaitUntil([&] { return first.ended(); }));
                WaitForTheConnectThread(client, mgr, log);
                ASSERT_TRUE(mgr.takeConnectRequest("Gateway", false, second));
                client.CancelHeldScreen();
                WaitForTheConnectThread(client, mgr, log);
                EXPECT_TRUE(
                    log.logger().Contains("Cancel of request 1 dropped: its screen's request has ended."));
                EXPECT_EQ(2u, second.number());
                EXPECT_FALSE(second.ended());
                EXPECT_TRUE(mgr.isConnectRequestActive());
                EXPECT_FALSE(mgr.isAuthCancelled());

                client.cancel();
                EXPECT_TRUE(testwait::WaitUntil([&] { return second.ended(); }));
                WaitForTheConnectThread(client, mgr, log);
                EXPECT_FALSE(mgr.isConnectRequestActive());
            });
        EXPECT_EQ("", agent.Finish());
    });
}

INSTANTIATE_TEST_SUITE_P(BothModels, ScreenCancelTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "EventModel" : "NoEventModel");
                         });
