// The owner search in socket table texts written here in the kernel's
// format; the kernel's own tables are read in the peer-owner tests.

#include "Platform/TcpSocketTable.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/AddressText.h"

namespace {

const char kTcpTitles[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";
const char kTcp6Titles[] =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// A table row as the kernel prints it (little-endian host: each 32-bit word
// of the address in host order).
std::string row(int slot, const std::string& local, const std::string& remote, const char* state,
                unsigned int uid)
{
    char text[400];
    snprintf(text, sizeof(text),
             "%4d: %s %s %s 00000000:00000000 00:00000000 00000000 %5u        0 4242 1 "
             "0000000000000000 100 0 0 10 0\n",
             slot, local.c_str(), remote.c_str(), state, uid);
    return text;
}

// The agent listens on 127.0.0.1:29754 (0x743A); the client is
// 127.0.0.1:40000 (0x9C40). The agent's socket has the agent's end local.
const sockaddr_storage kAgent = testaddr::socketAddress("127.0.0.1", 29754);
const sockaddr_storage kClient = testaddr::socketAddress("127.0.0.1", 40000);

TEST(TcpSocketTable, FindsTheRowWithBothEndsInPlace)
{
    std::string tcp = std::string(kTcpTitles) +
                      row(0, "0100007F:743A", "00000000:0000", "0A", 11) +  // the listener
                      row(1, "0100007F:9C40", "0100007F:743A", "01", 1000) +  // the client's socket
                      row(2, "0100007F:743A", "0100007F:9C40", "01", 0);  // the agent's socket
    uid_t owner = 99;
    EXPECT_TRUE(Platform::FindTcpSocketOwnerInTable(tcp, false, kAgent, kClient, owner));
    EXPECT_EQ(0u, owner);
    EXPECT_TRUE(Platform::FindTcpSocketOwnerInTable(tcp, false, kClient, kAgent, owner));
    EXPECT_EQ(1000u, owner);
}

TEST(TcpSocketTable, FieldsSplitAtAnyBlankAndTheLastLineNeedsNoNewline)
{
    // Tabs, vertical tabs, form feeds and carriage returns separate fields
    // like spaces; a table cut short of its last newline still counts.
    std::string tcp = std::string(kTcpTitles) +
                      "  0:\t0100007F:743A \v0100007F:9C40\f01\r00000000:00000000 " +
                      "00:00000000 00000000\t  1000  0 4242";
    uid_t owner = 99;
    EXPECT_TRUE(Platform::FindTcpSocketOwnerInTable(tcp, false, kAgent, kClient, owner));
    EXPECT_EQ(1000u, owner);
}

TEST(TcpSocketTable, IPv4EndsMatchMappedRowsOfTheIPv6Table)
{
    std::string tcp6 = std::string(kTcp6Titles) + row(0, "0000000000000000FFFF00000100007F:743A",
                                                      "0000000000000000FFFF00000100007F:9C40", "01", 65534);
    uid_t owner = 99;
    EXPECT_TRUE(Platform::FindTcpSocketOwnerInTable(tcp6, true, kAgent, kClient, owner));
    EXPECT_EQ(65534u, owner);

    std::string native = std::string(kTcp6Titles) + row(0, "00000000000000000000000001000000:743A",
                                                        "00000000000000000000000001000000:9C40", "01", 7);
    EXPECT_TRUE(Platform::FindTcpSocketOwnerInTable(native, true, testaddr::socketAddress("::1", 29754),
                                                    testaddr::socketAddress("::1", 40000), owner));
    EXPECT_EQ(7u, owner);
}

TEST(TcpSocketTable, NoTrustworthyRowMeansNoOwner)
{
    const std::string wanted = row(0, "0100007F:743A", "0100007F:9C40", "01", 0);
    struct Case {
        const char* name;
        std::string text;
        bool ipv6;
    } cases[] = {
        {"no row", kTcpTitles, false},
        // TIME_WAIT rows print uid 0 whoever owned the socket.
        {"time-wait", std::string(kTcpTitles) + row(0, "0100007F:743A", "0100007F:9C40", "06", 0), false},
        {"other port", std::string(kTcpTitles) + row(0, "0100007F:743A", "0100007F:9C41", "01", 0), false},
        {"garbled", std::string(kTcpTitles) + "   0: 0100007F:743A 0100007F:9C40 01 zz\n", false},
        {"uid not a number", std::string(kTcpTitles) + "   0: 0100007F:743A 0100007F:9C40 01 0:0 0:0 0 x1\n",
         false},
        // The first line holds the titles, never a socket.
        {"row in the title line", wanted, false},
        {"IPv4 layout read as IPv6", std::string(kTcp6Titles) + wanted, true},
        {"empty text", "", false},
    };
    for (const Case& c : cases) {
        uid_t owner = 99;
        EXPECT_FALSE(Platform::FindTcpSocketOwnerInTable(c.text, c.ipv6, kAgent, kClient, owner)) << c.name;
        EXPECT_EQ(99u, owner) << c.name;
    }

    // IPv6 ends are never looked for in the IPv4 table.
    uid_t owner = 99;
    EXPECT_FALSE(Platform::FindTcpSocketOwnerInTable(
        std::string(kTcpTitles) + wanted, false, testaddr::socketAddress("::ffff:127.0.0.1", 29754),
        testaddr::socketAddress("::ffff:127.0.0.1", 40000), owner));
    sockaddr_storage unix;
    memset(&unix, 0, sizeof(unix));
    unix.ss_family = AF_UNIX;
    EXPECT_FALSE(
        Platform::FindTcpSocketOwnerInTable(std::string(kTcpTitles) + wanted, false, unix, kClient, owner));
    EXPECT_EQ(99u, owner);
}

}  // namespace
