// The end of a connect request, against the stand-in agent and gateway, in
// event mode (the connect thread cleans up, event 2) and without the event
// model (the thread reporting the agent's state cleans up): whether this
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
#include <vector>

#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "SilentClient.h"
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

// A client in either mode: with the event model the test's thread runs its
// loop (Pump), without it every callback runs inside the call that made
// it. It answers every screen inside its prompt callback, as the
// command-line program does: with the user's credentials, or cancelled.
class EitherModeClient : public clientstub::QuietClient {
public:
    explicit EitherModeClient(bool eventMode) : m_eventMode(eventMode) {}

    void EventAvailable() override
    {
        if (m_eventMode) {
            m_pending = true;
        } else {
            ClientIfcBase::EventAvailable();
        }
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        if (m_cancelPrompts) {
            prompt.setCanceled(true);
        }
        for (const char* name : {"username", "password"}) {
            PromptEntry* entry = prompt.getPromptEntry(name);
            if (entry != nullptr) {
                entry->setValue("alice");
            }
        }
        UserSubmit();
    }
    void ServiceReadyCB() override { m_ready = true; }
    void NoticeCB(const std::string& text, MessageType, bool) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_notices.push_back(text);
    }
    bool SawNotice(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return std::find(m_notices.begin(), m_notices.end(), text) != m_notices.end();
    }
    void StateCB(VPNState state, VPNSubState, std::string) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_states.push_back(state);
    }

    // Delivers what waits (event model) until condition() holds.
    bool Pump(const std::function<bool()>& condition)
    {
        return testwait::WaitUntil([&] {
            if (m_pending.exchange(false)) {
                ProcessEvents();
            }
            return condition();
        });
    }
    // Disconnected states heard since the last Mark.
    int DisconnectedSinceMark()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return static_cast<int>(std::count(m_states.begin() + static_cast<long>(m_mark), m_states.end(),
                                           VPNSTATE_DISCONNECTED));
    }
    void Mark()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_mark = m_states.size();
    }

    // Attaches and delivers what attach queued; Mark follows.
    bool AttachAndSettle()
    {
        bool settled = attach(ClientType_CLI, true, true) && Pump([&] { return m_ready.load(); });
        Mark();
        return settled;
    }

    const bool m_eventMode;
    bool m_cancelPrompts = false;

private:
    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_ready{false};
    std::mutex m_mutex;
    std::vector<VPNState> m_states;
    std::vector<std::string> m_notices;
    size_t m_mark = 0;
};

// The agent's state message; the stand-in agent takes its bytes at once.
std::unique_ptr<CStateTlv> StateMessage(STATE state)
{
    long rc = 0;
    std::unique_ptr<CStateTlv> message(new CStateTlv(rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, message->setSessionState(state));
    return message;
}

// The agent's check, made once the test's preference update has arrived
// (whatever the client sent before it is in the inbox): how many
// connect-cancelled notices it took.
peers::StandInAgent::Step CancelledNoticesAre(int expected)
{
    return [expected](peers::StandInAgentSession& session) -> std::string {
        int notices = 0;
        while (session.Take(MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED) != nullptr) {
            ++notices;
        }
        return notices == expected ? std::string()
                                   : "connect-cancelled notices: " + std::to_string(notices) + ", expected " +
                                         std::to_string(expected);
    };
}

const char kLoginForm[] =
    "<auth id=\"main\"><form><input type=\"text\" name=\"username\"/>"
    "<input type=\"password\" name=\"password\"/></form></auth>";
const char kLoginComplete[] =
    "<auth id=\"success\"/><session-token>TOKEN-1</session-token>"
    "<config client=\"vpn\" type=\"private\"><vpn-base-config>"
    "<server-cert-hash>00</server-cert-hash></vpn-base-config></config>";

int LogoutsIn(const std::vector<peers::GatewayRequest>& requests)
{
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [](const peers::GatewayRequest& r) {
        return r.body.find("type=\"logout\"") != std::string::npos;
    }));
}

class RequestEndTest : public GatewayProfileFixture {
protected:
    // With the event model, waits until the connect thread has handled
    // every id posted so far: an unknown id posted behind them is logged.
    // The log is captured from before the client started.
    static void WaitForTheConnectThread(EitherModeClient& client, ConnectMgr& mgr, ScopedLogCapture& log)
    {
        if (client.m_eventMode) {
            mgr.activateConnectEvent(static_cast<ConnectMgr::ConnectEventId>(14));
            ASSERT_TRUE(testwait::WaitUntil([&] { return log.logger().Contains("Unknown event id."); }));
        }
    }
};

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
    enum Situation { NoAttempt, EndedByAgent, EndedByAgentWithoutScreen, CancelledByUser };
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
                               peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kLoginForm)));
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
                gateway.On("POST", "/", peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")));
                agent.Expect(MESSAGE_ID_PREFERENCE_UPDATE)
                    .Do("connect-cancelled notices", CancelledNoticesAre(c.cancelledNotices))
                    .Checkpoint("checked");
                ASSERT_TRUE(agent.Start()) << agent.Finish();
                ASSERT_TRUE(gateway.Start()) << gateway.Finish();
                ScopedLogCapture log;
                {
                    EitherModeClient client(eventMode);
                    client.m_cancelPrompts = c.situation == CancelledByUser;
                    ASSERT_TRUE(client.AttachAndSettle());
                    ConnectMgr* mgr = client.getConnectMgr();
                    ASSERT_NE(nullptr, mgr);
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
                    // Once the client heard Disconnected the clean-up is
                    // done (without the event model it ran before that
                    // report) or posted (event 2).
                    ASSERT_TRUE(client.Pump([&] { return client.DisconnectedSinceMark() > 0; }));
                    WaitForTheConnectThread(client, *mgr, log);
                    EXPECT_FALSE(mgr->isConnectRequestActive());
                    ASSERT_TRUE(client.getAgentIfc()->saveGlobalPreferences());
                    EXPECT_TRUE(client.Pump([&] { return agent.Reached("checked"); }));
                    client.Pump([] { return true; });
                    EXPECT_EQ(c.disconnectedReports, client.DisconnectedSinceMark());
                    client.detach();
                }
                EXPECT_EQ("", agent.Finish());
                EXPECT_EQ(c.logouts, LogoutsIn(gateway.Requests()));
                gateway.Finish();
            });
        }
    }
}

// The request a clean-up works on is clear by the time anything else may
// take it: the connect thread's event 2 with the event model, the clean-up
// on the reporting thread without it; and a request started then (at the
// seam, the worst moment) keeps its flag. Event 2 used to be posted under
// one hold and the request cleared under a second, so the connect thread
// could clean up a request still active (and tell the agent and the client
// of a cancel) and a reconnect it started was refused; without the event
// model the flag was cleared after the clean-up, over a new request's.
TEST_F(RequestEndTest, TheCleanUpFindsTheRequestClearAndANewRequestKeepsItsFlag)
{
    for (bool eventMode : {true, false}) {
        SCOPED_TRACE(eventMode ? "event model" : "no event model");
        IN_NAMESPACE([&] {
            long rc = 0;
            CUserMessageTlv after(rc, USER_MESSAGE_INFO);
            ASSERT_EQ(0, after.AddMessage("after the clean-up", false));
            ASSERT_EQ(0, after.AddAttribute(CUserMessageTlv::ATTR_MESSAGE_COUNT, 1));
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D)
                .ExchangeKey()
                .AnswerState(STATE_DISCONNECTED)
                .WaitForGo()
                .Send(*StateMessage(STATE_CONNECTED))
                .Send(*StateMessage(STATE_DISCONNECTED))
                .Send(after);
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            ScopedLogCapture log;
            {
                EitherModeClient client(eventMode);
                ASSERT_TRUE(client.AttachAndSettle());
                ConnectMgr* mgr = client.getConnectMgr();
                ASSERT_NE(nullptr, mgr);
                // This client's request under way when the agent ends it.
                mgr->setConnectRequestActive(true);
                std::atomic<bool> hookRan{false};
                std::atomic<bool> sawActive{false};
                CertSsoTestAccess::OnRequestCompleted(*mgr, [&] {
                    sawActive = mgr->isConnectRequestActive();
                    mgr->setConnectRequestActive(true);
                    hookRan = true;
                });
                agent.Go();
                // The agent's messages are handled in order: the notice
                // after the Disconnected comes once its clean-up (or, with
                // the event model, the posting of event 2) is done.
                ASSERT_TRUE(client.Pump([&] { return client.SawNotice("after the clean-up"); }));
                WaitForTheConnectThread(client, *mgr, log);
                EXPECT_TRUE(hookRan.load());
                EXPECT_FALSE(sawActive.load());
                EXPECT_TRUE(mgr->isConnectRequestActive());
                CertSsoTestAccess::OnRequestCompleted(*mgr, nullptr);
                client.detach();
            }
            agent.Finish();
        });
    }
}

