/*
 * Checks the SCEPTlv message in its request, reply and standalone forms. An information request is
 * parsed from bytes, a reply is constructed from it and filled, and the reply's frame is compared
 * and parsed again, so setters and getters are tested against a fixed layout and not just against
 * each other. The other tests cover which ids are accepted, what a getter does to its output when
 * the value is absent, and the limits of byte values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/TLV/SCEPTlv.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"

TEST(SCEPTlv, OnlyIdTwentySevenIsAccepted)
{
    long rc = -1;
    SCEPTlv wrong(rc, MESSAGE_ID_DOWNLOADER_ARGS);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    SCEPTlv wrongReply(rc, MESSAGE_ID_NOTIFY_AGENT, msgbytes::AgentRequest());
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);

    // One mismatch is enough to refuse: a wrong type byte, a frame id other than 27 even with a
    // matching expectation, or a good frame with an expected id that is not SCEP.
    struct {
        unsigned char typeByte, id;
        IPC_MESSAGE_ID expected;
    } refused[] = {{0x03, 27, MESSAGE_ID_SCEP},
                   {0x0C, 26, MESSAGE_ID_DOWNLOADER_ARGS},
                   {0x0C, 27, MESSAGE_ID_DOWNLOADER_ARGS}};
    for (const auto& c : refused) {
        framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::HeaderHex(0, c.typeByte, c.id)));
        SCEPTlv parsed(rc, received.get(), c.expected);
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER) << int(c.typeByte) << "/" << int(c.id);
    }
}

TEST(SCEPTlv, EnrollmentDataRequestAndReply)
{
    // The agent's information request: kind 2, what 1, profile, gateway.
    const std::string payload =
        "80010002"
        "80030001"
        "00040002"
        "7000"
        "00050003"
        "677700";
    framebytes::ReceivedFrame received(
        framebytes::Hex(msgbytes::HeaderHex(static_cast<unsigned int>(payload.size() / 2), 0x0C, 27,
                                            0xFFFFFFFFFFFFFFFFULL, 4, 5) +
                        payload));
    long rc = -1;
    SCEPTlv request(rc, received.get(), MESSAGE_ID_SCEP);
    ASSERT_EQ(rc, 0);
    // Starting from 0 makes sure the value compared below was written by the getter.
    SCEP_TLV_TYPE kind = static_cast<SCEP_TLV_TYPE>(0);
    EXPECT_EQ(request.GetMessageType(kind), 0);
    EXPECT_EQ(kind, SCEP_TLV_TYPE_INFO_REQUEST);
    SCEP_INFO_REQUEST_TYPE what = static_cast<SCEP_INFO_REQUEST_TYPE>(0);
    EXPECT_EQ(request.GetInfoRequestType(what), 0);
    EXPECT_EQ(what, SCEP_INFO_REQUEST_ENROLLMENT_DATA);
    std::string text;
    EXPECT_EQ(request.GetProfileName(text), 0);
    EXPECT_EQ(text, "p");
    EXPECT_EQ(request.GetSGHost(text), 0);
    EXPECT_EQ(text, "gw");

    SCEPTlv reply(rc, MESSAGE_ID_SCEP, request);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(reply.SetMessageType(SCEP_TLV_TYPE_INFO_REQUEST), 0);
    ASSERT_EQ(reply.SetMessageStatus(-2), 0);
    // The name is binary, so its trailing zero is data: the length is 2 and nothing is appended.
    // The password text set next gains a terminator, so "pw" takes 3 bytes.
    ASSERT_EQ(reply.SetDistName({0x30, 0x00}), 0);
    ASSERT_EQ(reply.SetCAPass("pw"), 0);
    ASSERT_EQ(reply.SetCertExpiry(30), 0);
    ASSERT_EQ(reply.SetCertAccessControl(-1), 0);
    const std::string hex = msgbytes::FrameHexOf(reply);
    // Attributes appear in the order of the setter calls. The status and the expiry are 8-byte
    // little-endian numbers and the access control is 4 bytes, so -2 becomes FE followed by seven
    // FF, and 30 becomes 1E followed by seven zeros.
    const std::string replyPayload =
        "80010002"
        "00020008"
        "FEFFFFFFFFFFFFFF"
        "00070002"
        "3000"
        "00080003"
        "707700"
        "000C0008"
        "1E00000000000000"
        "000D0004"
        "FFFFFFFF";
    EXPECT_EQ(hex, msgbytes::HeaderHex(static_cast<unsigned int>(replyPayload.size() / 2), 0x8C, 27,
                                       0xFFFFFFFFFFFFFFFFULL, 4, 5) +
                       replyPayload);

    framebytes::ReceivedFrame back(framebytes::Hex(hex));
    SCEPTlv parsed(rc, back.get(), MESSAGE_ID_SCEP);
    ASSERT_EQ(rc, 0);
    // Reading back -2 and -1 shows that the sign survives the trip through unsigned bytes.
    long status = 0;
    EXPECT_EQ(parsed.GetMessageStatus(status), 0);
    EXPECT_EQ(status, -2);
    std::vector<unsigned char> dn;
    EXPECT_EQ(parsed.GetDistName(dn), 0);
    EXPECT_EQ(dn, (std::vector<unsigned char>{0x30, 0x00}));
    long days = 0;
    EXPECT_EQ(parsed.GetCertExpiry(days), 0);
    EXPECT_EQ(days, 30);
    int access = 0;
    EXPECT_EQ(parsed.GetCertAccessControl(access), 0);
    EXPECT_EQ(access, -1);
}

TEST(SCEPTlv, AbsentBasicValuesAreLoggedAndLeaveTheOutput)
{
    ScopedLogCapture capture;
    long rc = -1;
    SCEPTlv message(rc, MESSAGE_ID_SCEP);
    ASSERT_EQ(rc, 0);
    // The output starts at a value other than the zero default, so an overwrite on failure would
    // show. Callers may thus preset a fallback for these two getters.
    SCEP_TLV_TYPE kind = SCEP_TLV_TYPE_DELETE_CERT;
    EXPECT_EQ(message.GetMessageType(kind), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(kind, SCEP_TLV_TYPE_DELETE_CERT);
    SCEP_NOTIFICATION_TYPE note = SCEP_NOTIFICATION_DISCONNECT;
    EXPECT_EQ(message.GetNotificationID(note), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(note, SCEP_NOTIFICATION_DISCONNECT);
    EXPECT_TRUE(capture.logger().Contains("CIPCTLV::GetInfoByType"));
}

TEST(SCEPTlv, ByteValuesEmptyOversizedAndAbsent)
{
    long rc = -1;
    SCEPTlv message(rc, MESSAGE_ID_SCEP);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(message.SetDistName(std::vector<unsigned char>(65536, 1)), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(message.SetP12Data(std::vector<unsigned char>(65536, 1)), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    // A refused value leaves no attribute behind, so the payload checked next holds the empty name
    // alone.
    EXPECT_EQ(message.GetAttributeCount(), 0u);

    // An empty byte value is legal and is sent as a header with length 0. Reading it succeeds and
    // clears the vector, which differs from an absent attribute, where the call fails.
    ASSERT_EQ(message.SetDistName({}), 0);
    EXPECT_EQ(msgbytes::PayloadHex(message), "00070000");
    std::vector<unsigned char> dn = {9, 9};
    EXPECT_EQ(message.GetDistName(dn), 0);
    EXPECT_TRUE(dn.empty());

    std::vector<unsigned char> p12 = {9};
    ScopedLogCapture capture;
    EXPECT_EQ(message.GetP12Data(p12), TLV_ERROR_NO_ATTRIBUTE);
    // Unlike the basic getters, this one clears its output when the attribute is missing.
    EXPECT_TRUE(p12.empty());

    // 300 is 0x012C, so both bytes of the length field are in use.
    const std::vector<unsigned char> blob(300, 0x5A);
    ASSERT_EQ(message.SetP12Data(blob), 0);
    ASSERT_EQ(message.SetP12Cookie("c"), 0);
    ASSERT_EQ(message.SetCertThumbprint("AB"), 0);
    framebytes::ReceivedFrame back(framebytes::Hex(msgbytes::FrameHexOf(message)));
    SCEPTlv parsed(rc, back.get(), MESSAGE_ID_SCEP);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(parsed.GetP12Data(p12), 0);
    EXPECT_EQ(p12, blob);
    std::string text;
    EXPECT_EQ(parsed.GetP12Cookie(text), 0);
    EXPECT_EQ(text, "c");
    EXPECT_EQ(parsed.GetCertThumbprint(text), 0);
    EXPECT_EQ(text, "AB");
}
