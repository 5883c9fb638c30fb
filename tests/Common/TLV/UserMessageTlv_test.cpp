/*
 * Checks the user-message TLV against exact payload bytes, both as this class builds it and as the
 * agent sends it. An attribute whose type word has the top bit set carries its two-byte value in
 * place; otherwise the second word is the length of the data that follows. Repeated attributes
 * form lists, and the getters pick an entry by a zero-based index. Parsing accepts just one pair
 * of type and id.
 */
#include <gtest/gtest.h>

#include <string>

#include "Common/TLV/UserMessageTlv.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"

TEST(UserMessageTlv, TypeOutsideOneToSevenIsRefused)
{
    // 0 and 8 are the nearest values outside the range; 0xFFFF is the largest the 16-bit field can
    // hold.
    for (unsigned short type : {0, 8, 0xFFFF}) {
        long rc = -1;
        CUserMessageTlv message(rc, static_cast<USER_MESSAGE_TYPE>(type));
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER) << type;
    }
    long rc = -1;
    CUserMessageTlv message(rc, USER_MESSAGE_TERMINATE_ERROR);
    ASSERT_EQ(rc, 0);
    // TERMINATE_ERROR is 7, the upper end of the range. The payload is one in-place attribute:
    // type word 8001 (attribute 1), value 0007, four bytes in all, hence the 4 in the header.
    EXPECT_EQ(msgbytes::FrameHexOf(message), msgbytes::HeaderHex(4, 0x03, 0x05) + "80010007");
}

// Each AddMessage writes a pair, the text as attribute 5 and the translate flag as attribute 6.
// The pairs are matched by position, so their order must be kept.
TEST(UserMessageTlv, ListFormRoundTrip)
{
    long rc = -1;
    CUserMessageTlv message(rc, USER_MESSAGE_WARNING);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(message.AddMessage("Hi", true), 0);
    ASSERT_EQ(message.AddMessage("", false), 0);
    // The count is the agent's to add; the basic add of the base does it.
    ASSERT_EQ(message.AddAttribute(CUserMessageTlv::ATTR_MESSAGE_COUNT, static_cast<unsigned short>(2)), 0);
    // "Hi" has length 3 because the terminating zero counts; the empty text is therefore still
    // present, with length 1.
    EXPECT_EQ(msgbytes::PayloadHex(message),
              "80010002"
              "00050003"
              "486900"
              "80060001"
              "00050001"
              "00"
              "80060000"
              "80070002");

    framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::FrameHexOf(message)));
    CUserMessageTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    USER_MESSAGE_TYPE type = USER_MESSAGE_INFO;
    EXPECT_EQ(parsed.getMessageType(type), 0);
    EXPECT_EQ(type, USER_MESSAGE_WARNING);
    unsigned short count = 0;
    EXPECT_EQ(parsed.GetMessageCount(count), 0);
    EXPECT_EQ(count, 2);
    std::string text;
    bool translate = true;
    // The second entry is read before the first, so the lookup must work by index and not by
    // reading onwards from the last position.
    EXPECT_EQ(parsed.GetMessage(1, text, translate), 0);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(translate);
    EXPECT_EQ(parsed.GetMessage(0, text, translate), 0);
    EXPECT_EQ(text, "Hi");
    EXPECT_TRUE(translate);

    ScopedLogCapture capture;
    // With two messages, index 2 is the first past the end and is reported as a missing attribute.
    EXPECT_EQ(parsed.GetMessage(2, text, translate), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_TRUE(capture.logger().Contains("CIPCTLV::getStringValue"));
}

// Here the text is attribute 2, each argument is its own attribute 3, and the argument count is
// attribute 4. The text comes back with its placeholders unfilled.
TEST(UserMessageTlv, SingleFormWithArgumentsAsTheAgentSendsIt)
{
    const std::string payload =
        "80010003"  // information
        "00020007"
        "25732025642100"  // "%s %d!"
        "00030002"
        "6100"  // "a"
        "00030003"
        "343200"  // "42"
        "80040002";
    // Two hex digits make one byte, so the 64 digits of payload give a header length of 32.
    framebytes::ReceivedFrame received(framebytes::Hex(
        msgbytes::HeaderHex(static_cast<unsigned int>(payload.size() / 2), 0x03, 0x05) + payload));
    long rc = -1;
    CUserMessageTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    std::string text;
    EXPECT_EQ(parsed.getMessageText(text), 0);
    EXPECT_EQ(text, "%s %d!");
    unsigned short arguments = 0;
    EXPECT_EQ(parsed.getArgumentCount(arguments), 0);
    EXPECT_EQ(arguments, 2);
    EXPECT_EQ(parsed.getMessageArg(1, text), 0);
    EXPECT_EQ(text, "42");
    EXPECT_EQ(parsed.getMessageArg(2, text), TLV_ERROR_NO_ATTRIBUTE);
    // A recognisable value, to show that a failed read leaves the caller's variable alone.
    unsigned short count = 77;
    EXPECT_EQ(parsed.GetMessageCount(count), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(count, 77);
}

TEST(UserMessageTlv, FrameOfAnotherIdOrTypeIsRefused)
{
    // Each pair has one right half and one wrong half, so type and id are each shown to be checked
    // on their own.
    for (auto typeAndId : {std::make_pair(0x04, 0x05), std::make_pair(0x03, 0x08)}) {
        framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::HeaderHex(
            0, static_cast<unsigned char>(typeAndId.first), static_cast<unsigned char>(typeAndId.second))));
        long rc = -1;
        CUserMessageTlv parsed(rc, received.get());
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    }
}
