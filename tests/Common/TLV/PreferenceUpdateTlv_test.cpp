/*
 * Checks how CPreferenceUpdateTlv lays out its settings and reads them back by index. Each setting
 * becomes two attributes, an id and then a value, so the getters must pair the nth id with the nth
 * value. The first test builds a frame, compares its bytes and parses it again; the others cover a
 * value that is too long and frames of another message.
 */
#include <gtest/gtest.h>

#include <string>

#include "Common/TLV/PreferenceUpdateTlv.h"
#include "include/ResultCodes.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"

TEST(PreferenceUpdateTlv, RequestBytesAndParallelSettings)
{
    long rc = -1;
    CPreferenceUpdateTlv update(rc, CIpcResponseInfo::MainCallbackToken());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(update.setPreferenceCount(2), 0);
    ASSERT_EQ(update.addPreferenceSetting(static_cast<PreferenceId>(3), "true"), 0);
    ASSERT_EQ(update.addPreferenceSetting(static_cast<PreferenceId>(60), ""), 0);
    ASSERT_EQ(update.setAutoPreferenceCount(1), 0);
    ASSERT_EQ(update.addAutoPreferenceSetting(static_cast<AutoPreferenceId>(0), "<c/>"), 0);
    ASSERT_EQ(update.SetProfileName("p"), 0);
    // Attribute headers are big-endian type and length, while the 4-byte numbers are
    // little-endian: id 60 is 3C000000. An empty value still takes one byte, its terminating zero.
    const std::string payload =
        "00010004"
        "02000000"
        "00020004"
        "03000000"
        "00030005"
        "7472756500"
        "00020004"
        "3C000000"
        "00030001"
        "00"
        "00040004"
        "01000000"
        "00050004"
        "00000000"
        "00060005"
        "3C632F3E00"
        "00070002"
        "7000";
    const std::string hex = msgbytes::FrameHexOf(update);
    EXPECT_EQ(hex, msgbytes::HeaderHex(static_cast<unsigned int>(payload.size() / 2), 0x07, 0x11,
                                       0xFFFFFFFFFFFFFFFFULL) +
                       payload);

    framebytes::ReceivedFrame received(framebytes::Hex(hex));
    CPreferenceUpdateTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    unsigned int count = 0;
    EXPECT_EQ(parsed.getPreferenceCount(count), 0);
    EXPECT_EQ(count, 2u);
    PreferenceId id = static_cast<PreferenceId>(0);
    std::string value;
    // Index 1 is read before index 0, so a lookup may not depend on the order of earlier calls.
    EXPECT_EQ(parsed.getPreferenceSetting(1, id, value), 0);
    EXPECT_EQ(static_cast<unsigned int>(id), 60u);
    EXPECT_EQ(value, "");
    EXPECT_EQ(parsed.getPreferenceSetting(0, id, value), 0);
    EXPECT_EQ(static_cast<unsigned int>(id), 3u);
    EXPECT_EQ(value, "true");
    // Indexes start at zero, so with two settings index 2 is the first one out of range.
    EXPECT_EQ(parsed.getPreferenceSetting(2, id, value), TLV_ERROR_NO_ATTRIBUTE);
    AutoPreferenceId autoId = static_cast<AutoPreferenceId>(9);
    EXPECT_EQ(parsed.getAutoPreferenceSetting(0, autoId, value), 0);
    EXPECT_EQ(static_cast<unsigned int>(autoId), 0u);
    EXPECT_EQ(value, "<c/>");
    EXPECT_EQ(parsed.GetProfileName(value), 0);
    EXPECT_EQ(value, "p");
}

TEST(PreferenceUpdateTlv, OversizedValueKeepsTheIdAlreadyAdded)
{
    long rc = -1;
    CPreferenceUpdateTlv update(rc, CIpcResponseInfo::MainCallbackToken());
    ASSERT_EQ(rc, 0);
    // 65535 characters plus the terminating zero make 65536 bytes, one more than a 16-bit length
    // can hold.
    EXPECT_EQ(update.addPreferenceSetting(static_cast<PreferenceId>(1), std::string(65535, 'x')),
              TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    // The id was appended before its value was refused and is not taken back, so a caller that
    // goes on after this error sends an id without a value.
    EXPECT_EQ(msgbytes::PayloadHex(update),
              "00020004"
              "01000000");
}

TEST(PreferenceUpdateTlv, FrameOfAnotherIdOrTypeIsRefused)
{
    for (auto typeAndId : {std::make_pair(0x07, 0x1F), std::make_pair(0x08, 0x11)}) {
        framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::HeaderHex(
            0, static_cast<unsigned char>(typeAndId.first), static_cast<unsigned char>(typeAndId.second))));
        long rc = -1;
        CPreferenceUpdateTlv parsed(rc, received.get());
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    }
}
