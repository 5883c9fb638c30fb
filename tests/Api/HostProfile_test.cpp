/*
 * Tests HostProfile, which holds the settings of one host entry, by feeding it values and checking
 * what its getters, public lists and description text give back. Most values arrive as the profile
 * reader delivers them: an element name goes into m_activeElementName, then setActiveElementValue
 * stores the text in the field that name selects. Attributes depend on the same active name, so a
 * test sets it before calling setAttribute. Other tests call the typed setters, or copy a host by
 * copy construction, by assignment or through IHostData, and compare the results. Where a refused
 * value should be logged, a ScopedLogCapture is created before the call that logs it.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "Api/HostProfile.h"
#include "support/CapturingLogger.h"

namespace {

using List = std::list<std::string>;

// Delivers one child's text the way the profile reader does.
void Deliver(HostProfile& host, const std::string& element, const std::string& value)
{
    // The name must be in place first: setActiveElementValue gets the text alone and picks the
    // field by m_activeElementName.
    host.m_activeElementName = element;
    host.setActiveElementValue(value);
}

// A new entry gets one child, its name. While no address is stored, getHostAddress answers with
// the name; the other getters show the values an entry has before its children arrive.
TEST(HostProfileTest, DefaultsAndAddressFallsBackToName)
{
    HostProfile host(true);
    Deliver(host, "HostName", "vpn.example.test");
    EXPECT_EQ(host.getHostAddress(), "vpn.example.test");
    EXPECT_EQ(host.getCertificatePolicy(), "Auto");
    EXPECT_EQ(host.getPrimaryProtocol(), "SSL");
    EXPECT_FALSE(host.getStandardAuthOnly());
    EXPECT_FALSE(host.isConnectOnDemandEnabled());
    EXPECT_FALSE(host.isActiveOnImportEnabled());
    EXPECT_FALSE(host.getPromptForChallengePW());
    EXPECT_TRUE(host.isHostInProfile());
    EXPECT_TRUE(host.getHostInProfile());
    EXPECT_FALSE(HostProfile(false).getHostInProfile());
    // Delivering a child whose name is known also clears the active name, so text arriving after
    // it is not stored under the same element again.
    EXPECT_TRUE(host.m_activeElementName.empty());

    // A stored address ends the fall-back and leaves the name alone.
    Deliver(host, "HostAddress", "192.0.2.7");
    EXPECT_EQ(host.getHostAddress(), "192.0.2.7");
    EXPECT_EQ(host.getHostName(), "vpn.example.test");
}

// Every change of the name or the address, growing or shrinking, keeps the
// other as it was, in the object and in its copies.
TEST(HostProfileTest, NameAndAddressStayApartThroughEveryChange)
{
    const std::string longName = "a host name longer than any inline buffer";
    // The length 8 is given because the text holds a NUL: built from the literal alone, the string
    // would end there and be just "gw".
    const std::string withNul("gw\0.test", 8);
    // The rows build on each other, so their order matters. Emptying the name in the fifth row
    // leaves the long address in place; the sixth empties the address too, so getHostAddress gives
    // "". The seventh sets a name while the address is still empty, and the same text comes back
    // as the address through the fall-back.
    struct Step {
        bool address;  // else the name
        std::string text;
        std::string name;  // expected afterwards
        std::string hostAddress;  // as getHostAddress gives it
    } steps[] = {
        {true, "198.51.100.4", "", "198.51.100.4"},
        {false, "gw", "gw", "198.51.100.4"},
        {false, longName, longName, "198.51.100.4"},
        {true, longName + ".example", longName, longName + ".example"},
        {false, "", "", longName + ".example"},
        {true, "", "", ""},
        {false, withNul, withNul, withNul},
        {true, "x", withNul, "x"},
        {false, "n", "n", "x"},
    };
    // One host lives through all the steps; creating it inside the loop would lose the state that
    // the later rows expect.
    HostProfile host(true);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        if (step.address) {
            Deliver(host, "HostAddress", step.text);
        } else {
            host.setHostName(step.text);
        }
        HostProfile copy(host);
        HostProfile assigned(false);
        assigned = host;
        // The cast selects the constructor that takes the interface. Passing host itself would
        // choose the copy constructor, which the line for copy already covers.
        HostProfile throughInterface(static_cast<const IHostData&>(host));
        for (const HostProfile* entry : {&host, &copy, &assigned, &throughInterface}) {
            EXPECT_EQ(entry->getHostName(), step.name);
            EXPECT_EQ(entry->getHostAddress(), step.hostAddress);
        }
    }
    // The last step left name "n" and address "x". With the address emptied, the description
    // prints "Host=" with nothing after it, although getHostAddress would now answer "n".
    host.setHostAddress("");
    EXPECT_NE(host.GetDescription().find("Name=n\nHost=\n"), std::string::npos);
    host.setHostAddress("addr");
    EXPECT_NE(host.GetDescription().find("Name=n\nHost=addr\n"), std::string::npos);
}

// Text children are kept as delivered, with no check against known values: "made-up" is stored as
// the IKE method, whereas an unknown policy or protocol is replaced by a default.
TEST(HostProfileTest, TextChildrenAreStoredUnchanged)
{
    HostProfile host(true);
    Deliver(host, "UserGroup", "Eng Group ");
    Deliver(host, "AutomaticSCEPHost", "vpn/scep");
    Deliver(host, "CAURL", "http://ca.example.test/");
    Deliver(host, "AuthMethodDuringIKENegotiation", "made-up");
    Deliver(host, "IKEIdentity", "id@example.test");
    Deliver(host, "UserGroup", "Second");  // a repeated child overwrites
    EXPECT_EQ(host.getUserGroup(), "Second");
    EXPECT_EQ(host.getAutomaticSCEPHost(), "vpn/scep");
    EXPECT_EQ(host.getCAURL(), "http://ca.example.test/");
    EXPECT_EQ(host.getAuthMethodDuringIKENegotiation(), "made-up");
    EXPECT_EQ(host.getIKEIdentity(), "id@example.test");
}

// A repeated list child adds an entry at the end, where a repeated text child replaces the earlier
// text. Three BackupServerList deliveries therefore give b1, b2, b3 in that order.
TEST(HostProfileTest, ListChildrenAppendInOrder)
{
    HostProfile host(true);
    for (const char* server : {"b1", "b2", "b3"}) {
        Deliver(host, "BackupServerList", server);
    }
    Deliver(host, "LoadBalancingServerList", "lb1");
    Deliver(host, "CertificatePinList", "pin1");
    Deliver(host, "CertificatePinList", "pin2");
    Deliver(host, "AlwaysConnectDomainList", "a.test");
    Deliver(host, "NeverConnectDomainList", "n.test");
    Deliver(host, "ConnectIfNeededDomainList", "c.test");
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas in the list would otherwise split the macro's arguments.
    EXPECT_EQ(host.m_backupServers, (List{"b1", "b2", "b3"}));
    EXPECT_EQ(host.m_loadBalancingServers, (List{"lb1"}));
    EXPECT_EQ(host.m_certificatePins, (List{"pin1", "pin2"}));
    EXPECT_EQ(host.getAlwaysConnectDomainList(), (List{"a.test"}));
    EXPECT_EQ(host.getNeverConnectDomainList(), (List{"n.test"}));
    EXPECT_EQ(host.getConnectIfNeededDomainList(), (List{"c.test"}));
}

TEST(HostProfileTest, FlagsAreOnOnlyForExactlyTrue)
{
    struct Case {
        const char* value;
        bool expected;
    };
    const Case cases[] = {{"true", true}, {"True", false}, {"TRUE", false}, {"1", false}, {"false", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        HostProfile host(true);
        // Turned on first, so that the next delivery must actively turn the flag off: with "True"
        // it goes from on to off and does not just keep its earlier state.
        Deliver(host, "ConnectOnDemand", "true");
        Deliver(host, "ConnectOnDemand", c.value);
        Deliver(host, "ActivateOnImport", c.value);
        Deliver(host, "StandardAuthenticationOnly", c.value);
        // PromptForChallengePW is taken as an attribute of CAURL. The name is set by hand because
        // Deliver would pass a value as well, and a matched delivery clears the name, as the first
        // test shows for HostName.
        host.m_activeElementName = "CAURL";
        host.setAttribute("PromptForChallengePW", c.value);
        EXPECT_EQ(host.isConnectOnDemandEnabled(), c.expected);
        EXPECT_EQ(host.isActiveOnImportEnabled(), c.expected);
        EXPECT_EQ(host.getStandardAuthOnly(), c.expected);
        EXPECT_EQ(host.getPromptForChallengePW(), c.expected);
    }
}

// Policy and protocol texts are matched with their case. An unknown text is logged with the text
// in quotes and replaced by the default, "Auto" or "SSL"; a known one is stored without a log
// line.
TEST(HostProfileTest, InvalidPolicyAndProtocolAreLoggedAndDefaulted)
{
    struct Case {
        const char* element;
        const char* value;
        const char* stored;
        const char* logged;  // null: no log line
    };
    const Case cases[] = {
        {"CertificatePolicy", "Manual", "Manual", nullptr},
        {"CertificatePolicy", "None", "None", nullptr},
        {"CertificatePolicy", "manual", "Auto", "Invalid certificate policy \"manual\" specified in profile"},
        {"PrimaryProtocol", "IPsec", "IPsec", nullptr},
        {"PrimaryProtocol", "ipsec", "SSL", "Invalid PrimaryProtocol \"ipsec\" specified in profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element) + "=" + c.value);
        // A new capture for each case, so that a line logged for an earlier one cannot upset the
        // check for no records below.
        ScopedLogCapture capture;
        HostProfile host(true);
        // Starts from a policy other than the default. For "manual", the stored "Auto" then shows
        // that the bad value overwrote "None" and was not merely ignored.
        host.setCertificatePolicy(HostProfile::CertPolicyNone);
        Deliver(host, c.element, c.value);
        std::string stored = std::string(c.element) == "PrimaryProtocol" ? host.getPrimaryProtocol()
                                                                         : host.getCertificatePolicy();
        EXPECT_EQ(stored, c.stored);
        if (c.logged != nullptr) {
            EXPECT_TRUE(capture.logger().Contains(c.logged));
        } else {
            EXPECT_TRUE(capture.logger().Records().empty());
        }
    }
    ScopedLogCapture capture;
    HostProfile host(true);
    // An empty text counts as invalid too: it does not mean "leave as it is", and the log shows it
    // as empty quotes.
    host.setCertificatePolicy(std::string());
    EXPECT_EQ(host.getCertificatePolicy(), "Auto");
    EXPECT_TRUE(capture.logger().Contains("Invalid certificate policy \"\""));
}

TEST(HostProfileTest, UnknownChildrenAndStrayAttributesChangeNothing)
{
    HostProfile host(true);
    Deliver(host, "Nonsense", "x");
    EXPECT_EQ(host.m_activeElementName, "Nonsense");  // unmatched names stay
    // Names are matched whole and with their case.
    for (const std::string& name : {std::string("hostname"), std::string("HostNam"), std::string("HostNameX"),
                                    std::string("HostName\0", 9), std::string("CAURl"), std::string()}) {
        // The name built with length 9 is "HostName" plus a NUL. A comparison that stopped at the
        // NUL would accept it, so the length has to take part in the match.
        Deliver(host, name, "x");
        EXPECT_EQ(host.m_activeElementName, name);
    }
    EXPECT_TRUE(host.getHostName().empty());
    EXPECT_TRUE(host.getCAURL().empty());
    // The loop ended with an empty active name. Attributes arriving outside CAURL are dropped,
    // even when their own names are known.
    host.setAttribute("PromptForChallengePW", "true");
    host.setAttribute("Thumbprint", "AB");
    EXPECT_FALSE(host.getPromptForChallengePW());
    EXPECT_TRUE(host.getCAThumbprint().empty());

    host.m_activeElementName = "CAURL";
    host.setAttribute("Thumbprint", "AB:CD");
    host.setAttribute("Other", "true");
    EXPECT_EQ(host.getCAThumbprint(), "AB:CD");
    EXPECT_FALSE(host.getPromptForChallengePW());
}

// The setters that take enumerators store the matching profile text. An unknown number is logged,
// but its effect differs: policy and protocol fall back to their defaults, while the
// authentication method stays as it was.
TEST(HostProfileTest, NumberedSettersMapToTexts)
{
    ScopedLogCapture capture;
    HostProfile host(true);
    host.setCertificatePolicy(CERT_AUTH_MODE_MANUAL);
    EXPECT_EQ(host.getCertificatePolicy(), "Manual");
    host.setCertificatePolicy(CERT_AUTH_MODE_NONE);
    EXPECT_EQ(host.getCertificatePolicy(), "None");
    // The policy is "None" at this point, so "Auto" shows that the unknown number replaced it.
    host.setCertificatePolicy(static_cast<CertAuthMode>(9));
    EXPECT_EQ(host.getCertificatePolicy(), "Auto");
    EXPECT_TRUE(capture.logger().Contains("Invalid cert auth mode: 9. Defaulting to Automatic."));

    host.setPrimaryProtocol(PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ(host.getPrimaryProtocol(), "IPsec");
    host.setPrimaryProtocol(static_cast<ConnectProtocolType>(0));
    EXPECT_EQ(host.getPrimaryProtocol(), "SSL");
    EXPECT_TRUE(capture.logger().Contains("Invalid ConnectProtocolType: 0. Defaulting to SSL."));

    const std::pair<USER_AUTH_METHOD, const char*> methods[] = {
        {USER_AUTH_METHOD_IKE_RSA, "IKE-RSA"}, {USER_AUTH_METHOD_IKE_ECDSA, "IKE-ECDSA"},
        {USER_AUTH_METHOD_EAP_MD5, "EAP-MD5"}, {USER_AUTH_METHOD_EAP_MSCHAPV2, "EAP-MSCHAPv2"},
        {USER_AUTH_METHOD_EAP_GTC, "EAP-GTC"},
    };
    for (const auto& method : methods) {
        // Reset on each pass, so the check below proves that this method's call turned the flag
        // on, not an earlier one.
        host.setStandardAuthOnly(false);
        host.setAuthMethodDuringIKENegotiation(method.first);
        EXPECT_EQ(host.getAuthMethodDuringIKENegotiation(), method.second);
        EXPECT_TRUE(host.getStandardAuthOnly());
    }
    // Relies on EAP-GTC being the last row above: the unknown method leaves both that text and the
    // flag standing.
    host.setAuthMethodDuringIKENegotiation(static_cast<USER_AUTH_METHOD>(2));
    EXPECT_EQ(host.getAuthMethodDuringIKENegotiation(), "EAP-GTC");
    EXPECT_TRUE(host.getStandardAuthOnly());
    EXPECT_TRUE(capture.logger().Contains("Unexpected auth method: 2."));
    // The default method undoes both effects, emptying the text and turning the flag off.
    host.setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD_DEFAULT);
    EXPECT_TRUE(host.getAuthMethodDuringIKENegotiation().empty());
    EXPECT_FALSE(host.getStandardAuthOnly());
}

TEST(HostProfileTest, CopiesTakeEveryFieldAndReplaceLists)
{
    HostProfile source(true);
    Deliver(source, "HostName", "src");
    Deliver(source, "CAURL", "http://ca/");
    Deliver(source, "CertificatePinList", "p1");
    Deliver(source, "CertificatePinList", "p2");
    Deliver(source, "AlwaysConnectDomainList", "d");
    source.setCertAuthHash("hash");
    HostProfile target(false);
    // Five pins against the source's two, so the assignment must also drop surplus entries: the
    // result is p1, p2, with nothing left of c, d and e.
    for (const char* pin : {"a", "b", "c", "d", "e"}) {
        Deliver(target, "CertificatePinList", pin);
    }
    target = source;
    EXPECT_EQ(target.m_certificatePins, (List{"p1", "p2"}));
    EXPECT_EQ(target.GetDescription(), source.GetDescription());
    EXPECT_EQ(target.getCAURL(), "http://ca/");
    EXPECT_EQ(target.getAlwaysConnectDomainList(), (List{"d"}));
    HostProfile& alias = target;
    // Assigning an entry to itself must keep its lists. An assignment that emptied the target
    // before reading the source would lose both pins here.
    target = alias;
    EXPECT_EQ(target.m_certificatePins, (List{"p1", "p2"}));
    HostProfile copy(source);
    EXPECT_EQ(copy.m_certificatePins, (List{"p1", "p2"}));
    EXPECT_EQ(copy.getCAURL(), "http://ca/");

    // Texts set through the interface are kept as given, whatever they are,
    // and travel with copies; a plain entry copied over takes them all away.
    copy.setPrimaryProtocol("L2TP");
    copy.setCertificatePolicy(HostProfile::CertPolicyManual);
    HostProfile second(copy);
    // The text setter keeps "L2TP", though an unknown text delivered as a PrimaryProtocol child
    // becomes "SSL".
    EXPECT_EQ(second.getPrimaryProtocol(), "L2TP");
    EXPECT_EQ(second.getCertificatePolicy(), "Manual");
    const HostProfile plain(true);
    second = plain;
    EXPECT_EQ(second.GetDescription(), plain.GetDescription());
    EXPECT_EQ(second.getPrimaryProtocol(), "SSL");
    EXPECT_TRUE(second.getCAURL().empty());
    EXPECT_TRUE(second.getAlwaysConnectDomainList().empty());
    EXPECT_TRUE(second.m_certificatePins.empty());
}

// A copy made through IHostData carries the fields shown in the description, but neither the user
// group nor the backup servers.
TEST(HostProfileTest, CopyThroughInterfaceTakesSharedFieldsOnly)
{
    HostProfile source(true);
    Deliver(source, "HostName", "gw.example.test");
    Deliver(source, "UserGroup", "group");
    Deliver(source, "BackupServerList", "b1");
    Deliver(source, "PrimaryProtocol", "IPsec");
    source.setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD_EAP_MD5);
    source.setIKEIdentity("ike-id");
    source.setCertAuthHash("AA");
    source.setCertificatePolicy(HostProfile::CertPolicyManual);
    const IHostData& shared = source;
    HostProfile copy(shared);
    EXPECT_EQ(copy.getHostName(), "gw.example.test");
    // No address was delivered, yet the copy prints one: its address field was filled with the
    // source's fallen-back answer, the name. StandardAuthOnly is 1 because choosing EAP-MD5 turned
    // it on.
    EXPECT_EQ(copy.GetDescription(),
              "Name=gw.example.test\nHost=gw.example.test\nCertPolicy=Manual\nCertHash=AA\n"
              "StandardAuthOnly=1\nIKEAuthMode=EAP-MD5\nIKEIdentity=ike-id\nProtocolType=IPsec\n"
              "HostinProfile=1\n");
    EXPECT_TRUE(copy.getUserGroup().empty());
    EXPECT_TRUE(copy.m_backupServers.empty());
    // The description shows the address field itself, without the fall-back.
    EXPECT_EQ(source.GetDescription().substr(0, 26), "Name=gw.example.test\nHost=");
    // "Name=" takes 5 characters, the host name 15 and the newline 1, so "Host=" starts at 21 and
    // ends at 26, the length cut out above.
    EXPECT_EQ(source.GetDescription().find("Host=\n"), 21u);
}

}  // namespace
