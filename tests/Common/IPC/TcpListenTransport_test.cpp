// The listening transport: binding (with its ten attempts), accepting into
// the owner's hands, refusing, and a transport built around an accepted
// connection. Clients are plain sockets.

#include "Common/IPC/TcpListenTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Common/IPC/AcceptedSocketInfo.h"
#include "Common/Utility/IPAddr.h"
#include "include/ResultCodes.h"
#include "support/AddressText.h"
#include "support/CapturingLogger.h"
#include "support/RecordingSocketCB.h"
#include "support/ScopedExecutionContext.h"

namespace {

// Valid for IPv4 addresses, which is what the loopback listener yields. The port is stored in
// network order: 80 is the bytes 00 50, which a little-endian host would read as 20480 without
// ntohs.
uint16_t portOf(const sockaddr_storage& address)
{
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// A plain client socket connected to the port.
int connectTo(uint16_t port)
{
    // The caller owns the descriptor and closes it. A failed socket call needs no check of its
    // own, because connect then fails on -1. EXPECT is used because ASSERT macros cannot return
    // from a function with a result.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the handshake from the listen backlog, so this blocking call returns
    // before the listener has accepted anything and needs no pumping.
    EXPECT_EQ(0, connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    return s;
}

// Records what the listener hands over and returns answer as its verdict: 0 keeps the connection,
// an error makes the listener close it. results and accepted grow together, so equal indexes
// belong to the same connection. The copied record holds the bare descriptor and does not close
// it.
class ListenOwner : public IListenSocketTransportCB {
public:
    void OnTransportInitiateComplete(long) override {}
    void OnSocketReadComplete(long, unsigned char*, uint32_t, void*) override {}
    void OnSocketWriteComplete(long, unsigned char*, uint32_t, void*) override {}
    long OnSocketAcceptComplete(long result, CAcceptedSocketInfo& info) override
    {
        results.push_back(result);
        accepted.push_back(info);
        return answer;
    }

    long answer = 0;
    std::vector<long> results;
    std::vector<CAcceptedSocketInfo> accepted;
};

class TcpListenTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, context.result());
        long rc = -1;
        // rc starts at -1, so the check below passes only if the constructor has stored a success.
        listener.reset(new CTcpListenTransport(rc, context.id(), &owner));
        ASSERT_EQ(0, rc);
    }

    // The order matters on destruction, which runs backwards: the listener goes first, while the
    // owner it calls and the context it is registered with still exist.
    ScopedExecutionContext context;
    ListenOwner owner;
    std::unique_ptr<CTcpListenTransport> listener;
};

TEST_F(TcpListenTransportTest, PortZeroBindsAnEphemeralPortAndHandsOverConnections)
{
    // With port 0 the kernel picks a free port, so the real number has to be read back from the
    // local address before a client can connect.
    ASSERT_EQ(0, listener->initiateListening(testaddr::loopback(), 0, 5));
    uint16_t port = portOf(listener->getLocalAddress());
    ASSERT_NE(0, port);
    // The listener's accept event is a permanent member of the list.
    EXPECT_EQ(1u, context.events().GetPermanentCount());
    // A second start is turned away and leaves the first one working, as the client connects to
    // the original port right after it.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE,
              listener->initiateListening(testaddr::loopback(), 0, 5));

    int client = connectTo(port);
    ASSERT_TRUE(context.PumpUntil([&] { return owner.accepted.size() == 1; }));
    const CAcceptedSocketInfo& info = owner.accepted[0];
    EXPECT_EQ(0, owner.results[0]);
    EXPECT_EQ(static_cast<uint32_t>(context.id()), info.m_instanceId);
    EXPECT_EQ(SOCKTYPE_TCP, info.m_socketType);
    EXPECT_EQ(0u, info.m_systemError);
    ASSERT_GE(info.m_socket, 0);
    EXPECT_NE(0, fcntl(info.m_socket, F_GETFL) & O_NONBLOCK);
    sockaddr_in clientAddress;
    socklen_t length = sizeof(clientAddress);
    // The client's own address is what the listener must have recorded as the peer. Both ports are
    // in network order, so they are compared without conversion.
    getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length);
    EXPECT_EQ(clientAddress.sin_port, reinterpret_cast<const sockaddr_in&>(info.m_peerAddress).sin_port);
    EXPECT_EQ(htonl(INADDR_LOOPBACK),
              reinterpret_cast<const sockaddr_in&>(info.m_peerAddress).sin_addr.s_addr);

    // The owner builds a transport around it; data flows both ways.
    RecordingSocketCB served;
    CAcceptedSocketInfo record = info;
    long rc = -1;
    CTcpTransport transport(rc, record, &served);
    ASSERT_EQ(0, rc);
    // The description is seen from the accepting side: the listening port is local and the
    // client's ephemeral port is remote.
    EXPECT_EQ("Local Addr: [127.0.0.1]:" + std::to_string(port) +
                  ", Remote Addr: [127.0.0.1]:" + std::to_string(ntohs(clientAddress.sin_port)),
              transport.getDescription());
    unsigned char buffer[4];
    // The read is posted before the client has sent anything and completes during the pumping
    // below, so buffer has to stay alive until then.
    ASSERT_EQ(0, transport.readSocket(buffer, 4, nullptr));
    ASSERT_EQ(4, write(client, "ping", 4));
    ASSERT_TRUE(context.PumpUntil([&] { return served.reads() == 1; }));
    EXPECT_EQ("ping", std::string(reinterpret_cast<char*>(buffer), 4));
    unsigned char reply[] = "pong";
    ASSERT_EQ(0, transport.writeSocketBlocking(reply, 4));
    char got[4];
    ASSERT_EQ(4, read(client, got, 4));
    EXPECT_EQ("pong", std::string(got, 4));

    // The transport took over the accepted descriptor, so the test does not close info.m_socket
    // itself. Once the listener has stopped as well, the event list must be empty.
    EXPECT_EQ(0, transport.terminateConnection());
    close(client);
    EXPECT_EQ(0, listener->terminateListening());
    EXPECT_EQ(0u, context.events().GetEventCount());
    // It can listen again.
    EXPECT_EQ(0, listener->initiateListening(testaddr::loopback(), 0, 5));
    EXPECT_EQ(0, listener->terminateListening());
}

TEST_F(TcpListenTransportTest, RefusedConnectionIsClosedAtOnce)
{
    ASSERT_EQ(0, listener->initiateListening(testaddr::loopback(), 0, 5));
    // Has to be set before the client connects, because the listener acts on the answer as soon as
    // the accept callback returns.
    owner.answer = SOCKETTRANSPORT_ERROR_UNEXPECTED;
    int client = connectTo(portOf(listener->getLocalAddress()));
    // The refused connection is recorded too, since the owner stores the record before answering.
    // Its descriptor must not be used afterwards, because the listener closes it.
    ASSERT_TRUE(context.PumpUntil([&] { return owner.accepted.size() == 1; }));
    char byte;
    EXPECT_EQ(0, read(client, &byte, 1));  // end of stream: the listener closed it
    close(client);
    EXPECT_EQ(0, listener->terminateListening());
}

TEST_F(TcpListenTransportTest, AcceptedRecordWithoutSocketIsRefused)
{
    CAcceptedSocketInfo info;
    info.m_instanceId = context.id();
    info.m_socket = -1;
    info.m_socketType = SOCKTYPE_TCP;
    memset(&info.m_peerAddress, 0, sizeof(info.m_peerAddress));
    info.m_systemError = 0;
    RecordingSocketCB served;
    // Starts at 0, so the error checked below must come from the constructor. The rest of the
    // record is filled in, which leaves the missing descriptor as the reason for the refusal.
    long rc = 0;
    CTcpTransport transport(rc, info, &served);
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, rc);
    EXPECT_EQ(-1, transport.getSocket());
}

TEST_F(TcpListenTransportTest, PortThatStaysTakenFailsAfterTenAttempts)
{
    // A second listener occupies a port for the whole test, so each bind of the fixture's listener
    // to that port fails.
    long rc = -1;
    CTcpListenTransport holder(rc, context.id(), &owner);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, holder.initiateListening(testaddr::loopback(), 0, 5));
    uint16_t port = portOf(holder.getLocalAddress());

    // The attempts stay ten; only the pause between them is cut short.
    listener->setBindRetryPause(1);
    // Capturing starts after the holder is set up, so the records counted below come from the
    // listener's attempts.
    ScopedLogCapture log;
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BIND, listener->initiateListening(testaddr::loopback(), port, 5));
    // After giving up, the listener keeps no half-open socket and leaves no event behind.
    EXPECT_EQ(-1, listener->getSocket());
    EXPECT_EQ(1u, context.events().GetEventCount());  // only the holder's accept event
    size_t attempts = 0;
    for (const LogRecord& record : log.logger().Records()) {
        attempts += record.text.find("failed attempt") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(10u, attempts);
    EXPECT_TRUE(log.logger().Contains("unable to bind to [127.0.0.1]:" + std::to_string(port)));
    EXPECT_EQ(0, holder.terminateListening());
}

}  // namespace
