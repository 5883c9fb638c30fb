#pragma once
// Socket facts and conversions asked of the operating system: forward and
// reverse name resolution, address text conversion, the local host name and
// the source address the system would use towards a destination. Every
// operation is static and reentrant; instances hold no state (socket holders
// keep one by value only to pair start and stop).

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

class CIPAddr;

class CSocketSupportBase {
public:
    CSocketSupportBase();
    virtual ~CSocketSupportBase();

    // The platform needs no start-up or clean-up; both return 0.
    static long startSocketSupport();
    static long startSocketSupport(uint16_t version);
    static long stopSocketSupport();

    // inet_addr semantics: a text that is no IPv4 address stores
    // 255.255.255.255 and still returns 0 (callers that must know check
    // the text themselves).
    static long stringToAddress(const char* text, in_addr& address);

    // Numeric host text of an IPv6 address, or of any other family read as
    // IPv4 (the family of the caller's copy is rewritten to AF_INET).
    static long stringFromAddress(sockaddr_storage& address, std::string& text);

    // Forward lookup of the first address of one family (IPv6 when wantIPv6).
    static long getHostIPAddrByName(const char* hostName, CIPAddr& address, bool wantIPv6);
    static long getHostIPAddrByName(const char* hostName, std::vector<CIPAddr>& addresses, bool wantIPv6);

    static long getHostName(std::string& hostName);
    // Reverse lookup; only a registered name is accepted (NI_NAMEREQD).
    static long getHostName(const CIPAddr& address, uint16_t port, std::string& hostName);

    // The first getaddrinfo answer for text, with port written over it.
    static long resolveAddress(const char* text, uint16_t port, sockaddr_storage& address, int family,
                               int socketType, int protocol);

    // The local address the routing table picks towards destination.
    static long DetermineSourceAddress(const CIPAddr& destination, CIPAddr& source);
};
