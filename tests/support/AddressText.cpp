#include "support/AddressText.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>

namespace testaddr {

CIPAddr parse(const char* text)
{
    long rc = -1;
    CIPAddr address(rc, text);
    EXPECT_EQ(0, rc) << text;
    return address;
}

CIPAddr loopback() { return parse("127.0.0.1"); }

std::string textOf(const CIPAddr& address)
{
    CIPAddr copy(address);
    return copy.getIPAddrStr();
}

sockaddr_storage socketV4(const char* text, uint16_t port)
{
    sockaddr_storage storage;
    memset(&storage, 0, sizeof(storage));
    sockaddr_in& in4 = reinterpret_cast<sockaddr_in&>(storage);
    in4.sin_family = AF_INET;
    in4.sin_port = htons(port);
    EXPECT_EQ(1, inet_pton(AF_INET, text, &in4.sin_addr)) << text;
    return storage;
}

sockaddr_storage socketV6(const char* text, uint16_t port)
{
    sockaddr_storage storage;
    memset(&storage, 0, sizeof(storage));
    sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    EXPECT_EQ(1, inet_pton(AF_INET6, text, &in6.sin6_addr)) << text;
    return storage;
}

}  // namespace testaddr
