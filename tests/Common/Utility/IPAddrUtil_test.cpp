/*
 * Checks the static helpers that turn "address/prefix" texts and addresses into a NETWORK record
 * of address and mask, turn such records back into addresses, build masks and draw random
 * addresses inside a network. Fixed tables and examples pin the error codes and what a failed call
 * leaves in its output. A last test sends generated texts to Python's ipaddress and compares masks
 * and network addresses as hex.
 */
#include "Common/Utility/IPAddrUtil.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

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

// Lower-case, as the Python judge writes addresses.
std::string hexOf(const CIPAddr& address)
{
    return hextext::ToHex(address.getAddressBytes(), address.isIPv6() ? 16u : 4u, true);
}

// One text for the conversion and its outcome. Failing rows carry null in the two expected texts,
// so these may be read only after rc has been found to be 0.
struct NetworkTextCase {
    const char* text;
    long rc;
    const char* address;  // expected texts when rc is 0
    const char* mask;
};

// A missing suffix means a full-length mask, and 0 is a valid length. An unusable suffix or an
// empty address part gives the bad parameter code; an address part that cannot be read, such as
// "gateway" or one with a port, gives the invalid address code.
const NetworkTextCase kNetworkTextCases[] = {
    {"10.1.2.3/8", 0, "10.1.2.3", "255.0.0.0"},
    {"10.1.2.3", 0, "10.1.2.3", "255.255.255.255"},
    {"10.0.0.0/0", 0, "10.0.0.0", "0.0.0.0"},
    {"10.0.0.0/255.0.0.0", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
    {"10.0.0.0/33", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
    {"10.0.0.0/8/8", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
    {"fe80::/64", 0, "FE80::", "FFFF:FFFF:FFFF:FFFF:0:0:0:0"},
    {"2001:db8::1", 0, "2001:DB8::1", "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"},
    {"fe80::/129", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
    {"gateway/24", IPADDR_ERROR_INVALID_IP_ADDRESS, nullptr, nullptr},
    {"/24", IPADDR_ERROR_BAD_PARAMETER, nullptr, nullptr},
    {"1.2.3.4:80/24", IPADDR_ERROR_INVALID_IP_ADDRESS, nullptr, nullptr},
};

TEST(CIPAddrUtil, ConvertTextToNetwork)
{
    for (const NetworkTextCase& c : kNetworkTextCases) {
        NETWORK network;
        // Known values go in first, so a failing call that wrote to either field would show.
        network.address = testaddr::parse("192.0.2.99");
        network.mask = testaddr::parse("255.255.255.128");
        EXPECT_EQ(c.rc, CIPAddrUtil::ConvertAddressToNetwork(c.text, network)) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(c.address, testaddr::textOf(network.address)) << c.text;
            EXPECT_EQ(c.mask, testaddr::textOf(network.mask)) << c.text;
        } else {
            // A failure leaves the record as it was.
            EXPECT_EQ("192.0.2.99", testaddr::textOf(network.address)) << c.text;
            EXPECT_EQ("255.255.255.128", testaddr::textOf(network.mask)) << c.text;
        }
    }
    NETWORK network;
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER,
              CIPAddrUtil::ConvertAddressToNetwork(static_cast<const char*>(nullptr), network));
}

TEST(CIPAddrUtil, ConvertAddressToNetwork)
{
    NETWORK network;
    // The suffix moves from the address into the mask: 48 ones fill three groups, and the stored
    // address goes back to a prefix length of 128 and a text without suffix.
    EXPECT_EQ(0, CIPAddrUtil::ConvertAddressToNetwork(testaddr::parse("2001:db8::5/48"), network));
    EXPECT_EQ("2001:DB8:0:0:0:0:0:5", testaddr::textOf(network.address));
    EXPECT_EQ(128u, network.address.getStoredPrefixLength());
    EXPECT_EQ("FFFF:FFFF:FFFF:0:0:0:0:0", testaddr::textOf(network.mask));

    EXPECT_EQ(0, CIPAddrUtil::ConvertAddressToNetwork(testaddr::parse("10.9.8.7"), network));
    EXPECT_EQ("10.9.8.7", testaddr::textOf(network.address));
    EXPECT_EQ("255.255.255.255", testaddr::textOf(network.mask));
}

TEST(CIPAddrUtil, ConvertNetworkToAddress)
{
    CIPAddr address = testaddr::parse("192.0.2.1");
    NETWORK v4{testaddr::parse("10.1.2.3"), testaddr::parse("255.255.0.0")};
    EXPECT_EQ(0, CIPAddrUtil::ConvertNetworkToAddress(v4, address));
    EXPECT_EQ("10.1.0.0", testaddr::textOf(address));

    // IPv6 keeps the address unmasked and takes the prefix length along.
    NETWORK v6;
    ASSERT_EQ(0, CIPAddrUtil::ConvertAddressToNetwork(testaddr::parse("2001:db8::5/48"), v6));
    EXPECT_EQ(0, CIPAddrUtil::ConvertNetworkToAddress(v6, address));
    EXPECT_EQ("2001:DB8:0:0:0:0:0:5/48", testaddr::textOf(address));
    EXPECT_EQ(48u, address.getStoredPrefixLength());

    // An address whose own text carries a suffix gives two slashes.
    NETWORK suffixed{testaddr::parse("2001:db8::5/64"), testaddr::parse("ffff:ffff::")};
    EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, CIPAddrUtil::ConvertNetworkToAddress(suffixed, address));
    // The result of the successful call above must not survive the failure; the output falls back
    // to the default address.
    EXPECT_EQ("0.0.0.0", testaddr::textOf(address));

    NETWORK mixed{testaddr::parse("10.1.2.3"), testaddr::parse("ffff::")};
    address = testaddr::parse("192.0.2.1");
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::ConvertNetworkToAddress(mixed, address));
    EXPECT_EQ("0.0.0.0", testaddr::textOf(address));
}

TEST(CIPAddrUtil, ConvertPrefixLengthToMaskByFamily)
{
    CIPAddr mask = testaddr::parse("fe80::/64");
    // ADDR_FAMILY_ANY yields an IPv4 mask. Twenty ones are 8 + 8 + 4, hence 255.255.240.0. The
    // mask starts out as IPv6, so the call has to switch the family too.
    EXPECT_EQ(0, CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY_ANY, 20, mask));
    EXPECT_FALSE(mask.isIPv6());
    EXPECT_EQ("255.255.240.0", testaddr::textOf(mask));
    EXPECT_EQ(0, CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY_IPV6, 20, mask));
    EXPECT_TRUE(mask.isIPv6());
    // The 64 still comes from the text parsed at the start. The conversions write the mask bits
    // and leave the stored prefix length alone.
    EXPECT_EQ(64u, mask.getStoredPrefixLength());
    EXPECT_EQ("FFFF:F000:0:0:0:0:0:0", testaddr::textOf(mask));
}

TEST(CIPAddrUtil, RandomIPv4AddressInsideNetwork)
{
    CIPAddr network = testaddr::parse("10.20.0.0");
    for (int i = 0; i < 200; ++i) {
        CIPAddr address;
        ASSERT_EQ(0, CIPAddrUtil::GenerateRandomAddress(network, 16, address));
        const uint8_t* b = address.getAddressBytes();
        EXPECT_EQ(10, b[0]);
        EXPECT_EQ(20, b[1]);
        // Host bytes stay within 31 to 223, so a generated address has no 0 or 255 in its host
        // part.
        for (int j = 2; j < 4; ++j) {
            EXPECT_GE(b[j], 31);
            EXPECT_LE(b[j], 223);
        }
    }
    CIPAddr address = testaddr::parse("192.0.2.1");
    // A length of 12 ends inside a byte and is refused, and the output is reset.
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::GenerateRandomAddress(network, 12, address));
    EXPECT_EQ("0.0.0.0", testaddr::textOf(address));
    // With 32 fixed bits nothing is left to draw, so the input address comes back.
    ASSERT_EQ(0, CIPAddrUtil::GenerateRandomAddress(testaddr::parse("10.20.30.40"), 32, address));
    EXPECT_EQ("10.20.30.40", testaddr::textOf(address));
}

TEST(CIPAddrUtil, RandomIPv6AddressInsideNetwork)
{
    CIPAddr network = testaddr::parse("2001:db8:aaaa::");
    for (int i = 0; i < 200; ++i) {
        CIPAddr address;
        ASSERT_EQ(0, CIPAddrUtil::GenerateRandomAddress(network, 48, address));
        ASSERT_TRUE(address.isIPv6());
        const uint8_t* b = address.getAddressBytes();
        EXPECT_EQ(0, memcmp(b, network.getAddressBytes(), 6));
        for (int g = 3; g < 8; ++g) {
            // Group g sits in bytes 2g and 2g + 1, high byte first. Under a /48 the drawn groups
            // are 3 to 7, starting at byte 6.
            unsigned int group = (static_cast<unsigned int>(b[2 * g]) << 8) | b[2 * g + 1];
            EXPECT_GE(group, 0x1FFFu);
            EXPECT_LE(group, 0xDFFFu);
        }
    }
    CIPAddr address;
    // A length of 60 ends inside the fourth group and is refused.
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::GenerateRandomAddress(network, 60, address));
    ASSERT_EQ(0, CIPAddrUtil::GenerateRandomAddress(testaddr::parse("2001:db8::77"), 128, address));
    EXPECT_TRUE(address == testaddr::parse("2001:db8::77"));
}

TEST(CIPAddrUtil, RandGenerateBounds)
{
    uint16_t value = 99;
    // The upper bound is exclusive, so equal bounds describe an empty range. The error also sets
    // the value to 0, which the initial 99 makes visible.
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::randGenerate(5, 5, value));
    EXPECT_EQ(0, value);
    EXPECT_EQ(IPADDR_ERROR_BAD_PARAMETER, CIPAddrUtil::randGenerate(6, 5, value));
    ASSERT_EQ(0, CIPAddrUtil::randInit());
    for (int i = 0; i < 500; ++i) {
        // The possible results are 10, 11 and 12.
        ASSERT_EQ(0, CIPAddrUtil::randGenerate(10, 13, value));
        EXPECT_GE(value, 10);
        EXPECT_LT(value, 13);
    }
    EXPECT_EQ(0, CIPAddrUtil::randCleanup());
}

// Python's ipaddress judges masks and network addresses of generated
// "address/prefix" texts.
const char kNetworkJudge[] = R"PY(
import sys, ipaddress
for line in open(sys.argv[1]):
    text = line.strip()
    n = ipaddress.ip_network(text, strict=False)
    print(n.netmask.packed.hex(), n.network_address.packed.hex())
)PY";

TEST(CIPAddrUtil, NetworkArithmeticAgreesWithPython)
{
    // The fixed seed repeats the same texts on each run of a build, so a reported text can be
    // reproduced.
    std::mt19937 engine(777);
    auto rng = [&engine]() { return static_cast<unsigned int>(engine()); };
    std::vector<std::string> texts;
    for (int i = 0; i < 1500; ++i) {
        // The longest text is 43 characters: 32 hex digits, seven colons and "/128".
        char buffer[96];
        if (i % 2 == 0) {
            snprintf(buffer, sizeof(buffer), "%u.%u.%u.%u/%u", rng() % 256, rng() % 256, rng() % 256,
                     rng() % 256, rng() % 33);
        } else {
            snprintf(buffer, sizeof(buffer), "%x:%x:%x:%x:%x:%x:%x:%x/%u", rng() % 65536, rng() % 65536,
                     rng() % 65536, rng() % 65536, rng() % 65536, rng() % 65536, rng() % 65536, rng() % 65536,
                     rng() % 129);
        }
        texts.push_back(buffer);
    }
    std::string input;
    for (const std::string& text : texts) {
        input += text + "\n";
    }
    std::vector<std::string> lines = pyjudge::Run(kNetworkJudge, input);
    // The judge prints one line per text. Stopping here on a mismatch keeps the indexing below in
    // range.
    ASSERT_EQ(texts.size(), lines.size());

    for (size_t i = 0; i < texts.size(); ++i) {
        std::istringstream fields(lines[i]);
        std::string maskHex, networkHex;
        fields >> maskHex >> networkHex;

        NETWORK network;
        ASSERT_EQ(0, CIPAddrUtil::ConvertAddressToNetwork(texts[i].c_str(), network)) << texts[i];
        EXPECT_EQ(maskHex, hexOf(network.mask)) << texts[i];
        unsigned int prefix =
            static_cast<unsigned int>(atoi(texts[i].substr(texts[i].find('/') + 1).c_str()));
        EXPECT_EQ(prefix, network.mask.getPrefixLength()) << texts[i];

        // Masking works on a copy, because the unmasked record is still needed for
        // ConvertNetworkToAddress below.
        CIPAddr masked(network.address);
        masked &= network.mask;
        EXPECT_EQ(networkHex, hexOf(masked)) << texts[i];
        // IPv6 is left out because ConvertNetworkToAddress does not mask it, so its result would
        // not equal Python's network address.
        if (!network.address.isIPv6()) {
            CIPAddr converted;
            ASSERT_EQ(0, CIPAddrUtil::ConvertNetworkToAddress(network, converted));
            EXPECT_EQ(networkHex, hexOf(converted)) << texts[i];
            EXPECT_EQ(maskHex, hexOf(testaddr::parse(testaddr::textOf(network.mask).c_str()))) << texts[i];
        }
    }
}

}  // namespace
