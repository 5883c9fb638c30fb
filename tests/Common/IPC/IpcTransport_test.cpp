// The client end of the agent link against a scripted agent on
// 127.0.0.1:29754, each test in its own network namespace (so the port is
// ours): negotiation and closing byte for byte, request ids and reply
// routing, frames split across writes, broken frames and closed links
// reported exactly once, an agent that vanishes mid-write, and the check of
// who owns the listening socket. The depot end is tested against the client
// end over a real connection.

#include "Common/IPC/IpcTransport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__, hence
// the two routes to the same macro. In a build without the sanitizer the macro stays undefined,
// which counts as 0 in the #if tests, so neither the lsan header nor its call is needed there.
#define VPN_LEAK_CHECK 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define VPN_LEAK_CHECK 1
#endif
#if VPN_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Common/IPC/AcceptedSocketInfo.h"
#include "Common/IPC/IIpcResponseCB.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "Common/IPC/TcpListenTransport.h"
#include "Common/TLV/MessageTypeBitmapTlv.h"
#include "Common/Utility/IPAddr.h"
#include "include/ResultCodes.h"
#include "peers/ScriptedPeer.h"
#include "support/CapturingLogger.h"
#include "support/FrameBytes.h"
#include "support/HexText.h"
#include "support/Namespace.h"
#include "support/ScopedExecutionContext.h"

namespace {

// Replies to a request that carries this token go to the owner's OnIpcMessageReceived; a request
// that carries a Requester's token gets its reply on that object instead.
const uint64_t kMainCallbackToken = CIpcResponseInfo::TOKEN_MAIN_CALLBACK;
// Frames are compared as hex text, two digits to a byte. The first argument of peers::Frame is the
// message type, in which the bit 0x80 marks a reply (a request of type 0x04 is answered by 0x84),
// and the second is the message id.
const std::string kClosingFrame = peers::Frame(0x05, 0x0D, "");

// Builds the negotiation frame the client end is expected to send. The process id is read at the
// call, so call this inside the test body: the body runs in a child process, and a frame built
// before that would carry the parent's id.
std::string negotiation(uint32_t bitmap, const std::string& name, uint32_t mode)
{
    return peers::Frame(0x05, 0x00,
                        peers::TlvU32(1, bitmap) + peers::TlvString(2, name) +
                            peers::TlvU32(4, static_cast<uint32_t>(getpid())) + peers::TlvU32(5, mode));
}

// The agent link's part: everything the transport tells it, in order.
class IpcOwner : public IIpcTransportCB {
public:
    // A null message means failure, and only then is the result recorded. Each callback adds one
    // line to events, so comparing the whole vector checks content, order and number of calls at
    // once.
    void OnIpcMessageReceived(long result, CIpcMessage* message, void* context) override
    {
        contextsOk = contextsOk && context == this;
        events.push_back(message != nullptr ? "msg " + framebytes::FrameHex(*message)
                                            : "fail " + hextext::CodeHex(result));
    }
    // Attributes 6 and 7 of the agent's answer arrive here as policy and count, so a grant of
    // 0x111D with 3 and 2 is recorded as "nego 00000000 vpnagent 111D 3 2". The number part needs
    // at most 8 + 1 + 10 + 1 + 10 characters and the terminator, 31 bytes, so the 64 are not
    // exceeded.
    void OnNegotiateMessageTypesComplete(long result, uint32_t bitmap, const std::string& name,
                                         uint32_t policy, uint32_t count, void* context) override
    {
        contextsOk = contextsOk && context == this;
        char text[64];
        snprintf(text, sizeof(text), "%X %u %u", bitmap, policy, count);
        events.push_back("nego " + hextext::CodeHex(result) + " " + name + " " + text);
    }
    void OnOtherApplicationNegotiation(uint32_t bitmap, const std::string& name, void* context) override
    {
        contextsOk = contextsOk && context == this;
        events.push_back("other " + hextext::NumberHex(bitmap) + " " + name);
    }

    std::vector<std::string> events;
    // Stays false once any callback has come with a wrong context, so a test can check it once at
    // the end. It relies on the owner being handed to the transport both as callback and as
    // context.
    bool contextsOk = true;
};

// Stands for a caller that wants the reply to its own request. It is not registered anywhere: the
// token inside the request is all that leads the reply back here, so the object must stay at its
// address until the reply has come.
class Requester : public IIpcResponseCB {
public:
    void OnIpcResponseReceived(CIpcMessage* message) override
    {
        replies.push_back(framebytes::FrameHex(*message));
    }
    // The cast to the interface comes before the conversion to a number because the address of the
    // IIpcResponseCB part is what counts. With further base classes the address of the whole
    // object could differ from it.
    uint64_t token() const
    {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(static_cast<const IIpcResponseCB*>(this)));
    }
    std::vector<std::string> replies;
};

// The failure records logged from one source file.
std::vector<std::string> returnCodeRecordsFrom(const CapturingLogger& logger, const std::string& file)
{
    std::vector<std::string> found;
    for (const LogRecord& record : logger.Records()) {
        // Both texts must occur in the same record: the first picks out failure records, the
        // second the source file that logged them. A test can so tell which layer reported a
        // failure.
        if (record.text.find("Return Code:") != std::string::npos &&
            record.text.find(file) != std::string::npos) {
            found.push_back(record.text);
        }
    }
    return found;
}

// Whether this process's stream socket connected to the port sends at once
// (no coalescing of small writes); false when there is no such socket.
bool SendsWithoutDelayTo(uint16_t port)
{
    // Tries every descriptor number up to 1023, since the transport does not hand out its socket.
    // Closed numbers and other kinds of file fail the SO_TYPE query, and a listening socket fails
    // getpeername, so these are passed over. A socket accepted on port 29754 does not match
    // either, because its peer port is the client's.
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer = {};
        socklen_t length = sizeof(peer);
        int type = 0;
        socklen_t typeLength = sizeof(type);
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port) {
            continue;
        }
        int noDelay = 0;
        // getpeername has overwritten length with the size of an address, so it must be set again
        // before it describes an int. The first socket that matches decides the answer.
        length = sizeof(noDelay);
        return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) == 0 && noDelay != 0;
    }
    return false;
}

// One client end with its reactor, inside a test body.
struct Link {
    // The constructor of the transport writes its result into constructed and takes the owner
    // twice, as callback and as context, which is what contextsOk is checked against.
    Link() : transport(constructed, &owner, &owner) {}

    // Port 0 stands for the agent's usual port, 29754. The depot end's test passes the port of its
    // own listener instead.
    long connect() { return transport.connectIpc(context.id(), IPCDEPOT_ID_AGENT, 0); }
    // Runs the reactor until at least count events are in. More may have come by then, so tests
    // compare the whole vector afterwards, often after some further steps that would bring a
    // surplus event to light.
    bool waitForEvents(size_t count)
    {
        return context.PumpUntil([&] { return owner.events.size() >= count; });
    }

    // The order of these members matters. The transport comes last, so it is destroyed first,
    // while its reactor and owner still exist. constructed must stand before it too: its
    // initializer would otherwise run after the transport's constructor and put -1 over the
    // result.
    ScopedExecutionContext context;
    IpcOwner owner;
    long constructed = -1;
    CIpcTransport transport;
};

// The agent's whole script is laid down before Start, and Finish returns an empty text when the
// script ran through as written. A missing, altered or surplus byte from the client therefore
// shows in the last check, even where no callback would tell of it.
TEST(IpcTransport, NegotiatesAndClosesByteForByte)
{
    IN_NAMESPACE([] {
        peers::ScriptedPeer agent;
        agent.Accept()
            .ExpectFrame(negotiation(0x111D, "vpncli", 0x8000))
            .Reply(0x05, 0x00,
                   peers::TlvU32(1, 0x111D) + peers::TlvString(2, "vpnagent") + peers::TlvU32(6, 3) +
                       peers::TlvU32(7, 2))
            .ExpectFrame(kClosingFrame)
            .ExpectEnd();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        Link link;
        ASSERT_EQ(0, link.constructed);
        ASSERT_EQ(0, link.connect());
        EXPECT_TRUE(link.transport.isConnected());
        // The key answer and the first request follow each other: the second
        // must not wait for the agent's delayed acknowledgement.
        EXPECT_TRUE(SendsWithoutDelayTo(29754));
        // A return of 0 says just that the negotiation is under way. The outcome comes through
        // OnNegotiateMessageTypesComplete while the reactor is pumped, and the granted bitmap is
        // read after that.
        ASSERT_EQ(0, link.transport.negotiateMessageTypes(0x111D, "vpncli", 0x8000));
        ASSERT_TRUE(link.waitForEvents(1));
        EXPECT_EQ((std::vector<std::string>{"nego 00000000 vpnagent 111D 3 2"}), link.owner.events);
        EXPECT_EQ(0x111Du, link.transport.getGrantedBitmap());
        EXPECT_TRUE(link.owner.contextsOk);

        // Closing also takes back the grant: the bitmap is 0 again, so a grant does not outlive
        // its connection.
        EXPECT_EQ(0, link.transport.terminateIpcConnection());
        EXPECT_FALSE(link.transport.isConnected());
        EXPECT_EQ(0u, link.transport.getGrantedBitmap());
        EXPECT_EQ("", agent.Finish());
    });
}

// The client has not negotiated here, so the frame must not be taken for an answer to it. It is
// reported as another application's negotiation, and the client's own granted bitmap stays 0.
TEST(IpcTransport, OtherApplicationsNegotiationIsPassedOn)
{
    IN_NAMESPACE([] {
        peers::ScriptedPeer agent;
        agent.Accept()
            .Send(peers::Frame(
                0x05, 0x00, peers::TlvU32(1, 0x119) + peers::TlvString(2, "vpnui") + peers::TlvBasic(3, 1)))
            .ExpectFrame(kClosingFrame)
            .ExpectEnd();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        Link link;
        ASSERT_EQ(0, link.connect());
        ASSERT_TRUE(link.waitForEvents(1));
        EXPECT_EQ((std::vector<std::string>{"other 119 vpnui"}), link.owner.events);
        EXPECT_EQ(0u, link.transport.getGrantedBitmap());
        EXPECT_EQ(0, link.transport.terminateIpcConnection());
        EXPECT_EQ("", agent.Finish());
    });
}

TEST(IpcTransport, RepliesGoToTheirRequestersAndStrayRepliesAreDropped)
{
    IN_NAMESPACE([] {
        Requester requester;
        // The id generator is static and shared by all transports in the process. A test that
        // foretells ids has to set it before the first request is written.
        CIpcTransport::sm_requestMsgIdGenerator = 1;
        peers::ScriptedPeer agent;
        // Reply answers the frame expected just before it: it sets the 0x80 bit and repeats that
        // frame's token, id and the last routing value. Reply(0x04, 15, "AA") after request 1 thus
        // reaches the client as type 0x84 with the main callback token, 1 and 0. Send puts out its
        // bytes as given, which is how the reply to request 99 is made.
        agent.Accept()
            .ExpectFrame(peers::Frame(0x04, 15, "01020304", kMainCallbackToken, 1, 0))
            .Reply(0x04, 15, "AA")
            .ExpectFrame(peers::Frame(0x0C, 20, "05", requester.token(), 2, 7))
            .Reply(0x0C, 20, "BB")
            // A reply nobody asked for, then a notice.
            .Send(peers::Frame(0x84, 15, "CC", kMainCallbackToken, 99, 0))
            .Send(peers::Frame(0x03, 5, "DD"))
            .ExpectFrame(kClosingFrame)
            .ExpectEnd();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedLogCapture log;
        Link link;
        ASSERT_EQ(0, link.connect());

        auto first =
            framebytes::MakeFrame(MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, "01020304", kMainCallbackToken);
        uint32_t id = 0;
        // writeIpc gives the request its id on the way out and reports it through the second
        // argument. The frame was made without one and goes out as 1, the value the generator was
        // set to.
        ASSERT_EQ(0, link.transport.writeIpc(*first, &id));
        EXPECT_EQ(1u, id);
        ASSERT_TRUE(link.waitForEvents(1));
        EXPECT_EQ("msg " + peers::Frame(0x84, 15, "AA", kMainCallbackToken, 1, 0), link.owner.events[0]);

        // This request is made with id 0 and the routing value 7. The id is replaced by 2, but the
        // 7 goes out and comes back unchanged.
        auto second = framebytes::MakeFrame(MESSAGE_ID_API_CMD_INITIATE_CONNECT, MESSAGE_TYPE_AGENT_REQUEST,
                                            "05", requester.token(), 0, 7);
        ASSERT_EQ(0, link.transport.writeIpc(*second, &id));
        EXPECT_EQ(2u, id);
        // The requester's reply is not an owner event, so the wait is for the notice. That is
        // enough: the notice stands behind both the BB reply and the stray one in the stream, so
        // both have been dealt with once it is delivered.
        ASSERT_TRUE(link.waitForEvents(2));
        EXPECT_EQ((std::vector<std::string>{peers::Frame(0x8C, 20, "BB", requester.token(), 2, 7)}),
                  requester.replies);
        EXPECT_EQ("msg " + peers::Frame(0x03, 5, "DD"), link.owner.events[1]);
        // A few more steps let anything delivered late show up. The counts then prove that the
        // stray reply went neither to the owner, whose token it carries, nor to the requester.
        link.context.PumpSteps(5, 10);
        EXPECT_EQ(2u, link.owner.events.size());
        EXPECT_EQ(1u, requester.replies.size());
        EXPECT_TRUE(log.logger().Contains("to request 99 dropped"));

        // Answered requests leave no record behind.
        EXPECT_EQ(IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND,
                  link.transport.verifyResponseInfo(CIpcResponseInfo(kMainCallbackToken, 1, 0)));
        EXPECT_EQ(IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND,
                  link.transport.verifyResponseInfo(CIpcResponseInfo(requester.token(), 2, 7)));
        EXPECT_EQ(0, link.transport.terminateIpcConnection());
        EXPECT_EQ("", agent.Finish());
    });
}

TEST(IpcTransport, RequestIdsSkipZeroAndOnlyRequestsAreTracked)
{
    IN_NAMESPACE([] {
        // With the generator at its highest value the first request takes 0xFFFFFFFF. The next
        // value would be 0, which is skipped, so the second request takes 1 and the generator is
        // left at 2.
        CIpcTransport::sm_requestMsgIdGenerator = 0xFFFFFFFF;
        peers::ScriptedPeer agent;
        agent.Accept()
            .ExpectFrame(peers::Frame(0x04, 15, "", kMainCallbackToken, 0xFFFFFFFF, 0))
            .ExpectFrame(peers::Frame(0x04, 15, "", kMainCallbackToken, 1, 0))
            .ExpectFrame(peers::Frame(0x03, 5, "", 0, 5, 0))  // a notice keeps its id
            .ExpectFrame(peers::Frame(0x80, 9, "", kMainCallbackToken, 6, 0))  // so does a response
            .ExpectFrame(kClosingFrame)
            .ExpectEnd();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        Link link;
        ASSERT_EQ(0, link.connect());
        uint32_t id = 0;
        ASSERT_EQ(0, link.transport.writeIpc(
                         *framebytes::MakeFrame(MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, "", kMainCallbackToken),
                         &id));
        EXPECT_EQ(0xFFFFFFFFu, id);
        ASSERT_EQ(0, link.transport.writeIpc(
                         *framebytes::MakeFrame(MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, "", kMainCallbackToken),
                         &id));
        EXPECT_EQ(1u, id);
        // A notice is not a request: the id 5 given by the caller goes out as it is, is handed
        // back through id, and uses up no generated id.
        ASSERT_EQ(0, link.transport.writeIpc(
                         *framebytes::MakeFrame(MESSAGE_ID_USER_MESSAGE, MESSAGE_TYPE_AGENT_NOTICE, "", 0, 5),
                         &id));
        EXPECT_EQ(5u, id);
        // The final true makes this a reply, so its type goes out as 0x80 with the caller's id 6.
        // A null second argument is accepted where the caller does not want the id.
        ASSERT_EQ(0, link.transport.writeIpc(
                         *framebytes::MakeFrame(MESSAGE_ID_ACK_GENERIC, MESSAGE_TYPE_ACKNOWLEDGE, "",
                                                kMainCallbackToken, 6, 0, true),
                         nullptr));
        // Still 2 after four writes: the notice and the reply have drawn nothing from the
        // generator.
        EXPECT_EQ(2u, CIpcTransport::sm_requestMsgIdGenerator);

        // Neither the notice nor the reply may leave a pending record, since nobody will answer
        // them and the record would stay for good.
        EXPECT_EQ(IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND,
                  link.transport.verifyResponseInfo(CIpcResponseInfo(0, 5, 0)));
        EXPECT_EQ(IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND,
                  link.transport.verifyResponseInfo(CIpcResponseInfo(kMainCallbackToken, 6, 0)));
        // The agent sent no answer, so request 0xFFFFFFFF is still pending. A successful check
        // also takes the record out, which is why the same call finds nothing the second time: one
        // request can be matched by one reply.
        EXPECT_EQ(0, link.transport.verifyResponseInfo(CIpcResponseInfo(kMainCallbackToken, 0xFFFFFFFF, 0)));
        EXPECT_EQ(IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND,
                  link.transport.verifyResponseInfo(CIpcResponseInfo(kMainCallbackToken, 0xFFFFFFFF, 0)));
        // The other way to drop a pending record is by the request id alone. Request 1 was pending
        // until here, and afterwards its reply would be a stray.
        link.transport.deregisterResponseInfo(1);
        EXPECT_EQ(IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND,
                  link.transport.verifyResponseInfo(CIpcResponseInfo(kMainCallbackToken, 1, 0)));
        EXPECT_EQ(0, link.transport.terminateIpcConnection());
        EXPECT_EQ("", agent.Finish());
    });
}

// The stream keeps no frame borders, so the client has to find them from the lengths in the
// headers. The first write ends inside a header, and the second holds the rest of that frame and
// two whole ones, of which the middle one has no body to read.
TEST(IpcTransport, FramesSplitAcrossWritesAndBackToBackFramesArriveWhole)
{
    IN_NAMESPACE([] {
        std::string notice = peers::Frame(0x03, 5, peers::TlvString(1, "hello"));
        std::string empty = peers::Frame(0x04, 15, "");
        std::string last = peers::Frame(0x07, 17, peers::TlvU32(2, 42));
        peers::ScriptedPeer agent;
        agent.Accept()
            .Send(notice.substr(0, 20))  // 10 header bytes
            .WaitForGo()
            .Send(notice.substr(20) + empty + last)
            .ExpectFrame(kClosingFrame)
            .ExpectEnd();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        Link link;
        ASSERT_EQ(0, link.connect());
        // Ten of the 26 header bytes are in at this point. Reading must simply wait: no event may
        // come, neither a message nor a failure.
        link.context.PumpSteps(5, 20);
        EXPECT_TRUE(link.owner.events.empty());
        agent.Go();
        ASSERT_TRUE(link.waitForEvents(3));
        EXPECT_EQ((std::vector<std::string>{"msg " + notice, "msg " + empty, "msg " + last}),
                  link.owner.events);
        EXPECT_EQ(0, link.transport.terminateIpcConnection());
        EXPECT_EQ("", agent.Finish());
    });
}

TEST(IpcTransport, LargestFrameIsRead)
{
    IN_NAMESPACE([] {
        // Header and payload together take 65535 bytes.
        std::string payload = peers::Tlv(1, peers::Hex(std::vector<uint8_t>(65505, 0x5A)));
        // The sum is 26 bytes of frame header, 4 of the attribute's own header and 65505 of value,
        // 65535 in all, or 131070 hex digits. One byte more is refused, as the FrameTooLarge case
        // below shows with 26 + 65510 = 65536.
        std::string largest = peers::Frame(0x03, 5, payload);
        ASSERT_EQ(2u * 65535, largest.size());
        peers::ScriptedPeer agent;
        agent.Accept().Send(largest).ExpectFrame(kClosingFrame).ExpectEnd();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        Link link;
        ASSERT_EQ(0, link.connect());
        ASSERT_TRUE(link.waitForEvents(1));
        EXPECT_EQ("msg " + largest, link.owner.events[0]);
        EXPECT_EQ(0, link.transport.terminateIpcConnection());
        EXPECT_EQ("", agent.Finish());
    });
}

// What the agent does wrong, and the one failure the owner must hear of.
struct Broken {
    const char* name;
    std::string bytes;  // sent (then, on a kept link, a notice that must not be delivered)
    int ending;  // 0 keeps the link, 1 closes it, 2 resets it
    long expected;
    // Counts only where ending is 0. Where the agent closes or resets the link itself, its script
    // has no place for a goodbye and this value is not looked at.
    bool closingBack;  // whether the client still says goodbye
};

// GoogleTest finds PrintTo through the namespace of its argument, so it must stand beside the
// type. Failures then name the case instead of dumping the bytes of the struct.
void PrintTo(const Broken& broken, std::ostream* os) { *os << broken.name; }

class BrokenInput : public ::testing::TestWithParam<Broken> {};

// One script is put together from the case: wait for the link, send the broken bytes, then keep,
// close or reset the link. Afterwards the owner's events, the bytes the client sent back and the
// log records are each checked for exactly one report.
TEST_P(BrokenInput, IsReportedOnceAndEndsTheReading)
{
    const Broken broken = GetParam();
    IN_NAMESPACE([&] {
        peers::ScriptedPeer agent;
        // Nothing happens before the link is up (a peer that is gone by
        // then fails the connect itself).
        agent.Accept().WaitForGo();
        if (!broken.bytes.empty()) {
            agent.Send(broken.bytes);
        }
        // This notice is well formed. If the client went on reading after the failure, it would be
        // delivered and appear as a second event.
        if (broken.ending == 0) {
            agent.Send(peers::Frame(0x03, 5, "EE"));
        }
        if (broken.ending == 1) {
            agent.Close();
        } else if (broken.ending == 2) {
            agent.Abort();
        } else {
            if (broken.closingBack) {
                agent.ExpectFrame(kClosingFrame);
            }
            // ExpectEnd allows no further bytes, so without the ExpectFrame above it also proves
            // that no goodbye was sent.
            agent.ExpectEnd();
        }
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedLogCapture log;
        Link link;
        ASSERT_EQ(0, link.connect());
        agent.Go();
        ASSERT_TRUE(link.waitForEvents(1));
        // The first event alone would not show a double report. These steps give a second one the
        // time to come, and closing afterwards must not add one either.
        link.context.PumpSteps(5, 20);
        EXPECT_EQ((std::vector<std::string>{"fail " + hextext::CodeHex(broken.expected)}), link.owner.events);
        link.transport.terminateIpcConnection();
        EXPECT_EQ(1u, link.owner.events.size());
        EXPECT_EQ("", agent.Finish());
        // Each failure is logged once, where it is seen: the transport's own
        // refusals by the transport, a socket failure by the socket
        // transport alone.
        bool transportSeesIt = broken.ending == 0 && broken.expected != IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN;
        std::vector<std::string> transportRecords =
            returnCodeRecordsFrom(log.logger(), "IPC/IpcTransport.cpp");
        // An ASSERT, because the next step reads transportRecords[0], which must exist.
        ASSERT_EQ(transportSeesIt ? 1u : 0u, transportRecords.size());
        if (transportSeesIt) {
            EXPECT_NE(std::string::npos,
                      transportRecords[0].find("(0x" + hextext::CodeHex(broken.expected) + ")"))
                << transportRecords[0];
        }
    });
}

// The start of a good header, as hex text. The BadMagic case differs from it in the last byte
// alone, 57 instead of 56.
const char kHeaderMagic[] = "524D4C56";

// RawHeader takes the start bytes, the header length, the body length, three routing values, the
// type and the id. HeaderLengthZero gives 0 and 26, whose sum looks like a plain header, so
// checking the total alone would let it pass; the header length must be checked by itself.
// ClosesMidHeader cuts after 20 digits, 10 of 26 bytes, and ClosesMidFrame sends 2 of 10 body
// bytes. The names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Agent, BrokenInput,
    ::testing::Values(
        Broken{"BadMagic", peers::RawHeader("524D4C57", 26, 0, 0, 0, 0, 0x03, 5), 0,
               IPCTRANSPORT_ERROR_BAD_ID_TAG, true},
        // The header's own length must be 26 before anything is copied.
        Broken{"HeaderLengthShort", peers::RawHeader(kHeaderMagic, 25, 4, 0, 0, 0, 0x03, 5) + "01020304", 0,
               IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH, true},
        Broken{"HeaderLengthLong", peers::RawHeader(kHeaderMagic, 27, 0, 0, 0, 0, 0x03, 5) + "01", 0,
               IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH, true},
        Broken{"HeaderLengthHuge", peers::RawHeader(kHeaderMagic, 0xFFFF, 0, 0, 0, 0, 0x03, 5), 0,
               IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH, true},
        Broken{"HeaderLengthZero", peers::RawHeader(kHeaderMagic, 0, 26, 0, 0, 0, 0x03, 5), 0,
               IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH, true},
        Broken{"FrameTooLarge", peers::RawHeader(kHeaderMagic, 26, 65510, 0, 0, 0, 0x03, 5), 0,
               IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH, true},
        Broken{"ClosingWithPayload", peers::Frame(0x05, 0x0D, peers::TlvU32(1, 0)), 0,
               IPCTRANSPORT_ERROR_UNEXPECTED, true},
        // The agent says goodbye: no goodbye comes back.
        Broken{"Closing", peers::Frame(0x05, 0x0D, ""), 0, IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN, false},
        Broken{"NegotiationOfWrongType", peers::Frame(0x04, 0x00, peers::TlvU32(1, 0x111D)), 0,
               TLV_ERROR_BAD_PARAMETER, true},
        Broken{"NegotiationWithoutBitmap", peers::Frame(0x05, 0x00, peers::TlvString(2, "vpnagent")), 0,
               TLV_ERROR_NO_ATTRIBUTE, true},
        // A frame cut short by the agent's close, in its header or its body:
        // the read fails with the socket's end, not with a short frame.
        Broken{"ClosesMidHeader", peers::RawHeader(kHeaderMagic, 26, 10, 0, 0, 0, 0x03, 5).substr(0, 20), 1,
               SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN, false},
        Broken{"ClosesMidFrame", peers::RawHeader(kHeaderMagic, 26, 10, 0, 0, 0, 0x03, 5) + "0102", 1,
               SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN, false},
        Broken{"Closes", "", 1, SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN, false},
        Broken{"Resets", "", 2, SOCKETTRANSPORT_ERROR_READ, false}),
    [](const ::testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

// A body that is not as long as its header says: the body read takes
// exactly the announced bytes, whatever follows, and hands the frame over
// whole; what is left is read as the next header.
struct Misframed {
    const char* name;
    std::string bytes;
    std::string delivered;  // the frame handed over
};

void PrintTo(const Misframed& misframed, std::ostream* os) { *os << misframed.name; }

class MisframedBody : public ::testing::TestWithParam<Misframed> {};

// The client cannot see that the body is wrong, since it goes by the announced length alone. The
// mistake comes to light at the next header, whose first bytes are not the expected ones, so there
// are two events: the wrongly cut frame as a message, then the failure.
TEST_P(MisframedBody, TakesTheAnnouncedLengthAndMisreadsWhatFollows)
{
    const Misframed misframed = GetParam();
    IN_NAMESPACE([&] {
        peers::ScriptedPeer agent;
        agent.Accept().WaitForGo().Send(misframed.bytes).ExpectFrame(kClosingFrame).ExpectEnd();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        Link link;
        ASSERT_EQ(0, link.connect());
        agent.Go();
        ASSERT_TRUE(link.waitForEvents(2));
        link.context.PumpSteps(5, 20);
        EXPECT_EQ((std::vector<std::string>{"msg " + misframed.delivered,
                                            "fail " + hextext::CodeHex(IPCTRANSPORT_ERROR_BAD_ID_TAG)}),
                  link.owner.events);
        EXPECT_EQ(0, link.transport.terminateIpcConnection());
        EXPECT_EQ("", agent.Finish());
    });
}

// Each notice takes 27 bytes, 26 of header and 1 of body. The Short case uses up 6 of them; a
// single notice would leave 21, less than a header, and the client would go on waiting. Two
// notices leave 48, enough for the next header to be read and refused.
const std::string kNotices = peers::Frame(0x03, 5, "EE") + peers::Frame(0x03, 5, "FF");

// In Short, 12 digits of the first notice are the 6 bytes that fill the body from 4 to 10, so the
// delivered frame ends in part of a notice. In Long, the bytes 03 04 are left over and are taken
// for the start of a header.
INSTANTIATE_TEST_SUITE_P(
    Agent, MisframedBody,
    ::testing::Values(
        // Ten bytes announced, four sent: six of the next frame complete it.
        Misframed{
            "Short", peers::RawHeader(kHeaderMagic, 26, 10, 0, 0, 0, 0x03, 5) + "01020304" + kNotices,
            peers::RawHeader(kHeaderMagic, 26, 10, 0, 0, 0, 0x03, 5) + "01020304" + kNotices.substr(0, 12)},
        // Two bytes announced, four sent: the other two start the next header.
        Misframed{"Long", peers::RawHeader(kHeaderMagic, 26, 2, 0, 0, 0, 0x03, 5) + "01020304" + kNotices,
                  peers::RawHeader(kHeaderMagic, 26, 2, 0, 0, 0, 0x03, 5) + "0102"}),
    [](const ::testing::TestParamInfo<Misframed>& info) { return std::string(info.param.name); });

// Leaks found by the sanitizer build's leak checker at this point; 0
// elsewhere.
int LeaksNow()
{
#if VPN_LEAK_CHECK
    // This call returns non-zero when leaks are found and lets the process go on, so the test can
    // report the failure itself. It sees memory that nothing points to any more, so it has to come
    // after the teardown.
    return __lsan_do_recoverable_leak_check();
#else
    return 0;
#endif
}

// Closing and destroying share one teardown: with a frame's body half read,
// either frees that frame (the leak checker of the sanitizer build watches)
// and tells the owner nothing; only closing says goodbye.
struct Teardown {
    const char* name;
    bool destroy;
};

void PrintTo(const Teardown& teardown, std::ostream* os) { *os << teardown.name; }

class TeardownMidFrame : public ::testing::TestWithParam<Teardown> {};

// Both ways must end with one event, the notice from before the teardown. The outstanding read may
// not be reported as a failure, since the owner asked for the end itself or may be going away.
TEST_P(TeardownMidFrame, FreesTheHalfReadFrameAndCallsNoOwner)
{
    const Teardown teardown = GetParam();
    IN_NAMESPACE([&] {
        peers::ScriptedPeer agent;
        agent.Accept().Send(peers::Frame(0x03, 5, "EE") +
                            peers::RawHeader(kHeaderMagic, 26, 10, 0, 0, 0, 0x03, 5) + "0102");
        // The goodbye is expected for a plain close alone. When the transport is destroyed, the
        // agent must see the connection end with nothing sent before it.
        if (!teardown.destroy) {
            agent.ExpectFrame(kClosingFrame);
        }
        agent.ExpectEnd();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        // Link is not used here because the transport has to go while its reactor and owner live
        // on; the unique_ptr allows that.
        ScopedExecutionContext context;
        IpcOwner owner;
        long rc = -1;
        auto transport = std::make_unique<CIpcTransport>(rc, &owner, &owner);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, transport->connectIpc(context.id(), IPCDEPOT_ID_AGENT, 0));
        // The notice and the start of the next frame arrive together: once
        // the notice is in, the half frame is the outstanding body read.
        ASSERT_TRUE(context.PumpUntil([&] { return owner.events.size() == 1; }));
        // The first event may be in before the next header has been read. These steps bring the
        // client to the point the test is about: the header taken, 2 of its 10 body bytes there,
        // the frame allocated and waiting for the rest.
        context.PumpSteps(5, 20);
        if (teardown.destroy) {
            transport.reset();
        } else {
            EXPECT_EQ(0, transport->terminateIpcConnection());
            EXPECT_FALSE(transport->isConnected());
        }
        // The reactor runs on after the teardown. A read that was not cancelled would complete
        // now, reach the owner or touch a transport that is already gone.
        context.PumpSteps(3, 10);
        EXPECT_EQ(1u, owner.events.size());
        EXPECT_EQ("", agent.Finish());
        // The body runs in a child that ends with _exit, past the exit-time
        // leak check: look for the half-read frame now.
        EXPECT_EQ(0, LeaksNow());
    });
}

INSTANTIATE_TEST_SUITE_P(Client, TeardownMidFrame,
                         ::testing::Values(Teardown{"Terminate", false}, Teardown{"Destroy", true}),
                         [](const ::testing::TestParamInfo<Teardown>& info) {
                             return std::string(info.param.name);
                         });

// Frames that are already waiting are read without a round through the
// reactor, but a long burst still leaves other events their turn: it takes
// several reactor steps, and no frame is lost or reordered on the way.
TEST(IpcTransport, ABurstOfWaitingFramesArrivesInOrderOverSeveralSteps)
{
    IN_NAMESPACE([] {
        const size_t count = 150;
        std::vector<std::string> frames;
        std::string burst;
        // The frames without payload are all alike, but the two between them carry their index, so
        // a lost or swapped frame shows at its position in the comparison below.
        for (size_t i = 0; i < count; ++i) {
            // Every third frame has no payload: its header is the message.
            frames.push_back(i % 3 == 0 ? peers::Frame(0x04, 15, "")
                                        : peers::Frame(0x03, 5, peers::TlvU32(1, static_cast<uint32_t>(i))));
            burst += frames.back();
        }
        peers::ScriptedPeer agent;
        agent.Accept().Send(burst).ExpectFrame(kClosingFrame).ExpectEnd();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        Link link;
        ASSERT_EQ(0, link.connect());
        size_t mostInOneStep = 0;
        // One reactor step at a time, with a note of how many events the busiest step brought. The
        // limit of 2000 steps ends the loop if frames go missing, and the count check below then
        // fails.
        for (int step = 0; step < 2000 && link.owner.events.size() < count; ++step) {
            size_t before = link.owner.events.size();
            link.context.PumpSteps(1, 50);
            mostInOneStep = std::max(mostInOneStep, link.owner.events.size() - before);
        }
        ASSERT_EQ(count, link.owner.events.size());
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ("msg " + frames[i], link.owner.events[i]) << i;
        }
        // Had a single step delivered everything, mostInOneStep would be 150. Anything less shows
        // that the transport went back to the reactor in between, where other events get their
        // turn.
        EXPECT_LT(mostInOneStep, count);
        EXPECT_EQ(0, link.transport.terminateIpcConnection());
        EXPECT_EQ("", agent.Finish());
    });
}

// The owner closes the link from inside a message while more frames wait
// behind it: nothing more is delivered and nothing of them is left over.
class ClosingOwner : public IpcOwner {
public:
    // The message is recorded before the link is closed, while it can still be read. The close
    // then runs inside the transport's own reading, so once this returns the transport must not go
    // on with the frames it has waiting.
    void OnIpcMessageReceived(long result, CIpcMessage* message, void* context) override
    {
        IpcOwner::OnIpcMessageReceived(result, message, context);
        if (transport != nullptr) {
            closeResult = transport->terminateIpcConnection();
        }
    }
    CIpcTransport* transport = nullptr;
    // Starts at -1 so that the 0 checked by the test proves that the close was really called from
    // the callback and succeeded.
    long closeResult = -1;
};

TEST(IpcTransport, ClosingFromAMessageDropsTheFramesWaitingBehindIt)
{
    IN_NAMESPACE([] {
        std::string first = peers::Frame(0x03, 5, peers::TlvString(1, "first"));
        std::string rest = peers::Frame(0x03, 5, peers::TlvString(1, "second")) + peers::Frame(0x04, 15, "");
        peers::ScriptedPeer agent;
        agent.Accept().Send(first + rest).ExpectFrame(kClosingFrame).ExpectEnd();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedExecutionContext context;
        ClosingOwner owner;
        long rc = -1;
        CIpcTransport transport(rc, &owner, &owner);
        ASSERT_EQ(0, rc);
        // Set before connecting: messages can arrive as soon as the reactor runs, and without the
        // pointer the owner would record them without closing.
        owner.transport = &transport;
        ASSERT_EQ(0, transport.connectIpc(context.id(), IPCDEPOT_ID_AGENT, 0));
        ASSERT_TRUE(context.PumpUntil([&] { return !owner.events.empty(); }));
        context.PumpSteps(5, 20);
        EXPECT_EQ((std::vector<std::string>{"msg " + first}), owner.events);
        EXPECT_EQ(0, owner.closeResult);
        EXPECT_FALSE(transport.isConnected());
        EXPECT_EQ("", agent.Finish());
        // The two frames behind the first may already have been read when the link was closed.
        // They are not delivered, so the teardown has to free them.
        EXPECT_EQ(0, LeaksNow());
    });
}

TEST(IpcTransport, FailureWhileNegotiatingEndsTheNegotiation)
{
    IN_NAMESPACE([] {
        peers::ScriptedPeer agent;
        agent.Accept()
            .ExpectFrame(negotiation(0x119, "vpnui", 0x4))
            .Send(peers::RawHeader("00000000", 26, 0, 0, 0, 0, 0x05, 0))
            .ExpectFrame(kClosingFrame)
            .ExpectEnd();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        Link link;
        ASSERT_EQ(0, link.connect());
        ASSERT_EQ(0, link.transport.negotiateMessageTypes(0x119, "vpnui", 0x4));
        ASSERT_TRUE(link.waitForEvents(1));
        link.context.PumpSteps(5, 20);
        // While a negotiation is open, a failure is reported through its completion call and not
        // also through OnIpcMessageReceived; the same fault without a negotiation gives a "fail"
        // event. The name is empty on failure, hence the two spaces before the zeros.
        EXPECT_EQ(
            (std::vector<std::string>{"nego " + hextext::CodeHex(IPCTRANSPORT_ERROR_BAD_ID_TAG) + "  0 0 0"}),
            link.owner.events);
        EXPECT_EQ(0, link.transport.terminateIpcConnection());
        EXPECT_EQ("", agent.Finish());
    });
}

// The agent reads a little of a large request and resets the link: the
// write fails (no SIGPIPE), its pending record goes, and the broken link is
// reported once.
TEST(IpcTransport, AgentVanishingMidWriteFailsTheWrite)
{
    IN_NAMESPACE([] {
        // With the default action a SIGPIPE would end the process, so the test gets past the
        // failing writes only if the transport keeps the signal from being raised.
        signal(SIGPIPE, SIG_DFL);
        // Socket buffers of this namespace far below one frame.
        ASSERT_TRUE(testns::WriteProcSys("/proc/sys/net/ipv4/tcp_wmem", "4096 4096 4096"));
        // Sockets take these sizes when they are created, so both files are written before the
        // agent starts. Minimum, default and maximum are equal to keep the kernel from enlarging
        // the buffers: a request of 26 + 65535 bytes cannot fit, and its write is still under way
        // when the agent resets.
        ASSERT_TRUE(testns::WriteProcSys("/proc/sys/net/ipv4/tcp_rmem", "4096 4096 4096"));
        peers::ScriptedPeer agent;
        agent.Accept().Read(100).Abort();
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        Link link;
        ASSERT_EQ(0, link.connect());
        std::string payload = peers::Hex(std::vector<uint8_t>(65535, 0x42));
        auto large = framebytes::MakeFrame(MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, payload, kMainCallbackToken);
        // The write below passes no place for the id, so the generator is set to a known value:
        // the pending record to look for is the one of request 10.
        CIpcTransport::sm_requestMsgIdGenerator = 10;
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_WRITE, link.transport.writeIpc(*large, nullptr));
        // A request that did not go out whole gets no reply. Its record must be taken back when
        // the write fails, or it would stay pending.
        EXPECT_EQ(IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND,
                  link.transport.verifyResponseInfo(CIpcResponseInfo(kMainCallbackToken, 10, 0)));
        EXPECT_EQ("", agent.Finish());
        // A write after the reset meets EPIPE.
        auto notice = framebytes::MakeFrame(MESSAGE_ID_USER_MESSAGE, MESSAGE_TYPE_AGENT_NOTICE, "", 0);
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_WRITE, link.transport.writeIpc(*notice, nullptr));

        ASSERT_TRUE(link.waitForEvents(1));
        link.context.PumpSteps(5, 20);
        ASSERT_EQ(1u, link.owner.events.size());
        // The kernel reports a reset to one call on the socket. If a write has already taken it,
        // the outstanding read sees just the end of the stream; otherwise the read gets the error
        // itself. Either code is right, but there must be one event.
        EXPECT_TRUE(link.owner.events[0] == "fail " + hextext::CodeHex(SOCKETTRANSPORT_ERROR_READ) ||
                    link.owner.events[0] ==
                        "fail " + hextext::CodeHex(SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN))
            << link.owner.events[0];
        link.transport.terminateIpcConnection();
        EXPECT_EQ(1u, link.owner.events.size());
    });
}

// Who may receive the session key: only a listener created by the agent's
// account.
struct OwnerCase {
    const char* name;
    long agentUid;  // the account that makes the listening socket; -1 root
    uid_t expectedUid;  // the account the client accepts
    bool accepted;
};

void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }

class AgentOwner : public ::testing::TestWithParam<OwnerCase> {};

// The client asks who owns the listening socket before it sends anything. An accepted listener
// sees the goodbye alone, and a refused one sees the connection end without a byte.
TEST_P(AgentOwner, DecidesWhetherTheLinkIsKept)
{
    const OwnerCase c = GetParam();
    IN_NAMESPACE([&] {
        // The expected account is a static setting, valid for the whole process, and must be in
        // place before connecting, when it is compared.
        CIpcTransport::SetExpectedAgentUid(c.expectedUid);
        peers::ScriptedPeer::Options options;
        options.runAsUid = c.agentUid;
        options.runAsGid = c.agentUid;
        peers::ScriptedPeer agent(options);
        agent.Accept();
        if (c.accepted) {
            agent.ExpectFrame(kClosingFrame);
        }
        agent.ExpectEnd();  // a refused listener receives nothing at all
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScopedLogCapture log;
        Link link;
        long rc = link.connect();
        if (c.accepted) {
            EXPECT_EQ(0, rc);
            EXPECT_TRUE(link.transport.isConnected());
        } else {
            // The refusal has the same code as a connect that found no listener. The log text,
            // which names the actual owner, is what tells the two apart.
            EXPECT_EQ(SOCKETTRANSPORT_ERROR_CONNECT, rc);
            EXPECT_FALSE(link.transport.isConnected());
            // In the cases -1 means that the agent stays root, so the uid expected in the log is
            // then 0.
            uid_t actual = c.agentUid < 0 ? 0 : static_cast<uid_t>(c.agentUid);
            EXPECT_TRUE(log.logger().Contains(
                "Refusing the agent link: the listening socket belongs to uid " + std::to_string(actual)));
            // A refused link is as good as none: a caller who overlooks the result of the connect
            // cannot send a negotiation over it.
            EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_INITIALIZED,
                      link.transport.negotiateMessageTypes(0x111D, "vpncli", 0));
        }
        link.transport.terminateIpcConnection();
        EXPECT_EQ("", agent.Finish());
        // The refusal is told through the return value of connectIpc alone; the owner gets no
        // callback for a link that never came up.
        EXPECT_TRUE(link.owner.events.empty());
    });
}

// The two accounts are crossed with the two expectations. The last case shows that root has no
// special standing: it is refused where another account is expected.
INSTANTIATE_TEST_SUITE_P(Accounts, AgentOwner,
                         ::testing::Values(OwnerCase{"RootAgent", -1, 0, true},
                                           OwnerCase{"NobodyPosingAsAgent", 65534, 0, false},
                                           OwnerCase{"AgentAccountIsNobody", 65534, 65534, true},
                                           OwnerCase{"RootWhereNobodyIsExpected", -1, 65534, false}),
                         [](const ::testing::TestParamInfo<OwnerCase>& info) {
                             return std::string(info.param.name);
                         });

// The agent's port refused on loopback: the socket transport logs the
// refused connect once, with the address, and every layer above passes the
// code on without a record of its own. A link that comes up and closes
// again logs no failure at all.
TEST(IpcTransport, ARefusedConnectIsLoggedOnceAndAnAcceptedOneNotAtAll)
{
    IN_NAMESPACE([] {
        // Collects errors and warnings from all source files, so a second record by any layer
        // above the socket transport would be counted too.
        auto failuresIn = [](const CapturingLogger& logger) {
            std::vector<std::string> failures;
            for (const LogRecord& record : logger.Records()) {
                if (record.importance == 'E' || record.importance == 'W') {
                    failures.push_back(record.text);
                }
            }
            return failures;
        };
        {
            // The inner block ends the first log capture and link before the second part begins,
            // so the refused connect cannot appear among the records of the good one.
            ScopedLogCapture log;
            Link link;
            // Nothing listens on 29754 in this namespace.
            EXPECT_EQ(SOCKETTRANSPORT_ERROR_CONNECT, link.connect());
            EXPECT_EQ(0, link.transport.terminateIpcConnection());
            std::vector<std::string> failures = failuresIn(log.logger());
            ASSERT_EQ(1u, failures.size());
            EXPECT_NE(std::string::npos, failures[0].find("Invoked Function: ::connect")) << failures[0];
            EXPECT_NE(std::string::npos, failures[0].find("[127.0.0.1]:29754")) << failures[0];
            EXPECT_NE(std::string::npos,
                      failures[0].find("(0x" + hextext::CodeHex(SOCKETTRANSPORT_ERROR_CONNECT) + ")"))
                << failures[0];
        }

        peers::ScriptedPeer agent;
        agent.Accept().ExpectFrame(kClosingFrame).ExpectEnd();
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        ScopedLogCapture log;
        Link link;
        ASSERT_EQ(0, link.connect());
        EXPECT_EQ(0, link.transport.terminateIpcConnection());
        EXPECT_EQ("", agent.Finish());
        std::vector<std::string> failures = failuresIn(log.logger());
        // The text behind the macro is evaluated only when the check fails, that is, when the
        // vector has an element, so front() is not called on an empty one.
        EXPECT_TRUE(failures.empty()) << failures.front();
    });
}

TEST(IpcTransport, CallsThatCannotBeServed)
{
    IN_NAMESPACE([] {
        long rc = 0;
        // The cast is needed to name the type of the callback. rc starts at 0, so the error code
        // can only come from the constructor.
        CIpcTransport noOwner(rc, static_cast<IIpcTransportCB*>(nullptr), nullptr);
        EXPECT_EQ(IPCTRANSPORT_ERROR_BAD_PARAMETER, rc);

        // 7 is a marker: a known depot overwrites it with 29754, while an unknown one must leave
        // the caller's value alone.
        uint16_t port = 7;
        EXPECT_EQ(0, CIpcDepot::GetDepotPort(IPCDEPOT_ID_AGENT, port));
        EXPECT_EQ(29754, port);
        port = 7;
        EXPECT_EQ(IPCDEPOT_ERROR_BAD_PARAMETER, CIpcDepot::GetDepotPort(static_cast<IPCDEPOT_ID>(2), port));
        EXPECT_EQ(7, port);

        Link link;
        // Nothing listens on 29754 in this namespace.
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_CONNECT, link.connect());
        EXPECT_FALSE(link.transport.isConnected());
        EXPECT_EQ(IPCDEPOT_ERROR_BAD_PARAMETER,
                  link.transport.connectIpc(link.context.id(), static_cast<IPCDEPOT_ID>(2), 0));
        EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_INITIALIZED, link.transport.negotiateMessageTypes(0x111D, "x", 0));
        auto frame = framebytes::MakeFrame(MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, "", kMainCallbackToken);
        EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_INITIALIZED, link.transport.writeIpc(*frame, nullptr));
        // The two calls fail for different reasons. The internal one finds no connection, while
        // the public one is meant for the depot end and is refused on any client end, connected or
        // not.
        EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_INITIALIZED, link.transport.initiateIpcReadsInternal());
        EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT, link.transport.initiateIpcReads());
        EXPECT_EQ(0, link.transport.terminateIpcConnection());

        // Connected: a second connect and an unnamed negotiation are refused,
        // and nothing but the closing message reaches the agent.
        peers::ScriptedPeer agent;
        agent.Accept().ExpectFrame(kClosingFrame).ExpectEnd();
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        // The same transport that failed to connect above connects now, so a failed attempt leaves
        // nothing behind that blocks the next.
        ASSERT_EQ(0, link.connect());
        // The second connect is refused without harm to the first connection: the goodbye below
        // still reaches the agent over it.
        EXPECT_EQ(IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE, link.connect());
        EXPECT_EQ(IPCTRANSPORT_ERROR_BAD_PARAMETER, link.transport.negotiateMessageTypes(0x111D, "", 0));
        EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT,
                  link.transport.sendMessageTypes(false, 0x111D, "x", 0, 0));
        EXPECT_EQ(0, link.transport.terminateIpcConnection());
        EXPECT_EQ("", agent.Finish());
        EXPECT_TRUE(link.owner.events.empty());
    });
}

// ---------------------------------------------------------------------------
// The depot end, built around connections taken by a listening transport,
// against the client end.

class DepotOwner : public IIpcTransportDepotCB {
public:
    void OnIpcMessageReceived(long result, CIpcMessage* message, void*) override
    {
        if (message == nullptr) {
            events.push_back("fail " + hextext::CodeHex(result));
            return;
        }
        events.push_back("msg " + framebytes::FrameHex(*message));
        // The message is copied because the test needs it after this callback has returned, to
        // take the routing for its reply. kept owns the copy, and each new message replaces the
        // one before.
        CIpcMessage* copy = nullptr;
        ASSERT_EQ(0, message->copyIpcMessage(copy));
        kept.reset(copy);
    }
    // Records the request without answering it. The answer is sent later by the test itself, so
    // the depot end may reply outside this callback.
    void OnNegotiateMessageTypesRequest(CIpcMessage& message, void*) override
    {
        long rc = -1;
        CMessageTypeBitmapTlv request(rc, message);
        unsigned int bitmap = 0;
        std::string name;
        request.GetMessageTypeBitmap(bitmap);
        request.GetApplicationName(name);
        events.push_back("request " + hextext::NumberHex(bitmap) + " " + name);
    }

    std::vector<std::string> events;
    framebytes::FramePtr kept;
};

class Depot : public IListenSocketTransportCB {
public:
    void OnTransportInitiateComplete(long) override {}
    void OnSocketReadComplete(long, unsigned char*, uint32_t, void*) override {}
    void OnSocketWriteComplete(long, unsigned char*, uint32_t, void*) override {}
    // The transport is built around the accepted socket right here. Reading has to be started by
    // hand at the depot end, whereas the client end reads without such a call once it is
    // connected. An error is passed back to the listener as the return value.
    long OnSocketAcceptComplete(long result, CAcceptedSocketInfo& info) override
    {
        if (result != 0) {
            return result;
        }
        long rc = -1;
        transport.reset(new CIpcTransport(rc, info, &owner, nullptr));
        if (rc == 0) {
            rc = transport->initiateIpcReads();
        }
        return rc;
    }

    // Declared before the transport and so destroyed after it, which keeps the callback target
    // alive for as long as the transport can call it.
    DepotOwner owner;
    std::unique_ptr<CIpcTransport> transport;
};

TEST(IpcTransportDepotEnd, ServesTheClientEnd)
{
    ScopedExecutionContext context;
    ASSERT_EQ(0, context.result());
    Depot depot;
    long rc = -1;
    CTcpListenTransport listener(rc, context.id(), &depot);
    ASSERT_EQ(0, rc);
    CIPAddr loopback(rc, "127.0.0.1");
    // This test does not run in a network namespace of its own, so a fixed port might be taken.
    // Port 0 lets the kernel choose one, and the next step reads it back in host byte order for
    // the client.
    ASSERT_EQ(0, listener.initiateListening(loopback, 0, 5));
    uint16_t port = ntohs(reinterpret_cast<const sockaddr_in&>(listener.getLocalAddress()).sin_port);

    IpcOwner client;
    CIpcTransport link(rc, &client, &client);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, link.connectIpc(context.id(), IPCDEPOT_ID_AGENT, port));
    // Client and depot share one reactor, so the accept is handled while this waits. The served
    // end does not exist before that, and the reference below may be formed only afterwards.
    ASSERT_TRUE(context.PumpUntil([&] { return depot.transport != nullptr; }));
    CIpcTransport& served = *depot.transport;

    // Negotiation, answered by the depot end; then a notification.
    EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT, served.negotiateMessageTypes(0x119, "x", 0));
    ASSERT_EQ(0, link.negotiateMessageTypes(0x119, "vpnui", 0x4));
    ASSERT_TRUE(context.PumpUntil([&] { return depot.owner.events.size() == 1; }));
    EXPECT_EQ("request 119 vpnui", depot.owner.events[0]);
    // The first argument decides how the client takes the frame: false makes it the answer to the
    // client's own negotiation, true, as below, a notification about another application.
    ASSERT_EQ(0, served.sendMessageTypes(false, 0x119, "vpnagent", 1, 1));
    ASSERT_TRUE(context.PumpUntil([&] { return client.events.size() == 1; }));
    EXPECT_EQ("nego 00000000 vpnagent 119 1 1", client.events[0]);
    ASSERT_EQ(0, served.sendMessageTypes(true, 0x111D, "", 0, 0));
    ASSERT_TRUE(context.PumpUntil([&] { return client.events.size() == 2; }));
    EXPECT_EQ("other 111D ", client.events[1]);

    // A request and its reply.
    CIpcTransport::sm_requestMsgIdGenerator = 40;
    auto request = framebytes::MakeFrame(MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, "0A0B", kMainCallbackToken);
    ASSERT_EQ(0, link.writeIpc(*request, nullptr));
    ASSERT_TRUE(context.PumpUntil([&] { return depot.owner.events.size() == 2; }));
    EXPECT_EQ("msg " + peers::Frame(0x04, 15, "0A0B", kMainCallbackToken, 40, 0), depot.owner.events[1]);
    CIpcResponseInfo routing;
    // The routing is taken from the kept request, so the reply carries the main callback token and
    // id 40. With any other values the client would find no matching record and drop it.
    depot.owner.kept->getResponseInfo(routing);
    CIpcMessage* reply = nullptr;
    ASSERT_EQ(0, CIpcMessage::buildIpcMessage(reply, 0, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, routing, true));
    // The frame still belongs to the test after writeIpc, so it is held here and freed at the end,
    // also when an ASSERT leaves the test early.
    framebytes::FramePtr replyOwner(reply);
    ASSERT_EQ(0, served.writeIpc(*reply, nullptr));
    ASSERT_TRUE(context.PumpUntil([&] { return client.events.size() == 3; }));
    EXPECT_EQ("msg " + peers::Frame(0x84, 15, "", kMainCallbackToken, 40, 0), client.events[2]);

    // The client's goodbye ends the depot end's reading, once.
    EXPECT_EQ(0, link.terminateIpcConnection());
    // The goodbye arrives at the depot end as a failure with the code for a peer that is closing.
    // The further steps show that the end of the socket, which follows it, is not reported as
    // well.
    ASSERT_TRUE(context.PumpUntil([&] { return depot.owner.events.size() == 3; }));
    context.PumpSteps(3, 10);
    EXPECT_EQ((std::vector<std::string>{"fail " + hextext::CodeHex(IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN)}),
              std::vector<std::string>(depot.owner.events.begin() + 2, depot.owner.events.end()));
    EXPECT_EQ(0, served.terminateIpcConnection());
    EXPECT_EQ(0, listener.terminateListening());
}

TEST(IpcTransportDepotEnd, RefusesWhatItCannotServe)
{
    ScopedExecutionContext context;
    DepotOwner owner;
    CAcceptedSocketInfo info;
    info.m_instanceId = context.id();
    // One description is used for three attempts, and each removes the fault that stopped the one
    // before. The missing callback is reported first although the socket is unfit too; then the
    // UDP type is refused, and after the change to TCP the descriptor -1.
    info.m_socket = -1;
    info.m_socketType = SOCKTYPE_UDP;
    memset(&info.m_peerAddress, 0, sizeof(info.m_peerAddress));
    info.m_systemError = 0;
    long rc = 0;
    CIpcTransport noCallback(rc, info, nullptr, nullptr);
    EXPECT_EQ(IPCTRANSPORT_ERROR_BAD_PARAMETER, rc);
    CIpcTransport datagram(rc, info, &owner, nullptr);
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, rc);
    info.m_socketType = SOCKTYPE_TCP;
    CIpcTransport noSocket(rc, info, &owner, nullptr);
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, rc);
    EXPECT_FALSE(noSocket.isConnected());
    // The role is fixed by the constructor. A transport built from an accepted socket refuses to
    // connect, even though it holds no connection.
    EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT, noSocket.connectIpc(context.id(), IPCDEPOT_ID_AGENT, 0));
}

}  // namespace
