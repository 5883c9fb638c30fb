/*
 * Checks the IPv6 address helpers and the queries for IPv6 support. Addresses are written as text,
 * converted to raw bytes for the helper, and converted back where a readable comparison is wanted.
 * Fixed examples are backed by random addresses whose expected results come from Python, and the
 * support queries are run against kernel switches changed inside an isolated block.
 */
#include "Common/IPv6/IPv6Util.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/Namespace.h"
#include "support/PythonJudge.h"

namespace {

// A malformed literal is reported with its text, but the helper still returns, so a failure here
// makes the comparison that follows meaningless.
in6_addr addr(const char* text)
{
    in6_addr address;
    EXPECT_EQ(1, inet_pton(AF_INET6, text, &address)) << text;
    return address;
}

std::string textOf(const in6_addr& address)
{
    char buffer[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &address, buffer, sizeof(buffer));
}

TEST(CIPv6Util, RawAddressOperations)
{
    // The two spellings differ in letter case and zero compression but give the same 16 bytes.
    EXPECT_TRUE(CIPv6Util::IPv6SameAddress(addr("2001:db8::1"), addr("2001:DB8:0::1")));
    EXPECT_FALSE(CIPv6Util::IPv6SameAddress(addr("2001:db8::1"), addr("2001:db8::2")));
    EXPECT_EQ("2001:db8::", textOf(CIPv6Util::IPv6AndAddress(addr("2001:db8::1"), addr("ffff:ffff::"))));
    EXPECT_TRUE(CIPv6Util::IPv6IsDefaultAddress(addr("::")));
    EXPECT_FALSE(CIPv6Util::IPv6IsDefaultAddress(addr("::1")));
    // The low 24 bits of 2345:6789 are 45:6789, and behind the fixed ff02::1:ff prefix they give
    // ff45:6789 as the last 32 bits.
    EXPECT_EQ("ff02::1:ff45:6789",
              textOf(CIPv6Util::IPv6DeriveSolicitedNodeAddress(addr("2001:db8::1:2345:6789"))));
}

// The solicited-node address is judged by Python's ipaddress: the network
// ff02::1:ff00:0/104 with the address's low 24 bits.
const char kSolicitedJudge[] = R"PY(
import sys, ipaddress
base = int(ipaddress.IPv6Address('ff02::1:ff00:0'))
for line in open(sys.argv[1]):
    a = ipaddress.IPv6Address(line.strip())
    print(ipaddress.IPv6Address(base | (int(a) & 0xFFFFFF)).compressed)
)PY";

TEST(CIPv6Util, SolicitedNodeAgreesWithPython)
{
    // The fixed seed repeats the same 300 addresses on each run, so a failure can be reproduced.
    std::mt19937 rng(99);
    std::vector<in6_addr> addresses;
    std::string input;
    for (int i = 0; i < 300; ++i) {
        in6_addr a;
        for (auto& b : a.s6_addr) {
            b = static_cast<uint8_t>(rng());
        }
        addresses.push_back(a);
        input += textOf(a) + "\n";
    }
    std::vector<std::string> lines = pyjudge::Run(kSolicitedJudge, input);
    // The sizes must match before the loop below pairs results by index.
    ASSERT_EQ(addresses.size(), lines.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        EXPECT_EQ(lines[i], textOf(CIPv6Util::IPv6DeriveSolicitedNodeAddress(addresses[i])));
    }
}

TEST(CIPv6Util, CapabilityFollowsTheKernelSwitch)
{
    testns::Options options;
    RUN_ISOLATED(options, [] {
        const char* all = "/proc/sys/net/ipv6/conf/all/disable_ipv6";
        const char* dflt = "/proc/sys/net/ipv6/conf/default/disable_ipv6";
        // Both switches are set first so that the test does not depend on the values the isolated
        // block starts with.
        ASSERT_TRUE(testns::WriteProcSys(all, "0"));
        ASSERT_TRUE(testns::WriteProcSys(dflt, "0"));
        EXPECT_TRUE(CIPv6Util::IsIPv6FullCapabilitySupported());
        EXPECT_TRUE(CIPv6Util::IsIPv6VpnConnectionSupported());
        EXPECT_TRUE(CIPv6Util::IsIPv6SplitTunnelingSupported());
        EXPECT_TRUE(CIPv6Util::IsIPv6ClientDnsServerSupported());

        ASSERT_TRUE(testns::WriteProcSys(all, "1"));
        EXPECT_FALSE(CIPv6Util::IsIPv6FullCapabilitySupported());
        EXPECT_FALSE(CIPv6Util::IsIPv6VpnConnectionSupported());
        EXPECT_FALSE(CIPv6Util::IsIPv6SplitTunnelingSupported());
        EXPECT_FALSE(CIPv6Util::IsIPv6ClientDnsServerSupported());

        ASSERT_TRUE(testns::WriteProcSys(all, "0"));
        // The order matters: on Linux a write to "all" also sets "default", so "default" has to be
        // written last to differ.
        ASSERT_TRUE(testns::WriteProcSys(dflt, "1"));
        EXPECT_FALSE(CIPv6Util::IsIPv6VpnConnectionSupported());
        EXPECT_FALSE(CIPv6Util::IsIPv6SplitTunnelingSupported());
    });
}

}  // namespace
