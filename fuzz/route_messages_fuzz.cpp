// rtnetlink replies to route requests: any buffer parses or is refused,
// without reading outside it, and every route it yields has a known
// family.

#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/RouteTable.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    // A private copy with the alignment the kernel gives its buffers.
    std::vector<uint32_t> aligned((size + 3) / 4);
    if (size != 0) {
        memcpy(aligned.data(), data, size);
    }
    std::vector<Platform::RouteInfo> routes;
    Platform::ParseRouteMessages(reinterpret_cast<const uint8_t*>(aligned.data()), size, routes);
    for (const Platform::RouteInfo& route : routes) {
        if (route.family != AF_INET && route.family != AF_INET6) {
            abort();
        }
    }
    return 0;
}
