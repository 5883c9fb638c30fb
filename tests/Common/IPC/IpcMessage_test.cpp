/*
 * Checks the byte layout of an IPC frame, a 26-byte little-endian header followed by the payload,
 * and the rules for building, copying and destroying one. Frames are made from field values or
 * from received bytes, then compared as hex text with literals, with a Python packing of the same
 * fields, or with another frame. Refusals are checked twice over: by the result code and by the
 * caller's pointer, which must keep the value it had before the call. Frames that a test builds
 * successfully must be released, either by a FramePtr or by an explicit destroyIpcMessage.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/IPC/IIpcResponseCB.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/FrameBytes.h"
#include "support/FreedBytesProbe.h"
#include "support/PythonJudge.h"

FREED_BYTES_PROBE_DEFINE_OPERATORS()

namespace {

// A non-null marker that must never be dereferenced. Starting the output pointer at null could not
// tell "left alone" from "cleared on failure"; this value can.
CIpcMessage* const kUntouched = reinterpret_cast<CIpcMessage*>(0x1234);

// Uses EXPECT rather than ASSERT because a gtest ASSERT cannot return from a function that yields
// a value. After a refused build the pointer may still be null, so check the result before using
// it.
framebytes::FramePtr Build(uint32_t payload, unsigned int id, unsigned int type, const CIpcResponseInfo& info,
                           bool response)
{
    CIpcMessage* frame = nullptr;
    long rc = CIpcMessage::buildIpcMessage(frame, payload, static_cast<IPC_MESSAGE_ID>(id),
                                           static_cast<IPC_MESSAGE_TYPE>(type), info, response);
    EXPECT_EQ(rc, 0);
    return framebytes::FramePtr(frame);
}

}  // namespace

TEST(IpcMessage, HeaderIsLittleEndianWithMagicAndZeroPayload)
{
    // Every byte within a field differs or is unique to that field, so a swapped field or a wrong
    // byte order changes the expected text.
    CIpcResponseInfo info(0x0102030405060708ULL, 0x11223344, 0x55667788);
    framebytes::FramePtr frame = Build(3, 22, 12, info, true);
    ASSERT_TRUE(frame);
    // 1A00 is the header length 26 and 0300 the payload length 3. 8C is the response bit 0x80
    // joined with type 12 (0x0C), and 16 is id 22. The three closing zero bytes are payload that
    // nobody wrote, so the build itself must clear it.
    EXPECT_EQ(framebytes::FrameHex(*frame),
              "524D4C56"
              "1A00"
              "0300"
              "0807060504030201"
              "44332211"
              "88776655"
              "8C"
              "16"
              "000000");
    EXPECT_EQ(frame->getMagic(), CIpcMessage::MAGIC);
    EXPECT_EQ(frame->getMessageType(), 12u);
    EXPECT_TRUE(frame->isResponse());
    EXPECT_EQ(frame->getMessageId(), 22u);
    EXPECT_EQ(frame->getRequesterToken(), 0x0102030405060708ULL);
    EXPECT_EQ(frame->getFrameLength(), 29u);
}

// Python's struct module packs the same header from the layout alone.
TEST(IpcMessage, HeaderMatchesPythonStructPacking)
{
    // The rows cover all-zero fields, the largest payload, id, type and token, and a tracker with
    // only its top bit set, which would expose a signed conversion.
    struct Case {
        uint32_t payload;
        unsigned int id, type;
        uint64_t token;
        uint32_t request, tracker;
        bool response;
    } cases[] = {
        {0, 0, 5, 0, 0, 0, false},
        {65535, 255, 31, UINT64_MAX, 0xFFFFFFFF, 1, true},
        {17, 15, 4, 0x00007F0012345678ULL, 7, 0x80000000, false},
    };
    std::string input;
    std::vector<std::string> ours;
    for (const Case& c : cases) {
        CIpcResponseInfo info(c.token, c.request, c.tracker);
        framebytes::FramePtr frame = Build(c.payload, c.id, c.type, info, c.response);
        ASSERT_TRUE(frame);
        // Only the header is compared, since the script packs no payload.
        ours.push_back(hextext::ToHex(frame->getBytes(), CIpcMessage::HEADER_LENGTH));
        input += std::to_string(c.payload) + " " + std::to_string(c.id) + " " + std::to_string(c.type) + " " +
                 std::to_string(c.token) + " " + std::to_string(c.request) + " " + std::to_string(c.tracker) +
                 " " + (c.response ? "1" : "0") + "\n";
    }
    // The '<' prefix turns off padding, so the fields take 4+2+2+8+4+4+1+1 = 26 bytes. Input lines
    // give id before type, but the header stores the type byte first, hence the swapped order at
    // the end of the pack call.
    std::vector<std::string> judged = pyjudge::Run(
        "import struct, sys\n"
        "for line in open(sys.argv[1]):\n"
        "    p, i, t, tok, req, trk, resp = (int(x) for x in line.split())\n"
        "    print(struct.pack('<4sHHQIIBB', b'RMLV', 26, p, tok, req, trk, t | (0x80 if resp else 0), i).hex().upper())\n",
        input);
    EXPECT_EQ(judged, ours);
}

struct LimitCase {
    unsigned int id, type;
    uint32_t payload;
    bool accepted;
};

class FrameLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FrameLimits, IdTypeAndPayloadLength)
{
    const LimitCase& c = GetParam();
    ScopedLogCapture cap;
    CIpcResponseInfo info;
    CIpcMessage* frame = kUntouched;
    long rc = CIpcMessage::buildIpcMessage(frame, c.payload, static_cast<IPC_MESSAGE_ID>(c.id),
                                           static_cast<IPC_MESSAGE_TYPE>(c.type), info, false);
    // The ASSERT must come first: if the build failed, frame would still be the marker and the
    // calls below would dereference it. No FramePtr owns this frame, so the branch destroys it
    // itself.
    if (c.accepted) {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(frame->getFrameLength(), 26u + c.payload);
        EXPECT_EQ(frame->getPayloadLength(), c.payload);
        frame->destroyIpcMessage();
    } else {
        EXPECT_EQ(rc, GLOBAL_ERROR_BAD_PARAMETER);
        EXPECT_EQ(frame, kUntouched);
        // The message names all three values whichever one was out of range, for example "id 256,
        // type 0, size 0 (max 65535)".
        std::string text = "Invalid IPC message: id " + std::to_string(c.id) + ", type " +
                           std::to_string(c.type) + ", size " + std::to_string(c.payload) + " (max 65535)";
        EXPECT_TRUE(cap.logger().Contains(text)) << text;
    }
}

// Two rows sit exactly on the upper and lower limits. Each refused row passes one limit by one and
// keeps the other values at zero, so a failure points to a single check.
INSTANTIATE_TEST_SUITE_P(Edges, FrameLimits,
                         ::testing::Values(LimitCase{255, 31, 65535, true}, LimitCase{0, 0, 0, true},
                                           LimitCase{256, 0, 0, false}, LimitCase{0, 32, 0, false},
                                           LimitCase{0, 0, 65536, false}));

TEST(IpcMessage, AllOnesTokenFillsBytes8To15)
{
    CIpcResponseInfo info;
    // The all-ones token is a reserved value, not an address, so GetResponseCB must give null for
    // it instead of a pointer.
    info.SetRequesterToken(CIpcResponseInfo::MainCallbackToken());
    EXPECT_EQ(info.GetRequesterToken(), CIpcResponseInfo::TOKEN_MAIN_CALLBACK);
    EXPECT_EQ(info.GetResponseCB(), nullptr);
    framebytes::FramePtr frame = Build(0, 15, 4, info, false);
    // Offsets count hex digits, two per byte: digit 16 is byte 8, where the token starts, and
    // digit 48 is byte 24, the type byte.
    EXPECT_EQ(framebytes::FrameHex(*frame).substr(16, 16), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(framebytes::FrameHex(*frame).substr(48), "040F");  // type 4, id 15
}

TEST(IpcMessage, ResponseInfoRoundTripsThroughTheHeader)
{
    struct Cb : IIpcResponseCB {
        void OnIpcResponseReceived(CIpcMessage*) override {}
    } cb;
    CIpcResponseInfo info;
    // The token carries the callback's address, so cb has to outlive any use of the pointer read
    // back from the header.
    info.SetRequesterToken(&cb);
    info.SetRequestId(9);
    info.SetTrackerId(0xABCDEF01);
    framebytes::FramePtr frame = Build(0, 1, 1, info, false);
    // Overwrites the 9 that was packed at build time; both the header bytes and the info read back
    // must show the new id.
    frame->setRequestId(0x01020304);
    EXPECT_EQ(framebytes::FrameHex(*frame).substr(32, 8), "04030201");

    CIpcResponseInfo back;
    frame->getResponseInfo(back);
    EXPECT_EQ(back.GetResponseCB(), &cb);
    EXPECT_EQ(back.GetRequestId(), 0x01020304u);
    EXPECT_EQ(back.GetTrackerId(), 0xABCDEF01u);
}

TEST(IpcMessage, CopyHasTheSameBytes)
{
    CIpcResponseInfo info(5, 6, 7);
    for (uint32_t payload : {0u, 5u}) {
        framebytes::FramePtr frame = Build(payload, 3, 0, info, true);
        memcpy(frame->getPayload(), "abcde", payload);
        CIpcMessage* copy = nullptr;
        ASSERT_EQ(frame->copyIpcMessage(copy), 0);
        framebytes::FramePtr owned(copy);
        EXPECT_EQ(copy->getFrameLength(), 26u + payload);
        EXPECT_EQ(framebytes::FrameHex(*copy), framebytes::FrameHex(*frame));
    }
}

// A header whose own length field is not 26 is refused before any byte
// beyond the header is read (under the sanitizer build an over-read aborts).
TEST(IpcMessage, CopyRefusesHeaderLengthOtherThan26)
{
    // The header claims length 20 (0x14) and payload 6, which add up to the 26 bytes present. A
    // check of the sum alone would accept it, so the length field has to be tested by itself.
    framebytes::ReceivedFrame received(
        framebytes::Hex("524D4C56 1400 0600 0000000000000000 00000000 00000000 03 03"));
    ASSERT_EQ(received.result(), 0);
    CIpcMessage* copy = kUntouched;
    EXPECT_EQ(received.get().copyIpcMessage(copy), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(copy, kUntouched);
}

struct ReceivedCase {
    const char* name;
    std::string source;  // hex
    uint32_t sourceLength;  // bytes of source passed
    uint32_t totalSize;
    bool nullSource;
};

class ReceivedBytes : public ::testing::TestWithParam<ReceivedCase> {};

TEST_P(ReceivedBytes, Refused)
{
    const ReceivedCase& c = GetParam();
    std::vector<unsigned char> bytes = framebytes::Hex(c.source);
    CIpcMessage* frame = kUntouched;
    // The null case keeps its length of 26, leaving the pointer as the only thing wrong.
    long rc = CIpcMessage::buildIpcMessage(frame, c.nullSource ? nullptr : bytes.data(), c.sourceLength,
                                           c.totalSize);
    EXPECT_EQ(rc, GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(frame, kUntouched);
}

// Payload length 4 makes 30 the only total size that agrees with this header.
const std::string kHeaderPayload4 = "524D4C56 1A00 0400 0000000000000000 01000000 02000000 01 01";

// Several rows keep the rest consistent so that one rule must catch them: 30 + 4 = 34 and 0 + 30 =
// 30 match their totals, yet the header length is not 26. The last two break the sum instead: 26 +
// 10 = 36 exceeds 31, and 26 + 4 = 30 falls short of 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedBytes,
    ::testing::Values(
        ReceivedCase{"NullSource", kHeaderPayload4, 26, 30, true},
        ReceivedCase{"EmptySource", kHeaderPayload4, 0, 30, false},
        ReceivedCase{"TotalNotLargerThanSource",
                     "524D4C56 1A00 0000 0000000000000000 00000000 00000000 00 0D", 26, 26, false},
        ReceivedCase{"SourceShorterThanHeader", "524D4C56 1A00 0400", 8, 30, false},
        ReceivedCase{"HeaderLength30", "524D4C56 1E00 0400 0000000000000000 01000000 02000000 01 01", 26, 34,
                     false},
        ReceivedCase{"HeaderLength0", "524D4C56 0000 1E00 0000000000000000 01000000 02000000 01 01", 26, 30,
                     false},
        ReceivedCase{"PayloadLengthPastTheData",
                     "524D4C56 1A00 0A00 0000000000000000 01000000 02000000 01 01", 26, 31, false},
        ReceivedCase{"TotalLargerThanHeaderSays", kHeaderPayload4, 26, 40, false}),
    [](const ::testing::TestParamInfo<ReceivedCase>& info) { return std::string(info.param.name); });

TEST(IpcMessage, ReceivedBytesCopiesHeaderAndZeroesTheRest)
{
    std::vector<unsigned char> header = framebytes::Hex(kHeaderPayload4);
    CIpcMessage* frame = nullptr;
    // Only 26 of the 30 bytes are supplied; the four payload bytes must read as zero until they
    // are filled in.
    ASSERT_EQ(CIpcMessage::buildIpcMessage(frame, header.data(), 26, 30), 0);
    framebytes::FramePtr owned(frame);
    EXPECT_EQ(framebytes::FrameHex(*frame), hextext::ToHex(header) + "00000000");
}

TEST(IpcMessage, DestroyWipesHeaderAndPayload)
{
    CIpcResponseInfo info(0x1111, 2, 3);
    // Ownership leaves the FramePtr here, so the explicit destroyIpcMessage below is the only
    // release.
    CIpcMessage* frame = Build(8, 19, 1, info, false).release();
    memcpy(frame->getPayload(), "secret!!", 8);
    // Covers 26 header bytes plus 8 of payload, and has to be set before the frame is destroyed.
    freedprobe::Watch(frame, 34);
    frame->destroyIpcMessage();
    EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::Wiped);
}

TEST(IpcMessage, TypeByteKeepsResponseBitApartFromType)
{
    // Here the type byte arrives in received data: 0x8C must split into type 12 and the response
    // flag, while getTypeByte returns it whole.
    framebytes::ReceivedFrame received(
        framebytes::Hex("524D4C56 1A00 0000 0000000000000000 00000000 00000000 8C 0C"));
    ASSERT_EQ(received.result(), 0);
    EXPECT_EQ(received.get().getMessageType(), 12u);
    EXPECT_TRUE(received.get().isResponse());
    EXPECT_EQ(received.get().getTypeByte(), 0x8C);
}
