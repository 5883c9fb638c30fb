/*
 * Builds local LAN replies from a received request and compares their whole frames, then checks
 * that a frame whose type or id differs from 0x0C and 0x07 is refused.
 */
#include <gtest/gtest.h>

#include "Common/TLV/LocalLAN.h"
#include "include/ResultCodes.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"

TEST(LocalLAN, ReplyCarriesTheBasicFlagAndTheRequestsRouting)
{
    framebytes::ReceivedFrame received(
        framebytes::Hex(msgbytes::HeaderHex(0, 0x0C, 0x07, 0xFFFFFFFFFFFFFFFFULL, 5, 6)));
    long rc = -1;
    CLocalLAN request(rc, received.get());
    ASSERT_EQ(rc, 0);

    CLocalLAN reply(rc, request);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(reply.SetLocalLANFlag(true), 0);
    // 80010001 is attribute 1 in basic form: the high bit of the type marks it and the flag stands
    // in the length field, so the payload is 4 bytes.
    EXPECT_EQ(msgbytes::FrameHexOf(reply),
              msgbytes::HeaderHex(4, 0x8C, 0x07, 0xFFFFFFFFFFFFFFFFULL, 5, 6) + "80010001");

    // What the agent link writes itself: the basic add of the base.
    CLocalLAN direct(rc, request);
    ASSERT_EQ(direct.AddAttribute(CLocalLAN::ATTR_LOCAL_LAN_FLAG, static_cast<unsigned short>(1)), 0);
    EXPECT_EQ(msgbytes::FrameHexOf(direct), msgbytes::FrameHexOf(reply));
}

TEST(LocalLAN, FrameOfAnotherIdOrTypeIsRefused)
{
    // Each pair, type first, changes one of the two bytes, so both checks are tried alone.
    for (auto typeAndId : {std::make_pair(0x0C, 0x06), std::make_pair(0x07, 0x07)}) {
        framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::HeaderHex(
            0, static_cast<unsigned char>(typeAndId.first), static_cast<unsigned char>(typeAndId.second))));
        long rc = -1;
        CLocalLAN parsed(rc, received.get());
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    }
}
