// The public API class: an object built through it attaches (a bare core
// does not), its forwarders reach the core's behaviour, the optional
// callbacks are only logged, the default exit notice ends the process, and
// the hosts come from the profiles.

#include "Api/ClientIfc.h"

#include "SilentClient.h"

#include <gtest/gtest.h>

#include <string>

#include "Api/GermanCatalogFixture.h"
#include "Api/UserPreferences.h"
#include "Common/Utility/StoragePath.h"
#include "peers/StandInAgent.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/ScopedEnv.h"
#include "support/ScopedTempDir.h"

namespace {

// A client that implements only the pure callbacks.
using MinimalClient = clientstub::SilentClientOf<ClientIfc>;

class PublicApiTest : public GermanCatalogFixture {
protected:
    void WriteFile(const std::string& path, const std::string& text)
    {
        std::string directory = path.substr(0, path.rfind('/'));
        ASSERT_EQ(0, std::system(("mkdir -p '" + directory + "'").c_str()));
        ASSERT_TRUE(WriteFileBytes(path, text));
    }
    void WriteProfiles()
    {
        const std::string root = CStoragePath::GetInstallRoot() + "/profile/";
        WriteFile(
            root + "a.xml",
            "<?xml version=\"1.0\"?>\n<Profile><ServerList>"
            "<HostEntry><HostName>Zurich</HostName><HostAddress>zrh.example.com</HostAddress></HostEntry>"
            "<HostEntry><HostName>Bern</HostName><HostAddress>brn.example.com</HostAddress></HostEntry>"
            "</ServerList></Profile>\n");
    }
};

// Built through ClientIfc, the object attaches as a full client; the
// capability check then reports the agent link's flag, and connect(host)
// connects "by the user".
TEST_F(PublicApiTest, AttachesAndForwardsToTheCore)
{
    IN_NAMESPACE([] {
        peers::StandInAgent agent;
        // The agent turns the connection down, so that connect() ends at
        // once instead of waiting out its limit for an answer.
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED).AnswerConnectHost(false, "");
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        MinimalClient client;
        ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
        EXPECT_TRUE(client.hasFullCapabilities());
        EXPECT_TRUE(client.isVPNServiceAvailable());
        EXPECT_TRUE(client.isOperatingMode(OperatingMode_CLI));
        EXPECT_FALSE(client.isConnected());
        EXPECT_FALSE(client.connect("vpn.example.com"));
        EXPECT_TRUE(
            log.logger().Contains("VPN connection to vpn.example.com has been requested by the user."));

        client.WMHintCB(WMHint_Open, WMHintReason_None);
        client.deliverWebLaunchHostCB("gw");
        client.PreConnectReminderCB("remember");
        for (const char* callback : {"WMHintCB", "deliverWebLaunchHostCB", "PreConnectReminderCB"}) {
            EXPECT_TRUE(log.logger().Contains(std::string("User did not implement ") + callback + "."))
                << callback;
        }
        client.detach();
        EXPECT_EQ("", agent.Finish());
    });
}

// Without an override, an exit notice ends the process with its code.
TEST_F(PublicApiTest, DefaultExitNoticeEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The re-run child ends in exit(), which skips its fixture's destructors:
    // its folders go under one this process removes.
    ScopedTempDir childTemp;
    ScopedEnv env;
    env.Set("TMPDIR", childTemp.path());
    EXPECT_EXIT(
        {
            MinimalClient client;
            client.ExitNoticeCB("bye", 7);
        },
        ::testing::ExitedWithCode(7), "");
}

// Host names in profile order; the default host is the user's stored one,
// else the first host.
TEST_F(PublicApiTest, HostsComeFromTheProfiles)
{
    WriteProfiles();
    {
        MinimalClient client;
        EXPECT_EQ((std::list<std::string>{"Zurich", "Bern"}), client.getHostNames());
        EXPECT_EQ("Zurich", client.getDefaultHostName());
    }
    WriteFile(
        UserPreferences::getPreferenceDir(PreferenceScope_User, "") + ".keystrand",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeystrandPreferences>\n"
        "<DefaultUser></DefaultUser><DefaultSecondUser></DefaultSecondUser>"
        "<ClientCertificateThumbprint></ClientCertificateThumbprint>"
        "<ServerCertificateThumbprint></ServerCertificateThumbprint>"
        "<DefaultHostName>Bern</DefaultHostName><DefaultHostAddress>brn.example.com</DefaultHostAddress>"
        "<DefaultGroup></DefaultGroup><ProxyHost></ProxyHost><ProxyPort></ProxyPort>"
        "<SDITokenType>none</SDITokenType><ControllablePreferences></ControllablePreferences>\n"
        "</KeystrandPreferences>\n");
    MinimalClient client;
    EXPECT_EQ("Bern", client.getDefaultHostName());
}

}  // namespace
