/*
 * Parses profile texts through XmlProfMgr and checks the hosts and the settings object it yields.
 * Profile runs the parser on a string or a temporary file and then takes ownership of the results,
 * so a test looks at them after the reader is gone. One test skips the parser and calls
 * addElement, setElementValue and endElement itself, which lets it choose how a text is split into
 * pieces and which events follow each other.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Api/CertificateMatch.h"
#include "Api/HostInitSettings.h"
#include "Api/HostProfile.h"
#include "Api/Preference.h"
#include "Api/PreferenceInfo.h"
#include "Api/xml/XmlProfMgr.h"
#include "Common/Xml/XmlParser.h"
#include "support/CapturingLogger.h"
#include "support/ScopedTempDir.h"

namespace {

using List = std::list<std::string>;

// Reads one profile text and owns what the reader hands over.
struct Profile {
    std::vector<std::unique_ptr<HostProfile>> hosts;
    std::unique_ptr<HostInitSettings> settings;
    long result = 0;

    explicit Profile(const std::string& xml, bool fromFile = false)
    {
        // The reader lives only as long as this constructor, so the hosts and settings it hands
        // out have to outlast it.
        XmlProfMgr reader;
        if (fromFile) {
            // The directory belongs to this block, so the file is written and parsed before the
            // block ends.
            ScopedTempDir dir;
            EXPECT_TRUE(WriteFileBytes(dir.file("profile.xml"), xml));
            result = XmlParser(&reader).parseFile(dir.file("profile.xml"));
        } else {
            result = XmlParser(&reader).parseXml(xml);
        }
        // Hosts are collected whatever the result is, so entries completed before a parse error
        // are owned and can be counted too.
        for (HostProfile* host : reader.getHostList()) {
            hosts.emplace_back(host);
        }
        settings.reset(reader.getHostInitSettings());
    }

    std::string value(PreferenceId id) const
    {
        // Starting from null lets a lookup that sets nothing end in an empty string next to the
        // failed expectation, not in a null dereference.
        Preference* preference = nullptr;
        EXPECT_TRUE(settings->m_preferences->getPreference(id, preference));
        return preference == nullptr ? "" : preference->getPreferenceValue();
    }
};

TEST(XmlProfMgrTest, DocumentWithoutSectionsGivesDefaults)
{
    Profile profile("<Profile><Other>x</Other></Profile>");
    EXPECT_EQ(profile.result, 0);
    EXPECT_TRUE(profile.hosts.empty());
    ASSERT_NE(profile.settings, nullptr);
    // Comparing the whole text with that of a fresh default object checks the preferences in one
    // step, without naming them one by one.
    std::unique_ptr<PreferenceInfo> defaults(PreferenceInfoBase::createDefaultPreferenceInfo());
    EXPECT_EQ(profile.settings->m_preferences->getString(), defaults->getString());
    EXPECT_EQ(profile.settings->numAttributes(), 0u);
}

TEST(XmlProfMgrTest, HostEntriesAnywhereInDocumentOrder)
{
    Profile profile(R"(<?xml version="1.0"?>
<Profile>
  <ServerList>
    <HostEntry>
      <HostName>  First Gateway  </HostName>
      <HostAddress>gw1.example.test
      </HostAddress>
      <PrimaryProtocol>IPsec<Extra/>tail</PrimaryProtocol>
      <UserGroup>   </UserGroup>
      <CAURL PromptForChallengePW="true" Thumbprint="AA">http://ca.test/</CAURL>
      <Wrapper><UserGroup>deep</UserGroup></Wrapper>
    </HostEntry>
  </ServerList>
  <HostEntry Thumbprint="ignored"><HostName>second</HostName></HostEntry>
</Profile>)",
                    true);
    ASSERT_EQ(profile.result, 0);
    ASSERT_EQ(profile.hosts.size(), 2u);
    const HostProfile& first = *profile.hosts[0];
    // Only trailing whitespace is cut. The two leading blanks of the name stay, while the line
    // break and indentation after the address are gone.
    EXPECT_EQ(first.getHostName(), "  First Gateway");
    EXPECT_EQ(first.getHostAddress(), "gw1.example.test");
    EXPECT_EQ(first.getPrimaryProtocol(), "IPsec");  // only the text before the child
    // Depth inside the entry does not matter: the UserGroup within Wrapper sets the host's field,
    // and the blank one before it carries no value.
    EXPECT_EQ(first.getUserGroup(), "deep");
    EXPECT_EQ(first.getCAURL(), "http://ca.test/");
    EXPECT_TRUE(first.getPromptForChallengePW());
    EXPECT_EQ(first.getCAThumbprint(), "AA");
    EXPECT_TRUE(first.isHostInProfile());
    EXPECT_EQ(profile.hosts[1]->getHostName(), "second");
    // The Thumbprint on the HostEntry tag itself is not taken. The first host got its AA from the
    // CAURL element.
    EXPECT_EQ(profile.hosts[1]->getCAThumbprint(), "");
}

TEST(XmlProfMgrTest, ListElementsOfAHostEntry)
{
    // Inside a list the child's name does not matter: Whatever adds b2 just as HostAddress adds
    // b1. The blank HostAddress adds nothing.
    Profile profile(R"(<P><HostEntry>
  <HostName>h</HostName>
  <BackupServerList>lead<HostAddress>b1</HostAddress>
    <Whatever>b2</Whatever>
    <HostAddress>  </HostAddress>
  </BackupServerList>
  <LoadBalancingServerList><HostAddress>lb1</HostAddress></LoadBalancingServerList>
  <CertificatePinList><Pin Subject="x" Issuer="y">pin1</Pin><Pin>pin2</Pin></CertificatePinList>
  <AlwaysConnectDomainList><Domain>outside</Domain></AlwaysConnectDomainList>
  <MobileHostEntryInfo>
    <AlwaysConnectDomainList><D>a.test</D></AlwaysConnectDomainList>
    <NeverConnectDomainList><D>n.test</D></NeverConnectDomainList>
    <ConnectIfNeededDomainList><D>c.test</D></ConnectIfNeededDomainList>
    <ConnectOnDemand>true</ConnectOnDemand>
  </MobileHostEntryInfo>
</HostEntry></P>)");
    ASSERT_EQ(profile.result, 0);
    ASSERT_EQ(profile.hosts.size(), 1u);
    HostProfile& host = *profile.hosts[0];
    // Text directly inside the list arrives at its end tag as one more value.
    EXPECT_EQ(host.m_backupServers, (List{"b1", "b2", "lead"}));
    EXPECT_EQ(host.m_loadBalancingServers, (List{"lb1"}));
    EXPECT_EQ(host.m_certificatePins, (List{"pin1", "pin2"}));
    // The value "outside" comes from a list of the same name placed before MobileHostEntryInfo,
    // and it must not show up here.
    EXPECT_EQ(host.getAlwaysConnectDomainList(), (List{"a.test"}));
    EXPECT_EQ(host.getNeverConnectDomainList(), (List{"n.test"}));
    EXPECT_EQ(host.getConnectIfNeededDomainList(), (List{"c.test"}));
    EXPECT_TRUE(host.isConnectOnDemandEnabled());
}

// Names one letter off the reader's own, of the same lengths, are ordinary
// children: no new entry, no list.
TEST(XmlProfMgrTest, NamesOfTheSameLengthAreNoSections)
{
    Profile profile(R"(<P><HostEntry><HostName>h</HostName>
  <HostEntrx><HostAddress>a.test</HostAddress></HostEntrx>
  <LoadBalancingServerLisX><HostAddress>lb.test</HostAddress></LoadBalancingServerLisX>
  <AlwaysConnectDomainLisX><HostAddress>acd.test</HostAddress></AlwaysConnectDomainLisX>
  <BackupServerLisX><UserGroup>g</UserGroup></BackupServerLisX>
</HostEntry></P>)");
    ASSERT_EQ(profile.result, 0);
    ASSERT_EQ(profile.hosts.size(), 1u);
    const HostProfile& host = *profile.hosts[0];
    // HostEntrx starts no new entry and the misspelt lists collect nothing, so three HostAddress
    // texts reach the same host. The last one, acd.test, replaces a.test and lb.test.
    EXPECT_EQ(host.getHostAddress(), "acd.test");
    EXPECT_EQ(host.getUserGroup(), "g");
    EXPECT_TRUE(host.m_loadBalancingServers.empty());
    EXPECT_TRUE(host.m_backupServers.empty());
}

TEST(XmlProfMgrTest, NestedListEndsTheOuterOne)
{
    Profile profile(R"(<P><HostEntry>
  <BackupServerList><A>one</A><BackupServerList><B>two</B></BackupServerList><HostName>named</HostName></BackupServerList>
</HostEntry></P>)");
    ASSERT_EQ(profile.hosts.size(), 1u);
    EXPECT_EQ(profile.hosts[0]->m_backupServers, (List{"one", "two"}));
    // The inner end tag already ended the list, so HostName is read as a plain field of the host
    // even though the outer list element is still open. Otherwise "named" would be a third backup
    // server.
    EXPECT_EQ(profile.hosts[0]->getHostName(), "named");
}

TEST(XmlProfMgrTest, ClientInitializationFeedsOneSettingsObject)
{
    // Set up before the profile, because the parsing and its logging happen inside the Profile
    // constructor.
    ScopedLogCapture capture;
    Profile profile(R"(<Profile>
  <ClientInitialization>
    <AutoConnectOnStart UserControllable="true">true</AutoConnectOnStart>
    <BackupServerList><HostAddress>cb1</HostAddress><HostAddress>cb2</HostAddress></BackupServerList>
    <CertificatePinList Level="x"><Pin Subject="s">cpin</Pin></CertificatePinList>
    <CertificateMatch><KeyUsage><MatchKey>Digital_Signature</MatchKey></KeyUsage></CertificateMatch>
    <HostEntry><HostName>inner</HostName></HostEntry>
  </ClientInitialization>
  <ClientInitialization><LocalLanAccess>true</LocalLanAccess></ClientInitialization>
</Profile>)");
    ASSERT_EQ(profile.result, 0);
    HostInitSettings& settings = *profile.settings;
    EXPECT_EQ(profile.value(AutoConnectOnStart), "true");
    EXPECT_TRUE(settings.isEnabled(AutoConnectOnStart, UserControllable));
    // This value comes from the second ClientInitialization section. It joins the same settings
    // object, and the values of the first section are still there.
    EXPECT_EQ(profile.value(LocalLanAccess), "true");
    EXPECT_EQ(settings.m_backupServers, (List{"cb1", "cb2"}));
    EXPECT_EQ(settings.m_certificatePins, (List{"cpin"}));
    ASSERT_NE(settings.m_certificateMatch, nullptr);
    EXPECT_EQ(settings.m_certificateMatch->getFormattedMatchKey(), "8");
    // A HostEntry inside ClientInitialization becomes a host like one outside it, and its name
    // goes to that host.
    ASSERT_EQ(profile.hosts.size(), 1u);
    EXPECT_EQ(profile.hosts[0]->getHostName(), "inner");
    // Pin-list attributes never reach the settings.
    EXPECT_FALSE(capture.logger().Contains("Level"));
    EXPECT_FALSE(capture.logger().Contains("Subject"));
}

// The reader driven event by event, as a parser would: a text is collected
// per element name and taken at its end tag, so nothing of one element's
// text may reach another's.
TEST(XmlProfMgrTest, TextsAreCollectedPerElementAndTakenAtTheEnd)
{
    XmlProfMgr reader;
    reader.addElement("HostEntry");
    reader.addElement("HostName");
    reader.setElementValue("first ");
    // The length 6 covers na, the NUL, me and the literal's own terminator. Only na is added to
    // the piece before it, which gives "first na".
    reader.setElementValue(std::string("na\0me", 6));  // the value ends at a NUL
    // This is still the same HostName text, so a later piece is lost as well once a NUL has ended
    // the value.
    reader.setElementValue("dropped");
    reader.endElement("HostName");
    reader.setElementValue("after a child: never delivered");
    reader.addElement("UserGroup");
    reader.setElementValue("group");
    reader.addElement("UserGroup");  // the same name again starts over
    reader.setElementValue("inner");
    reader.endElement("UserGroup");
    reader.endElement("UserGroup");  // its text was taken by the inner one
    // A second, blank HostName must not overwrite the name already set: hosts[0] still reads
    // "first na" below.
    reader.addElement("HostName");
    reader.setElementValue(" \t\r\n");
    reader.endElement("HostName");  // blank: delivered nowhere
    reader.endElement("HostEntry");
    // The second entry must start with nothing left from the first. Its HostName ends without any
    // text and has to stay empty.
    reader.addElement("HostEntry");
    reader.addElement("HostAddress");
    // Vertical tab and form feed count as trailing whitespace too, so the address is just
    // "second".
    reader.setElementValue("second\v\f ");
    reader.endElement("HostAddress");
    reader.addElement("HostName");
    reader.endElement("HostName");  // no text at all
    reader.endElement("HostEntry");
    // An open element's text outlives children that come and go around it.
    reader.addElement("HostEntry");
    reader.addElement("UserGroup");
    reader.setElementValue("outer");
    // HostName comes twice so that its text is collected, taken and collected again while
    // UserGroup still waits with "outer".
    for (const char* child : {"HostName", "IKEIdentity", "HostName"}) {
        reader.addElement(child);
        reader.setElementValue(std::string(child) + "-text");
        reader.endElement(child);
    }
    reader.endElement("UserGroup");
    reader.endElement("HostEntry");

    std::vector<std::unique_ptr<HostProfile>> hosts;
    for (HostProfile* host : reader.getHostList()) {
        hosts.emplace_back(host);
    }
    // No expectation reads the settings here, but the caller owns them once they are handed out,
    // so they are taken to be freed.
    std::unique_ptr<HostInitSettings> settings(reader.getHostInitSettings());
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[0]->getHostName(), "first na");
    EXPECT_EQ(hosts[0]->getUserGroup(), "inner");
    EXPECT_EQ(hosts[1]->getHostName(), "");
    EXPECT_EQ(hosts[1]->getHostAddress(), "second");
    EXPECT_EQ(hosts[2]->getUserGroup(), "outer");
    EXPECT_EQ(hosts[2]->getHostName(), "HostName-text");
    EXPECT_EQ(hosts[2]->getIKEIdentity(), "IKEIdentity-text");
}

TEST(XmlProfMgrTest, MalformedDocumentFailsAfterEarlierEvents)
{
    ScopedLogCapture capture;
    Profile profile("<P><HostEntry><HostName>h</HostName></HostEntry><Broken></P>");
    EXPECT_NE(profile.result, 0);
    // The entry was closed before the parser met the end tag that does not match Broken, so its
    // host is still handed out.
    EXPECT_EQ(profile.hosts.size(), 1u);
}

}  // namespace
