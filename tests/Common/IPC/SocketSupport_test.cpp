/*
 * Checks the socket helpers for address text, name lookups in both directions, source address
 * selection, descriptor closing and the IPv6 switch. Lookups that depend on host entries run
 * inside RUN_ISOLATED on the kHosts table, so their answers do not vary with the machine; literal
 * addresses and refused arguments need no table. Several tests put a known value in an output
 * before a call that fails, because whether that value survives is part of what a caller sees.
 * Success is 0, and failures are told apart by their error code.
 */
#include "Common/IPC/SocketSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/Utility/IPAddr.h"
#include "include/ResultCodes.h"
#include "support/AddressText.h"
#include "support/CapturingLogger.h"
#include "support/IsolatedHosts.h"

namespace {

// The controlled name table every lookup here runs against.
const char kHosts[] =
    "127.0.0.1 localhost\n"
    "::1 localhost6\n"
    "10.1.2.3 gw.test\n"
    "2001:db8::5 gw6.test\n"
    "::ffff:10.1.2.3 mapped.test\n";

TEST(CSocketSupport, IPv4TextConversionKeepsInetAddrMeaning)
{
    in_addr address;
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER, CSocketSupportBase::stringToAddress(nullptr, address));
    EXPECT_EQ(0, CSocketSupportBase::stringToAddress("10.1.2.3", address));
    EXPECT_EQ(htonl(0x0A010203u), address.s_addr);
    EXPECT_EQ(0, CSocketSupportBase::stringToAddress("300.1.1.1", address));
    EXPECT_EQ(INADDR_NONE, address.s_addr);
}

TEST(CSocketSupport, IPv6TextConversion)
{
    in6_addr address;
    // The cast gives the null pointer a type, so the const char* form is the one called.
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER,
              CSocketSupport::stringToAddress(static_cast<const char*>(nullptr), address));
    ASSERT_EQ(0, CSocketSupport::stringToAddress("2001:db8::5", address));
    // 2001:db8::5 is the bytes 20 01 0D B8, then zeros, then 05. The first and last byte together
    // show network order and a correctly expanded "::".
    EXPECT_EQ(0x20, address.s6_addr[0]);
    EXPECT_EQ(0x05, address.s6_addr[15]);
    // Malformed text is judged only where IPv6 is installed, so that the error below can only be
    // about the text.
    ASSERT_EQ(0, CSocketSupport::ipv6Installed());
    EXPECT_EQ(SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS,
              CSocketSupport::stringToAddress("2001:db8::zz", address));
}

TEST(CSocketSupport, StringFromAddress)
{
    sockaddr_storage storage;
    memset(&storage, 0, sizeof(storage));
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    ASSERT_EQ(1, inet_pton(AF_INET6, "2001:db8::5", &in6->sin6_addr));
    std::string text = "unchanged";
    EXPECT_EQ(0, CSocketSupportBase::stringFromAddress(storage, text));
    EXPECT_EQ("2001:db8::5", text);

    // Any other family is read as IPv4.
    memset(&storage, 0, sizeof(storage));
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_addr.s_addr = htonl(0x0A010203u);
    // The call also writes to its argument: AF_UNSPEC goes in and AF_INET is in the storage
    // afterwards.
    storage.ss_family = AF_UNSPEC;
    EXPECT_EQ(0, CSocketSupportBase::stringFromAddress(storage, text));
    EXPECT_EQ("10.1.2.3", text);
    EXPECT_EQ(AF_INET, storage.ss_family);
}

TEST(CSocketSupport, LookupArgumentChecks)
{
    // A recognisable address, compared after both refused lookups to show that neither touched it.
    CIPAddr address = testaddr::parse("192.0.2.1");
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER, CSocketSupportBase::getHostIPAddrByName("", address, false));
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER,
              CSocketSupportBase::getHostIPAddrByName(nullptr, address, true));
    EXPECT_STREQ("192.0.2.1", address.getIPAddrStr());
    std::vector<CIPAddr> list;
    EXPECT_EQ(SOCKETSUPPORT_ERROR_NOT_IMPLEMENTED,
              CSocketSupportBase::getHostIPAddrByName("gw.test", list, false));

    // getaddrinfo accepts a null host and answers with a local address, so a missing host has to
    // be refused before the lookup.
    sockaddr_storage storage;
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER,
              CSocketSupportBase::resolveAddress("", 1, storage, 0, SOCK_STREAM, IPPROTO_TCP));
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_PARAMETER,
              CSocketSupportBase::resolveAddress(nullptr, 1, storage, 0, SOCK_STREAM, IPPROTO_TCP));
}

TEST(CSocketSupport, ForwardLookupInControlledNameTable)
{
    RUN_ISOLATED(testns::IsolatedHosts(kHosts), [] {
        CIPAddr address;
        ASSERT_EQ(0, CSocketSupportBase::getHostIPAddrByName("gw.test", address, false));
        EXPECT_STREQ("10.1.2.3", address.getIPAddrStr());
        // The last argument picks the family: false asks for IPv4, true for IPv6. The IPv6 answer
        // is printed in upper case with all eight groups written out.
        ASSERT_EQ(0, CSocketSupportBase::getHostIPAddrByName("gw6.test", address, true));
        EXPECT_STREQ("2001:DB8:0:0:0:0:0:5", address.getIPAddrStr());

        // Families are kept apart: no IPv4 answer for an IPv6-only name.
        address = testaddr::parse("192.0.2.1");
        EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO,
                  CSocketSupportBase::getHostIPAddrByName("gw6.test", address, false));
        EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO,
                  CSocketSupportBase::getHostIPAddrByName("nowhere.test", address, false));
        EXPECT_STREQ("192.0.2.1", address.getIPAddrStr());
    });
}

TEST(CSocketSupport, MappedAnswerIsRefusedForIPv6)
{
    RUN_ISOLATED(testns::IsolatedHosts(kHosts), [] {
        // The capture has to exist before the lookup, or the refusal would be logged where the
        // test cannot see it.
        ScopedLogCapture capture;
        CIPAddr address = testaddr::parse("2001:db8::99");
        EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO,
                  CSocketSupportBase::getHostIPAddrByName("mapped.test", address, true));
        // The old address is kept. It prints with "::" here, unlike a looked-up address, so
        // comparisons of this text depend on where the address came from.
        EXPECT_STREQ("2001:DB8::99", address.getIPAddrStr());
        EXPECT_TRUE(capture.logger().Contains(
            "Host mapped.test resolved to unacceptable IPv4-mapped IPv6 address ::ffff:10.1.2.3"));
    });
}

TEST(CSocketSupport, ReverseLookupInControlledNameTable)
{
    RUN_ISOLATED(testns::IsolatedHosts(kHosts), [] {
        std::string name = "unchanged";
        ASSERT_EQ(0, CSocketSupportBase::getHostName(testaddr::parse("10.1.2.3"), 443, name));
        EXPECT_EQ("gw.test", name);
        ASSERT_EQ(0, CSocketSupportBase::getHostName(testaddr::parse("2001:db8::5"), 0, name));
        EXPECT_EQ("gw6.test", name);
        // Reset after the successful lookups, so that a write by the failing one would show.
        name = "unchanged";
        EXPECT_EQ(SOCKETSUPPORT_ERROR_GETNAMEINFO,
                  CSocketSupportBase::getHostName(testaddr::parse("10.9.9.9"), 443, name));
        EXPECT_EQ("unchanged", name);
    });
}

TEST(CSocketSupport, LocalHostName)
{
    char expected[256] = {0};
    // gethostname need not terminate a name it cuts short. Passing one byte less than the zeroed
    // array keeps a terminator in place.
    ASSERT_EQ(0, gethostname(expected, sizeof(expected) - 1));
    std::string name;
    EXPECT_EQ(0, CSocketSupportBase::getHostName(name));
    EXPECT_EQ(expected, name);
}

TEST(CSocketSupport, ResolveAddressWritesThePort)
{
    sockaddr_storage storage;
    // The filler makes family and port wrong to begin with, so the checks pass only if the call
    // writes both.
    memset(&storage, 0xAB, sizeof(storage));
    ASSERT_EQ(0,
              CSocketSupportBase::resolveAddress("127.0.0.1", 29754, storage, 0, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_EQ(AF_INET, storage.ss_family);
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(&storage);
    EXPECT_EQ(htons(29754), in4->sin_port);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), in4->sin_addr.s_addr);

    ASSERT_EQ(0, CSocketSupportBase::resolveAddress("::1", 443, storage, AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_EQ(AF_INET6, storage.ss_family);
    EXPECT_EQ(htons(443), reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);

    RUN_ISOLATED(testns::IsolatedHosts(kHosts), [] {
        sockaddr_storage resolved;
        ASSERT_EQ(0, CSocketSupportBase::resolveAddress("gw.test", 8443, resolved, AF_INET, SOCK_STREAM, 0));
        EXPECT_EQ(htonl(0x0A010203u), reinterpret_cast<const sockaddr_in*>(&resolved)->sin_addr.s_addr);
        EXPECT_EQ(SOCKETSUPPORT_ERROR_GETADDRINFO,
                  CSocketSupportBase::resolveAddress("nowhere.test", 1, resolved, 0, SOCK_STREAM, 0));
    });
}

TEST(CSocketSupport, SourceAddressTowardsDestination)
{
    testns::Options options;  // a private network with only lo
    RUN_ISOLATED(options, [] {
        CIPAddr source;
        ASSERT_EQ(0, CSocketSupportBase::DetermineSourceAddress(testaddr::parse("127.0.0.1"), source));
        EXPECT_STREQ("127.0.0.1", source.getIPAddrStr());
        ASSERT_EQ(0, CSocketSupportBase::DetermineSourceAddress(testaddr::parse("::1"), source));
        EXPECT_STREQ("0:0:0:0:0:0:0:1", source.getIPAddrStr());

        // No route out of this namespace: the source is left at its defaults.
        source = testaddr::parse("10.1.1.1");
        EXPECT_EQ(SOCKETSUPPORT_ERROR_CONNECT,
                  CSocketSupportBase::DetermineSourceAddress(testaddr::parse("192.0.2.1"), source));
        EXPECT_STREQ("0.0.0.0", source.getIPAddrStr());
    });
}

TEST(CSocketSupport, CloseSocket)
{
    EXPECT_EQ(SOCKETSUPPORT_ERROR_BAD_HANDLE, CSocketSupport::CloseSocket(-1));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, CSocketSupport::CloseSocket(fd));
    // The descriptor is gone now; closing it again fails.
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
    // Nothing may open a descriptor between the two closes. The kernel hands out the lowest free
    // number, so the second close could then succeed on an unrelated file.
    EXPECT_EQ(SOCKETSUPPORT_ERROR_CLOSE_FAILURE, CSocketSupport::CloseSocket(fd));
}

struct SwitchCase {
    const char* all;
    const char* dflt;
    long expected;
};

// A 1 in either file is enough to switch IPv6 off. The last row repeats the first to show that the
// answer is read afresh and follows the setting back on.
TEST(CSocketSupport, IPv6SwitchFollowsDisableIPv6)
{
    testns::Options options;
    RUN_ISOLATED(options, [] {
        const SwitchCase cases[] = {
            {"0", "0", 0},
            {"1", "0", SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED},
            {"0", "1", SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED},
            {"1", "1", SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED},
            {"0", "0", 0},
        };
        for (const SwitchCase& c : cases) {
            // The order matters: on Linux a write to "all" also sets "default". Written the other
            // way round, the row {"1", "0"} would end up as 1 and 1.
            ASSERT_TRUE(testns::WriteProcSys("/proc/sys/net/ipv6/conf/all/disable_ipv6", c.all));
            ASSERT_TRUE(testns::WriteProcSys("/proc/sys/net/ipv6/conf/default/disable_ipv6", c.dflt));
            EXPECT_EQ(c.expected, CSocketSupport::ipv6Enabled()) << c.all << c.dflt;
            EXPECT_EQ(c.expected, CSocketSupport::ipv6EnabledOnVA()) << c.all << c.dflt;
        }
    });
}

}  // namespace
