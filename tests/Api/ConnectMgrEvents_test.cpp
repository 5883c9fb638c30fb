// The end of a connect request, against the stand-in agent and gateway, in
// event mode (the connect thread cleans up, event 2) and without the event
// model (the thread reporting the agent's state cleans up, or the connect
// road's thread when the request ends while the road runs): whether this
// client's attempt was under way is decided where the request completes,
// and only such an attempt is cancelled toward the agent and the gateway;
// a connect answered inside the prompt callback, or needing no answer,
// returns once the agent ends the attempt.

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
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "EitherModeClient.h"
#include "TrustedGatewayFixture.h"
#include "Common/TLV/StateTlv.h"
#include "Common/TLV/UserMessageTlv.h"
#include "peers/StandInAgent.h"
#include "peers/StandInGateway.h"
#include "support/CapturingLogger.h"
#include "support/HangGuard.h"
#include "support/Namespace.h"
#include "support/WaitFor.h"

namespace {

const char kLoginForm[] =
    "<auth id=\"main\"><form><input type=\"text\" name=\"username\"/>"
    "<input type=\"password\" name=\"password\"/></form></auth>";
const char kLoginComplete[] =
    "<auth id=\"success\"/><session-token>TOKEN-1</session-token>"
    "<config client=\"vpn\" type=\"private\"><vpn-base-config>"
    "<server-cert-hash>00</server-cert-hash></vpn-base-config></config>";

int LogoutsIn(const std::vector<peers::GatewayRequest>& requests)
{
    return static_cast<int>(std::count_if(
        requests.begin(), requests.end(),
        [](const peers::GatewayRequest& r) { return r.body.find("type=\"logout\"") != std::string::npos; }));
}

// The agent lets the client's connect through and, when it ends the
// attempt, does so once told to go (Connecting, then Disconnected); after
// the client's next message it checks that it was told once that the
// connect was cancelled.
void ScriptAgentEndsTheAttempt(peers::StandInAgent& agent, bool agentEndsIt = true)
{
    if (agentEndsIt) {
        ScriptAgentEndsTheAttemptOnGo(agent);
    } else {
        ScriptAgentAllowsTheHost(agent);
    }
    agent.Expect(MESSAGE_ID_PREFERENCE_UPDATE)
        .Do("connect-cancelled notices", TookMessages(MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED, 1))
        .Checkpoint("checked");
}

// This client's request under way (taken, with no attempt) when the agent,
// once told to go, ends a session of its own (ScriptAgentEndsASession).
template <class Body>
void WithARequestWhenTheAgentEndsASession(bool eventMode, const Body& body)
{
    peers::StandInAgent agent;
    ScriptAgentEndsASession(agent);
    WithAttachedClient(agent, nullptr, eventMode,
                       [&](EitherModeClient& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                           CertSsoTestAccess::setConnectRequestActive(mgr, true);
                           body(agent, client, mgr, log);
                       });
    agent.Finish();
}

// Once the client has heard Disconnected: the connect thread has handled
// what was posted, the request is over and, once the agent has checked what
// it took (the preference update goes after the client's earlier messages),
// the client has heard Disconnected `reports` times in all.
void ExpectTheEndReported(EitherModeClient& client, ConnectMgr& mgr, ScopedLogCapture& log,
                          peers::StandInAgent& agent, int reports)
{
    ASSERT_TRUE(client.Pump([&] { return client.DisconnectedSinceMark() > 0; }));
    WaitForTheConnectThread(client, mgr, log);
    EXPECT_FALSE(mgr.isConnectRequestActive());
    ASSERT_TRUE(client.getAgentIfc()->saveGlobalPreferences());
    EXPECT_TRUE(client.Pump([&] { return agent.Reached("checked"); }));
    client.Pump([] { return true; });
    EXPECT_EQ(reports, client.DisconnectedSinceMark());
}

class RequestEndTest : public GatewayProfileFixture {};

}  // namespace

// What the agent, the gateway and the client receive when a request ends.
// Nothing of this client's under way (a session another client started,
// ended by the agent): nothing is cancelled. This client's attempt ended by
// the agent (Disconnected while the tunnel starts, after a login screen
// answered inside the prompt callback or with no screen at all): the
// gateway session is logged out and the agent told the connect was
// cancelled, in both modes, and the client hears the agent's Disconnected
// once: neither the cancel nor the connect road (which takes the tunnel for
// not started) reports it again; without the event model connect returns
// at once. The user cancels the login screen: the same, once. With the
// event model the attempt the agent ended used to be taken for none (the
// request flag was clear when event 2 ran): no logout, no notice. Without
// it the client heard Disconnected once more, and connect waited out the
// whole tunnel wait: it held the API core's status lock, which the clean-up
// on the IPC thread waited for before it could end that wait. In both modes
// the road took the ended tunnel for started and reported the state again
// with the network states it refreshed.
TEST_F(RequestEndTest, OnlyThisClientsAttemptIsCancelledAndTheClientIsNotToldTwice)
{
    enum Situation
    {
        NoAttempt,
        EndedByAgent,
        EndedByAgentWithoutScreen,
        CancelledByUser
    };
    struct Case {
        const char* name;
        Situation situation;
        int cancelledNotices;
        int logouts;
        int disconnectedReports;
    };
    const Case cases[] = {
        {"no attempt of this client", NoAttempt, 0, 0, 1},
        {"this client's attempt ended by the agent", EndedByAgent, 1, 1, 1},
        {"this client's attempt with no login screen ended by the agent", EndedByAgentWithoutScreen, 1, 1, 1},
        {"this client's attempt cancelled by the user", CancelledByUser, 1, 1, 1},
    };
    const peers::GatewayPki pki = m_pki;
    for (const Case& c : cases) {
        for (bool eventMode : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (eventMode ? ", event model" : ", no event model"));
            IN_NAMESPACE([&] {
                peers::StandInAgent agent;
                agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
                peers::StandInGateway gateway(pki, GatewayOptionsOn443());
                if (c.situation != EndedByAgentWithoutScreen) {
                    gateway.On("POST", "/",
                               peers::GatewayReply::ConfigAuth(
                                   peers::ConfigAuthDocument("auth-request", kLoginForm)));
                }
                switch (c.situation) {
                    case NoAttempt:
                        agent.WaitForGo()
                            .Send(*StateMessage(STATE_CONNECTED))
                            .Send(*StateMessage(STATE_DISCONNECTED));
                        break;
                    case EndedByAgent:
                    case EndedByAgentWithoutScreen:
                        gateway.On("POST", "/",
                                   peers::GatewayReply::ConfigAuth(
                                       peers::ConfigAuthDocument("complete", kLoginComplete)));
                        agent.AnswerConnectHost(true, "127.0.0.1")
                            .Expect(MESSAGE_ID_START_PARAMETERS,
                                    peers::StandInAgent::StartParametersWithToken("TOKEN-1"))
                            .Send(*StateMessage(STATE_CONNECTING))
                            .Send(*StateMessage(STATE_DISCONNECTED));
                        break;
                    case CancelledByUser:
                        agent.AnswerConnectHost(true, "127.0.0.1");
                        break;
                }
                // The logout.
                gateway.On("POST", "/",
                           peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")));
                agent.Expect(MESSAGE_ID_PREFERENCE_UPDATE)
                    .Do("connect-cancelled notices",
                        TookMessages(MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED, c.cancelledNotices))
                    .Checkpoint("checked");
                WithAttachedClient(agent, &gateway, eventMode,
                                   [&](EitherModeClient& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                                       client.m_cancelPrompts = c.situation == CancelledByUser;
                                       if (c.situation == NoAttempt) {
                                           agent.Go();
                                       } else {
                                           testwait::ReturnsOrEndsTheChild(
                                               "connect", [&] { EXPECT_TRUE(client.connect("Gateway")); },
                                               [&] {
                                                   agent.Kill();
                                                   gateway.Finish();
                                               });
                                       }
                                       // Once the client heard Disconnected the
                                       // clean-up is done (without the event model
                                       // it ran before that report, or on the road
                                       // before connect returned) or posted (event 2).
                                       ExpectTheEndReported(client, mgr, log, agent, c.disconnectedReports);
                                   });
                EXPECT_EQ("", agent.Finish());
                EXPECT_EQ(c.logouts, LogoutsIn(gateway.Requests()));
                gateway.Finish();
            });
        }
    }
}

// The request a clean-up works on is clear by the time the clean-up can
// first run, and a request started there keeps its flag. The seam sits at
// that point itself, so the check holds wherever the completion's own steps
// put a gap: as event 2 is posted (from then on the connect thread may take
// it) with the event model, at the clean-up's start on the reporting thread
// without it. Event 2 used to be posted under one hold and the request
// cleared under a second, so the connect thread could clean up a request
// still active (and tell the agent and the client of a cancel) and a
// reconnect it started was refused; without the event model the flag was
// cleared after the clean-up, over a new request's (which is now refused
// while the clean-up runs).
TEST_F(RequestEndTest, TheCleanUpFindsTheRequestClearAndANewRequestKeepsItsFlag)
{
    struct Point {
        bool eventMode;
        const char* where;
    };
    for (const Point& point : {Point{true, "event 2 posted"}, Point{false, "clean-up starts"}}) {
        SCOPED_TRACE(point.where);
        const bool eventMode = point.eventMode;
        IN_NAMESPACE([&] {
            WithARequestWhenTheAgentEndsASession(
                eventMode, [&](peers::StandInAgent& agent, EitherModeClient& client, ConnectMgr& mgr,
                               ScopedLogCapture& log) {
                    std::atomic<bool> hookRan{false};
                    std::atomic<bool> sawActive{false};
                    CertSsoTestAccess::SetTestHookAt(mgr, ConnectMgr::TestPoint::RequestCompleted, [&] {
                        sawActive = mgr.isConnectRequestActive();
                        CertSsoTestAccess::setConnectRequestActive(mgr, true);
                        hookRan = true;
                    });
                    agent.Go();
                    // The agent's messages are handled in order: the notice
                    // after the Disconnected comes once its clean-up (or, with
                    // the event model, the posting of event 2) is done.
                    ASSERT_TRUE(client.Pump([&] { return client.SawNotice(kAfterTheCleanUp); }));
                    WaitForTheConnectThread(client, mgr, log);
                    EXPECT_TRUE(hookRan.load());
                    EXPECT_FALSE(sawActive.load());
                    // Without the event model the request made there meets the
                    // ended one still being cleaned up, and is refused.
                    EXPECT_EQ(eventMode, mgr.isConnectRequestActive());
                    CertSsoTestAccess::SetTestHook(mgr, nullptr);
                });
        });
    }
}

// Connect has returned with the login screen up, and the user has typed
// into it. The request ends: the agent ends it, or the user cancels it from
// the client's own control with the screen still up. The user then submits
// the screen: without the event model while the ended request's clean-up
// runs on the IPC thread, with it while event 2, posted for the connect
// thread, is pending or running; or once the clean-up is done and a new
// request was taken; or, after a cancel, at once. The answer goes nowhere:
// the gateway never sees the typed password, only the clean-up's (or the
// cancel's) logout follows the first request, no further screen is shown,
// the client hears Disconnected once, and a cancel is told to the agent
// once. Without the event model the submit used to run its road beside the
// clean-up, both writing the connection record and the gateway connection,
// and the answer went out; with it the answer, queued behind event 2, was
// sent once the clean-up was done. An answer carried the request taken
// when it was submitted rather than the one its screen was shown for, so
// after a new request was taken it went out as that one's, and a cancel
// only cleared the request, so what was typed for it went out too.
TEST_F(RequestEndTest, AnAnswerSubmittedWhileTheEndedRequestIsCleanedUpGoesNowhere)
{
    class TypingClient : public EitherModeClient {
    public:
        explicit TypingClient(bool eventMode) : EitherModeClient(eventMode) {}
        void UserPromptCB(ConnectPromptInfo& prompt) override
        {
            for (const char* name : {"username", "password"}) {
                if (PromptEntry* entry = prompt.getPromptEntry(name)) {
                    entry->setValue(std::string(name) == "password" ? "typed-secret" : "alice");
                }
            }
            ++m_screens;
        }
        std::atomic<int> m_screens{0};
    };
    // When the answer is submitted: once the request ended (from the
    // completing thread, while the clean-up runs or, with the event model,
    // while event 2 is pending); with the event model, before the end but
    // taken by the connect thread only after it; once the clean-up is done
    // and a new request was taken; once the user cancelled the request.
    enum Submit
    {
        AfterTheEnd,
        BeforeTheEndTakenAfter,
        AfterANewRequest,
        AfterTheUsersCancel
    };
    struct Case {
        bool eventMode;
        Submit submit;
        const char* name;
    };
    const Case cases[] = {
        {false, AfterTheEnd, "no event model, while the clean-up runs"},
        {true, AfterTheEnd, "event model, while event 2 is pending or runs"},
        {true, BeforeTheEndTakenAfter, "event model, queued before the end and taken after it"},
        {false, AfterANewRequest, "no event model, once a new request was taken"},
        {true, AfterANewRequest, "event model, once a new request was taken"},
        {false, AfterTheUsersCancel, "no event model, after the user's cancel"},
        {true, AfterTheUsersCancel, "event model, after the user's cancel"},
    };
    const peers::GatewayPki pki = m_pki;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool eventMode = c.eventMode;
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            ScriptAgentEndsTheAttempt(agent, c.submit != AfterTheUsersCancel);
            peers::StandInGateway gateway(pki, GatewayOptionsOn443());
            gateway.On(
                "POST", "/",
                peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kLoginForm)));
            gateway.On("POST", "/",
                       peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")));
            WithAttachedClient<TypingClient>(
                agent, &gateway, eventMode,
                [&](TypingClient& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                    testwait::ReturnsOrEndsTheChild(
                        "connect", [&] { EXPECT_TRUE(client.connect("Gateway")); },
                        [&] {
                            agent.Kill();
                            gateway.Finish();
                        });
                    ASSERT_TRUE(client.Pump([&] { return client.m_screens.load() == 1; }))
                        << gateway.Finish();
                    std::atomic<bool> submitted{false};
                    std::atomic<bool> completed{false};
                    std::atomic<bool> submitting{false};  // the answer queued before the end
                    std::atomic<bool> ended{false};
                    std::thread submit;
                    CertSsoTestAccess::SetTestHook(mgr, [&](ConnectMgr::TestPoint point) {
                        if (point == ConnectMgr::TestPoint::EventTaking) {
                            // The connect thread, about to take the queued
                            // answer, first lets the agent end the request.
                            if (submitting.load() && !ended.exchange(true)) {
                                EXPECT_TRUE(testwait::WaitUntil([&] { return submitted.load(); }));
                                agent.Go();
                                EXPECT_TRUE(testwait::WaitUntil([&] { return completed.load(); }));
                            }
                            return;
                        }
                        if (point != ConnectMgr::TestPoint::RequestCompleted) {
                            return;
                        }
                        completed = true;
                        if (c.submit != AfterTheEnd) {
                            return;
                        }
                        submit = std::thread([&] {
                            client.UserSubmit();
                            submitted = true;
                        });
                        // With the event model the hook runs in the hold that
                        // posts event 2, which the submit's posting needs.
                        if (!eventMode) {
                            EXPECT_TRUE(testwait::WaitUntil([&] { return submitted.load(); }));
                        }
                    });
                    switch (c.submit) {
                        case AfterTheEnd:
                            agent.Go();
                            ASSERT_TRUE(client.Pump([&] { return submitted.load(); }));
                            ExpectTheEndReported(client, mgr, log, agent, 1);
                            submit.join();
                            break;
                        case BeforeTheEndTakenAfter:
                            submitting = true;
                            client.UserSubmit();
                            submitted = true;
                            ExpectTheEndReported(client, mgr, log, agent, 1);
                            break;
                        case AfterANewRequest:
                            agent.Go();
                            ASSERT_TRUE(client.Pump([&] { return client.DisconnectedSinceMark() > 0; }));
                            ASSERT_TRUE(testwait::WaitUntil(
                                [&] { return mgr.connectRefusal() == ConnectRequestLife::Refusal::None; }));
                            CertSsoTestAccess::setConnectRequestActive(mgr, true);
                            ASSERT_TRUE(mgr.isConnectRequestActive());
                            client.UserSubmit();
                            WaitForTheConnectThread(client, mgr, log);
                            CertSsoTestAccess::setConnectRequestActive(mgr, false);
                            ExpectTheEndReported(client, mgr, log, agent, 1);
                            break;
                        case AfterTheUsersCancel:
                            client.cancel();
                            ASSERT_TRUE(client.Pump([&] { return client.DisconnectedSinceMark() > 0; }));
                            client.UserSubmit();
                            ExpectTheEndReported(client, mgr, log, agent, 1);
                            break;
                    }
                    CertSsoTestAccess::SetTestHook(mgr, nullptr);
                    EXPECT_EQ(1, client.m_screens.load());
                });
            EXPECT_EQ("", agent.Finish());
            const std::vector<peers::GatewayRequest> seen = gateway.Requests();
            for (const peers::GatewayRequest& request : seen) {
                EXPECT_EQ(std::string::npos, request.body.find("typed-secret")) << request.body;
            }
            EXPECT_EQ(1, LogoutsIn(seen));
            gateway.Finish();
        });
    }
}

// The agent ends this client's request while the connect road is inside
// the login screen's callback (without the event model: inside connect, on
// the client's thread). The clean-up runs on the road's own thread once the
// road returns, and the reporting thread only ends the road's waits: the
// clean-up used to run on the IPC thread while the answered screen carried
// the road on, both writing the connection record, the attempt and the
// agent session's flag. The client hears Disconnected once and the request
// is cancelled toward the agent and the gateway once.
TEST_F(RequestEndTest, AnEndWhileTheRoadIsInsideTheScreenIsCleanedUpOnTheRoadsThread)
{
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        ScriptAgentEndsTheAttempt(agent);
        peers::StandInGateway gateway(pki, GatewayOptionsOn443());
        gateway.On("POST", "/",
                   peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kLoginForm)));
        // The answer goes nowhere, its request having ended; were it to go
        // out, it would bring a second screen, which the user cancels. Then
        // the logout.
        gateway.On("POST", "/",
                   peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kLoginForm)));
        gateway.On("POST", "/", peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")));
        WithAttachedClient(agent, &gateway, false,
                           [&](EitherModeClient& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                               std::atomic<bool> completed{false};
                               CertSsoTestAccess::SetTestHookAt(mgr, ConnectMgr::TestPoint::RequestCompleted,
                                                                [&] { completed = true; });
                               std::atomic<int> screens{0};
                               client.m_beforeAnswer = [&] {
                                   if (screens++ == 0) {
                                       agent.Go();
                                       EXPECT_TRUE(testwait::WaitUntil([&] { return completed.load(); }));
                                   } else {
                                       client.m_cancelPrompts = true;
                                   }
                               };
                               testwait::ReturnsOrEndsTheChild(
                                   "connect", [&] { client.connect("Gateway"); },
                                   [&] {
                                       agent.Kill();
                                       gateway.Finish();
                                   });
                               ExpectTheEndReported(client, mgr, log, agent, 1);
                               CertSsoTestAccess::SetTestHook(mgr, nullptr);
                           });
        EXPECT_EQ("", agent.Finish());
        EXPECT_EQ(1, LogoutsIn(gateway.Requests()));
        gateway.Finish();
    });
}

// Without the event model a connect comes while the ended request's
// clean-up runs (it would clean up the new attempt too). It is refused and
// the user is told, before its host is published or its request logged;
// once the clean-up is done a connect is taken again. It used to be
// refused with a debug line only, after "has been requested" was logged.
TEST_F(RequestEndTest, AConnectWhileTheEndedRequestIsCleanedUpIsToldAndNotLogged)
{
    IN_NAMESPACE([&] {
        WithARequestWhenTheAgentEndsASession(false, [&](peers::StandInAgent& agent, EitherModeClient& client,
                                                        ConnectMgr& mgr, ScopedLogCapture& log) {
            std::atomic<bool> returned{false};
            std::atomic<bool> connected{true};
            std::thread second;
            CertSsoTestAccess::SetTestHookAt(mgr, ConnectMgr::TestPoint::RequestCompleted, [&] {
                second = std::thread([&] {
                    connected = client.connect("Gateway");
                    returned = true;
                });
                EXPECT_TRUE(testwait::WaitUntil([&] { return returned.load(); }));
            });
            agent.Go();
            ASSERT_TRUE(client.Pump([&] { return client.SawNotice(kAfterTheCleanUp); }));
            ASSERT_TRUE(testwait::WaitUntil([&] { return returned.load(); }));
            second.join();
            CertSsoTestAccess::SetTestHook(mgr, nullptr);
            EXPECT_FALSE(connected.load());
            EXPECT_TRUE(client.SawNotice("Connect already in progress. Please wait."));
            const std::vector<LogRecord> records = log.logger().Records();
            EXPECT_TRUE(std::none_of(records.begin(), records.end(), [](const LogRecord& r) {
                return r.text.find("has been requested") != std::string::npos;
            }));
            // The refusal ends with the clean-up.
            EXPECT_EQ(ConnectRequestLife::Refusal::None, mgr.connectRefusal());
        });
    });
}
