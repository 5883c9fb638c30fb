// Taking a connect request, against the stand-in agent and gateway: a
// client connect that loses to another is told so and leaves the winner's
// attempt alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/LocalRequest.h"
#include "Common/IP/TlsPki.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "ClientIfcBaseTestAccess.h"
#include "TakingContender.h"
#include "EitherModeClient.h"
#include "TrustedGatewayFixture.h"
#include "peers/StandInAgent.h"
#include "peers/StandInGateway.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/HangGuard.h"
#include "support/Namespace.h"
#include "support/ThreadProbe.h"
#include "support/WaitFor.h"
#include "support/XmlLint.h"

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

// The hand-overs of the request's life for why (logged "Connect request
// <why>: <from> -> <to>") from an active request to the next. The taken
// states' names end in "taken"; which of them depends on whether event 2
// is pending.
int HandOversThatTook(const CapturingLogger& log, const std::string& why)
{
    const std::string prefix = "Connect request " + why + ": ";
    const auto taken = [](const std::string& state) {
        return state.size() >= 5 && state.compare(state.size() - 5, 5, "taken") == 0;
    };
    const std::vector<LogRecord> records = log.Records();
    return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const LogRecord& r) {
        const size_t at = r.text.find(prefix);
        if (at == std::string::npos) {
            return false;
        }
        std::string change = r.text.substr(at + prefix.size());
        change = change.substr(0, change.find('\n'));
        const size_t arrow = change.find(" -> ");
        return arrow != std::string::npos && taken(change.substr(0, arrow)) &&
               taken(change.substr(arrow + 4));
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
            CertSsoTestAccess::setConnectRequestActive(*mgr, false);
            client.detach();
        }
        agent.Finish();
    });
}

// The agent's first Disconnected comes as the client attaches, before the
// connect thread's loop exists: with the event model it posts no event 2,
// which nothing would run, and says so; the request's life stays free, so
// the first connect is taken from free. That completion once posted an
// event 2 that was dropped unlogged, leaving the life at "ended, event 2
// pending" until the next completion: the first connect was taken beside
// an end pending for nobody.
TEST_F(RequestTakingTest, TheAttachsFirstDisconnectedLeavesNoEndPending)
{
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        {
            EitherModeClient client(true);
            ASSERT_TRUE(AttachedAndDisconnected(client));
            ConnectMgr* mgr = client.getConnectMgr();
            ASSERT_TRUE(testwait::WaitUntil([&] {
                return log.logger().Contains(
                    "Connect request completion before the connect loop: nothing posted while free");
            }));
            EXPECT_FALSE(log.logger().Contains("Connect request completed"));
            CertSsoTestAccess::setConnectRequestActive(*mgr, true);
            EXPECT_TRUE(log.logger().Contains("Connect request taken: free -> taken"));
            CertSsoTestAccess::setConnectRequestActive(*mgr, false);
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
            CertSsoTestAccess::setConnectRequestActive(*mgr, false);
            client.detach();
        }
        agent.Finish();
    });
}

namespace {

// A client that records the hosts published to it, and leaves screens
// unanswered when asked (a user who has yet to type).
class HostRecordingClient : public EitherModeClient {
public:
    explicit HostRecordingClient(bool eventMode) : EitherModeClient(eventMode) {}
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        if (m_screensToLeave.load() > 0) {
            --m_screensToLeave;
            ++m_screensLeft;
            return;
        }
        EitherModeClient::UserPromptCB(prompt);
    }
    void deliverWebLaunchHostCB(const std::string& host) override
    {
        std::lock_guard<std::mutex> hold(m_hostsMutex);
        m_hosts.push_back(host);
    }
    bool Published(const std::string& host)
    {
        std::lock_guard<std::mutex> hold(m_hostsMutex);
        return std::find(m_hosts.begin(), m_hosts.end(), host) != m_hosts.end();
    }

    // Screens still to leave unanswered, and those left so far.
    std::atomic<int> m_screensToLeave{0};
    std::atomic<int> m_screensLeft{0};

private:
    std::mutex m_hostsMutex;
    std::vector<std::string> m_hosts;
};

// One of the library's own takes, started by the test: it takes the
// request for "Gateway" on a thread of the library's.
struct LibraryTake {
    const char* what;
    bool eventMode;
    // "Gateway" is reached over IPsec (the IKEv2 relay), else over SSL.
    bool ipsec;
    // The agent's script after the attach, for the attempts (none: no
    // attempt reaches the agent).
    std::function<void(peers::StandInAgent&)> script;
    std::function<void(ConnectMgr&)> start;
    // Logged on the library's way to its take.
    const char* logged;
    // The test takes a first request of its own (in first, or as start
    // begins) before the library's take.
    bool testTakesFirst = false;
    // The library's take restarts the active request: the user's connect
    // arrives where the restart cleared that request and had yet to take
    // the next (in two holds, so the user's took it and the restart was
    // refused with only a log), and runs to its end there.
    bool restart = false;
    // With restart: the reason the restart's hand-over logs.
    const char* handedOver = nullptr;
    // The stand-in gateway's script (none: no gateway runs), and the
    // tunnel group the library's attempt asks it for in the second of its
    // three requests (the first attempt's start, the restart's, the
    // logout).
    std::function<void(peers::StandInGateway&)> gatewayScript = nullptr;
    const char* groupAsked = nullptr;
    // The test's own first request, made before start.
    std::function<void(HostRecordingClient&, ConnectMgr&)> first = nullptr;
};

void RefuseTheLibrarysAttempt(peers::StandInAgent& agent)
{
    peers::StandInAgentSession::ConnectHostAnswer refusal;
    refusal.connectContinue = false;
    agent.AnswerConnectHost(refusal).Expect(MESSAGE_ID_PRETUNNEL_CONNECT_FAILED);
}

// The gateway asks for a login twice: the first attempt's, left on the
// screen, and the restart's, which the client cancels; then it takes the
// logout of the cancelled login.
void AskForLogins(peers::StandInGateway& gateway)
{
    const peers::GatewayReply login =
        peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kTakingLoginForm));
    gateway.On("POST", "/", login).On("POST", "/", login);
    gateway.On("POST", "/", peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")));
}

// The agent lets the first attempt on to the gateway at 127.0.0.1 (a
// restart for a new group goes to the same host and is not told again).
void AllowTheFirstAttempt(peers::StandInAgent& agent) { agent.AnswerConnectHost(true, "127.0.0.1"); }

// The test's own request to "Gateway", under way with its login screen
// left unanswered (the connect thread is back in its loop).
void ConnectAndWaitAtTheLogin(HostRecordingClient& client, ConnectMgr& mgr)
{
    client.m_screensToLeave = 1;
    EXPECT_TRUE(mgr.connectRequest("Gateway", true, true));
    EXPECT_TRUE(client.Pump([&] { return client.m_screensLeft.load() == 1; }));
}

// A request of the test's own, active with no attempt of its own under way
// (as one waiting on its login), that the library's take restarts.
void TakeARequestToRestart(ConnectMgr& mgr) { EXPECT_TRUE(mgr.takeConnectRequest("Gateway", false)); }

// As if an SSL attempt's gateway offered its tunnel groups: a new group
// restarts the request.
void ChangeTheTunnelGroup(ConnectMgr& mgr, bool eventMode)
{
    CertSsoTestAccess::Agg(mgr).m_aggAuthFlag = "1";
    CertSsoTestAccess::ConnectionType(mgr) = ConnectMgr::CONNECTION_TYPE_SSL;
    const long rc = mgr.setNewTunnelGroup("Sales");
    if (eventMode) {
        EXPECT_EQ(0, rc);
    }
}

// The agent refuses the first attempt's host while the management tunnel
// ends (the library asks again after a pause), then the library's own.
void RefuseWhileTheTunnelEnds(peers::StandInAgent& agent)
{
    peers::StandInAgentSession::ConnectHostAnswer terminating;
    terminating.connectContinue = false;
    terminating.stopReason = CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_REFUSED;
    agent.AnswerConnectHost(terminating);
    RefuseTheLibrarysAttempt(agent);
}

}  // namespace

// A user's connect meets one of the library's own takes: the user's
// connect has found no request active and comes to its take, and the
// library takes first. The user is told a connect is in progress, and
// the user's host is neither published nor logged as requested. The
// library's takes do not hold the status lock the user's connect holds:
// the user's connect, its look and its take in two holds, was refused
// without a word after its host had been published and logged. A restart
// of the active request hands it over to the next in one hold: a user's
// connect arriving as the restart comes to its take is refused as against
// any active request; with the clear and the take in two holds, it took the
// request between them and the restart was refused with only a log. The
// restarts: a host refused while the management tunnel ends, a newly
// imported certificate, a new tunnel group chosen while a request is
// under way.
TEST_F(RequestTakingTest, AUserConnectThatLosesToALibraryTakeIsTold)
{
    const std::string bundle = iptest::ClientBundle("right");
    ASSERT_FALSE(bundle.empty());
    const LibraryTake takes[] = {
        // Reconnected to the same host, the agent is not told again.
        {"quarantine reconnect, connect thread", true, false, nullptr,
         [](ConnectMgr& mgr) {
             mgr.SetQuarantinedReconnect(true);
             EXPECT_EQ(0, mgr.setConnectRequestComplete(true));
         },
         "Reconnecting..."},
        {"tunnel-group change, connect thread", true, false, nullptr,
         [](ConnectMgr& mgr) { ChangeTheTunnelGroup(mgr, true); }, "New tunnel group requested: Sales"},
        // Without the event model the change runs on the caller's thread,
        // the attempt too (it finds no gateway).
        {"tunnel-group change, caller's thread", false, false, nullptr,
         [](ConnectMgr& mgr) { ChangeTheTunnelGroup(mgr, false); }, "New tunnel group requested: Sales"},
        // A new group chosen at the login screen of an attempt under way
        // restarts its request: the restart's attempt asks the gateway for
        // that group.
        {"tunnel-group change with a request active, connect thread", true, false, AllowTheFirstAttempt,
         [](ConnectMgr& mgr) { EXPECT_EQ(0, mgr.setNewTunnelGroup("Sales")); },
         "New tunnel group requested: Sales", true, true, "handed over to a new tunnel group", AskForLogins,
         "Sales", ConnectAndWaitAtTheLogin},
        // Without the event model, on the caller's thread; with no first
        // attempt the restart's ends at once (no agent's answer on record).
        {"tunnel-group change with a request active, caller's thread", false, false, nullptr,
         [](ConnectMgr& mgr) {
             TakeARequestToRestart(mgr);
             ChangeTheTunnelGroup(mgr, false);
         },
         "New tunnel group requested: Sales", true, true, "handed over to a new tunnel group"},
        // The enrollment's answer, a certificate, came to the active
        // request's attempt (without the event model on the caller's
        // thread): imported, it restarts the request for the gateway the
        // attempt was for, and the agent refuses that host.
        {"newly imported certificate, caller's thread", false, false, RefuseTheLibrarysAttempt,
         [&bundle](ConnectMgr& mgr) {
             TakeARequestToRestart(mgr);
             CertSsoTestAccess::PlaceCertificateToImport(mgr, bundle);
             mgr.processCertImport(false, CertSsoTestAccess::LatestRequest(mgr));
         },
         "Certificate successfully imported. Attempting to Establish VPN.", true, true,
         "handed over to the imported certificate's attempt"},
        {"host refused while the management tunnel ends, SSL road", true, false, RefuseWhileTheTunnelEnds,
         [](ConnectMgr& mgr) { EXPECT_TRUE(mgr.connectRequest("Gateway", true, true)); },
         "Delaying the SSL VPN connection as the management tunnel is terminating", true, true,
         "handed over to the SSL restart"},
        {"host refused while the management tunnel ends, IKEv2 relay", true, true, RefuseWhileTheTunnelEnds,
         [](ConnectMgr& mgr) { EXPECT_TRUE(mgr.connectRequest("Gateway", true, true)); },
         "Delaying the IKEv2 VPN connection as the management tunnel is terminating", true, true,
         "handed over to the IKEv2 restart"},
    };
    const peers::GatewayPki pki = m_pki;
    for (const LibraryTake& take : takes) {
        SCOPED_TRACE(take.what);
        ASSERT_TRUE(WriteProfile("corp.xml",
                                 std::string("<?xml version=\"1.0\"?>\n<Profile><ServerList><HostEntry>"
                                             "<HostName>Gateway</HostName><HostAddress>127.0.0.1</HostAddress>") +
                                     (take.ipsec ? "<PrimaryProtocol>IPsec</PrimaryProtocol>" : "") +
                                     "</HostEntry></ServerList></Profile>\n"));
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
            if (take.script) {
                take.script(agent);
            }
            // The client stays attached until the agent heard all it
            // expects: a failure is told to the agent after its request
            // ended.
            agent.Checkpoint("scripted");
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            std::unique_ptr<peers::StandInGateway> gateway;
            if (take.gatewayScript) {
                gateway = std::make_unique<peers::StandInGateway>(pki, GatewayOptionsOn443());
                take.gatewayScript(*gateway);
                ASSERT_TRUE(gateway->Start()) << gateway->Finish();
            }
            ScopedLogCapture log;
            {
                HostRecordingClient client(take.eventMode);
                // A login the library's attempt is asked for ends it.
                client.m_cancelPrompts = true;
                ASSERT_TRUE(AttachedAndDisconnected(client));
                ConnectMgr* mgr = client.getConnectMgr();
                CertSsoTestAccess::SetConnectHost(*mgr, "Gateway");
                // The library's take arrives with no request active: the
                // user's connect goes as far as its own take, then the
                // library's is let through, and the user's take after it.
                std::atomic<bool> testsTakeToCome{take.testTakesFirst};
                std::atomic<pid_t> userTid{0};
                std::atomic<bool> userArrived{false};
                std::atomic<bool> userReturned{false};
                std::atomic<bool> userStarted{false};
                std::atomic<bool> userConnected{true};
                // A second library take came while the user's connect ran.
                std::atomic<bool> libraryTakesMet{false};
                // The user's thread, started by the library's thread in the
                // hook; the test's thread joins it only once userHeld says
                // the hook has stored it (the user's connect may return
                // before that).
                std::thread user;
                std::atomic<bool> userHeld{false};
                CertSsoTestAccess::SetTestHookAt(*mgr, ConnectMgr::TestPoint::RequestArriving, [&] {
                    if (testthreads::CurrentThreadId() == userTid.load()) {
                        userArrived = true;
                        if (take.restart) {
                            return;
                        }
                        EXPECT_TRUE(testwait::WaitUntil([&] {
                            return mgr->connectRefusal() == ConnectRequestLife::Refusal::Active;
                        }));
                        return;
                    }
                    // The test's own take (a first attempt) is not the library's.
                    if (testsTakeToCome.exchange(false) ||
                        (!take.restart && mgr->connectRefusal() != ConnectRequestLife::Refusal::None)) {
                        return;
                    }
                    // One library take lets the user in: decided in one step,
                    // so that two arriving at once do not both.
                    if (userStarted.exchange(true)) {
                        if (!userReturned.load()) {
                            libraryTakesMet = true;
                        }
                        return;
                    }
                    user = std::thread([&] {
                        userTid = testthreads::CurrentThreadId();
                        userConnected = client.connect("User");
                        userReturned = true;
                    });
                    userHeld = true;
                    EXPECT_TRUE(testwait::WaitUntil(
                        [&] { return take.restart ? userReturned.load() : userArrived.load() || userReturned.load(); }));
                });
                if (take.first) {
                    take.first(client, *mgr);
                }
                take.start(*mgr);
                ASSERT_TRUE(client.Pump([&] { return userHeld.load() && userReturned.load(); }));
                user.join();
                EXPECT_TRUE(log.logger().Contains(take.logged));
                EXPECT_FALSE(userConnected.load());
                EXPECT_TRUE(client.Pump([&] { return client.SawNotice(kTakingInProgress); }));
                // The library's attempt ends (the agent refuses its host).
                EXPECT_TRUE(client.Pump([&] { return !mgr->isConnectRequestActive(); }));
                CertSsoTestAccess::SetTestHook(*mgr, nullptr);
                EXPECT_FALSE(client.Published("User"));
                EXPECT_EQ(0, TakingRecordsWith(log.logger(), "to User has been requested"));
                EXPECT_TRUE(client.Pump([&] { return agent.Reached("scripted"); }));
                if (take.restart) {
                    EXPECT_FALSE(libraryTakesMet.load());
                    // No request lost or taken twice: the test's own is the
                    // one take, and the restart took the next request from
                    // it, still active, in its one step.
                    EXPECT_EQ(1, TakingRecordsWith(log.logger(), "Connect request taken: "));
                    EXPECT_EQ(1, HandOversThatTook(log.logger(), take.handedOver));
                }
                client.detach();
            }
            EXPECT_EQ("", agent.Finish());
            if (gateway != nullptr) {
                const std::vector<peers::GatewayRequest> seen = gateway->Requests();
                ASSERT_EQ(3u, seen.size()) << gateway->Finish();
                EXPECT_EQ(
                    (std::vector<std::string>{"init", take.groupAsked}),
                    judge::XmlXPathStrings(seen[1].body, {"/config-auth/@type", "/config-auth/group-select"}))
                    << seen[1].body;
                EXPECT_EQ("", gateway->Finish());
            }
        });
    }
}

// A request ends (the agent's Disconnected) after its take and before its
// road runs, as when the agent ends it while connect gives the status lock
// back: the take counted that road, so the clean-up is left to it, and
// until it has run a connect is refused as still ending: told when the
// user asked, only logged when the agent did. Counted only once it runs,
// the road was not there at the end: the clean-up ran at once on the IPC
// thread, and a second connect was taken beside the road still to run.
TEST_F(RequestTakingTest, ARequestEndedBeforeItsRoadRunsLeavesItsCleanUpToThatRoad)
{
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        ScriptAgentEndsASession(agent);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        {
            EitherModeClient client(false);
            ASSERT_TRUE(AttachedAndDisconnected(client));
            ConnectMgr* mgr = client.getConnectMgr();
            TakenConnectRequest taken = mgr->takeConnectRequest("Gateway", true);
            ASSERT_TRUE(taken);
            agent.Go();
            ASSERT_TRUE(client.Pump([&] { return client.SawNotice(kAfterTheCleanUp); }));
            ASSERT_EQ(ConnectRequestLife::Refusal::Ending, mgr->connectRefusal());
            struct Asker {
                const char* who;
                bool agentAsked;
                bool told;
            } askers[] = {{"the agent", true, false}, {"the user", false, true}};
            for (const Asker& asker : askers) {
                SCOPED_TRACE(asker.who);
                const int endingBefore = TakingRecordsWith(log.logger(), "Connection still ending");
                client.getAgentIfc()->setConnectRequestPending(asker.agentAsked);
                EXPECT_FALSE(client.connect("Gateway"));
                client.getAgentIfc()->setConnectRequestPending(false);
                EXPECT_EQ(asker.told, client.SawNotice(kTakingInProgress));
                EXPECT_EQ(endingBefore + 1, TakingRecordsWith(log.logger(), "Connection still ending"));
            }
            // The road, dropped here before its run, cleans up as it goes.
            { TakenConnectRequest road = std::move(taken); }
            EXPECT_EQ(ConnectRequestLife::Refusal::None, mgr->connectRefusal());
            client.detach();
        }
        agent.Finish();
    });
}
