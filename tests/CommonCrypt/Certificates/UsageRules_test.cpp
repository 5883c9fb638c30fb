/*
 * Checks two rule matchers: one holds a comma-separated list of digits against a key usage bit
 * mask, the other a comma-separated list of names or dotted identifiers against a certificate's
 * extended key usages. Both work on plain values, so no certificate is built. Each has a table of
 * rules with expected codes and a separate test of its parser.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "CommonCrypt/Certificates/VerifyExtKeyUsage.h"
#include "CommonCrypt/Certificates/VerifyKeyUsage.h"
#include "include/ResultCodes.h"

namespace {

const long kKuFailed = CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
const long kKuMissing = CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
const long kEkuFailed = CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
const long kEkuMissing = CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
const long kBadParameter = CERTIFICATE_ERROR_BAD_PARAMETER;

struct KeyUsageCase {
    const char* rule;
    unsigned long certMask;
    long expected;
};

// Every bit named must be in the mask, and extra bits do no harm: 8,6 needs 0x80 | 0x20 = 0xA0, so
// 0x80 fails. A rule that cannot be parsed gives the same code as a missing bit: "8, 6" fails for
// its blank although 0xFF holds both bits. An empty rule is reported even before a zero mask.
const KeyUsageCase kKeyUsageCases[] = {
    {"8", 0xA0, 0},
    {"8,6", 0xA0, 0},
    {"8,6", 0x80, kKuFailed},
    {"0", 0x8000, 0},
    {"0", 0x80FF, 0},
    {"0", 0x00FF, kKuFailed},
    {"1", 0x01, 0},
    {"1,2,3,4,5,6,7,8", 0xFF, 0},
    {"3", 0x02, kKuFailed},
    {"8, 6", 0xFF, kKuFailed},
    {"8,,6", 0xFF, kKuFailed},
    {"8,", 0xFF, kKuFailed},
    {",8", 0xFF, kKuFailed},
    {"9", 0xFF, kKuFailed},
    {"x", 0xFF, kKuFailed},
    {"10", 0xFF, kKuFailed},
    {" 8", 0xFF, kKuFailed},
    // A zero mask is reported before the text is read.
    {"8", 0, kKuMissing},
    {"garbage", 0, kKuMissing},
    {"", 0xFF, kBadParameter},
    {"", 0, kBadParameter},
};

class KeyUsageTable : public ::testing::TestWithParam<KeyUsageCase> {};

TEST_P(KeyUsageTable, GivesTheExpectedCode)
{
    const KeyUsageCase& c = GetParam();
    EXPECT_EQ(c.expected, CVerifyKeyUsage::Verify(c.rule, c.certMask)) << c.rule;
}

INSTANTIATE_TEST_SUITE_P(Rules, KeyUsageTable, ::testing::ValuesIn(kKeyUsageCases));

TEST(KeyUsageRule, DigitsMapToTheirBits)
{
    for (int digit = 0; digit <= 8; ++digit) {
        unsigned long mask = 0;
        ASSERT_EQ(0, CVerifyKeyUsage::parseKU(std::string(1, static_cast<char>('0' + digit)), mask));
        // Digit n stands for bit n - 1, so 1 gives 0x01 and 8 gives 0x80; 0 is the exception and
        // gives 0x8000.
        EXPECT_EQ(digit == 0 ? 0x8000UL : 1UL << (digit - 1), mask) << digit;
    }
}

const std::list<std::string> kServerClient = {"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2"};
const std::list<std::string> kClientOnly = {"1.3.6.1.5.5.7.3.2"};
const std::list<std::string> kOddOid = {"1.3.6.1.5.5.7.3.17"};
const std::list<std::string> kNone = {};
// One empty identifier differs from none: the table expects a failed match for this list and the
// not-found code for kNone.
const std::list<std::string> kEmptyEntry = {""};

struct ExtUsageCase {
    const char* rule;
    const std::list<std::string>* cert;
    long allOf;
    long anyOf;
};

// Identifiers are compared whole: 1.3.6.1.5.5.7.3.1 does not match 1.3.6.1.5.5.7.3.17, although it
// is a prefix of it. The rule ",," holds nothing but skipped items, so all-of has nothing to
// demand and succeeds, while any-of finds nothing and fails.
const ExtUsageCase kExtUsageCases[] = {
    {"clientAuth", &kClientOnly, 0, 0},
    // Names are case-sensitive: an unknown name is an empty identifier,
    // skipped by the all-of check and never found by the any-of check.
    {"ClientAuth", &kClientOnly, 0, kEkuFailed},
    {"serverAuth,clientAuth", &kServerClient, 0, 0},
    {"serverAuth,clientAuth", &kClientOnly, kEkuFailed, 0},
    {"serverAuth", &kClientOnly, kEkuFailed, kEkuFailed},
    {"1.3.6.1.5.5.7.3.17", &kOddOid, 0, 0},
    {"1.3.6.1.5.5.7.3.1", &kOddOid, kEkuFailed, kEkuFailed},
    {",,", &kClientOnly, 0, kEkuFailed},
    {"codeSign,", &kClientOnly, kEkuFailed, kEkuFailed},
    {",clientAuth", &kClientOnly, 0, 0},
    {"clientAuth", &kEmptyEntry, kEkuFailed, kEkuFailed},
    {"clientAuth", &kNone, kEkuMissing, kEkuMissing},
    {"nonsense", &kNone, kEkuMissing, kEkuMissing},
    {"", &kClientOnly, kBadParameter, kBadParameter},
};

class ExtUsageTable : public ::testing::TestWithParam<ExtUsageCase> {};

TEST_P(ExtUsageTable, AllOfAndAnyOf)
{
    const ExtUsageCase& c = GetParam();
    EXPECT_EQ(c.allOf, CVerifyExtKeyUsage::Verify(c.rule, *c.cert)) << c.rule;
    EXPECT_EQ(c.anyOf, CVerifyExtKeyUsage::VerifyMatchOne(c.rule, *c.cert)) << c.rule;
}

INSTANTIATE_TEST_SUITE_P(Rules, ExtUsageTable, ::testing::ValuesIn(kExtUsageCases));

TEST(ExtUsageRule, EveryTableNameParsesToItsIdentifier)
{
    std::string text;
    std::list<std::string> expected;
    for (const auto& row : CVerifyExtKeyUsage::sm_NameToOidTable) {
        text += std::string(row.name) + ",";
        expected.push_back(row.oid);
    }
    // Each name before this ends with a comma, so this becomes the last item, and its blanks must
    // survive parsing. The stale entry must be gone, since parseEKUs replaces the list.
    text += " 1.2.3 ";
    expected.push_back(" 1.2.3 ");
    std::list<std::string> oids = {"stale"};
    ASSERT_EQ(0, CVerifyExtKeyUsage::parseEKUs(text, oids));
    EXPECT_EQ(expected, oids);
}

}  // namespace
