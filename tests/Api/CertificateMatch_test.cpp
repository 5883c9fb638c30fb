/*
 * Feeds CertificateMatch the start, attribute, text and end calls of a profile's match section and
 * checks the compact strings it produces for certificate selection. Key usages turn into digits,
 * extended usages into object identifiers, and distinguished name rules into conditions with
 * operator marks. State builds up in the object from call to call, and what an attribute or a Name
 * applies to depends on the elements opened before it. Names that are not recognized are dropped
 * or kept depending on the kind of element, with a log line as the trace.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Api/CertificateMatch.h"
#include "support/CapturingLogger.h"

namespace {

// One element with its text, as the settings object forwards it.
void MatchElement(CertificateMatch& match, const std::string& name, const std::string& value)
{
    match.setActiveElement(name);
    match.setActiveElementValue(value);
    match.setEndElement(name);
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Sends one rule. An empty name or pattern leaves the child element out altogether instead of
// sending it with empty text.
void Rule(CertificateMatch& match, const Attributes& attributes, const std::string& name,
          const std::string& pattern)
{
    match.setActiveElement("DistinguishedNameDefinition");
    // Attributes go first: once a child has been started, it is the active element and they would
    // no longer reach the rule.
    for (const auto& attribute : attributes) {
        match.setAttribute(attribute.first, attribute.second);
    }
    if (!name.empty()) {
        MatchElement(match, "Name", name);
    }
    if (!pattern.empty()) {
        MatchElement(match, "Pattern", pattern);
    }
    match.setEndElement("DistinguishedNameDefinition");
}

TEST(CertificateMatchTest, KeyUsagesBecomeDigitsAndUnknownNamesAreDropped)
{
    ScopedLogCapture capture;
    CertificateMatch match;
    MatchElement(match, "MatchKey", "Digital_Signature");
    MatchElement(match, "MatchKey", "Key_Encipherment");
    MatchElement(match, "MatchKey", "Sign_Everything");
    // The digits follow the order in the profile, not their size, and the unknown third name
    // leaves no empty place.
    EXPECT_EQ(match.getFormattedMatchKey(), "8,6");
    EXPECT_TRUE(
        capture.logger().Contains("Unrecognized certificate match key <Sign_Everything> found.  Ignoring."));
    // The headings of the other sections are printed even when nothing was stored for them.
    EXPECT_EQ(match.dump(),
              "\nMatch Key:\n\tDigital_Signature\t(8)\n\tKey_Encipherment\t(6)\nExtended Match Key:"
              "\nCustom Match Key:\nDistinguished Name Matching:");
}

TEST(CertificateMatchTest, ExtendedKeyUsagesJoinCustomIdentifiers)
{
    ScopedLogCapture capture;
    CertificateMatch onlyCustom;
    MatchElement(onlyCustom, "CustomExtendedMatchKey", "1.2.3.4");
    EXPECT_EQ(onlyCustom.getFormattedExtendedMatchKey(), "1.2.3.4");

    CertificateMatch both;
    MatchElement(both, "ExtendedMatchKey", "ClientAuth");
    // Names are compared with case, so this one is dropped although the line before it is
    // accepted.
    MatchElement(both, "ExtendedMatchKey", "clientauth");
    MatchElement(both, "ExtendedMatchKey", "IKEIntermediate");
    MatchElement(both, "CustomExtendedMatchKey", "1.2.3.4");
    // The two recognized names come first as identifiers, then the custom one as it was written.
    // With only a custom identifier, as above, there is no leading comma.
    EXPECT_EQ(both.getFormattedExtendedMatchKey(), "1.3.6.1.5.5.7.3.2,1.3.6.1.5.5.8.2.2,1.2.3.4");
    EXPECT_TRUE(capture.logger().Contains(
        "Unrecognized certificate extended match key <clientauth> found.  Dropping."));
    EXPECT_EQ(CertificateMatch().getFormattedExtendedMatchKey(), "");
}

TEST(CertificateMatchTest, FlagsAreOnOnlyForExactlyTrue)
{
    CertificateMatch match;
    MatchElement(match, "MatchOnlyCertsWithKU", "TRUE");
    MatchElement(match, "MatchOnlyCertsWithEKU", "true");
    EXPECT_FALSE(match.isMatchOnlyCertsWithKU());
    EXPECT_TRUE(match.isMatchOnlyCertsWithEKU());
    // A later value replaces the earlier one, so a text other than the exact "true" also switches
    // a flag off again.
    MatchElement(match, "MatchOnlyCertsWithEKU", "True");
    EXPECT_FALSE(match.isMatchOnlyCertsWithEKU());
}

TEST(CertificateMatchTest, DistinguishedNameRulesBecomeConditions)
{
    ScopedLogCapture capture;
    CertificateMatch match;
    // Rules count only within this block, so it has to be opened before the first one.
    match.setActiveElement("DistinguishedName");
    // Without attributes a rule means equal, no wildcard and case-sensitive.
    Rule(match, {}, "CN", "host.example.test");
    Rule(match, {{"Operator", "NotEqual"}, {"Wildcard", "Enabled"}, {"MatchCase", "Disabled"}}, "O", "Acme");
    Rule(match, {{"Wildcard", "Enabled"}}, "OU", "eng");
    Rule(match, {{"Operator", "Different"}}, "C", "US");  // anything but Equal is not-equal
    Rule(match, {}, "ISSUER-CN", "");  // no pattern: skipped
    Rule(match, {{"MatchCase", "no"}}, "Surname", "x");  // unknown name: logged, kept
    match.setEndElement("DistinguishedName");
    // After the block, Name and Pattern no longer reach a rule.
    MatchElement(match, "Name", "L");

    // Between name and pattern, an exclamation mark stands for not-equal, an asterisk for the
    // wildcard and a caret for ignored case. The equals sign appears only when neither of the
    // first two does: O with all three attributes gives O!*^Acme, OU with only the wildcard gives
    // OU*eng. The MatchCase value "no" is not "Enabled", so Surname gets the caret.
    EXPECT_EQ(match.getFormattedDistinguishedName(), "CN=host.example.test,O!*^Acme,OU*eng,C!US,Surname=^x");
    EXPECT_TRUE(capture.logger().Contains("Unrecognized distinguished name <Surname> found.  Using anyway."));
    std::string dump = match.dump();
    EXPECT_NE(dump.find("\nDistinguished Name Matching:\n\tWildcard : Disabled\tOperator : EqualMatchCase : "
                        "Enabled\n\tName : CN\tPattern : host.example.test\n"),
              std::string::npos);
    EXPECT_NE(dump.find("\tPattern : US\n\n\t\n\tWildcard : Disabled"), std::string::npos);
}

TEST(CertificateMatchTest, AttributesOutsideARuleAreLoggedAndIgnored)
{
    ScopedLogCapture capture;
    CertificateMatch match;
    match.setActiveElement("MatchKey");
    match.setAttribute("Operator", "NotEqual");
    EXPECT_TRUE(
        capture.logger().Contains("Unexpected attribute (name: Operator) (value: NotEqual) received."));
    // The refused attribute does not spoil its element: this text is still stored and gives the 2
    // checked at the end.
    match.setActiveElementValue("CRL_Sign");

    match.setActiveElement("DistinguishedName");
    match.setActiveElement("DistinguishedNameDefinition");
    match.setAttribute("Colour", "blue");
    EXPECT_TRUE(capture.logger().Contains("Unrecognized attribute name (Colour)."));
    MatchElement(match, "Name", "CN");
    // Attributes of a child of the rule are not the rule's.
    match.setActiveElement("Pattern");
    // The expected CN=p, without an exclamation mark, shows that the rule's own operator stayed
    // equal.
    match.setAttribute("Operator", "NotEqual");
    match.setActiveElementValue("p");
    // Only the outer block is ended here, and the rule opened inside it still counts.
    match.setEndElement("DistinguishedName");
    EXPECT_EQ(match.getFormattedDistinguishedName(), "CN=p");
    EXPECT_EQ(match.getFormattedMatchKey(), "2");
}

// Unlike the setters, which drop an unknown key usage, the formatter passes an unknown name
// through unchanged. It keeps order and repeats: with a mapped to 1, the list a, b, a becomes
// 1,b,1.
TEST(CertificateMatchTest, FormattedKeyKeepsUnknownNamesWithALogLine)
{
    ScopedLogCapture capture;
    CertificateMatch match;
    std::map<std::string, std::string> table{{"a", "1"}};
    EXPECT_EQ(CertificateMatch::getFormattedKey({"a", "b", "a"}, table), "1,b,1");
    EXPECT_TRUE(capture.logger().Contains("The cert match tag <b> is not recognized."));
    // Without a table the names are simply joined by commas.
    EXPECT_EQ(CertificateMatch::getFormattedKey({"x", "y"}), "x,y");
    EXPECT_EQ(match.getMatchKeyValue("CRL_Sign"), "2");
    EXPECT_EQ(match.getExtendedMatchKeyValue("DVCS"), "1.3.6.1.5.5.7.3.10");
    // DVCS belongs to the extended usages, so the key usage lookup answers with an empty string.
    EXPECT_EQ(match.getMatchKeyValue("DVCS"), "");
}

}  // namespace
