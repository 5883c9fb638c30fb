// Finding the owner of the far end of a local connection: against socket
// tables written here in the kernel's format, and against the kernel's own
// tables for a real connection to a listener made by another account.

#include "Common/IPC/SocketPeerOwner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "include/ResultCodes.h"
#include "peers/ScriptedPeer.h"
#include "support/Namespace.h"
#include "support/ScopedTempDir.h"

namespace {

const char kTcpTitles[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";
const char kTcp6Titles[] =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

sockaddr_storage v4(const char* text, uint16_t port)
{
    sockaddr_storage storage;
    memset(&storage, 0, sizeof(storage));
    sockaddr_in& in4 = reinterpret_cast<sockaddr_in&>(storage);
    in4.sin_family = AF_INET;
    in4.sin_port = htons(port);
    EXPECT_EQ(1, inet_pton(AF_INET, text, &in4.sin_addr));
    return storage;
}

sockaddr_storage v6(const char* text, uint16_t port)
{
    sockaddr_storage storage;
    memset(&storage, 0, sizeof(storage));
    sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    EXPECT_EQ(1, inet_pton(AF_INET6, text, &in6.sin6_addr));
    return storage;
}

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

// The client (us) is 127.0.0.1:40000, the agent 127.0.0.1:29754 (0x743A).
const sockaddr_storage kOurs = v4("127.0.0.1", 40000);
const sockaddr_storage kAgent = v4("127.0.0.1", 29754);

class SocketPeerOwnerTest : public ::testing::Test {
protected:
    long find(const std::string& tcp, const std::string& tcp6, uid_t& owner,
              const sockaddr_storage& local = kOurs, const sockaddr_storage& remote = kAgent)
    {
        WriteFileBytes(dir.file("tcp"), tcp);
        WriteFileBytes(dir.file("tcp6"), tcp6);
        return CSocketPeerOwner::FindPeerOwner(local, remote, owner, dir.file("tcp"), dir.file("tcp6"));
    }

    ScopedTempDir dir;
};

TEST_F(SocketPeerOwnerTest, FindsThePeersRowNotOurs)
{
    std::string tcp = std::string(kTcpTitles) +
                      row(0, "0100007F:743A", "00000000:0000", "0A", 11) +  // the listener
                      row(1, "0100007F:9C40", "0100007F:743A", "01", 1000) +  // our own socket
                      row(2, "0100007F:743A", "0100007F:9C40", "01", 0);  // the agent's end
    uid_t owner = 99;
    EXPECT_EQ(0, find(tcp, kTcp6Titles, owner));
    EXPECT_EQ(0u, owner);
}

TEST_F(SocketPeerOwnerTest, LooksAtDualStackListenersInTheIPv6Table)
{
    std::string tcp = std::string(kTcpTitles) + row(0, "0100007F:9C40", "0100007F:743A", "01", 0);
    std::string tcp6 = std::string(kTcp6Titles) + row(0, "0000000000000000FFFF00000100007F:743A",
                                                      "0000000000000000FFFF00000100007F:9C40", "01", 65534);
    uid_t owner = 99;
    EXPECT_EQ(0, find(tcp, tcp6, owner));
    EXPECT_EQ(65534u, owner);
}

TEST_F(SocketPeerOwnerTest, IPv6Connection)
{
    std::string tcp6 = std::string(kTcp6Titles) + row(0, "00000000000000000000000001000000:743A",
                                                      "00000000000000000000000001000000:9C40", "01", 7);
    uid_t owner = 99;
    EXPECT_EQ(0, find(kTcpTitles, tcp6, owner, v6("::1", 40000), v6("::1", 29754)));
    EXPECT_EQ(7u, owner);
}

TEST_F(SocketPeerOwnerTest, NoTrustworthyRowMeansNoOwner)
{
    struct Case {
        const char* name;
        std::string tcp;
    } cases[] = {
        {"no row", std::string(kTcpTitles)},
        // TIME_WAIT rows print uid 0 whoever owned the socket.
        {"time-wait", std::string(kTcpTitles) + row(0, "0100007F:743A", "0100007F:9C40", "06", 0)},
        {"other port", std::string(kTcpTitles) + row(0, "0100007F:743A", "0100007F:9C41", "01", 0)},
        {"garbled", std::string(kTcpTitles) + "   0: 0100007F:743A 0100007F:9C40 01 zz\n"},
    };
    for (const Case& c : cases) {
        uid_t owner = 99;
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_UNEXPECTED, find(c.tcp, kTcp6Titles, owner)) << c.name;
        EXPECT_EQ(99u, owner) << c.name;
    }

    uid_t owner = 99;
    // A connection to itself has no separate peer.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_UNEXPECTED,
              find(std::string(kTcpTitles) + row(0, "0100007F:9C40", "0100007F:9C40", "01", 0), kTcp6Titles,
                   owner, kOurs, kOurs));
    // Unreadable tables.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_UNEXPECTED,
              CSocketPeerOwner::FindPeerOwner(kOurs, kAgent, owner, dir.file("none"), dir.file("none6")));
    sockaddr_storage unix;
    memset(&unix, 0, sizeof(unix));
    unix.ss_family = AF_UNIX;
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, CSocketPeerOwner::FindPeerOwner(kOurs, unix, owner));
    EXPECT_EQ(99u, owner);
}

// The kernel's tables: a listener made by "nobody" owns the accepted end.
TEST(SocketPeerOwnerKernel, ReportsTheAccountThatMadeTheListener)
{
    testns::Options options;
    RUN_ISOLATED(options, [] {
        struct Case {
            long uid;
            const char* address;
        } cases[] = {{65534, "127.0.0.1"}, {-1, "127.0.0.1"}, {65534, "::"}};
        for (const Case& c : cases) {
            peers::ScriptedPeer::Options peerOptions;
            peerOptions.runAsUid = c.uid;
            peerOptions.runAsGid = c.uid;
            peerOptions.address = c.address;
            peers::ScriptedPeer peer(peerOptions);
            peer.Accept().ExpectEnd();
            ASSERT_TRUE(peer.Start()) << peer.Finish();

            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_storage remote = v4("127.0.0.1", peer.Port());
            ASSERT_EQ(0, connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof(sockaddr_in)));
            sockaddr_storage local;
            socklen_t length = sizeof(local);
            getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);

            uid_t owner = 99;
            EXPECT_EQ(0, CSocketPeerOwner::FindPeerOwner(local, remote, owner)) << c.address;
            EXPECT_EQ(c.uid < 0 ? getuid() : static_cast<uid_t>(c.uid), owner) << c.address;
            close(s);
            EXPECT_EQ("", peer.Finish());
        }
    });
}

}  // namespace
