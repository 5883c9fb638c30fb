/*
 * Turns literal address text into CIPAddr or sockaddr_storage values and back, for use inside a
 * running gtest test. A text that does not parse is reported through EXPECT, so the test is marked
 * failed but the caller still gets a value.
 */
#include "support/AddressText.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>

namespace testaddr {

CIPAddr parse(const char* text)
{
    // Starts nonzero, so the check passes only if the constructor itself sets it to 0.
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

sockaddr_storage socketAddress(const char* text, uint16_t port)
{
    sockaddr_storage storage;
    memset(&storage, 0, sizeof(storage));
    void* address = nullptr;
    if (strchr(text, ':') != nullptr) {
        sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_port = htons(port);
        address = &in6.sin6_addr;
        storage.ss_family = AF_INET6;
    } else {
        sockaddr_in& in4 = reinterpret_cast<sockaddr_in&>(storage);
        in4.sin_port = htons(port);
        address = &in4.sin_addr;
        storage.ss_family = AF_INET;
    }
    EXPECT_EQ(1, inet_pton(storage.ss_family, text, address)) << text;
    return storage;
}

}  // namespace testaddr
