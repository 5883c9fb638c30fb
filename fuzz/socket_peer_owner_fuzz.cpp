// The owner lookup of the agent link's far end over a supplied socket table
// (the /proc/net/tcp format). The table is this input, written to a file,
// for both the IPv4 and the IPv6 table; the first six bytes pick the two
// ports and the address family of the connection looked up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Common/IPC/SocketPeerOwner.h"
#include "include/ResultCodes.h"
#include "support/FuzzSupport.h"

namespace {

sockaddr_storage Loopback(bool ipv6, uint16_t port)
{
    sockaddr_storage storage;
    memset(&storage, 0, sizeof(storage));
    if (ipv6) {
        sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        in6.sin6_port = htons(port);
    } else {
        sockaddr_in& in4 = reinterpret_cast<sockaddr_in&>(storage);
        in4.sin_family = AF_INET;
        in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in4.sin_port = htons(port);
    }
    return storage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    if (size < 5) {
        return 0;
    }
    const bool ipv6 = (data[4] & 1) != 0;
    const uint16_t localPort = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const uint16_t remotePort = static_cast<uint16_t>(data[2] << 8 | data[3]);
    static const std::string table = fuzzsupport::ScratchDir() + "/tcp";
    if (!fuzzsupport::WriteFile(table, data + 5, size - 5)) {
        abort();
    }
    uid_t owner = 12345;
    long rc = CSocketPeerOwner::FindPeerOwner(Loopback(ipv6, localPort), Loopback(ipv6, remotePort), owner,
                                              table, table);
    if (rc != 0 && rc != SOCKETTRANSPORT_ERROR_UNEXPECTED) {
        abort();
    }
    return 0;
}
