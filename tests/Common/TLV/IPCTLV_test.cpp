/*
 * Drives CIPCTLV, a list of type-length-value attributes that travels as an IPC frame, from both
 * ends: a message is built, turned into frame bytes and parsed back from those bytes. The layout
 * is checked as hex text: header integers are little-endian, attribute types and lengths
 * big-endian. Other tests pass an encryptor factory to the constructor, and then values are
 * encrypted on add and decrypted on read. The encryptor doubles keep their counters and failure
 * switches in static state, so a test has to start from reset values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Common/TLV/IPCTLV.h"
#include "CommonCrypt/DataCrypt.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"
#include "support/ScopedSessionKey.h"
#include "support/TestDataCrypt.h"

namespace {

// The body is empty because the tests use just the object's address, which becomes the routing
// token; no reply is delivered.
struct RecordingCB : IIpcResponseCB {
    void OnIpcResponseReceived(CIpcMessage*) override {}
};

// Gives the token as it stands in a header, lowest byte first: 0x8877665544332211 becomes
// 1122334455667788.
std::string TokenHex(uint64_t token)
{
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(token >> (8 * i));
    }
    return hextext::ToHex(bytes, 8);
}

// Hands the raw pointer from getIpcMessage to a FramePtr. EXPECT is used because gtest's ASSERT
// macros need a function returning void. A failed call leaves the pointer null, so the result may
// hold null.
framebytes::FramePtr Frame(const CIPCTLV& message)
{
    CIpcMessage* frame = nullptr;
    EXPECT_EQ(message.getIpcMessage(frame), 0);
    return framebytes::FramePtr(frame);
}

class IPCTLVTest : public ::testing::Test {
protected:
    // The counters are static and outlive a test, so without this reset the counts of one test
    // would run into the next.
    void SetUp() override { CTestDataCrypt::ResetStats(); }
    void TearDown() override
    {
        // Runs after the test body has returned, so messages declared there are already destroyed
        // and both counts are final.
        EXPECT_EQ(CTestDataCrypt::Stats().created, CTestDataCrypt::Stats().destroyed)
            << "every encryptor is destroyed with its message";
    }
};

}  // namespace

TEST_F(IPCTLVTest, MessageWithoutAttributesIsA26ByteFrame)
{
    // The constructor reports its result through rc; starting from -1 shows that it really writes
    // the 0.
    long rc = -1;
    CIPCTLV message(rc, MESSAGE_ID_SESSION_CMD_DISCONNECT, MESSAGE_TYPE_SESSION_COMMAND);
    ASSERT_EQ(rc, 0);
    framebytes::FramePtr frame = Frame(message);
    ASSERT_TRUE(frame);
    // In order: four fixed bytes, header length 26, payload length 0, the 8-byte token, request
    // id, tracker id, message type and message id. Without a callback the token is zero.
    EXPECT_EQ(framebytes::FrameHex(*frame),
              "524D4C56"
              "1A00"
              "0000"
              "0000000000000000"
              "00000000"
              "00000000"
              "06"
              "0B");

    // Parsing starts from a hex copy of the frame, so nothing but the bytes themselves links the
    // two messages.
    framebytes::ReceivedFrame received(framebytes::Hex(framebytes::FrameHex(*frame)));
    CIPCTLV parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(parsed.GetAttributeCount(), 0u);
    EXPECT_EQ(parsed.getMessageId(), MESSAGE_ID_SESSION_CMD_DISCONNECT);
    EXPECT_EQ(parsed.getMessageType(), MESSAGE_TYPE_SESSION_COMMAND);
}

TEST_F(IPCTLVTest, RequestCarriesItsCallbackAsToken)
{
    RecordingCB cb;
    long rc = -1;
    CIPCTLV request(rc, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, &cb);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(request.GetResponseCB(), &cb);
    // Offset 16 in the hex text is byte 8, where the token starts; 32 digits cover the token and
    // the two 4-byte ids, which are zero in a new request.
    EXPECT_EQ(framebytes::FrameHex(*Frame(request)).substr(16, 32),
              TokenHex(reinterpret_cast<uintptr_t>(&cb)) + "0000000000000000");

    CIPCTLV mainPath(rc, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, CIpcResponseInfo::MainCallbackToken());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(framebytes::FrameHex(*Frame(mainPath)).substr(16, 16), "FFFFFFFFFFFFFFFF");
}

TEST_F(IPCTLVTest, NullCallbackIsRefusedBeforeAnyEncryptorIsMade)
{
    long rc = 0;
    // The cast gives the null a callback type, so that overload resolution picks the callback
    // constructor.
    CIPCTLV request(rc, MESSAGE_ID_CONNECT_DATA, MESSAGE_TYPE_TUNNEL_START,
                    static_cast<IIpcResponseCB*>(nullptr), &CTestDataCrypt::Create);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CTestDataCrypt::Stats().created, 0);
}

TEST_F(IPCTLVTest, ReplyCopiesRoutingAndSetsBit7ParsedReplyHasNoResponseFlag)
{
    long rc = -1;
    // The token bytes 11 to 88, read lowest first, give 0x8877665544332211; the ids 07000000 and
    // 09000000 give 7 and 9.
    framebytes::ReceivedFrame request(
        framebytes::Hex("524D4C56 1A00 0000 1122334455667788 07000000 09000000 0C 06"));
    CIPCTLV parsedRequest(rc, request.get());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(parsedRequest.GetRequesterToken(), 0x8877665544332211ULL);

    // The reply takes its token and both ids from the parsed request, while message id and type
    // are given anew.
    CIPCTLV reply(rc, MESSAGE_ID_PROXY_AUTHENTICATION, MESSAGE_TYPE_AGENT_REQUEST, parsedRequest);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(reply.isResponse());
    framebytes::FramePtr frame = Frame(reply);
    // The type 0C with bit 7 set becomes 8C; the id byte after it is left alone.
    EXPECT_EQ(framebytes::FrameHex(*frame),
              "524D4C56"
              "1A00"
              "0000"
              "1122334455667788"
              "07000000"
              "09000000"
              "8C"
              "06");

    framebytes::ReceivedFrame back(framebytes::Hex(framebytes::FrameHex(*frame)));
    CIPCTLV parsedReply(rc, back.get());
    ASSERT_EQ(rc, 0);
    // Parsing strips the bit, 8C back to 0C, and does not keep it as a flag, so isResponse cannot
    // tell a parsed reply from a request.
    EXPECT_FALSE(parsedReply.isResponse());
    EXPECT_EQ(parsedReply.getMessageType(), MESSAGE_TYPE_AGENT_REQUEST);
    EXPECT_EQ(parsedReply.GetRequestId(), 7u);
    EXPECT_EQ(parsedReply.GetTrackerId(), 9u);
}

// The name becomes part of the gtest name, so it may hold only letters, digits and underscores.
struct BadFrameCase {
    const char* name;
    const char* hex;
    long expected;
};

// Adds a parameter to the fixture, so each case also gets the counter reset and the
// created-against-destroyed check.
class MalformedFrame : public IPCTLVTest, public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(MalformedFrame, IsRefusedWithoutReadingPastIt)
{
    framebytes::ReceivedFrame received(framebytes::Hex(GetParam().hex));
    // The transport must accept the bytes first; otherwise the refusal below would not be the
    // message's own.
    ASSERT_EQ(received.result(), 0);
    long rc = 0;
    CIPCTLV parsed(rc, received.get(), &CTestDataCrypt::Create);
    EXPECT_EQ(rc, GetParam().expected);
    // A refused parse leaves an empty list, even when a complete attribute came before the broken
    // bytes, as in StrayTrailingBytes.
    EXPECT_EQ(parsed.GetAttributeCount(), 0u);
}

// In TruncatedAttribute the header 00010005 announces 5 value bytes while 2 remain. In
// StrayTrailingBytes 80011234 is a complete basic attribute with its value in the length field,
// and the 2 bytes after it are too few for another 4-byte attribute header. The two faults have
// different codes.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFrame,
    ::testing::Values(
        // Header length 20 and payload length 6 add up to 26: the transport
        // serves this from its header buffer. Reading a "payload" at offset
        // 20 would take header bytes for attributes.
        BadFrameCase{"HeaderLength20", "524D4C56 1400 0600 0000000000000000 00000000 00000000 01 01",
                     TLV_ERROR_BAD_PARAMETER},
        BadFrameCase{"TruncatedAttribute",
                     "524D4C56 1A00 0600 0000000000000000 00000000 00000000 01 01 00010005 6162",
                     TLV_ERROR_UNEXPECTED},
        BadFrameCase{"StrayTrailingBytes",
                     "524D4C56 1A00 0600 0000000000000000 00000000 00000000 01 01 80011234 0000",
                     TLV_ERROR_INSUFFICIENT_BUFFER}),
    [](const ::testing::TestParamInfo<BadFrameCase>& info) { return std::string(info.param.name); });

TEST_F(IPCTLVTest, HeaderLengthIsCheckedBeforeTheEncryptorIsMade)
{
    framebytes::ReceivedFrame received(
        framebytes::Hex("524D4C56 1400 0600 0000000000000000 00000000 00000000 01 01"));
    long rc = 0;
    CIPCTLV parsed(rc, received.get(), &CTestDataCrypt::Create);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    // The count shows the order of steps: a wrong header length must end the constructor before
    // the factory is called.
    EXPECT_EQ(CTestDataCrypt::Stats().created, 0);
}

TEST_F(IPCTLVTest, SizeCheckedAddStopsAtA65535ByteFrame)
{
    long rc = -1;
    CIPCTLV message(rc, MESSAGE_ID_SESSION_INFO, MESSAGE_TYPE_SESSION_INFO);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(message.AddAttribute(1, 0x0101), 0);  // 4 bytes so far

    // 26 + 4 + 4 + 65502 = 65536 is one byte over the limit. The last argument of AddAttribute
    // asks for this check of the whole frame, and a refused add leaves the list as it was.
    std::vector<unsigned char> value(65502, 'r');
    EXPECT_EQ(message.AddAttribute(2, 65502, value.data(), true), TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED);
    EXPECT_EQ(message.GetAttributeCount(), 1u);
    ASSERT_EQ(message.AddAttribute(2, 65501, value.data(), true), 0);  // 26 + 4 + 4 + 65501

    // Building must agree with the size check: what AddAttribute let in has to fit a frame.
    framebytes::FramePtr frame = Frame(message);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getFrameLength(), 65535u);

    // Nothing more fits, not even an empty value.
    EXPECT_EQ(message.AddAttribute(3, 0, nullptr, true), TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED);

    framebytes::ReceivedFrame received(framebytes::Hex(framebytes::FrameHex(*frame)));
    CIPCTLV parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    std::vector<unsigned char> back;
    ASSERT_EQ(parsed.getVectorValue(2, back), 0);
    EXPECT_EQ(back.size(), 65501u);
}

TEST_F(IPCTLVTest, EncryptedBasicValueTravelsAsEncryptedLengthForm)
{
    long rc = -1;
    // The factory as last argument makes the message encrypted. The message creates its own
    // encryptor through it and destroys it again.
    CIPCTLV message(rc, MESSAGE_ID_CONNECT_DATA, MESSAGE_TYPE_TUNNEL_START,
                    CIpcResponseInfo::MainCallbackToken(), &CTestDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(message.isEncrypted());
    // In a plain message this would be the 4 bytes 80031234. The encrypted value no longer fits
    // the 2-byte length field, so it is stored with a length of 4 marker bytes + 2 = 6.
    ASSERT_EQ(message.AddAttribute(3, 0x1234), 0);
    ASSERT_EQ(message.addStringValue(4, std::string("ab")), 0);

    // Marker "TXC1", then each clear byte XOR A5: 34 12 -> 91 B7; "ab\0" -> C4 C7 A5.
    EXPECT_EQ(msgbytes::FramePayloadHex(message),
              "00030006"
              "54584331"
              "91B7"
              "00040007"
              "54584331"
              "C4C7A5");
    EXPECT_FALSE(message.IsBasicValue(0));
    // One buffer per add. They hold encrypted bytes, so they can be released without a wipe.
    EXPECT_EQ(CTestDataCrypt::Stats().freedUnwiped, 2);

    unsigned short type = 0, value = 0;
    // The clear bytes 34 12 are put together to 0x1234 again, so callers read a basic value the
    // same way in plain and encrypted messages.
    ASSERT_EQ(message.GetAttribute(0, type, value), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(value, 0x1234);
    std::string text;
    ASSERT_EQ(message.getStringValue(4, text), 0);
    EXPECT_EQ(text, "ab");
    EXPECT_TRUE(message.HasAttribute(4));
    EXPECT_EQ(CTestDataCrypt::Stats().freedWiped, CTestDataCrypt::Stats().decryptCalls)
        << "every decrypted value is wiped before release";

    // A basic read of a value longer than 2 bytes, a pointer read.
    EXPECT_EQ(message.GetAttribute(1, type, value), TLV_ERROR_NOT_TV_FIELD);
    unsigned short length = 0;
    const unsigned char* pointer = nullptr;
    // The list holds encrypted bytes and the decrypted copy is released again, so there is no
    // lasting clear value to point at.
    EXPECT_EQ(message.GetAttribute(1, type, length, &pointer), TLV_ERROR_NOT_IMPLEMENTED);
}

TEST_F(IPCTLVTest, EncryptedMessageRoundTripsThroughFrameBytes)
{
    long rc = -1;
    std::string frameHex;
    {
        // The message lives in its own block: it and its encryptor are gone before the parse, so
        // the reader depends on the frame bytes and a new encryptor alone.
        CIPCTLV message(rc, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_AGENT_REQUEST,
                        CIpcResponseInfo::MainCallbackToken(), &CTestDataCrypt::Create);
        ASSERT_EQ(rc, 0);
        message.AddAttribute(1, 7);
        message.addStringValue(2, std::string("user"));
        message.addVectorValue(3, {0x00, 0xFF, 0x10});
        frameHex = framebytes::FrameHex(*Frame(message));
    }
    framebytes::ReceivedFrame received(framebytes::Hex(frameHex));

    // Without the encryptor the reader sees other bytes.
    CIPCTLV plain(rc, received.get());
    ASSERT_EQ(rc, 0);
    std::string text;
    // The return code is left open because the text is what counts: the stored bytes start with
    // the marker TXC1, not with "user".
    plain.getStringValue(2, text);
    EXPECT_NE(text, "user");

    // The same received frame is parsed a second time, so a parse has to leave the frame
    // unchanged.
    CIPCTLV parsed(rc, received.get(), &CTestDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    unsigned short value = 0;
    EXPECT_EQ(parsed.GetInfoByType(1, value, 0), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(parsed.getStringValue(2, text), 0);
    EXPECT_EQ(text, "user");
    std::vector<unsigned char> bytes;
    EXPECT_EQ(parsed.getVectorValue(3, bytes), 0);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0x00, 0xFF, 0x10}));
}

TEST_F(IPCTLVTest, EncryptorFailuresAreLoggedAndReturned)
{
    // Must exist before the first failing call, or that call's log line would be missed.
    ScopedLogCapture cap;
    long rc = 0;
    // The factory's own code comes out through rc unchanged, not mapped to a TLV error.
    CIPCTLV failed(rc, MESSAGE_ID_CONNECT_DATA, MESSAGE_TYPE_TUNNEL_START, &CTestDataCrypt::CreateFailing);
    EXPECT_EQ(rc, DATACRYPT_ERROR_UNEXPECTED);
    EXPECT_TRUE(cap.logger().Contains("IDataCrypt::PFDataCryptCreate"));

    CIPCTLV message(rc, MESSAGE_ID_CONNECT_DATA, MESSAGE_TYPE_TUNNEL_START, &CTestDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    // The encryptor refuses an empty value: an encrypted message carries none.
    EXPECT_EQ(message.AddAttribute(1, 0, nullptr, false), DATACRYPT_ERROR_BAD_PARAMETER);
    // The switch strikes one encryption: addStringValue further down succeeds without anyone
    // clearing it.
    CTestDataCrypt::Stats().failEncrypt = DATACRYPT_ERROR_UNEXPECTED;
    EXPECT_EQ(message.AddAttribute(1, 9), DATACRYPT_ERROR_UNEXPECTED);
    EXPECT_TRUE(cap.logger().Contains("IDataCrypt::EncryptDataAlloc"));
    EXPECT_EQ(message.GetAttributeCount(), 0u);

    ASSERT_EQ(message.addStringValue(2, std::string("x")), 0);
    // The old text must not survive a failed decryption, or a caller that ignores the code would
    // go on with stale data.
    std::string text = "old";
    CTestDataCrypt::Stats().failDecrypt = DATACRYPT_ERROR_UNEXPECTED;
    EXPECT_EQ(message.getStringValue(2, text), DATACRYPT_ERROR_UNEXPECTED);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(cap.logger().Contains("IDataCrypt::DecryptData"));

    // Makes the decryptor yield a value longer than 65535 bytes. The 4-byte buffer would be too
    // small as well, so the code shows that the value limit is tested before the caller's room;
    // length keeps its 4.
    CTestDataCrypt::Stats().inflateDecrypt = true;
    unsigned char buffer[4];
    unsigned int length = sizeof(buffer);
    EXPECT_EQ(message.GetInfoByType(2, buffer, length, 0), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(length, 4u);
    EXPECT_TRUE(cap.logger().Contains("unobfuscated value is greater 64K"));
    CTestDataCrypt::Stats().inflateDecrypt = false;
}

TEST_F(IPCTLVTest, SizeCheckCountsTheEncryptedLength)
{
    long rc = -1;
    CIPCTLV message(rc, MESSAGE_ID_CONNECT_DATA, MESSAGE_TYPE_TUNNEL_START, &CTestDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    // 26 + 4 + (65501 + 4 marker bytes) = 65535.
    std::vector<unsigned char> value(65502, 'e');
    // The marker counts too: 26 + 4 + 4 + 65502 = 65536 is refused, though the clear value alone
    // would make a frame of 65532 bytes.
    EXPECT_EQ(message.AddAttribute(1, 65502, value.data(), true), TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED);
    EXPECT_EQ(message.GetAttributeCount(), 0u);
    EXPECT_EQ(message.AddAttribute(1, 65501, value.data(), true), 0);
    // 65535 clear bytes encrypt to more than a value can hold.
    std::vector<unsigned char> big(65535, 'b');
    // With false the frame check is off, so the refusal comes from the value limit: 65535 + 4 =
    // 65539 does not fit a 16-bit length.
    EXPECT_EQ(message.AddAttribute(2, 65535, big.data(), false), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(message.GetAttributeCount(), 1u);
}

// Length-form adds that reach the message only as a plain list (a CTLV&, or
// a copy of another list) are encrypted like the message's own adds.
TEST(IPCTLVRealCrypt, AddsThroughTheListBaseAreEncrypted)
{
    // Declared first and so destroyed last, it covers the whole life of both messages.
    ScopedSessionKey key;
    ASSERT_EQ(key.result(), 0);
    const std::string secret = "secret-value";
    const auto* secretBytes = reinterpret_cast<const unsigned char*>(secret.data());

    // A plain list has no encryptor, so it holds the secret in clear until SetTLV copies it into
    // the message.
    CTLV source;
    ASSERT_EQ(source.AddAttribute(6, static_cast<unsigned short>(secret.size()), secretBytes), 0);
    ASSERT_EQ(source.AddAttribute(7, 0x4321), 0);

    long rc = -1;
    CIPCTLV message(rc, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_AGENT_REQUEST,
                    CIpcResponseInfo::MainCallbackToken(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(message.SetTLV(source), 0);
    // The add is made through the base type, as code that knows just CTLV would make it, and must
    // still reach the message's encryption.
    CTLV& list = message;
    ASSERT_EQ(list.AddAttribute(5, static_cast<unsigned short>(secret.size()), secretBytes), 0);
    ASSERT_EQ(message.GetAttributeCount(), 3u);

    const std::vector<unsigned char> frame = msgbytes::FrameBytesOf(message);
    EXPECT_EQ(std::search(frame.begin(), frame.end(), secret.begin(), secret.end()), frame.end())
        << "no value travels in clear";

    framebytes::ReceivedFrame received(frame);
    CIPCTLV parsed(rc, received.get(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(rc, 0);
    // Type 5 came in through the base reference and type 6 through SetTLV, so both routes are read
    // back.
    for (unsigned int type : {5u, 6u}) {
        std::vector<unsigned char> value;
        EXPECT_EQ(parsed.getVectorValue(static_cast<unsigned short>(type), value), 0);
        EXPECT_EQ(std::string(value.begin(), value.end()), secret) << "type " << type;
    }
    unsigned short basic = 0;
    EXPECT_EQ(parsed.GetInfoByType(7, basic, 0), 0);
    EXPECT_EQ(basic, 0x4321);
}

TEST_F(IPCTLVTest, StringValues)
{
    long rc = -1;
    CIPCTLV message(rc, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE);
    ASSERT_EQ(rc, 0);
    const unsigned char terminated[] = {0x61, 0x62, 0x63, 0x00};
    const unsigned char unterminated[] = {0x61, 0x62, 0x63};
    // Raw adds are needed for these shapes, because addStringValue appends the NUL itself.
    message.AddAttribute(1, 4, terminated, false);
    message.AddAttribute(2, 3, unterminated, false);
    message.AddAttribute(3, 0, nullptr, false);

    std::string text = "stale";
    // A missing attribute is an error and clears the text too, so "stale" cannot pass for a value.
    EXPECT_EQ(message.getStringValue(9, text), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(text, "");
    EXPECT_EQ(message.getStringValue(1, text), 0);
    EXPECT_EQ(text, "abc");
    // The last byte is taken for the terminator whatever it holds: 61 62 63 gives "ab".
    EXPECT_EQ(message.getStringValue(2, text), 0);
    EXPECT_EQ(text, "ab");
    text = "stale";
    // There is no byte to drop here; taking 1 from an unsigned length of 0 would wrap to a huge
    // one.
    EXPECT_EQ(message.getStringValue(3, text), 0);
    EXPECT_EQ(text, "");

    // 65534 characters and the NUL make 65535, the largest 16-bit length; one character more makes
    // 65536.
    EXPECT_EQ(message.addStringValue(4, std::string(65534, 's')), 0);
    EXPECT_EQ(message.addStringValue(5, std::string(65535, 's')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    unsigned int length = 0;
    // A null buffer with length 0 serves as a size query: the call fails, but length comes back as
    // the bytes needed, NUL included.
    EXPECT_EQ(message.GetInfoByType(4, static_cast<unsigned char*>(nullptr), length, 0),
              TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 65535u);
}

TEST_F(IPCTLVTest, WideStringsAreFourByteUnits)
{
    long rc = -1;
    CIPCTLV message(rc, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE);
    ASSERT_EQ(rc, 0);
    // Two characters and the terminator at 4 bytes each make 12, the 000C in the header; each unit
    // is stored lowest byte first.
    ASSERT_EQ(message.addStringValue(1, std::wstring(L"ab")), 0);
    EXPECT_EQ(msgbytes::FramePayloadHex(message),
              "0001000C"
              "61000000"
              "62000000"
              "00000000");
    std::wstring text;
    ASSERT_EQ(message.getStringValue(1, text), 0);
    EXPECT_EQ(text, L"ab");

    EXPECT_EQ(message.addStringValue(2, std::wstring(16382, L'w')), 0);  // 65532 bytes
    // 16383 characters and the terminator make 16384 * 4 = 65536 bytes, one over the limit.
    EXPECT_EQ(message.addStringValue(3, std::wstring(16383, L'w')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
}

TEST_F(IPCTLVTest, VectorValues)
{
    long rc = -1;
    CIPCTLV message(rc, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(message.addVectorValue(1, {}), 0);
    // This is stored although 26 + 4 + 65535 is more than a frame can hold: addVectorValue limits
    // the value, not the frame.
    ASSERT_EQ(message.addVectorValue(2, std::vector<unsigned char>(65535, 1)), 0);
    // Cut to 16 bits, 65536 would become 0, so the size has to be compared before it is narrowed.
    EXPECT_EQ(message.addVectorValue(3, std::vector<unsigned char>(65536, 1)),
              TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);

    std::vector<unsigned char> bytes{9};
    EXPECT_EQ(message.getVectorValue(1, bytes), 0);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(message.getVectorValue(3, bytes), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(message.getVectorValue(2, bytes), 0);
    EXPECT_EQ(bytes.size(), 65535u);
}

TEST_F(IPCTLVTest, FrameBuildingFailureHandsOutNoFrame)
{
    ScopedLogCapture cap;
    long rc = -1;
    // The header has one byte for the id, so 256 cannot be written. The constructor still accepts
    // it; the check comes when the frame is built.
    CIPCTLV message(rc, static_cast<IPC_MESSAGE_ID>(256), MESSAGE_TYPE_STATE);
    ASSERT_EQ(rc, 0);
    // A non-null dummy shows that the failing call itself writes the null. It must not be
    // dereferenced.
    CIpcMessage* frame = reinterpret_cast<CIpcMessage*>(0x1);
    EXPECT_EQ(message.getIpcMessage(frame), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(frame, nullptr);
    EXPECT_TRUE(cap.logger().Contains("Invalid IPC message: id 256, type 4, size 0 (max 65535)"));
}

namespace {

// An encryptor that hands out its output buffer (a plain copy of the input)
// even when it reports a failure, as an encryptor may. Every buffer handed
// out must come back through CryptMemFree exactly once; the sanitizer build
// reports a leak or a second free, the counts say which way it came back.
class COutputOnFailureCrypt : public IDataCrypt {
public:
    struct Counts {
        long fail = 0;  // code of the next Alloc call; 0 = succeed
        int handedOut = 0;
        int freedWiped = 0;
        int freedUnwiped = 0;
    };
    // Static, because the message makes the encryptor itself through Create and the test has no
    // pointer to it. The reference lets the test set fail and start over by assigning new Counts.
    static Counts& counts()
    {
        static Counts c;
        return c;
    }
    // The object passes to the message, which ends it through DestroyDataCrypt; it must come from
    // new because that method deletes it.
    static long Create(IDataCrypt*& pDataCrypt)
    {
        pDataCrypt = new COutputOnFailureCrypt();
        return 0;
    }

    long EncryptDataAlloc(const unsigned char* data, uint32_t length, unsigned char*& buffer,
                          uint32_t& bufferLength) override
    {
        return handOut(data, length, buffer, bufferLength);
    }
    long DecryptDataAlloc(const unsigned char* data, uint32_t length, unsigned char*& buffer,
                          uint32_t& bufferLength) override
    {
        return handOut(data, length, buffer, bufferLength);
    }
    // The wipe flag is counted, not carried out. Null is accepted but not counted, so the counts
    // stand for real buffers.
    long CryptMemFree(void* buffer, bool wipe) override
    {
        if (buffer == nullptr) {
            return 0;
        }
        ++(wipe ? counts().freedWiped : counts().freedUnwiped);
        delete[] static_cast<unsigned char*>(buffer);
        return 0;
    }
    void DestroyDataCrypt() override { delete this; }

    // Not used by the message.
    long EncryptData(const unsigned char*, uint32_t, unsigned char*, uint32_t&) override { return unused(); }
    long EncryptString(const char*, unsigned char*, uint32_t&) override { return unused(); }
    long EncryptString(const wchar_t*, unsigned char*, uint32_t&) override { return unused(); }
    long EncryptStringAlloc(const char*, unsigned char*&, uint32_t&) override { return unused(); }
    long EncryptStringAlloc(const wchar_t*, unsigned char*&, uint32_t&) override { return unused(); }
    long DecryptData(const unsigned char*, uint32_t, unsigned char*, uint32_t&) override { return unused(); }
    long DecryptString(const unsigned char*, uint32_t, char*, uint32_t&) override { return unused(); }
    long DecryptString(const unsigned char*, uint32_t, wchar_t*, uint32_t&) override { return unused(); }
    long DecryptStringAlloc(const unsigned char*, uint32_t, char*&, uint32_t&) override { return unused(); }
    long DecryptStringAlloc(const unsigned char*, uint32_t, wchar_t*&, uint32_t&) override
    {
        return unused();
    }

private:
    // If the message came to use one of these methods, it would get an error code instead of a
    // buffer that no count shows.
    static long unused() { return DATACRYPT_ERROR_NOT_IMPLEMENTED; }
    // Sets buffer and length before it looks at the failure code, so a failing call still leaves
    // the caller a buffer to release.
    static long handOut(const unsigned char* data, uint32_t length, unsigned char*& buffer,
                        uint32_t& bufferLength)
    {
        buffer = new unsigned char[length == 0 ? 1 : length];
        std::copy(data, data + length, buffer);
        bufferLength = length;
        ++counts().handedOut;
        // The code is taken and cleared, so it strikes one call: set before the add it hits the
        // encryption, set after the add the decryption.
        long rc = counts().fail;
        counts().fail = 0;
        return rc;
    }
};

}  // namespace

// Every way out of an encrypting add or a decrypting read releases the
// encryptor's buffer once: encrypted bytes unwiped, clear ones wiped.
TEST(IPCTLVCryptBuffer, EveryPathReleasesTheEncryptorsBufferOnce)
{
    // room is the length passed along with the read buffer; wiped and unwiped are the expected
    // numbers of releases.
    struct Case {
        const char* name;
        long failAdd;
        long failRead;
        unsigned int room;
        long expected;
        int wiped;
        int unwiped;
    };
    // An add releases one encrypted buffer unwiped, and a read one clear buffer wiped. A failed
    // add is not followed by a read, hence 0 and 1 in the first row. In the third row "abc" needs
    // 3 bytes and has room for 2, so the clear copy is released although the caller gets an error.
    const Case cases[] = {
        {"encryptor fails after output", DATACRYPT_ERROR_UNEXPECTED, 0, 8, DATACRYPT_ERROR_UNEXPECTED, 0, 1},
        {"decryptor fails after output", 0, DATACRYPT_ERROR_UNEXPECTED, 8, DATACRYPT_ERROR_UNEXPECTED, 1, 1},
        {"clear value larger than the room", 0, 0, 2, TLV_ERROR_INSUFFICIENT_BUFFER, 1, 1},
        {"value read", 0, 0, 8, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COutputOnFailureCrypt::counts() = COutputOnFailureCrypt::Counts();
        ScopedLogCapture cap;
        {
            // The inner block destroys the message before the counts are compared, so a release
            // made by its destructor would be counted too.
            long rc = -1;
            CIPCTLV message(rc, MESSAGE_ID_CONNECT_DATA, MESSAGE_TYPE_TUNNEL_START,
                            &COutputOnFailureCrypt::Create);
            ASSERT_EQ(rc, 0);
            const unsigned char value[] = {'a', 'b', 'c'};
            COutputOnFailureCrypt::counts().fail = c.failAdd;
            rc = message.AddAttribute(1, sizeof(value), value, true);
            if (c.failAdd != 0) {
                EXPECT_EQ(rc, c.expected);
                EXPECT_EQ(message.GetAttributeCount(), 0u);
            } else {
                ASSERT_EQ(rc, 0);
                COutputOnFailureCrypt::counts().fail = c.failRead;
                // The array has 8 bytes whatever room says, so a copy that ignored a room of 2
                // would still stay inside it.
                unsigned char buffer[8] = {};
                unsigned int length = c.room;
                EXPECT_EQ(message.GetInfoByType(1, buffer, length, 0), c.expected);
                if (c.expected == 0) {
                    EXPECT_EQ(hextext::ToHex(buffer, length), "616263");
                }
            }
        }
        const COutputOnFailureCrypt::Counts& counts = COutputOnFailureCrypt::counts();
        EXPECT_EQ(counts.freedWiped, c.wiped);
        EXPECT_EQ(counts.freedUnwiped, c.unwiped);
        // A kept buffer would make the left side larger, a second release the right side.
        EXPECT_EQ(counts.handedOut, counts.freedWiped + counts.freedUnwiped);
    }
}
