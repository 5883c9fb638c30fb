// Where the user's answers go, with the real API core, the stand-in agent
// and the stand-in gateway: an enrollment screen's answers (the CA's
// challenge password among them) answer the agent's enrollment request and
// never reach the gateway, even while the gateway's own form waits; a
// single-sign-on token from the external browser is decoded by the agent
// before it goes on, even when the agent sends other messages before its
// answer; the agent's proxy request is answered while an
// enrollment waits for the user; and the disconnects the agent's enrollment
// link and the quarantined connect screen ask for run the client's own
// disconnect. Without an event loop, a submit inside a prompt callback
// answers the screen that callback shows, though another thread has put up
// a newer one; with it, the connect thread answers the screen the submit
// took, though another one was submitted before it got there.

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Api/AHS/HeadendSelection.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Api/ProxyIfc.h"
#include "Api/SCEPIfc.h"
#include "Api/VPNStats.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/ApiCommandTlv.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "Common/TLV/ProxyAuthentication.h"
#include "Common/TLV/SCEPTlv.h"
#include "Common/TLV/SessionInfoTlv.h"
#include "Common/TLV/StateTlv.h"
#include "Common/TLV/UserMessageTlv.h"
#include "PumpedClient.h"
#include "SilentClient.h"
#include "TokenScreen.h"
#include "TrustedGatewayFixture.h"
#include "peers/NtlmProxyPeer.h"
#include "peers/StandInAgent.h"
#include "peers/StandInGateway.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/ThreadProbe.h"
#include "support/HangGuard.h"
#include "support/WaitFor.h"
#include "support/XmlLint.h"

namespace {

const IPC_MESSAGE_ID kScep = static_cast<IPC_MESSAGE_ID>(27);
const char kChallenge[] = "CA-S3CRET-71";
const char kEncodedToken[] = "encoded-token";
const char kDecodedToken[] = "decoded-token";

// An enrollment message as the agent sends it, a request its reply is
// routed back to.
std::unique_ptr<SCEPTlv> ScepRequest(SCEP_TLV_TYPE type)
{
    long rc = 0;
    std::unique_ptr<SCEPTlv> message(new SCEPTlv(rc, kScep, CIpcResponseInfo::MainCallbackToken()));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, message->SetMessageType(type));
    return message;
}

// A client as a program writes one: it fills every screen it knows and
// submits it from inside its prompt callback (so inside ProcessEvents); the
// gateway's sign-in form it leaves waiting. Its own disconnect is counted
// before the core's runs.
class PromptAnsweringClient : public PumpedClient {
public:
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_prompts.push_back(prompt.getMessage());
        }
        PromptEntry* challenge = prompt.getPromptEntry(SCEPIfc::ChallengePWTag);
        if (challenge != nullptr) {
            challenge->setValue(kChallenge);
            PromptEntry* user = prompt.getPromptEntry(PromptEntry::Username);
            if (user != nullptr) {
                user->setValue("alice");
            }
            UserSubmit();
        } else if (prompt.getFirstPromptEntryOfType(Prompt_SsoToken) != nullptr) {
            // What the external browser handed back, still encoded.
            prompt.getFirstPromptEntryOfType(Prompt_SsoToken)->setValue(kEncodedToken);
            UserSubmit();
        } else if (prompt.getConnectPromptType() == ConnectPrompt_Proxy) {
            for (const char* name : {"proxyuser", "proxypswd"}) {
                PromptEntry* entry = prompt.getPromptEntry(name);
                if (entry != nullptr) {
                    entry->setValue(name == std::string("proxypswd") ? "proxy-secret" : "bob");
                }
            }
            UserSubmit();
        } else if (prompt.getConnectPromptType() == ConnectPrompt_State) {
            UserSubmit();
        }
    }
    void disconnect() override
    {
        ++m_disconnects;
        PumpedClient::disconnect();
    }
    void StateCB(VPNState state, VPNSubState subState, std::string text) override
    {
        if (state == VPNSTATE_DISCONNECTING) {
            ++m_disconnecting;
        }
        PumpedClient::StateCB(state, subState, text);
    }

    std::vector<std::string> Prompts()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_prompts;
    }

    std::atomic<int> m_disconnects{0};
    std::atomic<int> m_disconnecting{0};

private:
    std::mutex m_mutex;
    std::vector<std::string> m_prompts;
};

class PromptRoutingTest : public TrustedGatewayFixture {};

}  // namespace

// The gateway's sign-in form is out and the connect thread waits for its
// answers when the agent asks for enrollment data. The profile's subject
// needs the user's name and the CA asks for a challenge password, so the
// client is prompted and submits both through UserSubmit. The agent's
// request is answered with them (status 0, the challenge password, the
// subject CN=alice); the gateway saw only the first request, and no byte of
// the challenge password or its field name.
TEST_F(PromptRoutingTest, EnrollmentAnswersGoToTheAgentNeverToTheGateway)
{
    ASSERT_TRUE(
        WriteProfile("enroll.xml",
                     "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization><CertificateEnrollment>"
                     "<CAURL PromptForChallengePW=\"true\">http://ca.example.test/</CAURL>"
                     "<CertificateSCEP><Name_CN>%USER%</Name_CN></CertificateSCEP></CertificateEnrollment>"
                     "</ClientInitialization><ServerList><HostEntry><HostName>Gateway</HostName>"
                     "<HostAddress>127.0.0.1</HostAddress></HostEntry></ServerList></Profile>\n"));
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([pki] {
        std::unique_ptr<SCEPTlv> enrollment = ScepRequest(SCEP_TLV_TYPE_INFO_REQUEST);
        ASSERT_EQ(0, enrollment->SetInfoRequestType(SCEP_INFO_REQUEST_ENROLLMENT_DATA));
        ASSERT_EQ(0, enrollment->SetSGHost("127.0.0.1"));
        ASSERT_EQ(0, enrollment->SetProfileName("enroll.xml"));

        peers::StandInAgent agent;
        ScriptAgentAllowsTheHost(agent)
            .WaitForGo()
            .Send(*enrollment)
            .Expect(kScep,
                    [](const CIpcMessage& frame) -> std::string {
                        long rc = 0;
                        SCEPTlv reply(rc, frame, kScep);
                        long status = -1;
                        std::string password;
                        std::vector<unsigned char> subject;
                        if (rc != 0 || reply.GetMessageStatus(status) != 0 ||
                            reply.GetCAPass(password) != 0 || reply.GetDistName(subject) != 0) {
                            return "unreadable enrollment reply";
                        }
                        if (status != 0 || password != kChallenge) {
                            return "status " + std::to_string(status) + ", CA password " + password;
                        }
                        const std::string der(subject.begin(), subject.end());
                        return der.find("alice") != std::string::npos ? "" : "no user in the subject";
                    })
            .Checkpoint("answered");
        peers::StandInGateway gateway(pki, GatewayOptionsOn443());
        gateway.On("POST", "/",
                   peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument(
                       "auth-request",
                       "<auth id=\"main\"><form><input type=\"text\" name=\"username\"/>"
                       "<input type=\"password\" name=\"password\"/></form></auth>")));
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ASSERT_TRUE(gateway.Start()) << gateway.Finish();
        {
            PromptAnsweringClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ASSERT_TRUE(client.getConnectMgr()->connectRequest("Gateway", true, true));
            ASSERT_TRUE(client.PumpUntil([&] { return !client.Prompts().empty(); }))
                << ::testing::PrintToString(client.Notices());

            agent.Go();
            EXPECT_TRUE(client.PumpUntil([&] { return agent.Reached("answered"); })) << agent.Finish();
            const std::vector<std::string> prompts = client.Prompts();
            EXPECT_EQ(2u, prompts.size());
            EXPECT_EQ(
                "Please enter the required data for enrollment.  If CA Password prompt is present enter the "
                "Challenge Password required by the CA.",
                prompts.back());
            // A leaked answer would be posted at once; give it the time.
            client.PumpUntil([] { return false; }, 1000);
            const std::vector<peers::GatewayRequest> seen = gateway.Requests();
            EXPECT_EQ(1u, seen.size());
            for (const peers::GatewayRequest& request : seen) {
                EXPECT_EQ(std::string::npos, request.body.find(kChallenge)) << request.body;
                EXPECT_EQ(std::string::npos, request.body.find("challengepw")) << request.body;
                EXPECT_EQ(std::string::npos, request.target.find("challengepw")) << request.target;
            }

            client.cancel();
            EXPECT_TRUE(client.PumpUntil([&] { return !client.getConnectMgr()->isConnectRequestActive(); }));
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
        gateway.Finish();
    });
}

// The agent asks for enrollment data the user must give, and before the
// user has answered it asks for proxy credentials. The proxy screen's
// answers go back to the agent's proxy request while the enrollment is
// still pending; the enrollment request stays unanswered.
TEST_F(PromptRoutingTest, ProxyRequestIsAnsweredWhileAnEnrollmentWaits)
{
    ASSERT_TRUE(
        WriteProfile("enroll.xml",
                     "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization><CertificateEnrollment>"
                     "<CertificateSCEP><Name_CN>%USER%</Name_CN></CertificateSCEP></CertificateEnrollment>"
                     "</ClientInitialization><ServerList><HostEntry><HostName>Gateway</HostName>"
                     "<HostAddress>127.0.0.1</HostAddress></HostEntry></ServerList></Profile>\n"));
    IN_NAMESPACE([] {
        std::unique_ptr<SCEPTlv> enrollment = ScepRequest(SCEP_TLV_TYPE_INFO_REQUEST);
        ASSERT_EQ(0, enrollment->SetInfoRequestType(SCEP_INFO_REQUEST_ENROLLMENT_DATA));
        ASSERT_EQ(0, enrollment->SetSGHost("127.0.0.1"));
        ASSERT_EQ(0, enrollment->SetProfileName("enroll.xml"));
        long rc = 0;
        CProxyAuthentication proxy(rc, CIpcResponseInfo::MainCallbackToken());
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, proxy.SetServerName("proxy.example.com"));
        ASSERT_EQ(0, proxy.SetScheme("Basic"));
        ASSERT_EQ(0, proxy.SetRealm("corp"));

        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .WaitForGo()
            .Send(*enrollment)
            .Send(proxy)
            .Expect(MESSAGE_ID_PROXY_AUTHENTICATION,
                    [](const CIpcMessage& frame) -> std::string {
                        long parsed = 0;
                        CProxyAuthentication reply(parsed, frame);
                        unsigned char password[1024];
                        unsigned int length = sizeof(password);
                        if (parsed != 0 || reply.GetEnPassword(password, length) != 0 || length == 0) {
                            return "no proxy password in the answer";
                        }
                        return "";
                    })
            .Checkpoint("proxy answered");
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            PromptAnsweringClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            agent.Go();
            EXPECT_TRUE(client.PumpUntil([&] { return agent.Reached("proxy answered"); })) << agent.Finish();
            EXPECT_TRUE(client.isOperatingMode(OperatingMode_ENROLLMENT_PROMPT_PENDING));
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
    });
}

// The agent's enrollment link tells the client to disconnect (notification
// 6), and the user submits the connect screen while quarantined: both run
// the client's own disconnect, so the client's override sees them and the
// core reports Disconnecting, besides the disconnect command the agent
// gets each time.
TEST_F(PromptRoutingTest, DisconnectsRunTheClientsOwnDisconnect)
{
    IN_NAMESPACE([] {
        std::unique_ptr<SCEPTlv> status = ScepRequest(SCEP_TLV_TYPE_DISPLAY_STATUS);
        ASSERT_EQ(0, status->SetNotificationID(static_cast<SCEP_NOTIFICATION_TYPE>(6)));
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_CONNECTED)
            .WaitForGo()
            .Send(*status)
            .Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT)
            .Checkpoint("enrollment")
            .Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT)
            .Checkpoint("quarantine");
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            PromptAnsweringClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            agent.Go();
            EXPECT_TRUE(client.PumpUntil([&] { return agent.Reached("enrollment"); })) << agent.Finish();
            EXPECT_TRUE(client.PumpUntil([&] { return client.m_disconnecting.load() == 1; }));
            EXPECT_EQ(1, client.m_disconnects.load());

            client.setOperatingMode(OperatingMode_GUI | OperatingMode_QUARANTINED);
            ConnectPromptInfo screen("");
            screen.setConnectPromptType(ConnectPrompt_State);
            client.setUserPrompt(screen);
            EXPECT_TRUE(client.PumpUntil([&] { return agent.Reached("quarantine"); })) << agent.Finish();
            EXPECT_TRUE(client.PumpUntil([&] { return client.m_disconnecting.load() == 2; }));
            EXPECT_EQ(2, client.m_disconnects.load());
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
    });
}

// A submitted single-sign-on token screen whose token came from the external
// browser: the agent decodes the token and the decoded value is what the
// connection manager reads. When the agent gives nothing back the failure
// is logged and the token goes on as it was.
TEST_F(PromptRoutingTest, ExternalBrowserTokenIsDecodedByTheAgent)
{
    for (std::string decoded : {std::string(kDecodedToken), std::string()}) {
        SCOPED_TRACE(decoded.empty() ? "no answer" : "decoded");
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D)
                .ExchangeKey()
                .AnswerState(STATE_DISCONNECTED)
                .Do("AnswerSSOToken",
                    [decoded](peers::StandInAgentSession& session) -> std::string {
                        peers::StandInFrame request;
                        if (!session.RunUntil([&] {
                                return (request = session.Take(MESSAGE_ID_PRETUNNEL_SSO_TOKEN)) != nullptr;
                            })) {
                            return "no token request came";
                        }
                        long rc = 0;
                        CNotifyAgentPreTunnelTlv parsed(rc, *request, MESSAGE_ID_PRETUNNEL_SSO_TOKEN);
                        std::string encoded;
                        if (rc != 0 || parsed.GetEncodedSSOToken(encoded) != 0 ||
                            encoded != kEncodedToken) {
                            return "the request does not carry the encoded token";
                        }
                        CNotifyAgentPreTunnelTlv reply(rc, MESSAGE_ID_PRETUNNEL_SSO_TOKEN,
                                                       session.LastRouting());
                        if (rc == 0) {
                            rc = reply.SetDecodedSSOToken(decoded);
                        }
                        return rc == 0 ? session.WriteReply(reply) : std::string("cannot build the answer");
                    })
                .Checkpoint("decoded");
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            {
                PromptAnsweringClient client;
                ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
                ConnectPromptInfo screen = ExternalBrowserTokenScreen();
                ScopedLogCapture log;
                client.setUserPrompt(screen);
                EXPECT_TRUE(client.PumpUntil([&] { return agent.Reached("decoded"); })) << agent.Finish();
                // The submission ran inside the pass that delivered the screen.
                ConnectPromptInfo submitted = client.getConnectPromptInfo();
                PromptEntry* value = submitted.getFirstPromptEntryOfType(Prompt_SsoToken);
                ASSERT_NE(nullptr, value);
                EXPECT_EQ(decoded.empty() ? kEncodedToken : decoded, value->getValue());
                EXPECT_EQ(decoded.empty(), log.logger().Contains("decodeSSOToken"));
                client.detach();
            }
            EXPECT_EQ("", agent.Finish());
        });
    }
}

namespace {

// Fills the token screen with what the browser handed back and submits it
// either inside UserPromptCB, as the command-line program answers, or not
// at all, leaving the submit to the test's own loop. Other screens (the
// agent's proxy request) are only counted, and statistics only looked at
// for the always-on mode the agent turns on.
class TokenClient : public PumpedClient {
public:
    explicit TokenClient(bool submitInCallback) : m_submitInCallback(submitInCallback) {}

    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        PromptEntry* token = prompt.getFirstPromptEntryOfType(Prompt_SsoToken);
        if (token == nullptr) {
            ++m_otherScreens;
            return;
        }
        token->setValue(kEncodedToken);
        if (m_submitInCallback) {
            UserSubmit();
        }
        ++m_tokenScreens;
    }
    void StatsCB(VPNStats& stats) override
    {
        if (stats.getStatValue(VPNStats::AlwaysOnMode) == VPNStats::getTranslatedLabel(VPNStats::Enabled)) {
            m_alwaysOnSeen = true;
        }
    }

    std::atomic<int> m_tokenScreens{0};
    std::atomic<int> m_otherScreens{0};
    std::atomic<bool> m_alwaysOnSeen{false};

private:
    const bool m_submitInCallback;
};

class TokenDecodeTest : public CatalogFixture {};

}  // namespace

// While the client's thread waits for the agent to decode the token, the
// agent sends another message first, which the IPC thread must hand to the
// event manager (a state, a notice, statistics) or check against the API
// core (a proxy request asks whether the service is ready) before it can
// read the answer. The answer arrives and the decoded token is what the
// connection manager reads, whether the client submits inside its prompt
// callback or later from its own loop. A thread that held a lock the IPC
// thread needs across the wait would let the decoding run out of time and
// the token go on encoded.
TEST_F(TokenDecodeTest, AgentMessagesBeforeTheAnswerDoNotHoldUpTheDecoding)
{
    struct Interjection {
        const char* what;
        std::function<void(peers::StandInAgent&)> send;
        std::function<bool(TokenClient&)> arrived;
    };
    const Interjection interjections[] = {
        {"state",
         [](peers::StandInAgent& agent) {
             long rc = 0;
             CStateTlv state(rc);
             EXPECT_EQ(0, rc);
             EXPECT_EQ(0, state.setSessionState(STATE_CONNECTING));
             agent.Send(state);
         },
         [](TokenClient& client) { return client.StatesSeen(VPNSTATE_CONNECTING) > 0; }},
        {"notice",
         [](peers::StandInAgent& agent) {
             long rc = 0;
             CUserMessageTlv notice(rc, USER_MESSAGE_INFO);
             EXPECT_EQ(0, rc);
             EXPECT_EQ(0, notice.AddMessage("agent notice", false));
             EXPECT_EQ(0, notice.AddAttribute(CUserMessageTlv::ATTR_MESSAGE_COUNT, 1));
             agent.Send(notice);
         },
         [](TokenClient& client) {
             for (const std::string& notice : client.Notices()) {
                 if (notice.find("agent notice") != std::string::npos) {
                     return true;
                 }
             }
             return false;
         }},
        {"statistics",
         [](peers::StandInAgent& agent) {
             long rc = 0;
             CSessionInfoTlv info(rc);
             EXPECT_EQ(0, rc);
             EXPECT_EQ(0, info.SetSessionInfoScope(CSessionInfoTlv::SESSION_INFO_SCOPE_TND));
             EXPECT_EQ(0, info.SetAlwaysOnVPN(ALWAYS_ON_VPN_ENABLED));
             agent.Send(info);
         },
         [](TokenClient& client) { return client.m_alwaysOnSeen.load(); }},
        {"proxy request",
         [](peers::StandInAgent& agent) {
             long rc = 0;
             CProxyAuthentication proxy(rc, CIpcResponseInfo::MainCallbackToken());
             EXPECT_EQ(0, rc);
             EXPECT_EQ(0, proxy.SetServerName("proxy.example.com"));
             EXPECT_EQ(0, proxy.SetScheme("Basic"));
             EXPECT_EQ(0, proxy.SetRealm("corp"));
             agent.Send(proxy);
         },
         [](TokenClient& client) { return client.m_otherScreens.load() > 0; }},
    };
    long rc = 0;
    CNotifyAgentPreTunnelTlv answer(rc, MESSAGE_ID_PRETUNNEL_SSO_TOKEN, CIpcResponseInfo::MainCallbackToken());
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, answer.SetDecodedSSOToken(kDecodedToken));
    for (const Interjection& row : interjections) {
        for (bool submitInCallback : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (submitInCallback ? ", submitted in the callback"
                                                                   : ", submitted from the client's loop"));
            IN_NAMESPACE([&] {
                peers::StandInAgent agent;
                agent.ExpectClient(0x111D)
                    .ExchangeKey()
                    .AnswerState(STATE_DISCONNECTED)
                    .Expect(MESSAGE_ID_PRETUNNEL_SSO_TOKEN, [](const CIpcMessage& frame) -> std::string {
                        long parsed = 0;
                        CNotifyAgentPreTunnelTlv request(parsed, frame, MESSAGE_ID_PRETUNNEL_SSO_TOKEN);
                        std::string encoded;
                        if (parsed != 0 || request.GetEncodedSSOToken(encoded) != 0 || encoded != kEncodedToken) {
                            return "the request does not carry the encoded token";
                        }
                        return "";
                    });
                row.send(agent);
                agent.Reply(answer).Checkpoint("answered");
                ASSERT_TRUE(agent.Start()) << agent.Finish();
                {
                    TokenClient client(submitInCallback);
                    ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
                    ScopedLogCapture log;
                    ConnectPromptInfo screen = ExternalBrowserTokenScreen();
                    client.setUserPrompt(screen);
                    EXPECT_TRUE(client.PumpUntil([&] { return client.m_tokenScreens.load() > 0; }));
                    if (!submitInCallback) {
                        client.UserSubmit();
                    }
                    EXPECT_TRUE(client.PumpUntil([&] { return agent.Reached("answered") && row.arrived(client); }))
                        << agent.Finish();
                    ConnectPromptInfo submitted = client.getConnectPromptInfo();
                    PromptEntry* value = submitted.getFirstPromptEntryOfType(Prompt_SsoToken);
                    ASSERT_NE(nullptr, value);
                    EXPECT_EQ(kDecodedToken, value->getValue());
                    EXPECT_FALSE(log.logger().Contains("decodeSSOToken"));
                    client.detach();
                }
                EXPECT_EQ("", agent.Finish());
            });
        }
    }
}

// ---------------------------------------------------------------------------
// Non-event mode: callbacks run on the thread that produced them, so the
// client thread and the IPC thread meet on the API core's locks.

namespace {

// A client without an event loop: every callback runs inside the call that
// produced it, on that call's thread. A test sets the hooks it needs before
// it attaches; states and notices are recorded.
class InlineClient : public clientstub::QuietClient {
public:
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        if (m_onPrompt) {
            m_onPrompt(prompt);
        }
    }
    void NoticeCB(const std::string& text, MessageType, bool) override
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_notices.push_back(text);
        }
        if (m_onNotice) {
            m_onNotice(text);
        }
    }
    void StateCB(VPNState state, VPNSubState, std::string) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_states.push_back(state);
    }

    bool SawNotice(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return std::find(m_notices.begin(), m_notices.end(), text) != m_notices.end();
    }
    bool SawState(VPNState state)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return std::find(m_states.begin(), m_states.end(), state) != m_states.end();
    }

    std::function<void(ConnectPromptInfo&)> m_onPrompt;
    std::function<void(const std::string&)> m_onNotice;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_notices;
    std::vector<VPNState> m_states;
};

void FillEntry(ConnectPromptInfo& screen, const char* name, const char* value)
{
    PromptEntry* entry = screen.getPromptEntry(name);
    if (entry != nullptr) {
        entry->setValue(value);
    }
}

class NonEventModeTest : public GatewayProfileFixture {
protected:
    // Automatic server selection on, with no headend yet: the local policy
    // keeps it from running at start and on Disconnected.
    bool WriteSelectionProfile()
    {
        return WriteProfile("corp.xml",
                            "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization>"
                            "<EnableAutomaticServerSelection UserControllable=\"false\">true"
                            "</EnableAutomaticServerSelection></ClientInitialization><ServerList><HostEntry>"
                            "<HostName>Gateway</HostName><HostAddress>127.0.0.1</HostAddress>"
                            "</HostEntry></ServerList></Profile>\n") &&
               WriteFileBytes(CStoragePath::GetInstallRoot() + "/KeystrandLocalPolicy.xml",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandLocalPolicy qzversion=\"5.0\">\n"
                              "<BypassDownloader>true</BypassDownloader>\n<RestrictPreferenceCaching>"
                              "AutomaticServerSelection</RestrictPreferenceCaching>\n</KeystrandLocalPolicy>\n");
    }
};

std::unique_ptr<CProxyAuthentication> AgentProxyRequest(const std::string& server = "proxy.example.com",
                                                        const std::string& scheme = "Basic")
{
    long rc = 0;
    std::unique_ptr<CProxyAuthentication> proxy(
        new CProxyAuthentication(rc, CIpcResponseInfo::MainCallbackToken()));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, proxy->SetServerName(server));
    if (!scheme.empty()) {
        EXPECT_EQ(0, proxy->SetScheme(scheme));
    }
    EXPECT_EQ(0, proxy->SetRealm("corp"));
    return proxy;
}

// The agent of the proxy tests: it sends the request once told to go, and
// checks that the answer carries this user. A message given as before goes
// out at the first go, and the request at a second.
void ScriptAgentProxyRequest(peers::StandInAgent& agent, const peers::StandInAgentSession::ConnectHostAnswer& host,
                             const CProxyAuthentication& request, const std::string& user,
                             const CIPCTLV* before = nullptr)
{
    agent.ExpectClient(0x111D)
        .ExchangeKey()
        .AnswerState(STATE_DISCONNECTED)
        .AnswerConnectHost(host)
        .WaitForGo();
    if (before != nullptr) {
        agent.Send(*before).WaitForGo();
    }
    agent.Send(request)
        .Expect(MESSAGE_ID_PROXY_AUTHENTICATION, peers::StandInAgent::ProxyAnswerWithUser(user))
        .Checkpoint("proxy answered");
}

// The gateway of the proxy tests: a password form, twice.
void ServePasswordForms(peers::StandInGateway& gateway)
{
    const std::string form = peers::ConfigAuthDocument(
        "auth-request", "<auth id=\"main\"><form><input type=\"password\" name=\"password\"/></form></auth>");
    gateway.On("POST", "/", peers::GatewayReply::ConfigAuth(form)).On("POST", "/", peers::GatewayReply::ConfigAuth(form));
}

// The agent's answer to the connect-host notice: the gateway straight on.
peers::StandInAgentSession::ConnectHostAnswer DirectHost()
{
    peers::StandInAgentSession::ConnectHostAnswer direct;
    direct.primaryAddress = "127.0.0.1";
    return direct;
}

// The agent's request for one proxy of its list; the screen shows which.
std::unique_ptr<CProxyAuthentication> ListedProxyRequest(const std::string& server)
{
    std::unique_ptr<CProxyAuthentication> request = AgentProxyRequest(server);
    EXPECT_EQ(0, request->SetErrorMessage("Credentials for " + server));
    return request;
}

const char kNoHostNotice[] = "Please enter a secure gateway to connect to.";
const char kProxyRetryNotice[] = "Unable to process remote proxy request.";

// The agent of the replaced-request tests: it asks for proxy-x, then (its
// screen still open) falls back to proxy-z, and checks that the first answer
// it gets is the one typed into proxy-z's own screen.
void ScriptProxyFallback(peers::StandInAgent& agent)
{
    agent.ExpectClient(0x111D)
        .ExchangeKey()
        .AnswerState(STATE_DISCONNECTED)
        .WaitForGo()
        .Send(*ListedProxyRequest("proxy-x.example.com:3128"))
        .WaitForGo()
        .Send(*ListedProxyRequest("proxy-z.example.com:8080"))
        .Expect(MESSAGE_ID_PROXY_AUTHENTICATION, peers::StandInAgent::ProxyAnswerWithUser("z-user"))
        .Checkpoint("proxy answered");
}

// The user of those tests: each proxy screen is filled with its own
// credentials; proxy-z's is submitted inside its callback.
struct FallbackUser {
    std::function<void(ConnectPromptInfo&)> For(ClientIfcBase& client)
    {
        return [this, &client](ConnectPromptInfo& screen) {
            if (screen.getMessage().find("proxy-x") != std::string::npos) {
                FillEntry(screen, "proxyuser", "x-user");
                FillEntry(screen, "proxypswd", "x-secret");
                ++xScreens;
            } else if (screen.getMessage().find("proxy-z") != std::string::npos) {
                FillEntry(screen, "proxyuser", "z-user");
                FillEntry(screen, "proxypswd", "z-secret");
                ++zScreens;
                client.UserSubmit();
            }
        };
    }

    std::atomic<int> xScreens{0};
    std::atomic<int> zScreens{0};
};

// The user of the submit-gap tests: the gateway's password form is filled
// and left for the test to submit; the agent's proxy screen is filled and
// submitted inside its callback.
struct GapUser {
    std::function<void(ConnectPromptInfo&)> For(ClientIfcBase& client)
    {
        return [this, &client](ConnectPromptInfo& screen) {
            if (!screen.isAgentRequest()) {
                FillEntry(screen, "password", "gateway-pw");
                ++forms;
                return;
            }
            ++agentScreens;
            FillEntry(screen, "proxyuser", "agent-user");
            FillEntry(screen, "proxypswd", "agent-secret");
            client.UserSubmit();
            agentAnswered = true;
        };
    }

    std::atomic<int> forms{0};
    std::atomic<int> agentScreens{0};
    std::atomic<bool> agentAnswered{false};
};

}  // namespace

// The client submits the gateway's form from its own loop; on its thread
// the connection manager posts the answers, hears the login succeed and
// waits for the tunnel. The agent reports the attempt's progress and then
// its end (Authenticating or Connecting, then Disconnected). The IPC thread
// completes the request (its clean-up reads the submitted screen and logs
// out of the gateway) before it ends the tunnel wait: the submit returns,
// the client hears Disconnected, and the IPC thread still serves the agent.
// The submit used to hold the API core's status lock across the wait, and
// the clean-up to take it under the connection manager's lock, which the
// submit takes after the wait: neither thread ever went on.
TEST_F(NonEventModeTest, TheAgentEndingTheTunnelWaitOfASubmitStopsNoThread)
{
    const peers::GatewayPki pki = m_pki;
    for (STATE progress : {STATE_AUTHENTICATING, STATE_CONNECTING}) {
        SCOPED_TRACE(progress == STATE_AUTHENTICATING ? "authenticating" : "connecting");
        IN_NAMESPACE([&] {
            long rc = 0;
            CStateTlv first(rc);
            ASSERT_EQ(0, first.setSessionState(progress));
            CStateTlv disconnected(rc);
            ASSERT_EQ(0, disconnected.setSessionState(STATE_DISCONNECTED));
            CUserMessageTlv later(rc, USER_MESSAGE_INFO);
            ASSERT_EQ(0, later.AddMessage("still served", false));
            ASSERT_EQ(0, later.AddAttribute(CUserMessageTlv::ATTR_MESSAGE_COUNT, 1));
            peers::StandInAgent agent;
            ScriptAgentAllowsTheHost(agent)
                .Expect(MESSAGE_ID_START_PARAMETERS, peers::StandInAgent::StartParametersWithToken("TOKEN-1"))
                .Send(first)
                .Send(disconnected)
                .WaitForGo()
                .Send(later);
            peers::StandInGateway gateway(pki, GatewayOptionsOn443());
            gateway
                .On("POST", "/",
                    peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument(
                        "auth-request",
                        "<auth id=\"main\"><form><input type=\"text\" name=\"username\"/>"
                        "<input type=\"password\" name=\"password\"/></form></auth>")))
                .On("POST", "/",
                    peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument(
                        "complete",
                        "<auth id=\"success\"/><session-token>TOKEN-1</session-token>"
                        "<config client=\"vpn\" type=\"private\"><vpn-base-config>"
                        "<server-cert-hash>00</server-cert-hash></vpn-base-config></config>")))
                // The clean-up's logout.
                .On("POST", "/", peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument("complete", "")));
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            ASSERT_TRUE(gateway.Start()) << gateway.Finish();
            {
                InlineClient client;
                std::atomic<int> forms{0};
                client.m_onPrompt = [&](ConnectPromptInfo& screen) {
                    FillEntry(screen, "username", "alice");
                    FillEntry(screen, "password", "pw");
                    ++forms;
                };
                ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
                ASSERT_TRUE(client.connect("Gateway"));
                ASSERT_EQ(1, forms.load()) << gateway.Finish();
                testwait::ReturnsOrEndsTheChild(
                    "UserSubmit", [&] { client.UserSubmit(); },
                    [&] {
                        agent.Kill();
                        gateway.Finish();
                    });
                EXPECT_TRUE(testwait::WaitUntil([&] { return client.SawState(VPNSTATE_DISCONNECTED); }));
                EXPECT_FALSE(client.getConnectMgr()->isConnectRequestActive());
                agent.Go();
                EXPECT_TRUE(testwait::WaitUntil([&] { return client.SawNotice("still served"); }));
                client.detach();
            }
            EXPECT_EQ("", agent.Finish());
            gateway.Finish();
        });
    }
}

// The agent asks for proxy credentials, and the IPC thread delivers the
// screen to the client, who answers it from the callback. Meanwhile the
// client's own thread holds the status lock (a connect, whose notice is
// delivered there) and puts up a proxy screen of its own (as a gateway's 407
// makes the connection manager do). The IPC thread's callback no longer runs
// under the prompt lock, so the client thread's screen goes up, its connect
// returns, and the IPC thread's submit follows. The callback used to hold
// the prompt lock while its submit waited for the status lock, and the
// client thread held the status lock while it waited for the prompt lock.
TEST_F(NonEventModeTest, AProxyScreenOfEachThreadStopsNeither)
{
    IN_NAMESPACE([&] {
        std::unique_ptr<CProxyAuthentication> request = AgentProxyRequest();
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED).WaitForGo().Send(*request);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            InlineClient client;
            // The thread that connects, known once connectingSet is.
            pthread_t connecting{};
            std::atomic<bool> connectingSet{false};
            std::atomic<bool> ipcInCallback{false};
            std::atomic<bool> statusHeld{false};
            std::atomic<int> ownScreens{0};
            client.m_onPrompt = [&](ConnectPromptInfo& screen) {
                // The agent's screen comes first; the connecting thread's
                // only once the IPC thread is inside this callback.
                if (ipcInCallback.exchange(true)) {
                    ownScreens += pthread_equal(pthread_self(), connecting) ? 1 : 0;
                    return;
                }
                EXPECT_TRUE(testwait::WaitUntil([&] { return statusHeld.load(); }));
                FillEntry(screen, "proxyuser", "bob");
                FillEntry(screen, "proxypswd", "proxy-secret");
                client.UserSubmit();
            };
            client.m_onNotice = [&](const std::string&) {
                if (!connectingSet.load() || !pthread_equal(pthread_self(), connecting) ||
                    statusHeld.exchange(true)) {
                    return;
                }
                ProxyIfc proxy(Proxy_Basic, true);
                client.setProxyAuthPrompts(&proxy, "", RoadRequest{});
            };
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            agent.Go();
            ASSERT_TRUE(testwait::WaitUntil([&] { return ipcInCallback.load(); }));
            // An empty host: the connect refuses with a notice, under the
            // status lock.
            testwait::ReturnsOrEndsTheChild(
                "connect",
                [&] {
                    connecting = pthread_self();
                    connectingSet = true;
                    client.connect("");
                },
                [&] { agent.Kill(); });
            EXPECT_TRUE(statusHeld.load());
            EXPECT_EQ(1, ownScreens.load());
            client.detach();
        }
        agent.Finish();
    });
}

// Without an event loop the client submits the single-sign-on token screen
// inside its prompt callback, on its own thread, and the decoding waits for
// the agent, which first asks for proxy credentials. The IPC thread puts
// that screen up (the client only counts it) and then reads the decoded
// token, which the submitted screen carries. The callback used to run under
// the prompt lock, which the IPC thread's screen needs first: the decoding
// ran out of time and the token went on encoded.
TEST_F(NonEventModeTest, ATokenDecodedInsideThePromptCallbackLetsTheAgentsScreenThrough)
{
    IN_NAMESPACE([&] {
        std::unique_ptr<CProxyAuthentication> request = AgentProxyRequest();
        long rc = 0;
        CNotifyAgentPreTunnelTlv answer(rc, MESSAGE_ID_PRETUNNEL_SSO_TOKEN,
                                        CIpcResponseInfo::MainCallbackToken());
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, answer.SetDecodedSSOToken(kDecodedToken));
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .Expect(MESSAGE_ID_PRETUNNEL_SSO_TOKEN)
            .Send(*request)
            .Reply(answer)
            .Checkpoint("answered");
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            InlineClient client;
            std::atomic<int> proxyScreens{0};
            client.m_onPrompt = [&](ConnectPromptInfo& screen) {
                PromptEntry* token = screen.getFirstPromptEntryOfType(Prompt_SsoToken);
                if (token == nullptr) {
                    ++proxyScreens;
                    return;
                }
                token->setValue(kEncodedToken);
                client.UserSubmit();
            };
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ScopedLogCapture log;
            ConnectPromptInfo screen = ExternalBrowserTokenScreen();
            testwait::ReturnsOrEndsTheChild(
                "setUserPrompt", [&] { client.setUserPrompt(screen); }, [&] { agent.Kill(); });
            EXPECT_TRUE(testwait::WaitUntil([&] {
                return agent.Reached("answered") && proxyScreens.load() > 0;
            })) << agent.Finish();
            ConnectPromptInfo submitted = client.getConnectPromptInfo();
            PromptEntry* value = submitted.getFirstPromptEntryOfType(Prompt_SsoToken);
            ASSERT_NE(nullptr, value);
            EXPECT_EQ(kDecodedToken, value->getValue());
            EXPECT_FALSE(log.logger().Contains("decodeSSOToken"));
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
    });
}

namespace {

// Submits every screen inside its prompt callback and then reads the screen
// it was handed, as a client that shows what it sent would; in event mode
// when asked, with the test's thread as its event loop.
class ReadsAfterSubmitClient : public InlineClient {
public:
    explicit ReadsAfterSubmitClient(bool eventMode) : m_eventMode(eventMode)
    {
        m_onPrompt = [this](ConnectPromptInfo& screen) {
            FillEntry(screen, "password", "pw");
            UserSubmit();
            PromptEntry* password = screen.getPromptEntry("password");
            std::lock_guard<std::mutex> hold(m_readMutex);
            m_read = screen.getMessage() + "|" + (password != nullptr ? password->getValue() : "");
        };
    }
    void EventAvailable() override
    {
        if (m_eventMode) {
            m_pending = true;
        } else {
            InlineClient::EventAvailable();
        }
    }
    void Pump()
    {
        if (m_pending.exchange(false)) {
            ProcessEvents();
        }
    }
    std::string Read()
    {
        std::lock_guard<std::mutex> hold(m_readMutex);
        return m_read;
    }

private:
    const bool m_eventMode;
    std::atomic<bool> m_pending{false};
    std::mutex m_readMutex;
    std::string m_read;
};

}  // namespace

// The screen handed to UserPromptCB stays whole until the callback returns,
// although the client's submit inside it takes the screen over: the client
// reads back what it sent. The submit used to free the screen under the
// callback (the address sanitizer build reported the read).
TEST_F(NonEventModeTest, TheDeliveredScreenOutlivesASubmitInsideTheCallback)
{
    for (bool eventMode : {false, true}) {
        SCOPED_TRACE(eventMode ? "event mode" : "non-event mode");
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            {
                ReadsAfterSubmitClient client(eventMode);
                ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
                // A connect screen: a client that is no GUI hands its
                // answers nowhere.
                ConnectPromptInfo screen("Connect");
                screen.setConnectPromptType(ConnectPrompt_State);
                screen.setMessage("Sign in");
                screen.addPromptEntry(new PromptEntry("password", "Password:", Prompt_Password));
                client.setUserPrompt(screen);
                EXPECT_TRUE(testwait::WaitUntil([&] {
                    client.Pump();
                    return !client.Read().empty();
                }));
                EXPECT_EQ("Sign in|pw", client.Read());
                client.detach();
            }
            agent.Finish();
        });
    }
}

// The agent asks for proxy credentials, and the IPC thread hands its screen
// to the client's callback, which answers it only once the client's own
// thread has put up a newer screen: the gateway connection's proxy screen,
// as a new tunnel group goes through the proxy the agent named (it has come
// up since the connect fell back to a direct connection, and lets only the
// gateway's proxy user through). That screen the client fills in its
// callback and submits later from its own loop. Each answer reaches its own
// peer: the agent gets the user typed into its screen, the proxy lets the
// gateway connection through with the other user, and each screen is shown
// once. The submit inside the agent's callback used to take the newer
// screen: the agent never got its answer.
TEST_F(NonEventModeTest, EachProxyAnswerGoesToTheScreenItWasTypedInto)
{
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([&] {
        std::unique_ptr<CProxyAuthentication> request = AgentProxyRequest();
        peers::StandInAgentSession::ConnectHostAnswer viaProxy;
        viaProxy.primaryAddress = "127.0.0.1";
        viaProxy.proxyString = "127.0.0.1:8888";
        peers::StandInAgent agent;
        ScriptAgentProxyRequest(agent, viaProxy, *request, "agent-user");
        peers::StandInGateway gateway(pki, GatewayOptionsOn443());
        ServePasswordForms(gateway);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ASSERT_TRUE(gateway.Start()) << gateway.Finish();
        peers::NtlmProxyPeer proxy;
        {
            InlineClient client;
            std::atomic<int> agentScreens{0};
            std::atomic<int> gatewayScreens{0};
            std::atomic<bool> agentAnswered{false};
            client.m_onPrompt = [&](ConnectPromptInfo& screen) {
                if (screen.getConnectPromptType() != ConnectPrompt_Proxy) {
                    return;
                }
                if (!screen.isAgentRequest()) {
                    FillEntry(screen, "proxyuser", "gateway-user");
                    FillEntry(screen, "proxypswd", "gateway-secret");
                    FillEntry(screen, "proxyauthority", "CORP");
                    ++gatewayScreens;
                    return;
                }
                ++agentScreens;
                EXPECT_TRUE(testwait::WaitUntil([&] { return gatewayScreens.load() > 0; }));
                FillEntry(screen, "proxyuser", "agent-user");
                FillEntry(screen, "proxypswd", "agent-secret");
                client.UserSubmit();
                agentAnswered = true;
            };
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ASSERT_TRUE(client.connect("Gateway"));
            ASSERT_EQ(1u, gateway.Requests().size()) << gateway.Finish();
            ASSERT_TRUE(proxy.Start(8888, "gateway-user", "CORP", "gateway-secret")) << proxy.Err();
            agent.Go();
            ASSERT_TRUE(testwait::WaitUntil([&] { return agentScreens.load() == 1; })) << agent.Finish();
            testwait::ReturnsOrEndsTheChild(
                "setNewTunnelGroup", [&] { EXPECT_TRUE(client.setNewTunnelGroup("Sales")); },
                [&] {
                    agent.Kill();
                    gateway.Finish();
                });
            EXPECT_TRUE(testwait::WaitUntil([&] { return agentAnswered.load(); }));
            // The client's loop answers the gateway connection's screen.
            client.UserSubmit();
            EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("proxy answered"); })) << agent.Finish();
            const std::vector<peers::GatewayRequest> seen = gateway.Requests();
            ASSERT_EQ(2u, seen.size());
            EXPECT_EQ((std::vector<std::string>{"init", "Sales"}),
                      judge::XmlXPathStrings(seen[1].body, {"/config-auth/@type", "/config-auth/group-select"}))
                << seen[1].body;
            std::vector<std::string> users;
            for (const peers::ProxyRequest& passed : proxy.Requests()) {
                if (!passed.user.empty()) {
                    users.push_back(passed.user + (passed.proven ? "" : " (unproven)"));
                }
            }
            EXPECT_EQ((std::vector<std::string>{"gateway-user"}), users);
            EXPECT_EQ(1, agentScreens.load());
            EXPECT_EQ(1, gatewayScreens.load());
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
        EXPECT_EQ("", gateway.Finish());
        proxy.Stop();
    });
}

// The user has given credentials for the proxy the gateway connection goes
// through (it asks for NTLM); then the agent asks for proxy credentials. Only
// for that same proxy (the host, and the port: a request naming the host
// alone names libcurl's default, 1080) and a scheme no weaker than NTLM are
// they given to the agent at once; otherwise the agent's screen comes up and
// the agent gets what was typed there. The gateway's credentials used to
// answer every agent request, whatever proxy it named; then any scheme,
// Basic's clear base64 among them; then a request naming the host alone, at
// any port. Settings pointed at another proxy since (repointed) keep
// credentials that answer none: the agent's request for the proxy they name
// now is asked too.
TEST_F(NonEventModeTest, StoredProxyCredentialsAnswerOnlyTheAgentRequestForTheirOwnProxy)
{
    const struct {
        const char* server;
        const char* scheme;
        bool reused;
        const char* repointedHost = nullptr;
        const char* repointedPort = nullptr;
    } kCases[] = {
        {"127.0.0.1:8888", "NTLM", true},
        {"127.0.0.1:8888", "Negotiate", true},
        {"127.0.0.1", "NTLM", false},
        {"127.0.0.1:8888", "Basic", false},
        {"127.0.0.1:8888", "Digest", false},
        {"127.0.0.1", "Basic", false},
        {"127.0.0.1:8888", "", false},
        {"proxy.example.com:8888", "NTLM", false},
        {"proxy.example.com", "NTLM", false},
        {"127.0.0.1:3128", "NTLM", false},
        {"127.0.0.1:3128", "NTLM", false, "127.0.0.1", "3128"},
        {"proxy.example.com:8888", "NTLM", false, "proxy.example.com", "8888"},
    };
    const peers::GatewayPki pki = m_pki;
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.server) + " " + c.scheme);
        IN_NAMESPACE([&] {
            std::unique_ptr<CProxyAuthentication> request = AgentProxyRequest(c.server, c.scheme);
            peers::StandInAgentSession::ConnectHostAnswer viaProxy;
            viaProxy.primaryAddress = "127.0.0.1";
            viaProxy.proxyString = "127.0.0.1:8888";
            peers::StandInAgent agent;
            ScriptAgentProxyRequest(agent, viaProxy, *request, c.reused ? "gateway-user" : "agent-user");
            peers::StandInGateway gateway(pki, GatewayOptionsOn443());
            ServePasswordForms(gateway);
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            ASSERT_TRUE(gateway.Start()) << gateway.Finish();
            peers::NtlmProxyPeer proxy;
            {
                InlineClient client;
                std::atomic<int> agentScreens{0};
                client.m_onPrompt = [&](ConnectPromptInfo& screen) {
                    if (screen.getConnectPromptType() != ConnectPrompt_Proxy) {
                        return;
                    }
                    if (!screen.isAgentRequest()) {
                        FillEntry(screen, "proxyuser", "gateway-user");
                        FillEntry(screen, "proxypswd", "gateway-secret");
                        FillEntry(screen, "proxyauthority", "CORP");
                        return;
                    }
                    ++agentScreens;
                    FillEntry(screen, "proxyuser", "agent-user");
                    FillEntry(screen, "proxypswd", "agent-secret");
                    client.UserSubmit();
                };
                ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
                ASSERT_TRUE(client.connect("Gateway"));
                ASSERT_EQ(1u, gateway.Requests().size()) << gateway.Finish();
                // The connect went direct; a new group goes through the proxy,
                // which asks for the gateway connection's credentials.
                ASSERT_TRUE(proxy.Start(8888, "gateway-user", "CORP", "gateway-secret")) << proxy.Err();
                testwait::ReturnsOrEndsTheChild(
                    "setNewTunnelGroup", [&] { EXPECT_TRUE(client.setNewTunnelGroup("Sales")); },
                    [&] {
                        agent.Kill();
                        gateway.Finish();
                    });
                client.UserSubmit();
                ASSERT_TRUE(testwait::WaitUntil([&] { return gateway.Requests().size() == 2; }))
                    << gateway.Finish();
                if (c.repointedHost != nullptr) {
                    std::unique_ptr<ProxyIfc> held = client.getAgentIfc()->getProxy();
                    ASSERT_NE(nullptr, held);
                    ASSERT_EQ("gateway-user", std::string(held->getProxyUser()));
                    held->setProxyHost(c.repointedHost);
                    held->setProxyPort(c.repointedPort);
                    client.getAgentIfc()->setProxy(held.get());
                }
                agent.Go();
                EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("proxy answered"); })) << agent.Finish();
                EXPECT_EQ(c.reused ? 0 : 1, agentScreens.load());
                client.detach();
            }
            EXPECT_EQ("", agent.Finish());
            EXPECT_EQ("", gateway.Finish());
            proxy.Stop();
        });
    }
}

// The agent asks for proxy-x's credentials and the user fills that screen,
// to submit it from the client's own thread. The agent falls back to
// proxy-z: its request replaces proxy-x's, and just then (its screen not yet
// up, as the client thread is inside a callback) the client submits
// proxy-x's screen. proxy-x's answer goes nowhere; proxy-z's screen comes
// up, is answered inside its callback, and proxy-z gets what was typed
// there. The submit used to copy proxy-x's credentials onto the settings
// and request pending then: proxy-z's.
TEST_F(NonEventModeTest, AProxyAnswerNeverReachesTheRequestThatReplacedItsOwn)
{
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        ScriptProxyFallback(agent);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            ScopedLogCapture log;
            std::atomic<pid_t> ipcThread{0};
            log.logger().OnFirst("proxy-z.example.com", [&] { ipcThread = testthreads::CurrentThreadId(); });
            FallbackUser user;
            InlineClient client;
            client.m_onPrompt = user.For(client);
            std::atomic<bool> submitted{false};
            client.m_onNotice = [&](const std::string& text) {
                // The connect's refusal, on this thread; not the notices the
                // IPC thread delivers.
                if (text != kNoHostNotice || submitted.exchange(true)) {
                    return;
                }
                // The IPC thread has taken proxy-z's request and waits to put
                // its screen up.
                agent.Go();
                EXPECT_TRUE(testwait::WaitUntil([&] { return ipcThread.load() != 0; })) << agent.Finish();
                EXPECT_TRUE(testthreads::WaitUntilAsleep(ipcThread.load()));
                client.UserSubmit();
            };
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            agent.Go();
            ASSERT_TRUE(testwait::WaitUntil([&] { return user.xScreens.load() == 1; })) << agent.Finish();
            // An empty host: the connect refuses with a notice, delivered on
            // this thread.
            testwait::ReturnsOrEndsTheChild("connect", [&] { client.connect(""); }, [&] { agent.Kill(); });
            EXPECT_TRUE(submitted.load());
            EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("proxy answered"); })) << agent.Finish();
            EXPECT_EQ(1, user.xScreens.load());
            EXPECT_EQ(1, user.zScreens.load());
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
    });
}

// Automatic server selection is on and has no headend yet (the local policy
// keeps it from running at start and on Disconnected); the agent asks for proxy credentials and the user
// answers inside the callback. The answer goes to the agent. It used to be
// taken for the selection's own proxy screen: handed to a new selection run
// and made the gateway connection's proxy credentials, while the agent
// waited for it.
TEST_F(NonEventModeTest, UnderHeadendSelectionAnAgentProxyAnswerGoesToTheAgent)
{
    ASSERT_TRUE(WriteSelectionProfile());
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .WaitForGo()
            .Send(*ListedProxyRequest("proxy-x.example.com:3128"))
            .Expect(MESSAGE_ID_PROXY_AUTHENTICATION, peers::StandInAgent::ProxyAnswerWithUser("x-user"))
            .Checkpoint("proxy answered");
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            FallbackUser user;
            InlineClient client;
            const auto fill = user.For(client);
            client.m_onPrompt = [&](ConnectPromptInfo& screen) {
                fill(screen);
                if (screen.getConnectPromptType() == ConnectPrompt_Proxy) {
                    client.UserSubmit();
                }
            };
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ASSERT_TRUE(client.isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION));
            ASSERT_TRUE(client.getAHSHostList().empty()) << client.getAHSHostList().front();
            agent.Go();
            EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("proxy answered"); })) << agent.Finish();
            EXPECT_EQ(1, user.xScreens.load());
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
    });
}

// The selection's probes met an authenticating proxy; a client without the
// event model answers its screen inside the prompt callback. That answer
// starts the next run, with its credentials bound to the proxy that asked,
// from a selection no longer marked running. The selection used to be marked idle only once the screen
// was up: the answer's run was refused as one already under way, and the
// screen, answered once, could not be answered again.
TEST_F(NonEventModeTest, ASelectionProxyAnswerInsideThePromptCallbackStartsTheNextRun)
{
    // The selection state of a run under way.
    static constexpr unsigned int kSelectionRunning = 1;
    class SelectionClient : public InlineClient {
    public:
        void startAHS(unsigned int reason, const ProxyIfc& proxy) override
        {
            if (reason != CHeadendSelection::REASON_PROXY_AUTHENTICATION) {
                InlineClient::startAHS(reason, proxy);
                return;
            }
            const bool wasRunning = getAHSState() == kSelectionRunning;
            InlineClient::startAHS(reason, proxy);
            const bool nowRunning = getAHSState() == kSelectionRunning;
            std::lock_guard<std::mutex> hold(m_runsMutex);
            m_runs.push_back(std::string(!wasRunning && nowRunning ? "started " : "refused ") +
                             proxy.getProxyUser().c_str() + " " + proxy.getProxyPswd().c_str() + " for " +
                             proxy.getProxyHost() + " port " + proxy.getProxyPort() +
                             (proxy.credentialsAnswerHere() ? " alone" : " anywhere"));
        }
        std::vector<std::string> Runs()
        {
            std::lock_guard<std::mutex> hold(m_runsMutex);
            return m_runs;
        }

    private:
        std::mutex m_runsMutex;
        std::vector<std::string> m_runs;
    };
    // The proxy that asked, and the run's record of it: an IPv6 proxy keeps
    // its port (it was taken as part of the host, and the credentials bound
    // to the default port).
    const struct {
        const char* proxyServer;
        const char* run;
    } kCases[] = {
        {"127.0.0.1:8888", "started sel-user sel-pw for 127.0.0.1 port 8888 alone"},
        {"[::1]:8888", "started sel-user sel-pw for [::1] port 8888 alone"},
        {"proxy.test", "started sel-user sel-pw for proxy.test port  alone"},
    };
    ASSERT_TRUE(WriteSelectionProfile());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.proxyServer);
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            {
                SelectionClient client;
                client.m_onPrompt = [&](ConnectPromptInfo& screen) {
                    if (screen.getConnectPromptType() != ConnectPrompt_Proxy) {
                        return;
                    }
                    for (const auto& field :
                         {std::make_pair("proxyuser", "sel-user"), std::make_pair("proxypswd", "sel-pw")}) {
                        if (PromptEntry* entry = screen.getPromptEntry(field.first)) {
                            entry->setValue(field.second);
                        }
                    }
                    client.UserSubmit();
                };
                ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
                ASSERT_TRUE(client.isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION));
                client.setAHSState(kSelectionRunning);
                client.AHSSelectedHost(0, {}, HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED, "corp",
                                       c.proxyServer);
                EXPECT_EQ((std::vector<std::string>{c.run}), client.Runs());
                client.detach();
            }
            EXPECT_EQ("", agent.Finish());
        });
    }
}

namespace {

// Where, inside the client's submit of the gateway's form, the agent's proxy
// screen comes up on the IPC thread and is submitted in its callback.
enum class SubmitGap {
    ManagerReadsTheAnswers,  // the submit has let the status lock go
    SubmitTookTheScreen,     // the submit has just taken its screen
};

// The gateway's form is up on a client without the event loop; the client
// thread submits it with the agent's proxy screen answered in the gap. Each
// submit answers the screen it was given: the gateway gets the password
// typed into its form once, the agent its proxy user from its one screen.
void SubmitWithTheAgentsScreenInTheGap(const peers::GatewayPki& pki, SubmitGap gap)
{
    IN_NAMESPACE([&] {
        std::unique_ptr<CProxyAuthentication> request = AgentProxyRequest();
        peers::StandInAgent agent;
        ScriptAgentProxyRequest(agent, DirectHost(), *request, "agent-user");
        peers::StandInGateway gateway(pki, GatewayOptionsOn443());
        ServePasswordForms(gateway);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ASSERT_TRUE(gateway.Start()) << gateway.Finish();
        {
            ScopedLogCapture log;
            GapUser user;
            InlineClient client;
            client.m_onPrompt = user.For(client);
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ASSERT_TRUE(client.connect("Gateway"));
            ASSERT_EQ(1, user.forms.load()) << gateway.Finish();
            const auto agentAnswersInTheGap = [&] {
                agent.Go();
                EXPECT_TRUE(testwait::WaitUntil([&] { return user.agentAnswered.load(); })) << agent.Finish();
            };
            std::atomic<bool> first{true};
            if (gap == SubmitGap::ManagerReadsTheAnswers) {
                log.logger().OnFirst("Processing user response.", agentAnswersInTheGap);
            } else {
                client.setSubmitTakenHookForTesting([&] {
                    if (first.exchange(false)) {
                        agentAnswersInTheGap();
                    }
                });
            }
            testwait::ReturnsOrEndsTheChild(
                "UserSubmit", [&] { client.UserSubmit(); },
                [&] {
                    agent.Kill();
                    gateway.Finish();
                });
            client.setSubmitTakenHookForTesting(nullptr);
            EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("proxy answered"); })) << agent.Finish();
            EXPECT_EQ(1, user.agentScreens.load());
            const std::vector<LogRecord> records = log.logger().Records();
            EXPECT_EQ(1, std::count_if(records.begin(), records.end(), [](const LogRecord& r) {
                          return r.text.find("Processing user response.") != std::string::npos;
                      }));
            const std::vector<peers::GatewayRequest> seen = gateway.Requests();
            ASSERT_EQ(2u, seen.size());
            EXPECT_EQ((std::vector<std::string>{"gateway-pw"}),
                      judge::XmlXPathStrings(seen[1].body, {"/config-auth/auth/password"}))
                << seen[1].body;
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
        EXPECT_EQ("", gateway.Finish());
    });
}

}  // namespace

// Just as the connection manager starts on the gateway's answers, the
// agent's screen is answered. The connection manager used to read the
// submitted screen only after the submit had let go of the status lock: it
// read the agent's screen instead.
TEST_F(NonEventModeTest, AnAgentSubmitAfterTheGatewaySubmitLeavesTheGatewayItsAnswers)
{
    SubmitWithTheAgentsScreenInTheGap(m_pki, SubmitGap::ManagerReadsTheAnswers);
}

// Once the client's submit has taken the screen and let the status lock go,
// the agent's screen is answered. The client's submit used to take the
// core's screen again in a second hold, and then handed on the agent's
// screen a second time and lost the gateway's answer.
TEST_F(NonEventModeTest, TwoSubmitsAtOnceEachAnswerTheirOwnScreen)
{
    SubmitWithTheAgentsScreenInTheGap(m_pki, SubmitGap::SubmitTookTheScreen);
}

namespace {

// The same profile, for a client with the event loop.
class EventModeTest : public NonEventModeTest {};

}  // namespace

// With the event loop the connect thread reads the answers when it comes
// to the submit's wake-up. While it is busy with an agent message (a
// certificate-expiry warning for a certificate the client does not hold),
// the client submits the gateway's form from its loop, and then the agent's
// proxy screen comes up and is answered. The gateway still gets the password
// typed into its form, and the agent its proxy user, from one screen each.
// The connect thread used to read the core's screen when it got to the
// wake-up: by then it was the agent's.
TEST_F(EventModeTest, AnAgentSubmitBeforeTheConnectThreadReadsLeavesTheGatewayItsAnswers)
{
    const peers::GatewayPki pki = m_pki;
    IN_NAMESPACE([&] {
        std::unique_ptr<CProxyAuthentication> request = AgentProxyRequest();
        long rc = 0;
        CApiCommandTlv expiry(rc, MESSAGE_ID_API_CMD_CERT_EXPIRY);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, expiry.SetStringParam("00112233445566778899AABBCCDDEEFF00112233"));
        peers::StandInAgent agent;
        ScriptAgentProxyRequest(agent, DirectHost(), *request, "agent-user", &expiry);
        peers::StandInGateway gateway(pki, GatewayOptionsOn443());
        ServePasswordForms(gateway);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ASSERT_TRUE(gateway.Start()) << gateway.Finish();
        // Before the capture, which may still run the hook until it goes.
        std::atomic<bool> busy{false};
        std::atomic<bool> released{false};
        {
            ScopedLogCapture log;
            GapUser user;
            HookedClient<PumpedClient> client;
            client.m_onPrompt = user.For(client);
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ASSERT_TRUE(client.connect("Gateway"));
            ASSERT_TRUE(client.PumpUntil([&] { return user.forms.load() == 1; })) << gateway.Finish();
            // Holds the connect thread inside the warning's handling until
            // both submits are in.
            log.logger().OnFirst("failed to retrieve client certificate", [&] {
                busy = true;
                EXPECT_TRUE(testwait::WaitUntil([&] { return released.load(); }));
            });
            agent.Go();
            EXPECT_TRUE(client.PumpUntil([&] { return busy.load(); })) << agent.Finish();
            client.UserSubmit();
            agent.Go();
            EXPECT_TRUE(client.PumpUntil([&] { return user.agentAnswered.load(); })) << agent.Finish();
            released = true;
            EXPECT_TRUE(client.PumpUntil([&] {
                return agent.Reached("proxy answered") && gateway.Requests().size() == 2;
            })) << agent.Finish();
            const std::vector<peers::GatewayRequest> seen = gateway.Requests();
            ASSERT_EQ(2u, seen.size());
            EXPECT_EQ((std::vector<std::string>{"gateway-pw"}),
                      judge::XmlXPathStrings(seen[1].body, {"/config-auth/auth/password"}))
                << seen[1].body;
            EXPECT_EQ(1, user.agentScreens.load());
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
        EXPECT_EQ("", gateway.Finish());
    });
}

// The agent asks for proxy-x's credentials and the user fills that screen;
// before the user submits it, the agent falls back to proxy-z, whose screen
// waits in the queue. proxy-x's answer goes nowhere; proxy-z's screen comes
// up at the next pass of the loop and proxy-z gets what was typed there. The
// submit used to send proxy-x's credentials to proxy-z, whose own answer was
// then refused.
TEST_F(EventModeTest, AProxyAnswerNeverReachesTheRequestThatReplacedItsOwn)
{
    IN_NAMESPACE([&] {
        peers::StandInAgent agent;
        ScriptProxyFallback(agent);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            ScopedLogCapture log;
            FallbackUser user;
            HookedClient<PumpedClient> client;
            client.m_onPrompt = user.For(client);
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            agent.Go();
            ASSERT_TRUE(client.PumpUntil([&] { return user.xScreens.load() == 1; })) << agent.Finish();
            agent.Go();
            // proxy-z's screen is queued, not yet shown.
            ASSERT_TRUE(testwait::WaitUntil([&] { return log.logger().Contains("Credentials for proxy-z"); }))
                << agent.Finish();
            client.UserSubmit();
            EXPECT_TRUE(client.PumpUntil([&] { return agent.Reached("proxy answered"); })) << agent.Finish();
            EXPECT_EQ(1, user.xScreens.load());
            EXPECT_EQ(1, user.zScreens.load());
            for (const std::string& notice : client.Notices()) {
                EXPECT_EQ(std::string::npos, notice.find(kProxyRetryNotice)) << notice;
            }
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
    });
}
