/*
 * Checks the attribute list and its single attributes: the exact bytes they serialise to, what
 * parsing accepts and refuses, lookups by index and by type, and the wiping of values on release.
 * An attribute starts with a 4-byte big-endian header; with bit 15 of the type set, the second
 * half of the header is the value itself, otherwise it is the length of the value bytes that
 * follow. Most tests go through SerialiseHex and ParseHex, so expectations can be written as hex
 * text. Lengths passed by reference carry the room in and the real size out, and a failed parse
 * leaves the list empty. The wipe tests register memory with the probe before the release and ask
 * for the outcome afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/TLV/SingleTLV.h"
#include "Common/TLV/TLV.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/FrameBytes.h"
#include "support/FreedBytesProbe.h"

// Wipe checks of this test program (attribute values, frames, messages).
FREED_BYTES_PROBE_DEFINE_OPERATORS()

namespace {

// Uses the two-step protocol of GetTLV: a null buffer with size 0 asks for the size, and a second
// call fills a buffer of that size. The first call returns 0 just when there is nothing to write,
// so an empty list yields an empty string.
std::string SerialiseHex(const CTLV& list)
{
    unsigned int size = 0;
    long rc = list.GetTLV(nullptr, size);
    if (rc == 0) {
        return "";
    }
    EXPECT_EQ(rc, TLV_ERROR_INSUFFICIENT_BUFFER);
    std::vector<unsigned char> bytes(size);
    EXPECT_EQ(list.GetTLV(bytes.data(), size), 0);
    EXPECT_EQ(size, bytes.size());
    return hextext::ToHex(bytes);
}

// The copy is freed when this returns, so whatever a caller reads from the list afterwards must
// come from memory the list keeps itself.
long ParseHex(CTLV& list, const std::string& hex)
{
    std::vector<unsigned char> bytes = framebytes::Hex(hex);
    // An exact-size heap copy: the sanitizer build catches any read past it.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size() ? bytes.size() : 1]);
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    // SetTLV still receives a non-null pointer with length 0, which empties the list.
    if (!bytes.empty()) {
        memcpy(exact.get(), bytes.data(), bytes.size());
    }
    return list.SetTLV(exact.get(), static_cast<unsigned int>(bytes.size()));
}

// The trailing zero byte belongs to the value: code that treated values as C strings would store
// two bytes instead of three.
const unsigned char kABNul[] = {0x61, 0x62, 0x00};

}  // namespace

TEST(TLV, EmptyListSerialisesToNothing)
{
    CTLV list;
    unsigned int size = 0;
    EXPECT_EQ(list.GetTLV(nullptr, size), 0);
    EXPECT_EQ(size, 0u);
}

TEST(TLV, BasicValueHasBit15SetAndValueInLengthField)
{
    CTLV list;
    ASSERT_EQ(list.AddAttribute(3, 0x1234), 0);
    // 0x8000 | 3 gives the type field 8003, and 1234 takes the place of a length; no value bytes
    // follow.
    EXPECT_EQ(SerialiseHex(list), "80031234");

    CTLV back;
    ASSERT_EQ(ParseHex(back, "80031234"), 0);
    ASSERT_EQ(back.GetAttributeCount(), 1u);
    EXPECT_TRUE(back.IsBasicValue(0));
    unsigned short type = 0, value = 0;
    EXPECT_EQ(back.GetAttribute(0, type, value), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(value, 0x1234);
}

TEST(TLV, LengthFormIsBigEndianTypeAndLength)
{
    CTLV list;
    ASSERT_EQ(list.AddAttribute(2, 3, kABNul), 0);
    ASSERT_EQ(list.AddAttribute(0x0102, 0, nullptr), 0);
    ASSERT_EQ(list.AddAttribute(0x7FFF, 0xFFFF), 0);
    // A zero-length value is a bare header. The last attribute is the largest basic one: 0x7FFF
    // with bit 15 set becomes FFFF, followed by the value FFFF.
    EXPECT_EQ(SerialiseHex(list),
              "00020003616200"
              "01020000"
              "FFFFFFFF");
}

TEST(TLV, CopyIsByteIdentical)
{
    CTLV list;
    // The mix covers a basic value, a value with bytes, a repeated type and an empty value, so a
    // copy that lost order, form or duplicates would serialise differently.
    list.AddAttribute(9, 0xBEEF);
    list.AddAttribute(4, 3, kABNul);
    list.AddAttribute(4, 0, nullptr);
    CTLV copy;
    copy.AddAttribute(1, 1);  // replaced by the copy
    ASSERT_EQ(copy.SetTLV(list), 0);
    EXPECT_EQ(SerialiseHex(copy), SerialiseHex(list));
    EXPECT_TRUE(copy.IsBasicValue(0));

    // Copying an empty list is a success that drops the old contents, not a call without effect.
    CTLV empty;
    ASSERT_EQ(copy.SetTLV(empty), 0);
    EXPECT_EQ(copy.GetAttributeCount(), 0u);
}

// Values of every short length, side by side, each built, serialised,
// parsed and read back in both forms: a copy that is off by a byte at some
// length shows as a neighbour's byte in the wrong place.
TEST(TLV, ValuesOfEveryShortLengthSurviveARoundTrip)
{
    CTLV built;
    std::vector<std::vector<unsigned char>> values;
    for (unsigned int length = 0; length <= 40; ++length) {
        std::vector<unsigned char> value(length);
        for (unsigned int i = 0; i < length; ++i) {
            // The pattern depends on length and position: length 3 holds 31 32 33 and length 4
            // starts with 41, so bytes taken from a neighbouring value stand out.
            value[i] = static_cast<unsigned char>(length * 16 + i + 1);
        }
        // The attributes share type 7 and are added by rising length, so the occurrence number in
        // the lookups below equals the value's length.
        ASSERT_EQ(built.AddAttribute(7, static_cast<unsigned short>(length), value.data()), 0);
        values.push_back(value);
    }
    std::vector<unsigned char> bytes = framebytes::Hex(SerialiseHex(built));
    CTLV parsed;
    ASSERT_EQ(parsed.SetTLV(bytes.data(), static_cast<unsigned int>(bytes.size())), 0);
    for (const CTLV* list : {&built, &parsed}) {
        for (unsigned int length = 0; length <= 40; ++length) {
            // Eight bytes more than the longest value, so that room[length] is still inside the
            // array at length 40 and can serve as the guard byte.
            unsigned char room[48];
            memset(room, 0xEE, sizeof(room));
            unsigned int size = sizeof(room);
            ASSERT_EQ(list->GetInfoByType(7, room, size, length), 0) << length;
            ASSERT_EQ(size, length);
            EXPECT_EQ(std::vector<unsigned char>(room, room + length), values[length]) << length;
            EXPECT_EQ(room[length], 0xEE) << "written past the value of length " << length;
            const unsigned char* pointer = nullptr;
            ASSERT_EQ(list->GetInfoByType(7, pointer, size, length), 0);
            EXPECT_EQ(std::vector<unsigned char>(pointer, pointer + size), values[length]) << length;
        }
    }
    EXPECT_EQ(SerialiseHex(parsed), SerialiseHex(built));
}

TEST(TLV, LargestValueParsesAndSerialises)
{
    // A header plus the longest value the 16-bit length field can express, 65539 bytes in all; a
    // total kept in 16 bits would wrap.
    std::vector<unsigned char> bytes(4 + 0xFFFF, 'v');
    bytes[0] = 0x00;
    bytes[1] = 0x07;
    bytes[2] = 0xFF;
    bytes[3] = 0xFF;
    CTLV list;
    ASSERT_EQ(list.SetTLV(bytes.data(), static_cast<unsigned int>(bytes.size())), 0);
    unsigned int length = 0;
    EXPECT_EQ(list.GetInfoByType(7, static_cast<unsigned char*>(nullptr), length, 0),
              TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 0xFFFFu);
    std::vector<unsigned char> out(bytes.size());
    unsigned int size = static_cast<unsigned int>(out.size());
    ASSERT_EQ(list.GetTLV(out.data(), size), 0);
    EXPECT_EQ(out, bytes);
}

// The name becomes part of the generated test name, so it must be unique and limited to letters,
// digits and underscores. The hex text may contain spaces for readability.
struct MalformedCase {
    const char* name;
    const char* hex;
    long expected;
};

class MalformedList : public ::testing::TestWithParam<MalformedCase> {};

// No partial list survives: the list holds something before and nothing after.
TEST_P(MalformedList, RefusedAndEmptied)
{
    CTLV list;
    // Without an earlier attribute, a parse that failed but kept the old contents would look the
    // same as one that emptied the list.
    list.AddAttribute(1, 1);
    EXPECT_EQ(ParseHex(list, GetParam().hex), GetParam().expected);
    EXPECT_EQ(list.GetAttributeCount(), 0u);
    unsigned int size = 0;
    EXPECT_EQ(list.GetTLV(nullptr, size), 0);
    // Neither the earlier attribute nor those parsed before the fault are
    // found by type, and a later parse is read afresh.
    unsigned short value = 0;
    // Type 1 was added above, and types 2 and 3 occur as good attributes ahead of the fault in
    // some cases.
    for (unsigned int type = 1; type <= 3; ++type) {
        EXPECT_EQ(list.GetInfoByType(type, value, 0), TLV_ERROR_NO_ATTRIBUTE) << "type " << type;
    }
    ASSERT_EQ(ParseHex(list, "80020007"), 0);
    EXPECT_EQ(list.GetInfoByType(2, value, 0), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(list.GetInfoByType(3, value, 0), TLV_ERROR_NO_ATTRIBUTE);
}

// The two errors separate where the input ends. With one to three bytes left there is no whole
// header, which gives INSUFFICIENT_BUFFER; with a whole header whose length exceeds the remaining
// bytes it is UNEXPECTED. In 00010005 6162, for example, 5 bytes are claimed and 2 are present.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedList,
    ::testing::Values(MalformedCase{"ValuePastTheEnd", "00010005 6162", TLV_ERROR_UNEXPECTED},
                      MalformedCase{"ValuePastTheEndAfterGoodOnes", "80031234 00020003 616200 00010005 6162",
                                    TLV_ERROR_UNEXPECTED},
                      MalformedCase{"TruncatedByOne", "00020003 6162", TLV_ERROR_UNEXPECTED},
                      MalformedCase{"OneStrayByte", "80031234 00", TLV_ERROR_INSUFFICIENT_BUFFER},
                      MalformedCase{"TwoStrayBytes", "80031234 0002", TLV_ERROR_INSUFFICIENT_BUFFER},
                      MalformedCase{"ThreeStrayBytes", "00020000 800300", TLV_ERROR_INSUFFICIENT_BUFFER},
                      MalformedCase{"HeaderOnlyClaimsMax", "0001FFFF", TLV_ERROR_UNEXPECTED}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(TLV, NullBufferKeepsContentsZeroBytesEmpty)
{
    CTLV list;
    list.AddAttribute(1, 1);
    // The null pointer is refused before the old contents are dropped, unlike a malformed buffer,
    // which costs the list its contents.
    EXPECT_EQ(list.SetTLV(nullptr, 4), TLV_ERROR_INVALID_BUFFER);
    EXPECT_EQ(list.GetAttributeCount(), 1u);
    unsigned char dummy = 0;
    EXPECT_EQ(list.SetTLV(&dummy, 0), 0);
    EXPECT_EQ(list.GetAttributeCount(), 0u);
}

TEST(TLV, OccurrencesAreCountedPerType)
{
    CTLV list;
    const unsigned char first[] = {'1'}, second[] = {'2', '2'};
    list.AddAttribute(5, 1, first);
    list.AddAttribute(6, 0x66);
    list.AddAttribute(5, 2, second);

    unsigned char buffer[8] = {};
    unsigned int length = sizeof(buffer);
    // Occurrences count from 0 within one type, so occurrence 1 of type 5 is the third attribute;
    // the type 6 between them does not count.
    ASSERT_EQ(list.GetInfoByType(5, buffer, length, 1), 0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), "22");

    // 77 is a marker: a lookup that finds nothing must leave the caller's length untouched.
    length = 77;
    EXPECT_EQ(list.GetInfoByType(5, buffer, length, 2), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(length, 77u);
    // A type above 16 bits matches nothing, not its low half.
    EXPECT_EQ(list.GetInfoByType(0x10005, buffer, length, 0), TLV_ERROR_NO_ATTRIBUTE);

    // This overload hands out the address of the list's own bytes instead of copying, so the
    // pointer is good only while the list keeps that value.
    const unsigned char* pointer = nullptr;
    ASSERT_EQ(list.GetInfoByType(5, pointer, length, 0), 0);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(pointer[0], '1');

    unsigned short value = 0;
    ASSERT_EQ(list.GetInfoByType(6, value, 0), 0);
    EXPECT_EQ(value, 0x66);
}

// Lookups by type and occurrence remember their last match; whatever order
// they come in, and whatever the list went through since, they answer as a
// walk from the head would.
TEST(TLV, OccurrenceLookupsMatchAWalkFromTheHead)
{
    // Each attribute's basic value is its index, so a lookup shows where it landed.
    auto expectedIndex = [](const CTLV& list, unsigned int type, unsigned int occurrence) -> int {
        unsigned int seen = 0;
        for (unsigned int i = 0; i < list.GetAttributeCount(); ++i) {
            unsigned short found = 0;
            list.GetType(i, found);
            // The counter moves only on a matching type, because && stops before it otherwise. For
            // types 1 2 1 1 3 2 1, occurrence 2 of type 1 is index 3.
            if (found == type && seen++ == occurrence) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    auto check = [&](const CTLV& list, unsigned int type, unsigned int occurrence) {
        // The start value is no index used here, so a lookup that reported success without storing
        // a value would fail the comparison.
        unsigned short value = 0xFFFF;
        long rc = list.GetInfoByType(type, value, occurrence);
        int index = expectedIndex(list, type, occurrence);
        if (index < 0) {
            EXPECT_EQ(rc, TLV_ERROR_NO_ATTRIBUTE) << "type " << type << " occurrence " << occurrence;
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(value, index) << "type " << type << " occurrence " << occurrence;
        }
    };
    auto fill = [](CTLV& list, const std::vector<unsigned short>& types) {
        for (unsigned short type : types) {
            // The count is taken before the add and so equals the new attribute's index, also when
            // a list that already has entries is extended.
            list.AddAttribute(type, static_cast<unsigned short>(list.GetAttributeCount()));
        }
    };

    CTLV list;
    fill(list, {1, 2, 1, 1, 3, 2, 1});
    // The order steps forward, skips ahead, goes back, switches type and asks for missing
    // occurrences, such as a fifth type 1 where there are four. A remembered match has to be
    // dropped or resumed correctly in each of these moves.
    const unsigned int order[][2] = {{1, 0}, {1, 1}, {1, 3}, {1, 2}, {2, 1},
                                     {1, 3}, {1, 4}, {1, 0}, {3, 0}, {2, 2}};
    for (const auto& lookup : order) {
        check(list, lookup[0], lookup[1]);
    }
    // Appends after a match, and a lookup that resumes across them.
    check(list, 1, 3);
    // The appended attributes land at indexes 7 and 8. Occurrence 4 of type 1, missing a moment
    // ago, must now be found at 8, and occurrence 2 of type 2 at 7.
    fill(list, {2, 1});
    check(list, 1, 4);
    check(list, 2, 2);

    // A replaced list forgets the old matches.
    CTLV other;
    // Type 1 now sits at 0, 1 and 3, and type 3 is gone. A match remembered from the old list
    // would give a wrong index or find occurrences that no longer exist.
    fill(other, {1, 1, 2, 1});
    ASSERT_EQ(list.SetTLV(other), 0);
    for (unsigned int occurrence = 0; occurrence < 5; ++occurrence) {
        check(list, 1, occurrence);
    }
    check(list, 1, 4);
    check(list, 2, 0);
    check(list, 3, 0);
    list.Clear();
    check(list, 1, 0);
    check(list, 2, 0);
    // Types 1 and 4 return at new places after the clear, so type 1 must be found at index 1, not
    // at 0 where it was before.
    fill(list, {4, 1});
    check(list, 1, 0);
    check(list, 1, 1);
    check(list, 4, 0);
}

TEST(TLV, SizeQueryAndTooSmallRoom)
{
    CTLV list;
    const unsigned char five[] = {1, 2, 3, 4, 5};
    list.AddAttribute(8, 5, five);
    unsigned char buffer[2] = {0xEE, 0xEE};
    unsigned int length = 2;
    // Too little room copies nothing, not even the part that would fit, and reports the full
    // length so that the caller can retry.
    EXPECT_EQ(list.GetInfoByType(8, buffer, length, 0), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(buffer[0], 0xEE);

    length = 0;
    EXPECT_EQ(list.GetInfoByType(8, static_cast<unsigned char*>(nullptr), length, 0),
              TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 5u);

    unsigned char whole[3] = {};
    unsigned int room = 3;
    EXPECT_EQ(list.GetTLV(whole, room), TLV_ERROR_INSUFFICIENT_BUFFER);
    // The size reported is that of the serialised list, 4 header bytes and 5 value bytes, not the
    // value alone.
    EXPECT_EQ(room, 9u);
}

TEST(TLV, NullBufferWithLengthIsBadParameterAndLogged)
{
    // The capture has to exist before the failing call, or the message would go elsewhere.
    ScopedLogCapture cap;
    CTLV list;
    list.AddAttribute(1, 1);
    // A null buffer is a size query only together with size 0; with a claimed size of 10 it is a
    // caller's error.
    unsigned int size = 10;
    EXPECT_EQ(list.GetTLV(nullptr, size), TLV_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(cap.logger().Contains("NULL buffer passed with non-zero buffer length"));
}

TEST(TLV, EmptyValueIsPresent)
{
    CTLV list;
    list.AddAttribute(4, 0, nullptr);
    EXPECT_TRUE(list.HasAttribute(4));
    unsigned char buffer[1] = {0xEE};
    unsigned int length = 1;
    EXPECT_EQ(list.GetInfoByType(4, buffer, length, 0), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], 0xEE);
    length = 0;
    // Even the size query succeeds here, since zero bytes fit into zero room. The result therefore
    // tells an empty value from a missing one, which gives NO_ATTRIBUTE.
    EXPECT_EQ(list.GetInfoByType(4, static_cast<unsigned char*>(nullptr), length, 0), 0);
}

TEST(TLV, BasicAndLengthFormReadsDoNotMix)
{
    CTLV list;
    list.AddAttribute(3, 7);
    list.AddAttribute(4, 3, kABNul);
    // HasAttribute answers for the length form alone: type 3 is in the list, but as a basic value.
    EXPECT_FALSE(list.HasAttribute(3));
    EXPECT_TRUE(list.HasAttribute(4));

    unsigned short type = 0, value = 0, length = 3;
    unsigned char buffer[3];
    EXPECT_EQ(list.GetAttribute(0, type, length, buffer), TLV_ERROR_NOT_TLV_FIELD);
    EXPECT_EQ(list.GetAttribute(1, type, value), TLV_ERROR_NOT_TV_FIELD);
    EXPECT_EQ(list.GetAttribute(2, type, value), TLV_ERROR_NO_MORE_DATA);
}

TEST(TLV, IsValidHandleAnswersTrueBeyondTheEnd)
{
    CTLV list;
    EXPECT_TRUE(list.IsValidHandle(0));
    list.AddAttribute(1, 1);
    EXPECT_FALSE(list.IsValidHandle(0));
    EXPECT_TRUE(list.IsValidHandle(1));
    EXPECT_FALSE(list.IsBasicValue(1));
}

TEST(TLV, RefusedAddsLeaveTheListAlone)
{
    CTLV list;
    // A null value is accepted only with length 0, as the empty values in the tests above rely on.
    EXPECT_EQ(list.AddAttribute(2, 3, nullptr), TLV_ERROR_INVALID_BUFFER);
    // A type above 15 bits would read back as another attribute.
    EXPECT_EQ(list.AddAttribute(0x8002, 3, kABNul), TLV_ERROR_INVALID_TYPE);
    // Bit 15 marks the basic form on the wire, so it cannot be part of a type. Had 0x8002 with
    // length 3 been written, it would read back as basic type 2 with value 3, and the value bytes
    // would be taken for the next header.
    EXPECT_EQ(list.AddAttribute(0x8003, 1), TLV_ERROR_INVALID_TYPE);
    EXPECT_EQ(list.GetAttributeCount(), 0u);
}

TEST(TLV, WalkingTheList)
{
    CTLV list;
    list.AddAttribute(1, 0x11);
    list.AddAttribute(2, 3, kABNul);
    list.AddAttribute(3, 0x33);

    std::vector<std::string> seen;
    unsigned int index = 0;
    long rc = 0;
    // NO_MORE_DATA arrives together with the last attribute, not one call after it. The loop must
    // therefore use the attribute before it tests rc; a plain while (rc == 0) around the handling
    // would lose type 3.
    do {
        bool basic = false;
        // The length is the room on entry and the value's size on return, so it has to be set
        // again for each call.
        unsigned short type = 0, value = 0, length = 8;
        unsigned char buffer[8] = {};
        rc = list.GetNextAttribute(index, basic, type, value, length, buffer);
        ASSERT_TRUE(rc == 0 || rc == TLV_ERROR_NO_MORE_DATA) << std::hex << rc;
        seen.push_back(std::to_string(type) +
                       (basic ? ":" + std::to_string(value) : "=" + std::to_string(length)));
    } while (rc == 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"1:17", "2=3", "3:51"}));
    EXPECT_EQ(index, 3u);

    // A failed read leaves the index where it was.
    unsigned short type = 0, value = 0;
    index = 1;
    EXPECT_EQ(list.GetNextAttribute(index, type, value), TLV_ERROR_NOT_TV_FIELD);
    EXPECT_EQ(index, 1u);

    // NextTLV moves first and then reports the type at the new place: from index 0 it yields type
    // 2, at index 1. Starting at 0 thus passes over the first attribute.
    index = 0;
    EXPECT_EQ(list.NextTLV(index, type), 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(list.NextTLV(index), 0);
    EXPECT_EQ(list.NextTLV(index), TLV_ERROR_NO_MORE_DATA);

    CSingleTLV* attribute = nullptr;
    ASSERT_EQ(list.GetSingleTLVByType(3, &attribute), 0);
    EXPECT_TRUE(attribute->IsBasicValue());
    // Here 3 is an index, one past the last attribute, while in the call above it is a type.
    EXPECT_EQ(list.GetSingleTLV(3, &attribute), TLV_ERROR_NO_MORE_DATA);
}

TEST(SingleTLV, ParsesOneAttributeAndReportsWhatItConsumed)
{
    std::vector<unsigned char> bytes = framebytes::Hex("00020003 616200 FFFF");
    CSingleTLV attribute;
    // On entry the length is the 9 bytes available, on return the 7 consumed: header plus three
    // value bytes. A caller can step on by that amount, and the two trailing bytes stay unread.
    unsigned int length = static_cast<unsigned int>(bytes.size());
    ASSERT_EQ(attribute.SetBuffer(bytes.data(), length), 0);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(attribute.GetSize(), 7u);

    unsigned char out[7];
    unsigned int room = 6;
    EXPECT_EQ(attribute.GetBuffer(out, room), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(room, 7u);
    // The room was set to 7 by the refused call, so the retry needs no further size query.
    ASSERT_EQ(attribute.GetBuffer(out, room), 0);
    EXPECT_EQ(hextext::ToHex(out, room), "00020003616200");

    // Three bytes cannot hold a header. No bytes at all is a different error, INVALID_BUFFER,
    // although the pointer is valid.
    length = 3;
    EXPECT_EQ(attribute.SetBuffer(bytes.data(), length), TLV_ERROR_INSUFFICIENT_BUFFER);
    length = 0;
    EXPECT_EQ(attribute.SetBuffer(bytes.data(), length), TLV_ERROR_INVALID_BUFFER);
}

TEST(SingleTLV, ValueIsWipedOnClearResetAndDestruction)
{
    const unsigned char secret[] = {'p', 'a', 's', 's'};
    unsigned short type = 0, length = 0;
    const unsigned char* stored = nullptr;

    CSingleTLV attribute;
    ASSERT_EQ(attribute.SetAttribute(1, 4, secret), 0);
    ASSERT_EQ(attribute.GetAttribute(type, length, &stored), 0);
    // The address must be registered while the value is still alive; after the release the test
    // does not read through the pointer but asks the probe.
    freedprobe::Watch(stored, 4);
    attribute.Clear();
    EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::Wiped);

    ASSERT_EQ(attribute.SetAttribute(1, 4, secret), 0);
    attribute.GetAttribute(type, length, &stored);
    freedprobe::Watch(stored, 4);
    ASSERT_EQ(attribute.SetAttribute(1, 7), 0);  // re-set as a basic value
    EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::Wiped);

    // A list's values are wiped before the store's blocks are released,
    // when the list is cleared and when it is destroyed: a short value in
    // the first block and one that outgrows it.
    const std::vector<unsigned char> big(2000, 's');
    // Both values are tried with both ways of release, on a fresh list per row because a list is
    // used up by its release.
    const struct {
        unsigned short type;
        bool destroy;
    } releases[] = {{2, false}, {3, false}, {2, true}, {3, true}};
    for (const auto& release : releases) {
        std::unique_ptr<CTLV> list(new CTLV());
        list->AddAttribute(2, 4, secret);
        list->AddAttribute(3, static_cast<unsigned short>(big.size()), big.data());
        unsigned int size = 0;
        const unsigned char* value = nullptr;
        ASSERT_EQ(list->GetInfoByType(release.type, value, size, 0), 0);
        freedprobe::Watch(value, size);
        if (release.destroy) {
            list.reset();
        } else {
            list->Clear();
        }
        EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::Wiped)
            << "type " << release.type << (release.destroy ? ", destroyed" : ", cleared");
    }

    // A parsed list keeps one copy of the parsed bytes, its values pointing
    // into it (the first value right after the first header), wiped whole
    // when the list is re-parsed.
    std::vector<unsigned char> bytes = framebytes::Hex("0002 0004 70617373 8003 0007 0005 0003 736563");
    CTLV parsed;
    ASSERT_EQ(parsed.SetTLV(bytes.data(), static_cast<unsigned int>(bytes.size())), 0);
    unsigned int size = 0;
    const unsigned char* pointer = nullptr;
    ASSERT_EQ(parsed.GetInfoByType(2, pointer, size, 0), 0);
    // Going back by one header from the first value gives the start of the list's copy, so the
    // whole block is watched.
    freedprobe::Watch(pointer - CSingleTLV::HEADER_SIZE, bytes.size());
    // Four bytes are just the first header, which claims 4 value bytes that are not there. The
    // parse fails and empties the list, so the wipe is checked on the error path too.
    ASSERT_EQ(parsed.SetTLV(bytes.data(), 4), TLV_ERROR_UNEXPECTED);
    EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::Wiped);

    // 0x07D0 is 2000, the size of the big value, which repeats the check with a copy of 2004
    // bytes.
    std::vector<unsigned char> large = framebytes::Hex("0002 07D0");
    large.insert(large.end(), big.begin(), big.end());
    ASSERT_EQ(parsed.SetTLV(large.data(), static_cast<unsigned int>(large.size())), 0);
    ASSERT_EQ(parsed.GetInfoByType(2, pointer, size, 0), 0);
    freedprobe::Watch(pointer - CSingleTLV::HEADER_SIZE, large.size());
    ASSERT_EQ(parsed.SetTLV(bytes.data(), 4), TLV_ERROR_UNEXPECTED);
    EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::Wiped);
}

// The probe itself must see a release that was not wiped, or the wipe
// tests above prove nothing.
TEST(FreedBytesProbe, SeesAnUnwipedRelease)
{
    // The block is freed with its contents 1 2 3 4 still in place, so NotWiped is the one correct
    // answer.
    unsigned char* block = new unsigned char[4]{1, 2, 3, 4};
    freedprobe::Watch(block, 4);
    delete[] block;
    EXPECT_EQ(freedprobe::Result(), freedprobe::Outcome::NotWiped);
}
