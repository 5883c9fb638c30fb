/*
 * Checks how a CNetworkList stores address and mask pairs, compares networks and hands records
 * from one list to another. The hand-written tests build small lists and compare return codes and
 * the ToString text, which shows both content and order; a full-length mask prints without a
 * prefix. The last test generates random pairs, has a Python script judge them and compares its
 * answers with IsSubnet, IsSupernet and IsSameNet. Results are matched to pairs by position alone,
 * so both sides must keep the same order.
 */
#include "Common/Utility/NetworkList.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Utility/IPAddrList.h"
#include "Common/Utility/IPAddrUtil.h"
#include "include/ResultCodes.h"
#include "support/AddressText.h"
#include "support/PythonJudge.h"

namespace {

NETWORK net(const char* address, const char* mask)
{
    return NETWORK{testaddr::parse(address), testaddr::parse(mask)};
}

// An index past the end yields "(none)" instead of a null dereference, so a wrong index shows up
// as a readable text mismatch. The returned std::string is built while the local mask object still
// exists.
std::string maskText(const CNetworkList& list, uint32_t index)
{
    const NETWORK* network = list.GetNetworkFromList(index);
    if (network == nullptr) {
        return "(none)";
    }
    CIPAddr mask(network->mask);
    return mask.getIPAddrStr();
}

TEST(CNetworkList, SameAddressWidensToTheShorterMask)
{
    CNetworkList list;
    EXPECT_EQ(0, list.AddNetwork("10.0.0.0", "255.255.0.0"));
    // The error code does not mean the list is unchanged: the address matches, the new /8 is
    // shorter than the stored /16, and the entry is widened in place.
    EXPECT_EQ(NETWORKLIST_ERROR_ALREADY_IN_LIST, list.AddNetwork("10.0.0.0", "255.0.0.0"));
    EXPECT_EQ("10.0.0.0/8", list.ToString());

    CNetworkList reverse;
    EXPECT_EQ(0, reverse.AddNetwork("10.0.0.0", "255.0.0.0"));
    // In the opposite order the stored /8 is already the wider one, so the /16 leaves it alone.
    // Both orders therefore end in equal lists.
    EXPECT_EQ(NETWORKLIST_ERROR_ALREADY_IN_LIST, reverse.AddNetwork("10.0.0.0", "255.255.0.0"));
    EXPECT_EQ("10.0.0.0/8", reverse.ToString());
    EXPECT_TRUE(list == reverse);
}

TEST(CNetworkList, DifferentAddressesAreNeverMerged)
{
    CNetworkList list;
    EXPECT_EQ(0, list.AddNetwork("10.0.0.0", "255.0.0.0"));
    EXPECT_EQ(0, list.AddNetwork("10.1.0.0", "255.255.0.0"));
    EXPECT_EQ(0, list.AddNetwork("10.1.2.3", "255.255.255.255"));
    EXPECT_EQ("10.0.0.0/8, 10.1.0.0/16, 10.1.2.3", list.ToString());
    EXPECT_EQ(nullptr, list.GetNetworkFromList(3));
    EXPECT_EQ("255.255.0.0", maskText(list, 1));
}

TEST(CNetworkList, LocalLanMarker)
{
    CNetworkList list;
    EXPECT_FALSE(list.ContainsLocalLanSplitExcludeNetwork());
    EXPECT_EQ(0, list.AddNetwork("0.0.0.0", "255.255.255.255"));
    // An all-zero address with a full-length mask is exempt from the duplicate rule: the second
    // add also returns 0, and both entries stay.
    EXPECT_EQ(0, list.AddNetwork("0.0.0.0", "255.255.255.255"));
    EXPECT_EQ("0.0.0.0, 0.0.0.0", list.ToString());
    EXPECT_TRUE(list.ContainsLocalLanSplitExcludeNetwork());

    CNetworkList v6;
    EXPECT_EQ(0, v6.AddNetwork("::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
    EXPECT_TRUE(v6.ContainsLocalLanSplitExcludeNetwork());
    // A marker does not hide a later network with the same address.
    EXPECT_EQ(0, v6.AddNetwork("::", "ffff::"));
    EXPECT_EQ(2u, v6.CountMatching(ADDR_FAMILY_IPV6));
}

TEST(CNetworkList, MixedFamiliesAreRefused)
{
    CNetworkList list;
    EXPECT_EQ(NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES,
              list.AddNetwork(testaddr::parse("10.0.0.0"), testaddr::parse("ffff::")));
    // The text overload must give the same error as the overload taking parsed addresses, and so
    // must removal below.
    EXPECT_EQ(NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES, list.AddNetwork("10.0.0.0", "ffff::"));
    EXPECT_EQ(NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES,
              list.RemoveNetwork(testaddr::parse("10.0.0.0"), testaddr::parse("ffff::")));
    // A prefix inside the address text is rejected when the mask comes as a separate argument.
    EXPECT_EQ(IPADDR_ERROR_INVALID_IP_ADDRESS, list.AddNetwork("10.0.0.0/8", "255.0.0.0"));
    EXPECT_EQ("", list.ToString());
}

TEST(CNetworkList, RemoveSameNet)
{
    CNetworkList list;
    ASSERT_EQ(0, list.AddNetwork("10.0.0.0", "255.0.0.0"));
    ASSERT_EQ(0, list.AddNetwork("10.0.0.1", "255.255.0.0"));
    ASSERT_EQ(0, list.AddNetwork("fe80::", "ffff:ffff:ffff:ffff::"));
    EXPECT_EQ(0, list.RemoveNetwork("10.9.9.9", "255.0.0.0"));
    EXPECT_EQ("10.0.0.1/16, FE80::/64", list.ToString());
    // Nothing matches here, and removal still returns 0, so the return code cannot tell whether an
    // entry was removed.
    EXPECT_EQ(0, list.RemoveNetwork("11.0.0.0", "255.0.0.0"));
    EXPECT_EQ(0, list.RemoveNetwork("fe80::1234", "ffff:ffff:ffff:ffff::"));
    EXPECT_EQ("10.0.0.1/16", list.ToString());
}

TEST(CNetworkList, SubnetRules)
{
    EXPECT_TRUE(CNetworkList::IsSubnet(net("10.1.0.0", "255.255.0.0"), net("10.0.0.0", "255.0.0.0")));
    EXPECT_FALSE(CNetworkList::IsSubnet(net("10.1.0.0", "255.255.0.0"), net("11.0.0.0", "255.0.0.0")));
    // The subnet relation is strict: a network is not a subnet of itself.
    EXPECT_FALSE(CNetworkList::IsSubnet(net("10.0.0.0", "255.0.0.0"), net("10.0.0.0", "255.0.0.0")));
    EXPECT_TRUE(CNetworkList::IsSubnet(net("192.168.1.0", "255.255.255.0"), net("0.0.0.0", "0.0.0.0")));
    EXPECT_FALSE(CNetworkList::IsSubnet(net("192.168.1.0", "255.255.255.0"), net("1.0.0.0", "0.0.0.0")));
    EXPECT_FALSE(CNetworkList::IsSubnet(net("0.0.0.0", "0.0.0.0"), net("0.0.0.0", "0.0.0.0")));
    EXPECT_FALSE(CNetworkList::IsSubnet(net("10.1.0.0", "255.255.0.0"), net("::", "::")));
    EXPECT_TRUE(CNetworkList::IsSupernet(net("10.0.0.0", "255.0.0.0"), net("10.1.0.0", "255.255.0.0")));
    EXPECT_TRUE(CNetworkList::IsSameNet(net("10.9.9.9", "255.0.0.0"), net("10.0.0.0", "255.0.0.0")));
    EXPECT_FALSE(CNetworkList::IsSameNet(net("10.0.0.0", "255.0.0.0"), net("10.0.0.0", "255.255.0.0")));
}

TEST(CNetworkList, AddAddressList)
{
    CIPAddrList addresses;
    ASSERT_EQ(0, addresses.AddAddress(testaddr::parse("10.0.0.1")));
    // The /64 carried by this address ends up as the mask of its network entry, while the
    // addresses without a prefix become single-host entries.
    ASSERT_EQ(0, addresses.AddAddress(testaddr::parse("2001:db8::1/64")));
    ASSERT_EQ(0, addresses.AddAddress(testaddr::parse("10.0.0.2")));
    CNetworkList list;
    ASSERT_EQ(0, list.AddNetwork("10.0.0.2", "255.255.255.255"));
    EXPECT_EQ(0, list.AddAddressList(addresses));
    EXPECT_EQ("10.0.0.2, 10.0.0.1, 2001:DB8:0:0:0:0:0:1/64", list.ToString());
    EXPECT_EQ(0, list.AddAddressList(CIPAddrList()));
}

TEST(CNetworkList, FamilyFiltersAndContainment)
{
    CNetworkList list;
    ASSERT_EQ(0, list.AddNetwork("10.0.0.0", "255.0.0.0"));
    ASSERT_EQ(0, list.AddNetwork("fe80::", "ffff:ffff:ffff:ffff::"));
    ASSERT_EQ(0, list.AddNetwork("192.168.0.0", "255.255.0.0"));
    EXPECT_EQ(2u, list.CountMatching(ADDR_FAMILY_ANY));  // 0 counts IPv4
    EXPECT_EQ(1u, list.CountMatching(ADDR_FAMILY_IPV6));

    CNetworkList copy(list);
    EXPECT_TRUE(copy == list);
    EXPECT_TRUE(list.ContainsNetwork(net("192.168.0.0", "255.255.0.0")));
    EXPECT_FALSE(list.ContainsNetwork(net("192.168.0.1", "255.255.0.0")));
    copy.ClearMatching(ADDR_FAMILY_IPV4);
    EXPECT_EQ("FE80::/64", copy.ToString());
    EXPECT_TRUE(list.ContainsNetworkList(copy));
    EXPECT_FALSE(copy.ContainsNetworkList(list));
    // The empty list is contained in every list, whereas an empty list contains no non-empty one.
    EXPECT_TRUE(copy.ContainsNetworkList(CNetworkList()));
    EXPECT_FALSE(CNetworkList().ContainsNetworkList(copy));
    copy.ClearMatching(ADDR_FAMILY_NONE);
    EXPECT_EQ("FE80::/64", copy.ToString());
    // For clearing, ADDR_FAMILY_ANY also covers IPv6, unlike in CountMatching above, where it left
    // the IPv6 entry out. ADDR_FAMILY_NONE clears nothing.
    copy.ClearMatching(ADDR_FAMILY_ANY);
    EXPECT_EQ("", copy.ToString());
}

TEST(CNetworkList, ReplaceWithMovesOldNetworksOut)
{
    CNetworkList current;
    ASSERT_EQ(0, current.AddNetwork("10.0.0.0", "255.0.0.0"));
    ASSERT_EQ(0, current.AddNetwork("172.16.0.0", "255.240.0.0"));
    ASSERT_EQ(0, current.AddNetwork("192.168.0.0", "255.255.0.0"));
    CNetworkList next;
    ASSERT_EQ(0, next.AddNetwork("192.168.0.0", "255.255.0.0"));
    ASSERT_EQ(0, next.AddNetwork("10.0.0.0", "255.255.0.0"));
    CNetworkList removed;
    ASSERT_EQ(0, removed.AddNetwork("1.0.0.0", "255.0.0.0"));

    // Taken before the call, because next is empty afterwards and the record can then only be
    // reached through current.
    const NETWORK* moved = next.GetNetworkFromList(0);
    current.ReplaceWith(next, removed);
    EXPECT_EQ("192.168.0.0/16, 10.0.0.0/16", current.ToString());
    EXPECT_EQ(moved, current.GetNetworkFromList(0));  // the records move, not copies
    EXPECT_EQ("10.0.0.0/8, 172.16.0.0/12", removed.ToString());
    EXPECT_EQ("", next.ToString());

    // Replacing a list with itself must keep its entries and leave removed empty.
    current.ReplaceWith(current, removed);
    EXPECT_EQ("192.168.0.0/16, 10.0.0.0/16", current.ToString());
    EXPECT_EQ("", removed.ToString());
}

// Python's ipaddress judges subnet and same-network relations of generated
// pairs. The second network is often built from the first so that both
// answers occur.
const char kRelationJudge[] = R"PY(
import sys, ipaddress
for line in open(sys.argv[1]):
    a, b = line.split()
    na = ipaddress.ip_network(a, strict=False)
    nb = ipaddress.ip_network(b, strict=False)
    baddr = ipaddress.ip_address(b.split('/')[0])
    # A zero-length mask with a non-zero address matches nothing.
    sub = na.subnet_of(nb) and na.prefixlen != nb.prefixlen and not (nb.prefixlen == 0 and int(baddr) != 0)
    print(int(sub), int(na == nb))
)PY";

TEST(CNetworkList, RelationsAgreeWithPython)
{
    // The fixed seed makes every run produce the same pairs, so a failure can be repeated.
    std::mt19937 rng(4242);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 1500; ++i) {
        bool v6 = i % 2 == 1;
        unsigned int full = v6 ? 128 : 32;
        std::vector<uint8_t> a(v6 ? 16 : 4), b;
        for (uint8_t& x : a) {
            x = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        }
        b = a;
        unsigned int pa = rng() % (full + 1);
        unsigned int pb = rng() % (full + 1);
        // Flip a few bits of b so that some pairs share a network and some not.
        int flips = static_cast<int>(rng() % 3);
        for (int f = 0; f < flips; ++f) {
            unsigned int bit = rng() % full;
            // Bit 0 is the top bit of the first byte. For example, bit 10 flips 0x20 in byte 1,
            // which changes the network under a /16 but not under a /8.
            b[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
        // Zero-length prefixes would be rare by chance, especially for IPv6, so about one pair in
        // eight is forced to one to exercise the zero-mask rule.
        if (rng() % 8 == 0) {
            pb = 0;
        }
        auto text = [v6](const std::vector<uint8_t>& bytes, unsigned int prefix) {
            char buffer[64];
            long rc = -1;
            // The byte count, 4 or 16, is what tells the constructor the address family.
            CIPAddr address(rc, bytes.data(), static_cast<unsigned int>(bytes.size()));
            snprintf(buffer, sizeof(buffer), "%s/%u", address.getIPAddrStr(), prefix);
            (void)v6;
            return std::string(buffer);
        };
        pairs.emplace_back(text(a, pa), text(b, pb));
    }
    std::string input;
    for (const auto& p : pairs) {
        input += p.first + " " + p.second + "\n";
    }
    std::vector<std::string> lines = pyjudge::Run(kRelationJudge, input);
    // Stops the test before the loop below could index past the end of a short answer.
    ASSERT_EQ(pairs.size(), lines.size());

    int subnets = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        NETWORK a, b;
        ASSERT_EQ(0, CIPAddrUtil::ConvertAddressToNetwork(pairs[i].first.c_str(), a));
        ASSERT_EQ(0, CIPAddrUtil::ConvertAddressToNetwork(pairs[i].second.c_str(), b));
        std::istringstream fields(lines[i]);
        int sub = 0, same = 0;
        fields >> sub >> same;
        subnets += sub;
        EXPECT_EQ(sub == 1, CNetworkList::IsSubnet(a, b)) << pairs[i].first << " in " << pairs[i].second;
        // Swapping the arguments must give the same answer, so one verdict from the script checks
        // both functions.
        EXPECT_EQ(sub == 1, CNetworkList::IsSupernet(b, a)) << pairs[i].first << " in " << pairs[i].second;
        EXPECT_EQ(same == 1, CNetworkList::IsSameNet(a, b)) << pairs[i].first << " = " << pairs[i].second;
    }
    // Agreement would mean little if nearly every answer were "no", so a minimum number of real
    // subnets is required.
    EXPECT_GT(subnets, 50);
}

}  // namespace
