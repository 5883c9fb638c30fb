/*
 * Parses small profile texts into separate settings objects, merges them in order into one fresh
 * object and checks which profile's value survives for each preference. Settings() does the
 * parsing, Merged() the folding, and Value() reads the outcome as text. Different preferences
 * follow different merge rules, so the order of the bodies is part of most cases. Where a choice
 * between profiles is logged, a log capture is opened before the merge, because the message is
 * written while merging.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Api/HostInitSettings.h"
#include "Api/HostProfile.h"
#include "Api/Preference.h"
#include "Api/PreferenceInfo.h"
#include "Api/SecureTNDServerList.h"
#include "Api/xml/XmlProfMgr.h"
#include "Common/Xml/XmlParser.h"
#include "support/CapturingLogger.h"

namespace {

// The settings of a profile whose ClientInitialization holds the body.
std::unique_ptr<HostInitSettings> Settings(const std::string& body)
{
    // The body is wrapped in the smallest profile that reaches the settings section; a parse
    // result of 0 means success.
    XmlProfMgr reader;
    EXPECT_EQ(XmlParser(&reader).parseXml("<P><ClientInitialization>" + body + "</ClientInitialization></P>"),
              0);
    // The host profiles are handed out as raw pointers and are not needed here, so they are freed
    // at once.
    for (HostProfile* host : reader.getHostList()) {
        delete host;
    }
    // The caller takes ownership, and the settings go on living after the reader is destroyed at
    // the end of this function.
    return std::unique_ptr<HostInitSettings>(reader.getHostInitSettings());
}

// Fresh merged settings with every profile merged in order.
std::unique_ptr<HostInitSettings> Merged(const std::vector<std::string>& bodies)
{
    std::unique_ptr<HostInitSettings> merged(new HostInitSettings());
    for (const std::string& body : bodies) {
        // Each parsed profile is a temporary that dies at the end of this statement, so the merged
        // settings may not keep pointers into it.
        merged->mergeWith(*Settings(body));
    }
    return merged;
}

// A missing preference is recorded as a failure but gives an empty text, so the rest of the test
// can still run.
std::string Value(const HostInitSettings& settings, PreferenceId id)
{
    Preference* preference = nullptr;
    EXPECT_TRUE(settings.m_preferences->getPreference(id, preference));
    return preference == nullptr ? "" : preference->getPreferenceValue();
}

const std::string kDisabled = "<ServiceDisable>true</ServiceDisable>";

// A profile that leaves the element out counts as a vote against disabling, whether it comes first
// or second.
TEST(HostInitSettingsMergeTest, ServiceIsDisabledOnlyWhenEveryProfileSaysSo)
{
    EXPECT_EQ(Value(*Merged({kDisabled, ""}), ServiceDisable), "false");
    EXPECT_EQ(Value(*Merged({"", kDisabled}), ServiceDisable), "false");
    EXPECT_EQ(Value(*Merged({kDisabled, kDisabled}), ServiceDisable), "true");

    // The empty profile merged first would hold the value at false for good. Reset() has to forget
    // it, so that the next two profiles are judged as if they were the only ones.
    std::unique_ptr<HostInitSettings> merged = Merged({""});
    merged->Reset();
    merged->mergeWith(*Settings(kDisabled));
    merged->mergeWith(*Settings(kDisabled));
    EXPECT_EQ(Value(*merged, ServiceDisable), "true");
}

TEST(HostInitSettingsMergeTest, AnyAndAllRules)
{
    const std::string autoOn = "<AutoConnectOnStart UserControllable=\"true\">true</AutoConnectOnStart>";
    const std::string autoOnFixed =
        "<AutoConnectOnStart UserControllable=\"false\">true</AutoConnectOnStart>";
    // One profile that asks for the automatic connect is enough. The profile that says nothing
    // does not veto user control either.
    std::unique_ptr<HostInitSettings> merged = Merged({"", autoOn});
    EXPECT_EQ(Value(*merged, AutoConnectOnStart), "true");
    EXPECT_TRUE(merged->isEnabled(AutoConnectOnStart, UserControllable));
    // Both profiles switch the preference on, but a single explicit refusal of user control takes
    // it away from the user.
    merged = Merged({autoOn, autoOnFixed});
    EXPECT_FALSE(merged->isEnabled(AutoConnectOnStart, UserControllable));

    // Here the rule is reversed: every profile must allow local proxy connections, so one false
    // wins over an earlier true. The two preferences after it need only one true, placed first in
    // one case and last in the other.
    merged = Merged({"<AllowLocalProxyConnections>true</AllowLocalProxyConnections>",
                     "<AllowLocalProxyConnections>false</AllowLocalProxyConnections>"});
    EXPECT_EQ(Value(*merged, AllowLocalProxyConnections), "false");
    merged = Merged({"<ShowPreConnectMessage>true</ShowPreConnectMessage>", ""});
    EXPECT_EQ(Value(*merged, ShowPreConnectMessage), "true");
    merged = Merged(
        {"", "<CaptivePortalRemediationBrowserFailover>true</CaptivePortalRemediationBrowserFailover>"});
    EXPECT_EQ(Value(*merged, CaptivePortalRemediationBrowserFailover), "true");
}

TEST(HostInitSettingsMergeTest, ProxyAndServerSelectionFollowTheProfilesThatSetThem)
{
    // The Native of the later profile does not displace the IgnoreProxy already merged.
    std::unique_ptr<HostInitSettings> merged =
        Merged({"<ProxySettings>IgnoreProxy</ProxySettings>", "<ProxySettings>Native</ProxySettings>"});
    EXPECT_EQ(Value(*merged, ProxySettings), "IgnoreProxy");
    merged =
        Merged({"<ProxySettings>Override<PublicProxyServerAddress>proxy.test:8080</PublicProxyServerAddress>"
                "</ProxySettings>"});
    EXPECT_EQ(Value(*merged, ProxySettings), "Override");
    EXPECT_EQ(Value(*merged, PublicProxyServerAddress), "proxy.test:8080");

    // The profile that switches server selection on also supplies the improvement value and the
    // user control flag, although an earlier profile had switched selection off.
    merged = Merged({"<EnableAutomaticServerSelection>false</EnableAutomaticServerSelection>",
                     "<EnableAutomaticServerSelection UserControllable=\"true\">true"
                     "<AutoServerSelectionImprovement>30</AutoServerSelectionImprovement>"
                     "</EnableAutomaticServerSelection>"});
    EXPECT_EQ(Value(*merged, EnableAutomaticServerSelection), "true");
    EXPECT_EQ(Value(*merged, AutoServerSelectionImprovement), "30");
    EXPECT_TRUE(merged->isEnabled(EnableAutomaticServerSelection, UserControllable));
}

// The text "true" ahead of the child elements is the value of the enclosing preference itself.
// Only the failure policy and the allowed hosts vary, so a test can tell from them which profile a
// value came from.
std::string AlwaysOnProfile(const std::string& failurePolicy, const std::string& allowedHosts)
{
    return "<AutomaticVPNPolicy>true<AlwaysOn>true<ConnectFailurePolicy>" + failurePolicy +
           "</ConnectFailurePolicy><AllowVPNDisconnect>false</AllowVPNDisconnect><AllowedHosts>" +
           allowedHosts + "</AllowedHosts></AlwaysOn></AutomaticVPNPolicy>";
}

TEST(HostInitSettingsMergeTest, FirstAlwaysOnProfileDecidesItsSettings)
{
    // The leading empty profile has no AlwaysOn and so decides nothing; the second one does, and
    // its Open stands against the later Closed.
    std::unique_ptr<HostInitSettings> merged =
        Merged({"", AlwaysOnProfile("Open", "a.test"), AlwaysOnProfile("Closed", "b.test")});
    EXPECT_EQ(Value(*merged, AlwaysOn), "true");
    EXPECT_EQ(Value(*merged, AutomaticVPNPolicy), "true");
    EXPECT_EQ(Value(*merged, ConnectFailurePolicy), "Open");
    EXPECT_EQ(Value(*merged, AllowVPNDisconnect), "false");
    // The allowed hosts do not follow the first profile: the list merged last is the one that
    // remains.
    EXPECT_EQ(Value(*merged, AllowedHosts), "b.test");
}

// The trusted domain is the same in every profile built here, so only the two policies and the
// optional secure server can decide between two of them.
std::string TndProfile(const std::string& trusted, const std::string& untrusted, bool secure = false)
{
    std::string body =
        "<AutomaticVPNPolicy>true<TrustedDNSDomains>corp.test</TrustedDNSDomains>"
        "<TrustedNetworkPolicy>" +
        trusted + "</TrustedNetworkPolicy><UntrustedNetworkPolicy>" + untrusted + "</UntrustedNetworkPolicy>";
    if (secure) {
        body +=
            "<TrustedHttpsServerList><TrustedHttpsServer><Address>tnd.test</Address>"
            "<CertificateHash>AB</CertificateHash></TrustedHttpsServer></TrustedHttpsServerList>";
    }
    return body + "</AutomaticVPNPolicy>";
}

// The untrusted policies are compared first and the trusted ones only on a tie. The outcomes agree
// with the ranks of getTNDPRL, where the lower number wins: Connect 0, Pause 1, Disconnect 2,
// DoNothing 3. With Disconnect/Connect against Connect/DoNothing, the untrusted 0 beats 3 and the
// trusted policies no longer matter.
TEST(HostInitSettingsMergeTest, TrustedNetworkPolicyThatConnectsMoreReadilyWins)
{
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        const char* trusted;
        const char* untrusted;
        const char* logged;
    };
    const Case cases[] = {
        {"trusted policy decides on a tie", TndProfile("Disconnect", "Connect"),
         TndProfile("Pause", "Connect"), "Pause", "Connect",
         "Using Pause/Connect instead of Disconnect/Connect"},
        {"untrusted policy decides first", TndProfile("Connect", "DoNothing"),
         TndProfile("Disconnect", "Connect"), "Disconnect", "Connect",
         "Using Disconnect/Connect instead of Connect/DoNothing"},
        {"merged settings keep the better one", TndProfile("Disconnect", "Connect"),
         TndProfile("Connect", "DoNothing"), "Disconnect", "Connect",
         "Using Disconnect/Connect instead of Connect/DoNothing"},
        {"a secure server list wins a full tie", TndProfile("Pause", "Connect"),
         TndProfile("Pause", "Connect", true), "Pause", "Connect",
         "Using Pause/Connect (with secure TND enabled) instead of Pause/Connect"},
        {"no rules, nothing added", "<AutomaticVPNPolicy>true</AutomaticVPNPolicy>", "", "", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps messages apart. Two cases expect the very same text,
        // so a shared log could satisfy the second with the message of the first.
        ScopedLogCapture capture;
        std::unique_ptr<HostInitSettings> merged = Merged({c.first, c.second});
        // A null text marks the case without trusted network rules. The merged AutomaticVPNPolicy
        // then stays false, even though the first profile sets it to true.
        if (c.logged == nullptr) {
            EXPECT_FALSE(merged->isTNDRulesConfigured());
            EXPECT_EQ(Value(*merged, AutomaticVPNPolicy), "false");
            continue;
        }
        EXPECT_EQ(Value(*merged, TrustedNetworkPolicy), c.trusted);
        EXPECT_EQ(Value(*merged, UntrustedNetworkPolicy), c.untrusted);
        // The message names the winner first, also when the winner was already in the merged
        // settings and the later profile lost.
        EXPECT_TRUE(capture.logger().Contains(c.logged));
        EXPECT_EQ(Value(*merged, TrustedDNSDomains), "corp.test");
    }
    std::unique_ptr<HostInitSettings> merged =
        Merged({TndProfile("Pause", "Connect"), TndProfile("Pause", "Connect", true)});
    EXPECT_TRUE(merged->isEnabledSecureTND());
    // The winner's server list is merged along with its policies; address and hash are stored as
    // one text joined by "!!".
    EXPECT_EQ(Value(*merged, TrustedHttpsServerList), "tnd.test!!AB");
}

TEST(HostInitSettingsMergeTest, CertificateStoreConflictIsLoggedAndTheLaterWins)
{
    ScopedLogCapture capture;
    std::unique_ptr<HostInitSettings> merged = Merged({"<CertificateStoreMac>System</CertificateStoreMac>",
                                                       "<CertificateStoreMac>All</CertificateStoreMac>",
                                                       "<CertificateStoreMac>Login</CertificateStoreMac>"});
    EXPECT_EQ(Value(*merged, CertificateStoreMac), "Login");
    // The message names System as the replaced value, not the All that was merged just before
    // Login.
    EXPECT_TRUE(capture.logger().Contains(
        "Conflicting CertificateStoreMac settings found. Using Login instead of System"));

    // Merging the same profiles again changes nothing.
    std::unique_ptr<HostInitSettings> profile = Settings(AlwaysOnProfile("Open", "a.test") + kDisabled);
    HostInitSettings twice;
    twice.mergeWith(*profile);
    // The text is copied before the second merge, because that merge works on the same preference
    // object. Comparing the whole text covers every preference it lists, not just those the
    // profile sets.
    std::string once = twice.m_preferences->getString();
    twice.mergeWith(*profile);
    EXPECT_EQ(twice.m_preferences->getString(), once);
}

}  // namespace
