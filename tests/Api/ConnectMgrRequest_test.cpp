// Taking a connect request, against the stand-in agent and gateway: a
// client connect that loses to another is told so and leaves the winner's
// attempt alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrTestAccess.h"
#include "ClientIfcBaseTestAccess.h"
#include "TakingContender.h"
#include "EitherModeClient.h"
#include "TrustedGatewayFixture.h"
#include "peers/StandInAgent.h"
#include "peers/StandInGateway.h"
#include "support/CapturingLogger.h"
#include "support/HangGuard.h"
#include "support/Namespace.h"
#include "support/ThreadProbe.h"
#include "support/WaitFor.h"

namespace {

const char kTakingLoginForm[] =
    "<auth id=\"main\"><form><input type=\"text\" name=\"username\"/>"
    "<input type=\"password\" name=\"password\"/></form></auth>";
const char kTakingInProgress[] = "Connect already in progress. Please wait.";

class RequestTakingTest : public GatewayProfileFixture {};

// Attaches client without the event model (no connect thread takes the
// posted connect event: a request is only taken) and waits for the agent's
// Disconnected: before it a request is refused for the state, not for
// another request.
::testing::AssertionResult AttachedAndDisconnected(EitherModeClient& client)
{
    if (!client.AttachAndSettle()) {
        return ::testing::AssertionFailure() << "the attach failed";
    }
    if (client.getConnectMgr() == nullptr) {
        return ::testing::AssertionFailure() << "no connection manager";
    }
    if (!testwait::WaitUntil([&] { return client.getAgentIfc()->getCurrentState() == STATE_DISCONNECTED; })) {
        return ::testing::AssertionFailure() << "the agent's Disconnected never came";
    }
    return ::testing::AssertionSuccess();
}

int TakingRecordsWith(const CapturingLogger& log, const std::string& fragment)
{
    const std::vector<LogRecord> records = log.Records();
    return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const LogRecord& r) {
        return r.text.find(fragment) != std::string::npos;
    }));
}

}  // namespace

// Two threads ask the connection manager at once (the client thread, the
// connect thread's reconnect, the IPC thread's agent request): the second
// comes while the first has found no request active. Exactly one takes the
// request. With the check and the taking in two holds both took it.
TEST_F(RequestTakingTest, TwoRequestsThatMeetTakeTheRequestOnce)
{
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            EitherModeClient client(false);
            ASSERT_TRUE(AttachedAndDisconnected(client));
            ConnectMgr* mgr = client.getConnectMgr();
            std::atomic<bool> first{true};
            std::atomic<bool> secondTook{false};
            TakingContender second;
            CertSsoTestAccess::SetTestHookAt(*mgr, ConnectMgr::TestPoint::RequestFoundFree, [&] {
                if (first.exchange(false)) {
                    second.RunUntilStopped([&] { secondTook = mgr->connectRequest("Gateway", true, true); },
                                           CertSsoTestAccess::MgrLock(*mgr));
                }
            });
            const bool firstTook = mgr->connectRequest("Gateway", true, true);
            second.Join();
            CertSsoTestAccess::SetTestHook(*mgr, nullptr);
            EXPECT_NE(firstTook, secondTook.load()) << "first " << firstTook << " second " << secondTook.load();
            EXPECT_TRUE(mgr->isConnectRequestActive());
            mgr->setConnectRequestActive(false);
            client.detach();
        }
        agent.Finish();
    });
}

// Without the event model a second connect (another thread's) comes while
// the first is about to take its request. The second is told a connect is
// in progress, and none of its steps reach the first's attempt: the request
// is logged once and one gateway is contacted. The first used to take its
// request after giving the status lock back, so the second passed the
// check as well: it was refused later without a word, after its steps had
// published its host and logged its request inside the first's attempt.
TEST_F(RequestTakingTest, AConnectThatLosesToAnotherIsToldAndLeavesItsAttemptAlone)
{
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED).AnswerConnectHost(true,
                                                                                                  "127.0.0.1");
        peers::StandInGateway gateway(pki, GatewayOptionsOn443());
        gateway.On("POST", "/",
                   peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kTakingLoginForm)));
        // The logout of the cancelled login.
        gateway.On("POST", "/", peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")));
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ASSERT_TRUE(gateway.Start()) << gateway.Finish();
        ScopedLogCapture log;
        {
            EitherModeClient client(false);
            client.m_cancelPrompts = true;
            ASSERT_TRUE(client.AttachAndSettle());
            ConnectMgr* mgr = client.getConnectMgr();
            ASSERT_NE(nullptr, mgr);
            std::atomic<bool> first{true};
            std::atomic<bool> secondConnected{true};
            TakingContender second;
            CertSsoTestAccess::SetTestHookAt(*mgr, ConnectMgr::TestPoint::RequestArriving, [&] {
                if (first.exchange(false)) {
                    second.RunUntilStopped([&] { secondConnected = client.connect("Gateway"); },
                                           ClientIfcBaseTestAccess::StatusLock(client));
                }
            });
            testwait::ReturnsOrEndsTheChild(
                "connect", [&] { EXPECT_TRUE(client.connect("Gateway")); },
                [&] {
                    agent.Kill();
                    gateway.Finish();
                });
            second.Join();
            CertSsoTestAccess::SetTestHook(*mgr, nullptr);
            EXPECT_FALSE(secondConnected.load());
            EXPECT_TRUE(client.SawNotice(kTakingInProgress));
            EXPECT_EQ(1, TakingRecordsWith(log.logger(), "has been requested"));
            EXPECT_EQ(1, TakingRecordsWith(log.logger(), "Contacting"));
            client.detach();
        }
        agent.Finish();
        gateway.Finish();
    });
}

// A request taken for a road that never runs (the taken request dropped):
// the road's count goes back with it, so the agent's end of the request is
// cleaned up at once and the next connect is taken. Kept, the count left
// the clean-up to a road that never came, and every later connect was
// refused.
TEST_F(RequestTakingTest, ATakenRequestDroppedWithoutItsRunGivesItsRoadBack)
{
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        ScriptAgentEndsASession(agent);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            EitherModeClient client(false);
            ASSERT_TRUE(AttachedAndDisconnected(client));
            ConnectMgr* mgr = client.getConnectMgr();
            {
                TakenConnectRequest dropped = mgr->takeConnectRequest("Gateway", true);
                ASSERT_TRUE(dropped);
            }
            std::atomic<bool> completed{false};
            CertSsoTestAccess::SetTestHookAt(*mgr, ConnectMgr::TestPoint::RequestCompleted,
                                             [&] { completed = true; });
            agent.Go();
            ASSERT_TRUE(client.Pump([&] { return client.SawNotice(kAfterTheCleanUp); }));
            CertSsoTestAccess::SetTestHook(*mgr, nullptr);
            EXPECT_TRUE(completed.load());
            EXPECT_EQ(ConnectRequestLife::Refusal::None, mgr->connectRefusal());
            TakenConnectRequest next = mgr->takeConnectRequest("Gateway", false);
            EXPECT_TRUE(next);
            mgr->setConnectRequestActive(false);
            client.detach();
        }
        agent.Finish();
    });
}
