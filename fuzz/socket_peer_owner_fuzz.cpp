// The owner lookup of the agent link's far end over a supplied socket table
// (the /proc/net/tcp format). The first four bytes pick the two ports, the
// fifth the address family of the connection and the table's layout; the
// rest is the table text.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/TcpSocketTable.h"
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
    const bool ipv6Table = (data[4] & 2) != 0;
    const uint16_t localPort = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const uint16_t remotePort = static_cast<uint16_t>(data[2] << 8 | data[3]);
    const std::string table(reinterpret_cast<const char*>(data + 5), size - 5);
    uid_t owner = 12345;
    if (!Platform::FindTcpSocketOwnerInTable(table, ipv6Table, Loopback(ipv6, localPort),
                                             Loopback(ipv6, remotePort), owner) &&
        owner != 12345) {
        abort();  // a failed search must leave the owner untouched
    }
    return 0;
}
