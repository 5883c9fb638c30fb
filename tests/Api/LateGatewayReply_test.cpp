// A road carries its own request, so a gateway's late reply reaches no other
// request, against the stand-in agent and two stand-in gateways (the first
// on port 443, the second on 8443). The first gateway holds its answer to
// the first request's exchange; the agent ends that request meanwhile; with
// the event model the user connects to the second gateway (its take is
// allowed while event 2 of the first is pending), without it the ended
// request's road still holds the take. Then the first gateway answers with
// its login screen. That screen is never shown, what the user would type
// into it never reaches either gateway, and the second request shows its own
// screen. And a failure of an attempt ends its request's number: a late
// answer to that request's screen goes nowhere.

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Common/Utility/StoragePath.h"
#include "ConnectMgrTestAccess.h"
#include "EitherModeClient.h"
#include "TrustedGatewayFixture.h"
#include "peers/StandInAgent.h"
#include "peers/StandInGateway.h"
#include "support/CapturingLogger.h"
#include "support/HangGuard.h"
#include "support/Namespace.h"
#include "support/WaitFor.h"

namespace {

// The screens tell their gateway by their fields: the first asks for a
// password alone, the second for a user name too.
const char kFirstGatewayForm[] =
    "<auth id=\"main\"><form><input type=\"password\" name=\"password\"/></form></auth>";
const char kSecondGatewayForm[] =
    "<auth id=\"main\"><form><input type=\"text\" name=\"username\"/>"
    "<input type=\"password\" name=\"password\"/></form></auth>";
const char kTypedForTheFirstGateway[] = "typed-for-the-first-gateway";
// The gateway's word that the user is in, with a configuration that names
// no server certificate: the tunnel cannot be started.
const char kInWithoutServerCertificate[] =
    "<auth id=\"success\"/><session-token>TOKEN-1</session-token>"
    "<config client=\"vpn\" type=\"private\"><vpn-base-config></vpn-base-config></config>";
constexpr uint16_t kSecondGatewayPort = 8443;

// The user answers the first gateway's screen at once, as soon as it shows;
// the second gateway's screen is only counted (its answer is not this
// test's business).
class TwoGatewayUser : public EitherModeClient {
public:
    explicit TwoGatewayUser(bool eventMode) : EitherModeClient(eventMode) {}
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        PromptEntry* secret = prompt.getPromptEntry("password");
        if (secret == nullptr) {
            return;
        }
        if (prompt.getPromptEntry("username") != nullptr) {
            ++m_secondScreens;
            return;
        }
        secret->setValue(kTypedForTheFirstGateway);
        ++m_firstScreens;
        UserSubmit();
    }
    std::atomic<int> m_firstScreens{0};
    std::atomic<int> m_secondScreens{0};
};

struct LateReplyRoad {
    const char* name;
    bool eventMode;
};

void PrintTo(const LateReplyRoad& road, std::ostream* out) { *out << road.name; }

const LateReplyRoad kLateReplyRoads[] = {
    // The second request is taken while the first one's road is still in
    // its exchange.
    {"EventModelSecondRequestTaken", true},
    // The ended request's road holds the take until it returns; the second
    // request follows it.
    {"NoEventModelSecondRequestAfterTheRoad", false},
};

class LateGatewayReplyTest : public TrustedGatewayFixture, public testing::WithParamInterface<LateReplyRoad> {
protected:
    void SetUp() override
    {
        TrustedGatewayFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(WriteTwoGatewayProfileWithoutDownloader("corp.xml", "Second", kSecondGatewayPort));
    }
};

void ExpectNeverSent(peers::StandInGateway& gateway, const char* which)
{
    for (const peers::GatewayRequest& request : gateway.Requests()) {
        EXPECT_EQ(std::string::npos, request.body.find(kTypedForTheFirstGateway))
            << which << ": " << request.body;
    }
}

// Waits until the connect thread has handled every id posted so far, each
// time anew: an unknown id posted behind them is logged once more.
void DrainTheConnectThread(ConnectMgr& mgr, CapturingLogger& log)
{
    const auto handled = [&log] {
        size_t count = 0;
        for (const LogRecord& record : log.Records()) {
            count += record.text.find("Unknown event id.") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    const size_t before = handled();
    mgr.activateConnectEvent(static_cast<ConnectMgr::ConnectEventId>(14));
    ASSERT_TRUE(testwait::WaitUntil([&] { return handled() > before; }));
}

}  // namespace

// The first gateway's screen used to be stamped with the number of the
// request live when it was shown: with the event model the second request's,
// so the password typed into it went to the second gateway as that
// request's answer; without it the ended request's screen was still shown,
// asking for a password that went nowhere.
TEST_P(LateGatewayReplyTest, AnEndedRequestsLateScreenIsNeverShownNorAnswered)
{
    const LateReplyRoad& road = GetParam();
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        ScriptAgentEndsTheAttemptOnGo(agent).AnswerConnectHost(true, "127.0.0.1");
        peers::StandInGateway first(pki, GatewayOptionsOn443());
        first.On("POST", "/",
                 peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kFirstGatewayForm))
                     .HoldUntilGo());
        AnswerTheRestOf(first);
        peers::StandInGateway::Options secondOptions;
        secondOptions.port = kSecondGatewayPort;
        peers::StandInGateway second(pki, secondOptions);
        second.On(
            "POST", "/",
            peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kSecondGatewayForm)));
        AnswerTheRestOf(second);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ASSERT_TRUE(first.Start()) << first.Finish();
        ASSERT_TRUE(second.Start()) << second.Finish();
        const auto stopPeers = [&] {
            agent.Kill();
            first.Go();
            first.Finish();
            second.Finish();
        };
        ScopedLogCapture log;
        {
            TwoGatewayUser client(road.eventMode);
            ASSERT_TRUE(client.AttachAndSettle());
            ConnectMgr* mgr = client.getConnectMgr();
            ASSERT_NE(nullptr, mgr);

            // The first request's road, in its exchange with the first
            // gateway, which holds its answer.
            std::atomic<bool> firstReturned{false};
            std::thread firstRoad([&] {
                client.connect("Gateway");
                firstReturned = true;
            });
            ASSERT_TRUE(testwait::WaitUntil([&] { return !first.Requests().empty(); })) << first.Finish();

            // The agent ends the first request.
            agent.Go();
            if (road.eventMode) {
                ASSERT_TRUE(client.Pump(
                    [&] { return client.DisconnectedSinceMark() > 0 && !mgr->isConnectRequestActive(); }));
                testwait::ReturnsOrEndsTheChild(
                    "the first connect", [&] { firstRoad.join(); }, stopPeers);
                // The user connects elsewhere: taken while event 2 of the
                // first request waits behind its road.
                ASSERT_EQ(ConnectRequestLife::Refusal::None, mgr->connectRefusal());
                EXPECT_TRUE(client.connect("Second"));
            } else {
                ASSERT_TRUE(testwait::WaitUntil(
                    [&] { return mgr->connectRefusal() == ConnectRequestLife::Refusal::Ending; }));
            }

            // Only now does the first gateway answer, with its login screen.
            first.Go();
            if (road.eventMode) {
                EXPECT_TRUE(client.Pump([&] { return client.m_secondScreens.load() == 1; }))
                    << second.Finish();
                WaitForTheConnectThread(client, *mgr, log);
            } else {
                testwait::ReturnsOrEndsTheChild(
                    "the first connect", [&] { firstRoad.join(); }, stopPeers);
                EXPECT_TRUE(firstReturned.load());
                ASSERT_TRUE(testwait::WaitUntil(
                    [&] { return mgr->connectRefusal() == ConnectRequestLife::Refusal::None; }));
                testwait::ReturnsOrEndsTheChild(
                    "the second connect", [&] { EXPECT_TRUE(client.connect("Second")); }, stopPeers);
            }
            client.Pump([] { return true; });
            EXPECT_EQ(0, client.m_firstScreens.load());
            EXPECT_EQ(1, client.m_secondScreens.load());
            client.detach();
        }
        agent.Finish();
        ExpectNeverSent(first, "first gateway");
        ExpectNeverSent(second, "second gateway");
        first.Finish();
        second.Finish();
    });
}

namespace {

class FailedAttemptTest : public LateGatewayReplyTest {};

// The agent's check, once the client's preference update has come after
// whatever it sent before: it was never told that a connect failed or was
// cancelled. Both gateways are at 127.0.0.1, so a failure of the older
// request told now reads as the newer request's host failing.
peers::StandInAgent& ExpectNoConnectFailureTold(peers::StandInAgent& agent)
{
    return agent.Expect(MESSAGE_ID_PREFERENCE_UPDATE)
        .Do("connect-failed notices", TookMessages(MESSAGE_ID_PRETUNNEL_CONNECT_FAILED, 0))
        .Do("connect-cancelled notices", TookMessages(MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED, 0))
        .Checkpoint("checked");
}

void CheckTheAgentWasToldNoFailure(EitherModeClient& client, peers::StandInAgent& agent)
{
    ASSERT_TRUE(client.getAgentIfc()->saveGlobalPreferences());
    EXPECT_TRUE(client.Pump([&] { return agent.Reached("checked"); })) << agent.Finish();
}

}  // namespace

// The gateway refuses the first request's exchange, so its attempt fails.
// The failure ends that request's number (not only its flag): an answer to
// a screen shown for it, submitted late, goes nowhere, and the gateway
// never sees what was typed. Were the request only cleared, the answer
// would still count as its request's and be posted.
TEST_F(FailedAttemptTest, AFailedAttemptEndsItsRequestsNumber)
{
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        ScriptAgentAllowsTheHost(agent);
        peers::StandInGateway gateway(pki, GatewayOptionsOn443());
        gateway.On("POST", "/", peers::GatewayReply(404).Header("X-Aggregate-Auth", "1"));
        AnswerTheRestOf(gateway);
        WithAttachedClient<TwoGatewayUser>(
            agent, &gateway, true, [&](TwoGatewayUser& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                ASSERT_TRUE(client.connect("Gateway"));
                const RoadRequest failed = CertSsoTestAccess::LatestRequest(mgr);
                ASSERT_TRUE(failed.isRequest());
                ASSERT_TRUE(client.Pump([&] {
                    return log.logger().Contains("Connection failed.") && !mgr.isConnectRequestActive();
                })) << gateway.Finish();
                DrainTheConnectThread(mgr, log.logger());

                // The screen the user kept for the failed request, answered now.
                ConnectPromptInfo kept("Connect");
                kept.setConnectPromptType(ConnectPrompt_Credentials);
                kept.addPromptEntry(new PromptEntry("password", "Password:", Prompt_Password, ""));
                kept.getPromptEntry("password")->setValue(kTypedForTheFirstGateway);
                kept.setConnectRequest(failed);
                mgr.userResponse(true, kept);
                DrainTheConnectThread(mgr, log.logger());
                EXPECT_TRUE(log.logger().Contains("User response dropped: its request has ended."));
                client.Pump([] { return true; });
            });
        agent.Finish();
        ExpectNeverSent(gateway, "gateway");
        gateway.Finish();
    });
}

// With the event model: the first gateway lets the user in (at once, on the
// connect road, or once its login screen is answered, on the answer's
// road), but its configuration names no server certificate, so the tunnel
// is not started. The first request is cleared as the tunnel's start is
// tried, and its road logs the gateway session out before its attempt
// fails; the gateway holds that logout's answer while the user connects to
// the second gateway. The first road's failure then ends its own request
// alone, and its Disconnected completes no request taken since: the second
// request goes on to its gateway's screen. A failure that ended whichever
// request was live ended the second one; so did the completion made by the
// failed road's own Disconnected, on either road. The second connect had
// returned true, and its connect event was skipped. Nor is the agent told
// that the first road's connect failed: the failure was once told while the
// second request ran, for the host both gateways share.
TEST_F(FailedAttemptTest, ALateFailureOfAClearedRequestLeavesTheNextRequestRunning)
{
    struct Road {
        const char* name;
        bool loginScreenFirst;
    };
    const peers::GatewayPki pki = m_pki;
    for (const Road& road : {Road{"the connect road", false}, Road{"the answer's road", true}}) {
        SCOPED_TRACE(road.name);
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            ExpectNoConnectFailureTold(ScriptAgentAllowsTheHost(agent).AnswerConnectHost(true, "127.0.0.1"));
            peers::StandInGateway first(pki, GatewayOptionsOn443());
            if (road.loginScreenFirst) {
                first.On("POST", "/",
                         peers::GatewayReply::ConfigAuth(
                             peers::ConfigAuthDocument("auth-request", kFirstGatewayForm)));
            }
            first.On("POST", "/",
                     peers::GatewayReply::ConfigAuth(
                         peers::ConfigAuthDocument("complete", kInWithoutServerCertificate)));
            // The logout.
            first.On(
                "POST", "/",
                peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")).HoldUntilGo());
            AnswerTheRestOf(first);
            peers::StandInGateway::Options secondOptions;
            secondOptions.port = kSecondGatewayPort;
            peers::StandInGateway second(pki, secondOptions);
            second.On("POST", "/",
                      peers::GatewayReply::ConfigAuth(
                          peers::ConfigAuthDocument("auth-request", kSecondGatewayForm)));
            AnswerTheRestOf(second);
            ASSERT_TRUE(second.Start()) << second.Finish();
            WithAttachedClient<TwoGatewayUser>(
                agent, &first, true, [&](TwoGatewayUser& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                    ASSERT_TRUE(client.connect("Gateway"));
                    const RoadRequest failing = CertSsoTestAccess::LatestRequest(mgr);
                    const size_t untilTheLogout = road.loginScreenFirst ? 3 : 2;
                    ASSERT_TRUE(client.Pump([&] { return first.Requests().size() == untilTheLogout; }))
                        << first.Finish();
                    // Cleared, not ended: its road still runs.
                    ASSERT_FALSE(mgr.isConnectRequestActive());
                    ASSERT_FALSE(failing.ended());
                    ASSERT_TRUE(client.connect("Second"));
                    const RoadRequest next = CertSsoTestAccess::LatestRequest(mgr);
                    client.Mark();
                    first.Go();
                    EXPECT_TRUE(client.Pump([&] { return client.m_secondScreens.load() == 1; }))
                        << second.Finish();
                    WaitForTheConnectThread(client, mgr, log);
                    client.Pump([] { return true; });
                    EXPECT_EQ(road.loginScreenFirst ? 1 : 0, client.m_firstScreens.load());
                    // The first request's road did fail.
                    EXPECT_TRUE(log.logger().Contains(
                        road.loginScreenFirst ? "ConnectMgr::processIfcData failed" : "Connection failed."));
                    EXPECT_FALSE(next.ended());
                    EXPECT_TRUE(mgr.isConnectRequestActive());
                    CheckTheAgentWasToldNoFailure(client, agent);
                    // Nor is the user told Disconnected while the second runs.
                    client.Pump([] { return true; });
                    EXPECT_EQ(0, client.DisconnectedSinceMark());
                });
            agent.Finish();
            first.Finish();
            EXPECT_EQ(1u, second.Requests().size());
            second.Finish();
        });
    }
}

// An attempt over IKEv2 that fails on an answer's road leaves the client's
// Disconnected to the agent, within the agent-end watch's bound, or reports
// it at once when the agent runs no session (here): either report stands
// for that road's request. The first request was cleared (as at its
// tunnel's start) and the second taken, its road held in its exchange with
// the second gateway, when the first road's failed end comes. The second
// request goes on to its gateway's screen, and the agent hears of no failed
// connect. The report completed whichever request was latest, which ended
// the second one: its screen was never shown.
TEST_F(FailedAttemptTest, AFailedIkev2EndOfAClearedRequestLeavesTheNextRequestRunning)
{
    const peers::GatewayPki pki = m_pki;
    for (bool eventMode : {true, false}) {
        SCOPED_TRACE(eventMode ? "event model" : "no event model");
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            ExpectNoConnectFailureTold(ScriptAgentAllowsTheHost(agent));
            peers::StandInGateway::Options secondOptions;
            secondOptions.port = kSecondGatewayPort;
            peers::StandInGateway second(pki, secondOptions);
            second.On(
                "POST", "/",
                peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kSecondGatewayForm))
                    .HoldUntilGo());
            AnswerTheRestOf(second);
            WithAttachedClient<TwoGatewayUser>(
                agent, &second, eventMode,
                [&](TwoGatewayUser& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                    CertSsoTestAccess::setConnectRequestActive(mgr, true);
                    const RoadRequest failing = CertSsoTestAccess::LatestRequest(mgr);
                    CertSsoTestAccess::setConnectRequestActive(mgr, false);
                    std::thread secondRoad([&] { EXPECT_TRUE(client.connect("Second")); });
                    const auto stopPeers = [&] {
                        agent.Kill();
                        second.Go();
                        second.Finish();
                    };
                    EXPECT_TRUE(client.Pump([&] { return !second.Requests().empty(); })) << second.Finish();
                    const RoadRequest next = CertSsoTestAccess::LatestRequest(mgr);
                    ASSERT_NE(failing.number(), next.number());
                    client.Mark();

                    // The first road's failed end, its attempt an IKEv2 one.
                    const uint32_t secondsType = CertSsoTestAccess::ConnectionType(mgr).load();
                    CertSsoTestAccess::ConnectionType(mgr) = ConnectMgr::CONNECTION_TYPE_IKEV2;
                    CertSsoTestAccess::FailedEnd(mgr, failing);
                    CertSsoTestAccess::ConnectionType(mgr) = secondsType;

                    second.Go();
                    if (!eventMode) {
                        testwait::ReturnsOrEndsTheChild(
                            "the second connect", [&] { secondRoad.join(); }, stopPeers);
                    }
                    EXPECT_TRUE(client.Pump([&] { return client.m_secondScreens.load() == 1; }))
                        << second.Finish();
                    if (eventMode) {
                        testwait::ReturnsOrEndsTheChild(
                            "the second connect", [&] { secondRoad.join(); }, stopPeers);
                        WaitForTheConnectThread(client, mgr, log);
                    }
                    EXPECT_TRUE(log.logger().Contains("Connect request completion for request " +
                                                      std::to_string(failing.number()) + " refused"));
                    EXPECT_FALSE(next.ended());
                    EXPECT_TRUE(mgr.isConnectRequestActive());
                    CheckTheAgentWasToldNoFailure(client, agent);
                    client.Pump([] { return true; });
                    EXPECT_EQ(0, client.DisconnectedSinceMark());
                });
            EXPECT_EQ("", agent.Finish());
            EXPECT_EQ(1u, second.Requests().size());
            second.Finish();
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, LateGatewayReplyTest, testing::ValuesIn(kLateReplyRoads),
                         [](const testing::TestParamInfo<LateReplyRoad>& info) {
                             return std::string(info.param.name);
                         });
