/*
 * Checks statistics reports both ways: a stats map written into a message, and a received message
 * merged into a map. Sending compares the whole frame as hex, while receiving builds a frame from
 * hex text and parses that. The parsing constructor reports a wrong message type or id through rc,
 * but a missing or malformed attribute 1 shows up later, as the result of GetStatisticsInfo, so
 * the tests check both results in that order.
 */
#include <gtest/gtest.h>

#include <string>

#include "Common/TLV/StatisticsTlv.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"

namespace {

// One 16-byte record: key, reserved, value (little-endian).
std::string Record(const char* keyLE, const char* valueLE)
{
    return std::string(keyLE) + "00000000" + valueLE;
}

// A received statistics report whose attribute 1 holds valueHex.
std::string ReportWith(const std::string& valueHex, unsigned char typeByte = 0x08, unsigned char id = 0x04)
{
    // Two hex digits make one byte, and the extra 4 is the attribute's own header: one 16-byte
    // record gives a body length of 20, an empty value gives 4.
    return msgbytes::HeaderHex(static_cast<unsigned int>(4 + valueHex.size() / 2), typeByte, id) +
           msgbytes::AttributeHex(1, valueHex);
}

}  // namespace

TEST(StatisticsTlv, ReportFrameIsByteExactAndMergesIntoAMap)
{
    long rc = -1;
    CExtensibleStats sent(rc);
    // Added out of order: the records go out ascending.
    sent.SetUserVisibleStat(7, 21, 0x0102030405060708ULL);
    sent.SetUserVisibleStat(2, 3, 5);

    CStatisticsTlv report(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(report.SetStatisticsInfo(sent), 0);
    const std::string hex = msgbytes::FrameHexOf(report);
    // The length 36 is a 4-byte attribute header plus two 16-byte records (0x20). Key 03000201
    // reads little-endian as 0x01020003, the entry (1, 2, 3) below; in the second key 21 appears
    // as 0x15.
    EXPECT_EQ(hex, msgbytes::HeaderHex(36, 0x08, 0x04) + "00010020" + Record("03000201", "0500000000000000") +
                       Record("15000701", "0807060504030201"));

    framebytes::ReceivedFrame received(framebytes::Hex(hex));
    CStatisticsTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    CExtensibleStats map(rc);
    map.SetUserVisibleStat(2, 3, 999);  // overwritten
    map.AddStat(9, 9, 9);  // kept
    ASSERT_EQ(parsed.GetStatisticsInfo(map), 0);
    EXPECT_EQ(map.getStat(1, 2, 3), 5u);
    EXPECT_EQ(map.getStat(1, 7, 21), 0x0102030405060708ULL);
    // Entries made with AddStat are looked up with a leading 0, those from SetUserVisibleStat with
    // 1.
    EXPECT_EQ(map.getStat(0, 9, 9), 9u);
}

TEST(StatisticsTlv, FullSixtyFourRecordReportIsRead)
{
    std::string records;
    for (int i = 0; i < 64; ++i) {
        // Eight hex digits and the terminating NUL. The counter fills the low key byte, so 63
        // gives 3F000701, read back below as (1, 7, 63).
        char key[9];
        snprintf(key, sizeof(key), "%02X000701", i);
        records += Record(key, "0100000000000000");
    }
    // 64 records are 1024 bytes, the accepted side of the size limit; the malformed cases below
    // refuse 65.
    framebytes::ReceivedFrame received(framebytes::Hex(ReportWith(records)));
    long rc = -1;
    CStatisticsTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    CExtensibleStats map(rc);
    ASSERT_EQ(parsed.GetStatisticsInfo(map), 0);
    EXPECT_EQ(map.getStat(1, 7, 63), 1u);
}

// Another attribute before it and a second attribute 1 after it: the first
// attribute 1 is the report.
TEST(StatisticsTlv, FirstReportAttributeIsReadAmongOthers)
{
    const std::string first = msgbytes::AttributeHex(1, Record("01000701", "0500000000000000"));
    const std::string second = msgbytes::AttributeHex(1, Record("02000701", "0600000000000000"));
    // The basic attribute takes 4 bytes, as its value sits in the header; the other two take 4 +
    // 16 each.
    framebytes::ReceivedFrame received(
        framebytes::Hex(msgbytes::HeaderHex(4 + 20 + 20, 0x08, 0x04) + "80020010" + first + second));
    long rc = -1;
    CStatisticsTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    CExtensibleStats map(rc);
    ASSERT_EQ(parsed.GetStatisticsInfo(map), 0);
    EXPECT_EQ(map.getStat(1, 7, 1), 5u);
    EXPECT_FALSE(map.ContainsStat(1, 7, 2));
}

TEST(StatisticsTlv, WrongIdOrTypeIsRefused)
{
    // The first and last rows pair a wrong type with the right id, the middle one the reverse, so
    // neither check can hide behind the other.
    struct Case {
        unsigned char typeByte, id;
    } cases[] = {{0x03, 0x04}, {0x08, 0x10}, {0x09, 0x04}};
    for (const Case& c : cases) {
        framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::HeaderHex(0, c.typeByte, c.id)));
        long rc = -1;
        CStatisticsTlv parsed(rc, received.get());
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER) << int(c.typeByte) << "/" << int(c.id);
    }
    // The response bit is not part of the type.
    framebytes::ReceivedFrame reply(framebytes::Hex(msgbytes::HeaderHex(0, 0x88, 0x04)));
    long rc = -1;
    CStatisticsTlv parsed(rc, reply.get());
    EXPECT_EQ(rc, 0);
}

TEST(StatisticsTlv, MalformedReportsLeaveTheMapAlone)
{
    ScopedLogCapture capture;
    struct Case {
        const char* what;
        std::string frameHex;
        long expected;
    } cases[] = {
        // 65 records: longer than any sender makes; refused by the read.
        {"1040 bytes", ReportWith(std::string(1040 * 2, '1')), TLV_ERROR_INSUFFICIENT_BUFFER},
        // Not a whole number of records.
        {"20 bytes", ReportWith(Record("01000701", "0100000000000000") + "AABBCCDD"),
         GLOBAL_ERROR_BAD_PARAMETER},
        {"no attribute 1", msgbytes::HeaderHex(4, 0x08, 0x04) + "00020000", TLV_ERROR_NO_ATTRIBUTE},
        // No records at all: nothing to merge, and no failure.
        {"empty", ReportWith(""), 0},
        // A basic value where the records belong.
        {"basic value", msgbytes::HeaderHex(4, 0x08, 0x04) + "80010010", TLV_ERROR_NOT_TLV_FIELD},
    };
    for (const Case& c : cases) {
        framebytes::ReceivedFrame received(framebytes::Hex(c.frameHex));
        long rc = -1;
        CStatisticsTlv parsed(rc, received.get());
        ASSERT_EQ(rc, 0) << c.what;
        CExtensibleStats map(rc);
        // Known content beforehand makes both a partial merge and a wrongly emptied map visible in
        // the serialised bytes.
        map.SetUserVisibleStat(7, 1, 42);
        EXPECT_EQ(parsed.GetStatisticsInfo(map), c.expected) << c.what;
        unsigned char* data = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(map.GetSerialized(data, length), 0);
        EXPECT_EQ(hextext::ToHex(data, length), Record("01000701", "2A00000000000000")) << c.what;
    }
    // Only the deserialising failure is logged by the message.
    EXPECT_TRUE(capture.logger().Contains("CExtensibleStats::DeSerialize"));
}

TEST(StatisticsTlv, MapTooLargeToSerialiseAddsNothing)
{
    ScopedLogCapture capture;
    long rc = -1;
    CExtensibleStats map(rc);
    // The bound is inclusive, so 65 entries go in, one record more than a full report holds.
    for (StatType t = 0; t <= 64; ++t) {
        map.AddStat(1, t, 1);
    }
    CStatisticsTlv report(rc);
    EXPECT_EQ(report.SetStatisticsInfo(map), GLOBAL_ERROR_BAD_PARAMETER);
    // A refused map must not leave an empty attribute 1 behind, which a receiver would read as a
    // report without records.
    EXPECT_EQ(report.GetAttributeCount(), 0u);
    EXPECT_TRUE(capture.logger().Contains("CExtensibleStats::GetSerialized"));
}
