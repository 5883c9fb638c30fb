// The command-line program end to end: the real vpncli binary runs as a
// child process against the stand-in agent in a private network namespace,
// with its install root and home directory on scratch file systems mounted
// in a private mount namespace, and every command's exact standard output
// and exit status are checked.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Common/TLV/StateTlv.h"
#include "Common/TLV/UserMessageTlv.h"
#include "peers/ScriptedPeer.h"
#include "peers/StandInAgent.h"
#include "support/MoCatalog.h"
#include "support/Namespace.h"
#include "support/ScopedEnv.h"
#include "support/WaitFor.h"
#include "CliRun.h"

namespace {

const char kUsage[] =
    "usage: example [connect <host> <username> <pswd>, disconnect, stats, state, hosts, defaultHost, "
    "showGroups <host>]\n";

const char kUnreachable[] =
    "Current State (4): Disconnected\nNotice (Info): Ready to connect.\nNotice (Info): Contacting vpn.example.com.\n"
    "Current State (4): Disconnected\nNotice (Warn): Connection attempt has failed.\n"
    "Notice (Warn): Unable to contact vpn.example.com.\n";

// The attempt's Disconnected is queued among its notices, and the API hands
// a batch's state over before the batch's notices: where the state line
// lands among the notices depends on how the events were batched. Its
// position is taken out before comparing; that it is there is checked apart.
std::string WithoutAttemptState(std::string out)
{
    const std::string line = "Current State (4): Disconnected\n";
    size_t first = out.find(line);
    size_t second = first == std::string::npos ? first : out.find(line, first + line.size());
    if (second != std::string::npos) {
        out.erase(second, line.size());
    }
    return out;
}

// The agent for one run of the program: a full client attaches, the key is
// exchanged, the state answered; then the steps given; then the client goes.
void ScriptRun(
    peers::StandInAgent& agent, STATE state,
    const std::function<void(peers::StandInAgent&)>& more = std::function<void(peers::StandInAgent&)>())
{
    agent.ExpectClient(0x111D).ExchangeKey().AnswerState(state);
    if (more) {
        more(agent);
    }
    agent.ExpectClientGone();
}

// The agent lets the attempt contact the gateway. The program ends on the
// attempt's Disconnected and detaches, so the connect thread's failure notice
// to the agent may come after the link is gone: it is not waited for here.
void AgentLetsTheAttemptGoOn(peers::StandInAgent& agent) { agent.AnswerConnectHost(true, ""); }

// An information notice from the agent, its text with the closing NUL as on
// the wire.
void SendNotice(peers::StandInAgent& agent, const std::string& text)
{
    long rc = 0;
    CUserMessageTlv message(rc, USER_MESSAGE_INFO);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, message.AddAttribute(CUserMessageTlv::ATTR_MESSAGE_TEXT, static_cast<unsigned short>(text.size() + 1),
                                      reinterpret_cast<const unsigned char*>(text.c_str())));
    agent.Send(message);
}

void SendState(peers::StandInAgent& agent, STATE state)
{
    long rc = 0;
    CStateTlv message(rc);
    EXPECT_EQ(0, message.setSessionState(state));
    agent.Send(message);
}

TEST(CommandLineProgram, UsageWithoutArguments)
{
    clitest::CliRun run = clitest::RunCli({});
    EXPECT_EQ(kUsage, run.out);
    EXPECT_EQ(0, run.status);
}

// hosts and defaultHost answer from the profiles without an agent.
TEST(CommandLineProgram, HostsAndDefaultHostFromTheProfiles)
{
    RUN_ISOLATED(testns::Options(), [] {
        clitest::ScratchInstallRootAndHome();
        clitest::CliRun empty = clitest::RunCli({"hosts"});
        EXPECT_EQ("Host List:\n\t\n", empty.out);
        EXPECT_EQ(0, empty.status);
        clitest::WriteFile(
            "/opt/velmora/keystrand/profile/corp.xml",
            "<?xml version=\"1.0\"?>\n<Profile><ServerList>"
            "<HostEntry><HostName>Zurich</HostName><HostAddress>zrh.example.com</HostAddress></HostEntry>"
            "<HostEntry><HostName>Bern</HostName><HostAddress>brn.example.com</HostAddress></HostEntry>"
            "</ServerList></Profile>\n");
        clitest::CliRun hosts = clitest::RunCli({"hosts"});
        EXPECT_EQ("Host List:\n\tZurich\n\tBern\n\t\n", hosts.out);
        EXPECT_EQ(0, hosts.status);
        clitest::CliRun defaultHost = clitest::RunCli({"defaultHost"});
        EXPECT_EQ("Default host: Zurich\n", defaultHost.out);
        EXPECT_EQ(0, defaultHost.status);

        // A host name is an item of the list: a line break in it is shown as
        // "?", or its blanks would put "Bern" where the next item starts;
        // the blanks are one. Alone, the name goes on on an indented line
        // without its blanks.
        clitest::WriteFile("/opt/velmora/keystrand/profile/corp.xml",
                  "<?xml version=\"1.0\"?>\n<Profile><ServerList>"
                  "<HostEntry><HostName>Zurich&#10;      Bern</HostName></HostEntry>"
                  "</ServerList></Profile>\n");
        EXPECT_EQ("Host List:\n\tZurich? Bern\n\t\n", clitest::RunCli({"hosts"}).out);
        EXPECT_EQ("Default host: Zurich\n  Bern\n", clitest::RunCli({"defaultHost"}).out);

        // A list longer than any buffer the program writes through, with
        // names of every length around its size.
        std::string entries;
        std::string expected = "Host List:\n\t";
        for (int i = 0; i < 700; ++i) {
            std::string name = "Host " + std::to_string(i) + std::string(i % 13, 'x');
            entries += "<HostEntry><HostName>" + name + "</HostName></HostEntry>";
            expected += name + "\n\t";
        }
        clitest::WriteFile("/opt/velmora/keystrand/profile/corp.xml",
                           "<Profile><ServerList>" + entries + "</ServerList></Profile>\n");
        clitest::CliRun many = clitest::RunCli({"hosts"});
        EXPECT_EQ(expected + "\n", many.out);
    });
}

// Without an agent: the exit notice, one line, status 1. Meanwhile the
// password is already gone from the process's argument vector.
TEST(CommandLineProgram, NoAgent)
{
    RUN_ISOLATED(testns::Options(), [] {
        clitest::ScratchInstallRootAndHome();
        // The run lasts as long as the agent link's attach retries; within
        // it, the command line must show the host but no longer the password.
        bool passwordGone = false;
        clitest::CliRun run =
            clitest::RunCli({"connect", "vpn.example.com", "alice", "s3cr3t-pw"}, [&](pid_t child) {
                const long long deadline = testproc::NowMs() + testwait::kGenerousMs;
                while (!passwordGone && testproc::NowMs() < deadline) {
                    std::ifstream file("/proc/" + std::to_string(child) + "/cmdline");
                    std::string cmdline{std::istreambuf_iterator<char>(file),
                                        std::istreambuf_iterator<char>()};
                    passwordGone = cmdline.find("vpn.example.com") != std::string::npos &&
                                   cmdline.find("s3cr3t-pw") == std::string::npos;
                    usleep(10000);
                }
            });
        EXPECT_TRUE(passwordGone);
        EXPECT_EQ(
            "ExitNoticeCB (100004): The VPN Service is not available.  Exiting.\n"
            "Failed to contact vpn service, check log\n",
            run.out);
        EXPECT_EQ(1, run.status);
    });
}

// state against an agent that stalls: the program's own limits end the run
// with one line and status 1, far inside the agent link's own waits
// (120000 ms for the negotiation and key, 10000 ms for the state, and its
// retries). The limits are shortened for the test through the environment.
// What the run prints names the limit that ended it; a run that sat out
// the link's negotiation and its retries instead meets RunCli's limit, which
// the link's first negotiation alone already reaches, and fails. In each
// row the wait meant to end the attach is the far shorter one: the attach
// limit of 1000 ms against the link's state wait of 10000 ms, which starts
// after it; or the state wait shortened to 100 ms against the attach limit
// of 20000 ms, which leaves the negotiation as much time as in any other
// run that attaches.
TEST(CommandLineProgram, StateAgainstAStalledAgentEndsByItself)
{
    const char kAttachFailed[] =
        "ExitNoticeCB (100004): The VPN Service is not available.  Exiting.\n"
        "Failed to contact vpn service, check log\n";
    struct Case {
        const char* what;
        bool standIn;  // else a listener that accepts and never speaks
        const char* attachMs;  // shortened attach limit, or null
        const char* attachStateMs;  // shortened wait for the first state, or null
        const char* out;
    } cases[] = {
        {"a listener that never speaks", false, "1000", nullptr, kAttachFailed},
        // The link's state wait would have ended the attach with success,
        // and the state's own limit then the run, with the other text.
        {"no state after the key exchange, attach limit", true, "1000", nullptr, kAttachFailed},
        // The attach itself ends after its wait for the first state; then the
        // state's own limit. Left at the link's 10000 ms, that wait ended
        // the attach only when negotiation and key exchange took less than
        // the other 10000 ms of the attach limit, which a busy machine does
        // not promise.
        {"no state after the key exchange, state limit", true, nullptr, "100",
         "Tunnel down\nThe VPN service did not report its state in time.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RUN_ISOLATED(testns::Options(), [&] {
            clitest::ScratchInstallRootAndHome();
            ScopedEnv env;
            if (c.attachMs != nullptr) {
                env.Set("VPNCLI_TEST_ATTACH_MS", c.attachMs);
            }
            if (c.attachStateMs != nullptr) {
                env.Set("VPNCLI_TEST_ATTACH_STATE_MS", c.attachStateMs);
            }
            env.Set("VPNCLI_TEST_STATE_MS", "500");
            peers::ScriptedPeer listener;
            peers::StandInAgent agent;
            if (c.standIn) {
                agent.ExpectClient(0x111D).ExchangeKey().Expect(MESSAGE_ID_STATE);
                ASSERT_TRUE(agent.Start()) << agent.Finish();
            } else {
                listener.Accept().WaitForGo();
                ASSERT_TRUE(listener.Start()) << listener.Finish();
            }
            clitest::CliRun run = clitest::RunCli({"state"});
            EXPECT_EQ(c.out, run.out);
            EXPECT_EQ(1, run.status);
            if (c.standIn) {
                agent.Finish();
            } else {
                listener.Go();
                listener.Finish();
            }
        });
    }
}

// state prints the tunnel line, then exactly one state line.
TEST(CommandLineProgram, StateForEachAgentState)
{
    struct Case {
        STATE state;
        const char* out;
    } cases[] = {
        {STATE_CONNECTING,
         "Tunnel up\nCurrent State (0): Connecting\nNotice (Info): Establishing VPN session...\n"},
        {STATE_CONNECTED, "Tunnel up\nCurrent State (1): Connected\n"},
        {STATE_RECONNECTING,
         "Tunnel up\nCurrent State (2): Reconnecting\nNotice (Info): Reconnecting to ...\n"},
        {STATE_DISCONNECTING,
         "Tunnel down\nCurrent State (3): Disconnecting\nNotice (Info): Disconnect in progress, please wait...\n"},
        {STATE_DISCONNECTED,
         "Tunnel down\nCurrent State (4): Disconnected\nNotice (Info): Ready to connect.\n"},
        {STATE_PAUSING, "Tunnel up\nCurrent State (5): Pausing\nNotice (Info): Pausing VPN session...\n"},
        {STATE_PAUSED, "Tunnel up\nCurrent State (6): Paused\nNotice (Info): VPN session paused.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        RUN_ISOLATED(testns::Options(), [&] {
            clitest::ScratchInstallRootAndHome();
            peers::StandInAgent agent;
            ScriptRun(agent, c.state);
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            clitest::CliRun run = clitest::RunCli({"state"});
            EXPECT_EQ(c.out, run.out);
            EXPECT_EQ(0, run.status);
            EXPECT_EQ("", agent.Finish());
        });
    }
}

const char kDisconnecting[] = "Notice (Info): Disconnect in progress, please wait...\n";

// The lines but those equal to the given one.
std::string Without(const std::string& lines, const std::string& line)
{
    std::string kept = lines;
    for (size_t at = kept.find(line); at != std::string::npos; at = kept.find(line, at)) {
        kept.erase(at, line.size());
    }
    return kept;
}

// The commands that need the agent, each with its exact output and status.
TEST(CommandLineProgram, CommandsThroughTheAgent)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        STATE state;
        std::function<void(peers::StandInAgent&)> more;
        const char* out;
        int status;
        // German translations installed for the run.
        std::vector<mocatalog::Entry> translations = {};
    } cases[] = {
        {"stats, tunnel down", {"stats"}, STATE_DISCONNECTED, {}, "Tunnel not up, no stats to print.\n", 0},
        {"stats, tunnel up",
         {"stats"},
         STATE_CONNECTED,
         {},
         "Current State (1): Connected\nVPN Stats:\n\tConnection State: Connected\n"
         "\tConnection Mode (IPv4):Not Available\n\tTime Connected: Not Available\n\tBytes Sent: Not Available\n"
         "\tBytes Received: Not Available\n",
         0},
        // An item of the list is one line: a line break in a label from the
        // catalogue is shown as "?", or the blanks after it would put
        // "Cipher: none" where the next item starts; the blanks are one.
        {"stats, tunnel up, a translated label holding a line break",
         {"stats"},
         STATE_CONNECTED,
         {},
         "Current State (1): Connected\nVPN Stats:\n\tStatus:? Cipher: none Connected\n"
         "\tConnection Mode (IPv4):Not Available\n\tTime Connected: Not Available\n\tBytes Sent: Not Available\n"
         "\tBytes Received: Not Available\n",
         0,
         {{"Connection State: ", "Status:\n      Cipher: none ", "", {}}}},
        {"disconnect from Disconnected",
         {"disconnect"},
         STATE_DISCONNECTED,
         {},
         // The attach's state, then the forced repeat; the loop delivers
         // everything pending before it looks at the done flag.
         "Current State (4): Disconnected\nCurrent State (4): Disconnected\nNotice (Info): Ready to connect.\n",
         0},
        {"disconnect from Connected",
         {"disconnect"},
         STATE_CONNECTED,
         [](peers::StandInAgent& agent) {
             agent.Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT);
             SendState(agent, STATE_DISCONNECTING);
             SendState(agent, STATE_DISCONNECTED);
         },
         "Current State (1): Connected\nCurrent State (3): Disconnecting\nCurrent State (3): "
         "Disconnecting\nCurrent State (4): Disconnected\nNotice (Info): Disconnect in progress, please wait...\n"
         "Notice (Info): Disconnect in progress, please wait...\nNotice (Info): Ready to connect.\n",
         0},
        // An agent text reaches the terminal as text: escape, bell, carriage
        // return, a lone C1 byte and a tab are shown as "?".
        {"disconnect with an agent notice holding control characters",
         {"disconnect"},
         STATE_CONNECTED,
         [](peers::StandInAgent& agent) {
             agent.Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT);
             SendNotice(agent, "Bye\x1b]0;owned\x07\r\x9b" "31m done\tnow");
             SendState(agent, STATE_DISCONNECTING);
             SendState(agent, STATE_DISCONNECTED);
         },
         "Current State (1): Connected\nCurrent State (3): Disconnecting\nCurrent State (4): Disconnected\n"
         "Notice (Info): Disconnect in progress, please wait...\nNotice (Info): Bye?]0;owned???31m done?now\n"
         "Notice (Info): Disconnect in progress, please wait...\nNotice (Info): Ready to connect.\n",
         0},
        // Blanks that fill the rest of an 80-column row would put the text
        // after them at the next row's column 0, as a line of the program's.
        {"disconnect with an agent notice padded to the end of the row",
         {"disconnect"},
         STATE_CONNECTED,
         [](peers::StandInAgent& agent) {
             agent.Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT);
             SendNotice(agent, "Bye" + std::string(62, ' ') + "Current State (1): Connected");
             SendState(agent, STATE_DISCONNECTING);
             SendState(agent, STATE_DISCONNECTED);
         },
         "Current State (1): Connected\nCurrent State (3): Disconnecting\nCurrent State (4): Disconnected\n"
         "Notice (Info): Disconnect in progress, please wait...\nNotice (Info): Bye Current State (1): Connected\n"
         "Notice (Info): Disconnect in progress, please wait...\nNotice (Info): Ready to connect.\n",
         0},
        {"disconnect the agent never reports",
         {"disconnect"},
         STATE_CONNECTED,
         [](peers::StandInAgent& agent) { agent.Expect(MESSAGE_ID_SESSION_CMD_DISCONNECT); },
         "Current State (1): Connected\nCurrent State (3): Disconnecting\n"
         "Notice (Info): Disconnect in progress, please wait...\n"
         "The VPN service did not report the disconnection in time.\n",
         1},
        // The gateway cannot be reached (no route in the namespace): the
        // attempt's notices, Disconnected again, then status 1 at once.
        {"connect to an unreachable gateway",
         {"connect", "vpn.example.com", "alice", "pw"},
         STATE_DISCONNECTED,
         AgentLetsTheAttemptGoOn,
         kUnreachable,
         1},
        {"showGroups of an unreachable gateway",
         {"showGroups", "vpn.example.com"},
         STATE_DISCONNECTED,
         AgentLetsTheAttemptGoOn,
         kUnreachable,
         1},
        {"connect with too few words",
         {"connect", "vpn.example.com", "alice"},
         STATE_DISCONNECTED,
         {},
         kUsage,
         0},
        {"showGroups without a host", {"showGroups"}, STATE_DISCONNECTED, {}, kUsage, 0},
        {"unknown command", {"status"}, STATE_DISCONNECTED, {}, kUsage, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RUN_ISOLATED(testns::Options(), [&] {
            clitest::ScratchInstallRootAndHome();
            ScopedEnv env;
            // A run that ends on a limit rather than on its answer need not
            // wait out the whole limit.
            if (c.status != 0) {
                env.Set("VPNCLI_TEST_DISCONNECT_MS", "1000");
            }
            if (!c.translations.empty()) {
                ASSERT_TRUE(
                    mocatalog::Compile(mocatalog::PoText(c.translations),
                                       mocatalog::MoPath("/opt/velmora/keystrand/l10n", "de", "Keystrand")));
                env.Set("LC_ALL", "de_DE");
            }
            peers::StandInAgent agent;
            ScriptRun(agent, c.state, c.more);
            ASSERT_TRUE(agent.Start()) << agent.Finish();
            clitest::CliRun run = clitest::RunCli(c.arguments);
            if (c.out == kUnreachable) {
                EXPECT_EQ(WithoutAttemptState(c.out), WithoutAttemptState(run.out));
                EXPECT_NE(WithoutAttemptState(run.out), run.out) << run.out;
            } else if (clitest::StateLines(c.out).empty()) {
                EXPECT_EQ(c.out, run.out);
            } else {
                // States come over before the notices of their batch, and a
                // state may be printed twice in a row (see Runs). The
                // client's own notice of a Disconnecting state comes with
                // each time it is printed, on either side of an agent's
                // notice: it counts only as being there.
                EXPECT_EQ(clitest::Runs(clitest::StateLines(c.out)),
                          clitest::Runs(clitest::StateLines(run.out)))
                    << run.out;
                EXPECT_EQ(clitest::Runs(Without(clitest::OtherLines(c.out), kDisconnecting)),
                          clitest::Runs(Without(clitest::OtherLines(run.out), kDisconnecting)))
                    << run.out;
                EXPECT_EQ(std::string(c.out).find(kDisconnecting) == std::string::npos,
                          run.out.find(kDisconnecting) == std::string::npos)
                    << run.out;
            }
            EXPECT_EQ(c.status, run.status);
            EXPECT_EQ("", agent.Finish());
        });
    }
}

}  // namespace
