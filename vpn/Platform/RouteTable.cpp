/*
 * Builds rtnetlink route requests, sends them to the kernel and turns the replies into RouteInfo
 * records. GetRouteTo and ListDefaultRoutes each fill in a request and hand it to Exchange, which
 * opens a socket for that one request and passes each received datagram to ParseRouteMessages.
 * That function walks the message headers and leaves the attributes of a route to ParseOneRoute.
 * Errors travel back up as errno values, and no state outlives a call.
 */
#include "Platform/RouteTable.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform {

namespace {

size_t AddressLength(int family) { return family == AF_INET6 ? 16 : 4; }

// Copies an address attribute when its size is the family's.
bool TakeAddress(const rtattr* attribute, int family, uint8_t* out)
{
    size_t length = RTA_PAYLOAD(attribute);
    if (length != AddressLength(family)) {
        return false;
    }
    memcpy(out, RTA_DATA(attribute), length);
    return true;
}

// A payload longer than four bytes is accepted and its first four are read. On false, out is
// untouched, so the caller's default stands.
bool TakeU32(const rtattr* attribute, uint32_t& out)
{
    if (RTA_PAYLOAD(attribute) < sizeof(uint32_t)) {
        return false;
    }
    memcpy(&out, RTA_DATA(attribute), sizeof(uint32_t));
    return true;
}

// Relies on the caller having checked that nlmsg_len lies inside the buffer; only the room for the
// rtmsg is checked here.
int ParseOneRoute(const nlmsghdr* header, RouteInfo& route)
{
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        return EPROTO;
    }
    const rtmsg* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
    route = RouteInfo();
    route.family = message->rtm_family;
    if (route.family != AF_INET && route.family != AF_INET6) {
        return EPROTO;
    }
    route.destinationLength = message->rtm_dst_len;
    route.cloned = (message->rtm_flags & RTM_F_CLONED) != 0;
    // rtm_table is eight bits wide, so an RTA_TABLE attribute met in the loop below replaces it
    // with the full 32-bit id.
    route.table = message->rtm_table;
    // Bytes left for attributes: a message of 44 has 44 - 28 = 16, room for two attributes of 8.
    // RTA_NEXT lowers the count as it steps.
    int remaining = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg)));
    for (const rtattr* attribute = RTM_RTA(message); RTA_OK(attribute, remaining);
         attribute = RTA_NEXT(attribute, remaining)) {
        switch (attribute->rta_type) {
            case RTA_DST:
                // A destination of the wrong size rejects the whole message, while a gateway or
                // source of the wrong size is merely marked absent.
                if (!TakeAddress(attribute, route.family, route.destination)) {
                    return EPROTO;
                }
                break;
            case RTA_GATEWAY:
                route.hasGateway = TakeAddress(attribute, route.family, route.gateway);
                break;
            case RTA_PREFSRC:
                route.hasSource = TakeAddress(attribute, route.family, route.source);
                break;
            case RTA_OIF: {
                uint32_t index = 0;
                if (TakeU32(attribute, index)) {
                    route.outputInterface = index;
                }
                break;
            }
            case RTA_PRIORITY:
                TakeU32(attribute, route.priority);
                break;
            case RTA_TABLE: {
                uint32_t table = 0;
                if (TakeU32(attribute, table)) {
                    route.table = table;
                }
                break;
            }
            // The payload is itself a run of attributes, numbered by RTAX_ constants, so it gets
            // its own loop and its own remaining count.
            case RTA_METRICS: {
                int metricsLength = static_cast<int>(RTA_PAYLOAD(attribute));
                for (const rtattr* metric = static_cast<const rtattr*>(RTA_DATA(attribute));
                     RTA_OK(metric, metricsLength); metric = RTA_NEXT(metric, metricsLength)) {
                    if (metric->rta_type == RTAX_MTU && TakeU32(metric, route.mtu)) {
                        route.hasMtu = true;
                    }
                }
                break;
            }
            default:
                break;
        }
    }
    return 0;
}

// Sends one request and reads replies until NLMSG_DONE, an error, or (for a
// request that is not a dump) the first route message.
int Exchange(void* request, size_t requestLength, bool dump, std::vector<RouteInfo>& routes)
{
    int handle = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (handle < 0) {
        return errno;
    }
    // nl_pid stays 0, which addresses the kernel.
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    if (sendto(handle, request, requestLength, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
        int error = errno;
        close(handle);
        return error;
    }
    std::vector<uint8_t> buffer(32768);
    int result = 0;
    for (;;) {
        ssize_t received = recv(handle, buffer.data(), buffer.size(), 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            result = errno;
            break;
        }
        if (received == 0) {
            result = EPROTO;
            break;
        }
        // The parser appends, so comparing sizes afterwards tells whether this datagram brought a
        // route.
        size_t before = routes.size();
        result = ParseRouteMessages(buffer.data(), static_cast<size_t>(received), routes);
        if (result != 0) {
            break;
        }
        // The parser has checked every header's length by now.
        bool done = false;
        for (size_t offset = 0; static_cast<size_t>(received) - offset >= sizeof(nlmsghdr);) {
            const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(buffer.data() + offset);
            // The parser returns 0 both at NLMSG_DONE and when a datagram simply ends, so the
            // headers are walked again to tell the two apart. An NLMSG_ERROR that got this far
            // carried code 0 and also ends the exchange.
            done = done || header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR;
            size_t step = NLMSG_ALIGN(header->nlmsg_len);
            if (step == 0 || step >= static_cast<size_t>(received) - offset) {
                break;
            }
            offset += step;
        }
        // A dump may span several datagrams and goes on until its end marker. A single lookup is
        // answered by one route without such a marker, so another recv would block.
        if (done || (!dump && routes.size() > before)) {
            break;
        }
    }
    close(handle);
    return result;
}

}  // namespace

// Routes read before a malformed or error message stay in the vector when the call fails.
int ParseRouteMessages(const uint8_t* data, size_t length, std::vector<RouteInfo>& routes)
{
    if (data == nullptr && length != 0) {
        return EPROTO;
    }
    // Walked by offset: a message whose aligned length runs past the end
    // must not let the remaining count wrap around.
    size_t offset = 0;
    // offset never exceeds length, so the subtraction cannot wrap.
    while (length - offset >= sizeof(nlmsghdr)) {
        const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(data + offset);
        // The minimum length also guarantees that each pass moves forward.
        if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > length - offset) {
            return EPROTO;
        }
        if (header->nlmsg_type == NLMSG_DONE) {
            return 0;
        }
        if (header->nlmsg_type == NLMSG_ERROR) {
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                return EPROTO;
            }
            const nlmsgerr* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            // Code 0 is an acknowledgement. Otherwise -101 becomes 101 (ENETUNREACH), while -5000
            // or a positive code becomes EPROTO.
            if (error->error == 0) {
                return 0;
            }
            // The kernel sends a negated errno; anything else is not one.
            return error->error < 0 && error->error > -4096 ? -error->error : EPROTO;
        }
        if (header->nlmsg_type == RTM_NEWROUTE) {
            RouteInfo route;
            int result = ParseOneRoute(header, route);
            if (result != 0) {
                return result;
            }
            routes.push_back(route);
        }
        // A final message of 45 bytes aligns to 48, which passes the end, so offset stops at
        // length and the buffer still counts as cleanly ended.
        size_t step = NLMSG_ALIGN(header->nlmsg_len);
        offset = step >= length - offset ? length : offset + step;
    }
    // Bytes left over that do not make a whole message.
    return offset == length ? 0 : EPROTO;
}

// route is written only on success.
int GetRouteTo(int family, const uint8_t* address, RouteInfo& route)
{
    if ((family != AF_INET && family != AF_INET6) || address == nullptr) {
        return EINVAL;
    }
    struct {
        nlmsghdr header;
        rtmsg message;
        char attributes[64];
    } request = {};
    size_t addressLength = AddressLength(family);
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.message.rtm_family = static_cast<unsigned char>(family);
    // The full prefix, 32 or 128 bits, asks about exactly one address.
    request.message.rtm_dst_len = static_cast<unsigned char>(addressLength * 8);
    rtattr* destination =
        reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    destination->rta_type = RTA_DST;
    destination->rta_len = static_cast<unsigned short>(RTA_LENGTH(addressLength));
    memcpy(RTA_DATA(destination), address, addressLength);
    // Until here nlmsg_len covered only the header and rtmsg, which is what placed the attribute
    // right behind them. Now it grows to include it: 28 + 8 = 36 for IPv4, 28 + 20 = 48 for IPv6.
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(destination->rta_len);

    std::vector<RouteInfo> routes;
    int result = Exchange(&request, request.header.nlmsg_len, false, routes);
    if (result != 0) {
        return result;
    }
    // An exchange can succeed without a route, for example when the reply is a bare
    // acknowledgement.
    if (routes.empty()) {
        return EPROTO;
    }
    route = routes.front();
    return 0;
}

int ListDefaultRoutes(int family, std::vector<RouteInfo>& routes)
{
    routes.clear();
    if (family != AF_INET && family != AF_INET6) {
        return EINVAL;
    }
    struct {
        nlmsghdr header;
        rtmsg message;
    } request = {};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.message.rtm_family = static_cast<unsigned char>(family);
    // Collected apart from the caller's vector, which therefore stays empty when the exchange
    // fails.
    std::vector<RouteInfo> all;
    int result = Exchange(&request, sizeof(request), true, all);
    if (result != 0) {
        return result;
    }
    for (const RouteInfo& route : all) {
        // The request names only the family, so prefix length and table are filtered here.
        if (route.destinationLength == 0 && route.table == RT_TABLE_MAIN && route.family == family) {
            routes.push_back(route);
        }
    }
    return 0;
}

}  // namespace Platform
