// A road stops once its request has ended, wherever the end lands in the
// gateway's dialogue, against the stand-in agent and gateway. The road asks
// whether its request ended at several places (before the exchange, after
// the gateway's reply, as the user's answer is taken and again before it
// goes out, after that answer's reply, before a single sign-on poll and
// after its reply); each check stops the road only when the end lands
// between it and the one before, so each case ends the request at one such
// moment. The agent ends the request (Connecting, then Disconnected); the
// ended road then sends the gateway nothing more (logouts aside), shows the
// user no screen, keeps nothing of an answer typed for it and starts no
// tunnel, though the reply it holds is the gateway's word that the user is
// in.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PreferenceMgr.h"
#include "Api/UserPreferences.h"
#include "ConnectMgrTestAccess.h"
#include "EitherModeClient.h"
#include "TrustedGatewayFixture.h"
#include "peers/StandInAgent.h"
#include "Platform/BrowserOpener.h"
#include "peers/StandInGateway.h"
#include "support/CapturingLogger.h"
#include "support/HangGuard.h"
#include "support/Namespace.h"
#include "support/ScopedTempDir.h"
#include "support/WaitFor.h"

namespace {

const char kEndedRoadLoginForm[] =
    "<auth id=\"main\"><form><input type=\"text\" name=\"username\"/>"
    "<input type=\"password\" name=\"password\"/></form></auth>";
// The gateway's word that the user is in: a road that took it would start
// the tunnel through the agent.
const char kEndedRoadLoginComplete[] =
    "<auth id=\"success\"/><session-token>TOKEN-1</session-token>"
    "<config client=\"vpn\" type=\"private\"><vpn-base-config>"
    "<server-cert-hash>00</server-cert-hash></vpn-base-config></config>";

// Where the request ends.
enum class EndMoment
{
    // As the attempt starts ("Contacting" told), before the exchange.
    AttemptStarting,
    // While the gateway holds its reply to the first post.
    FirstReplyHeld,
    // While the login screen is shown, before the user's answer.
    ScreenShown,
    // Once the answer is built, before it goes out (the manager's test
    // point).
    AnswerRouting,
    // While the gateway holds its reply to the answer.
    AnswerReplyHeld,
};

struct EndedRoadCase {
    const char* name;
    EndMoment moment;
    bool eventMode;
    int posts;  // the dialogue's posts the gateway sees (logouts aside)
    int screens;  // the screens the user is shown
    // The user name kept as the next default: only an answer that went on
    // keeps what was typed.
    const char* defaultUser;
};

void PrintTo(const EndedRoadCase& c, std::ostream* out) { *out << c.name; }

const EndedRoadCase kEndedRoadCases[] = {
    // Without the event model the notice reaches the user on the road's own
    // thread, before the exchange; with it the road does not wait for it.
    {"AttemptStartingNoEventModel", EndMoment::AttemptStarting, false, 0, 0, ""},
    {"FirstReplyHeldEventModel", EndMoment::FirstReplyHeld, true, 1, 0, ""},
    {"FirstReplyHeldNoEventModel", EndMoment::FirstReplyHeld, false, 1, 0, ""},
    {"ScreenShownEventModel", EndMoment::ScreenShown, true, 1, 1, ""},
    {"ScreenShownNoEventModel", EndMoment::ScreenShown, false, 1, 1, ""},
    {"AnswerRoutingEventModel", EndMoment::AnswerRouting, true, 1, 1, "alice"},
    {"AnswerRoutingNoEventModel", EndMoment::AnswerRouting, false, 1, 1, "alice"},
    {"AnswerReplyHeldEventModel", EndMoment::AnswerReplyHeld, true, 2, 1, "alice"},
    {"AnswerReplyHeldNoEventModel", EndMoment::AnswerReplyHeld, false, 2, 1, "alice"},
};

int DialoguePostsIn(const std::vector<peers::GatewayRequest>& requests)
{
    return static_cast<int>(
        std::count_if(requests.begin(), requests.end(), [](const peers::GatewayRequest& r) {
            return r.method == "POST" && r.body.find("type=\"logout\"") == std::string::npos;
        }));
}

// Counts the screens it is shown and runs the case's end where it lands in
// a callback (the "Contacting" notice, the login screen), on the thread the
// callback runs on. Arm sets what to do before connecting; the agent's
// thread may tell notices meanwhile.
class EndingClient : public EitherModeClient {
public:
    explicit EndingClient(bool eventMode) : EitherModeClient(eventMode)
    {
        m_beforeAnswer = [this] {
            if (m_screens++ == 0) {
                endAt(EndMoment::ScreenShown);
            }
        };
    }
    void NoticeCB(const std::string& text, MessageType type, bool clearFirst) override
    {
        EitherModeClient::NoticeCB(text, type, clearFirst);
        if (text.rfind("Contacting", 0) == 0) {
            endAt(EndMoment::AttemptStarting);
        }
    }
    // end ends the request and returns once it has ended.
    void Arm(EndMoment moment, std::function<void()> end)
    {
        m_moment = moment;
        m_end = std::move(end);
        m_armed = true;
    }

    std::atomic<int> m_screens{0};

private:
    void endAt(EndMoment moment)
    {
        if (m_armed.load() && m_moment == moment) {
            m_end();
        }
    }

    // Written before m_armed is set, read only once it is.
    EndMoment m_moment = EndMoment::AttemptStarting;
    std::function<void()> m_end;
    std::atomic<bool> m_armed{false};
};

class EndedRoadChecksTest : public GatewayProfileFixture,
                            public testing::WithParamInterface<EndedRoadCase> {};

}  // namespace

// Each check was backed by the next, so that removing any one alone left
// every test green: no test ended a request between two of them.
TEST_P(EndedRoadChecksTest, AnEndedRequestsRoadSendsAndShowsNothingMore)
{
    const EndedRoadCase& c = GetParam();
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        if (c.moment == EndMoment::AttemptStarting) {
            // The host is let on only after the end: a road that went on
            // would reach the gateway.
            agent.ExpectClient(0x111D)
                .ExchangeKey()
                .AnswerState(STATE_DISCONNECTED)
                .WaitForGo()
                .Send(*StateMessage(STATE_CONNECTING))
                .Send(*StateMessage(STATE_DISCONNECTED))
                .AnswerConnectHost(true, "127.0.0.1");
        } else {
            // The clean-up tells the agent the attempt was cancelled, after
            // whatever the road sent. The client detaches at once (with the
            // event model as soon as the connect thread is through): the
            // notice still queued then goes out all the same.
            ScriptAgentEndsTheAttemptOnGo(agent)
                .Expect(MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED)
                .Do("no tunnel started", TookMessages(MESSAGE_ID_START_PARAMETERS, 0));
        }
        peers::StandInGateway gateway(pki, GatewayOptionsOn443());
        // The reply held is the gateway's word that the user is in, so that a
        // road that took it would start the tunnel.
        peers::GatewayReply complete =
            peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", kEndedRoadLoginComplete));
        if (c.moment == EndMoment::FirstReplyHeld || c.moment == EndMoment::AnswerReplyHeld) {
            complete.HoldUntilGo();
        }
        if (c.moment != EndMoment::FirstReplyHeld) {
            gateway.On("POST", "/",
                       peers::GatewayReply::ConfigAuth(
                           peers::ConfigAuthDocument("auth-request", kEndedRoadLoginForm)));
        }
        gateway.On("POST", "/", complete);
        AnswerTheRestOf(gateway);
        WithAttachedClient<EndingClient>(
            agent, &gateway, c.eventMode, [&](EndingClient& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                std::atomic<bool> ended{false};
                std::atomic<bool> taken{false};  // the hook's end ran
                const auto endTheRequest = [&] {
                    const RoadRequest request = CertSsoTestAccess::LatestRequest(mgr);
                    agent.Go();
                    EXPECT_TRUE(testwait::WaitUntil([&] { return request.ended(); }));
                    ended = true;
                };
                const auto stopPeers = [&] {
                    agent.Kill();
                    gateway.Go();
                    gateway.Finish();
                };
                if (c.moment == EndMoment::AnswerRouting) {
                    CertSsoTestAccess::SetTestHookAt(mgr, ConnectMgr::TestPoint::AnswerRouting, [&] {
                        if (!taken.exchange(true)) {
                            endTheRequest();
                        }
                    });
                } else if (c.eventMode && c.moment == EndMoment::ScreenShown) {
                    // The screen's callback runs inside the client's event
                    // loop, which the end waits for: the request ends on the
                    // connect thread instead, before it takes the answer.
                    CertSsoTestAccess::SetTestHookAt(mgr, ConnectMgr::TestPoint::EventTaking, [&] {
                        if (client.m_screens.load() > 0 && !taken.exchange(true)) {
                            endTheRequest();
                        }
                    });
                } else {
                    client.Arm(c.moment, endTheRequest);
                }
                std::thread road([&] { client.connect("Gateway"); });
                if (c.moment == EndMoment::FirstReplyHeld || c.moment == EndMoment::AnswerReplyHeld) {
                    const int held = c.moment == EndMoment::FirstReplyHeld ? 1 : 2;
                    EXPECT_TRUE(client.Pump([&] { return DialoguePostsIn(gateway.Requests()) >= held; }));
                    endTheRequest();
                    gateway.Go();
                } else if (c.moment == EndMoment::ScreenShown || c.moment == EndMoment::AnswerRouting) {
                    EXPECT_TRUE(client.Pump([&] { return ended.load(); }));
                }
                testwait::ReturnsOrEndsTheChild(
                    "the connect", [&] { road.join(); }, stopPeers);
                if (c.eventMode) {
                    // The road runs on the connect thread; what it queued
                    // for the user is delivered too.
                    WaitForTheConnectThread(client, mgr, log);
                    client.Pump([] { return true; });
                }
                CertSsoTestAccess::SetTestHook(mgr, nullptr);
                EXPECT_EQ(c.screens, client.m_screens.load());
                std::string defaultUser;
                if (PreferenceFileHold preferences = CertSsoTestAccess::getUserPreferences(mgr)) {
                    defaultUser = preferences->getDefaultUser();
                }
                EXPECT_EQ(c.defaultUser, defaultUser);
            });
        if (c.moment == EndMoment::AttemptStarting) {
            // Its host is never asked for.
            agent.Kill();
            agent.Finish();
        } else {
            EXPECT_EQ("", agent.Finish());
        }
        EXPECT_EQ(c.posts, DialoguePostsIn(gateway.Requests()));
        gateway.Finish();
    });
}

INSTANTIATE_TEST_SUITE_P(Moments, EndedRoadChecksTest, testing::ValuesIn(kEndedRoadCases),
                         [](const testing::TestParamInfo<EndedRoadCase>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// The gateway's external-browser login, polled from the connect thread (so
// with the event model only) until the gateway says the user is in.
const char kEndedRoadSsoLogin[] =
    "<auth id=\"main\"><message>Continue in your browser.</message>"
    "<sso-login>https://idp.example.com/login?s={session}</sso-login>"
    "<sso-hash-algorithm>sha512</sso-hash-algorithm></auth>";

// Where the request ends while the login is polled.
enum class PollEnd
{
    // The poll is posted, before the connect thread takes it.
    PollTaken,
    // While the gateway holds its reply to the poll.
    PollReplyHeld,
};

struct EndedPollCase {
    const char* name;
    PollEnd moment;
    int posts;  // the first post, and the poll once it went out
};

void PrintTo(const EndedPollCase& c, std::ostream* out) { *out << c.name; }

const EndedPollCase kEndedPollCases[] = {
    {"PollTaken", PollEnd::PollTaken, 1},
    {"PollReplyHeld", PollEnd::PollReplyHeld, 2},
};

// The browser opener is a script that opens nothing.
class EndedPollTest : public GatewayProfileFixture, public testing::WithParamInterface<EndedPollCase> {
protected:
    void SetUp() override
    {
        GatewayProfileFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(WriteFileBytes(m_opener.file("opener"), "#!/bin/sh\nexit 0\n"));
        ASSERT_EQ(0, chmod(m_opener.file("opener").c_str(), 0755));
        SetBrowserOpenerForTesting(m_opener.path(), "opener");
    }
    void TearDown() override
    {
        SetBrowserOpenerForTesting("", "");
        GatewayProfileFixture::TearDown();
    }

    ScopedTempDir m_opener;
};

}  // namespace

// The poll asks whether its request ended before it goes out and once its
// reply is in; the gateway's word that the user is in would otherwise start
// the ended request's tunnel.
TEST_P(EndedPollTest, AnEndedRequestsPollSendsNothingMore)
{
    const EndedPollCase& c = GetParam();
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        // A road that took the reply would wait for the tunnel it started,
        // and the connect thread would not come back. The clean-up tells
        // the agent the attempt was cancelled.
        ScriptAgentEndsTheAttemptOnGo(agent)
            .Expect(MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED)
            .Do("no tunnel started", TookMessages(MESSAGE_ID_START_PARAMETERS, 0));
        peers::StandInGateway gateway(pki, GatewayOptionsOn443());
        peers::GatewayReply complete =
            peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", kEndedRoadLoginComplete));
        if (c.moment == PollEnd::PollReplyHeld) {
            complete.HoldUntilGo();
        }
        gateway.On(
            "POST", "/",
            peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("auth-request", kEndedRoadSsoLogin)));
        gateway.On("POST", "/", complete);
        AnswerTheRestOf(gateway);
        WithAttachedClient(
            agent, &gateway, true, [&](EitherModeClient& client, ConnectMgr& mgr, ScopedLogCapture& log) {
                std::atomic<bool> ended{false};
                std::atomic<bool> taken{false};  // the hook's end ran
                const auto endTheRequest = [&] {
                    const RoadRequest request = CertSsoTestAccess::LatestRequest(mgr);
                    agent.Go();
                    EXPECT_TRUE(testwait::WaitUntil([&] { return request.ended(); }));
                    ended = true;
                };
                if (c.moment == PollEnd::PollTaken) {
                    // The login screen's answer built the poll's document and
                    // posted the poll: it is the next event. The hook runs on
                    // the connect thread, which wrote the document.
                    CertSsoTestAccess::SetTestHookAt(mgr, ConnectMgr::TestPoint::EventTaking, [&] {
                        const std::string& next = CertSsoTestAccess::Record(mgr).m_aggAuthRequest;
                        if (next.find("auth-poll") != std::string::npos && !taken.exchange(true)) {
                            endTheRequest();
                        }
                    });
                }
                EXPECT_TRUE(client.connect("Gateway"));
                if (c.moment == PollEnd::PollReplyHeld) {
                    EXPECT_TRUE(client.Pump([&] { return DialoguePostsIn(gateway.Requests()) >= 2; }));
                    endTheRequest();
                    gateway.Go();
                } else {
                    EXPECT_TRUE(client.Pump([&] { return ended.load(); }));
                }
                WaitForTheConnectThread(client, mgr, log);
                CertSsoTestAccess::SetTestHook(mgr, nullptr);
                client.Pump([] { return true; });
            });
        EXPECT_EQ("", agent.Finish());
        EXPECT_EQ(c.posts, DialoguePostsIn(gateway.Requests()));
        gateway.Finish();
    });
}

INSTANTIATE_TEST_SUITE_P(Moments, EndedPollTest, testing::ValuesIn(kEndedPollCases),
                         [](const testing::TestParamInfo<EndedPollCase>& info) {
                             return std::string(info.param.name);
                         });
