#include "Platform/TcpSocketTable.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char kTcpTable[] = "/proc/net/tcp";
const char kTcp6Table[] = "/proc/net/tcp6";
// TCP state numbers as the tables print them.
const unsigned long kStateTimeWait = 0x06;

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

// Whitespace as the classic locale has it, whatever locale the process set.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The next whitespace-separated field of [cursor, end), advancing cursor
// past it; false when only whitespace is left.
bool nextField(const char*& cursor, const char* end, std::string& field)
{
    while (cursor != end && isBlank(*cursor)) {
        ++cursor;
    }
    if (cursor == end) {
        return false;
    }
    const char* start = cursor;
    while (cursor != end && !isBlank(*cursor)) {
        ++cursor;
    }
    field.assign(start, cursor);
    return true;
}

// The owner of one table line when its ends are (local, remote) and it is
// not in TIME_WAIT. Plain scanning rather than a stream: the socket check
// runs on every attach, and a stream would set up the C++ locale machinery
// for these few lines.
bool rowOwner(const char* line, const char* end, bool ipv6, const Endpoint& local, const Endpoint& remote,
              uid_t& owner)
{
    std::string slot, rowLocal, rowRemote, state, queues, timer, retransmits, uid;
    for (std::string* field : {&slot, &rowLocal, &rowRemote, &state, &queues, &timer, &retransmits, &uid}) {
        if (!nextField(line, end, *field)) {
            return false;
        }
    }
    Endpoint parsedLocal, parsedRemote;
    if (!parseEndpoint(rowLocal, ipv6, parsedLocal) || !parseEndpoint(rowRemote, ipv6, parsedRemote)) {
        return false;
    }
    if (!sameEndpoint(parsedLocal, local) || !sameEndpoint(parsedRemote, remote)) {
        return false;
    }
    unsigned long stateValue = 0;
    if (!parseHexWord(state, 0, state.size(), stateValue) || stateValue == kStateTimeWait) {
        return false;
    }
    char* parsedEnd = nullptr;
    unsigned long uidValue = strtoul(uid.c_str(), &parsedEnd, 10);
    if (parsedEnd == nullptr || *parsedEnd != '\0' || uid.empty()) {
        return false;
    }
    owner = static_cast<uid_t>(uidValue);
    return true;
}

bool findInTable(const std::string& table, bool ipv6, const Endpoint& local, const Endpoint& remote,
                 uid_t& owner)
{
    // Both ends in the table's own family: IPv4 ones become mapped addresses.
    Endpoint wantedLocal = (ipv6 && !local.ipv6) ? mapped(local) : local;
    Endpoint wantedRemote = (ipv6 && !remote.ipv6) ? mapped(remote) : remote;
    if (wantedLocal.ipv6 != ipv6 || wantedRemote.ipv6 != ipv6) {
        return false;
    }
    const char* cursor = table.data();
    const char* const end = cursor + table.size();
    bool titles = true;  // the first line holds the column titles
    while (cursor != end) {
        const char* newline =
            static_cast<const char*>(memchr(cursor, '\n', static_cast<size_t>(end - cursor)));
        const char* lineEnd = newline != nullptr ? newline : end;
        if (!titles && rowOwner(cursor, lineEnd, ipv6, wantedLocal, wantedRemote, owner)) {
            return true;
        }
        titles = false;
        cursor = newline != nullptr ? newline + 1 : end;
    }
    return false;
}

// 0 when found, ESRCH when not, or the errno of opening the table.
int findInTableFile(const char* path, bool ipv6, const Endpoint& local, const Endpoint& remote, uid_t& owner)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno != 0 ? errno : EIO;
    }
    // The kernel writes the table afresh on each read; a read error ends it
    // like the end of the file, and what was read is searched.
    std::string table;
    char chunk[8192];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        table.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    return findInTable(table, ipv6, local, remote, owner) ? 0 : ESRCH;
}

}  // namespace

namespace Platform {

int FindTcpSocketOwner(const sockaddr_storage& socketLocal, const sockaddr_storage& socketRemote,
                       uid_t& owner)
{
    Endpoint local, remote;
    if (!endpointFromSockaddr(socketLocal, local) || !endpointFromSockaddr(socketRemote, remote) ||
        local.ipv6 != remote.ipv6) {
        return ESRCH;
    }
    if (local.ipv6) {
        return findInTableFile(kTcp6Table, true, local, remote, owner);
    }
    int tcpResult = findInTableFile(kTcpTable, false, local, remote, owner);
    if (tcpResult == 0) {
        return 0;
    }
    // A dual-stack socket lists its IPv4 connections in the IPv6 table.
    int tcp6Result = findInTableFile(kTcp6Table, true, local, remote, owner);
    if (tcp6Result == 0) {
        return 0;
    }
    // A table that could not be read leaves the answer open: say so.
    return tcpResult != ESRCH ? tcpResult : tcp6Result;
}

bool FindTcpSocketOwnerInTable(const std::string& tableText, bool ipv6, const sockaddr_storage& socketLocal,
                               const sockaddr_storage& socketRemote, uid_t& owner)
{
    Endpoint local, remote;
    if (!endpointFromSockaddr(socketLocal, local) || !endpointFromSockaddr(socketRemote, remote)) {
        return false;
    }
    return findInTable(tableText, ipv6, local, remote, owner);
}

}  // namespace Platform
