/*
 * Runs distinguished-name rules against test certificates and compares the code that comes back.
 * The first test feeds a table of rule texts through CVerifyDistName::Verify, covering operators,
 * case folding, value lists, issuer fields and broken input. The second looks one level down, at
 * how a single rule element is split into a condition and a value, and then at how empty and null
 * arguments are refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "CertFixture.h"
#include "CommonCrypt/Certificates/VerifyDistName.h"
#include "include/ResultCodes.h"

namespace {

const long kDistNameFailed = CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;

// One row: the rule text, the name of the certificate it is tried on, and the code Verify must
// return. Zero means the certificate satisfies the rule.
struct RuleCase {
    const char* rule;
    const char* cert;
    long expected;
};

// leaf: C=DE, ST=Bayern, O=Acme, OU=VPN, CN=vpn.example.com, emailAddress,
//       issued by inter.
// inter: O=Acme, OU=Gateways, OU=Ops & More, CN=Acme Intermediate, issued by
//        root: C=US, O="Acme, Inc.", CN=Acme Root.
// odd: CN=first, CN=second + OU=inside, CN=third, O=Quote "and" back\slash;semi,
//      L=Zürich, OU=" lead".
const RuleCase kRules[] = {
    {"CN=vpn.example.com", "leaf", 0},
    {"CN=VPN.example.com", "leaf", kDistNameFailed},
    {"CN=^VPN.EXAMPLE.COM", "leaf", 0},
    {"OU=VPN,O=Acme", "leaf", 0},
    {"OU=VPN,O=Other", "leaf", kDistNameFailed},
    {"OU=Eng,VPN", "leaf", 0},
    {"OU=Ops & More", "inter", 0},
    {"OU!Ops & More", "inter", kDistNameFailed},
    {"OU!Marketing", "inter", 0},
    {"OU*ate", "inter", 0},
    {"OU!*ate", "inter", kDistNameFailed},
    {"OU!*xyz", "inter", 0},
    {"OU=x", "root", kDistNameFailed},
    {"OU*x", "root", kDistNameFailed},
    {"OU!x", "root", 0},
    {"OU!*x", "root", 0},
    {"ISSUER-CN=Acme Root", "inter", 0},
    {"issuer-cn=Acme Root", "inter", 0},
    {"ISSUER-CN=acme root", "inter", kDistNameFailed},
    {"ISSUER-CN=Acme Intermediate", "inter", kDistNameFailed},
    {"ISSUER-CN=Acme Intermediate", "leaf", 0},
    {"CN=third", "odd", 0},
    {"CN=second", "odd", 0},
    {"OU=inside", "odd", 0},
    {"OU= lead", "odd", 0},
    {"O=Quote \"and\" back\\slash;semi", "odd", 0},
    {"L=Z\xC3\xBCrich", "odd", 0},
    {"L=^z\xC3\xBCRICH", "odd", 0},
    {"C=DE,ST=Bayern,SP=Bayern,EA=ops@example.com", "leaf", 0},
    {"CN=a*b", "leaf", kDistNameFailed},
    {"CN*^", "leaf", 0},
    {"CN*^", "odd", 0},
    {"DC*^", "leaf", kDistNameFailed},
    {"foo,CN=vpn.example.com", "leaf", 0},
    {"cn=a,,", "leaf", kDistNameFailed},
    {"CN=vpn.example.com,", "leaf", kDistNameFailed},
    {"", "leaf", kDistNameFailed},
    {"CN=vpn.example.com, O=Acme", "leaf", kDistNameFailed},
    {"XX=a", "leaf", kDistNameFailed},
    {"CN=", "leaf", CERTIFICATE_ERROR_BAD_PARAMETER},
    {"foo", "leaf", CERTIFICATE_ERROR_NULL_POINTER},
    {"foo,bar", "leaf", CERTIFICATE_ERROR_NULL_POINTER},
};

// One test over the whole table: every case reads the same certificates.
TEST(DistNameRules, TableGivesTheExpectedCodes)
{
    // A part without an operator adds a value to the rule before it, so "OU=Eng,VPN" accepts
    // either unit, while "OU=VPN,O=Other" fails because both rules must hold.
    for (const RuleCase& c : kRules) {
        X509Ptr cert = certtest::Pki::Load(c.cert);
        // A certificate that fails to load ends the whole table here, since the remaining rows
        // would say nothing about rules.
        ASSERT_TRUE(cert);
        EXPECT_EQ(c.expected, CVerifyDistName::Verify(c.rule, cert.get())) << c.rule << " / " << c.cert;
    }
}

TEST(DistNameRuleParse, OperatorsSplitAtTheirFirstOccurrence)
{
    // The condition numbers are 0 for "!*", 1 for "!", 2 for "=" and 3 for "*". The earliest
    // operator wins and the rest belongs to the value, so "CN=a*b" is an equality test on "a*b",
    // and "CN!=x" negates the value "=x".
    const struct {
        const char* element;
        int condition;
        const char* value;
    } cases[] = {{"CN=a*b", 2, "a*b"}, {"CN!=x", 1, "=x"}, {"CN!*y", 0, "y"}, {"T*q", 3, "q"}};
    for (const auto& c : cases) {
        // Starting from -1 proves that the constructor itself stores the zero.
        long result = -1;
        CVerifyDNRuleContext rule(result, c.element);
        ASSERT_EQ(0, result) << c.element;
        EXPECT_EQ(c.condition, rule.m_condition) << c.element;
        EXPECT_EQ(std::list<std::string>{c.value}, rule.m_values) << c.element;
    }
    long result = 0;
    CVerifyDNRuleContext empty(result, "");
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, result);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, empty.AddRuleValue(""));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              CVerifyDistName::Verify(nullptr, certtest::Pki::Load("leaf").get()));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, CVerifyDistName::Verify("CN=a", nullptr));
    // An empty filter list is an error and must not count as a certificate that passed.
    std::list<CVerifyDNRuleContext*> none;
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              CVerifyDistName::checkFilters(none, certtest::Pki::Load("leaf").get()));
}

}  // namespace
