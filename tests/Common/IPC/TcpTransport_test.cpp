// The TCP flavour's transfers against a scripted peer on loopback: reads
// that wait for data, peers that close or vanish, blocking writes.

#include "Common/IPC/TcpTransport.h"

#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Utility/IPAddr.h"
#include "include/ResultCodes.h"
#include "peers/ScriptedPeer.h"
#include "support/AddressText.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/RecordingSocketCB.h"
#include "support/ScopedExecutionContext.h"
#include "support/TestNetwork.h"
#include "support/WaitFor.h"

namespace {

// Port 0 lets the system choose, and the tests ask the started peer for the number. A small
// receive buffer makes a large write stall early; 0 is passed when the size does not matter.
peers::ScriptedPeer::Options tcpPeerOnAnyPort(int receiveBuffer = 0)
{
    peers::ScriptedPeer::Options options;
    options.port = 0;
    options.receiveBuffer = receiveBuffer;
    return options;
}

// Test data in which shifted or repeated blocks show up. With i * 7 alone the pattern would repeat
// every 256 bytes; the i / 251 term breaks that, so byte 0 is 0 while byte 256 is 1792 + 1, cut to
// 1.
std::vector<uint8_t> counting(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

class TcpTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, context.result());
        long rc = -1;
        transport.reset(new CTcpTransport(rc, context.id(), &owner));
        ASSERT_EQ(0, rc);
    }

    // A failed ASSERT in here leaves only this helper. The test is marked as failed but carries on
    // with its next statement.
    void connect(const peers::ScriptedPeer& peer)
    {
        ASSERT_EQ(0, transport->connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));
    }

    // Destroyed in reverse order, so the transport goes before the owner it reports to and the
    // context it runs in.
    ScopedExecutionContext context;
    RecordingSocketCB owner;
    std::unique_ptr<CTcpTransport> transport;
};

TEST_F(TcpTransportTest, ReadOnAnEmptySocketCompletesAfterThePeerSends)
{
    peers::ScriptedPeer peer(tcpPeerOnAnyPort());
    peer.Accept().WaitForGo().Send("AABBCC").ExpectEnd();
    ASSERT_TRUE(peer.Start());
    connect(peer);

    unsigned char buffer[3] = {0};
    ASSERT_EQ(0, transport->readSocket(buffer, sizeof(buffer), nullptr));
    // Gives a premature completion the chance to appear. Without pumping, the empty list would
    // prove nothing, as completions are delivered by the context.
    context.PumpSteps(5, 10);
    EXPECT_TRUE(owner.completions.empty());

    peer.Go();
    ASSERT_TRUE(context.PumpUntil([&] { return owner.reads() == 1; }));
    EXPECT_EQ(0, owner.completions[0].result);
    EXPECT_EQ(3u, owner.completions[0].bytes);
    EXPECT_EQ("AABBCC", peers::Hex(std::vector<uint8_t>(buffer, buffer + 3)));
    // The peer's script ends by expecting the end of the stream, so the connection has to be
    // closed before Finish can report success.
    EXPECT_EQ(0, transport->terminateConnection());
    EXPECT_EQ("", peer.Finish());
}

TEST_F(TcpTransportTest, TriggeredReadIsRetriedInTheNextStep)
{
    peers::ScriptedPeer peer(tcpPeerOnAnyPort());
    peer.Accept().WaitForGo().Send("01").ExpectEnd();
    ASSERT_TRUE(peer.Start());
    connect(peer);

    ScopedLogCapture log;
    unsigned char buffer[1];
    // Nothing has been sent yet, so this read stays outstanding and gives the trigger something to
    // retry.
    ASSERT_EQ(0, transport->readSocket(buffer, 1, nullptr));
    transport->triggerImmediateRead();
    EXPECT_TRUE(log.logger().Contains("Triggering immediate re-read"));
    // The retry finds nothing yet and waits again.
    context.PumpSteps(3, 10);
    EXPECT_TRUE(owner.completions.empty());
    peer.Go();
    // The retry and the original wait belong to the same read, so a single completion is due when
    // the byte arrives.
    ASSERT_TRUE(context.PumpUntil([&] { return owner.reads() == 1; }));
    EXPECT_EQ(0, owner.completions[0].result);
    EXPECT_EQ(0, transport->terminateConnection());
    EXPECT_EQ("", peer.Finish());
}

// One way for the peer to end the connection: abortive chooses Abort over Close, and expected is
// the code the outstanding read must complete with. The name serves as the test's suffix and its
// printed form.
struct PeerEnding {
    const char* name;
    bool abortive;
    long expected;
};

// GoogleTest finds this overload by the argument's namespace and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const PeerEnding& ending, std::ostream* os) { *os << ending.name; }

class PeerEndingTest : public TcpTransportTest, public ::testing::WithParamInterface<PeerEnding> {};

TEST_P(PeerEndingTest, EndsTheOutstandingReadOnce)
{
    peers::ScriptedPeer peer(tcpPeerOnAnyPort());
    // Two bytes are sent while the read below asks for 26. The sole completion carries the error,
    // so a partial amount does not complete the read by itself.
    peer.Accept().Send("0102");
    if (GetParam().abortive) {
        peer.Abort();
    } else {
        peer.Close();
    }
    ASSERT_TRUE(peer.Start());
    connect(peer);
    // Waits until the peer has played its whole script, so the ending has already been sent when
    // the read is posted.
    EXPECT_EQ("", peer.Finish());

    ScopedLogCapture log;
    unsigned char buffer[26];
    ASSERT_EQ(0, transport->readSocket(buffer, sizeof(buffer), nullptr));
    ASSERT_TRUE(context.PumpUntil([&] { return owner.reads() == 1; }));
    // Further pumping after the first completion would bring a second one to light.
    context.PumpSteps(3, 10);
    ASSERT_EQ(1u, owner.completions.size());
    EXPECT_EQ(GetParam().expected, owner.completions[0].result);
    EXPECT_EQ(buffer, owner.completions[0].buffer);
    // Logged once, where the read failed; the completion passes the code on.
    size_t records = 0;
    for (const LogRecord& record : log.logger().Records()) {
        records += record.text.find(transport->getDescription()) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(1u, records);
    // Closing the transport must not complete the read again, since it has already ended with its
    // error.
    EXPECT_EQ(0, transport->terminateConnection());
    EXPECT_EQ(1u, owner.completions.size());
}

// The last argument turns each name into the test's suffix, as in
// Endings/PeerEndingTest.EndsTheOutstandingReadOnce/Reset. GoogleTest requires these suffixes to
// be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Endings, PeerEndingTest,
    ::testing::Values(PeerEnding{"Close", false, SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN},
                      PeerEnding{"Reset", true, SOCKETTRANSPORT_ERROR_READ}),
    [](const ::testing::TestParamInfo<PeerEnding>& info) { return std::string(info.param.name); });

TEST_F(TcpTransportTest, BlockingWriteReturnsOnlyOnceEveryByteIsTaken)
{
    // 100000 bytes are more than twenty times the 4096 asked for as buffer size at both ends, so
    // the data has to go out in parts while the peer keeps reading.
    std::vector<uint8_t> data = counting(100000);
    peers::ScriptedPeer peer(tcpPeerOnAnyPort(4096));
    peer.Accept().ExpectBytes(data).ExpectEnd();
    ASSERT_TRUE(peer.Start());
    connect(peer);
    ASSERT_EQ(0, transport->setBufferSize(4096, 0));

    // Null data and a zero length are both refused before anything is sent. A stray byte would
    // upset the peer, which expects exactly data and then the end.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, transport->writeSocketBlocking(nullptr, 10));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, transport->writeSocketBlocking(data.data(), 0));
    EXPECT_EQ(0, transport->writeSocketBlocking(data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(0, transport->terminateConnection());
    EXPECT_EQ("", peer.Finish());
    // A blocking write answers through its return value, so the owner hears nothing, neither for
    // the refused calls nor for the finished one.
    EXPECT_TRUE(owner.completions.empty());
}

// A peer that stops reading must not hold the writing thread for good: past
// its bound the blocking write gives up with a write error, logged once. The
// watchdog shuts the socket down only if the write is still waiting then.
TEST_F(TcpTransportTest, BlockingWriteToAPeerThatNeverReadsEndsAtTheBound)
{
    // 4 << 20 is 4194304 bytes, far beyond the small buffers requested below, so the write must
    // stall while the peer is not reading.
    std::vector<uint8_t> data = counting(4 << 20);
    peers::ScriptedPeer peer(tcpPeerOnAnyPort(4096));
    peer.Accept().WaitForGo().Abort();
    ASSERT_TRUE(peer.Start());
    connect(peer);
    ASSERT_EQ(0, transport->setBufferSize(4096, 0));
    transport->setBlockingWriteBoundMs(100);

    ScopedLogCapture log;
    long rc = 0;
    // Fetched beforehand and captured by value, so the watchdog does not have to touch the
    // transport while the write is using it.
    int socket = transport->getSocket();
    // The return value matters as much as rc: a write freed by the watchdog's shutdown would also
    // end in a write error, so the code alone would not show that the bound had worked.
    EXPECT_TRUE(testwait::ReturnsUnaided(
        [&] { rc = transport->writeSocketBlocking(data.data(), static_cast<uint32_t>(data.size())); },
        [socket] { shutdown(socket, SHUT_RDWR); }));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_WRITE, rc);
    size_t records = 0;
    for (const LogRecord& record : log.logger().Records()) {
        records += record.text.find(transport->getDescription()) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(1u, records);
    // The peer has been waiting since it accepted. Only now may it abort and finish its script.
    peer.Go();
    EXPECT_EQ("", peer.Finish());
    EXPECT_EQ(0, transport->terminateConnection());
    EXPECT_TRUE(owner.completions.empty());
}

// A peer that resets the connection in the middle of a write must fail the
// write, not kill the process with SIGPIPE. Run in a child so that such a
// death shows as a failed test.
TEST(TcpTransportVanishingPeer, WritesFailWithoutSignal)
{
    testns::Options options;
    RUN_ISOLATED(options, [] {
        // An ignored SIGPIPE is inherited by child processes and would hide the very signal this
        // test is about, so the default, which kills the process, is restored first.
        signal(SIGPIPE, SIG_DFL);
        ScopedExecutionContext context;
        ASSERT_EQ(0, context.result());
        RecordingSocketCB owner;
        std::vector<uint8_t> data = counting(4 << 20);

        // A blocking write.
        {
            peers::ScriptedPeer peer(tcpPeerOnAnyPort(4096));
            // The peer takes 1000 of the 4194304 bytes and then resets, which catches the write
            // with most of its data unsent.
            peer.Accept().Read(1000).Abort();
            ASSERT_TRUE(peer.Start());
            long rc = -1;
            CTcpTransport transport(rc, context.id(), &owner);
            ASSERT_EQ(0, rc);
            ASSERT_EQ(0, transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));
            ASSERT_EQ(0, transport.setBufferSize(4096, 0));
            EXPECT_EQ(SOCKETTRANSPORT_ERROR_WRITE,
                      transport.writeSocketBlocking(data.data(), static_cast<uint32_t>(data.size())));
            EXPECT_EQ("", peer.Finish());
            // Once the reset has been reported, a write meets EPIPE.
            EXPECT_EQ(SOCKETTRANSPORT_ERROR_WRITE, transport.writeSocketBlocking(data.data(), 10));
            EXPECT_EQ(0, transport.terminateConnection());
        }

        // A queued write.
        {
            peers::ScriptedPeer peer(tcpPeerOnAnyPort(4096));
            peer.Accept().Read(1000).Abort();
            ASSERT_TRUE(peer.Start());
            long rc = -1;
            CTcpTransport transport(rc, context.id(), &owner);
            ASSERT_EQ(0, rc);
            ASSERT_EQ(0, transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));
            ASSERT_EQ(0, transport.setBufferSize(4096, 0));
            // Returns 0 because the write was accepted, not because it is finished; the failure
            // arrives later as a completion. data has to stay valid until then.
            ASSERT_EQ(0, transport.writeSocket(data.data(), static_cast<uint32_t>(data.size()), nullptr));
            ASSERT_TRUE(context.PumpUntil([&] { return owner.writes() == 1; }));
            // Index 0 is the queued write although the owner also served the block above, because
            // blocking writes leave no completions.
            EXPECT_EQ(SOCKETTRANSPORT_ERROR_WRITE, owner.completions[0].result);
            // The completion reports how much was taken before the reset, which must be less than
            // the full size.
            EXPECT_LT(owner.completions[0].bytes, data.size());
            EXPECT_EQ("", peer.Finish());
            // On the broken connection the error comes back from the call itself, and no
            // completion follows: the count below is still 1.
            EXPECT_EQ(SOCKETTRANSPORT_ERROR_WRITE, transport.writeSocket(data.data(), 10, nullptr));
            EXPECT_EQ(0, transport.terminateConnection());
            EXPECT_EQ(1u, owner.completions.size());
        }
    });
}

}  // namespace

// The local end of a loopback connection is not an address of a listed
// interface, so only a fallback of this machine's makes the MTU known.
TEST(TcpTransportMtu, UsesTheFallbackLocalAddressOnlyWhenItIsLocal)
{
    testns::Options options;
    RUN_ISOLATED(options, [] {
        // A fresh sysfs shows this namespace's interfaces to the kind detection.
        ASSERT_EQ(0, std::system("mount -t sysfs none /sys"));
        // 1321 is an unusual MTU, unlike Ethernet's default of 1500, so finding it later shows
        // that it was read from mtua. Both ends of the pair are brought up because a veth end has
        // carrier only while its peer is up.
        ASSERT_EQ(0, std::system(
                         "ip link add mtua type veth peer name mtub && ip link set mtua mtu 1321 && "
                         "ip addr add 10.61.0.1/24 dev mtua && ip link set mtua up && ip link set mtub up"));
        // The link runs (and so counts as an interface) once the pair has carrier, a moment later.
        ASSERT_TRUE(testnet::WaitForOperState("mtua", "up"));
        ScopedExecutionContext context;
        ASSERT_EQ(0, context.result());
        RecordingSocketCB owner;
        peers::ScriptedPeer peer(tcpPeerOnAnyPort());
        peer.Accept().ExpectEnd();
        ASSERT_TRUE(peer.Start());
        long rc = -1;
        CTcpTransport transport(rc, context.id(), &owner);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(0U, transport.getTransportMTU(nullptr));  // no socket yet
        ASSERT_EQ(0, transport.connectTransport(testaddr::loopback(), peer.Port(), nullptr, 0, ""));

        CIPAddr foreign(rc, "192.0.2.1");
        CIPAddr local(rc, "10.61.0.1");
        EXPECT_EQ(0U, transport.getTransportMTU(nullptr));
        // A fallback that belongs to none of this namespace's interfaces changes nothing. The next
        // call passes mtua's address and gets that link's 1321.
        EXPECT_EQ(0U, transport.getTransportMTU(&foreign));
        EXPECT_EQ(1321U, transport.getTransportMTU(&local));
        EXPECT_EQ(0, transport.terminateConnection());
        EXPECT_EQ("", peer.Finish());
    });
}
