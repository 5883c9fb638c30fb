// A request replaced before its answer is submitted never receives that
// answer, on the roads where the answer leaves through the gateway
// connection or the agent's decoding: the single-sign-on token the agent
// decodes (a decode that ran out of time is replaced by the next one, and
// the agent's late answer to the first must not become the second's token)
// and the gateway connection's proxy screen after a 407 (the attempt's proxy
// replaced by another one while the screen is open must not get the
// credentials typed for the first; its user is asked again). Real peers on
// loopback: the stand-in agent, and NTLM proxies.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Api/AgentIfcTestAccess.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Api/ProxyIfc.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "PumpedClient.h"
#include "SilentClient.h"
#include "TrustedGatewayFixture.h"
#include "peers/NtlmProxyPeer.h"
#include "peers/StandInAgent.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/WaitFor.h"

namespace {

// What the request that replaced the first one received, and whether it
// was served from its own screen (its own answer, or its user asked again).
struct Outcome {
    std::vector<std::string> received;
    bool servedItsOwn = false;
};

class ReplacedRequestGatewayTest : public GatewayProfileFixture {};

template <class Base>
class HookedClient : public Base {
public:
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        if (m_onPrompt) {
            m_onPrompt(prompt);
        }
    }
    std::function<void(ConnectPromptInfo&)> m_onPrompt;
};

ConnectPromptInfo BrowserTokenScreen(const std::string& encoded)
{
    ConnectPromptInfo screen("");
    screen.setConnectPromptType(ConnectPrompt_SingleSignOn);
    PromptEntry* token = new PromptEntry("sso-token", "Single Sign-on Token:", Prompt_SsoToken);
    PromptEntryBase::SingleAttributes attributes;
    attributes.externalBrowser = true;
    token->setSingleAttributes(attributes);
    token->setValue(encoded);
    screen.addPromptEntry(token);
    return screen;
}

std::string WriteDecoded(peers::StandInAgentSession& session, const CIpcResponseInfo& routing, const char* decoded)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv reply(rc, MESSAGE_ID_PRETUNNEL_SSO_TOKEN, routing);
    if (rc == 0) {
        rc = reply.SetDecodedSSOToken(decoded);
    }
    return rc == 0 ? session.WriteReply(reply) : std::string("cannot build the answer");
}

// The first token screen is submitted and its decode runs out of time; the
// second is submitted, and while its decode waits the agent's late answer
// to the first comes in. Only once that answer has been dropped, or the
// submit has returned with it, does the agent answer the second request.
Outcome ReplacedTokenDecode(std::string& failure)
{
    Outcome outcome;
    auto second = std::make_shared<CIpcResponseInfo>();
    peers::StandInAgent agent;
    agent.ExpectClient(0x111D)
        .ExchangeKey()
        .AnswerState(STATE_DISCONNECTED)
        .Do("AnswerTheFirstLate",
            [second](peers::StandInAgentSession& session) -> std::string {
                std::vector<CIpcResponseInfo> routings;
                for (int request = 0; request < 2; ++request) {
                    if (!session.RunUntil([&] { return session.Take(MESSAGE_ID_PRETUNNEL_SSO_TOKEN) != nullptr; })) {
                        return "decode request " + std::to_string(request + 1) + " never came";
                    }
                    routings.push_back(session.LastRouting());
                }
                *second = routings[1];
                return WriteDecoded(session, routings[0], "decoded-old");
            })
        .WaitForGo()
        .Do("AnswerTheSecond",
            [second](peers::StandInAgentSession& session) { return WriteDecoded(session, *second, "decoded-new"); })
        .Checkpoint("answered");
    if (!agent.Start()) {
        failure = agent.Finish();
        return outcome;
    }
    {
        ScopedLogCapture log;
        HookedClient<PumpedClient> client;
        std::atomic<int> shown{0};
        client.m_onPrompt = [&](ConnectPromptInfo&) { ++shown; };
        EXPECT_TRUE(client.attach(ClientType_CLI, true, true));
        AgentIfcTestAccess::Waits(*client.getAgentIfc()).ssoDecodeLimitMs = 100;
        for (const char* encoded : {"encoded-old", "encoded-new"}) {
            ConnectPromptInfo screen = BrowserTokenScreen(encoded);
            const int before = shown.load();
            client.setUserPrompt(screen);
            EXPECT_TRUE(client.PumpUntil([&] { return shown.load() > before; }));
            if (encoded == std::string("encoded-old")) {
                client.UserSubmit();
                continue;
            }
            std::atomic<bool> returned{false};
            std::thread submit([&] {
                client.UserSubmit();
                returned = true;
            });
            EXPECT_TRUE(testwait::WaitUntil([&] { return returned.load() || log.logger().Contains("no decode waits"); }));
            agent.Go();
            submit.join();
        }
        EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("answered"); }));
        ConnectPromptInfo submitted = client.getConnectPromptInfo();
        if (PromptEntry* token = submitted.getFirstPromptEntryOfType(Prompt_SsoToken)) {
            outcome.received.push_back(token->getValue());
            outcome.servedItsOwn = token->getValue() == "decoded-new";
        }
        client.detach();
    }
    failure = agent.Finish();
    return outcome;
}

bool ShownFor(const ConnectPromptInfo& screen, const std::string& port)
{
    const std::string& key = screen.getProxyShownFor();
    return key.size() > port.size() && key.compare(key.size() - port.size(), port.size(), port) == 0 &&
           key[key.size() - port.size() - 1] == '\n';
}

// The gateway connection goes through proxy A, which asks for NTLM
// credentials; the user fills A's screen. Before it is submitted the
// attempt's proxy becomes B (another proxy of the list asking in turn). The
// screen typed for A is submitted; B never sees A's user, and B's own screen
// comes up.
Outcome ReplacedGatewayProxy(std::string& failure)
{
    Outcome outcome;
    peers::StandInAgentSession::ConnectHostAnswer viaProxy;
    viaProxy.primaryAddress = "127.0.0.1";
    viaProxy.proxyString = "127.0.0.1:8888";
    peers::StandInAgent agent;
    agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED).AnswerConnectHost(viaProxy);
    peers::NtlmProxyPeer proxyA;
    peers::NtlmProxyPeer proxyB;
    if (!agent.Start() || !proxyA.Start(8888, "a-user", "CORP", "a-secret") ||
        !proxyB.Start(8889, "b-user", "CORP", "b-secret")) {
        failure = agent.Finish() + proxyA.Err() + proxyB.Err();
        return outcome;
    }
    {
        HookedClient<clientstub::QuietClient> client;
        int screensForA = 0;
        int screensForB = 0;
        client.m_onPrompt = [&](ConnectPromptInfo& screen) {
            if (screen.getConnectPromptType() != ConnectPrompt_Proxy) {
                return;
            }
            if (ShownFor(screen, "8888")) {
                ++screensForA;
                for (const auto& field : {std::make_pair("proxyuser", "a-user"), std::make_pair("proxypswd", "a-secret"),
                                          std::make_pair("proxyauthority", "CORP")}) {
                    if (PromptEntry* entry = screen.getPromptEntry(field.first)) {
                        entry->setValue(field.second);
                    }
                }
            } else if (ShownFor(screen, "8889")) {
                ++screensForB;
            }
        };
        EXPECT_TRUE(client.attach(ClientType_CLI, true, true));
        EXPECT_TRUE(client.connect("Gateway"));
        EXPECT_EQ(1, screensForA);
        CertSsoTestAccess::Record(*client.getConnectMgr()).updateProxy([](ProxyIfc& proxy) {
            proxy.setProxyPort("8889");
        });
        client.UserSubmit();
        for (const peers::ProxyRequest& seen : proxyB.Requests()) {
            if (!seen.user.empty()) {
                outcome.received.push_back(seen.user);
            }
        }
        outcome.servedItsOwn = screensForB == 1;
        client.detach();
    }
    failure = agent.Finish();
    proxyA.Stop();
    proxyB.Stop();
    return outcome;
}

}  // namespace

TEST_F(ReplacedRequestGatewayTest, AReplacedRequestNeverReceivesTheOldAnswer)
{
    const struct Road {
        const char* name;
        Outcome (*run)(std::string&);
        const char* oldAnswer;
    } roads[] = {
        {"single-sign-on token decode", ReplacedTokenDecode, "decoded-old"},
        {"gateway connection's proxy after a 407", ReplacedGatewayProxy, "a-user"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        IN_NAMESPACE([&] {
            std::string failure;
            const Outcome outcome = road.run(failure);
            EXPECT_EQ("", failure);
            EXPECT_EQ(outcome.received.end(),
                      std::find(outcome.received.begin(), outcome.received.end(), road.oldAnswer));
            EXPECT_TRUE(outcome.servedItsOwn);
        });
    }
}
