// Route entries of the statistics: their fixed-column printout and the hash
// clients compare route lists by. Hash values were worked out by hand from
// the combining rule (seed ^= v + 0x9E3779B9 + (seed << 6) + (seed >> 2)).

#include "Api/RouteInfo.h"

#include <gtest/gtest.h>

#include <list>
#include <sstream>
#include <string>

namespace {

std::string Printed(const RouteInfo& route)
{
    std::ostringstream out;
    out << route;
    return out.str();
}

TEST(RouteInfoTest, PrintsNetworkAtColumn40AndHostNamesAfterTheSubnet)
{
    struct Case {
        RouteInfo route;
        std::string printed;
    } cases[] = {
        {RouteInfo("10.1.0.0", "16"), "10.1.0.0" + std::string(32, ' ') + "16"},
        {RouteInfo("10.1.0.0", "16", "hostA"), "10.1.0.0" + std::string(32, ' ') + "16  (hostA)"},
        {RouteInfo("fd00::", "128", "a,b"), "fd00::" + std::string(34, ' ') + "128 (a,b)"},
        // Too wide for the columns: nothing at all.
        {RouteInfo("10.1.0.0", "1600"), ""},
        {RouteInfo(std::string(40, '1'), "8"), ""},
        {RouteInfo(std::string(39, '1'), "8"), std::string(39, '1') + " 8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.printed, Printed(c.route)) << c.route.getNetwork() << "/" << c.route.getSubnet();
    }
}

TEST(RouteInfoTest, CopiesTextsUpToTheirFirstNul)
{
    RouteInfo route(std::string("10.0.0.0\0junk", 13), "8", std::string("a\0b", 3));
    EXPECT_EQ("10.0.0.0", route.getNetwork());
    EXPECT_EQ("a", route.getHostNames());

    RouteInfo copy(&route);
    EXPECT_EQ("10.0.0.0", copy.getNetwork());
    EXPECT_EQ("8", copy.getSubnet());
    RouteInfo empty(nullptr);
    EXPECT_EQ("", empty.getNetwork());
    EXPECT_EQ("", empty.getSubnet());
    EXPECT_EQ("", empty.getHostNames());
}

TEST(RouteInfoTest, HashTakesBytesAsSignedAndCombinesInListOrder)
{
    RouteInfo none(nullptr);
    RouteInfo plain("10.1.0.0", "16");
    RouteInfo high("h\xe9", "24", "x");
    EXPECT_EQ(0xa16fb581eeeull, none.getHashCode());
    EXPECT_EQ(0xce369c5c2e15ef0eull, plain.getHashCode());
    // 0x2a63861197b98 if the byte 0xE9 were taken as unsigned.
    EXPECT_EQ(0x2a63861089a88ull, high.getHashCode());

    EXPECT_EQ(0u, RouteInfo::HashCombine({}));
    EXPECT_EQ(0u, RouteInfo::HashCombine({nullptr, nullptr}));
    std::list<RouteInfo*> routes{&plain, nullptr, &high};
    EXPECT_EQ(0xf01f8df89e0c8f5ull, RouteInfo::HashCombine(routes));
    std::list<RouteInfo*> reversed{&high, &plain};
    EXPECT_NE(RouteInfo::HashCombine(routes), RouteInfo::HashCombine(reversed));
}

}  // namespace
