// The agent message handlers: the stand-in agent sends each kind of message
// the agent service sends, built with the real message classes, and the
// test checks what reaches the client's callbacks or what the agent gets
// back. Each test runs in a private network namespace.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Api/ConnectMgr.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/FrontClient.h"
#include "Api/GermanCatalogFixture.h"
#include "Api/PromptEntry.h"
#include "Api/UserPreferences.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/TLV/Acknowledge.h"
#include "Common/TLV/LocalLAN.h"
#include "Common/TLV/ProxyAuthentication.h"
#include "Common/TLV/SessionInfoTlv.h"
#include "Common/TLV/StateTlv.h"
#include "Common/TLV/StatisticsTlv.h"
#include "Common/TLV/TerminateTlv.h"
#include "Common/TLV/UserMessageTlv.h"
#include "Common/Utility/StoragePath.h"
#include "AgentAsksForProxy.h"
#include "ConnectMgrTestAccess.h"
#include "peers/StandInAgent.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"

namespace {

class AgentHandlersTest : public GermanCatalogFixture {
protected:
    // The user's preference file with these controllable preferences.
    void WriteUserPreferences(const std::string& controllable)
    {
        std::string home = UserPreferences::getPreferenceDir(PreferenceScope_User, "");
        ASSERT_EQ(0, std::system(("mkdir -p '" + home + "'").c_str()));
        ASSERT_TRUE(WriteFileBytes(home + ".keystrand",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandPreferences>\n"
                                   "<ControllablePreferences>" +
                                       controllable +
                                       "</ControllablePreferences>\n</KeystrandPreferences>\n"));
    }
};

// The agent's opening: a full client attaches, the key is exchanged and the
// state is answered; the rest of the script waits for the test's Go.
void ScriptAttach(peers::StandInAgent& agent, STATE state = STATE_DISCONNECTED)
{
    agent.ExpectClient(0x111D).ExchangeKey().AnswerState(state).WaitForGo();
}

// Adds a text attribute, with its closing NUL as on the wire, through the
// public attribute list.
void AddText(CIPCTLV& message, unsigned short type, const std::string& text)
{
    EXPECT_EQ(0, message.AddAttribute(type, static_cast<unsigned short>(text.size() + 1),
                                      reinterpret_cast<const unsigned char*>(text.c_str())));
}

// Sends a single-text user message of the agent's type.
void SendUserMessage(peers::StandInAgent& agent, unsigned short type, const std::string& text)
{
    long rc = 0;
    CUserMessageTlv message(rc, static_cast<USER_MESSAGE_TYPE>(type));
    EXPECT_EQ(0, rc);
    AddText(message, CUserMessageTlv::ATTR_MESSAGE_TEXT, text);
    agent.Send(message);
}

void SendState(peers::StandInAgent& agent, STATE state)
{
    long rc = 0;
    CStateTlv message(rc);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, message.setSessionState(state));
    agent.Send(message);
}

// The value of a basic attribute (the 16-bit form); -1 when absent.
int BasicAttribute(const CIPCTLV& message, unsigned short wanted)
{
    unsigned short type = 0;
    unsigned short value = 0;
    for (unsigned int index = 0; message.GetAttribute(index, type, value) == 0; ++index) {
        if ((type & 0x7FFF) == wanted) {
            return value;
        }
    }
    return -1;
}

int LocalLanFlag(const CIpcMessage& frame)
{
    long rc = 0;
    CLocalLAN reply(rc, frame);
    return rc != 0 ? -2 : BasicAttribute(reply, CLocalLAN::ATTR_LOCAL_LAN_FLAG);
}

// User messages of every agent type: the notice type, the flag that puts an
// empty notice first, the hidden type, and the list and argument forms.
TEST_F(AgentHandlersTest, UserMessagesBecomeNotices)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptAttach(agent);
        SendUserMessage(agent, 1, "error text");
        SendUserMessage(agent, 2, "warning text");
        SendUserMessage(agent, 6, "hidden text");
        SendUserMessage(agent, 4, "status text");
        long rc = 0;
        CUserMessageTlv list(rc, USER_MESSAGE_INFO);
        EXPECT_EQ(0, list.AddMessage("first ", false));
        EXPECT_EQ(0, list.AddMessage("second", false));
        // Three announced, two present.
        EXPECT_EQ(0, list.AddAttribute(CUserMessageTlv::ATTR_MESSAGE_COUNT, 3));
        agent.Send(list);
        // Two arguments announced, one present.
        CUserMessageTlv withArgs(rc, USER_MESSAGE_INFO);
        AddText(withArgs, CUserMessageTlv::ATTR_MESSAGE_TEXT, "Host %s is %s");
        EXPECT_EQ(0, withArgs.AddAttribute(CUserMessageTlv::ATTR_ARGUMENT_COUNT, 2));
        AddText(withArgs, CUserMessageTlv::ATTR_MESSAGE_ARG, "gw");
        agent.Send(withArgs);
        SendUserMessage(agent, 3, "last");
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        FrontClient client;
        ASSERT_TRUE(client.AttachAndSettle());
        agent.Go();
        ASSERT_TRUE(client.PumpUntilLine("notice 3: last"));
        std::vector<std::string> lines = client.Since();
        const std::vector<std::string> expected = {
            "notice 3: ",
            "notice 0: error text",
            "notice 2: warning text",
            "notice 4: status text",
            "notice 3: first second(missing value)",
            "notice 3: Host gw is (missing value)",
            "notice 3: last",
        };
        EXPECT_EQ(expected, lines);
        client.detach();
        EXPECT_EQ("", agent.Finish());
    });
}

// Local-LAN questions are answered from the effective preference, not
// always with yes.
TEST_F(AgentHandlersTest, LocalLanAnswerFollowsThePreference)
{
    struct Case {
        const char* userFile;
        int expected;
    } cases[] = {
        {"<LocalLanAccess>true</LocalLanAccess>", 1},
        {"<LocalLanAccess>false</LocalLanAccess>", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userFile);
        WriteUserPreferences(c.userFile);
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            ScriptAttach(agent);
            long rc = 0;
            CLocalLAN question(rc, CIpcResponseInfo::MainCallbackToken());
            EXPECT_EQ(0, rc);
            agent.Send(question).Expect(MESSAGE_ID_LOCAL_LAN, [&](const CIpcMessage& frame) {
                int flag = LocalLanFlag(frame);
                return flag == c.expected ? std::string() : "flag " + std::to_string(flag);
            });
            agent.Checkpoint("answered");
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            FrontClient client;
            ASSERT_TRUE(client.AttachAndSettle());
            agent.Go();
            EXPECT_TRUE(client.PumpUntil([&] { return agent.Reached("answered"); }));
            client.detach();
            EXPECT_EQ("", agent.Finish());
        });
    }
}

// Statistics before session information update only the mirror; once the
// session is known they reach StatsCB, and the session's host is published.
TEST_F(AgentHandlersTest, StatisticsWaitForSessionInformation)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptAttach(agent, STATE_CONNECTED);
        long rc = 0;
        CStatisticsTlv statistics(rc);
        EXPECT_EQ(0, rc);
        CSessionInfoTlv info(rc);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(0, info.setSGHostName("gw.example.com"));
        agent.Send(statistics);
        SendUserMessage(agent, 3, "after statistics");
        agent.WaitForGo().Send(info).Send(statistics);
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        FrontClient client;
        ASSERT_TRUE(client.AttachAndSettle());
        // The first state message's management-tunnel state was delivered.
        const size_t before = client.Stats().size();
        agent.Go();
        ASSERT_TRUE(client.PumpUntilLine("notice 3: after statistics"));
        EXPECT_EQ(before, client.Stats().size());
        agent.Go();
        ASSERT_TRUE(client.PumpUntil([&] { return client.Stats().size() > before; }));
        EXPECT_TRUE(client.PumpUntilLine("host: gw.example.com"));
        client.detach();
        EXPECT_EQ("", agent.Finish());
    });
}

// The session's external logout address may carry a token in its query: at
// the single-sign-on component's verbose level it is logged masked.
TEST_F(AgentHandlersTest, SessionLogoutAddressIsLoggedWithoutItsQuery)
{
    ASSERT_TRUE(WriteVerboseLogConfig(R"({"vpn_saml": 1})"));
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptAttach(agent, STATE_CONNECTED);
        long rc = 0;
        CSessionInfoTlv info(rc);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(0, info.setSGHostName("gw.example.com"));
        EXPECT_EQ(0, info.SetExternalSSOLogoutUrl("https://gw.example.com/logout?t=L0G0UT-T0KEN"));
        agent.Send(info);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        FrontClient client;
        ASSERT_TRUE(client.AttachAndSettle());
        agent.Go();
        EXPECT_TRUE(client.PumpUntilLine("host: gw.example.com"));
        client.detach();
        EXPECT_EQ("", agent.Finish());
        EXPECT_FALSE(log.logger().Contains("L0G0UT-T0KEN"));
        EXPECT_TRUE(log.logger().Contains("url=https://gw.example.com/logout?****"));
    });
}

// Termination orders: "service stopped" exits at once with status 0; any
// other reason shows its text, then exits after the agent's delay with the
// reason's status.
TEST_F(AgentHandlersTest, TerminationOrders)
{
    struct Case {
        CTerminateTlv::REASON_CODE reason;
        unsigned long delayMs;
        std::vector<std::string> expected;
    } cases[] = {
        {CTerminateTlv::REASON_SERVICE_STOPPED, 5000, {"exit 0: Exiting.  Service was stopped."}},
        {CTerminateTlv::REASON_START_BEFORE_LOGON_BYPASSED,
         200,
         {"notice 3: Exiting. Bypassing start before logon.",
          "exit 100001: Exiting. Bypassing start before logon."}},
        {CTerminateTlv::REASON_UNSPECIFIED, 0, {"exit 0: Exiting. Unspecified reason."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.back());
        IN_NAMESPACE([&] {
            peers::StandInAgent agent;
            ScriptAttach(agent);
            long rc = 0;
            CTerminateTlv terminate(rc);
            EXPECT_EQ(0, terminate.SetReasonCode(c.reason));
            EXPECT_EQ(0, terminate.SetDelayLimit(c.delayMs));
            agent.Send(terminate);
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            FrontClient client;
            ASSERT_TRUE(client.AttachAndSettle());
            agent.Go();
            ASSERT_TRUE(client.PumpUntilLine(c.expected.back()));
            EXPECT_EQ(c.expected, client.Since());
            client.detach();
            agent.Finish();
        });
    }
}

// State messages: transitions the agent must never report are logged and
// not mirrored; a repeat outside Connected and Reconnecting changes nothing.
TEST_F(AgentHandlersTest, StateTransitions)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptAttach(agent, STATE_CONNECTED);
        for (STATE state : {STATE_CONNECTING, STATE_AUTHENTICATING, STATE_DISCONNECTING, STATE_DISCONNECTING,
                            STATE_DISCONNECTED, STATE_DISCONNECTING}) {
            SendState(agent, state);
        }
        SendUserMessage(agent, 3, "done");
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        FrontClient client;
        ASSERT_TRUE(client.AttachAndSettle());
        agent.Go();
        ASSERT_TRUE(client.PumpUntilLine("notice 3: done"));
        std::vector<std::string> states;
        for (const std::string& line : client.Lines()) {
            if (line.compare(0, 6, "state ") == 0) {
                states.push_back(line.substr(0, 7));
            }
        }
        EXPECT_EQ((std::vector<std::string>{"state 1", "state 3", "state 4"}), states);
        EXPECT_TRUE(log.logger().Contains("Bad state transition detected.  Current state: Connected"));
        EXPECT_TRUE(log.logger().Contains("Bad state transition detected.  Current state: Disconnected"));
        client.detach();
        EXPECT_EQ("", agent.Finish());
    });
}

// Acknowledgements: a failed start is shown and ends in Disconnected; a
// failed preference update is shown; a good one changes nothing.
TEST_F(AgentHandlersTest, FailedAcknowledgementsAreShown)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptAttach(agent, STATE_CONNECTING);
        long rc = 0;
        CAcknowledge good(rc, MESSAGE_ID_ACK_PREFERENCE_UPDATE, nullptr);
        EXPECT_EQ(0, good.setAckValue(0));
        CAcknowledge preferences(rc, MESSAGE_ID_ACK_PREFERENCE_UPDATE, nullptr);
        EXPECT_EQ(0, preferences.setAckValue(5));
        CAcknowledge start(rc, MESSAGE_ID_ACK_START_PARAMETERS, nullptr);
        EXPECT_EQ(0, start.setAckValue(-1));
        agent.Send(good).Send(preferences).Send(start);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        FrontClient client;
        ASSERT_TRUE(client.AttachAndSettle());
        agent.Go();
        ASSERT_TRUE(client.PumpUntilLine("notice 3: VPN session ended."));
        // Queued states reach the client ahead of queued notices, so only
        // the notices' own order is fixed.
        std::vector<std::string> lines = client.Since();
        std::vector<std::string> notices;
        for (const std::string& line : lines) {
            if (line.compare(0, 8, "notice 0") == 0) {
                notices.push_back(line);
            }
        }
        EXPECT_EQ((std::vector<std::string>{"notice 0: Failed to update preferences.",
                                            "notice 0: Error initiating VPN session."}),
                  notices);
        EXPECT_TRUE(client.HasLine("state 4: Disconnected"));
        client.detach();
        EXPECT_EQ("", agent.Finish());
    });
}

// A proxy request becomes a prompt (NTLM only without a realm); the user's
// answer goes back to the agent encrypted under the session key.
TEST_F(AgentHandlersTest, ProxyRequestPromptsAndAnswersEncrypted)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptAttach(agent);
        long rc = 0;
        CProxyAuthentication request(rc, CIpcResponseInfo::MainCallbackToken());
        EXPECT_EQ(0, request.SetServerName("proxy.example.com"));
        EXPECT_EQ(0, request.SetScheme("NTLM"));
        agent.Send(request).Expect(MESSAGE_ID_PROXY_AUTHENTICATION, [](const CIpcMessage& frame) {
            long parsed = 0;
            CProxyAuthentication reply(parsed, frame);
            unsigned char password[1024];
            unsigned int length = sizeof(password);
            if (parsed != 0 || reply.GetEnPassword(password, length) != 0) {
                return std::string("no encrypted password");
            }
            std::string bytes(reinterpret_cast<const char*>(password), length);
            return bytes.find("secret") == std::string::npos && length != 0
                       ? std::string()
                       : std::string("the password went out in clear");
        });
        agent.Checkpoint("answered");
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        FrontClient client;
        client.m_answer = [](ConnectPromptInfo& prompt) {
            for (const char* name : {"proxyuser", "proxypswd", "proxyauthority"}) {
                PromptEntry* entry = prompt.getPromptEntry(name);
                ASSERT_NE(nullptr, entry) << name << ": an NTLM prompt asks for user, password and domain";
                entry->setValue(std::string(name) == "proxypswd" ? "secret" : "corp");
            }
        };
        ASSERT_TRUE(client.AttachAndSettle());
        agent.Go();
        ASSERT_TRUE(client.PumpUntil([&] { return !client.Prompts().empty(); }));
        EXPECT_TRUE(client.Prompts().back().isAgentRequest());
        client.UserSubmit();
        EXPECT_TRUE(client.PumpUntil([&] { return agent.Reached("answered"); }));
        client.detach();
        EXPECT_EQ("", agent.Finish());
    });
}

// The agent's proxy screen is no connect request's: shown while a request
// is live, it carries no request's number (0), not the live one's, and its
// answer goes to the agent. Stamped with the latest request's number, it
// read as the screen of a request whose road never showed it.
TEST_F(AgentHandlersTest, TheAgentsProxyScreenIsNoRequestsWhileOneIsLive)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        ScriptAttach(agent);
        agent.Send(*AgentAsksForProxy("proxy.example.com:3128"))
            .Expect(MESSAGE_ID_PROXY_AUTHENTICATION, peers::StandInAgent::ProxyAnswerWithUser("proxy-user"))
            .Checkpoint("answered");
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        FrontClient client;
        client.m_answer = [](ConnectPromptInfo& prompt) {
            for (const char* name : {"proxyuser", "proxypswd"}) {
                PromptEntry* entry = prompt.getPromptEntry(name);
                ASSERT_NE(nullptr, entry) << name;
                entry->setValue(std::string(name) == "proxyuser" ? "proxy-user" : "secret");
            }
        };
        ASSERT_TRUE(client.AttachAndSettle());
        ConnectMgr& mgr = *client.getConnectMgr();
        // A connect request live, its road not yet run.
        RoadRequest live;
        TakenConnectRequest taken = mgr.takeConnectRequest("Gateway", false, live);
        ASSERT_TRUE(taken);
        ASSERT_NE(0u, live.number());
        agent.Go();
        ASSERT_TRUE(client.PumpUntil([&] { return !client.Prompts().empty(); })) << agent.Finish();
        const ConnectPromptInfo shown = client.Prompts().back();
        EXPECT_TRUE(shown.isAgentRequest());
        EXPECT_EQ(0u, shown.getConnectRequestNumber());
        client.UserSubmit();
        EXPECT_TRUE(client.PumpUntil([&] { return agent.Reached("answered"); }));
        CertSsoTestAccess::setConnectRequestActive(mgr, false);
        client.detach();
        EXPECT_EQ("", agent.Finish());
    });
}

}  // namespace
