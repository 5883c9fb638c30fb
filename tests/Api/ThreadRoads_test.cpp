// The roads a late answer takes, against the stand-in agent and gateway.
// The user fills the login screen of a connect request, the agent ends that
// request, and only then is the screen submitted, with the event model (the
// answer queued for the connect thread) or without it (the answer handed on
// from another thread than the one connect ran on). Whether a newer request
// is already under way or not, the answer goes nowhere: the gateway never
// sees what was typed for the ended request, the newer request shows its
// own screen, and the client hears Disconnected once. And without the event
// model, the agent's proxy request replaced by one that stored credentials
// answer: the first screen's late answer is dropped without a word.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "AgentAsksForProxy.h"
#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Api/ProxyIfc.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/ProxyAuthentication.h"
#include "EitherModeClient.h"
#include "TrustedGatewayFixture.h"
#include "peers/StandInAgent.h"
#include "peers/StandInGateway.h"
#include "support/CapturingLogger.h"
#include "support/HangGuard.h"
#include "support/Namespace.h"
#include "support/WaitFor.h"

namespace {

const char kRoadsLoginForm[] =
    "<auth id=\"main\"><form><input type=\"text\" name=\"username\"/>"
    "<input type=\"password\" name=\"password\"/></form></auth>";
const char kTypedForTheEndedRequest[] = "typed-for-the-ended-request";
const char kTypedForTheNewerRequest[] = "typed-for-the-newer-request";

// Fills every screen and keeps it: the answer comes later, from the test.
class LateAnsweringClient : public EitherModeClient {
public:
    explicit LateAnsweringClient(bool eventMode) : EitherModeClient(eventMode) {}
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        const bool first = m_screens.load() == 0;
        for (const char* name : {"username", "password"}) {
            if (PromptEntry* entry = prompt.getPromptEntry(name)) {
                entry->setValue(std::string(name) == "username" ? "alice"
                                : first                         ? kTypedForTheEndedRequest
                                                                : kTypedForTheNewerRequest);
            }
        }
        ++m_screens;
    }
    std::atomic<int> m_screens{0};
};

struct LateAnswerRoad {
    const char* name;
    bool eventMode;
    // A newer request is under way (its road waiting for the agent's answer
    // to its connect-host notice) when the late answer comes.
    bool newerRequest;
};

void PrintTo(const LateAnswerRoad& road, std::ostream* out) { *out << road.name; }

const LateAnswerRoad kLateAnswerRoads[] = {
    {"EventModelEndedRequest", true, false},
    {"NoEventModelEndedRequest", false, false},
    {"EventModelNewerRequestUnderWay", true, true},
    {"NoEventModelNewerRequestUnderWay", false, true},
};

class ThreadRoadsTest : public GatewayProfileFixture, public testing::WithParamInterface<LateAnswerRoad> {};

}  // namespace

// The late answer used to carry the number of the request live when it was
// submitted, not of the one its screen was shown for: with the event model
// a newer request took it for its own and sent the ended request's password
// to the gateway in answer to the newer screen; without it the answer ran
// its road beside the newer request's, and with no request at all it went
// to the gateway after the ended request's logout.
TEST_P(ThreadRoadsTest, ALateAnswerToAnEndedRequestsScreenGoesNowhere)
{
    const LateAnswerRoad& road = GetParam();
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        ScriptAgentEndsTheAttemptOnGo(agent);
        if (road.newerRequest) {
            agent.HoldUntilGo(MESSAGE_ID_PRETUNNEL_CONNECT_HOST, "newer request under way")
                .AnswerConnectHost(true, "127.0.0.1");
        }
        peers::StandInGateway gateway(pki, GatewayOptionsOn443());
        gateway.On("POST", "/",
                   peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kRoadsLoginForm)));
        // The ended request's logout.
        gateway.On("POST", "/", peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")));
        if (road.newerRequest) {
            gateway.On("POST", "/",
                       peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kRoadsLoginForm)));
        }
        // Whatever else comes (the late answer, if it leaks; the detach's
        // logout) is answered, so that no road waits on the gateway.
        gateway.On("POST", "/",
                   peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")).Times(4));
        const auto stopPeers = [&] {
            agent.Kill();
            gateway.Finish();
        };
        WithAttachedClient<LateAnsweringClient>(
            agent, &gateway, road.eventMode,
            [&](LateAnsweringClient& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                // The first request shows its screen, which the user fills; then
                // the agent ends it and its clean-up is done.
                testwait::ReturnsOrEndsTheChild(
                    "connect", [&] { EXPECT_TRUE(client.connect("Gateway")); }, stopPeers);
                ASSERT_TRUE(client.Pump([&] { return client.m_screens.load() == 1; })) << gateway.Finish();
                agent.Go();
                ASSERT_TRUE(client.Pump([&] { return client.DisconnectedSinceMark() > 0; }));
                WaitForTheConnectThread(client, mgr, log);
                ASSERT_TRUE(testwait::WaitUntil([&] {
                    return !mgr.isConnectRequestActive() &&
                           mgr.connectRefusal() == ConnectRequestLife::Refusal::None;
                }));

                // The newer request, its road held at the agent's answer.
                std::thread newer;
                std::atomic<bool> newerReturned{false};
                if (road.newerRequest) {
                    newer = std::thread([&] {
                        EXPECT_TRUE(client.connect("Gateway"));
                        newerReturned = true;
                    });
                    ASSERT_TRUE(testwait::WaitUntil([&] { return agent.Reached("newer request under way"); }))
                        << agent.Finish();
                }

                // The first screen submitted now, from another thread than the
                // one connect ran on; the newer road goes on once the submit has
                // taken the screen (or found nothing to take).
                std::atomic<bool> taken{false};
                std::atomic<bool> submitted{false};
                client.setSubmitTakenHookForTesting([&] { taken = true; });
                std::thread late([&] {
                    client.UserSubmit();
                    submitted = true;
                });
                ASSERT_TRUE(testwait::WaitUntil([&] { return taken.load() || submitted.load(); }));
                int screens = 1;
                if (road.newerRequest) {
                    agent.Go();
                    screens = 2;
                }
                testwait::ReturnsOrEndsTheChild(
                    "the late submit", [&] { late.join(); }, stopPeers);
                if (newer.joinable()) {
                    EXPECT_TRUE(client.Pump([&] { return newerReturned.load(); }));
                    testwait::ReturnsOrEndsTheChild(
                        "the newer connect", [&] { newer.join(); }, stopPeers);
                }
                EXPECT_TRUE(client.Pump([&] { return client.m_screens.load() == screens; }));
                WaitForTheConnectThread(client, mgr, log);
                client.Pump([] { return true; });
                client.setSubmitTakenHookForTesting(nullptr);
                EXPECT_EQ(screens, client.m_screens.load());
                EXPECT_EQ(1, client.DisconnectedSinceMark());
            });
        agent.Finish();
        for (const peers::GatewayRequest& request : gateway.Requests()) {
            EXPECT_EQ(std::string::npos, request.body.find(kTypedForTheEndedRequest)) << request.body;
        }
        gateway.Finish();
    });
}

namespace {

// Fills the agent's proxy screen, shown on the IPC thread, and keeps it.
class KeptProxyScreenClient : public EitherModeClient {
public:
    KeptProxyScreenClient() : EitherModeClient(false) {}
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        PromptEntry* user = prompt.getPromptEntry("proxyuser");
        PromptEntry* secret = prompt.getPromptEntry("proxypswd");
        if (user != nullptr && secret != nullptr) {
            user->setValue("old-user");
            secret->setValue(kTypedForTheEndedRequest);
            ++m_proxyScreens;
        }
    }
    std::atomic<int> m_proxyScreens{0};
};

class LateProxyAnswerTest : public TrustedGatewayFixture {};

}  // namespace

// Without the event model the agent asks for proxy-x's credentials, and the
// user fills its screen to submit it from the client's own thread. The agent
// falls back to proxy-z, whose credentials the user gave meanwhile: they
// answer it on the IPC thread, with no screen. The late answer to proxy-x's
// screen then goes nowhere, with no word to the user: the agent gets no
// second proxy answer. Before every request took a number of its own it
// found proxy-x's number still current, and the user read "Unable to
// process remote proxy request".
TEST_F(LateProxyAnswerTest, ALateProxyAnswerAfterStoredCredentialsAnsweredTheNewerRequestGoesNowhere)
{
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .WaitForGo()
            .Send(*AgentAsksForProxy("proxy-x.example.com:3128", "Basic"))
            .WaitForGo()
            .Send(*AgentAsksForProxy("proxy-z.example.com:8080", "NTLM"))
            .Expect(MESSAGE_ID_PROXY_AUTHENTICATION, peers::StandInAgent::ProxyAnswerWithUser("stored-user"))
            .Checkpoint("newer request answered")
            .Expect(MESSAGE_ID_PREFERENCE_UPDATE)
            .Do("late proxy answers", TookMessages(MESSAGE_ID_PROXY_AUTHENTICATION, 0))
            .Checkpoint("checked");
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            ScopedLogCapture log;
            KeptProxyScreenClient client;
            ASSERT_TRUE(client.AttachAndSettle());
            agent.Go();
            ASSERT_TRUE(testwait::WaitUntil([&] { return client.m_proxyScreens.load() == 1; })) << agent.Finish();
            ASSERT_NO_FATAL_FAILURE(StoreProxyCredentials(*client.getAgentIfc(), Proxy_NTLM,
                                                          "proxy-z.example.com", "8080", "stored-user",
                                                          kTypedForTheNewerRequest));
            agent.Go();
            ASSERT_TRUE(testwait::WaitUntil([&] { return agent.Reached("newer request answered"); }))
                << agent.Finish();
            testwait::ReturnsOrEndsTheChild("the late submit", [&] { client.UserSubmit(); }, [&] { agent.Kill(); });
            // The agent checks its inbox once the client's next message came.
            ASSERT_TRUE(client.getAgentIfc()->saveGlobalPreferences());
            EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("checked"); })) << agent.Finish();
            EXPECT_EQ(1, client.m_proxyScreens.load());
            EXPECT_FALSE(client.SawNotice("Unable to process remote proxy request.  Please try again."));
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
    });
}

INSTANTIATE_TEST_SUITE_P(Roads, ThreadRoadsTest, testing::ValuesIn(kLateAnswerRoads),
                         [](const testing::TestParamInfo<LateAnswerRoad>& info) {
                             return std::string(info.param.name);
                         });
