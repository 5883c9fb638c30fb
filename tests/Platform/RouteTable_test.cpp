// The rtnetlink route queries, judged by "ip route get" in a private
// network namespace, and the reply parser on hand-made buffers.

#include "Platform/RouteTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/ExternalTool.h"
#include "support/Namespace.h"
#include "support/TestNetwork.h"

namespace {

// The buffer has room for the longest IPv6 text and so for IPv4 too. It starts zeroed, so an
// address that cannot be converted gives an empty string.
std::string Text(int family, const uint8_t* bytes)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, bytes, text, sizeof(text));
    return text;
}

// One netlink message of the given type whose body is the given bytes, padded.
std::vector<uint8_t> Message(uint16_t type, const std::vector<uint8_t>& body, uint32_t declaredLength = 0)
{
    nlmsghdr header = {};
    // A declaredLength of 0 means the true length, header included: a 12-byte rtmsg gives 16 + 12
    // = 28. Another value makes the header lie about its size while the buffer stays as it is.
    header.nlmsg_len =
        declaredLength != 0 ? declaredLength : static_cast<uint32_t>(NLMSG_LENGTH(body.size()));
    header.nlmsg_type = type;
    // Sized once and filled by copies: GCC 12 misreads a range insert after
    // the header as an out-of-bounds copy.
    std::vector<uint8_t> bytes(NLMSG_ALIGN(sizeof(header) + body.size()));
    memcpy(bytes.data(), &header, sizeof(header));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!body.empty()) {
        memcpy(bytes.data() + sizeof(header), body.data(), body.size());
    }
    return bytes;
}

// Netlink carries errors as negative errno values and uses 0 for an acknowledgement, so callers
// pass the sign themselves.
std::vector<uint8_t> ErrorBody(int error)
{
    nlmsgerr body = {};
    body.error = error;
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&body),
                                reinterpret_cast<uint8_t*>(&body) + sizeof(body));
}

// A bare route header with no attributes after it; the family alone decides whether the parser
// takes it.
std::vector<uint8_t> RouteBody(unsigned char family)
{
    rtmsg body = {};
    body.rtm_family = family;
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&body),
                                reinterpret_cast<uint8_t*>(&body) + sizeof(body));
}

}  // namespace

TEST(RouteTable, RouteToAPeerAsIpRouteGetSeesIt)
{
    RUN_ISOLATED(testns::Options(), [] {
        ASSERT_TRUE(testnet::Sh(
            "ip link add rta type veth peer name rtb && ip link set rta up && ip link set rtb up"));
        // The addresses and routes below depend on working links, so both ends of the pair must be
        // up first.
        ASSERT_TRUE(testnet::WaitForLinksUp({"rta", "rtb"}));
        ASSERT_TRUE(
            testnet::Sh("ip addr add 10.71.0.1/24 dev rta && ip -6 addr add fd00:71::1/64 dev rta nodad"));
        ASSERT_TRUE(testnet::Sh("ip route add 10.72.0.0/16 via 10.71.0.9 mtu 1280"));
        ASSERT_TRUE(testnet::Sh("ip route add default via 10.71.0.254 metric 30"));
        ASSERT_TRUE(testnet::Sh("ip -6 route add default via fd00:71::fe metric 40"));

        struct {
            int family;
            const char* peer;
            const char* gateway;
            uint32_t mtu;
        } cases[] = {{AF_INET, "10.72.3.4", "10.71.0.9", 1280},
                     {AF_INET, "198.51.100.7", "10.71.0.254", 0},
                     {AF_INET, "10.71.0.20", nullptr, 0},
                     {AF_INET6, "2001:db8::5", "fd00:71::fe", 0}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.peer);
            uint8_t address[16];
            ASSERT_EQ(1, inet_pton(c.family, c.peer, address));
            Platform::RouteInfo route;
            ASSERT_EQ(0, Platform::GetRouteTo(c.family, address, route));
            judge::Result judged = judge::Run({"ip", "route", "get", c.peer}, "");
            ASSERT_EQ(0, judged.exitStatus);
            EXPECT_EQ(if_nametoindex("rta"), route.outputInterface);
            EXPECT_NE(std::string::npos, judged.out.find(" dev rta "));
            EXPECT_EQ(c.gateway != nullptr, route.hasGateway);
            if (c.gateway != nullptr) {
                EXPECT_EQ(c.gateway, Text(c.family, route.gateway));
                EXPECT_NE(std::string::npos, judged.out.find(std::string("via ") + c.gateway));
            }
            ASSERT_TRUE(route.hasSource);
            EXPECT_NE(std::string::npos, judged.out.find("src " + Text(c.family, route.source)));
            EXPECT_EQ(c.mtu != 0, route.hasMtu);
            EXPECT_EQ(c.mtu, route.mtu);
        }

        uint8_t unreachable[4] = {203, 0, 113, 1};
        ASSERT_TRUE(testnet::Sh("ip route del default"));
        Platform::RouteInfo route;
        EXPECT_EQ(ENETUNREACH, Platform::GetRouteTo(AF_INET, unreachable, route));
        EXPECT_EQ(EINVAL, Platform::GetRouteTo(AF_PACKET, unreachable, route));

        std::vector<Platform::RouteInfo> defaults;
        // The deletion above touched only IPv4, so the IPv6 default route with metric 40 is still
        // listed.
        ASSERT_EQ(0, Platform::ListDefaultRoutes(AF_INET6, defaults));
        ASSERT_EQ(1U, defaults.size());
        EXPECT_EQ(40U, defaults[0].priority);
        ASSERT_EQ(0, Platform::ListDefaultRoutes(AF_INET, defaults));
        // The vector still held the IPv6 route before this call, so an empty result also shows
        // that the list is cleared first.
        EXPECT_TRUE(defaults.empty());
    });
}

TEST(RouteTable, ParserRefusesMalformedReplies)
{
    std::vector<uint8_t> route = Message(RTM_NEWROUTE, RouteBody(AF_INET));
    std::vector<uint8_t> overlong = Message(RTM_NEWROUTE, RouteBody(AF_INET), 4096);
    std::vector<uint8_t> tail = route;
    // Three bytes cannot hold a 16-byte header. The reply is refused, but the route parsed before
    // them stays in the list.
    tail.insert(tail.end(), {1, 2, 3});
    // A length whose aligned size runs past the end must not wrap the walk.
    std::vector<uint8_t> odd = Message(RTM_NEWROUTE, RouteBody(AF_INET));
    odd.resize(odd.size() + 18);
    uint32_t oddLength = 18;
    memcpy(odd.data() + route.size(), &oddLength, sizeof(oddLength));
    // After the 28-byte route, 19 bytes remain. The declared 18 fit, but aligned they make 20, and
    // an unsigned 19 - 20 would wrap to a huge remainder. The second message has type 0 and adds
    // no route, so the case expects success and one route.
    odd.resize(route.size() + 19);

    // Expected is the errno returned, and routes the count parsed before the walk ended. INT32_MIN
    // is refused as an error since its negation does not fit in 32 bits.
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int expected;
        size_t routes;
    } cases[] = {
        {"one route", route, 0, 1},
        {"empty", {}, 0, 0},
        {"declared longer than the buffer", overlong, EPROTO, 0},
        {"partial header after a route", tail, EPROTO, 1},
        {"aligned length past the end", odd, 0, 1},
        {"unknown family", Message(RTM_NEWROUTE, RouteBody(AF_PACKET)), EPROTO, 0},
        {"short route", Message(RTM_NEWROUTE, {1, 2}), EPROTO, 0},
        {"error", Message(NLMSG_ERROR, ErrorBody(-ENETUNREACH)), ENETUNREACH, 0},
        {"acknowledgement", Message(NLMSG_ERROR, ErrorBody(0)), 0, 0},
        {"error that is no errno", Message(NLMSG_ERROR, ErrorBody(INT32_MIN)), EPROTO, 0},
        {"positive error", Message(NLMSG_ERROR, ErrorBody(5)), EPROTO, 0},
    };
    for (const auto& c : cases) {
        // A fresh list for each case keeps routes from an earlier row out of the count.
        std::vector<Platform::RouteInfo> routes;
        EXPECT_EQ(c.expected, Platform::ParseRouteMessages(c.bytes.data(), c.bytes.size(), routes)) << c.name;
        EXPECT_EQ(c.routes, routes.size()) << c.name;
    }
}
