// Finding the owner of the far end of a local connection: the ends that
// cannot have a peer, tables that cannot be read, and the kernel's own tables
// for a real connection to a listener made by another account.

#include "Common/IPC/SocketPeerOwner.h"

#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "include/ResultCodes.h"
#include "peers/ScriptedPeer.h"
#include "support/AddressText.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"

namespace {

// The client (us) is 127.0.0.1:40000, the agent 127.0.0.1:29754.
const sockaddr_storage kOurs = testaddr::socketAddress("127.0.0.1", 40000);
const sockaddr_storage kAgent = testaddr::socketAddress("127.0.0.1", 29754);

TEST(SocketPeerOwner, EndsThatCannotHaveAPeerAreRefused)
{
    sockaddr_storage unix;
    memset(&unix, 0, sizeof(unix));
    unix.ss_family = AF_UNIX;
    struct Case {
        const char* name;
        sockaddr_storage local;
        sockaddr_storage remote;
        long expected;
    } cases[] = {
        {"local socket", kOurs, unix, SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        {"mixed families", kOurs, testaddr::socketAddress("::1", 29754), SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        // A connection to itself has no separate peer.
        {"connected to itself", kOurs, kOurs, SOCKETTRANSPORT_ERROR_UNEXPECTED},
    };
    for (const Case& c : cases) {
        uid_t owner = 99;
        EXPECT_EQ(c.expected, CSocketPeerOwner::FindPeerOwner(c.local, c.remote, owner)) << c.name;
        EXPECT_EQ(99u, owner) << c.name;
    }
}

// Without the kernel's tables nobody can be named the owner.
TEST(SocketPeerOwner, UnreadableTablesMeanNoOwner)
{
    testns::Options options;
    RUN_ISOLATED(options, [] {
        // An empty file system over this process's view of /proc/net.
        ASSERT_EQ(0, mount("none", "/proc/self/net", "tmpfs", 0, nullptr)) << strerror(errno);
        ScopedLogCapture log;
        uid_t owner = 99;
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_UNEXPECTED, CSocketPeerOwner::FindPeerOwner(kOurs, kAgent, owner));
        EXPECT_EQ(99u, owner);
        EXPECT_TRUE(log.logger().Contains("cannot read the socket table"));
    });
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
            sockaddr_storage remote = testaddr::socketAddress("127.0.0.1", peer.Port());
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
