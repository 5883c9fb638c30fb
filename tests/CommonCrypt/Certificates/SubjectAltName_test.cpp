/*
 * Checks how names are read from a certificate's subjectAltName extension and how they are matched
 * against a server name. The parser tests build certificates and compare the lists in
 * CSubjectAltName with openssl's printout or with values known from hand-written bytes. The
 * matching tests need no certificate: they fill the same CSubjectAltName type directly, partly
 * from the rows of kNameCases, and look at the return code. Where log text is checked, the capture
 * is set up before the call that logs.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "CertFixture.h"
#include "Common/Utility/IPAddr.h"
#include "CommonCrypt/Certificates/OpenSSLSubjectAltNameParser.h"
#include "CommonCrypt/Certificates/VerifyServerName.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"

namespace {

TEST(SubjectAltNameParser, ListsEveryKindInOrderAsOpensslPrintsThem)
{
    ScopedTempDir dir;
    std::string pem =
        certtest::MakeSelfSigned(dir, "san", "/CN=vpn.example.com",
                                 {"subjectAltName=DNS:vpn.example.com,email:Ops@Example.com,IP:10.1.2.3,"
                                  "URI:http://crl.example.com/x,IP:7f00:1::,DNS:*.Example.COM,"
                                  "email:second@example.com,IP:::1"});
    X509Ptr cert = certtest::LoadPem(pem);
    ASSERT_TRUE(cert);

    std::vector<std::string> dns, email, ip;
    certtest::SplitPrintout(certtest::PrintExtension(pem, "subjectAltName"), dns, email, ip);
    // Two empty lists would compare equal below, so these counts first make sure that the printout
    // was split.
    ASSERT_EQ(2u, dns.size());
    ASSERT_EQ(3u, ip.size());

    CSubjectAltName names;
    // The stale entry must go, and the URI in the extension must not take its place: m_uris is
    // expected to be empty after parsing.
    names.m_uris.push_back("stale");
    ASSERT_EQ(0, CSubjectAltNameParser<x509_st>::ParseContext(names, cert.get()));
    EXPECT_EQ(dns, certtest::ToVector(names.m_dnsNames));
    EXPECT_EQ(email, certtest::ToVector(names.m_emailAddresses));
    std::vector<std::string> expectedIp;
    for (const std::string& text : ip) {
        expectedIp.push_back(certtest::Canonical(text));
    }
    EXPECT_EQ(expectedIp, certtest::ToVector(names.m_ipAddresses));
    EXPECT_TRUE(names.m_uris.empty());
}

// The outer length 0x42 is 66, the sum of the five entries with their two-byte headers: 10 + 25 +
// 18 + 6 + 7. Resizing an entry therefore means changing its own length byte and the outer one.
// Entries of 8 and 5 bytes fit neither address family; they are skipped while ParseContext still
// returns 0.
TEST(SubjectAltNameParser, SkipsMalformedAddressesAndCutsNamesAtNul)
{
    // Raw extension: an 8-byte iPAddress, dNSName "a.example.com\0.evil.net",
    // a 16-byte iPAddress fe80::1, a 4-byte iPAddress 10.1.2.3, a 5-byte one.
    const std::string der =
        "DER:3042"
        "87080102030405060708"
        "8217612e6578616d706c652e636f6d002e6576696c2e6e6574"
        "8710fe800000000000000000000000000001"
        "87040a010203"
        "87050a01020304";
    ScopedTempDir dir;
    ScopedLogCapture capture;
    X509Ptr cert =
        certtest::LoadPem(certtest::MakeSelfSigned(dir, "raw", "/CN=raw", {"subjectAltName=" + der}));
    ASSERT_TRUE(cert);

    CSubjectAltName names;
    ASSERT_EQ(0, CSubjectAltNameParser<x509_st>::ParseContext(names, cert.get()));
    EXPECT_EQ(std::vector<std::string>{"a.example.com"}, certtest::ToVector(names.m_dnsNames));
    // The 16-byte entry is an IPv6 address, never its first four bytes.
    EXPECT_EQ((std::vector<std::string>{certtest::Canonical("fe80::1"), "10.1.2.3"}),
              certtest::ToVector(names.m_ipAddresses));
    EXPECT_TRUE(capture.logger().Contains("Unexpected size for IP address"));
}

// With no extension, parsing succeeds and clears the old DNS name, so a reused object does not
// carry it over from an earlier certificate. A null certificate is refused with the list
// untouched, which is why the kept entry survives.
TEST(SubjectAltNameParser, NoExtensionAndNullCertificate)
{
    ScopedTempDir dir;
    X509Ptr cert = certtest::LoadPem(certtest::MakeSelfSigned(dir, "plain", "/CN=plain", {}));
    ASSERT_TRUE(cert);
    CSubjectAltName names;
    names.m_dnsNames.push_back("stale");
    EXPECT_EQ(0, CSubjectAltNameParser<x509_st>::ParseContext(names, cert.get()));
    EXPECT_TRUE(names.m_dnsNames.empty());

    names.m_dnsNames.push_back("kept");
    EXPECT_EQ(SUBJECTALTNAME_ERROR_BAD_PARAMETER,
              CSubjectAltNameParser<x509_st>::ParseContext(names, nullptr));
    EXPECT_EQ(1u, names.m_dnsNames.size());
}

struct NameCase {
    const char* server;
    std::list<std::string> dns;
    std::list<std::string> ip;
    std::list<std::string> cn;
    long expected;
};

const long kOk = 0;
const long kFail = CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
// Expected for input that cannot be compared: an empty server name, no names at all, or a wildcard
// pattern that is empty or has no '*'.
const long kBad = CERTIFICATE_ERROR_BAD_PARAMETER;

// A '*' may end the first label and may stand for no characters: vpn*.example.com matches both vpn
// and vpn2. With text after it in the label, as in v*n, it does not match von. *.com is refused
// for example.com although the labels line up, and so is a lone '*' for example.
const NameCase kNameCases[] = {
    {"VPN.Example.COM", {"vpn.example.com"}, {}, {}, kOk},
    {"vpn.example.com", {"*.example.com"}, {}, {}, kOk},
    // One '*' covers exactly one label.
    {"a.b.example.com", {"*.example.com"}, {}, {}, kFail},
    {"example.com", {"*.example.com"}, {}, {}, kFail},
    {".example.com", {"*.example.com"}, {}, {}, kFail},
    {"vpn.example.com", {"vpn*.example.com"}, {}, {}, kOk},
    {"vpn2.example.com", {"vpn*.example.com"}, {}, {}, kOk},
    {"vpn2.example.com", {"*vpn.example.com"}, {}, {}, kFail},
    {"von.example.com", {"v*n.example.com"}, {}, {}, kFail},
    {"example.com", {"*.com"}, {}, {}, kFail},
    {"example", {"*"}, {}, {}, kFail},
    {"a.b.example.com", {"*.*.example.com"}, {}, {}, kFail},
    {"vpn.example.com", {"*.example.com", "vpn.example.com"}, {}, {}, kOk},
    // Common names count only while no DNS name exists.
    {"vpn.example.com", {"other.example.com"}, {}, {"vpn.example.com"}, kFail},
    {"vpn.example.com", {}, {"10.1.2.3"}, {"vpn.example.com"}, kOk},
    {"vpn.example.com", {}, {"10.1.2.3"}, {}, kFail},
    {"vpn.example.com", {}, {}, {"*.example.com"}, kOk},
    // Address literals match IP-address entries only, compared as addresses.
    {"10.1.2.3", {}, {"10.1.2.3"}, {}, kOk},
    {"10.1.2.3", {"10.1.2.3"}, {}, {}, kFail},
    {"10.1.2.3", {"vpn.example.com"}, {}, {"10.1.2.3"}, kFail},
    {"10.1.2.4", {}, {"10.1.2.3"}, {}, kFail},
    {"7f00:1::", {}, {"7F00:1:0:0:0:0:0:0"}, {}, kOk},
    {"7F00:0001::", {}, {"7f00:1:0:0:0:0:0:0"}, {}, kOk},
    {"7f00:1::", {}, {"10.1.2.3", "7F00:1:0:0:0:0:0:1"}, {}, kFail},
    {"", {"vpn.example.com"}, {}, {}, kBad},
    {"vpn.example.com", {}, {}, {}, kBad},
};

class VerifyServerNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(VerifyServerNameTable, GivesTheExpectedCode)
{
    const NameCase& c = GetParam();
    CSubjectAltName names;
    names.m_dnsNames = c.dns;
    names.m_ipAddresses = c.ip;
    EXPECT_EQ(c.expected, CVerifyServerName::VerifyCertName(c.server, names, c.cn)) << c.server;
}

// The row index ends the test name, so the first row runs as
// Names/VerifyServerNameTable.GivesTheExpectedCode/0, and a row inserted in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Names, VerifyServerNameTable, ::testing::ValuesIn(kNameCases));

TEST(VerifyServerName, WildcardPatternRulesAndFailureLog)
{
    EXPECT_EQ(kBad, CVerifyServerName::compareWildcardCertName("vpn.example.com", ""));
    // A pattern without '*' is an error here even when it equals the server name; VerifyCertName
    // is the call that accepts plain names.
    EXPECT_EQ(kBad, CVerifyServerName::compareWildcardCertName("vpn.example.com", "vpn.example.com"));
    EXPECT_EQ(kFail, CVerifyServerName::compareWildcardCertName("vpn.example.com", "*.example.*"));
    EXPECT_EQ(kOk, CVerifyServerName::compareWildcardCertName("VPN.EXAMPLE.com", "*.Example.COM"));

    ScopedLogCapture capture;
    CSubjectAltName names;
    names.m_dnsNames = {"a.example.com", "*.other.com"};
    EXPECT_EQ(kFail, CVerifyServerName::VerifyCertName("Vpn.Example.com", names, {}));
    EXPECT_TRUE(
        capture.logger().Contains("Certificate name verification has failed.\n\nServer Name:\n"
                                  "Vpn.Example.com\nSubject Alternate Name(s):\n"
                                  "a.example.com, *.other.com"));
    // With no DNS names left, the common names are compared instead, and the message lists them
    // under their own heading.
    names.m_dnsNames.clear();
    EXPECT_EQ(kFail, CVerifyServerName::VerifyCertName("vpn.example.com", names, {"x.example.com"}));
    EXPECT_TRUE(capture.logger().Contains("Server Name:\nvpn.example.com\nCommon Name(s):\nx.example.com"));
}

}  // namespace
