/*
 * Checks how a bitmap is split into single-bit masks and how a map turns keys into texts. The two
 * meet in the iterator range: Translate takes a begin and end pair, so it accepts a vector of keys
 * as well as the set-bit iterators of a bitmap. The last test joins them, with each set bit's mask
 * serving as a lookup key.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/BitmapData.h"
#include "CommonCrypt/Certificates/TranslateFromMap.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"

TEST(BitmapData, SetBitsAreVisitedLowestFirstAndEndStandsAt32)
{
    struct Case {
        uint32_t bits;
        std::vector<uint32_t> masks;
    };
    const Case cases[] = {
        {0x0, {}},
        {0x1, {0x1}},
        {0x80000000u, {0x80000000u}},
        {0x80000001u, {0x1, 0x80000000u}},
        {0x1116, {0x2, 0x4, 0x10, 0x100, 0x1000}},
        {0xFFFFFFFFu, {}},
    };
    for (const Case& c : cases) {
        const CBitmapData<unsigned int> bitmap(c.bits);
        std::vector<uint32_t> seen;
        unsigned int lastPosition = 0;
        for (auto it = bitmap.setbit_begin(); it != bitmap.setbit_end(); ++it) {
            seen.push_back(*it);
            lastPosition = it.position();
        }
        std::vector<uint32_t> expected = c.masks;
        // The all-ones row leaves its masks empty in the table; its 32 expected values, 1 << 0 up
        // to 1 << 31, are built here.
        if (c.bits == 0xFFFFFFFFu) {
            for (unsigned int i = 0; i < 32; ++i) {
                expected.push_back(1u << i);
            }
            EXPECT_EQ(31u, lastPosition);
        }
        EXPECT_EQ(expected, seen) << std::hex << c.bits;
        EXPECT_EQ(32u, bitmap.setbit_end().position());
    }

    // A default-constructed bitmap must have no set bits, so its begin already equals its end.
    CBitmapData<unsigned int> reasons;
    EXPECT_TRUE(reasons.setbit_begin() == reasons.setbit_end());
    reasons |= 0x4;
    reasons |= 0x20000;
    EXPECT_EQ(0x20004u, reasons.Get());
    EXPECT_TRUE(reasons.IsSet(0x20000));
    EXPECT_FALSE(reasons.IsSet(0x2));
}

// Output follows the order of the keys passed in, not the map's own: 0x100, 0x2 gives "hundred",
// "two". A key without text makes the result an error, yet the keys after it are still translated.
TEST(TranslateFromMap, AppendsTextsInKeyOrderAndSkipsKeysWithoutText)
{
    std::map<unsigned int, std::string> table{{0x2, "two"}, {0x4, "four"}, {0x100, "hundred"}};
    const CTranslateFromMap<unsigned int, std::string> translator(table);
    // The translator holds a copy: later changes to the source do not reach it.
    table[0x1] = "one";

    struct Case {
        std::vector<unsigned int> keys;
        std::list<std::string> texts;
        long result;
    };
    const Case cases[] = {
        {{}, {}, 0},
        {{0x2, 0x100}, {"two", "hundred"}, 0},
        {{0x100, 0x2}, {"hundred", "two"}, 0},
        {{0x1, 0x4, 0x8, 0x100}, {"four", "hundred"}, GLOBAL_ERROR_BAD_PARAMETER},
        {{0x8}, {}, GLOBAL_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        ScopedLogCapture capture;
        // The entry already present shows that Translate appends and does not clear the list.
        std::list<std::string> out{"kept"};
        EXPECT_EQ(c.result, translator.Translate(c.keys.begin(), c.keys.end(), out));
        std::list<std::string> expected = c.texts;
        expected.push_front("kept");
        EXPECT_EQ(expected, out);
        EXPECT_EQ(c.result != 0, capture.logger().Contains("has no text"));
    }
}

TEST(TranslateFromMap, WalksTheSetBitsOfABitmap)
{
    const CTranslateFromMap<unsigned int, std::string> translator({{0x2, "two"}, {0x1000, "fips"}});
    // 0x3003 is 0x1, 0x2, 0x1000 and 0x2000; only the second and third have texts.
    const CBitmapData<unsigned int> bits(0x3003);
    std::list<std::string> out;
    ScopedLogCapture capture;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, translator.Translate(bits.setbit_begin(), bits.setbit_end(), out));
    EXPECT_EQ((std::list<std::string>{"two", "fips"}), out);
    EXPECT_TRUE(capture.logger().Contains("0x2000"));
}
