// The agent link's facade: which requests reach the agent in which mirrored
// state, judged by the stand-in agent on the wire, and the state mirror's
// conversions. Each test with an agent runs in its own network namespace.

#include "Api/AgentIfc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Api/ConnectIfcData.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Api/ProxyIfc.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/TLV/ApiCommandTlv.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "Common/TLV/ProxyAuthentication.h"
#include "Common/TLV/StateTlv.h"
#include "include/startparameters/StartParameters.h"
#include "support/CapturingLogger.h"
#include "RecordingAgentOwner.h"
#include "peers/StandInAgent.h"
#include "support/Namespace.h"
#include "support/ScopedExecutionContext.h"
#include "support/WaitFor.h"

namespace {

TEST(AgentIfcConversions, StatesAndSubStates)
{
    struct Case {
        uint32_t in;
        uint32_t state;
    } states[] = {
        {0, 0}, {1, 1}, {6, 6}, {7, VPNSTATE_DISCONNECTED}, {8, VPNSTATE_UNKNOWN}, {9, VPNSTATE_UNKNOWN}};
    for (const Case& c : states) {
        EXPECT_EQ(c.state, static_cast<uint32_t>(AgentIfc::convertState(static_cast<STATE>(c.in)))) << c.in;
    }
    EXPECT_EQ(0u, static_cast<uint32_t>(AgentIfc::convertSubState(static_cast<VPNCON_SUBSTATE>(3))));
    EXPECT_EQ(512u, static_cast<uint32_t>(AgentIfc::convertSubState(VPNCON_SUBSTATE_OPTIMIZING_CONNECTION)));
}

// Disconnect and reset go to the agent only while there is a session to act
// on: before any state (mirror 9) and while disconnected nothing is sent;
// in a session the commands 11 and 10 go out, in that order. A state of 7
// is mirrored but never reported to the client.
TEST(AgentIfcRequests, CommandsGoOutOnlyInASession)
{
    IN_NAMESPACE([] {
        long rc = 0;
        CStateTlv authenticating(rc);
        ASSERT_EQ(0, authenticating.setSessionState(STATE_AUTHENTICATING));
        CStateTlv connected(rc);
        ASSERT_EQ(0, connected.setSessionState(STATE_CONNECTED));
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .WaitForGo()
            .Send(authenticating)
            .Send(connected)
            .Checkpoint("connected")
            .Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT)
            .Expect(MESSAGE_ID_SESSION_CMD_RESET_STATS)
            .Do("NoOtherCommands",
                [](peers::StandInAgentSession& session) -> std::string {
                    // Commands sent while there was nothing to act on would
                    // have arrived before these and still wait here.
                    session.RunStep();
                    bool extra = session.Take(MESSAGE_ID_SESSION_CMD_DISCONNECT) != nullptr ||
                                 session.Take(MESSAGE_ID_SESSION_CMD_RESET_STATS) != nullptr;
                    return extra ? "a command came while there was no session" : std::string();
                })
            .Checkpoint("commands");
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedExecutionContext context;
        RecordingAgentOwner owner;
        AgentIfc link(&owner);
        // Before the attach nothing is mirrored and nothing can be sent.
        EXPECT_TRUE(link.disconnect());
        ASSERT_TRUE(link.AgentAttach(true, false));
        EXPECT_TRUE(link.disconnect());
        link.resetStats();
        agent.Go();
        // The link mirrors a state before it tells the owner: the owner's
        // Connected is the last of it, and the mirror is Connected by then.
        ASSERT_TRUE(testwait::WaitUntil([&] { return owner.getCurrentState() == VPNSTATE_CONNECTED; }));
        EXPECT_EQ(STATE_CONNECTED, link.getCurrentState());
        EXPECT_EQ((std::vector<VPNState>{VPNSTATE_DISCONNECTED, VPNSTATE_CONNECTED}), owner.States());
        EXPECT_TRUE(link.disconnect());
        link.resetStats();
        EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("commands"); })) << agent.Finish();
        link.AgentDetach();
        // Only the two commands sent in the session came, after the state request.
        std::vector<std::vector<uint8_t>> taken = agent.Received();
        ASSERT_EQ(4u, taken.size());
        EXPECT_EQ(MESSAGE_ID_SESSION_CMD_DISCONNECT, taken[2][25]);
        EXPECT_EQ(MESSAGE_ID_SESSION_CMD_RESET_STATS, taken[3][25]);
    });
}

// ---------------------------------------------------------------------------
// Start parameters and synchronous requests

// In the agent's process: the start parameters as the agent reads them.
// Empty when they hold what the case expects.
std::string JudgeStartParameters(const CIpcMessage& frame, bool expectIke, const std::string& expectedUser)
{
    long rc = 0;
    CStartParameters message(rc, frame);
    if (rc != 0) {
        return "not start parameters";
    }
    char desktop[32] = {};
    unsigned int size = sizeof(desktop);
    if (message.GetGUIDesktop(desktop, size) != 0 || std::string(desktop) != "DISPLAY") {
        return "GUI desktop is not DISPLAY";
    }
    std::string ike;
    if ((message.GetIkeIdentity(ike) == 0) != expectIke) {
        return expectIke ? "no IKE identity" : "an IKE identity on an SSL tunnel";
    }
    std::string plain;
    if (message.GetProxyUser(plain) != TLV_ERROR_NO_ATTRIBUTE ||
        message.GetProxyPswd(plain) != TLV_ERROR_NO_ATTRIBUTE) {
        return "a proxy credential in clear";
    }
    unsigned char sealed[1024];
    unsigned int sealedLength = sizeof(sealed);
    if (message.GetProxyEnUser(sealedLength, sealed) != 0) {
        return "no encrypted proxy user";
    }
    std::string user;
    std::string failure = peers::StandInAgent::OpenSealed(sealed, sealedLength, user);
    if (!failure.empty()) {
        return "the proxy user " + failure;
    }
    return user == expectedUser ? std::string() : "proxy user '" + user + "'";
}

struct StartCase {
    const char* name;
    ConnectProtocolType vpnType;
    bool expectIke;
};

// The start parameters reach the agent with the IKE fields only for IPsec,
// the GUI desktop "DISPLAY", and the proxy user only encrypted: a plain
// user (no encrypted one given) is encrypted under the session key here
// and opens on the agent; nothing goes in clear.
TEST(AgentIfcStartParams, ReachTheAgentWithCredentialsOnlyEncrypted)
{
    const StartCase cases[] = {{"ssl", static_cast<ConnectProtocolType>(1), false},
                               {"ipsec", static_cast<ConnectProtocolType>(2), true}};
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        IN_NAMESPACE([&] {
            bool expectIke = c.expectIke;
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D)
                .ExchangeKey()
                .AnswerState(STATE_DISCONNECTED)
                .Expect(MESSAGE_ID_START_PARAMETERS,
                        [expectIke](const CIpcMessage& frame) {
                            return JudgeStartParameters(frame, expectIke, "proxy-user");
                        })
                .Checkpoint("started");
            ASSERT_TRUE(agent.Start()) << agent.Finish();

            ScopedExecutionContext context;
            RecordingAgentOwner owner;
            AgentIfc link(&owner);
            ASSERT_TRUE(link.AgentAttach(true, false));
            AgentIfc::START_PARAMS params;
            params.vpnType = c.vpnType;
            params.ikeIdentity = "ike-id";
            params.authMethod = static_cast<USER_AUTH_METHOD>(1);
            params.gatewayUrl = "https://gw.example/";
            params.sessionCookie = "session-cookie";
            params.proxyHost = "proxy.example";
            params.proxyUser = "proxy-user";
            params.proxyPassword = "proxy-password";
            EXPECT_EQ(0, link.SendStartParams(params));
            EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("started"); })) << agent.Finish();
            link.AgentDetach();
            EXPECT_EQ("", agent.Finish());
        });
    }
}

// Without a session key the credentials cannot be encrypted: the start
// fails with its own error instead of sending them in clear.
TEST(AgentIfcStartParams, WithoutASessionKeyAPlainCredentialFailsTheStart)
{
    ScopedExecutionContext context;
    ScopedLogCapture capture;
    RecordingAgentOwner owner;
    AgentIfc link(&owner);
    AgentIfc::START_PARAMS params;
    params.proxyPassword = "proxy-password";
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NULL_POINTER, link.SendStartParams(params));
    EXPECT_TRUE(capture.logger().Contains("No session key to encrypt the proxy credentials"));
}

// Clearing wipes the secrets' characters before it empties the fields.
TEST(AgentIfcStartParams, ClearWipesTheSecrets)
{
    AgentIfc::START_PARAMS params;
    const std::string secret(40, 's');
    std::string* secrets[] = {&params.sessionCookie, &params.proxyUser, &params.proxyPassword,
                              &params.proxyAuthority};
    for (std::string* field : secrets) {
        *field = secret;
    }
    params.vpnType = static_cast<ConnectProtocolType>(2);
    const char* buffers[4];
    for (int i = 0; i < 4; ++i) {
        buffers[i] = secrets[i]->data();
    }
    AgentIfc::ClearStartParams(params);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(secrets[i]->empty());
        ASSERT_EQ(buffers[i], secrets[i]->data())
            << "the buffer moved; the check below would read freed memory";
        EXPECT_EQ(std::string(secret.size(), '\0'), std::string(buffers[i], secret.size())) << i;
    }
    EXPECT_EQ(0u, static_cast<uint32_t>(params.vpnType));
}

// A connect-data request goes out encrypted under the session key and
// returns once the agent's encrypted answer has filled the record copy;
// without an answer it returns the wait's time-out.
TEST(AgentIfcSyncRequests, ConnectDataIsAnsweredOrTimesOut)
{
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "silent");
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
            if (answered) {
                agent.AnswerConnectData("<config-auth/>");
            }
            ASSERT_TRUE(agent.Start()) << agent.Finish();

            ScopedExecutionContext context;
            ScopedLogCapture capture;
            RecordingAgentOwner owner;
            ApiIpc::Timing timing;
            timing.agentAnswerLimitMs = 1000;
            AgentIfc link(&owner, timing);
            ASSERT_TRUE(link.AgentAttach(true, false));
            ConnectIfcData record;
            record.setURL("https://gw.example/");
            link.setConnectIfcData(record);
            long rc = link.sendAgentConnectIfcRequest(1);
            if (answered) {
                EXPECT_EQ(0, rc);
                std::unique_ptr<ConnectIfcData> outcome = link.takeConnectIfcData();
                ASSERT_NE(nullptr, outcome);
                EXPECT_EQ("<config-auth/>", outcome->getResponseString());
                EXPECT_TRUE(outcome->m_agentResponseReceived);
            } else {
                EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, rc);
                EXPECT_TRUE(capture.logger().Contains("Waiting for Agent timed out!"));
            }
            link.AgentDetach();
            EXPECT_EQ("", agent.Finish());
        });
    }
}

// The connect-host notice gets the agent's answer; an answer that lets the
// connection go on without a primary address is not valid.
TEST(AgentIfcSyncRequests, ConnectHostAnswerIsValidOnlyWithItsRequiredFields)
{
    struct Case {
        const char* name;
        bool connectContinue;
        const char* primary;
        bool valid;
    } cases[] = {
        {"go on", true, "192.0.2.1", true}, {"no primary", true, "", false}, {"stop", false, "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D)
                .ExchangeKey()
                .AnswerState(STATE_DISCONNECTED)
                .AnswerConnectHost(c.connectContinue, c.primary);
            ASSERT_TRUE(agent.Start()) << agent.Finish();

            ScopedExecutionContext context;
            RecordingAgentOwner owner;
            AgentIfc link(&owner);
            ASSERT_TRUE(link.AgentAttach(true, false));
            EXPECT_EQ(0, link.notifyAgentOfConnectHost("gw.example", "profile", "ssl", false));
            const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE answer = link.getNotifyConnectResponse();
            EXPECT_EQ(c.valid, answer.valid);
            EXPECT_EQ("gw.example", answer.hostAddress);
            EXPECT_EQ(c.connectContinue, answer.connectContinue);
            if (c.valid && c.connectContinue) {
                EXPECT_EQ(c.primary, answer.primaryAddress);
            }
            link.AgentDetach();
            EXPECT_EQ("", agent.Finish());
        });
    }
}

// An answer that comes after its request stopped waiting, timed out or
// cancelled from another thread, changes nothing the connect thread reads
// then: neither the record copy nor the connect-host answer. The agent
// holds the request until the client's wait has ended.
TEST(AgentIfcSyncRequests, ALateAnswerChangesNothing)
{
    struct Case {
        const char* name;
        IPC_MESSAGE_ID request;
        bool cancelled;
    } cases[] = {{"connect data, timed out", MESSAGE_ID_CONNECT_DATA, false},
                 {"connect data, cancelled", MESSAGE_ID_CONNECT_DATA, true},
                 {"connect host, timed out", MESSAGE_ID_PRETUNNEL_CONNECT_HOST, false},
                 {"connect host, cancelled", MESSAGE_ID_PRETUNNEL_CONNECT_HOST, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool connectData = c.request == MESSAGE_ID_CONNECT_DATA;
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED).HoldUntilGo(c.request,
                                                                                                  "held");
            if (connectData) {
                agent.AnswerConnectData("<late/>", "late-config-cookie");
            } else {
                agent.AnswerConnectHost(true, "192.0.2.1");
            }
            ASSERT_TRUE(agent.Start()) << agent.Finish();

            ScopedExecutionContext context;
            ScopedLogCapture capture;
            RecordingAgentOwner owner;
            ApiIpc::Timing timing;
            // Only a cancel ends the wait of the cancelled cases.
            timing.agentAnswerLimitMs = c.cancelled ? testwait::kGenerousMs : 100;
            AgentIfc link(&owner, timing);
            ASSERT_TRUE(link.AgentAttach(true, false));
            std::thread canceller([&] {
                if (c.cancelled && testwait::WaitUntil([&] { return agent.Reached("held"); })) {
                    link.abandonAgentWaits(false);
                }
            });
            long rc = 0;
            if (connectData) {
                ConnectIfcData record;
                record.setURL("https://gw.example/");
                link.setConnectIfcData(record);
                rc = link.sendAgentConnectIfcRequest(1);
            } else {
                rc = link.notifyAgentOfConnectHost("gw.example", "profile", "ssl", false);
            }
            canceller.join();
            EXPECT_EQ(c.cancelled ? APIIPC_ERROR_IPC_TERMINATED : EVENT_ERROR_WAIT_TIMEOUT, rc);

            agent.Go();
            EXPECT_TRUE(testwait::WaitUntil([&] { return capture.logger().Contains("Unexpected IPC from Agent"); }))
                << "the late answer did not arrive";
            if (connectData) {
                std::unique_ptr<ConnectIfcData> outcome = link.takeConnectIfcData();
                ASSERT_NE(nullptr, outcome);
                EXPECT_EQ("", outcome->getResponseString());
                EXPECT_EQ("", outcome->getConfigCookie());
                EXPECT_FALSE(outcome->m_agentResponseReceived);
            } else {
                const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE answer = link.getNotifyConnectResponse();
                EXPECT_FALSE(answer.valid);
                EXPECT_EQ("", answer.hostAddress);
                EXPECT_EQ("", answer.primaryAddress);
            }
            link.AgentDetach();
            EXPECT_EQ("", agent.Finish());
        });
    }
}

// The agent decodes a single-sign-on token: its answer is handed back; an
// empty answer is an error.
TEST(AgentIfcSyncRequests, SingleSignOnTokenIsDecodedByTheAgent)
{
    for (std::string decoded : {std::string("decoded-token"), std::string()}) {
        SCOPED_TRACE(decoded.empty() ? "empty" : "decoded");
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D)
                .ExchangeKey()
                .AnswerState(STATE_DISCONNECTED)
                .Do("AnswerSSOToken", [decoded](peers::StandInAgentSession& session) -> std::string {
                    peers::StandInFrame request;
                    if (!session.RunUntil([&] {
                            return (request = session.Take(MESSAGE_ID_PRETUNNEL_SSO_TOKEN)) != nullptr;
                        })) {
                        return "no token request came";
                    }
                    long rc = 0;
                    CNotifyAgentPreTunnelTlv parsed(rc, *request, MESSAGE_ID_PRETUNNEL_SSO_TOKEN);
                    std::string encoded;
                    if (rc != 0 || parsed.GetEncodedSSOToken(encoded) != 0 || encoded != "encoded-token") {
                        return "the request does not carry the encoded token";
                    }
                    CNotifyAgentPreTunnelTlv reply(rc, MESSAGE_ID_PRETUNNEL_SSO_TOKEN, session.LastRouting());
                    if (rc == 0) {
                        rc = reply.SetDecodedSSOToken(decoded);
                    }
                    return rc == 0 ? session.WriteReply(reply) : std::string("cannot build the answer");
                });
            ASSERT_TRUE(agent.Start()) << agent.Finish();

            ScopedExecutionContext context;
            RecordingAgentOwner owner;
            AgentIfc link(&owner);
            ASSERT_TRUE(link.AgentAttach(true, false));
            std::string out;
            long rc = link.decodeSSOToken("encoded-token", out);
            if (decoded.empty()) {
                EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, rc);
            } else {
                EXPECT_EQ(0, rc);
                EXPECT_EQ(decoded, out);
            }
            link.AgentDetach();
            EXPECT_EQ("", agent.Finish());
        });
    }
}

// ---------------------------------------------------------------------------
// Proxy requests

// The agent asks for proxy credentials; before the user submits the screen,
// the gateway connection hands the agent link the proxy it answered for
// (as an answered 407 does). The screen's answer still reaches the agent's
// request, which still waits for it. It used to be dropped as if a newer
// request had replaced its own, because the settings held now were not
// that request's, and the agent waited for an answer that never came.
TEST(AgentIfcProxyRequest, AnAnswerReachesItsRequestWhateverSettingsTheLinkHoldsNow)
{
    class PromptOwner : public RecordingAgentOwner {
    public:
        void setUserPrompt(ConnectPromptInfo& prompt) override
        {
            std::lock_guard<std::mutex> hold(m_promptMutex);
            m_prompt = std::make_unique<ConnectPromptInfo>(prompt);
        }
        std::unique_ptr<ConnectPromptInfo> Prompt()
        {
            std::lock_guard<std::mutex> hold(m_promptMutex);
            return m_prompt == nullptr ? nullptr : std::make_unique<ConnectPromptInfo>(*m_prompt);
        }

    private:
        std::mutex m_promptMutex;
        std::unique_ptr<ConnectPromptInfo> m_prompt;
    };
    IN_NAMESPACE([] {
        long rc = 0;
        CProxyAuthentication request(rc, CIpcResponseInfo::MainCallbackToken());
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, request.SetServerName("proxy-x.example.com:3128"));
        ASSERT_EQ(0, request.SetScheme("Basic"));
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .Send(request)
            .Expect(MESSAGE_ID_PROXY_AUTHENTICATION, peers::StandInAgent::ProxyAnswerWithUser("agent-user"))
            .Checkpoint("answered");
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedExecutionContext context;
        PromptOwner owner;
        AgentIfc link(&owner);
        ASSERT_TRUE(link.AgentAttach(true, false));
        std::unique_ptr<ConnectPromptInfo> screen;
        ASSERT_TRUE(testwait::WaitUntil([&] { return (screen = owner.Prompt()) != nullptr; })) << agent.Finish();
        ProxyIfc gatewayProxy(Proxy_NTLM, false);
        gatewayProxy.setProxyHost("proxy-g.example.com");
        gatewayProxy.setProxyPort("8080");
        link.setProxy(&gatewayProxy);
        for (const auto& field : {std::make_pair("proxyuser", "agent-user"), std::make_pair("proxypswd", "agent-pw")}) {
            PromptEntry* entry = screen->getPromptEntry(field.first);
            ASSERT_NE(nullptr, entry) << field.first;
            entry->setValue(field.second);
        }
        link.sendResponse(*screen);
        EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("answered"); })) << agent.Finish();
        link.AgentDetach();
        EXPECT_EQ("", agent.Finish());
    });
}

// ---------------------------------------------------------------------------
// Host selection

// The agent replaces its host-selection request twice while the selection's
// results thread answers (here with an answer computed when no request was
// pending, which every request drops): no reply is built from a request the
// IPC thread frees meanwhile. Then an answer computed for the first request
// is dropped, the newest request's own answer reaches the agent once, and a
// second answer finds nothing left to answer.
TEST(AgentIfcHostSelection, AnAnswerReachesOnlyTheRequestItWasComputedFor)
{
    IN_NAMESPACE([] {
        long rc = 0;
        CApiCommandTlv request(rc, MESSAGE_ID_API_CMD_HOST_SELECTION, CIpcResponseInfo::MainCallbackToken());
        ASSERT_EQ(0, rc);
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .Send(request)
            .WaitForGo()
            .Send(request)
            .Send(request)
            .Expect(MESSAGE_ID_API_CMD_HOST_SELECTION,
                    [](const CIpcMessage& frame) -> std::string {
                        long result = 0;
                        CApiCommandTlv reply(result, frame, MESSAGE_ID_API_CMD_HOST_SELECTION);
                        std::string host;
                        if (result != 0 || reply.GetStringParam(host) != 0) {
                            return "not a host-selection reply";
                        }
                        return host == "gw-3.example" ? std::string() : "the reply names " + host;
                    })
            .Do("NoOtherReply",
                [](peers::StandInAgentSession& session) -> std::string {
                    session.RunStep();
                    return session.Take(MESSAGE_ID_API_CMD_HOST_SELECTION) != nullptr
                               ? "a second host-selection reply came"
                               : std::string();
                })
            .Checkpoint("answered");
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedExecutionContext context;
        RecordingAgentOwner owner;
        AgentIfc link(&owner);
        ASSERT_TRUE(link.AgentAttach(true, false));
        // Each request starts a reconnection selection (reason 1).
        auto requestsTaken = [&] {
            std::vector<unsigned int> starts = owner.SelectionStarts();
            return std::count(starts.begin(), starts.end(), 1u);
        };
        ASSERT_TRUE(testwait::WaitUntil([&] { return requestsTaken() == 1; })) << agent.Finish();
        const uint64_t first = link.hostSelectionRequestId();
        EXPECT_NE(0u, first);

        std::atomic<bool> replaced{false};
        std::thread results([&] {
            while (!replaced) {
                link.setHostSelection("stale.example", 0);
            }
        });
        agent.Go();
        EXPECT_TRUE(testwait::WaitUntil([&] { return requestsTaken() == 3; }));
        replaced = true;
        results.join();

        const uint64_t newest = link.hostSelectionRequestId();
        EXPECT_GT(newest, first);
        EXPECT_TRUE(link.setHostSelection("gw-1.example", first)) << "a newer request waits";
        EXPECT_FALSE(link.setHostSelection("gw-3.example", newest));
        EXPECT_FALSE(link.setHostSelection("gw-3.example", newest));
        EXPECT_EQ(0u, link.hostSelectionRequestId());
        EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("answered"); })) << agent.Finish();
        link.AgentDetach();
        EXPECT_EQ("", agent.Finish());
    });
}

}  // namespace
