#include "Common/IPC/SocketPeerOwner.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

namespace {

const char kTcpTable[] = "/proc/net/tcp";
const char kTcp6Table[] = "/proc/net/tcp6";
// TCP state numbers as the tables print them.
const unsigned int kStateTimeWait = 0x06;

// One end of a connection as the tables show it: 16 address bytes (IPv4 in
// the first four) and the port.
struct Endpoint {
    bool ipv6;
    uint8_t address[16];
    unsigned int port;
};

bool endpointFromSockaddr(const sockaddr_storage& storage, Endpoint& endpoint)
{
    memset(&endpoint, 0, sizeof(endpoint));
    if (storage.ss_family == AF_INET) {
        const sockaddr_in& in4 = reinterpret_cast<const sockaddr_in&>(storage);
        endpoint.ipv6 = false;
        memcpy(endpoint.address, &in4.sin_addr, 4);
        endpoint.port = ntohs(in4.sin_port);
        return true;
    }
    if (storage.ss_family == AF_INET6) {
        const sockaddr_in6& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        endpoint.ipv6 = true;
        memcpy(endpoint.address, &in6.sin6_addr, 16);
        endpoint.port = ntohs(in6.sin6_port);
        return true;
    }
    return false;
}

// The same IPv4 end written as an IPv4-mapped IPv6 address.
Endpoint mapped(const Endpoint& v4)
{
    Endpoint v6;
    memset(&v6, 0, sizeof(v6));
    v6.ipv6 = true;
    v6.address[10] = 0xFF;
    v6.address[11] = 0xFF;
    memcpy(v6.address + 12, v4.address, 4);
    v6.port = v4.port;
    return v6;
}

bool sameEndpoint(const Endpoint& a, const Endpoint& b)
{
    return a.ipv6 == b.ipv6 && a.port == b.port && memcmp(a.address, b.address, a.ipv6 ? 16 : 4) == 0;
}

bool parseHexWord(const std::string& text, size_t offset, size_t digits, unsigned long& value)
{
    if (offset + digits > text.size()) {
        return false;
    }
    std::string part = text.substr(offset, digits);
    char* end = nullptr;
    value = strtoul(part.c_str(), &end, 16);
    return end != nullptr && *end == '\0' && !part.empty();
}

// "0100007F:743A": the address as the kernel's 32-bit words, each printed
// in the host's byte order, then the port.
bool parseEndpoint(const std::string& text, bool ipv6, Endpoint& endpoint)
{
    size_t addressDigits = ipv6 ? 32 : 8;
    if (text.size() != addressDigits + 5 || text[addressDigits] != ':') {
        return false;
    }
    memset(&endpoint, 0, sizeof(endpoint));
    endpoint.ipv6 = ipv6;
    for (size_t word = 0; word < addressDigits / 8; ++word) {
        unsigned long value = 0;
        if (!parseHexWord(text, word * 8, 8, value)) {
            return false;
        }
        uint32_t raw = static_cast<uint32_t>(value);
        memcpy(endpoint.address + word * 4, &raw, 4);
    }
    unsigned long port = 0;
    if (!parseHexWord(text, addressDigits + 1, 4, port)) {
        return false;
    }
    endpoint.port = static_cast<unsigned int>(port);
    return true;
}

enum class LookupResult
{
    Found,
    NotFound,
    Unreadable
};

// Looks for the row whose ends are (rowLocal, rowRemote).
LookupResult lookUp(const std::string& table, bool ipv6, const Endpoint& rowLocal, const Endpoint& rowRemote,
                    uid_t& owner)
{
    std::ifstream file(table);
    if (!file) {
        APPLOG_RETURN_CODE_MSG('E', "open", errno, "cannot read the socket table %s", table.c_str());
        return LookupResult::Unreadable;
    }
    std::string line;
    std::getline(file, line);  // column titles
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) {
            continue;
        }
        Endpoint rowL, rowR;
        if (!parseEndpoint(local, ipv6, rowL) || !parseEndpoint(remote, ipv6, rowR)) {
            continue;
        }
        if (!sameEndpoint(rowL, rowLocal) || !sameEndpoint(rowR, rowRemote)) {
            continue;
        }
        unsigned long stateValue = 0;
        if (!parseHexWord(state, 0, state.size(), stateValue) || stateValue == kStateTimeWait) {
            continue;
        }
        char* end = nullptr;
        unsigned long uidValue = strtoul(uid.c_str(), &end, 10);
        if (end == nullptr || *end != '\0' || uid.empty()) {
            continue;
        }
        owner = static_cast<uid_t>(uidValue);
        return LookupResult::Found;
    }
    return LookupResult::NotFound;
}

}  // namespace

long CSocketPeerOwner::FindPeerOwner(const sockaddr_storage& localAddress,
                                     const sockaddr_storage& remoteAddress, uid_t& owner)
{
    return FindPeerOwner(localAddress, remoteAddress, owner, kTcpTable, kTcp6Table);
}

long CSocketPeerOwner::FindPeerOwner(const sockaddr_storage& localAddress,
                                     const sockaddr_storage& remoteAddress, uid_t& owner,
                                     const std::string& tcpTable, const std::string& tcp6Table)
{
    Endpoint local, remote;
    if (!endpointFromSockaddr(localAddress, local) || !endpointFromSockaddr(remoteAddress, remote) ||
        local.ipv6 != remote.ipv6) {
        return SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
    }
    // A connection to itself would find our own socket.
    if (sameEndpoint(local, remote)) {
        return SOCKETTRANSPORT_ERROR_UNEXPECTED;
    }
    // The peer's row has the two ends the other way round.
    LookupResult result;
    if (!local.ipv6) {
        result = lookUp(tcpTable, false, remote, local, owner);
        if (result == LookupResult::Found) {
            return 0;
        }
        result = lookUp(tcp6Table, true, mapped(remote), mapped(local), owner);
    } else {
        result = lookUp(tcp6Table, true, remote, local, owner);
    }
    return result == LookupResult::Found ? 0 : SOCKETTRANSPORT_ERROR_UNEXPECTED;
}
