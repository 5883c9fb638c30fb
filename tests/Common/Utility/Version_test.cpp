/*
 * Runs Version through parsing, comparison, prefix matching and joining, mostly from tables of
 * input and expected result. Parsing comes first because the other tests build their operands from
 * text. The last test feeds pseudo-random bytes and checks properties instead of fixed results, so
 * it also covers the round trip from text to components and back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "Common/Utility/Version.h"

namespace {

struct VersionParseCase {
    std::string text;
    std::string separators;
    std::vector<int> components;
};

TEST(VersionTest, ParsesListedTexts)
{
    // An empty piece counts as 0, so "4..1" gives 4, 0, 1. A number ends at its first non-digit:
    // "10a" gives 10, and "7.8" without separators gives just 7. Numbers out of range stop at
    // INT_MAX or INT_MIN.
    const VersionParseCase cases[] = {
        {"2.05.00311", ".", {2, 5, 311}},
        {"4..1", ".", {4, 0, 1}},
        {"4.", ".", {4, 0}},
        {"", ".", {0}},
        {"10a.3", ".", {10, 3}},
        {"x", ".", {0}},
        {"1,2.3", ".,", {1, 2, 3}},
        {"7.8", "", {7}},
        {" 12.-3.+4", ".", {12, -3, 4}},
        {".", ".", {0, 0}},
        {"99999999999999.1", ".", {INT_MAX, 1}},
        {"-99999999999999", ".", {INT_MIN}},
    };
    for (const VersionParseCase& c : cases) {
        EXPECT_EQ(c.components, Version(c.text, c.separators).Components())
            << "'" << c.text << "' at '" << c.separators << "'";
    }
}

struct CompareCase {
    const char* a;
    const char* b;
    int result;
};

TEST(VersionTest, ComparesComponentWiseWithMissingAsZero)
{
    const CompareCase cases[] = {
        {"4.10", "4.10.0", 0}, {"4.10", "4.10.1", -1}, {"10.0", "9.99", 1}, {"1.-1", "1", -1},
        {"4.10.1", "4.10", 1}, {"", "0.0", 0},         {"3.0.0", "3", 0},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(c.result, Version(c.a, ".").compare(Version(c.b, "."))) << c.a << " vs " << c.b;
        // Swapping the operands must flip the sign.
        EXPECT_EQ(-c.result, Version(c.b, ".").compare(Version(c.a, "."))) << c.b << " vs " << c.a;
    }
}

TEST(VersionTest, CommonPrefix)
{
    EXPECT_TRUE(Version("4.10", ".").HaveCommonPrefix(Version("4.10.7", ".")));
    EXPECT_TRUE(Version("4.10.7", ".").HaveCommonPrefix(Version("4.10", ".")));
    // Components match as numbers, so 1 against 10 fails although the text "4.1" begins "4.10".
    EXPECT_FALSE(Version("4.1", ".").HaveCommonPrefix(Version("4.10", ".")));
    EXPECT_TRUE(Version("", ".").HaveCommonPrefix(Version("0.5", ".")));
}

TEST(VersionTest, ToStringJoinsFromStart)
{
    Version v("2.05.00311", ".");
    EXPECT_EQ("2.5.311", v.ToString(0, "."));
    EXPECT_EQ("5-311", v.ToString(1, "-"));
    EXPECT_EQ("", Version("1.2", ".").ToString(2, "."));
    EXPECT_EQ("", Version("1.2", ".").ToString(99, "."));
}

TEST(VersionTest, SurvivesArbitraryBytes)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(1729);
    for (int round = 0; round < 3000; ++round) {
        std::string text(rng() % 40, '\0');
        for (char& c : text) {
            c = round % 2 ? static_cast<char>(rng() % 256) : "0123456789.,-+ 9"[rng() % 16];
        }
        // The explicit length keeps the leading NUL as a separator.
        Version v(text, round % 3 ? ".," : std::string("\0.", 2));
        ASSERT_FALSE(v.Components().empty());
        EXPECT_EQ(0, v.compare(v));
        EXPECT_TRUE(v.HaveCommonPrefix(v));
        Version again(v.ToString(0, "."), ".");
        EXPECT_EQ(0, v.compare(again)) << "'" << text << "'";
    }
}

}  // namespace
