// Firewall rules as the statistics show them: the texts of each field and
// the one-line printout.

#include "Api/FirewallInfo.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Casting plain numbers lets a test pass values that are none of the enumerators, which is how the
// texts for unknown fields are reached. The ports go in as source low, source high, destination
// low, destination high.
FirewallInfo FirewallRule(uint32_t interfaceType, uint32_t permission, uint32_t protocol, uint16_t srcLow,
                          uint16_t srcHigh, uint16_t dstLow, uint16_t dstHigh, const std::string& address,
                          uint32_t prefix)
{
    return FirewallInfo(static_cast<FW_Interface>(interfaceType), static_cast<FW_Permission>(permission),
                        static_cast<FW_Protocol>(protocol), srcLow, srcHigh, dstLow, dstHigh, address,
                        prefix);
}

TEST(FirewallInfoTest, FieldTexts)
{
    struct Case {
        uint32_t value;
        const char* interfaceText;
        const char* permissionText;
        const char* protocolText;
    } cases[] = {
        {0, "Uknown", "Uknown", "UKNOWN"}, {1, "Public", "Allow", "TCP"},  {2, "Private", "Deny", "UDP"},
        {3, "Uknown", "Uknown", "ICMP"},   {4, "Uknown", "Uknown", "ANY"}, {5, "Uknown", "Uknown", "UKNOWN"},
    };
    // One number serves as interface, permission and protocol at once, since each getter has its
    // own mapping: 3 is unknown to the first two but ICMP as a protocol.
    for (const Case& c : cases) {
        FirewallInfo rule = FirewallRule(c.value, c.value, c.value, 0, 0, 0, 0, "", 0);
        EXPECT_EQ(c.interfaceText, rule.getInterface()) << c.value;
        EXPECT_EQ(c.permissionText, rule.getPermission()) << c.value;
        EXPECT_EQ(c.protocolText, rule.getProtocol()) << c.value;
    }
}

// Equal ends collapse to one number, while differing ends are joined by a dash in the order given,
// even when the low end is larger. "65535-65534" is 11 characters, which with the terminator fills
// the 12 bytes. The 7 characters kept of the suffix include the slash, so "/4294967295" becomes
// "/429496".
TEST(FirewallInfoTest, PortRangesAndDestination)
{
    FirewallInfo rule = FirewallRule(1, 1, 1, 80, 80, 1024, 65535, "192.168.1.0", 24);
    EXPECT_EQ("80", rule.getSrcPortRange());
    EXPECT_EQ("1024-65535", rule.getDstPortRange());
    EXPECT_EQ("192.168.1.0/24", rule.getDstAddr());
    // The widest range still fits its 12-byte buffer.
    EXPECT_EQ("65535-65534", FirewallRule(1, 1, 1, 65535, 65534, 0, 0, "", 0).getSrcPortRange());
    // The prefix suffix keeps at most 7 characters.
    EXPECT_EQ("::/429496", FirewallRule(1, 1, 1, 0, 0, 0, 0, "::", 4294967295u).getDstAddr());
}

TEST(FirewallInfoTest, PrintsEveryFieldFollowedByABlank)
{
    std::ostringstream out;
    // The destination address stands between the two port fields. The comparison is exact, so the
    // blank after the last field is part of the expected text.
    out << FirewallRule(1, 1, 1, 80, 80, 443, 443, "10.0.0.0", 8);
    EXPECT_EQ("Public Allow TCP 80 10.0.0.0/8 443 ", out.str());
}

}  // namespace
