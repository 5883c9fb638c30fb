// The socket transport's own rules (construction, connect states, the one
// read, the write queue, termination order), exercised through its TCP
// flavour against a scripted peer on loopback.

#include "Common/IPC/SocketTransport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/IPC/CEvent.h"
#include "Common/IPC/TcpTransport.h"
#include "Common/Utility/IPAddr.h"
#include "include/ResultCodes.h"
#include "peers/ScriptedPeer.h"
#include "support/AddressText.h"
#include "support/CapturingLogger.h"
#include "support/RecordingSocketCB.h"
#include "support/ScopedExecutionContext.h"

namespace {

// Port 0 makes the kernel choose a free port, so tests do not collide on a fixed one. They read
// the chosen number from peer.Port() once Start() has succeeded.
peers::ScriptedPeer::Options anyPort()
{
    peers::ScriptedPeer::Options options;
    options.port = 0;
    return options;
}

uint16_t localPortOf(int socket)
{
    sockaddr_in address;
    socklen_t length = sizeof(address);
    memset(&address, 0, sizeof(address));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns one. After a failure the zeroed address yields port 0.
    EXPECT_EQ(0, getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length));
    return ntohs(address.sin_port);
}

// A port on which nothing listens (bound once, then released).
uint16_t unusedPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero from the memset, so bind picks a free port. The number has to be read
    // before the close, and since listen is never called, a connection to it is refused.
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    uint16_t port = localPortOf(s);
    close(s);
    return port;
}

std::vector<uint8_t> filled(size_t size, uint8_t value) { return std::vector<uint8_t>(size, value); }

// A transport flavour that transfers nothing, for the base's own checks.
class BareTransport : public CSocketTransport {
public:
    // A constructor cannot return a code, so the outcome comes back through result. The arguments
    // go to the base unchanged, which leaves all checking to it.
    BareTransport(long& result, CExecutionContext::INSTANCE_ID id, SOCKTYPE type, ISocketTransportCB* cb)
        : CSocketTransport(result, id, type, cb)
    {}
    long writeSocketBlocking(const unsigned char*, uint32_t) override { return 0; }
    long internalReadSocket(CSockDataCtx*) override { return 0; }
    long internalWriteSocket(CSockDataCtx*) override { return 0; }
};

// Gives each test a fresh execution context and a fresh callback recorder. Transports are locals
// of the test bodies, so they are destroyed before the context and the owner they refer to.
class SocketTransportTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a context
    // that failed to construct.
    void SetUp() override { ASSERT_EQ(0, context.result()); }

    ScopedExecutionContext context;
    RecordingSocketCB owner;
};

TEST_F(SocketTransportTest, ConstructionChecksTypeCallbackAndContext)
{
    // The type is held as an int so that the table can also carry 3, which the constructor has to
    // refuse.
    struct Case {
        int type;
        bool withCallback;
        CExecutionContext::INSTANCE_ID id;
        long expected;
    } cases[] = {
        {SOCKTYPE_TCP, true, CExecutionContext::INSTANCE_ID_API_IPC, 0},
        {SOCKTYPE_UDP, true, CExecutionContext::INSTANCE_ID_API_IPC, 0},
        {SOCKTYPE_STREAM, true, CExecutionContext::INSTANCE_ID_API_IPC, 0},
        {SOCKTYPE_SEQPACKET, true, CExecutionContext::INSTANCE_ID_API_IPC, 0},
        {3, true, CExecutionContext::INSTANCE_ID_API_IPC, SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        {SOCKTYPE_TCP, false, CExecutionContext::INSTANCE_ID_API_IPC, SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        // No context was made for the connection manager's id.
        {SOCKTYPE_TCP, true, CExecutionContext::INSTANCE_ID_CONNECT_MGR, EXECUTIONCONTEXT_ERROR_NO_INSTANCE},
    };
    for (const Case& c : cases) {
        // Starting from -1 means a constructor that never wrote its result could not pass for a
        // success.
        long rc = -1;
        BareTransport transport(rc, c.id, static_cast<SOCKTYPE>(c.type), c.withCallback ? &owner : nullptr);
        EXPECT_EQ(c.expected, rc) << "type " << c.type << " id " << c.id;
        // These two calls must work even on an object whose construction was refused, and then
        // give the same answers as for a new one.
        EXPECT_EQ(-1, transport.getSocket());
        EXPECT_EQ("Local Addr: unknown, Remote Addr: unknown", transport.getDescription());
    }
}

TEST_F(SocketTransportTest, RefusedConnectLeavesTheTransportAsNew)
{
    long rc = -1;
    CTcpTransport transport(rc, context.id(), &owner);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_CONNECT,
              transport.connectTransport(testaddr::loopback(), unusedPort(), nullptr, 0, ""));
    EXPECT_EQ(-1, transport.getSocket());
    // The failed attempt may leave no event behind in the context's list, or the reactor would go
    // on watching a transport that has no socket.
    EXPECT_EQ(0u, context.events().GetEventCount());
    EXPECT_EQ("Local Addr: unknown, Remote Addr: unknown", transport.getDescription());

    // The same object connects normally afterwards.
    peers::ScriptedPeer peer(anyPort());
    peer.Accept().ExpectEnd();
    ASSERT_TRUE(peer.Start());
    EXPECT_EQ(0, transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));
    // Terminating comes before Finish() because it closes the connection, and that close is the
    // end the peer's script expects.
    EXPECT_EQ(0, transport.terminateConnection());
    EXPECT_EQ("", peer.Finish());
}

TEST_F(SocketTransportTest, ConnectedSocketIsDescribedNonBlockingAndCloseOnExec)
{
    peers::ScriptedPeer peer(anyPort());
    peer.Accept().ExpectEnd();
    ASSERT_TRUE(peer.Start());

    long rc = -1;
    CTcpTransport transport(rc, context.id(), &owner);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));
    int s = transport.getSocket();
    ASSERT_GE(s, 0);
    EXPECT_EQ("Local Addr: [127.0.0.1]:" + std::to_string(localPortOf(s)) +
                  ", Remote Addr: [127.0.0.1]:" + std::to_string(peer.Port()),
              transport.getDescription());
    // Status flags and descriptor flags are separate sets: O_NONBLOCK is read with F_GETFL and
    // FD_CLOEXEC with F_GETFD.
    EXPECT_NE(0, fcntl(s, F_GETFL) & O_NONBLOCK);
    EXPECT_NE(0, fcntl(s, F_GETFD) & FD_CLOEXEC);
    // The read and write events joined the context's list.
    EXPECT_EQ(2u, context.events().GetEventCount());

    EXPECT_EQ(0, transport.terminateConnection());
    EXPECT_EQ(0u, context.events().GetEventCount());
    EXPECT_EQ("", peer.Finish());
}

TEST_F(SocketTransportTest, ConnectRefusedWhileConnectedOrClosedUntilTerminated)
{
    peers::ScriptedPeer peer(anyPort());
    // Two connections are scripted: closeConnection ends the first, and the one made after
    // terminateConnection is the second.
    peer.Accept().ExpectEnd().Accept().ExpectEnd();
    ASSERT_TRUE(peer.Start());

    long rc = -1;
    CTcpTransport transport(rc, context.id(), &owner);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE,
              transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));

    // A read waits on the socket when it is closed.
    unsigned char buffer[4];
    // The peer sends nothing, so this read is accepted and stays open. It is what the close below
    // has to cope with.
    ASSERT_EQ(0, transport.readSocket(buffer, sizeof(buffer), nullptr));
    // Closing releases the descriptor but neither completes the read nor makes the object
    // reusable. Until terminateConnection runs, a connect is refused with a different code than
    // while connected.
    EXPECT_EQ(0, transport.closeConnection(true));
    EXPECT_EQ(-1, transport.getSocket());
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_TRANSPORT_CLOSED,
              transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));
    // The reactor no longer waits on the closed descriptor (select would
    // fail on it at every step).
    EXPECT_EQ(EVENT_ERROR_WAIT_TIMEOUT, context.events().WaitOnEvents(10, true));
    EXPECT_TRUE(owner.completions.empty());

    EXPECT_EQ(0, transport.terminateConnection());
    // The open read is reported by terminateConnection itself; the reactor is not run between the
    // call and this check.
    ASSERT_EQ(1u, owner.completions.size());
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED, owner.completions[0].result);
    EXPECT_EQ(0, transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));
    EXPECT_EQ(0, transport.terminateConnection());
    EXPECT_EQ("", peer.Finish());
    // The second termination had nothing open, so the count stays at the one completion from the
    // first.
    EXPECT_EQ(1u, owner.completions.size());
}

TEST_F(SocketTransportTest, ConnectArgumentsThatCannotBeHonoured)
{
    long rc = -1;
    CTcpTransport transport(rc, context.id(), &owner);
    ASSERT_EQ(0, rc);
    // A local address is valid in itself; it is refused here because this transport is TCP.
    CIPAddr local = testaddr::loopback();
    // Only a datagram transport takes a local address and port.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER,
              transport.connectTransport(testaddr::loopback(), 1, &local, 5000, ""));
    // Binding to a named interface is not available.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_UNEXPECTED,
              transport.connectTransport(testaddr::loopback(), 1, nullptr, 0, "eth0"));
    EXPECT_EQ(-1, transport.getSocket());
    EXPECT_EQ(0u, context.events().GetEventCount());

    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED, transport.initiateTransport());
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED, transport.ConfigureRemoteWakeup(true));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED, transport.ProtectTunnel());
    EXPECT_EQ(0, transport.bindSocketToInterface("eth0"));

    unsigned char buffer[4];
    // Arguments are judged before the socket. A null buffer or a zero length gives the parameter
    // error although there is no connection either, and only valid arguments get as far as the
    // missing handle.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, transport.readSocket(nullptr, 4, nullptr));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, transport.readSocket(buffer, 0, nullptr));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE, transport.readSocket(buffer, 4, nullptr));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE, transport.writeSocket(buffer, 4, nullptr));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE, transport.setLingerMode(true, 5));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE, transport.setBufferSize(4096, 0));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE, transport.waitForSocketClose(10));
}

TEST_F(SocketTransportTest, SecondReadIsRefusedAndTheFirstCompletes)
{
    peers::ScriptedPeer peer(anyPort());
    // The peer holds its bytes until Go(), so the first read is certainly still open when the
    // second is tried.
    peer.Accept().WaitForGo().Send("0102030405").ExpectEnd();
    ASSERT_TRUE(peer.Start());

    long rc = -1;
    CTcpTransport transport(rc, context.id(), &owner);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));

    unsigned char first[5] = {0};
    unsigned char second[5] = {0};
    int firstUser = 1;
    ASSERT_EQ(0, transport.readSocket(first, sizeof(first), &firstUser));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_MULTIPLE_READS, transport.readSocket(second, sizeof(second), nullptr));

    peer.Go();
    ASSERT_TRUE(context.PumpUntil([&] { return owner.reads() == 1; }));
    const SocketCompletion& done = owner.completions[0];
    EXPECT_EQ(0, done.result);
    EXPECT_EQ(first, done.buffer);
    EXPECT_EQ(5u, done.bytes);
    // The user pointer comes back as it was given. Only its address is compared, which ties the
    // completion to the first read.
    EXPECT_EQ(&firstUser, done.user);
    EXPECT_EQ("0102030405", peers::Hex(std::vector<uint8_t>(first, first + 5)));

    EXPECT_EQ(0, transport.terminateConnection());
    EXPECT_EQ("", peer.Finish());
    // The refused read left nothing behind: termination adds no completion for it.
    EXPECT_EQ(1u, owner.completions.size());
}

// A 26-byte read that arrives as 10 and 16 bytes.
class SplitReadTest : public SocketTransportTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SplitReadTest, CompletesOnceWhenWholeOrWithTheFirstPieceWhenPartial)
{
    bool partial = GetParam();
    std::string header = peers::RawHeader("524D4C56", 26, 0, 0, 0, 0, 0x05, 0x0F);
    peers::ScriptedPeer peer(anyPort());
    // The header is hex text, two digits to a byte. Its 52 digits split at 20, so 10 bytes go out
    // first and the other 16 wait for Go().
    peer.Accept().Send(header.substr(0, 20)).WaitForGo().Send(header.substr(20)).ExpectEnd();
    ASSERT_TRUE(peer.Start());

    long rc = -1;
    CTcpTransport transport(rc, context.id(), &owner);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));
    // The mode is set before the read starts, since it decides whether the first 10 bytes complete
    // that read.
    transport.setPartialReadMode(partial);

    unsigned char buffer[26] = {0};
    ASSERT_EQ(0, transport.readSocket(buffer, sizeof(buffer), nullptr));
    if (partial) {
        ASSERT_TRUE(context.PumpUntil([&] { return owner.reads() == 1; }));
        EXPECT_EQ(0, owner.completions[0].result);
        EXPECT_EQ(10u, owner.completions[0].bytes);
        peer.Go();
        // A partial completion uses up its read. The caller has to start another one, here at
        // offset 10 for the 16 bytes still missing.
        ASSERT_EQ(0, transport.readSocket(buffer + 10, 16, nullptr));
        ASSERT_TRUE(context.PumpUntil([&] { return owner.reads() == 2; }));
        EXPECT_EQ(16u, owner.completions[1].bytes);
    } else {
        // Only the first piece is there: the read stays open.
        context.PumpSteps(5, 20);
        EXPECT_EQ(0u, owner.reads());
        peer.Go();
        ASSERT_TRUE(context.PumpUntil([&] { return owner.reads() == 1; }));
        EXPECT_EQ(0, owner.completions[0].result);
        EXPECT_EQ(26u, owner.completions[0].bytes);
        // Further steps after the completion show that it is not reported twice.
        context.PumpSteps(3, 10);
        EXPECT_EQ(1u, owner.reads());
    }
    // Both modes must leave the same 26 bytes in the buffer, in order and without a gap at the
    // split.
    EXPECT_EQ(header, peers::Hex(std::vector<uint8_t>(buffer, buffer + 26)));
    EXPECT_EQ(0, transport.terminateConnection());
    EXPECT_EQ("", peer.Finish());
}

// false runs the whole-read case and true the partial one.
INSTANTIATE_TEST_SUITE_P(Modes, SplitReadTest, ::testing::Values(false, true));

bool readableWithin(int socket, int milliseconds)
{
    // poll leaves the bytes in the socket for the read under test. A timeout returns 0 and an
    // error -1, so both count as not readable.
    pollfd wait = {socket, POLLIN, 0};
    return poll(&wait, 1, milliseconds) == 1;
}

// A read taken at once finishes on the caller's thread without a callback
// when its bytes are there; otherwise it stays open and completes through
// the reactor, whether the reactor then completes it in the same step or
// signals itself first.
class AtOnceReadTest : public SocketTransportTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AtOnceReadTest, FinishesWithoutACallbackOnlyWhenTheBytesAreThere)
{
    std::string header = peers::RawHeader("524D4C56", 26, 0, 0, 0, 0, 0x05, 0x0F);
    peers::ScriptedPeer peer(anyPort());
    // The second send carries the missing 16 bytes and a complete second header, 42 bytes
    // together. The first read must take only its 16 and leave 26 for the next one.
    peer.Accept().Send(header.substr(0, 20)).WaitForGo().Send(header.substr(20) + header).ExpectEnd();
    ASSERT_TRUE(peer.Start());

    long rc = -1;
    CTcpTransport transport(rc, context.id(), &owner);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));
    transport.SetCompleteReadsInReactor(GetParam());
    // Waits until part of the header has arrived, so the read below meets too few bytes rather
    // than none.
    ASSERT_TRUE(readableWithin(transport.getSocket(), 5000));

    unsigned char first[26] = {0};
    int user = 7;
    // Both outputs start with the opposite of what is expected, true and 99, so the checks hold
    // only if the call writes them.
    bool completed = true;
    uint32_t transferred = 99;
    ASSERT_EQ(0, transport.readSocketAtOnce(first, sizeof(first), &user, completed, transferred));
    EXPECT_FALSE(completed);
    EXPECT_EQ(0u, transferred);
    unsigned char other[4];
    // A read left open by readSocketAtOnce counts as the one permitted read, just like one from
    // readSocket.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_MULTIPLE_READS,
              transport.readSocketAtOnce(other, sizeof(other), nullptr, completed, transferred));
    context.PumpSteps(3, 10);
    EXPECT_EQ(0u, owner.reads());

    peer.Go();
    ASSERT_TRUE(context.PumpUntil([&] { return owner.reads() == 1; }));
    EXPECT_EQ(0, owner.completions[0].result);
    EXPECT_EQ(first, owner.completions[0].buffer);
    EXPECT_EQ(26u, owner.completions[0].bytes);
    EXPECT_EQ(&user, owner.completions[0].user);
    EXPECT_EQ(header, peers::Hex(std::vector<uint8_t>(first, first + 26)));

    // The second header is all there: no callback, now or later.
    ASSERT_TRUE(readableWithin(transport.getSocket(), 5000));
    unsigned char second[26] = {0};
    ASSERT_EQ(0, transport.readSocketAtOnce(second, sizeof(second), &user, completed, transferred));
    EXPECT_TRUE(completed);
    EXPECT_EQ(26u, transferred);
    EXPECT_EQ(header, peers::Hex(std::vector<uint8_t>(second, second + 26)));
    context.PumpSteps(3, 10);
    // Still the one callback from the first read. A caller told completed must handle the bytes
    // itself, because no callback follows.
    EXPECT_EQ(1u, owner.reads());

    EXPECT_EQ(0, transport.terminateConnection());
    EXPECT_EQ("", peer.Finish());
    // The read that finished at once is not reported at termination either.
    EXPECT_EQ(1u, owner.completions.size());
}

// The value goes to SetCompleteReadsInReactor, and the results seen by the caller must be the same
// for both.
INSTANTIATE_TEST_SUITE_P(ReactorCompletes, AtOnceReadTest, ::testing::Values(false, true));

// A read that waits for readability first makes no system call until the
// reactor sees bytes, then completes with them; a read for the next step
// completes with no bytes without reading, and only a partial read may.
TEST_F(SocketTransportTest, ReadsThatWaitForTheReactorBeforeReading)
{
    std::string header = peers::RawHeader("524D4C56", 26, 0, 0, 0, 0, 0x05, 0x0F);
    peers::ScriptedPeer peer(anyPort());
    peer.Accept().WaitForGo().Send(header).ExpectEnd();
    ASSERT_TRUE(peer.Start());

    long rc = -1;
    CTcpTransport transport(rc, context.id(), &owner);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));
    transport.SetCompleteReadsInReactor(true);

    unsigned char buffer[64] = {0};
    int user = 3;
    // Partial mode has not been switched on yet. A full read cannot end with 0 bytes, so the same
    // call is accepted only after setPartialReadMode(true).
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER,
              transport.readSocketNextStep(buffer, sizeof(buffer), &user));
    transport.setPartialReadMode(true);
    ASSERT_EQ(0, transport.readSocketNextStep(buffer, sizeof(buffer), &user));
    // The read for the next step is already the open one, so a read of another kind is refused as
    // well.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_MULTIPLE_READS, transport.readSocketWhenReadable(buffer, 4, nullptr));
    // The peer has sent nothing so far; this completion comes from the reactor's step alone.
    ASSERT_TRUE(context.PumpUntil([&] { return owner.reads() == 1; }));
    EXPECT_EQ(0, owner.completions[0].result);
    EXPECT_EQ(0u, owner.completions[0].bytes);
    EXPECT_EQ(&user, owner.completions[0].user);

    ASSERT_EQ(0, transport.readSocketWhenReadable(buffer, sizeof(buffer), &user));
    context.PumpSteps(3, 10);
    EXPECT_EQ(1u, owner.reads());
    peer.Go();
    ASSERT_TRUE(context.PumpUntil([&] { return owner.reads() == 2; }));
    EXPECT_EQ(0, owner.completions[1].result);
    // 26 bytes complete a read of 64 because partial mode is still on. Without it the read would
    // wait for 38 more.
    EXPECT_EQ(26u, owner.completions[1].bytes);
    EXPECT_EQ(header, peers::Hex(std::vector<uint8_t>(buffer, buffer + 26)));

    EXPECT_EQ(0, transport.terminateConnection());
    EXPECT_EQ("", peer.Finish());
}

// Small buffers on both sides, so that a megabyte cannot be written before
// the peer reads.
class QueuedWriteTest : public SocketTransportTest {
protected:
    // 1 << 20 is 1048576 bytes, far more than the two 4096-byte buffer requests can absorb.
    static constexpr size_t kBig = 1 << 20;

    peers::ScriptedPeer::Options slowReader()
    {
        peers::ScriptedPeer::Options options = anyPort();
        options.receiveBuffer = 4096;
        return options;
    }

    // The buffer size can be set only on an open socket, so the connect comes first. An ASSERT
    // that fails here ends this helper but not the calling test.
    void connectSmall(CTcpTransport& transport, const peers::ScriptedPeer& peer)
    {
        ASSERT_EQ(0, transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));
        ASSERT_EQ(0, transport.setBufferSize(4096, 0));
    }
};

TEST_F(QueuedWriteTest, WritesQueuedBehindABlockedOneCompleteInOrder)
{
    std::vector<uint8_t> a = filled(kBig, 'A');
    std::vector<uint8_t> b = filled(kBig, 'B');
    std::vector<uint8_t> c = filled(300, 'C');
    std::vector<uint8_t> d = filled(400, 'D');
    std::vector<uint8_t> e = filled(500, 'E');
    // B to E joined in queue order, 1048576 + 300 + 400 + 500 = 1049776 bytes. The peer compares
    // the stream with it, so reordered or interleaved writes fail there too.
    std::vector<uint8_t> rest;
    for (const auto* part : {&b, &c, &d, &e}) {
        rest.insert(rest.end(), part->begin(), part->end());
    }

    peers::ScriptedPeer peer(slowReader());
    // The second WaitForGo stops the peer after exactly A. That keeps B blocked while D and E are
    // queued.
    peer.Accept().WaitForGo().ExpectBytes(a).WaitForGo().ExpectBytes(rest).ExpectEnd();
    ASSERT_TRUE(peer.Start());

    long rc = -1;
    CTcpTransport transport(rc, context.id(), &owner);
    ASSERT_EQ(0, rc);
    connectSmall(transport, peer);

    int userA = 0, userB = 0, userC = 0, userD = 0, userE = 0;
    // Queued writes refer to the caller's memory, and the completion hands back the same pointer.
    // The vectors must therefore stay alive and unchanged until their writes complete.
    ASSERT_EQ(0, transport.writeSocket(a.data(), static_cast<uint32_t>(a.size()), &userA));
    ASSERT_EQ(0, transport.writeSocket(b.data(), static_cast<uint32_t>(b.size()), &userB));
    ASSERT_EQ(0, transport.writeSocket(c.data(), static_cast<uint32_t>(c.size()), &userC));
    context.PumpSteps(3, 10);
    // Even A cannot finish while the peer is not reading, so none of the three writes may be
    // reported yet.
    EXPECT_EQ(0u, owner.writes());

    // A goes out; B starts and blocks; C waits. D and E are queued while the
    // queue's head is no longer its first slot, which makes the ring grow
    // around the head.
    peer.Go();
    ASSERT_TRUE(context.PumpUntil([&] { return owner.writes() == 1; }));
    ASSERT_EQ(0, transport.writeSocket(d.data(), static_cast<uint32_t>(d.size()), &userD));
    ASSERT_EQ(0, transport.writeSocket(e.data(), static_cast<uint32_t>(e.size()), &userE));

    peer.Go();
    ASSERT_TRUE(context.PumpUntil([&] { return owner.writes() == 5; }));
    std::vector<void*> order;
    for (const SocketCompletion& done : owner.completions) {
        EXPECT_TRUE(done.write);
        EXPECT_EQ(0, done.result);
        order.push_back(done.user);
    }
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ((std::vector<void*>{&userA, &userB, &userC, &userD, &userE}), order);
    EXPECT_EQ(kBig, owner.completions[0].bytes);
    EXPECT_EQ(500u, owner.completions[4].bytes);
    EXPECT_EQ(e.data(), owner.completions[4].buffer);

    EXPECT_EQ(0, transport.terminateConnection());
    EXPECT_EQ("", peer.Finish());
}

TEST_F(QueuedWriteTest, TerminationFailsTheWritesInOrderThenTheRead)
{
    std::vector<uint8_t> a = filled(kBig, 'A');
    std::vector<uint8_t> b = filled(100, 'B');
    peers::ScriptedPeer peer(slowReader());
    // The peer never reads in this script, so A stays blocked and B stays queued behind it.
    peer.Accept().WaitForGo();
    ASSERT_TRUE(peer.Start());

    long rc = -1;
    CTcpTransport transport(rc, context.id(), &owner);
    ASSERT_EQ(0, rc);
    connectSmall(transport, peer);

    unsigned char readBuffer[26];
    int userA = 0, userB = 0, userRead = 0;
    ASSERT_EQ(0, transport.writeSocket(a.data(), static_cast<uint32_t>(a.size()), &userA));
    ASSERT_EQ(0, transport.writeSocket(b.data(), static_cast<uint32_t>(b.size()), &userB));
    ASSERT_EQ(0, transport.readSocket(readBuffer, sizeof(readBuffer), &userRead));
    context.PumpSteps(3, 10);
    // All three operations have to be open at this point, otherwise the order checked below would
    // prove nothing.
    ASSERT_TRUE(owner.completions.empty());

    EXPECT_EQ(0, transport.terminateConnection());
    // The three callbacks are made inside terminateConnection, with no reactor step in between.
    // Buffers may be released once it has returned, not before.
    ASSERT_EQ(3u, owner.completions.size());
    const void* expectedUsers[] = {&userA, &userB, &userRead};
    const bool expectedWrite[] = {true, true, false};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED, owner.completions[i].result) << i;
        EXPECT_EQ(expectedUsers[i], owner.completions[i].user) << i;
        EXPECT_EQ(expectedWrite[i], owner.completions[i].write) << i;
    }
    EXPECT_EQ(b.data(), owner.completions[1].buffer);
    // B never reached the head of the queue, so it reports 0 bytes. A's count is not compared,
    // because part of it may already have been sent.
    EXPECT_EQ(0u, owner.completions[1].bytes);
    EXPECT_EQ(readBuffer, owner.completions[2].buffer);

    // Back to the initial state: no socket, no events.
    EXPECT_EQ(-1, transport.getSocket());
    EXPECT_EQ(0u, context.events().GetEventCount());
    EXPECT_EQ("Local Addr: unknown, Remote Addr: unknown", transport.getDescription());
    // The peer is still waiting in its script and has to be released before Finish() can collect
    // its result.
    peer.Go();
    EXPECT_EQ("", peer.Finish());
}

TEST_F(SocketTransportTest, WaitForSocketCloseSeesThePeerGoOrTimesOut)
{
    peers::ScriptedPeer peer(anyPort());
    peer.Accept().Send("0102").WaitForGo().Send("03").Close();
    ASSERT_TRUE(peer.Start());

    long rc = -1;
    CTcpTransport transport(rc, context.id(), &owner);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));

    // The peer has sent two bytes but keeps the connection open. Arriving data does not count as a
    // close, so the wait runs out after 100 ms.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT, transport.waitForSocketClose(100));
    // The wait's own read does not stay behind: a new read can start.
    peer.Go();
    unsigned char buffer[1];
    // One byte can be read whether or not the wait consumed 01 and 02, because 03 is still to
    // come. Its value is not compared for that reason.
    ASSERT_EQ(0, transport.readSocket(buffer, 1, nullptr));
    ASSERT_TRUE(context.PumpUntil([&] { return owner.reads() == 1; }));
    EXPECT_EQ(0, owner.completions[0].result);

    EXPECT_EQ(0, transport.waitForSocketClose(testwait::kGenerousMs));
    // The wait reports through its return value only; the owner still has just the completion of
    // its own read.
    EXPECT_EQ(1u, owner.completions.size());
    EXPECT_EQ(0, transport.terminateConnection());
    EXPECT_EQ("", peer.Finish());
}

TEST_F(SocketTransportTest, SocketOptionsReachTheKernel)
{
    peers::ScriptedPeer peer(anyPort());
    peer.Accept().ExpectEnd();
    ASSERT_TRUE(peer.Start());

    ScopedLogCapture log;
    long rc = -1;
    CTcpTransport transport(rc, context.id(), &owner);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));
    int s = transport.getSocket();

    ASSERT_EQ(0, transport.setLingerMode(true, 5));
    linger value;
    socklen_t length = sizeof(value);
    // Reading the option back from the kernel shows that it was set on the socket and not merely
    // remembered by the transport.
    ASSERT_EQ(0, getsockopt(s, SOL_SOCKET, SO_LINGER, &value, &length));
    EXPECT_EQ(1, value.l_onoff);
    EXPECT_EQ(5, value.l_linger);

    ASSERT_EQ(0, transport.setBufferSize(65536, 32768));
    int size = 0;
    // getsockopt overwrites the length with the size it returned, so it is set again whenever the
    // type of the value changes.
    length = sizeof(size);
    ASSERT_EQ(0, getsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, &length));
    // Linux doubles the requested size for its own bookkeeping and reports the doubled figure, so
    // 65536 can read back as 131072. Only a lower bound can be checked.
    EXPECT_GE(size, 65536);
    ASSERT_EQ(0, getsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, &length));
    EXPECT_GE(size, 32768);

    ASSERT_EQ(0, transport.setTCPNoDelayMode(true));
    int noDelay = 0;
    length = sizeof(noDelay);
    ASSERT_EQ(0, getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length));
    EXPECT_NE(0, noDelay);

    EXPECT_EQ(0, transport.disableSigPipe());
    transport.SetInlineCompleteMode(true);
    // The log line is the only effect of this mode that the test observes; true is printed as 1.
    EXPECT_TRUE(log.logger().Contains("SetInlineCompleteMode 1"));

    EXPECT_EQ(0, transport.terminateConnection());
    EXPECT_EQ("", peer.Finish());
}

}  // namespace
