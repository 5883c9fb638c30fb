/*
 * Pins the exact frames of the small control messages and reads them back. A test usually sets
 * values on a message, compares the whole frame with hex text, feeds that text to the parsing
 * constructor and checks the getters. Constructors report through rc, which later objects in a
 * test reuse, so it is checked before the next one is built. Head supplies the header of frames
 * with zero routing, while frames with routing are written out in full. A parameterized test at
 * the end covers refusal of a wrong type or id.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Common/TLV/Acknowledge.h"
#include "Common/TLV/ConnectFailureTlv.h"
#include "Common/TLV/IpcClosingTlv.h"
#include "Common/TLV/KeyExchangeTlv.h"
#include "Common/TLV/MessageTypeBitmapTlv.h"
#include "Common/TLV/RedirectTlv.h"
#include "Common/TLV/SessionCommandTlv.h"
#include "Common/TLV/TerminateTlv.h"
#include "include/ResultCodes.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"

namespace {

// Header of a frame without reply routing: magic, 26, payload length (LE).
std::string Head(const char* payloadLengthLE, const char* typeAndId)
{
    // The fields are 4 bytes of magic, 2 of header length, 2 of payload length, 8, 4 and 4 of
    // routing, then one byte each for type and id: 26 in all, or 1A. The caller gives the payload
    // length byte-swapped, so 32 bytes is "2000". The leading std::string is needed because plain
    // literals cannot be joined with +.
    return std::string(
               "524D4C56"
               "1A00") +
           payloadLengthLE +
           "0000000000000000"
           "00000000"
           "00000000" +
           typeAndId;
}

// A received request with reply routing, to answer.
CIpcResponseInfo Request() { return CIpcResponseInfo(0xFFFFFFFFFFFFFFFFULL, 0x2A, 0x03); }
// The three arguments of Request() as little-endian hex. A change to either one needs the same
// change in the other.
const char* const kRequestRouting =
    "FFFFFFFFFFFFFFFF"
    "2A000000"
    "03000000";

}  // namespace

TEST(Acknowledge, IncapableReplyFrame)
{
    long rc = -1;
    CAcknowledge ack(rc, MESSAGE_ID_ACK_INCAPABLE, Request());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(ack.setAckValue(7), 0);
    std::string hex = msgbytes::FrameHexOf(ack);
    // Answering a request copies its routing and sets the top bit of the type, so type 0 becomes
    // 80. The id 0C is 12. Payload length 8 covers a 4-byte attribute header and a 4-byte value.
    // Attribute numbers and lengths are big-endian, but the value 7 is little-endian.
    EXPECT_EQ(hex, std::string("524D4C56"
                               "1A00"
                               "0800") +
                       kRequestRouting +
                       "80"
                       "0C"
                       "00010004"
                       "07000000");

    framebytes::ReceivedFrame received(framebytes::Hex(hex));
    CAcknowledge parsed(rc, received.get(), MESSAGE_ID_ACK_INCAPABLE);
    ASSERT_EQ(rc, 0);
    int value = 0;
    EXPECT_EQ(parsed.getAckValue(value), 0);
    EXPECT_EQ(value, 7);
    unsigned int systemError = 5;
    // An absent number is reported and the caller's variable keeps its 5.
    EXPECT_EQ(parsed.getSystemErrorValue(systemError), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(systemError, 5u);
}

TEST(Acknowledge, RequestFormCarriesBothValues)
{
    long rc = -1;
    CAcknowledge ack(rc, MESSAGE_ID_ACK_START_PARAMETERS, CIpcResponseInfo::MainCallbackToken());
    ASSERT_EQ(rc, 0);
    ack.setAckValue(-1);
    ack.setSystemErrorValue(0xFE110002u);
    std::string hex = msgbytes::FrameHexOf(ack);
    // Made from the callback token and not from a request, the frame has type 00 without the reply
    // bit. Two 8-byte attributes give payload length 16, and 0xFE110002 is stored as 02 00 11 FE.
    EXPECT_EQ(hex,
              "524D4C56"
              "1A00"
              "1000"
              "FFFFFFFFFFFFFFFF"
              "00000000"
              "00000000"
              "00"
              "03"
              "00010004"
              "FFFFFFFF"
              "00020004"
              "020011FE");
    framebytes::ReceivedFrame received(framebytes::Hex(hex));
    CAcknowledge parsed(rc, received.get(), MESSAGE_ID_ACK_START_PARAMETERS);
    ASSERT_EQ(rc, 0);
    int value = 0;
    unsigned int systemError = 0;
    parsed.getAckValue(value);
    parsed.getSystemErrorValue(systemError);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(systemError, 0xFE110002u);
}

TEST(Acknowledge, OnlyItsOwnIds)
{
    // The id is one byte in the frame, so 0 to 255 covers all it can hold. The constructor and
    // validateMessageId have to agree on the same five ids; a new one must be added to this list.
    for (unsigned int id = 0; id < 256; ++id) {
        bool member = id == 3 || id == 9 || id == 12 || id == 18 || id == 36;
        long rc = -1;
        CAcknowledge ack(rc, static_cast<IPC_MESSAGE_ID>(id), Request());
        EXPECT_EQ(rc, member ? 0 : TLV_ERROR_BAD_PARAMETER) << "id " << id;
        EXPECT_EQ(CAcknowledge::validateMessageId(static_cast<IPC_MESSAGE_ID>(id)),
                  member ? 0 : TLV_ERROR_BAD_PARAMETER);
    }
    // A frame of an id outside the set is refused even when it is the one expected.
    framebytes::ReceivedFrame received(framebytes::Hex(Head("0000", "0004")));
    long rc = -1;
    CAcknowledge parsed(rc, received.get(), static_cast<IPC_MESSAGE_ID>(4));
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

TEST(MessageTypeBitmapTlv, NegotiationRequestAndAnswer)
{
    long rc = -1;
    CMessageTypeBitmapTlv request(rc, 0x111D);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(request.SetApplicationName("cli"), 0);
    ASSERT_EQ(request.SetPID(0x1234), 0);
    ASSERT_EQ(request.SetAppOperatingMode(0x8000), 0);
    // The name "cli" and its NUL fill 4 bytes, so all four attributes take 8 and the payload is
    // 32, or 2000 in little-endian order. The bitmap 0x111D becomes 1D110000.
    EXPECT_EQ(msgbytes::FrameHexOf(request), Head("2000", "0500") +
                                                 "00010004"
                                                 "1D110000"
                                                 "00020004"
                                                 "636C6900"
                                                 "00040004"
                                                 "34120000"
                                                 "00050004"
                                                 "00800000");
    // The cast picks the const char* overload, since the setter also takes a std::string. A null
    // pointer is refused.
    EXPECT_EQ(request.SetApplicationName(static_cast<const char*>(nullptr)), TLV_ERROR_BAD_PARAMETER);

    CMessageTypeBitmapTlv answer(rc, 0x119);
    ASSERT_EQ(rc, 0);
    answer.SetApplicationName(std::string("agent"));
    answer.SetNotificationFlag(true);
    answer.SetActiveClientPolicy(2);
    answer.SetNumSameAppRegistration(3);
    answer.SetToken(std::string("t"));
    std::string hex = msgbytes::FrameHexOf(answer);
    // The flag uses the short form, 0x8000 plus attribute 3 and then the value, with no length.
    // The attributes take 8, 10, 4, 8, 8 and 6 bytes, which add up to 44, or 2C.
    EXPECT_EQ(hex, Head("2C00", "0500") +
                       "00010004"
                       "19010000"
                       "00020006"
                       "6167656E7400"
                       "80030001"
                       "00060004"
                       "02000000"
                       "00070004"
                       "03000000"
                       "00080002"
                       "7400");

    framebytes::ReceivedFrame received(framebytes::Hex(hex));
    CMessageTypeBitmapTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    unsigned int bitmap = 0, policy = 0, count = 0, mode = 77;
    std::string name, token;
    bool notification = false;
    EXPECT_EQ(parsed.GetMessageTypeBitmap(bitmap), 0);
    EXPECT_EQ(parsed.GetApplicationName(name), 0);
    EXPECT_EQ(parsed.GetNotificationFlag(notification), 0);
    EXPECT_EQ(parsed.GetActiveClientPolicy(policy), 0);
    EXPECT_EQ(parsed.GetNumSameAppRegistration(count), 0);
    EXPECT_EQ(parsed.GetToken(token), 0);
    EXPECT_EQ(parsed.GetAppOperatingMode(mode), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(bitmap, 0x119u);
    EXPECT_EQ(name, "agent");
    EXPECT_TRUE(notification);
    EXPECT_EQ(policy, 2u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(token, "t");
    EXPECT_EQ(mode, 77u);

    framebytes::ReceivedFrame requestFrame(framebytes::Hex(msgbytes::FrameHexOf(request)));
    CMessageTypeBitmapTlv parsedRequest(rc, requestFrame.get());
    ASSERT_EQ(rc, 0);
    // Starts as true to show that an absent flag is set to false, unlike the absent operating mode
    // above, which left 77 in place. The error code still tells absent from a sent false.
    notification = true;
    EXPECT_EQ(parsedRequest.GetNotificationFlag(notification), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_FALSE(notification);
    int pid = 0;
    EXPECT_EQ(parsedRequest.GetPID(pid), 0);
    EXPECT_EQ(pid, 0x1234);
}

TEST(IpcClosingTlv, WithAndWithoutExitStatus)
{
    long rc = -1;
    CIpcClosingTlv closing(rc);
    ASSERT_EQ(rc, 0);
    // The status is optional: a message on which nothing was set is a complete frame with an empty
    // payload.
    EXPECT_EQ(msgbytes::FrameHexOf(closing), Head("0000", "050D"));
    closing.SetExitStatus(-2);
    std::string hex = msgbytes::FrameHexOf(closing);
    EXPECT_EQ(hex, Head("0800", "050D") +
                       "00010004"
                       "FEFFFFFF");

    framebytes::ReceivedFrame received(framebytes::Hex(hex));
    CIpcClosingTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    int status = 0;
    EXPECT_EQ(parsed.GetExitStatus(status), 0);
    EXPECT_EQ(status, -2);

    framebytes::ReceivedFrame bare(framebytes::Hex(Head("0000", "050D")));
    CIpcClosingTlv parsedBare(rc, bare.get());
    ASSERT_EQ(rc, 0);
    // Parsing accepted the bare frame, so a missing status first shows when it is read.
    EXPECT_EQ(parsedBare.GetExitStatus(status), TLV_ERROR_NO_ATTRIBUTE);
}

TEST(SessionCommandTlv, DisconnectIsAHeaderOnlyFrame)
{
    long rc = -1;
    CSessionCommandTlv disconnect(rc, MESSAGE_ID_SESSION_CMD_DISCONNECT);
    ASSERT_EQ(rc, 0);
    std::string hex = msgbytes::FrameHexOf(disconnect);
    EXPECT_EQ(hex, Head("0000", "060B"));
    CSessionCommandTlv reset(rc, MESSAGE_ID_SESSION_CMD_RESET_STATS);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(msgbytes::FrameHexOf(reset), Head("0000", "060A"));
    // Id 12 belongs to the acknowledgements, so the building constructor refuses it.
    CSessionCommandTlv wrong(rc, MESSAGE_ID_ACK_INCAPABLE);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);

    framebytes::ReceivedFrame received(framebytes::Hex(hex));
    CSessionCommandTlv parsed(rc, received.get(), MESSAGE_ID_SESSION_CMD_DISCONNECT);
    EXPECT_EQ(rc, 0);
    // Both ids are valid session commands. The frame is refused because its id, 11, is not the
    // expected one, 10.
    CSessionCommandTlv mismatched(rc, received.get(), MESSAGE_ID_SESSION_CMD_RESET_STATS);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

TEST(TerminateTlv, ReasonAndDelay)
{
    long rc = -1;
    CTerminateTlv terminate(rc);
    ASSERT_EQ(rc, 0);
    terminate.SetReasonCode(CTerminateTlv::REASON_UPGRADE_IN_PROGRESS);
    terminate.SetDelayLimit(30000);
    std::string hex = msgbytes::FrameHexOf(terminate);
    // The reason goes in the short form with its value, 5, in the place of a length. The delay
    // takes 8 bytes, which assumes a 64-bit unsigned long: 30000 is 0x7530, stored as 30 75 and
    // six zeros. Together that is 4 plus 12 bytes, or 1000 as the payload length.
    EXPECT_EQ(hex, Head("1000", "0308") +
                       "80010005"
                       "00020008"
                       "3075000000000000");

    framebytes::ReceivedFrame received(framebytes::Hex(hex));
    CTerminateTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    CTerminateTlv::REASON_CODE reason = CTerminateTlv::REASON_UNSPECIFIED;
    unsigned long delay = 0;
    EXPECT_EQ(parsed.GetReasonCode(reason), 0);
    EXPECT_EQ(parsed.GetDelayLimit(delay), 0);
    EXPECT_EQ(reason, CTerminateTlv::REASON_UPGRADE_IN_PROGRESS);
    EXPECT_EQ(delay, 30000ul);

    framebytes::ReceivedFrame bare(framebytes::Hex(Head("0000", "0308")));
    CTerminateTlv parsedBare(rc, bare.get());
    ASSERT_EQ(rc, 0);
    // Starts at another reason to show that an absent one is written as 0 and does not keep the
    // caller's value.
    reason = CTerminateTlv::REASON_SERVICE_STOPPED;
    EXPECT_EQ(parsedBare.GetReasonCode(reason), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(reason, 0);
}

TEST(ConnectFailureTlv, ReasonAndAnyIdOrType)
{
    long rc = -1;
    CConnectFailureTlv failure(rc);
    ASSERT_EQ(rc, 0);
    failure.SetFailureReason(CONNECT_FAILURE_SERVER_UNREACHABLE);
    std::string built = msgbytes::FrameHexOf(failure);
    EXPECT_EQ(built, Head("0800", "031E") +
                         "00010004"
                         "01000000");
    framebytes::ReceivedFrame own(framebytes::Hex(built));
    CConnectFailureTlv parsedOwn(rc, own.get());
    EXPECT_EQ(rc, 0);

    // Received with another type and id, it still parses.
    framebytes::ReceivedFrame received(framebytes::Hex(Head("0800", "0C63") + "00010004"
                                                                              "01000000"));
    // The type here is 0x0C and the id 0x63, where a built message has 3 and 0x1E. This
    // constructor checks neither, so a caller has to know from elsewhere that the frame is a
    // connect failure.
    CConnectFailureTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    CONNECT_FAILURE_REASON reason = CONNECT_FAILURE_NONE;
    EXPECT_EQ(parsed.GetFailureReason(reason), 0);
    EXPECT_EQ(reason, CONNECT_FAILURE_SERVER_UNREACHABLE);
}

TEST(RedirectTlv, ThreeAddresses)
{
    long rc = -1;
    CRedirectTlv redirect(rc);
    ASSERT_EQ(rc, 0);
    redirect.SetRedirectAddress("gw");
    redirect.SetPrimaryIPAddress("1.2");
    // An empty address is still sent, as one attribute of length 1 holding just the NUL, and so
    // differs from an absent one. The variable read into later starts as "x" to prove that it gets
    // overwritten.
    redirect.SetSecondaryIPAddress("");
    std::string hex = msgbytes::FrameHexOf(redirect);
    EXPECT_EQ(hex, Head("1400", "0C1C") +
                       "00010003"
                       "677700"
                       "00020004"
                       "312E3200"
                       "00030001"
                       "00");

    framebytes::ReceivedFrame received(framebytes::Hex(hex));
    CRedirectTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    std::string address, primary, secondary = "x";
    EXPECT_EQ(parsed.GetRedirectAddress(address), 0);
    EXPECT_EQ(parsed.GetPrimaryIPAddress(primary), 0);
    EXPECT_EQ(parsed.GetSecondaryIPAddress(secondary), 0);
    EXPECT_EQ(address, "gw");
    EXPECT_EQ(primary, "1.2");
    EXPECT_EQ(secondary, "");
}

TEST(KeyExchangeTLV, RequestAndReply)
{
    long rc = -1;
    CKeyExchangeTLV request(rc, CIpcResponseInfo::MainCallbackToken());
    ASSERT_EQ(rc, 0);
    const unsigned char key[] = {0x30, 0x82, 0x01};
    request.SetPublicKey(key, sizeof(key));
    // The refused scope must add nothing: the frame below holds one scope attribute, 80030000,
    // from the call that follows. USER is sent as 0.
    EXPECT_EQ(request.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_UNSET), TLV_ERROR_BAD_PARAMETER);
    request.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER);
    std::string hex = msgbytes::FrameHexOf(request);
    EXPECT_EQ(hex,
              "524D4C56"
              "1A00"
              "0B00"
              "FFFFFFFFFFFFFFFF"
              "00000000"
              "00000000"
              "0C"
              "1D"
              "00010003"
              "308201"
              "80030000");

    // Any id and type parse.
    framebytes::ReceivedFrame received(
        framebytes::Hex("524D4C56"
                        "1A00"
                        "0B00"
                        "FFFFFFFFFFFFFFFF"
                        "2A000000"
                        "03000000"
                        "01"
                        "05"
                        "00010003"
                        "308201"
                        "80030000"));
    CKeyExchangeTLV parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    unsigned char* none = nullptr;
    unsigned int length = 0;
    // With no buffer the call fails but reports the 3 bytes needed, which then size the vector.
    // The second call has to fill the caller's memory and leave the pointer where it was. The key
    // is raw bytes with no NUL.
    EXPECT_EQ(parsed.GetPublicKey(none, length), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 3u);
    std::vector<unsigned char> buffer(length);
    unsigned char* pointer = buffer.data();
    EXPECT_EQ(parsed.GetPublicKey(pointer, length), 0);
    EXPECT_EQ(pointer, buffer.data());
    EXPECT_EQ(buffer, std::vector<unsigned char>(key, key + 3));
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_MANAGEMENT;
    EXPECT_EQ(parsed.GetVpnTunnelScope(scope), 0);
    EXPECT_EQ(scope, VPN_TUNNEL_SCOPE_USER);

    // The reply takes its routing from the parsed request but not its type and id. That request
    // came in with type 01 and id 05, yet the reply has 8C, which is 0x0C with the reply bit, and
    // 1D.
    CKeyExchangeTLV reply(rc, parsed);
    ASSERT_EQ(rc, 0);
    const unsigned char wrapped[] = {0xAA, 0xBB};
    reply.SetEncryptedKey(wrapped, sizeof(wrapped));
    reply.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER);
    std::string replyHex = msgbytes::FrameHexOf(reply);
    EXPECT_EQ(replyHex, std::string("524D4C56"
                                    "1A00"
                                    "0A00") +
                            kRequestRouting +
                            "8C"
                            "1D"
                            "00020002"
                            "AABB"
                            "80030000");
    framebytes::ReceivedFrame replyFrame(framebytes::Hex(replyHex));
    CKeyExchangeTLV parsedReply(rc, replyFrame.get());
    ASSERT_EQ(rc, 0);
    unsigned char wrappedBack[2] = {};
    unsigned char* wrappedPointer = wrappedBack;
    length = sizeof(wrappedBack);
    EXPECT_EQ(parsedReply.GetEncryptedKey(wrappedPointer, length), 0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(wrappedBack[1], 0xBB);

    std::vector<unsigned char> huge(65536);
    // The 16-bit length field ends at 65535, so this is the smallest size that does not fit.
    EXPECT_EQ(reply.SetEncryptedKey(huge.data(), 65536), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);

    CKeyExchangeTLV noScope(rc, CIpcResponseInfo::MainCallbackToken());
    scope = VPN_TUNNEL_SCOPE_USER;
    EXPECT_EQ(noScope.GetVpnTunnelScope(scope), TLV_ERROR_NO_ATTRIBUTE);
    // An absent scope is written as UNSET here, which cannot be mistaken for a sent USER.
    // CConnectIfcDataTLV writes USER in the same case, so the two getters are not interchangeable.
    EXPECT_EQ(scope, VPN_TUNNEL_SCOPE_UNSET);
}

// Parse constructors that check id and type refuse a frame with the wrong
// one (and accept the right one).
struct WrongFrameCase {
    // Becomes part of the gtest test name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::function<long(const CIpcMessage&)> parse;
    // Four hex digits, the type byte and then the id byte, as Head expects them.
    const char* goodTypeAndId;
    const char* badTypeAndId;
};

class WrongIdOrType : public ::testing::TestWithParam<WrongFrameCase> {};

// Both frames have an empty payload and differ in the type and id bytes alone. The good frame has
// to parse first; without that check, a case could pass because its frame was refused for some
// other reason.
TEST_P(WrongIdOrType, IsRefused)
{
    framebytes::ReceivedFrame good(framebytes::Hex(Head("0000", GetParam().goodTypeAndId)));
    framebytes::ReceivedFrame bad(framebytes::Hex(Head("0000", GetParam().badTypeAndId)));
    EXPECT_EQ(GetParam().parse(good.get()), 0);
    EXPECT_EQ(GetParam().parse(bad.get()), TLV_ERROR_BAD_PARAMETER);
}

// Hands back the rc of a parse and drops the message. It fits classes whose parsing constructor
// takes just rc and the frame; those that also take an expected id need a lambda in the list
// below.
template <typename T>
long ParseAs(const CIpcMessage& frame)
{
    long rc = -1;
    T message(rc, frame);
    return rc;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongIdOrType,
    ::testing::Values(WrongFrameCase{"AckWrongId",
                                     [](const CIpcMessage& f) {
                                         long rc = -1;
                                         // Id 0x12 is also an acknowledgement, so this refusal
                                         // comes from the mismatch with the expected id 3.
                                         CAcknowledge m(rc, f, MESSAGE_ID_ACK_START_PARAMETERS);
                                         return rc;
                                     },
                                     "0003", "0012"},
                      WrongFrameCase{"AckWrongType",
                                     [](const CIpcMessage& f) {
                                         long rc = -1;
                                         // The good frame has type 80, so the reply bit does not
                                         // count as a wrong type, while type 01 does.
                                         CAcknowledge m(rc, f, MESSAGE_ID_ACK_PREFERENCE_UPDATE);
                                         return rc;
                                     },
                                     "8012", "0112"},
                      WrongFrameCase{"BitmapWrongId", ParseAs<CMessageTypeBitmapTlv>, "0500", "0501"},
                      WrongFrameCase{"BitmapWrongType", ParseAs<CMessageTypeBitmapTlv>, "0500", "0400"},
                      WrongFrameCase{"ClosingWrongType", ParseAs<CIpcClosingTlv>, "050D", "060D"},
                      WrongFrameCase{"SessionCommandWrongType",
                                     [](const CIpcMessage& f) {
                                         long rc = -1;
                                         CSessionCommandTlv m(rc, f, MESSAGE_ID_SESSION_CMD_RESET_STATS);
                                         return rc;
                                     },
                                     "060A", "070A"},
                      WrongFrameCase{"TerminateWrongId", ParseAs<CTerminateTlv>, "0308", "0309"},
                      WrongFrameCase{"RedirectWrongType", ParseAs<CRedirectTlv>, "0C1C", "031C"}),
    [](const ::testing::TestParamInfo<WrongFrameCase>& info) { return std::string(info.param.name); });
