// The external-browser single sign-on end to end, with the real API core, the
// stand-in agent and the stand-in gateway: the gateway's form names only a
// login address, the browser opener (a recording script) gets that address
// with the session's hash in it, the client polls until the gateway reports
// completion, and the agent takes the tunnel up.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Api/ClientIfcBase.h"
#include "PumpedClient.h"
#include "TrustedGatewayFixture.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/ProfileMgr.h"
#include "Api/UserPreferences.h"
#include "Common/TLV/StateTlv.h"
#include "Common/i18n/CatalogFixture.h"
#include "Platform/BrowserOpener.h"
#include "peers/StandInAgent.h"
#include "peers/StandInGateway.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/Namespace.h"
#include "support/WaitFor.h"
#include "support/XmlLint.h"

namespace {

peers::GatewayReply SsoAnswer(const std::string& type, const std::string& body)
{
    return peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument(type, body));
}

std::string UpperHexSha512(const std::string& text)
{
    std::string out = judge::Run({"openssl", "dgst", "-sha512", "-r"}, text).out;
    std::string hex = out.substr(0, out.find(' '));
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return toupper(c); });
    return hex;
}

// The gateway at 127.0.0.1 (port 443 in the test's namespace) is trusted
// through the user's certificate folder and named "Gateway" in the profile;
// local policy skips the downloader; the browser opener is a script that
// records its arguments, one line per launch, each in brackets.
class SsoFlowTest : public TrustedGatewayFixture {
protected:
    void SetUp() override
    {
        TrustedGatewayFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(WriteGatewayProfileWithoutDownloader("sso.xml"));
        ASSERT_TRUE(
            WriteFileBytes(m_opener.file("opener"),
                           "#!/bin/sh\n{ printf '%s' \"$#\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; "
                           "done; echo; } >> " +
                               m_opener.file("log") + "\n"));
        ASSERT_EQ(0, chmod(m_opener.file("opener").c_str(), 0755));
        SetBrowserOpenerForTesting(m_opener.path(), "opener");
    }
    void TearDown() override
    {
        SetBrowserOpenerForTesting("", "");
        TrustedGatewayFixture::TearDown();
    }

    ScopedTempDir m_opener;
};

}  // namespace

// A new tunnel group asked for on the client thread while the attempt polls
// for the browser's login: the connect thread stops the poll (its timer
// sits on that thread's timer list, which takes no lock; the thread
// sanitizer build reports the race otherwise) and starts the attempt again
// with the group. The poll, due three seconds later, is stopped before the
// restart goes out, so it never comes.
TEST_F(SsoFlowTest, NewTunnelGroupWhilePollingStopsThePollOnTheConnectThread)
{
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([pki] {
        peers::StandInAgent agent;
        ScriptAgentAllowsTheHost(agent).WaitForGo();

        peers::StandInGateway::Options on443;
        on443.port = 443;
        peers::StandInGateway gateway(pki, on443);
        gateway
            .On("POST", "/",
                SsoAnswer("auth-request",
                          "<opaque is-for=\"sg\"><tunnel-group>Staff</tunnel-group></opaque>"
                          "<auth id=\"main\"><message>Continue in your browser.</message>"
                          "<sso-login>https://idp.example.com/login?s={session}</sso-login>"
                          "<sso-hash-algorithm>sha256</sso-hash-algorithm></auth>"))
            .On("POST", "/", SsoAnswer("auth-pending", ""))
            .On("POST", "/",
                SsoAnswer("auth-request",
                          "<auth id=\"main\"><form><input type=\"password\" name=\"password\" "
                          "label=\"Password:\"/></form></auth>"));
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ASSERT_TRUE(gateway.Start()) << gateway.Finish();
        {
            PumpedClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ASSERT_TRUE(client.getConnectMgr()->connectRequest("Gateway", true, true));
            // The login screen's answer and the first poll's "pending".
            ASSERT_TRUE(client.PumpUntil([&] {
                return client.StatesSeen(VPNSTATE_SSO_WAITING) > 0 && gateway.Requests().size() >= 2;
            })) << ::testing::PrintToString(client.Notices());
            EXPECT_TRUE(client.setNewTunnelGroup("Sales"));
            ASSERT_TRUE(client.PumpUntil([&] { return gateway.Requests().size() >= 3; }));
            const peers::GatewayRequest restart = gateway.Requests()[2];
            EXPECT_EQ(
                (std::vector<std::string>{"init", "Sales"}),
                judge::XmlXPathStrings(restart.body, {"/config-auth/@type", "/config-auth/group-select"}))
                << restart.body;
            // Stopped, not fired: no poll is on its way.
            EXPECT_EQ(ConnectMgr::SsoPollState::Idle, CertSsoTestAccess::SsoPollState(*client.getConnectMgr()));
            agent.Go();
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
        EXPECT_EQ("", gateway.Finish());
    });
}

// The form asks for the external browser (a login address with the session
// placeholder and SHA-512, no fields). The browser gets the address with the
// hash in place of the placeholder, as one argument; every poll posts the
// session and its hash (the hexadecimal SHA-512 of the session id, both in
// Base64) with the gateway's opaque block; the first poll hears the
// authentication is still pending, the second its completion, whose session
// token reaches the agent, and the tunnel comes up.
TEST_F(SsoFlowTest, ExternalBrowserLoginPollsUntilTheGatewayCompletes)
{
    const peers::GatewayPki pki = m_pki;
    const std::string log = m_opener.file("log");
    IN_NAMESPACE([pki, log] {
        peers::StandInAgent agent;
        ScriptAgentAllowsTheHost(agent).Expect(MESSAGE_ID_START_PARAMETERS,
                                               peers::StandInAgent::StartParametersWithToken("SSO-TOKEN-1"));
        long rc = 0;
        CStateTlv connected(rc);
        connected.setSessionState(STATE_CONNECTED);
        agent.Send(connected).WaitForGo();

        peers::StandInGateway::Options on443;
        on443.port = 443;
        peers::StandInGateway gateway(pki, on443);
        gateway
            .On("POST", "/",
                SsoAnswer("auth-request",
                          "<opaque is-for=\"sg\"><tunnel-group>Staff</tunnel-group></opaque>"
                          "<auth id=\"main\"><message>Continue in your browser.</message>"
                          "<sso-login>https://idp.example.com/login?s={session}&amp;app=vpn</sso-login>"
                          "<sso-hash-algorithm>sha512</sso-hash-algorithm></auth>"))
            .On("POST", "/", SsoAnswer("auth-pending", ""))
            .On("POST", "/",
                SsoAnswer("complete",
                          "<auth id=\"success\"><message>Welcome.</message></auth>"
                          "<session-id>42</session-id><session-token>SSO-TOKEN-1</session-token>"
                          "<config client=\"vpn\" type=\"private\"><vpn-base-config>"
                          "<server-cert-hash>00</server-cert-hash></vpn-base-config></config>"));
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ASSERT_TRUE(gateway.Start()) << gateway.Finish();
        {
            PumpedClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ASSERT_TRUE(client.getConnectMgr()->connectRequest("Gateway", true, true));
            // Two polls three seconds apart, then the tunnel.
            EXPECT_TRUE(client.PumpUntil([&] { return client.StatesSeen(VPNSTATE_CONNECTED) > 0; }, 30000))
                << ::testing::PrintToString(client.Notices());
            EXPECT_TRUE(client.StatesSeen(VPNSTATE_SSO_WAITING) > 0);
            std::vector<std::string> notices = client.Notices();
            EXPECT_NE(notices.end(),
                      std::find(notices.begin(), notices.end(), "3:Continue in your browser."));
            EXPECT_NE(notices.end(), std::find(notices.begin(), notices.end(),
                                               "3:Checking status of browser based authentication..."));

            std::vector<peers::GatewayRequest> seen = gateway.Requests();
            ASSERT_EQ(3u, seen.size());
            std::vector<std::vector<std::string>> polls;
            for (size_t i = 1; i < seen.size(); ++i) {
                SCOPED_TRACE("poll " + std::to_string(i));
                const peers::GatewayRequest& poll = seen[i];
                EXPECT_EQ("POST /", poll.method + " " + poll.target);
                EXPECT_EQ("1", poll.Value("X-Aggregate-Auth"));
                ASSERT_TRUE(judge::XmlWellFormed(poll.body)) << poll.body;
                polls.push_back(judge::XmlXPathStrings(
                    poll.body,
                    {"/config-auth/@type", "/config-auth/opaque/@is-for", "/config-auth/opaque/tunnel-group",
                     "/config-auth/auth/sso-hash-method", "/config-auth/auth/sso-session",
                     "/config-auth/auth/sso-session-hash", "count(/config-auth/auth/*)"}));
            }
            // Both polls carry the one session.
            EXPECT_EQ(polls[0], polls[1]);
            const std::vector<std::string>& values = polls[0];
            ASSERT_EQ(7u, values.size());
            EXPECT_EQ((std::vector<std::string>{"auth-poll", "sg", "Staff", "sha512"}),
                      std::vector<std::string>(values.begin(), values.begin() + 4));
            EXPECT_EQ("3", values[6]);
            const std::string sessionId = judge::Run({"base64", "-d"}, values[4]).out;
            ASSERT_EQ(64u, sessionId.size()) << values[4];
            const std::string hash = values[5];
            EXPECT_EQ(judge::Run({"base64", "-w0"}, UpperHexSha512(sessionId)).out, hash);

            // The browser got the login address with that hash, once, whole.
            EXPECT_EQ("1 [https://idp.example.com/login?s=" + hash + "&app=vpn]\n", ReadFileBytes(log));

            agent.Go();
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
        EXPECT_EQ("", gateway.Finish());
    });
}

// The poll belongs to the request whose "pending" armed it. The agent ends that
// request while its poll is armed, and the user connects to a second
// gateway before the poll is due (the connect thread, on whose timer list
// the poll sits, is held at its next event until the second request is
// taken). When the poll fires it is the ended request's: it asks neither
// gateway anything, tells the user nothing and leaves the second request,
// at its own login screen, running.
TEST_F(SsoFlowTest, AnEndedRequestsPollFiringAfterTheNextRequestIsTakenGoesNowhere)
{
    constexpr uint16_t kNextPort = 8443;
    ASSERT_TRUE(WriteTwoGatewayProfileWithoutDownloader("sso.xml", "Next", kNextPort));
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([pki] {
        const auto state = [](STATE value) {
            long rc = 0;
            auto message = std::make_unique<CStateTlv>(rc);
            message->setSessionState(value);
            return message;
        };
        peers::StandInAgent agent;
        ScriptAgentAllowsTheHost(agent)
            .WaitForGo()
            .Send(*state(STATE_CONNECTING))
            .Send(*state(STATE_DISCONNECTED))
            .AnswerConnectHost(true, "127.0.0.1");
        peers::StandInGateway first(pki, GatewayOptionsOn443());
        first.On("POST", "/",
                 SsoAnswer("auth-request",
                           "<auth id=\"main\"><message>Continue in your browser.</message>"
                           "<sso-login>https://idp.example.com/login?s={session}</sso-login>"
                           "<sso-hash-algorithm>sha256</sso-hash-algorithm></auth>"))
            .On("POST", "/", SsoAnswer("auth-pending", ""));
        AnswerTheRestOf(first);
        peers::StandInGateway::Options nextOptions;
        nextOptions.port = kNextPort;
        peers::StandInGateway next(pki, nextOptions);
        next.On("POST", "/",
                SsoAnswer("auth-request",
                          "<auth id=\"main\"><form><input type=\"password\" name=\"password\"/></form></auth>"));
        AnswerTheRestOf(next);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ASSERT_TRUE(first.Start()) << first.Finish();
        ASSERT_TRUE(next.Start()) << next.Finish();
        ScopedLogCapture log;
        {
            HookedClient<PumpedClient> client;
            std::atomic<int> nextScreens{0};
            client.m_onPrompt = [&](ConnectPromptInfo& prompt) {
                if (prompt.getPromptEntry("password") != nullptr) {
                    ++nextScreens;
                }
            };
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ConnectMgr& mgr = *client.getConnectMgr();
            std::atomic<bool> hold{false};
            std::atomic<bool> released{false};
            CertSsoTestAccess::SetTestHookAt(mgr, ConnectMgr::TestPoint::EventTaking, [&] {
                if (hold.load()) {
                    testwait::WaitUntil([&] { return released.load(); });
                }
            });
            ASSERT_TRUE(mgr.connectRequest("Gateway", true, true));
            ASSERT_TRUE(client.PumpUntil([&] {
                return CertSsoTestAccess::SsoPollState(mgr) == ConnectMgr::SsoPollState::Armed;
            })) << ::testing::PrintToString(client.Notices());
            const RoadRequest ended = CertSsoTestAccess::LatestRequest(mgr);
            hold = true;
            agent.Go();
            ASSERT_TRUE(client.PumpUntil([&] { return ended.ended(); }));
            ASSERT_TRUE(mgr.connectRequest("Next", true, true));
            const RoadRequest taken = CertSsoTestAccess::LatestRequest(mgr);
            const size_t noticesAtTake = client.Notices().size();
            released = true;
            EXPECT_TRUE(client.PumpUntil([&] {
                return nextScreens.load() > 0 &&
                       CertSsoTestAccess::SsoPollState(mgr) == ConnectMgr::SsoPollState::Fired;
            })) << ::testing::PrintToString(client.Notices());
            // Every event posted so far, the poll among them, handled.
            mgr.activateConnectEvent(static_cast<ConnectMgr::ConnectEventId>(14));
            EXPECT_TRUE(client.PumpUntil([&] { return log.logger().Contains("Unknown event id."); }));
            CertSsoTestAccess::SetTestHook(mgr, nullptr);

            EXPECT_TRUE(log.logger().Contains("Browser authentication poll dropped: its request has ended."));
            EXPECT_FALSE(taken.ended());
            EXPECT_EQ(taken.number(), CertSsoTestAccess::LatestRequestNumber(mgr));
            const std::vector<std::string> notices = client.Notices();
            for (size_t i = noticesAtTake; i < notices.size(); ++i) {
                EXPECT_EQ(std::string::npos, notices[i].find("browser")) << notices[i];
            }
            client.detach();
        }
        agent.Finish();
        // The first gateway heard the login's own first poll, whose
        // "pending" armed the next, and no other; the second no poll at all.
        const std::vector<peers::GatewayRequest> firstSeen = first.Requests();
        EXPECT_EQ(1, std::count_if(firstSeen.begin(), firstSeen.end(), [](const peers::GatewayRequest& seen) {
                      return seen.body.find("auth-poll") != std::string::npos;
                  }));
        const std::vector<peers::GatewayRequest> nextSeen = next.Requests();
        ASSERT_FALSE(nextSeen.empty());
        for (const peers::GatewayRequest& seen : nextSeen) {
            EXPECT_EQ(std::string::npos, seen.body.find("auth-poll")) << seen.body;
        }
        first.Finish();
        next.Finish();
    });
}

// The gateway's external-browser login cannot go on: no hash algorithm the
// client knows, or a login address the browser cannot be given (no session
// placeholder). The client runs without an event loop, so the login screen
// is answered inside connect and there is no connect thread to hand the
// cancel to: it is done at once, the agent hears the attempt was cancelled
// and the request ends. Posted to the connect thread instead, the cancel
// would wait for an event that never comes.
TEST_F(SsoFlowTest, ALoginThatCannotGoOnEndsTheAttemptAtTheAgentInNonEventMode)
{
    const struct {
        const char* what;
        const char* auth;
        const char* notice;  // the site's own notice, in the log
    } cases[] = {
        {"no hash algorithm", "<sso-login>https://idp.example.com/login?s={session}</sso-login>",
         "Authentication Failure (Secure Algorithm selection failure)."},
        {"browser cannot be launched",
         "<sso-login>https://idp.example.com/login</sso-login><sso-hash-algorithm>sha256</sso-hash-algorithm>",
         "Browser required for authentication failed to launch properly."},
    };
    const peers::GatewayPki pki = m_pki;
    const std::string log = m_opener.file("log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            ScriptAgentAllowsTheHost(agent)
                .Expect(MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED)
                .Checkpoint("cancelled");

            peers::StandInGateway gateway(pki, GatewayOptionsOn443());
            gateway
                .On("POST", "/",
                    SsoAnswer("auth-request", std::string("<auth id=\"main\"><message>Continue in your "
                                                          "browser.</message>") +
                                                  c.auth + "</auth>"))
                // The cancel's logout.
                .On("POST", "/", SsoAnswer("complete", "").Times(0));
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            ASSERT_TRUE(gateway.Start()) << gateway.Finish();
            ScopedLogCapture capture;
            {
                clientstub::QuietClient client;
                ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
                ASSERT_FALSE(client.isUsingEventModel());
                client.connect("Gateway");
                EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("cancelled"); })) << agent.Finish();
                EXPECT_TRUE(
                    testwait::WaitUntil([&] { return !client.getConnectMgr()->isConnectRequestActive(); }));
                client.detach();
            }
            EXPECT_EQ("", agent.Finish());
            EXPECT_EQ("", gateway.Finish());
            EXPECT_TRUE(capture.logger().Contains(c.notice));
            EXPECT_EQ("", ReadFileBytes(log));
        });
    }
}
