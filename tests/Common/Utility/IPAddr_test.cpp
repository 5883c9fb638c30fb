/*
 * Tests one IP address value that holds its family, bytes, a stored prefix length and a text form.
 * The text, parsing and construction tests cover how a value gets in and what a failure leaves
 * behind; later ones cover comparison, masks, classification, scoped addresses and hardware
 * addresses. Hand-written cases fix the unusual rules, while the C library and Python's ipaddress
 * act as independent references over generated input. Many checks read the text returned by
 * getIPAddrStr, whose form depends on whether the address came from text or from bytes.
 */
#include "Common/Utility/IPAddr.h"

#include <arpa/inet.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "include/ResultCodes.h"
#include "support/AddressText.h"
#include "support/HexText.h"
#include "support/PythonJudge.h"

namespace {

// The state a failed parse must leave behind. All sixteen bytes are compared, although IPv4 needs
// four, so that remains of an earlier IPv6 value would be noticed.
void expectDefaults(CIPAddr& address)
{
    EXPECT_FALSE(address.isIPv6());
    EXPECT_EQ(128u, address.getStoredPrefixLength());
    EXPECT_EQ(0, memcmp(address.getAddressBytes(), CIPAddr::sm_zeroAddr, 16));
    EXPECT_STREQ("0.0.0.0", address.getIPAddrStr());
}

// ---------------------------------------------------------------------------
// Text tests

struct TextCase {
    // No row expects both flags, but both may be false for a text of neither shape.
    const char* text;
    bool isIPv6;
    bool isIPv4;
};

const TextCase kTextCases[] = {
    {"1:2:3:4:5:6:7:8", true, false},
    {"1:2:3:4:5:6:7", false, false},  // six colons, no double colon
    {"1:::2", false, false},  // three colons in a row
    {"1::2::3", false, false},  // two double colons
    {"12345::1", false, false},  // five digits together
    {"::ffff:10.0.0.1", false, false},  // dotted tail
    {"::ffff:a00:1", true, false},
    {"fe80::1%en0", false, false},  // zone suffix
    {"fe80::1/64", true, false},
    {"::1/129", true, false},  // the text test does not judge the number
    {"::/0", true, false},
    {"::1/64/64", false, false},
    {"1:2:3:4:5:6::", true, false},  // may end with a double colon
    {"1:2:3:4:5:6:7:", false, false},  // not with a single one
    {":1:2:3:4:5:6:7", true, false},  // shape only; the conversion refuses it
    {"g::1", false, false},
    {"1111:2222:3333:4444:5555:6666:7777:8888", true, false},  // 39 characters
    {"1111:2222:3333:4444:5555:6666:7777:8888/128", true, false},  // 43 characters
    {"1111:2222:3333:4444:5555:6666:7777:8888/1280", false, false},  // 44
    {"1111:2222:3333:4444:5555:6666:7777:88881", false, false},
    {"10.0.0.0/8", false, false},
    {"192.168.1.1", false, true},
    {"256.1.1.1", false, false},
    {"1.2.3", false, false},
    {"1.2.3.4.5", false, false},
    {"1.2.3.4x", false, false},
    {"1.2.3.4:443", false, true},  // shape of address and port
    {"1.2.3.", false, true},  // the missing fourth number reads as 0
    {"1.2.3.4 ", false, true},
    {" 1.2.3.4", false, false},
    {"1. 2.3.4", false, true},  // white space before a number is skipped
    {"1.-0.2.3", false, true},  // "-0" reads as 0
    {"1.-1.2.3", false, false},  // wraps far above 255
    {"1.99999999999999999999.2.3", false, false},
    {"1234567890123456", false, false},
    {"", false, false},
};

TEST(CIPAddrText, RecognisesAddressShapes)
{
    for (const TextCase& c : kTextCases) {
        // Each text goes through both tests, so a row for one family also shows that the other
        // family turns it down.
        EXPECT_EQ(c.isIPv6, CIPAddr::IsIPv6Address(c.text)) << '"' << c.text << '"';
        EXPECT_EQ(c.isIPv4, CIPAddr::IsIPv4Address(c.text)) << '"' << c.text << '"';
    }
    EXPECT_FALSE(CIPAddr::IsIPv6Address(nullptr));
    EXPECT_FALSE(CIPAddr::IsIPv4Address(nullptr));
}

// ---------------------------------------------------------------------------
// Parsing

struct ParseCase {
    const char* text;
    long rc;
    bool isIPv6;
    // IPv4 and failed parses report 128 as well, so this value alone does not tell the family.
    unsigned int prefix;
    // A parsed text is kept in its own form but in upper case, so "::1/" keeps its bare slash.
    // Failed rows expect the default text.
    const char* stored;
};

// The error tells how far the parser got. An empty text is a bad parameter, a text of neither
// shape is an invalid address, and ":1:2:3:4:5:6:7" has the IPv6 shape but fails in the
// conversion, which has its own code. A prefix above 128 is an invalid address too, while an empty
// one, as in "::1/", reads as 0.
const ParseCase kParseCases[] = {
    {"fe80::1/64", 0, true, 64, "FE80::1/64"},
    {"::1/129", IPADDR_ERROR_INVALID_IP_ADDRESS, false, 128, "0.0.0.0"},
    {"::ffff:a00:1", 0, true, 128, "::FFFF:A00:1"},
    {"::/0", 0, true, 0, "::/0"},
    {"::1/", 0, true, 0, "::1/"},
    {"192.168.1.1", 0, false, 128, "192.168.1.1"},
    {"255.255.255.255", 0, false, 128, "255.255.255.255"},
    {"10.0.0.0/8", IPADDR_ERROR_INVALID_IP_ADDRESS, false, 128, "0.0.0.0"},
    {"::ffff:10.0.0.1", IPADDR_ERROR_INVALID_IP_ADDRESS, false, 128, "0.0.0.0"},
    {"host.example", IPADDR_ERROR_INVALID_IP_ADDRESS, false, 128, "0.0.0.0"},
    {":1:2:3:4:5:6:7", SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS, false, 128, "0.0.0.0"},
    {"", IPADDR_ERROR_BAD_PARAMETER, false, 128, "0.0.0.0"},
    // Texts of the IPv4 shape that the conversion cannot read must not turn
    // into 255.255.255.255 with success.
    {"1.2.3.4:443", IPADDR_ERROR_INVALID_IP_ADDRESS, false, 128, "0.0.0.0"},
    {"1.2.3.", IPADDR_ERROR_INVALID_IP_ADDRESS, false, 128, "0.0.0.0"},
    {"1. 2.3.4", IPADDR_ERROR_INVALID_IP_ADDRESS, false, 128, "0.0.0.0"},
};

TEST(CIPAddrParse, TextsGiveFamilyPrefixAndStoredText)
{
    for (const ParseCase& c : kParseCases) {
        // Starting from -1 means a constructor that forgot to write rc could not pass for a
        // success.
        long rc = -1;
        CIPAddr address(rc, c.text);
        EXPECT_EQ(c.rc, rc) << c.text;
        EXPECT_EQ(c.isIPv6, address.isIPv6()) << c.text;
        EXPECT_EQ(c.prefix, address.getStoredPrefixLength()) << c.text;
        EXPECT_STREQ(c.stored, address.getIPAddrStr()) << c.text;
        if (rc != 0) {
            expectDefaults(address);
        }
    }
}

TEST(CIPAddrParse, FailureResetsAnEarlierValue)
{
    // This value differs from the defaults in family, bytes, prefix length and text, so a reset
    // that misses one of them is caught.
    CIPAddr address = testaddr::parse("fe80::1/64");
    EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, address.setIPAddress("1.2.3.4:443"));
    expectDefaults(address);

    // The value is set again because the reset just checked would hide a second failure that
    // changes nothing.
    address = testaddr::parse("fe80::1/64");
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, address.setIPAddress(static_cast<const char*>(nullptr)));
    expectDefaults(address);
}

TEST(CIPAddrParse, PortSuffixIsRefusedNotBroadcast)
{
    // The conversion on its own reads such a text as 255.255.255.255.
    long rc = -1;
    CIPAddr address(rc, "10.1.2.3:443");
    EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, rc);
    EXPECT_FALSE(address == htonl(0xFFFFFFFFu));
    EXPECT_TRUE(address == 0u);
}

TEST(CIPAddrParse, TextWithoutSlashKeepsThePrefixLength)
{
    CIPAddr address = testaddr::parse("fe80::/64");
    // A successful parse without a suffix leaves the stored length alone, unlike a failed one,
    // which puts it back to 128. An object that is reused therefore carries its old prefix length
    // into the new address, and IPv6 equality takes that length into account.
    ASSERT_EQ(0, address.setIPAddress("2001:db8::1"));
    EXPECT_EQ(64u, address.getStoredPrefixLength());
}

TEST(CIPAddrParse, IPv4TextsReadAsTheLibraryReadsThem)
{
    // Plain quads and the forms only the C library's reader settles (leading
    // zeros read as octal, a trailing blank) give its bytes.
    const char* const texts[] = {"0.0.0.0",    "1.2.3.4",     "255.255.255.255", "010.1.1.1",
                                 "1.2.3.0255", "01.02.03.04", "1.2.3.4 ",        "10.20.30.40\t"};
    for (const char* text : texts) {
        in_addr expected = {};
        ASSERT_EQ(1, inet_aton(text, &expected)) << text;
        long rc = -1;
        CIPAddr address(rc, text);
        ASSERT_EQ(0, rc) << text;
        EXPECT_FALSE(address.isIPv6()) << text;
        // Both sides are words in network byte order, so no conversion is needed.
        EXPECT_EQ(expected.s_addr, address.getIPv4Word()) << text;
    }
}

TEST(CIPAddrParse, IPv6TextsReadAsTheLibraryReadsThem)
{
    // Random texts of hex groups and colons, mostly near the valid shapes:
    // an accepted text gives inet_pton's bytes, and a text of the IPv6 shape
    // is accepted exactly when inet_pton reads it.
    std::mt19937 rng(6);
    const char digits[] = "0123456789abcdefABCDEF";
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // One to nine groups, where nine is one too many.
        int groups = 1 + static_cast<int>(rng() % 9);
        for (int g = 0; g < groups; ++g) {
            // A width of 0 adds no digits, so two single colons can also meet and form a double
            // one.
            int width = static_cast<int>(rng() % 6);  // 5 is one digit too many
            for (int d = 0; d < width; ++d) {
                // The subtraction keeps the string's terminating zero out of the draw.
                text += digits[rng() % (sizeof(digits) - 1)];
            }
            // A separator follows each group except the last, which gets one in about an eighth of
            // the rounds. That produces texts ending in a single or double colon.
            if (g + 1 < groups || rng() % 8 == 0) {
                text += rng() % 6 == 0 ? "::" : ":";
            }
        }
        bool slash = rng() % 4 == 0;
        std::string full = slash ? text + "/64" : text;
        in6_addr expected = {};
        // inet_pton does not read prefix lengths, so it gets the text without the suffix, while
        // the shape test gets the full text.
        bool valid =
            CIPAddr::IsIPv6Address(full.c_str()) && inet_pton(AF_INET6, text.c_str(), &expected) == 1;
        long rc = -1;
        CIPAddr address(rc, full.c_str());
        // The generated texts contain no dot, so none can be accepted as IPv4 after failing as
        // IPv6. The comparison therefore works in both directions.
        ASSERT_EQ(valid, rc == 0) << full;
        if (valid) {
            ++accepted;
            EXPECT_TRUE(address.isIPv6()) << full;
            EXPECT_EQ(0, memcmp(expected.s6_addr, address.getAddressBytes(), 16)) << full;
            EXPECT_EQ(slash ? 64u : 128u, address.getStoredPrefixLength()) << full;
        }
    }
    // Without this check the test could pass on refusals alone if the generator drifted away from
    // valid shapes.
    EXPECT_GT(accepted, 1000) << "the generator should make many valid texts";
}

TEST(CIPAddrParse, OwnTextParsesBackToTheSameAddress)
{
    for (const char* text : {"fe80::1/64", "192.168.1.1", "2001:db8::1"}) {
        CIPAddr address = testaddr::parse(text);
        CIPAddr before(address);
        // The argument is the text of the very address being set, so the setter must finish
        // reading it before replacing or releasing it.
        ASSERT_EQ(0, address.setIPAddress(address.getIPAddrStr())) << text;
        EXPECT_TRUE(address == before) << text;
        EXPECT_STREQ(before.getIPAddrStr(), address.getIPAddrStr()) << text;
    }
}

TEST(CIPAddrConstruct, DefaultAddress)
{
    CIPAddr address;
    expectDefaults(address);
}

TEST(CIPAddrConstruct, NullTextIsBadParameter)
{
    // Here rc starts as 0, so the constructor has to write the error itself.
    long rc = 0;
    CIPAddr address(rc, static_cast<const char*>(nullptr));
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, rc);
    expectDefaults(address);
}

TEST(CIPAddrConstruct, FromRawBytes)
{
    const uint8_t v6[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01};
    long rc = -1;
    CIPAddr a(rc, v6, 16);
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(a.isIPv6());
    // An address built from bytes prints all eight groups without leading zeros and without "::",
    // whereas a parsed one keeps the form of its text.
    EXPECT_STREQ("FE80:0:0:0:0:0:0:1", a.getIPAddrStr());
    // Bytes bring no prefix length, so the default of 128 applies, and with it fe80::1 counts as
    // loopback.
    EXPECT_TRUE(a.IsLoopbackAddress());

    const uint8_t v4[4] = {10, 1, 2, 3};
    CIPAddr b(rc, v4, 4);
    EXPECT_EQ(0, rc);
    EXPECT_STREQ("10.1.2.3", b.getIPAddrStr());

    // A length other than 4 or 16 is an invalid address, while a null pointer or a length of 0 is
    // a bad parameter.
    CIPAddr c(rc, v4, 5);
    EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, rc);
    expectDefaults(c);
    CIPAddr d(rc, nullptr, 4);
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, rc);
    CIPAddr e(rc, v4, 0);
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, rc);
}

TEST(CIPAddrConstruct, RawBytesKeepPrefixAndReleaseText)
{
    CIPAddr address = testaddr::parse("fe80::1/64");
    const uint8_t v6[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
    // The bytes replace the address but not the stored length of 64. The new text has no "/64", so
    // the text does not reveal that the length is still there.
    ASSERT_EQ(0, address.setIPAddress(v6, 16));
    EXPECT_EQ(64u, address.getStoredPrefixLength());
    EXPECT_STREQ("2001:DB8:0:0:0:0:0:5", address.getIPAddrStr());
}

TEST(CIPAddrConstruct, FromSocketAddress)
{
    sockaddr_in6 in6;
    memset(&in6, 0, sizeof(in6));
    in6.sin6_family = AF_INET6;
    ASSERT_EQ(1, inet_pton(AF_INET6, "2001:db8::42", &in6.sin6_addr));
    long rc = -1;
    // The family field decides how the structure is read, so both kinds can be passed through the
    // common sockaddr type.
    CIPAddr a(rc, reinterpret_cast<const sockaddr&>(in6));
    EXPECT_EQ(0, rc);
    EXPECT_STREQ("2001:DB8:0:0:0:0:0:42", a.getIPAddrStr());

    sockaddr_in in4;
    memset(&in4, 0, sizeof(in4));
    in4.sin_family = AF_INET;
    in4.sin_addr.s_addr = htonl(0x7F000001);
    CIPAddr b(rc, reinterpret_cast<const sockaddr&>(in4));
    EXPECT_EQ(0, rc);
    EXPECT_STREQ("127.0.0.1", b.getIPAddrStr());

    sockaddr_un un;
    memset(&un, 0, sizeof(un));
    // A family that is neither AF_INET nor AF_INET6 is refused as a bad parameter.
    un.sun_family = AF_UNIX;
    CIPAddr c(rc, reinterpret_cast<const sockaddr&>(un));
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, rc);
    // The setter leaves an earlier value in place.
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, b.setIPAddress(reinterpret_cast<const sockaddr&>(un)));
    // This differs from the text setter, which resets the address on failure.
    EXPECT_STREQ("127.0.0.1", b.getIPAddrStr());
}

TEST(CIPAddrConstruct, CopiesOwnTheirText)
{
    CIPAddr original = testaddr::parse("fe80::1/64");
    CIPAddr copy(original);
    EXPECT_STREQ("FE80::1/64", copy.getIPAddrStr());
    // The pointers must differ, not just the characters. With a shared buffer, changing or
    // destroying one address would damage the text of the other.
    EXPECT_NE(original.getIPAddrStr(), copy.getIPAddrStr());
    EXPECT_EQ(64u, copy.getStoredPrefixLength());

    CIPAddr assigned;
    assigned = original;
    EXPECT_STREQ("FE80::1/64", assigned.getIPAddrStr());
    CIPAddr& self = assigned;
    // Self-assignment must keep the text; releasing the old buffer before copying from it would
    // lose it.
    assigned = self;
    EXPECT_STREQ("FE80::1/64", assigned.getIPAddrStr());
}

// ---------------------------------------------------------------------------
// Comparison and hashing

TEST(CIPAddrCompare, EqualityAndPrefixLengths)
{
    // IPv4 ignores the prefix length, IPv6 does not.
    CIPAddr v4WithPrefix = testaddr::parse("fe80::/64");
    const uint8_t bytes[4] = {10, 0, 0, 1};
    // An IPv4 text with a suffix is refused, so the odd prefix length is brought in by writing
    // four bytes over an fe80::/64 value.
    ASSERT_EQ(0, v4WithPrefix.setIPAddress(bytes, 4));
    EXPECT_EQ(64u, v4WithPrefix.getStoredPrefixLength());
    EXPECT_TRUE(v4WithPrefix == testaddr::parse("10.0.0.1"));

    // The sixteen bytes agree, but the lengths are 64 and 128.
    EXPECT_FALSE(testaddr::parse("fe80::1/64") == testaddr::parse("fe80::1"));
    // Equality goes by bytes, so the two spellings match although their stored texts differ.
    EXPECT_TRUE(testaddr::parse("FE80::1") == testaddr::parse("fe80:0:0:0:0:0:0:1"));
    EXPECT_FALSE(testaddr::parse("::") == testaddr::parse("0.0.0.0"));
}

TEST(CIPAddrCompare, EqualityWithNetworkOrderWord)
{
    EXPECT_TRUE(testaddr::parse("0.0.0.0") == 0u);
    // A zero word matches the all-zero address of either family. A non-zero word does not match an
    // IPv6 address just because the last four bytes agree, as the ::7f00:1 case shows.
    EXPECT_TRUE(testaddr::parse("::") == 0u);
    EXPECT_FALSE(testaddr::parse("::1") == 0u);
    EXPECT_TRUE(testaddr::parse("127.0.0.1") == htonl(0x7F000001));
    EXPECT_FALSE(testaddr::parse("::7f00:1") == htonl(0x7F000001));
}

TEST(CIPAddrCompare, IPv4SortsBeforeIPv6)
{
    // The highest IPv4 address meets the lowest IPv6 address, so a comparison that looked at bytes
    // before the family would give the wrong order.
    CIPAddr v4 = testaddr::parse("255.255.255.255");
    CIPAddr v6 = testaddr::parse("::");
    EXPECT_TRUE(v4 < v6);
    EXPECT_FALSE(v6 < v4);
    EXPECT_TRUE(v6 > v4);
    EXPECT_FALSE(v4 > v6);
    // Ordering ignores the prefix length while equality does not. These two are neither less,
    // greater nor equal, so a container sorted with this operator would treat them as the same
    // key.
    EXPECT_FALSE(testaddr::parse("fe80::1/64") < testaddr::parse("fe80::1"));
    EXPECT_FALSE(testaddr::parse("fe80::1/64") > testaddr::parse("fe80::1"));
}

TEST(CIPAddrCompare, AndInPlace)
{
    CIPAddr address = testaddr::parse("10.1.2.3");
    // The plain & operator changes its left operand and returns a reference to it, not a new
    // address. The text has to follow the masked bytes.
    CIPAddr& result = address & testaddr::parse("255.255.0.0");
    EXPECT_EQ(&address, &result);
    EXPECT_STREQ("10.1.0.0", address.getIPAddrStr());

    CIPAddr v6 = testaddr::parse("2001:db8:1:2:3:4:5:6");
    v6 &= testaddr::parse("ffff:ffff:ffff::");
    EXPECT_STREQ("2001:DB8:1:0:0:0:0:0", v6.getIPAddrStr());

    CIPAddr mixed = testaddr::parse("10.1.2.3");
    // With different families the left side stays as it is, and the operator has no way to report
    // this.
    mixed &= testaddr::parse("ffff::");
    EXPECT_STREQ("10.1.2.3", mixed.getIPAddrStr());
}

// ---------------------------------------------------------------------------
// Masks and prefix lengths

TEST(CIPAddrMask, PrefixLengthConversions)
{
    in6_addr mask64 = CIPAddr::ConvertPrefixLengthToIPv6Mask(64);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(i < 8 ? 0xFF : 0x00, mask64.s6_addr[i]) << i;
    }
    // Thirteen bits are one full byte plus five ones: 11111000, or 0xF8.
    in6_addr mask13 = CIPAddr::ConvertPrefixLengthToIPv6Mask(13);
    EXPECT_EQ(0xFF, mask13.s6_addr[0]);
    EXPECT_EQ(0xF8, mask13.s6_addr[1]);
    EXPECT_EQ(0x00, mask13.s6_addr[2]);
    // Lengths above 128 are treated as 128, and for IPv4 below 40 is treated as 32.
    in6_addr mask200 = CIPAddr::ConvertPrefixLengthToIPv6Mask(200);
    EXPECT_EQ(0, memcmp(mask200.s6_addr, CIPAddr::sm_onesAddr, 16));

    EXPECT_EQ(0u, CIPAddr::ConvertPrefixLengthToIPv4Mask(0));
    EXPECT_EQ(0xFFFFFFFFu, CIPAddr::ConvertPrefixLengthToIPv4Mask(40));
    // IPv4 masks are words in network byte order, hence htonl around the readable value.
    EXPECT_EQ(htonl(0xFFFFFF00u), CIPAddr::ConvertPrefixLengthToIPv4Mask(24));

    // Counting stops at the first zero bit after 16 ones, so the ones in the last byte add
    // nothing.
    EXPECT_EQ(16u, CIPAddr::ConvertIPv4MaskToPrefixLength(htonl(0xFFFF00FFu)));
    EXPECT_EQ(13u, CIPAddr::ConvertIPv6MaskToPrefixLength(mask13));
}

TEST(CIPAddrMask, GetPrefixLengthReadsTheAddressAsMask)
{
    // IPv4 stops at the first zero bit; IPv6 adds each byte's leading ones.
    EXPECT_EQ(16u, testaddr::parse("255.255.0.255").getPrefixLength());
    EXPECT_EQ(32u, testaddr::parse("255.255.255.255").getPrefixLength());
    // The leading bytes FF FF 00 00 FF FF give 8 + 8 + 0 + 0 + 8 + 8 = 32, although the ones are
    // not contiguous.
    EXPECT_EQ(32u, testaddr::parse("ffff:0:ffff::").getPrefixLength());
    // The suffix plays no part: the stored length is 64, but the bytes hold no ones.
    EXPECT_EQ(0u, testaddr::parse("::/64").getPrefixLength());
}

TEST(CIPAddrMask, IPv6PrefixMaskOfStoredLength)
{
    CIPAddr address = testaddr::parse("fe80::1/10");
    CIPAddr mask = testaddr::parse("::/7");
    // The ten ones come from the length stored in address and give FF C0. The mask keeps its own
    // stored length of 7, so that field does not describe the mask's bits.
    EXPECT_EQ(0, address.getIPv6PrefixMask(mask));
    EXPECT_TRUE(mask.isIPv6());
    EXPECT_EQ(7u, mask.getStoredPrefixLength());
    EXPECT_STREQ("FFC0:0:0:0:0:0:0:0", mask.getIPAddrStr());
}

struct SanitizeCase {
    const char* address;
    const char* mask;
    long rc;
    // The expected text after the call, including when the call fails.
    const char* result;
};

const SanitizeCase kSanitizeCases[] = {
    {"10.1.2.0", "255.255.255.0", 0, "10.1.2.1"},
    {"10.1.2.255", "255.255.255.0", 0, "10.1.2.1"},
    {"10.1.2.7", "255.255.255.0", 0, "10.1.2.7"},
    {"10.1.2.0", "255.255.255.255", 0, "10.1.2.0"},
    {"10.1.2.0", "ffff::", IPADDR_ERROR_BAD_PARAMETER, "10.1.2.0"},
    {"2001:db8::", "ffff:ffff:ffff:ffff::", 0, "2001:DB8:0:0:0:0:0:1"},
    {"2001:db8::ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff::", 0, "2001:DB8:0:0:0:0:0:1"},
    {"2001:db8::5", "ffff:ffff:ffff:ffff::", 0, "2001:DB8::5"},
};

TEST(CIPAddrMask, SanitizeInterfaceAddress)
{
    for (const SanitizeCase& c : kSanitizeCases) {
        CIPAddr address = testaddr::parse(c.address);
        EXPECT_EQ(c.rc, address.SanitizeInterfaceAddress(testaddr::parse(c.mask))) << c.address;
        EXPECT_STREQ(c.result, address.getIPAddrStr()) << c.address << " " << c.mask;
    }
}

// ---------------------------------------------------------------------------
// Classification

TEST(CIPAddrClassify, LoopbackNeedsFullPrefixForIPv6)
{
    // A text without a suffix has a stored length of 128, which is what makes these two IPv6
    // addresses qualify. The same bytes with /64 do not.
    EXPECT_TRUE(testaddr::parse("::1").IsLoopbackAddress());
    EXPECT_TRUE(testaddr::parse("fe80::1").IsLoopbackAddress());
    EXPECT_FALSE(testaddr::parse("FE80:0:0:0:0:0:0:1/64").IsLoopbackAddress());
    EXPECT_FALSE(testaddr::parse("::1/64").IsLoopbackAddress());
    EXPECT_TRUE(testaddr::parse("127.255.0.9").IsLoopbackAddress());
}

TEST(CIPAddrClassify, TunnelingAddresses)
{
    CIPAddr embedded;
    // In an ISATAP address the last four bytes after 5efe hold an IPv4 address: c000:201 is C0 00
    // 02 01, or 192.0.2.1. The group before 5efe may be 0 or 200.
    EXPECT_TRUE(testaddr::parse("fe80::5efe:c000:201").Is6in4TunnelingAddress());
    EXPECT_TRUE(testaddr::parse("fe80::5efe:c000:201").Is6in4IsatapAddress(embedded));
    EXPECT_STREQ("192.0.2.1", embedded.getIPAddrStr());
    EXPECT_TRUE(testaddr::parse("2001:db8::200:5efe:a00:1").Is6in4IsatapAddress(embedded));
    EXPECT_STREQ("10.0.0.1", embedded.getIPAddrStr());

    // A 2002 address counts when its last two groups repeat the IPv4 address from groups two and
    // three. Here both places hold c000:201; ending in ::1 is not enough.
    EXPECT_TRUE(testaddr::parse("2002:c000:201::c000:201").Is6in4TunnelingAddress());
    EXPECT_FALSE(testaddr::parse("2002:c000:201::1").Is6in4TunnelingAddress());
    // This one qualifies by 2001:0 at its start, while 2001:db8 shares just the first group and
    // does not.
    EXPECT_TRUE(testaddr::parse("2001:0:4136:e378::1").Is6in4TunnelingAddress());
    EXPECT_FALSE(testaddr::parse("2001:db8::1").Is6in4TunnelingAddress());
    EXPECT_FALSE(testaddr::parse("10.0.0.1").Is6in4TunnelingAddress());

    // A non-zero value makes it visible that a negative answer also resets the output address.
    embedded = testaddr::parse("10.9.9.9");
    EXPECT_FALSE(testaddr::parse("2001:db8::1").Is6in4IsatapAddress(embedded));
    EXPECT_STREQ("0.0.0.0", embedded.getIPAddrStr());
}

TEST(CIPAddrClassify, SameScope)
{
    // The /64 keeps fe80::1 from counting as loopback, so both sides are link-local. Their
    // differing prefix lengths do not matter otherwise.
    EXPECT_TRUE(testaddr::parse("fe80::1/64").HasSameScope(testaddr::parse("fe80::2")));
    // fe80::1 with its full prefix counts as loopback.
    EXPECT_FALSE(testaddr::parse("fe80::1").HasSameScope(testaddr::parse("fe80::2")));
    EXPECT_TRUE(testaddr::parse("2001:db8::1").HasSameScope(testaddr::parse("2a00::1")));
    EXPECT_FALSE(testaddr::parse("2001:db8::1").HasSameScope(testaddr::parse("fd00::1")));
    // The families differ, so the scope does too, even though ::a00:1 ends in the bytes of
    // 10.0.0.1.
    EXPECT_FALSE(testaddr::parse("10.0.0.1").HasSameScope(testaddr::parse("::a00:1")));
    // Private IPv4 ranges are not told apart, but the link-local range 169.254 is.
    EXPECT_TRUE(testaddr::parse("10.0.0.1").HasSameScope(testaddr::parse("192.168.1.1")));
    EXPECT_FALSE(testaddr::parse("10.0.0.1").HasSameScope(testaddr::parse("169.254.1.1")));
}

// ---------------------------------------------------------------------------
// KAME and hardware addresses

TEST(CIPAddrKame, MakeAndFix)
{
    CIPAddr address = testaddr::parse("fe80::1");
    EXPECT_FALSE(address.IsKameMangledAddress());
    // The number goes into the second group, bytes 2 and 3, and fixing the address sets that group
    // back to zero. A link-local address counts as mangled when this group is not zero.
    ASSERT_EQ(0, address.MakeKameMangledAddress(4));
    EXPECT_STREQ("FE80:4:0:0:0:0:0:1", address.getIPAddrStr());
    EXPECT_TRUE(address.IsKameMangledAddress());
    ASSERT_EQ(0, address.FixKameMangledAddress());
    EXPECT_STREQ("FE80:0:0:0:0:0:0:1", address.getIPAddrStr());

    CIPAddr withPrefix = testaddr::parse("fe80::1/64");
    ASSERT_EQ(0, withPrefix.MakeKameMangledAddress(9));
    // The rewritten text keeps the "/64" here, unlike text made after setting raw bytes.
    EXPECT_STREQ("FE80:9:0:0:0:0:0:1/64", withPrefix.getIPAddrStr());
    EXPECT_EQ(64u, withPrefix.getStoredPrefixLength());

    CIPAddr multicast = testaddr::parse("ff02::1");
    // Link-local multicast is scoped as well, so it takes the number in the same place.
    ASSERT_EQ(0, multicast.MakeKameMangledAddress(3));
    EXPECT_STREQ("FF02:3:0:0:0:0:0:1", multicast.getIPAddrStr());

    // Not scoped: nothing changes.
    CIPAddr global = testaddr::parse("2001:db8::1");
    EXPECT_EQ(0, global.MakeKameMangledAddress(4));
    // The short form is still there, which shows that the text was not rebuilt.
    EXPECT_STREQ("2001:DB8::1", global.getIPAddrStr());
    // A non-zero second group is not enough; the address must also be of a scoped kind.
    EXPECT_FALSE(testaddr::parse("2001:4::1").IsKameMangledAddress());

    CIPAddr v4 = testaddr::parse("10.0.0.1");
    // The IPv6 update refuses to act on an address that currently holds IPv4.
    EXPECT_EQ(IPADDR_ERROR_UNEXPECTED, v4.updateIPv6Address(in6addr_loopback));
}

TEST(CIPAddrMac, ExtractFromModifiedEui64)
{
    std::string mac = "left over";
    // The last eight bytes are 02 1A 2B FF FE 3C 4D 5E. Dropping FF FE from the middle and
    // flipping the 0x02 bit of the first byte gives 00:1A:2B:3C:4D:5E.
    EXPECT_EQ(0, testaddr::parse("fe80::21a:2bff:fe3c:4d5e").ExtractMacAddress(mac));
    EXPECT_EQ("00:1A:2B:3C:4D:5E", mac);
    // Without FF FE in the middle there is no hardware address to extract, and the string is
    // emptied so that the earlier result cannot be mistaken for a new one.
    EXPECT_EQ(IPADDR_ERROR_UNEXPECTED, testaddr::parse("fe80::1").ExtractMacAddress(mac));
    EXPECT_EQ("", mac);
    EXPECT_EQ(IPADDR_ERROR_UNEXPECTED, testaddr::parse("10.0.0.1").ExtractMacAddress(mac));
}

// ---------------------------------------------------------------------------
// Judged by Python's ipaddress over many generated addresses.

const char kJudgeScript[] = R"PY(
import sys, struct, ipaddress
M = (1 << 64) - 1
entries = []
out = []
for i, line in enumerate(open(sys.argv[1])):
    fam, hexs = line.split()
    b = bytes.fromhex(hexs)
    if fam == '4':
        a = ipaddress.IPv4Address(b)
        ours = str(a)
        comp = str(a)
        upper = str(a)
        flags = [a.is_loopback, a.is_multicast, a.is_link_local, False, False, False]
        words = list(struct.unpack('=I', b))
    else:
        a = ipaddress.IPv6Address(b)
        ours = ':'.join('%X' % int(g, 16) for g in a.exploded.split(':'))
        comp = a.compressed if '.' not in a.compressed else a.exploded
        upper = a.exploded.upper()
        n = lambda t: a in ipaddress.IPv6Network(t)
        flags = [a.is_loopback or a == ipaddress.IPv6Address('fe80::1'), a.is_multicast,
                 a.is_link_local, a.is_site_local, n('fc00::/7'),
                 not (n('::/4') or n('f000::/4'))]
        words = list(struct.unpack('=4I', b)) + [128]
    h = 0
    for w in words:
        h ^= (0x9e3779b9 + (h << 6) + (h >> 2) + w) & M
    entries.append((a.version, int(a), i))
    out.append('%s %s %s %s %d' % (comp, upper, ours, ''.join('1' if f else '0' for f in flags), h))
print('\n'.join(out))
print(' '.join(str(e[2]) for e in sorted(entries)))
)PY";

// Builds the shared input for the judge and the C++ side. A vector's size, 16 or 4, is what tells
// the family. IPv6 and IPv4 alternate, and a few fixed edge values follow at the end.
std::vector<std::vector<uint8_t>> generateAddresses()
{
    std::mt19937 rng(20240611);
    std::vector<std::vector<uint8_t>> addresses;
    // Prefixes that reach every classification branch, and zero runs that
    // exercise the compressed forms.
    const std::vector<std::vector<uint8_t>> v6Prefixes = {
        {},     {0xFE, 0x80}, {0xFE, 0xBF}, {0xFE, 0xC0}, {0xFE, 0xFF},
        {0xFC}, {0xFD},       {0xFF, 0x02}, {0x20, 0x02}, {0x20, 0x01, 0x00, 0x00},
        {0x00}, {0xF0},       {0x10},       {0xE0}};
    // Several entries sit at the edges of a range: 224 and 239 are the first and last multicast
    // bytes, with 223 and 240 just outside, and 169.253 lies next to link-local 169.254.
    const std::vector<std::vector<uint8_t>> v4Prefixes = {{},    {127}, {169, 254}, {169, 253}, {224},
                                                          {239}, {240}, {223},      {0},        {255}};
    for (int i = 0; i < 3000; ++i) {
        bool v6 = i % 2 == 0;
        std::vector<uint8_t> bytes(v6 ? 16 : 4);
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(rng());
        }
        const auto& prefixes = v6 ? v6Prefixes : v4Prefixes;
        const auto& prefix = prefixes[rng() % prefixes.size()];
        // The prefix overwrites the first random bytes; the empty prefix leaves the address fully
        // random.
        std::copy(prefix.begin(), prefix.end(), bytes.begin());
        if (v6 && rng() % 3 == 0) {
            size_t start = 2 * (rng() % 8);
            // Runs begin on a group boundary and cover one to six groups, cut off at byte 16. A
            // start of 12 with four groups would reach 20 and ends at 16. A run starting at 0 may
            // wipe out the prefix.
            size_t end = std::min<size_t>(16, start + 2 * (1 + rng() % 6));
            std::fill(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(end), 0);
        }
        addresses.push_back(bytes);
    }
    const uint8_t specials[][16] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    for (const auto& s : specials) {
        addresses.emplace_back(s, s + 16);
        addresses.emplace_back(s, s + 4);
    }
    return addresses;
}

TEST(CIPAddrJudged, TextsClassificationHashAndOrderAgreeWithPython)
{
    std::vector<std::vector<uint8_t>> addresses = generateAddresses();
    std::string input;
    for (const auto& bytes : addresses) {
        // The judge expects the family digit, a blank and the bytes in hex on each line.
        input += (bytes.size() == 16 ? "6 " : "4 ") + hextext::ToHex(bytes.data(), bytes.size()) + "\n";
    }
    std::vector<std::string> lines = pyjudge::Run(kJudgeScript, input);
    // There is one line per address, followed by a line with the sorted indices. The loop below
    // indexes into these lines, so a wrong count has to stop the test.
    ASSERT_EQ(addresses.size() + 1, lines.size());

    std::vector<CIPAddr> parsed;
    for (size_t i = 0; i < addresses.size(); ++i) {
        std::istringstream fields(lines[i]);
        std::string compressed, upper, expected, flags;
        uint64_t hash = 0;
        // The order must follow the judge's print statement: shortest text, padded upper-case
        // text, the text expected from bytes, the flags and the hash.
        fields >> compressed >> upper >> expected >> flags >> hash;
        const auto& bytes = addresses[i];
        bool v6 = bytes.size() == 16;

        long rc = -1;
        CIPAddr fromBytes(rc, bytes.data(), static_cast<unsigned int>(bytes.size()));
        ASSERT_EQ(0, rc);
        EXPECT_EQ(expected, fromBytes.getIPAddrStr()) << lines[i];

        // One spelling is the shortest and the other pads each group to four digits. Both must
        // lead to the same bytes; for IPv4 the two are identical.
        for (const std::string& text : {compressed, upper}) {
            EXPECT_EQ(v6, CIPAddr::IsIPv6Address(text.c_str())) << text;
            CIPAddr fromText(rc, text.c_str());
            EXPECT_EQ(0, rc) << text;
            EXPECT_EQ(v6, fromText.isIPv6()) << text;
            EXPECT_EQ(hextext::ToHex(bytes.data(), bytes.size()),
                      hextext::ToHex(fromText.getAddressBytes(), bytes.size()))
                << text;
            // IPv6 equality includes the prefix length, which is 128 on both sides because neither
            // source gives one.
            EXPECT_TRUE(fromText == fromBytes) << text;
        }

        // The digits must stand in the same order as the judge's flags list, since the strings are
        // compared as a whole.
        std::string ours;
        ours += fromBytes.IsLoopbackAddress() ? '1' : '0';
        ours += fromBytes.IsMulticastAddress() ? '1' : '0';
        ours += fromBytes.IsLinkLocalAddress() ? '1' : '0';
        ours += fromBytes.IsIPv6SiteLocalAddress() ? '1' : '0';
        ours += fromBytes.IsIPv6UniqueLocalAddress() ? '1' : '0';
        ours += fromBytes.IsIPv6GlobalAddress() ? '1' : '0';
        EXPECT_EQ(flags, ours) << lines[i];
        // The judge mixes the address words in the machine's byte order and, for IPv6, a final
        // 128, equal to the stored prefix length here. It computes in 64 bits, so the hash has to
        // wrap at the same width.
        EXPECT_EQ(hash, fromBytes.GetHashCode()) << lines[i];
        parsed.push_back(fromBytes);
    }

    // Indices are sorted instead of the addresses, so that each position can be set against the
    // judge's list of indices.
    std::vector<size_t> order(parsed.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&parsed](size_t a, size_t b) { return parsed[a] < parsed[b]; });
    // The last line holds the indices sorted by version and numeric value, so IPv4 must come first
    // here too.
    std::istringstream expectedOrder(lines.back());
    for (size_t i = 0; i < order.size(); ++i) {
        size_t index = 0;
        expectedOrder >> index;
        // Equal addresses may stand in either order; compare the values.
        EXPECT_TRUE(parsed[order[i]] == parsed[index]) << "position " << i;
        if (i > 0) {
            // The sort uses the less-than operator alone. Checking neighbours with both operators
            // also ties greater-than to the same order.
            EXPECT_FALSE(parsed[order[i]] < parsed[order[i - 1]]);
            EXPECT_FALSE(parsed[order[i - 1]] > parsed[order[i]]);
        }
    }
}

}  // namespace
