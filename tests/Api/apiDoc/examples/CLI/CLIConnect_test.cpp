// connect and showGroups end to end: the real vpncli binary logs in to the
// stand-in gateway (HTTPS on 127.0.0.1:443 in the test's network namespace)
// and hands the tunnel to the stand-in agent, which reports it up; some
// runs reach the gateway through the NTLM proxy the agent names. The
// gateway's CA is trusted through the user's certificate folder, except
// where a test leaves it out.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CliRun.h"
#include "Common/TLV/StateTlv.h"
#include "peers/NtlmProxyPeer.h"
#include "peers/StandInAgent.h"
#include "peers/StandInAgentIkev2.h"
#include "peers/StandInGateway.h"
#include "support/Namespace.h"
#include "support/ScopedEnv.h"

namespace {

// A login screen; a further field given asks for more than user name,
// password and group.
std::string LoginForm(const std::string& message, const std::string& further = "")
{
    return peers::ConfigAuthDocument("auth-request",
                                     "<auth id=\"main\"><message>" + message +
                                         "</message><form method=\"post\" action=\"/\">"
                                         "<input type=\"text\" name=\"username\" label=\"Username:\"/>"
                                         "<input type=\"password\" name=\"password\" label=\"Password:\"/>" +
                                         further +
                                         "<select name=\"group_list\" label=\"GROUP:\"><option>Staff</option>"
                                         "<option>Contractors</option></select></form></auth>");
}

// A first screen of only a group list: "Staff" and the name given.
std::string GroupForm(const std::string& name)
{
    const std::string list = "<select name=\"group_list\" label=\"GROUP:\"><option>Staff</option><option>" +
                             name + "</option></select>";
    return peers::ConfigAuthDocument(
        "auth-request", "<auth id=\"main\"><form method=\"post\" action=\"/\">" + list + "</form></auth>");
}

const std::string kLogin = LoginForm("Please enter your username and password.");
const std::string kLoginFailed = LoginForm("Login failed.");
const char kAnswerField[] = "<input type=\"text\" name=\"answer\" label=\"Answer:\"/>";

std::string Complete(const std::string& auth)
{
    return peers::ConfigAuthDocument(
        "complete", "<auth id=\"success\">" + auth +
                        "</auth><session-token>TOKEN-1</session-token>"
                        "<config client=\"vpn\" type=\"private\"><vpn-base-config>"
                        "<server-cert-hash>00</server-cert-hash></vpn-base-config></config>");
}

const std::string kDenied = peers::ConfigAuthDocument("complete", "<error id=\"13\">Login denied.</error>");

peers::GatewayReply Answer(const std::string& document) { return peers::GatewayReply::ConfigAuth(document); }

std::string ReadAll(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Inside the isolated child: the scratch install root with a profile naming
// the gateway, the downloader bypassed by local policy, and (when trusted)
// the gateway's CA in the user's certificate folder.
void GatewaySetup(peers::GatewayPki& pki, bool trusted)
{
    clitest::ScratchInstallRootAndHome();
    ASSERT_EQ("", peers::MakeGatewayPki("/root", "127.0.0.1", pki));
    if (trusted) {
        ASSERT_EQ(0, system("mkdir -p /root/.velmora/certificates/ca"));
        clitest::WriteFile("/root/.velmora/certificates/ca/ca.pem", ReadAll(pki.caCert));
    }
    clitest::WriteFile(
        "/opt/velmora/keystrand/KeystrandLocalPolicy.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandLocalPolicy qzversion=\"5.0\">\n"
        "<BypassDownloader>true</BypassDownloader>\n</KeystrandLocalPolicy>\n");
    clitest::WriteFile("/opt/velmora/keystrand/profile/corp.xml",
                       "<?xml version=\"1.0\"?>\n<Profile><ServerList><HostEntry><HostName>Corp</HostName>"
                       "<HostAddress>127.0.0.1</HostAddress></HostEntry></ServerList></Profile>\n");
}

// What the stand-in agent does in an attempt that reaches the gateway.
enum class AgentPart
{
    // It allows the host, hears the start parameters and reports the
    // tunnel up.
    TunnelUp,
    // As TunnelUp; then it hears a disconnect and reports the tunnel down.
    TunnelUpThenDown,
    // As TunnelUpThenDown, but it never reports the tunnel down.
    TunnelUpThenSilent,
    // It allows the host and hears that the attempt was cancelled.
    Cancelled,
    // It allows the host (through the proxy the row names, if any) and
    // hears nothing more: the run ends at a screen.
    EndsAtAScreen,
    // The tunnel is up before the run, and the run's attempt is refused
    // before the host reaches the agent.
    UpBefore,
    // It leaves the attempt's connect-host notice unanswered and reports a
    // tunnel of its own.
    TunnelOfItsOwn,
};

std::unique_ptr<CStateTlv> StateMessage(STATE state)
{
    long rc = 0;
    auto message = std::make_unique<CStateTlv>(rc);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, message->setSessionState(state));
    return message;
}

// The agent's part of the attempt, and at the end its word on the tunnel:
// up while it reported it up (before the run too), down once a client
// asked for a disconnect, answered or not. Its script fails when that is
// not the row's.
void AgentFor(peers::StandInAgent& agent, AgentPart part, const std::string& proxy, bool upAtEnd)
{
    // Shared by the steps, which all run in the agent's process.
    auto up = std::make_shared<bool>(part == AgentPart::UpBefore);
    auto mark = [up](bool value) {
        return [up, value](peers::StandInAgentSession&) {
            *up = value;
            return std::string();
        };
    };
    agent.ExpectClient(0x111D).ExchangeKey().AnswerState(*up ? STATE_CONNECTED : STATE_DISCONNECTED);
    if (part == AgentPart::TunnelOfItsOwn) {
        agent.Expect(MESSAGE_ID_PRETUNNEL_CONNECT_HOST)
            .Send(*StateMessage(STATE_CONNECTED))
            .Do("its own tunnel is up", mark(true));
    } else if (part != AgentPart::UpBefore) {
        peers::StandInAgentSession::ConnectHostAnswer host;
        host.primaryAddress = "127.0.0.1";
        host.proxyString = proxy;
        agent.AnswerConnectHost(host);
    }
    if (part == AgentPart::TunnelUp || part == AgentPart::TunnelUpThenDown ||
        part == AgentPart::TunnelUpThenSilent) {
        agent.Expect(MESSAGE_ID_START_PARAMETERS, peers::StandInAgent::StartParametersWithToken("TOKEN-1"))
            .Send(*StateMessage(STATE_CONNECTED))
            .Do("the tunnel is up", mark(true));
    }
    if (part == AgentPart::TunnelUpThenDown || part == AgentPart::TunnelUpThenSilent) {
        agent.Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT).Do("the tunnel is down", mark(false));
    }
    if (part == AgentPart::TunnelUpThenDown) {
        agent.Send(*StateMessage(STATE_DISCONNECTING)).Send(*StateMessage(STATE_DISCONNECTED));
    }
    if (part == AgentPart::Cancelled) {
        agent.Expect(MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED);
    }
    agent.ExpectClientGone().Do("the tunnel at the end", [up, upAtEnd](peers::StandInAgentSession& session) {
        if (session.Holds(MESSAGE_ID_SESSION_CMD_DISCONNECT)) {
            *up = false;
        }
        if (*up == upAtEnd) {
            return std::string();
        }
        return std::string(*up ? "the tunnel is up at the end" : "the tunnel is down at the end");
    });
}

const char kPrompt[] = "User Message: Please enter your username and password.\n";
const char kReady[] = "Notice (Info): Ready to connect.\nNotice (Info): Contacting 127.0.0.1.\n";
const char kConnectedStates[] =
    "Current State (4): Disconnected\nCurrent State (0): Connecting\nCurrent State (1): Connected\n";
const char kFailedStates[] = "Current State (4): Disconnected\n";
// The NTLM proxy the agent names in the proxy rows; vpncli has none of the
// credentials it asks for.
const char kProxy[] = "127.0.0.1:8888";
const char kProxyScreen[] = "User Message: Please enter the requested proxy credentials.\n";

// Inside the isolated child: the scratch install root with a profile naming
// one IKEv2 host, "ipsec-gw", whose authentication the agent relays.
void Ikev2Setup()
{
    clitest::ScratchInstallRootAndHome();
    clitest::WriteFile("/opt/velmora/keystrand/profile/corp.xml",
                       "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization/><ServerList><HostEntry>"
                       "<HostName>ipsec-gw</HostName><HostAddress>ipsec.example</HostAddress>"
                       "<PrimaryProtocol>IPsec</PrimaryProtocol></HostEntry></ServerList></Profile>\n");
}

// The text's last characters, as many as the given text has (or all):
// compared with that text, whether the one ends with the other.
std::string TailAsLong(const std::string& text, const std::string& as)
{
    return text.substr(text.size() - std::min(text.size(), as.size()));
}

// The same state can be reported twice in a row (the attach's and the
// attempt's Disconnected; the agent's Connected and the one that ends the
// tunnel wait), and whether the second is printed before the program ends
// depends on timing: runs of one state count once.
std::string StateRuns(const std::string& out) { return clitest::Runs(clitest::StateLines(out)); }

// The lines but the states, with each run of the client's notice of a
// Disconnecting state counted once: it comes with each time that state is
// printed, and the client's own Disconnecting on its request and the
// agent's may both be.
std::string OtherLinesOneDisconnectNotice(const std::string& out)
{
    const std::string notice = "Notice (Info): Disconnect in progress, please wait...\n";
    std::string lines = clitest::OtherLines(out);
    for (size_t at = lines.find(notice + notice); at != std::string::npos; at = lines.find(notice + notice)) {
        lines.erase(at, notice.size());
    }
    return lines;
}

}  // namespace

// The gateway's dialogue, the lines printed, the exit status, the requests
// the proxy saw and the tunnel at the end, as the agent tells, for each way
// an attempt can go. The API hands a batch of events over states first, so
// the state lines are compared apart from the rest (each in its order).
TEST(CommandLineConnect, DialoguesWithTheGateway)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> replies;  // to the client's posts, in order
        bool trusted;
        AgentPart agent;
        std::string states;
        std::string rest;
        int status;
        size_t posts;
        bool upAtEnd;  // the tunnel, as the agent tells once the program is gone
        // The requests the NTLM proxy saw; 0: the agent names no proxy.
        size_t proxyRequests = 0;
        // The gateway answers every post after the others with the last reply.
        bool lastReplyRepeats = false;
    };
    // A login screen holding a message, answered, and the tunnel up: the
    // message as the terminal shows it, before the session's notice.
    const auto messageShown = [](const char* what, const std::string& message, const std::string& shown) {
        return Case{
            what,
            {"connect", "127.0.0.1", "alice", "pw"},
            {LoginForm(message), Complete("")},
            true,
            AgentPart::TunnelUp,
            kConnectedStates,
            std::string(kReady) + "User Message: " + shown + "\nNotice (Info): Establishing VPN session...\n",
            0,
            2,
            true};
    };
    // The agent names the NTLM proxy, which asks twice for credentials
    // vpncli was not given: the run ends the same for each command.
    const auto proxyAsksAgain = [](const char* what, std::vector<std::string> arguments) {
        return Case{what,
                    std::move(arguments),
                    {},
                    true,
                    AgentPart::EndsAtAScreen,
                    kFailedStates,
                    std::string(kReady) + kProxyScreen + kProxyScreen +
                        "The proxy asks again for credentials, which vpncli was not given.\n",
                    1,
                    0,
                    false,
                    2};
    };
    // The gateway answers every post with a first screen of only a group
    // list: the run answers it three times and gives up.
    const auto groupListAgainAndAgain = [](const char* what, std::vector<std::string> arguments) {
        const std::string screen = "User Message: \n";
        return Case{what,
                    std::move(arguments),
                    {GroupForm("Contractors")},
                    true,
                    AgentPart::EndsAtAScreen,
                    kFailedStates,
                    std::string(kReady) + screen + screen + screen + screen +
                        "The gateway refused the login three times; vpncli gives up.\n",
                    1,
                    4,
                    false,
                    0,
                    true};
    };
    const Case cases[] = {
        {"login with user name, password and group",
         {"connect", "127.0.0.1", "alice", "pw", "Staff"},
         {kLogin, Complete("<message>Welcome.</message>")},
         true,
         AgentPart::TunnelUp,
         kConnectedStates,
         std::string(kReady) + kPrompt + "Notice (Info): Establishing VPN session...\n",
         0,
         2,
         true},
        {"wrong password, then right",
         {"connect", "127.0.0.1", "alice", "pw"},
         {kLogin, kLoginFailed, Complete("")},
         true,
         AgentPart::TunnelUp,
         kConnectedStates,
         std::string(kReady) + kPrompt +
             "User Message: Login failed.\nNotice (Info): Establishing VPN session...\n",
         0,
         3,
         true},
        {"banner accepted without being shown",
         {"connect", "127.0.0.1", "alice", "pw"},
         {kLogin, Complete("<banner>Authorised use only.</banner>")},
         true,
         AgentPart::TunnelUp,
         kConnectedStates,
         std::string(kReady) + kPrompt + "Notice (Info): Please respond to banner.\n" +
             "Notice (Info): Establishing VPN session...\n",
         0,
         2,
         true},
        // The gateway's texts reach the terminal as text: a C1 escape, a
        // carriage return and DEL are shown as "?".
        messageShown("gateway message holding control characters",
                     "Hello\xc2\x9b"
                     "2J&#13;\x7f there",
                     "Hello?2J?? there"),
        // A line break inside one text starts an indented line, so the
        // gateway cannot print a line of the program's own form.
        messageShown("gateway message holding a state line of its own",
                     "Hello&#10;Current State (1): Connected", "Hello\n  Current State (1): Connected"),
        // A tab after the indent would draw the further line as one of the
        // program's own list items ("\n\t"): a tab is shown as "?".
        messageShown("gateway message holding a tab after a line break", "Hello&#10;&#9;Admins&#9;now",
                     "Hello\n  ?Admins?now"),
        // A further line's blanks would take its text on to where the
        // program's list items start (column 8, after "\n\t"): they go,
        // and so do Unicode's other blanks (U+3000, U+00A0, U+2800) and
        // the characters drawn as nothing (U+200B).
        messageShown("gateway message whose further lines start with blanks",
                     "Hello&#10;      Admins&#10;\xe3\x80\x80\xe3\x80\x80\xe3\x80\x80Staff&#10;"
                     "\xc2\xa0\xe2\x80\x8b\xe2\xa0\x80 now  and then",
                     "Hello\n  Admins\n  Staff\n  now  and then"),
        // Marks and format characters drawn as nothing (U+0301, U+FE0F,
        // U+E0020, U+17B5, U+180B, U+206A) go from a further line's start
        // too.
        messageShown(
            "gateway message whose further lines start with marks and format characters",
            "Hello&#10;\xcc\x81      Admins&#10;\xef\xb8\x8f      Admins&#10;"
            "\xf3\xa0\x80\xa0      Admins&#10;\xe1\x9e\xb5      Admins&#10;\xe1\xa0\x8b      Admins&#10;"
            "\xe2\x81\xaa      Admins",
            "Hello\n  Admins\n  Admins\n  Admins\n  Admins\n  Admins\n  Admins"),
        // Blanks that fill the rest of an 80-column row ("User Message: "
        // and 61) would put the text after them at the next row's column 0,
        // as a line of the program's own: they are one blank.
        messageShown("gateway message padded to the end of the row",
                     "Hello" + std::string(61, ' ') + "Current State (1): Connected",
                     "Hello Current State (1): Connected"),
        // The bidirectional format characters (U+061C, U+200E, U+200F,
        // U+202A to U+202E, U+2066 to U+2069) would reorder the line: "?".
        // Their neighbours U+061B and U+2065 pass; U+202F, a space, is shown
        // as the blank.
        messageShown("gateway message holding bidirectional format characters",
                     "x\xd8\x9b"
                     "y\xd8\x9c"
                     "a\xe2\x80\x8e"
                     "b\xe2\x80\x8f"
                     "c\xe2\x80\xaa"
                     "d\xe2\x80\xae"
                     "e\xe2\x80\xaf"
                     "f\xe2\x81\xa5"
                     "g\xe2\x81\xa6"
                     "h\xe2\x81\xa9"
                     "i",
                     "x\xd8\x9b"
                     "y?a?b?c?d?e f\xe2\x81\xa5"
                     "g?h?i"),
        // A gateway that logs in without a screen has no group list: the
        // attempt goes on to the tunnel, which showGroups takes down again
        // (it was asked for a list, not a tunnel), and the run fails.
        {"showGroups of a gateway that logs in without a screen",
         {"showGroups", "127.0.0.1"},
         {Complete("")},
         true,
         AgentPart::TunnelUpThenDown,
         std::string(kConnectedStates) +
             "Current State (3): Disconnecting\nCurrent State (4): Disconnected\n",
         std::string(kReady) + "Notice (Info): Establishing VPN session...\n" +
             "The gateway showed no group list; the tunnel it brought up is taken down.\n" +
             "Notice (Info): Disconnect in progress, please wait...\nNotice (Info): Ready to connect.\n",
         1,
         1,
         false},
        // The agent takes the disconnect and never reports: the run ends on
        // the disconnection's limit, saying so.
        {"showGroups of a gateway that logs in without a screen, the agent silent after the disconnect",
         {"showGroups", "127.0.0.1"},
         {Complete("")},
         true,
         AgentPart::TunnelUpThenSilent,
         std::string(kConnectedStates) + "Current State (3): Disconnecting\n",
         std::string(kReady) + "Notice (Info): Establishing VPN session...\n" +
             "The gateway showed no group list; the tunnel it brought up is taken down.\n" +
             "Notice (Info): Disconnect in progress, please wait...\n" +
             "The VPN service did not report the disconnection in time.\n",
         1,
         1,
         false},
        // A tunnel up before the run is not the run's to take down: the
        // attempt is refused (its host is not published, so no notice
        // names it as connected), and the tunnel stays.
        {"showGroups with the tunnel up before the run",
         {"showGroups", "127.0.0.1"},
         {},
         true,
         AgentPart::UpBefore,
         "Current State (1): Connected\n",
         "The connection could not be started.\n",
         1,
         0,
         true},
        // The gateway's first screen holds no group list: the run says
        // which screen came and fails, rather than print nothing.
        {"showGroups of a gateway whose first screen holds no group list",
         {"showGroups", "127.0.0.1"},
         {peers::ConfigAuthDocument("auth-request",
                                    "<auth id=\"main\"><message>Please enter your password.</message>"
                                    "<form method=\"post\" action=\"/\"><input type=\"password\" "
                                    "name=\"password\" label=\"Password:\"/></form></auth>")},
         true,
         AgentPart::EndsAtAScreen,
         kFailedStates,
         std::string(kReady) +
             "User Message: Please enter your password.\nThe gateway's first screen holds no group list.\n",
         1,
         1,
         false},
        // A proxy asks for credentials vpncli was not given. Its screen is
        // answered as shown once (stored credentials may fill it); when it
        // comes back the run says so and fails, where it answered it
        // hundreds of times until its limit (connect) or ended with status
        // 0 and no list (showGroups).
        proxyAsksAgain("connect through a proxy that asks for credentials",
                       {"connect", "127.0.0.1", "alice", "pw"}),
        proxyAsksAgain("showGroups through a proxy that asks for credentials", {"showGroups", "127.0.0.1"}),
        // A field vpncli has no value for: the screen is answered once
        // with it empty, and when the gateway asks again the run fails.
        {"login screen with a field vpncli has no value for",
         {"connect", "127.0.0.1", "alice", "pw"},
         {LoginForm("Please enter your username and password.", kAnswerField),
          LoginForm("Login failed.", kAnswerField)},
         true,
         AgentPart::EndsAtAScreen,
         kFailedStates,
         std::string(kReady) + kPrompt +
             "User Message: Login failed.\nThe gateway asks again for \"answer\", which vpncli was not given.\n",
         1,
         2,
         false},
        {"gateway rejects again and again, then ends the dialogue",
         {"connect", "127.0.0.1", "alice", "pw"},
         {kLogin, kLoginFailed, kLoginFailed, kDenied},
         true,
         AgentPart::Cancelled,
         kFailedStates,
         std::string(kReady) + kPrompt + "User Message: Login failed.\nUser Message: Login failed.\n" +
             "Notice (Error): Login denied.\nUser Message: Login denied.\n",
         1,
         4,
         false},
        // A gateway that refuses every login with the same form gets the
        // password three times: the fourth time it asks, the run says the
        // login was refused and fails, where it posted the password hundreds
        // of times until its limit.
        {"gateway refuses every login with the same form",
         {"connect", "127.0.0.1", "alice", "pw"},
         {kLogin, kLoginFailed},
         true,
         AgentPart::EndsAtAScreen,
         kFailedStates,
         std::string(kReady) + kPrompt +
             "User Message: Login failed.\nUser Message: Login failed.\nUser Message: Login failed.\n" +
             "The gateway refused the login three times; vpncli gives up.\n",
         1,
         4,
         false,
         0,
         true},
        // A gateway that answers every post with a group list alone gets it
        // three times too, with the group given or not: the fourth time,
        // the run says the login was refused and fails, where it posted the
        // list until its limit, some forty times a second.
        groupListAgainAndAgain("gateway answers every post with a group list alone, group given",
                               {"connect", "127.0.0.1", "alice", "pw", "Contractors"}),
        groupListAgainAndAgain("gateway answers every post with a group list alone, no group given",
                               {"connect", "127.0.0.1", "alice", "pw"}),
        // A gateway that lets the third answer in keeps its tunnel.
        {"gateway shows a group list alone three times, then lets the login in",
         {"connect", "127.0.0.1", "alice", "pw"},
         {GroupForm("Contractors"), GroupForm("Contractors"), GroupForm("Contractors"), Complete("")},
         true,
         AgentPart::TunnelUp,
         kConnectedStates,
         std::string(kReady) + "User Message: \nUser Message: \nUser Message: \n" +
             "Notice (Info): Establishing VPN session...\n",
         0,
         4,
         true},
        // The agent reports a tunnel while the attempt's connect-host notice
        // waits for its answer: the attempt brought up no tunnel, so that one
        // is left up, and the run fails.
        {"showGroups while the agent brings up a tunnel of its own",
         {"showGroups", "127.0.0.1"},
         {},
         true,
         AgentPart::TunnelOfItsOwn,
         "Current State (4): Disconnected\nCurrent State (1): Connected\n",
         std::string(kReady) +
             "The VPN service reported a tunnel this command did not bring up; it is left up.\n",
         1,
         0,
         true},
        {"untrusted gateway certificate refused",
         {"connect", "127.0.0.1", "alice", "pw"},
         {},
         false,
         AgentPart::Cancelled,
         kFailedStates,
         std::string(kReady) + "Notice (Warn): Connection attempt has failed.\n",
         1,
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RUN_ISOLATED(testns::Options(), [&] {
            // Only the silent agent's row ends on a limit, the disconnection's;
            // the shorter tunnel limit only bounds a run gone wrong (a screen
            // answered again and again).
            ScopedEnv env;
            env.Set("VPNCLI_TEST_TUNNEL_MS", "20000");
            env.Set("VPNCLI_TEST_DISCONNECT_MS", "3000");
            peers::GatewayPki pki;
            GatewaySetup(pki, c.trusted);
            peers::StandInGateway::Options on443;
            on443.port = 443;
            peers::StandInGateway gateway(pki, on443);
            for (size_t i = 0; i < c.replies.size(); ++i) {
                const bool repeats = c.lastReplyRepeats && i + 1 == c.replies.size();
                gateway.On("POST", "/", Answer(c.replies[i]).Times(repeats ? 0 : 1));
            }
            ASSERT_TRUE(gateway.Start()) << gateway.Finish();
            peers::StandInAgent agent;
            AgentFor(agent, c.agent, c.proxyRequests > 0 ? kProxy : "", c.upAtEnd);
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            peers::NtlmProxyPeer proxy;
            if (c.proxyRequests > 0) {
                ASSERT_TRUE(proxy.Start(8888, "px-user", "CORP", "px-secret")) << proxy.Err();
            }

            clitest::CliRun run = clitest::RunCli(c.arguments);
            EXPECT_EQ(c.states, StateRuns(run.out)) << run.out;
            EXPECT_EQ(c.rest, OtherLinesOneDisconnectNotice(run.out)) << run.out;
            EXPECT_EQ(c.status, run.status);
            EXPECT_EQ("", agent.Finish());
            if (c.proxyRequests > 0) {
                EXPECT_EQ(c.proxyRequests, proxy.Requests().size());
                proxy.Stop();
            }
            std::vector<peers::GatewayRequest> seen = gateway.Requests();
            EXPECT_EQ(c.posts, seen.size());
            // No run gives the gateway the password more than three times.
            EXPECT_GE(3, std::count_if(seen.begin(), seen.end(), [](const peers::GatewayRequest& request) {
                          return request.body.find("<password>pw</password>") != std::string::npos;
                      }));
            // The answer to a first login screen: the command's user name,
            // password and group.
            if (seen.size() >= 2 && c.replies.front().find("name=\"username\"") != std::string::npos) {
                const std::string& reply = seen[1].body;
                EXPECT_NE(std::string::npos, reply.find("<username>alice</username>")) << reply;
                EXPECT_NE(std::string::npos, reply.find("<password>pw</password>")) << reply;
                const std::string group =
                    c.arguments.size() == 5 ? "<group-select>Staff</group-select>" : "<group-select>";
                EXPECT_NE(std::string::npos, reply.find(group)) << reply;
            }
            EXPECT_EQ("", gateway.Finish());
        });
    }
}

// showGroups prints the gateway's first screen's group list and ends there;
// control characters in a group's name are shown as "?", a line break too.
TEST(CommandLineConnect, ShowGroupsPrintsTheGroupList)
{
    struct Case {
        const char* what;
        std::string form;
        std::string list;
    } cases[] = {
        {"plain names", kLogin, "Group List: \n\tContractors\n\tStaff\n"},
        {"names holding control characters",
         peers::ConfigAuthDocument("auth-request",
                                   "<auth id=\"main\"><form method=\"post\" action=\"/\">"
                                   "<select name=\"group_list\" label=\"GROUP:\"><option>Sta&#13;ff\xc2\x9b"
                                   "1m</option><option>Contr\x7f\xc2\x85</option></select></form></auth>"),
         "Group List: \n\tContr??\n\tSta?ff?1m\n"},
        // A line break in an item would start a line of its own: where its
        // blanks (or a tab) would take it, it passes for one more group.
        {"a name holding a line break and a tab", GroupForm("Contractors&#10;&#9;Admins"),
         "Group List: \n\tContractors??Admins\n\tStaff\n"},
        {"a name holding a line break and six blanks", GroupForm("Contractors&#10;      Admins"),
         "Group List: \n\tContractors? Admins\n\tStaff\n"},
        // "\tContractors" and 69 blanks fill an 80-column row: "Admins"
        // would start the next one at column 8, as a third group.
        {"a name padded to the end of the row", GroupForm("Contractors" + std::string(69, ' ') + "Admins"),
         "Group List: \n\tContractors Admins\n\tStaff\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RUN_ISOLATED(testns::Options(), [&] {
            peers::GatewayPki pki;
            GatewaySetup(pki, true);
            peers::StandInGateway::Options on443;
            on443.port = 443;
            peers::StandInGateway gateway(pki, on443);
            gateway.On("POST", "/", Answer(c.form));
            ASSERT_TRUE(gateway.Start()) << gateway.Finish();
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
            agent.AnswerConnectHost(true, "127.0.0.1").ExpectClientGone();
            ASSERT_TRUE(agent.Start()) << agent.Finish();

            clitest::CliRun run = clitest::RunCli({"showGroups", "127.0.0.1"});
            EXPECT_EQ("Current State (4): Disconnected\n", clitest::StateLines(run.out)) << run.out;
            EXPECT_EQ(std::string(kReady) + c.list, clitest::OtherLines(run.out));
            EXPECT_EQ(0, run.status);
            EXPECT_EQ("", agent.Finish());
            EXPECT_EQ(1u, gateway.Requests().size());
            EXPECT_EQ("", gateway.Finish());
        });
    }
}

// The agent takes the start parameters and never reports the tunnel up or
// down: the program ends after its tunnel limit (shortened for the test)
// with one line and status 1 instead of waiting for good.
TEST(CommandLineConnect, ATunnelThatNeverComesUpEndsTheRun)
{
    RUN_ISOLATED(testns::Options(), [] {
        ScopedEnv env;
        // The limit also bounds the gateway's dialogue before the first
        // Connecting, which a loaded sanitizer run took more than a second
        // over: long enough for that, short for the test.
        env.Set("VPNCLI_TEST_TUNNEL_MS", "5000");
        peers::GatewayPki pki;
        GatewaySetup(pki, true);
        peers::StandInGateway::Options on443;
        on443.port = 443;
        peers::StandInGateway gateway(pki, on443);
        gateway.On("POST", "/", Answer(kLogin));
        gateway.On("POST", "/", Answer(Complete("")));
        ASSERT_TRUE(gateway.Start()) << gateway.Finish();
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
        agent.AnswerConnectHost(true, "127.0.0.1").Expect(MESSAGE_ID_START_PARAMETERS).ExpectClientGone();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        clitest::CliRun run = clitest::RunCli({"connect", "127.0.0.1", "alice", "pw"});
        EXPECT_EQ("Current State (4): Disconnected\nCurrent State (0): Connecting\n", StateRuns(run.out))
            << run.out;
        EXPECT_EQ(std::string(kReady) + kPrompt + "Notice (Info): Establishing VPN session...\n" +
                      "The VPN service did not bring the tunnel up in time.\n",
                  clitest::OtherLines(run.out));
        EXPECT_EQ(1, run.status);
        EXPECT_EQ("", agent.Finish());
        EXPECT_EQ("", gateway.Finish());
    });
}

// An IKEv2 host whose agent never says Connecting. (a) The agent relays the
// gateway's single sign-on, which this program cannot run, takes the
// disconnect that follows and then says nothing: the library's bound on
// the agent's report (shortened here) ends the run with Disconnected. (b)
// The agent says nothing after the start parameters: the program's own
// limit, which starts with the request, ends the run. Either way the run
// ends by itself with status 1; before, it waited for good.
TEST(CommandLineConnect, ASilentAgentOnTheIkev2RoadEndsTheRun)
{
    struct Case {
        const char* what;
        bool refusal;  // else the agent is silent from the start parameters on
        const char* variable;  // the limit the test shortens
        const char* limit;
    } cases[] = {
        {"silent after the refused single sign-on", true, "VPNCLI_TEST_AGENT_END_MS", "300"},
        {"silent from the start", false, "VPNCLI_TEST_TUNNEL_MS", "5000"},
    };
    const std::string refusal = peers::ConfigAuthDocument(
        "auth-request", "<auth id=\"main\"><form><sso-v2-login>https://idp.example/login</sso-v2-login>"
                        "<sso-v2-browser-mode>external</sso-v2-browser-mode><input type=\"sso\" "
                        "name=\"sso-token\"/></form></auth>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RUN_ISOLATED(testns::Options(), [&] {
            ScopedEnv env;
            env.Set(c.variable, c.limit);
            Ikev2Setup();
            peers::StandInAgent agent;
            const std::unique_ptr<CStateTlv> authenticating = StateMessage(STATE_AUTHENTICATING);
            agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
            agent.AnswerConnectHost(true, "192.0.2.6");
            if (c.refusal) {
                agent.Expect(MESSAGE_ID_START_PARAMETERS)
                    .Send(*authenticating)
                    .Do("the refused single sign-on",
                        peers::ikev2::Request(USERAUTHTYPE_AGG_AUTH,
                                              [refusal](UserAuthenticationTlv& request) {
                                                  return request.SetAggAuthRequest(refusal);
                                              }))
                    .Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT);
            }
            agent.ExpectClientGone();
            ASSERT_TRUE(agent.Start()) << agent.Finish();

            clitest::CliRun run = clitest::RunCli({"connect", "ipsec-gw", "alice", "pw"});
            const bool timedOut = run.out.find("did not bring the tunnel up in time") != std::string::npos;
            EXPECT_EQ(!c.refusal, timedOut) << run.out;
            if (c.refusal) {
                EXPECT_NE(std::string::npos, run.out.find("not supported in Keystrand CLI.")) << run.out;
                const std::string states = clitest::StateLines(run.out);
                const std::string last = "Current State (4): Disconnected\n";
                EXPECT_EQ(last, TailAsLong(states, last)) << run.out;
            }
            EXPECT_EQ(std::string::npos, run.out.find("Connecting")) << run.out;
            EXPECT_EQ(1, run.status) << run.out;
            EXPECT_EQ("", agent.Finish());
        });
    }
}

// Every command against an agent that goes silent at each step the command
// reaches, on the IKEv2 road, where the agent carries the whole attempt
// (the group list too). No run waits for good: each ends by itself, with
// the status the README gives, on the line of the limit that ended it or
// of the answer it came for. The limit a row's silence meets is shortened
// for the test, so that no row waits out a whole limit.
TEST(CommandLineConnect, EveryCommandEndsAgainstAnAgentGoneSilent)
{
    enum Step
    {
        DuringTheAttach,  // the key exchanged, the state never answered
        AfterTheAttach,
        AfterTheConnectHostNotice,  // answered, the start parameters never read
        AfterTheStartParameters,  // taken, Authenticating reported
        AfterTheGroups,  // the login screen with the group list, never answered
    };
    const char* const stepNames[] = {"during the attach", "after the attach", "after the connect-host notice",
                                     "after the start parameters", "after the groups"};
    const char kNoAgent[] = "Failed to contact vpn service, check log\n";
    const char kNoTunnel[] = "The VPN service did not bring the tunnel up in time.\n";
    const char kNoGroups[] = "The group list did not arrive in time.\n";
    const std::vector<std::string> connect = {"connect", "ipsec-gw", "alice", "pw", "Staff"};
    const std::vector<std::string> showGroups = {"showGroups", "ipsec-gw"};
    struct Case {
        std::vector<std::string> arguments;
        Step silentFrom;
        const char* lastLines;  // what the run's output ends with
        int status;
    } cases[] = {
        {connect, DuringTheAttach, kNoAgent, 1},
        {connect, AfterTheAttach, kNoTunnel, 1},
        {connect, AfterTheConnectHostNotice, kNoTunnel, 1},
        {connect, AfterTheStartParameters, kNoTunnel, 1},
        {connect, AfterTheGroups, kNoTunnel, 1},
        {showGroups, DuringTheAttach, kNoAgent, 1},
        {showGroups, AfterTheAttach, kNoGroups, 1},
        {showGroups, AfterTheConnectHostNotice, kNoGroups, 1},
        {showGroups, AfterTheStartParameters, kNoGroups, 1},
        {showGroups, AfterTheGroups, "Group List: \n\tContractors\n\tStaff\n", 0},
        {{"state"}, DuringTheAttach, kNoAgent, 1},
        {{"state"}, AfterTheAttach, "Tunnel up\nCurrent State (1): Connected\n", 0},
        {{"stats"}, DuringTheAttach, kNoAgent, 1},
        // The statistics of an agent that reported the tunnel up are the
        // library's own.
        {{"stats"}, AfterTheAttach, "\tBytes Received: Not Available\n", 0},
        {{"disconnect"}, DuringTheAttach, kNoAgent, 1},
        {{"disconnect"}, AfterTheAttach, "The VPN service did not report the disconnection in time.\n", 1},
    };
    const std::string login = peers::ConfigAuthDocument(
        "auth-request",
        "<auth id=\"main\"><form><input type=\"text\" name=\"username\"/><input type=\"password\" "
        "name=\"password\"/><select name=\"group_list\" label=\"GROUP:\"><option>Staff</option>"
        "<option>Contractors</option></select></form></auth>");
    for (const Case& c : cases) {
        const std::string what = c.arguments[0] + ", silent " + stepNames[c.silentFrom];
        SCOPED_TRACE(what);
        RUN_ISOLATED(testns::Options(), [&] {
            // Only a run that the silence ends gets the shorter limits; a run
            // that ends on its answer keeps the whole. The shorter ones leave
            // the agent time to reach its silence on a busy machine (the
            // agent's script fails when a limit cuts it short); stats and
            // disconnect start theirs once the attach has heard the agent's
            // last word. The attach's must also fall before the link's own
            // 10 s wait for the first state, which starts at the key
            // exchange, or the attach would succeed without a state.
            ScopedEnv env;
            if (c.status != 0) {
                env.Set("VPNCLI_TEST_TUNNEL_MS", "8000");
                env.Set("VPNCLI_TEST_STATS_MS", "1000");
                env.Set("VPNCLI_TEST_DISCONNECT_MS", "1000");
            }
            if (c.silentFrom == DuringTheAttach) {
                env.Set("VPNCLI_TEST_ATTACH_MS", "9000");
            }
            Ikev2Setup();
            // Only the attempt's commands ask for a tunnel; the others find
            // one up, or stats and disconnect would have nothing to wait for.
            const bool attempt = c.arguments.size() > 1;
            peers::StandInAgent agent;
            agent.ExpectClient(0x111D).ExchangeKey();
            if (c.silentFrom == DuringTheAttach) {
                agent.Expect(MESSAGE_ID_STATE);
            } else {
                agent.AnswerState(attempt ? STATE_DISCONNECTED : STATE_CONNECTED);
            }
            if (c.silentFrom >= AfterTheConnectHostNotice) {
                agent.AnswerConnectHost(true, "192.0.2.6");
            }
            if (c.silentFrom >= AfterTheStartParameters) {
                agent.Expect(MESSAGE_ID_START_PARAMETERS).Send(*StateMessage(STATE_AUTHENTICATING));
            }
            if (c.silentFrom >= AfterTheGroups) {
                agent.Do(
                    "the login screen",
                    peers::ikev2::Request(USERAUTHTYPE_AGG_AUTH, [login](UserAuthenticationTlv& request) {
                        return request.SetAggAuthRequest(login);
                    }));
            }
            agent.ExpectClientGone();
            ASSERT_TRUE(agent.Start()) << agent.Finish();

            clitest::CliRun run = clitest::RunCli(c.arguments);
            const std::string last = c.lastLines;
            EXPECT_EQ(last, TailAsLong(run.out, last)) << run.out;
            EXPECT_EQ(c.status, run.status) << run.out;
            EXPECT_EQ("", agent.Finish());
        });
    }
}
