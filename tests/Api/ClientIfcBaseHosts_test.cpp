// The API core's configuration side: hosts and the default host, the
// client's editable preferences, and automatic headend selection started by
// attach, run against stand-in headends on loopback and joined by detach.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Api/AHS/AHSSettings.h"
#include "Api/ClientIfcBaseClients.h"
#include "Api/Preference.h"
#include "Api/PreferenceInfo.h"
#include "Api/UserPreferences.h"
#include "Common/IP/PeerProcess.h"
#include "Common/TLV/StateTlv.h"
#include "Platform/DynamicStore.h"
#include "include/ResultCodes.h"
#include "peers/HostileHttpPeer.h"
#include "peers/StandInAgent.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/Namespace.h"
#include "support/PreferenceFixture.h"
#include "support/TestNetwork.h"
#include "support/WaitFor.h"

namespace {

const char kPort[] = "8081";

std::string Entry(const std::string& name) { return name + ".test:" + kPort; }

std::string HostEntries(const std::vector<std::string>& names)
{
    std::string entries;
    for (const std::string& name : names) {
        entries += "<HostEntry><HostName>" + name + "</HostName><HostAddress>" + Entry(name) +
                   "</HostAddress></HostEntry>";
    }
    return entries;
}

const char kSelectionEnabled[] =
    "<EnableAutomaticServerSelection UserControllable=\"false\">true</EnableAutomaticServerSelection>";

// A selection run's overall timer and its probes' connect time-outs: far
// beyond the stand-ins' delays (a test probe and three probes of at most
// 620 ms) and a loopback connect, so that however loaded the machine is the
// run ends when its probes do, not at a limit.
const uint32_t kSelectionLimitsMs = 20000;

class ClientHostsTest : public testprefs::PreferenceFixture {
protected:
    ClientHostsTest()
    {
        HS_SETTINGS& defaults = CAHSSettings::sm_defaults;
        defaults.selectionTimeoutMs = kSelectionLimitsMs;
        defaults.reconnectSelectionTimeoutMs = kSelectionLimitsMs;
        defaults.pingTimeoutMs = kSelectionLimitsMs;
        defaults.testPingTimeoutMs = kSelectionLimitsMs;
    }

    // Stand-in headends (address, name, delay) answering plain HTTP after
    // their delay, a network the selection cache can key its entries by,
    // and the stand-in agent reporting Disconnected; then the body.
    struct Headend {
        const char* address;
        const char* name;
        int delayMs;
    };
    void InWorld(const std::vector<Headend>& headends, const std::function<void()>& body)
    {
        testns::Options options;
        options.hasHosts = true;
        options.hosts = "127.0.0.1 localhost\n127.0.0.2 fast.test\n127.0.0.3 mid.test\n127.0.0.4 slow.test\n";
        RUN_ISOLATED(options, [&] {
            ASSERT_TRUE(testnet::Sh("mount -t sysfs none /sys"));
            ASSERT_TRUE(
                testnet::Sh("ip link add d0 type veth peer name pd0 && ip addr add 10.9.0.1/24 dev d0 "
                            "&& ip link set pd0 up && ip link set d0 up"));
            ASSERT_TRUE(testnet::WaitForLinksUp({"d0", "pd0"}));
            ASSERT_TRUE(WriteFileBytes(m_root.file("store.json"), R"({
  "Setup:/Network/Service/S1/Interface": {"DeviceName": "d0"},
  "State:/Network/Service/S1/DNS": {"DomainName": "corp", "ServerAddresses": ["10.0.0.1"]}
})"));
            Platform::CDynamicStore::UseFile(m_root.file("store.json"));
            // The core hands a run fresh proxy settings, so the probes go
            // over HTTPS: the stand-ins speak it with a throw-away certificate.
            const std::string cert = m_root.file("headend.pem");
            const std::string key = m_root.file("headend.key");
            ASSERT_TRUE(
                testnet::Sh("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=headend -days 1 "
                            "-keyout '" +
                            key + "' -out '" + cert + "' 2>/dev/null"));
            std::vector<std::unique_ptr<iptest::PeerProcess>> peers;
            for (const Headend& headend : headends) {
                peers.emplace_back(new iptest::PeerProcess);
                ASSERT_TRUE(peers.back()->Start(
                    {judge::Python(), std::string(VPN_TEST_SOURCE_DIR) + "/peers/delayed_http_peer.py",
                     "--tls", cert, key, headend.address, kPort, std::to_string(headend.delayMs), "200"},
                    "", "ready"))
                    << peers.back()->Err();
            }
            body();
        });
    }

    static void ScriptAgent(peers::StandInAgent& agent)
    {
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED).WaitForGo();
        for (STATE state : {STATE_CONNECTED, STATE_DISCONNECTED}) {
            long rc = 0;
            CStateTlv message(rc);
            EXPECT_EQ(0, rc);
            EXPECT_EQ(0, message.setSessionState(state));
            agent.Send(message);
        }
    }
};

// ---------------------------------------------------------------------------
// Without an agent

// The default host: the user file's choice, else the profile's first host.
// setDefaultHost stores the profile's own form of a name or address given in
// another letter case, and nothing for a text no host answers to.
TEST_F(ClientHostsTest, DefaultHostAndItsProfileForm)
{
    WriteProfile("",
                 "<HostEntry><HostName>Alpha</HostName><HostAddress>alpha.example.com</HostAddress>"
                 "</HostEntry><HostEntry><HostName>Beta</HostName><HostAddress>beta.example.com"
                 "</HostAddress></HostEntry>");
    coretest::RecordingClient client;
    EXPECT_EQ((std::list<std::string>{"Alpha", "Beta"}), client.getHostNames());
    EXPECT_EQ("Alpha", client.getDefaultHostName());

    struct Case {
        const char* given;
        const char* stored;
    } cases[] = {
        {"beta", "Beta"},
        {"ALPHA.EXAMPLE.COM", "Alpha"},
        {"gamma.example.com", "Alpha"},  // no match: the previous choice stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        client.setDefaultHost(c.given);
        EXPECT_EQ(c.stored, client.getDefaultHostName());
    }
}

// The client is handed only options and checkboxes: a family with a free-text
// member goes whole, from its topmost ancestor down.
TEST_F(ClientHostsTest, PreferencesHandOutNoFreeTextField)
{
    WriteProfile(
        "<LocalLanAccess UserControllable=\"true\">false</LocalLanAccess>"
        "<AutoConnectOnStart UserControllable=\"true\">false</AutoConnectOnStart>");
    coretest::RecordingClient client;
    PreferenceInfo* info = client.getPreferences();
    ASSERT_NE(nullptr, info);
    Preference* found = nullptr;
    EXPECT_TRUE(info->getPreference(LocalLanAccess, found));
    EXPECT_TRUE(info->getPreference(AutoConnectOnStart, found));
    // ProxySettings is an option list, but its child address is free text.
    EXPECT_FALSE(info->getPreference(ProxySettings, found));
    EXPECT_FALSE(info->getPreference(PublicProxyServerAddress, found));
    std::list<Preference*>* all = info->getAllPreferences();
    ASSERT_NE(nullptr, all);
    for (Preference* preference : *all) {
        PromptType type = preference->getPromptEntry().getPromptType();
        EXPECT_TRUE(type == Prompt_Combo || type == Prompt_Checkbox)
            << PreferenceBase::getPreferenceNameFromId(preference->getPreferenceId());
    }
    delete all;
}

// ---------------------------------------------------------------------------
// Headend selection through attach

// Selection on at attach, agent Disconnected: a run starts on the IPC
// thread, the client sees the searching screen, then the result screen and
// the selected host, and the list is in measured order. A later
// Disconnected report reuses the result; a late result while nothing runs
// is ignored. detach returns with every thread joined.
TEST_F(ClientHostsTest, SelectionAtAttachOrdersTheHeadends)
{
    WriteProfile(kSelectionEnabled, HostEntries({"slow", "fast", "mid"}));
    // 300 ms apart: every probe of a headend would have to lose that to
    // scheduling for the order to flip.
    InWorld({{"127.0.0.2", "fast", 20}, {"127.0.0.3", "mid", 320}, {"127.0.0.4", "slow", 620}}, [&] {
        peers::StandInAgent agent;
        ScriptAgent(agent);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        const size_t threadsBefore = coretest::ThreadCount();
        ScopedLogCapture log;
        {
            coretest::EventClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            EXPECT_TRUE(client.isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION));
            ASSERT_TRUE(
                client.PumpUntil([&] { return client.isAHSHasRun() && client.Prompts().size() >= 2; }));
            client.ProcessEvents();

            const std::vector<std::string> ordered = {"fast", "mid", "slow"};
            EXPECT_EQ(ordered, client.getAHSHostList());
            EXPECT_EQ("fast", client.getDefaultHostName());
            std::vector<std::string> prompts = client.Prompts();
            EXPECT_EQ("Searching for optimal server. Please wait...", prompts.front());
            EXPECT_EQ("Ready to connect.", prompts.back());
            std::vector<std::string> active = client.ActiveHosts();
            ASSERT_FALSE(active.empty());
            EXPECT_EQ("Automatic Selection", active.front());
            EXPECT_EQ("fast", active.back());
            std::vector<std::string> notices = client.Notices();
            EXPECT_NE(std::find(notices.begin(), notices.end(), "3:Automatically selected server: fast"),
                      notices.end());

            // Connected, then Disconnected again: the selection made stays.
            agent.Go();
            EXPECT_TRUE(testwait::WaitUntil(
                [&] { return log.logger().Contains("selection was already performed"); }));
            EXPECT_EQ(ordered, client.getAHSHostList());

            client.AHSSelectedHost(0, {Entry("slow")}, 0, "", "");
            EXPECT_TRUE(log.logger().Contains("result received while no selection was running"));
            EXPECT_EQ(ordered, client.getAHSHostList());

            client.detach();
            if (coretest::kCountThreads) {
                EXPECT_EQ(threadsBefore, coretest::ThreadCountSettledAt(threadsBefore));
            }
        }
        agent.Finish();
    });
}

// A detach while the selection that attach started still probes a headend
// that trickles its answer (a header byte every 200 ms, plain HTTP, as the
// test probe speaks without proxy credentials) ends promptly: the run and
// its probes are told to stop before detach joins them, rather than left
// to the run's limit (the overall timer, on the IPC thread that detach has
// already stopped, cannot end them). That limit lies far beyond the wait
// for the detach, after which the test closes the headend and fails.
TEST_F(ClientHostsTest, DetachDuringASelectionAgainstATricklingHeadendEndsPromptly)
{
    CAHSSettings::sm_defaults.selectionTimeoutMs = 300000;
    WriteProfile(kSelectionEnabled, HostEntries({"slow"}));
    InWorld({}, [&] {
        peers::HostileHttpPeer trickling;
        ASSERT_TRUE(trickling.Start("trickle", 200, {}, "127.0.0.4", std::atoi(kPort))) << trickling.Err();
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        {
            coretest::EventClient client;
            ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
            ASSERT_TRUE(client.PumpUntil([&] { return !client.Prompts().empty(); }));
            EXPECT_EQ("Searching for optimal server. Please wait...", client.Prompts().front());
            // The probe is under way once the headend has read its request.
            ASSERT_TRUE(testwait::WaitUntil([&] { return trickling.RequestRead(); }))
                << "the probe never reached the headend";
            EXPECT_TRUE(testwait::ReturnsUnaided([&] { client.detach(); }, [&] { trickling.Stop(); }))
                << "the detach waited for the selection's limit";
        }
        agent.Finish();
    });
}

// With selection caching restricted by the local policy and no automatic
// connection asked for, a start at process launch runs nothing.
TEST_F(ClientHostsTest, RestrictedCachingRunsNothingAtLaunch)
{
    WriteProfile(kSelectionEnabled, HostEntries({"fast"}));
    WriteLocalPolicy("<RestrictPreferenceCaching>AutomaticServerSelection</RestrictPreferenceCaching>");
    InWorld({{"127.0.0.2", "fast", 20}}, [&] {
        peers::StandInAgent agent;
        ScriptAgent(agent);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        coretest::EventClient client;
        ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
        // attach decides on the launch's selection before it returns: a run
        // it started would be marked running by now, and its prompt would
        // follow only from that run.
        EXPECT_TRUE(client.isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION));
        EXPECT_EQ(0u, client.getAHSState());
        client.detach();
        agent.Finish();
    });
}

}  // namespace
