// The datagram flavour against a plain UDP socket on loopback: reads end
// with each datagram, writes are datagrams, and the traffic class of a
// write's metadata reaches the wire (read back by the receiver's kernel).

#include "Common/IPC/UdpTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/IPC/PacketMetaData.h"
#include "Common/Utility/IPAddr.h"
#include "include/ResultCodes.h"
#include "support/RecordingSocketCB.h"
#include "support/ScopedExecutionContext.h"
#include "support/WaitFor.h"

namespace {

// The other end: a bound UDP socket that reports the TOS byte of what it
// receives.
class DatagramPeer {
public:
    // The port in the zeroed address is 0, so bind lets the kernel pick a free one. getsockname
    // then reads back the real address, and the port is kept in host order for port().
    DatagramPeer()
    {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address;
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        socklen_t length = sizeof(address);
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        int on = 1;
        // Without IP_RECVTOS the kernel attaches no IP_TOS control message, and receive() would
        // report -1 for every datagram.
        setsockopt(m_socket, IPPROTO_IP, IP_RECVTOS, &on, sizeof(on));
        // The division keeps whole seconds only. A constant below 1000 would give zero, which for
        // SO_RCVTIMEO means waiting without limit.
        timeval limit = {testwait::kGenerousMs / 1000, 0};
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~DatagramPeer() { close(m_socket); }

    uint16_t port() const { return m_port; }

    // One datagram; tos receives its TOS byte (-1 when none was reported).
    std::string receive(int& tos, sockaddr_in& from)
    {
        char data[2048];
        char control[256];
        iovec io = {data, sizeof(data)};
        msghdr message;
        memset(&message, 0, sizeof(message));
        message.msg_name = &from;
        message.msg_namelen = sizeof(from);
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        // One call fills the payload, the sender address and the control data, so all three belong
        // to the same datagram. A timeout also returns a negative count, and the marker text then
        // fails the caller's comparison instead of hanging the test.
        ssize_t n = recvmsg(m_socket, &message, 0);
        tos = -1;
        if (n < 0) {
            return "<nothing>";
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
                // The class is read as one unsigned byte, so 0xB8 becomes 184 and cannot be
                // confused with the -1 that means none was reported.
                tos = *reinterpret_cast<unsigned char*>(CMSG_DATA(c));
            }
        }
        return std::string(data, static_cast<size_t>(n));
    }

    void sendTo(const sockaddr_in& to, const std::string& text)
    {
        EXPECT_EQ(static_cast<ssize_t>(text.size()),
                  sendto(m_socket, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof(to)));
    }

private:
    int m_socket;
    uint16_t m_port;
};

// Members are destroyed in reverse order, so the transport goes before the peer, the owner and the
// context it was built with. Keep it declared last.
class UdpTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, context.result());
        long rc = -1;
        transport.reset(new CUdpTransport(rc, context.id(), &owner));
        ASSERT_EQ(0, rc);
        CIPAddr loopback(rc, "127.0.0.1");
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, transport->connectTransport(loopback, peer.port(), nullptr, 0, ""));
    }
    void TearDown() override { EXPECT_EQ(0, transport->terminateConnection()); }

    ScopedExecutionContext context;
    RecordingSocketCB owner;
    DatagramPeer peer;
    std::unique_ptr<CUdpTransport> transport;
};

TEST_F(UdpTransportTest, EachReadEndsWithOneDatagram)
{
    // The transport has to send first, because its local port is known to the peer only from a
    // received datagram: receive() stores the sender in client, and sendTo() answers there. Length
    // 5 leaves out the terminating zero.
    unsigned char first[] = "hello";
    ASSERT_EQ(0, transport->writeSocketBlocking(first, 5));
    int tos = 0;
    sockaddr_in client;
    ASSERT_EQ("hello", peer.receive(tos, client));

    // Both datagrams are sent before the first read, and the buffer could hold their 3 + 6 bytes
    // together, so a read that merged them would show up as "onesecond".
    peer.sendTo(client, "one");
    peer.sendTo(client, "second");
    unsigned char buffer[100];
    ASSERT_EQ(0, transport->readSocket(buffer, sizeof(buffer), nullptr));
    // The result is taken from the owner's completion record, not from readSocket's return value,
    // so buffer must stay alive and untouched until the pump has seen it.
    ASSERT_TRUE(context.PumpUntil([&] { return owner.reads() == 1; }));
    EXPECT_EQ(0, owner.completions[0].result);
    EXPECT_EQ("one", std::string(reinterpret_cast<char*>(buffer), owner.completions[0].bytes));

    ASSERT_EQ(0, transport->readSocket(buffer, sizeof(buffer), nullptr));
    ASSERT_TRUE(context.PumpUntil([&] { return owner.reads() == 2; }));
    EXPECT_EQ("second", std::string(reinterpret_cast<char*>(buffer), owner.completions[1].bytes));
    const sockaddr_in& source = reinterpret_cast<const sockaddr_in&>(transport->getSourceAddress());
    EXPECT_EQ(htons(peer.port()), source.sin_port);
}

TEST_F(UdpTransportTest, QueuedDatagramsCarryTheirTrafficClassWhenAllowed)
{
    // The cases share one transport and their order matters: the second expects the 0xB8 set by
    // the first, and the fourth expects the 0x48 left by the third.
    struct Case {
        bool allowed;
        CPacketMetaData meta;
        int expectedTos;
    } cases[] = {
        {true, {7, 0, 0xB8}, 0xB8},  // EF
        {true, {0, 0, 0x28}, 0xB8},  // an empty record changes nothing
        {true, {7, 1, 0x48}, 0x48},
        {false, {7, 1, 0x20}, 0x48},  // not allowed: the socket keeps its class
    };
    unsigned char payload[] = "dg";
    size_t done = 0;
    for (const Case& c : cases) {
        transport->setDSCPPreservationAllowed(c.allowed);
        // This copy must outlive the write, since its address is expected back as the completion's
        // user value.
        CPacketMetaData meta = c.meta;
        ASSERT_EQ(0, transport->writeSocket(payload, 2, &meta));
        ASSERT_TRUE(context.PumpUntil([&] { return owner.writes() == done + 1; }));
        ++done;
        EXPECT_EQ(0, owner.completions.back().result);
        EXPECT_EQ(&meta, owner.completions.back().user);
        int tos = -1;
        sockaddr_in from;
        EXPECT_EQ("dg", peer.receive(tos, from));
        EXPECT_EQ(c.expectedTos, tos) << "case " << done;
    }
}

}  // namespace
