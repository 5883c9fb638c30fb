/*
 * Checks that NotifyAgentTlv accepts one message id and that a host name set in a message comes
 * back out of the bytes of its frame. Constructors report through rc, so the tests read rc after
 * each construction. The second test compares the built frame as hex, feeds the same hex to the
 * parsing constructor, then tries an expected id and two frames that do not match.
 */
#include <gtest/gtest.h>

#include <string>

#include "Common/TLV/NotifyAgentTlv.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"

TEST(NotifyAgentTlv, OnlyIdThirtyOneIsAcceptedAndARefusalIsLogged)
{
    ScopedLogCapture capture;
    long rc = -1;
    NotifyAgentTlv wrong(rc, MESSAGE_ID_CONNECT_FAILURE);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(capture.logger().Contains("NotifyAgentTlv::validateMessageId"));
    NotifyAgentTlv wrongReply(rc, MESSAGE_ID_SCEP, msgbytes::AgentRequest());
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);

    NotifyAgentTlv nullCallback(rc, MESSAGE_ID_NOTIFY_AGENT, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(capture.logger().Contains("CIPCTLV::CIPCTLV"));
}

TEST(NotifyAgentTlv, EnrollmentHostNoticeFramesAndParsesBack)
{
    long rc = -1;
    NotifyAgentTlv notice(rc, MESSAGE_ID_NOTIFY_AGENT);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(notice.SetSCEPHostUrl("ca.example"), 0);
    const std::string hex = msgbytes::FrameHexOf(notice);
    // The text travels with its terminating zero: "ca.example" has 10 characters, so the length
    // field is 11 (000B) and the payload is 4 + 11 = 15 bytes.
    EXPECT_EQ(hex, msgbytes::HeaderHex(15, 0x07, 0x1F) +
                       "0002000B"
                       "63612E6578616D706C6500");

    framebytes::ReceivedFrame received(framebytes::Hex(hex));
    NotifyAgentTlv parsed(rc, received.get(), MESSAGE_ID_NOTIFY_AGENT);
    ASSERT_EQ(rc, 0);
    std::string url;
    EXPECT_EQ(parsed.GetSCEPHostUrl(url), 0);
    EXPECT_EQ(url, "ca.example");

    ScopedLogCapture capture;
    // The frame is still the good one; the differing expected id alone is enough for a refusal.
    NotifyAgentTlv otherExpected(rc, received.get(), MESSAGE_ID_SCEP);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    framebytes::ReceivedFrame wrongType(framebytes::Hex(msgbytes::HeaderHex(0, 0x0C, 0x1F)));
    NotifyAgentTlv asWrongType(rc, wrongType.get(), MESSAGE_ID_NOTIFY_AGENT);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    framebytes::ReceivedFrame wrongId(framebytes::Hex(msgbytes::HeaderHex(0, 0x07, 0x11)));
    NotifyAgentTlv asWrongId(rc, wrongId.get(), MESSAGE_ID_NOTIFY_AGENT);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}
