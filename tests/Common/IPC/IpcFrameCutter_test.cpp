#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Common/IPC/IpcFrameCutter.h"
#include "Common/IPC/IpcMessage.h"
#include "include/ResultCodes.h"
#include "peers/ScriptedPeer.h"
#include "support/FreedBytesProbe.h"

namespace {

const char kMagic[] = "524D4C56";

// A frame of type 3, id 5 with the given payload bytes.
std::vector<uint8_t> CutterFrame(const std::string& payload)
{
    std::vector<uint8_t> bytes = peers::Bytes(
        peers::RawHeader(kMagic, 26, static_cast<unsigned int>(payload.size()), 0, 0, 0, 0x03, 5));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

void Feed(CIpcFrameCutter& cutter, const uint8_t* bytes, uint32_t count)
{
    ASSERT_LE(count, cutter.RoomLength());
    memcpy(cutter.Room(), bytes, count);
    ASSERT_EQ(0, cutter.AddBytes(count));
}

}  // namespace

// Bytes come a few at a time: no frame is handed out before it is whole,
// frames come out in order and byte for byte, and compacting keeps only the
// partial frame, wiping the room behind it.
TEST(IpcFrameCutter, HandsOutWholeFramesInOrderAndWipesWhatItHandedOut)
{
    std::vector<uint8_t> first = CutterFrame("");
    std::vector<uint8_t> second = CutterFrame("payload");
    std::vector<uint8_t> stream = first;
    stream.insert(stream.end(), second.begin(), second.end());
    stream.insert(stream.end(), first.begin(), first.begin() + 10);  // a partial third frame

    CIpcFrameCutter cutter;
    ASSERT_EQ(0, cutter.Allocate());
    std::vector<std::vector<uint8_t>> out;
    for (size_t fed = 0; fed < stream.size(); fed += 3) {
        Feed(cutter, stream.data() + fed, static_cast<uint32_t>(std::min<size_t>(3, stream.size() - fed)));
        for (;;) {
            CIpcMessage* frame = nullptr;
            ASSERT_EQ(0, cutter.NextFrame(frame));
            if (frame == nullptr) {
                break;
            }
            out.emplace_back(frame->getBytes(), frame->getBytes() + frame->getFrameLength());
        }
        EXPECT_FALSE(cutter.HasWork());
        cutter.Compact();
    }
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{first, second}), out);
    EXPECT_EQ(CIpcFrameCutter::BUFFER_SIZE - 10, cutter.RoomLength());

    // All in one read: after the two frames are handed out, the ten bytes
    // of the third are held at the front, and the bytes that held the two
    // handed-out frames are gone.
    CIpcFrameCutter whole;
    ASSERT_EQ(0, whole.Allocate());
    Feed(whole, stream.data(), static_cast<uint32_t>(stream.size()));
    CIpcMessage* frame = nullptr;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, whole.NextFrame(frame));
        ASSERT_NE(nullptr, frame);
    }
    ASSERT_EQ(0, whole.NextFrame(frame));
    EXPECT_EQ(nullptr, frame);
    whole.Compact();
    ASSERT_EQ(CIpcFrameCutter::BUFFER_SIZE - 10, whole.RoomLength());
    const unsigned char* room = whole.Room();
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 10, room - 10));
    EXPECT_TRUE(std::all_of(room, room + stream.size() - 10, [](unsigned char c) { return c == 0; }));

    // A read larger than the room is refused and changes nothing.
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, cutter.AddBytes(cutter.RoomLength() + 1));
    EXPECT_EQ(CIpcFrameCutter::BUFFER_SIZE - 10, cutter.RoomLength());
}

// The largest frame fits whole, in one read or many.
TEST(IpcFrameCutter, LargestFrameFitsTheBuffer)
{
    std::vector<uint8_t> largest = CutterFrame(std::string(CIpcFrameCutter::MAX_FRAME_LENGTH - 26, 'x'));
    CIpcFrameCutter cutter;
    ASSERT_EQ(0, cutter.Allocate());
    Feed(cutter, largest.data(), 1);
    cutter.Compact();
    Feed(cutter, largest.data() + 1, static_cast<uint32_t>(largest.size() - 1));
    CIpcMessage* frame = nullptr;
    ASSERT_EQ(0, cutter.NextFrame(frame));
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(CIpcFrameCutter::MAX_FRAME_LENGTH, frame->getFrameLength());
}

// A header is judged as soon as its 26 bytes are in, before its body; the
// fault is reported (and HasWork says there is something to report) with
// the faulty header in view.
struct Fault {
    const char* name;
    std::string header;
    long expected;
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

class IpcFrameCutterFault : public ::testing::TestWithParam<Fault> {};

TEST_P(IpcFrameCutterFault, IsReportedOnceTheHeaderIsIn)
{
    const Fault fault = GetParam();
    std::vector<uint8_t> stream = CutterFrame("ok");
    std::vector<uint8_t> bad = peers::Bytes(fault.header);
    stream.insert(stream.end(), bad.begin(), bad.end());

    CIpcFrameCutter cutter;
    ASSERT_EQ(0, cutter.Allocate());
    Feed(cutter, stream.data(), static_cast<uint32_t>(stream.size() - 1));
    CIpcMessage* frame = nullptr;
    ASSERT_EQ(0, cutter.NextFrame(frame));
    ASSERT_NE(nullptr, frame);
    ASSERT_EQ(0, cutter.NextFrame(frame));
    EXPECT_EQ(nullptr, frame);
    EXPECT_FALSE(cutter.HasWork());

    Feed(cutter, stream.data() + stream.size() - 1, 1);
    EXPECT_TRUE(cutter.HasWork());
    EXPECT_EQ(fault.expected, cutter.NextFrame(frame));
    EXPECT_EQ(nullptr, frame);
    EXPECT_EQ(0, memcmp(bad.data(), cutter.FaultyHeader(), 26));
    EXPECT_EQ(fault.expected, CIpcFrameCutter::CheckHeader(bad.data()));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, IpcFrameCutterFault,
    ::testing::Values(Fault{"BadMagic", peers::RawHeader("524D4C57", 26, 0, 0, 0, 0, 3, 5),
                            IPCTRANSPORT_ERROR_BAD_ID_TAG},
                      Fault{"HeaderLength", peers::RawHeader(kMagic, 25, 0, 0, 0, 0, 3, 5),
                            IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH},
                      Fault{"TooLarge", peers::RawHeader(kMagic, 26, 0xFFF0, 0, 0, 0, 3, 5),
                            IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// What the buffer holds when the cutter ends is wiped before release.
TEST(IpcFrameCutter, WipesTheBufferWhenItEnds)
{
    std::vector<uint8_t> partial = CutterFrame("secret");
    partial.pop_back();
    {
        CIpcFrameCutter cutter;
        ASSERT_EQ(0, cutter.Allocate());
        freedprobe::Watch(cutter.Room(), partial.size());
        Feed(cutter, partial.data(), static_cast<uint32_t>(partial.size()));
    }
    EXPECT_EQ(freedprobe::Outcome::Wiped, freedprobe::Result());
}
