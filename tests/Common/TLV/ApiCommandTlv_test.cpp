/*
 * Checks which message ids an API command block accepts, and the exact bytes of a request, its
 * reply and a string parameter. A constructor reports its outcome through its rc argument, so rc
 * is checked before the block is used. Frames are built from hex text and parsed as received ones;
 * the host selection test also answers its request and parses the answer again.
 */
#include <gtest/gtest.h>

#include <string>

#include "Common/TLV/ApiCommandTlv.h"
#include "include/ResultCodes.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"

TEST(ApiCommandTlv, IdsOutsideTheCommandSetAreRefused)
{
    for (unsigned int id : {20u, 22u, 34u}) {
        long rc = -1;
        CApiCommandTlv command(rc, static_cast<IPC_MESSAGE_ID>(id));
        EXPECT_EQ(rc, 0) << id;
    }
    // The refused values sit right beside the accepted ones, such as 21 and 23 around 22, so a
    // plain range check from 20 to 34 would fail here.
    for (unsigned int id : {0u, 21u, 23u, 33u, 35u}) {
        long rc = -1;
        CApiCommandTlv command(rc, static_cast<IPC_MESSAGE_ID>(id));
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER) << id;
        CApiCommandTlv reply(rc, static_cast<IPC_MESSAGE_ID>(id), msgbytes::AgentRequest());
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER) << id;
    }
}

TEST(ApiCommandTlv, HostSelectionRequestAndReply)
{
    framebytes::ReceivedFrame received(
        framebytes::Hex(msgbytes::HeaderHex(0, 0x0C, 22, 0xFFFFFFFFFFFFFFFFULL, 0x10, 0x20)));
    long rc = -1;
    CApiCommandTlv request(rc, received.get(), MESSAGE_ID_API_CMD_HOST_SELECTION);
    ASSERT_EQ(rc, 0);

    CApiCommandTlv reply(rc, MESSAGE_ID_API_CMD_HOST_SELECTION, request);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(reply.SetStringParam("vpn.example"), 0);
    const std::string hex = msgbytes::FrameHexOf(reply);
    // The parameter is attribute 1 with length 0x000C: the 11 characters of the host name plus a
    // NUL. Its 4-byte header brings the payload to 16. The reply has 0x8C where the request had
    // 0x0C, which is the same value with bit 0x80 set, and the request's last three header values
    // come back unchanged.
    EXPECT_EQ(hex, msgbytes::HeaderHex(16, 0x8C, 22, 0xFFFFFFFFFFFFFFFFULL, 0x10, 0x20) +
                       "0001000C"
                       "76706E2E6578616D706C6500");

    framebytes::ReceivedFrame back(framebytes::Hex(hex));
    CApiCommandTlv parsed(rc, back.get(), MESSAGE_ID_API_CMD_HOST_SELECTION);
    ASSERT_EQ(rc, 0);
    std::string host;
    EXPECT_EQ(parsed.GetStringParam(host), 0);
    EXPECT_EQ(host, "vpn.example");
}

TEST(ApiCommandTlv, ReceivedIdMustEqualTheExpectedOne)
{
    framebytes::ReceivedFrame expiry(framebytes::Hex(msgbytes::HeaderHex(8, 0x0C, 34) + "00010004"
                                                                                        "41424300"));
    long rc = -1;
    // The frame carries id 34 and is well formed, as the second parse of it shows, so this refusal
    // comes from the expected id alone.
    CApiCommandTlv asInitiate(rc, expiry.get(), MESSAGE_ID_API_CMD_INITIATE_CONNECT);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    CApiCommandTlv asExpiry(rc, expiry.get(), MESSAGE_ID_API_CMD_CERT_EXPIRY);
    ASSERT_EQ(rc, 0);
    std::string thumbprint;
    EXPECT_EQ(asExpiry.GetStringParam(thumbprint), 0);
    EXPECT_EQ(thumbprint, "ABC");

    // An id outside the set is refused even when it is the one expected.
    framebytes::ReceivedFrame other(framebytes::Hex(msgbytes::HeaderHex(0, 0x0C, 21)));
    CApiCommandTlv asOther(rc, other.get(), static_cast<IPC_MESSAGE_ID>(21));
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    // Id 20 is in the set and is accepted elsewhere, so here it is the 0x03 in place of 0x0C that
    // causes the refusal.
    framebytes::ReceivedFrame wrongType(framebytes::Hex(msgbytes::HeaderHex(0, 0x03, 20)));
    CApiCommandTlv asWrongType(rc, wrongType.get(), MESSAGE_ID_API_CMD_INITIATE_CONNECT);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}
