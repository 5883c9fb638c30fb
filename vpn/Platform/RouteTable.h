#pragma once
// Stands in for macOS's routing socket and its routing-table dump (sysctl
// NET_RT_DUMP2 with rt_msghdr2 messages). Speaks rtnetlink instead.
//
// Provides: the kernel's answer for one destination (what "ip route get"
// shows: output interface, gateway, preferred source and the path MTU the
// route or a learned exception carries), the default routes of the main
// table, and the parser of netlink route messages on its own for tests and
// fuzzing.
//
// Leaves out: changing routes, policy-routing rules, tables other than the
// main one for the default-route list, multipath next hops (the first one is
// reported) and every metric but the MTU. Only the caller's network namespace
// is seen.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Platform {

struct RouteInfo {
    int family = 0;  // AF_INET or AF_INET6
    uint8_t destination[16] = {};
    unsigned int destinationLength = 0;  // prefix length
    bool hasGateway = false;
    uint8_t gateway[16] = {};
    bool hasSource = false;
    uint8_t source[16] = {};  // preferred source address
    unsigned int outputInterface = 0;
    uint32_t priority = 0;
    bool hasMtu = false;
    uint32_t mtu = 0;
    // The kernel answered from a per-destination cache entry or exception.
    bool cloned = false;
    unsigned int table = 0;
};

// Asks the kernel which route it takes to the address (4 or 16 bytes of the
// family). Returns 0, or an errno value (ENETUNREACH and the like as the
// kernel reports them, EPROTO for a reply that cannot be read).
int GetRouteTo(int family, const uint8_t* address, RouteInfo& route);

// Every default route (prefix length 0) of the main table for the family, in
// the kernel's order. Returns 0 or an errno value.
int ListDefaultRoutes(int family, std::vector<RouteInfo>& routes);

// Reads the RTM_NEWROUTE messages of one netlink reply buffer into routes
// (appending). Returns 0 when the buffer ended cleanly or with NLMSG_DONE, the
// errno of an NLMSG_ERROR message, or EPROTO for a malformed buffer.
int ParseRouteMessages(const uint8_t* data, size_t length, std::vector<RouteInfo>& routes);

}  // namespace Platform
