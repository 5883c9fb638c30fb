#include "Common/IPC/IpcReadBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "include/ResultCodes.h"
#include "support/FreedBytesProbe.h"

namespace {

void Feed(CIpcReadBuffer& buffer, const std::string& bytes)
{
    ASSERT_LE(bytes.size(), buffer.RoomLength());
    memcpy(buffer.Room(), bytes.data(), bytes.size());
    ASSERT_EQ(0, buffer.AddBytes(static_cast<uint32_t>(bytes.size())));
}

std::string Take(CIpcReadBuffer& buffer, uint32_t count)
{
    std::string out(count, '\0');
    out.resize(buffer.TakeBytes(reinterpret_cast<unsigned char*>(&out[0]), count));
    return out;
}

}  // namespace

// Bytes come out in the order they went in, in takes of any size; each
// byte taken is wiped where it was held, and once all is taken the whole
// buffer is room again.
TEST(IpcReadBuffer, GivesBytesInOrderAndWipesWhatItGave)
{
    CIpcReadBuffer buffer;
    ASSERT_EQ(0, buffer.Allocate());
    EXPECT_EQ(CIpcReadBuffer::BUFFER_SIZE, buffer.RoomLength());
    unsigned char* start = buffer.Room();
    Feed(buffer, "abcdefgh");
    EXPECT_EQ(8u, buffer.HeldLength());
    EXPECT_EQ("abc", Take(buffer, 3));
    EXPECT_TRUE(std::all_of(start, start + 3, [](unsigned char c) { return c == 0; }));
    EXPECT_EQ('d', start[3]);
    Feed(buffer, "ij");
    EXPECT_EQ("defghij", Take(buffer, 100));
    EXPECT_EQ(0u, buffer.HeldLength());
    EXPECT_EQ("", Take(buffer, 4));
    EXPECT_TRUE(std::all_of(start, start + 10, [](unsigned char c) { return c == 0; }));
    EXPECT_EQ(start, buffer.Room());
    EXPECT_EQ(CIpcReadBuffer::BUFFER_SIZE, buffer.RoomLength());

    // A read larger than the room is refused and changes nothing.
    Feed(buffer, "k");
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, buffer.AddBytes(CIpcReadBuffer::BUFFER_SIZE));
    EXPECT_EQ(1u, buffer.HeldLength());
    CIpcReadBuffer unallocated;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, unallocated.AddBytes(1));
}

// What the buffer still holds when it ends is wiped before release.
TEST(IpcReadBuffer, WipesWhatItHoldsWhenItEnds)
{
    {
        CIpcReadBuffer buffer;
        ASSERT_EQ(0, buffer.Allocate());
        freedprobe::Watch(buffer.Room(), 10);
        Feed(buffer, "secret-key");
        EXPECT_EQ("se", Take(buffer, 2));
    }
    EXPECT_EQ(freedprobe::Outcome::Wiped, freedprobe::Result());
}
