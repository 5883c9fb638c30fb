// The gateway connection's proxy changes its scheme within one attempt: it
// asks for NTLM, the user types a password, and once that proves itself
// the proxy answers with a 407 offering Basic only. The Basic screen comes
// up without the NTLM password (vpncli submits a screen as shown, and Basic
// would carry it as clear base64), and once the user answers it the request
// goes through the proxy again and reaches the gateway. Real peers on
// loopback: the stand-in agent and gateway, and the NTLM proxy in its mode
// that falls back to Basic.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "PumpedClient.h"
#include "SilentClient.h"
#include "TrustedGatewayFixture.h"
#include "peers/NtlmProxyPeer.h"
#include "peers/StandInAgent.h"
#include "peers/StandInGateway.h"
#include "support/Namespace.h"
#include "support/XmlLint.h"

namespace {

const char kNtlmSecret[] = "typed-for-ntlm";
const char kBasicSecret[] = "typed-for-basic";

void Fill(ConnectPromptInfo& screen, const char* name, const char* value)
{
    if (PromptEntry* entry = screen.getPromptEntry(name)) {
        entry->setValue(value);
    }
}

class ProxySchemeChangeTest : public GatewayProfileFixture {};

TEST_F(ProxySchemeChangeTest, TheBasicScreenStartsEmptyAndItsAnswerReachesTheGateway)
{
    IN_NAMESPACE([&] {
        peers::StandInAgentSession::ConnectHostAnswer viaProxy;
        viaProxy.primaryAddress = "127.0.0.1";
        viaProxy.proxyString = "127.0.0.1:8888";
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED).AnswerConnectHost(viaProxy);
        peers::StandInGateway gateway(m_pki, GatewayOptionsOn443());
        gateway.On(
            "POST", "/",
            peers::GatewayReply::ConfigAuth(peers::ConfigAuthDocument(
                "auth-request",
                "<auth id=\"main\"><form><input type=\"password\" name=\"password\"/></form></auth>")));
        peers::NtlmProxyPeer proxy;
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ASSERT_TRUE(gateway.Start()) << gateway.Finish();
        ASSERT_TRUE(proxy.Start(8888, "px-user", "CORP", kNtlmSecret, "", kBasicSecret)) << proxy.Err();
        {
            HookedClient<clientstub::QuietClient> client;
            std::vector<std::string> proxyScreens;  // the scheme and the password each came with
            int formScreens = 0;
            client.m_onPrompt = [&](ConnectPromptInfo& screen) {
                if (screen.getConnectPromptType() != ConnectPrompt_Proxy) {
                    ++formScreens;
                    return;
                }
                const bool ntlm = screen.getPromptEntry("proxyauthority") != nullptr;
                const PromptEntry* password = screen.getPromptEntry("proxypswd");
                proxyScreens.push_back(std::string(ntlm ? "NTLM " : "Basic ") +
                                       (password == nullptr ? "-" : password->getTrueValue()));
                Fill(screen, "proxyuser", "px-user");
                Fill(screen, "proxypswd", ntlm ? kNtlmSecret : kBasicSecret);
                Fill(screen, "proxyauthority", "CORP");
            };
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            EXPECT_TRUE(client.connect("Gateway"));
            client.UserSubmit();  // NTLM: proven, then the proxy asks for Basic
            client.UserSubmit();  // Basic
            EXPECT_EQ((std::vector<std::string>{"NTLM ", "Basic "}), proxyScreens);

            const std::vector<peers::GatewayRequest> seen = gateway.Requests();
            ASSERT_EQ(1u, seen.size()) << "the request after the Basic answer never reached the gateway";
            EXPECT_EQ((std::vector<std::string>{"init"}),
                      judge::XmlXPathStrings(seen[0].body, {"/config-auth/@type"}))
                << seen[0].body;
            EXPECT_EQ(1, formScreens);
            std::vector<std::string> users;
            for (const peers::ProxyRequest& request : proxy.Requests()) {
                if (!request.user.empty()) {
                    users.push_back((request.domain.empty() ? "Basic " : "NTLM ") + request.user +
                                    (request.proven ? "" : " (unproven)"));
                }
            }
            EXPECT_EQ((std::vector<std::string>{"NTLM px-user", "Basic px-user"}), users);
            client.detach();
        }
        EXPECT_EQ("", agent.Finish());
        EXPECT_EQ("", gateway.Finish());
        proxy.Stop();
    });
}

}  // namespace
