#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Common/Utility/ConfigCookie.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"

namespace {

size_t CountRecords(const CapturingLogger& logger, const std::string& fragment)
{
    size_t n = 0;
    for (const LogRecord& r : logger.Records()) {
        if (r.text.find(fragment) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

TEST(ConfigCookieTest, ParsesFieldsModulesAndIgnoresUnknownPairs)
{
    ScopedLogCapture capture;
    CConfigCookie cookie;
    EXPECT_EQ(0, cookie.ParseConfigCookie("m:a%2Cb c&sh:AB12&zz:1&p"));
    EXPECT_EQ("a,b c", cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_M));
    EXPECT_EQ("AB12", cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_SH));
    EXPECT_EQ("", cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_P));
    EXPECT_TRUE(cookie.HasModule("a"));
    EXPECT_TRUE(cookie.HasModule("b"));
    EXPECT_TRUE(cookie.HasModule("c"));
    EXPECT_FALSE(cookie.HasModule("a,b"));
    EXPECT_EQ(3u, CountRecords(capture.logger(), "Module: '"));
    EXPECT_TRUE(capture.logger().Contains("Module: 'c' (3)"));
    EXPECT_EQ(3u, capture.logger().Records().size()) << "unknown and colon-less pairs are silent";
}

TEST(ConfigCookieTest, QuotesAroundTheCookieAndAroundDecodedValuesAreRemoved)
{
    CConfigCookie cookie;
    EXPECT_EQ(0, cookie.ParseConfigCookie("\"fu:%22x%22&bu:https://gw/a:b\""));
    EXPECT_EQ("x", cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_FU));
    EXPECT_EQ("https://gw/a:b", cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_BU));
}

struct PairCase {
    const char* cookie;
    ZVC_CFG_COOKIE_NAME field;
    const char* value;
    const char* logFragment;
};

TEST(ConfigCookieTest, MalformedPairsAreSkippedOneByOne)
{
    const PairCase cases[] = {
        {"bu:", ZVC_CFG_COOKIE_BU, "", "No value for name: bu"},
        {"bu:%4", ZVC_CFG_COOKIE_BU, "", "CConfigCookie::UnescapeCookie"},
        {"bu:%zz", ZVC_CFG_COOKIE_BU, "", "CConfigCookie::UnescapeCookie"},
        {"bu:a%00b", ZVC_CFG_COOKIE_BU, "a", nullptr},
        {"sh:a:b", ZVC_CFG_COOKIE_SH, "a:b", nullptr},
        {"sh:1&sh:2", ZVC_CFG_COOKIE_SH, "2", nullptr},
        {"bu:%zz&fh:ok", ZVC_CFG_COOKIE_FH, "ok", "CConfigCookie::UnescapeCookie"},
        {":x&lu:l", ZVC_CFG_COOKIE_LU, "l", nullptr},
        {"Bu:x", ZVC_CFG_COOKIE_BU, "", nullptr},
        {"ch:a+b%2b", ZVC_CFG_COOKIE_CH, "a+b+", nullptr},
    };
    for (const PairCase& c : cases) {
        ScopedLogCapture capture;
        CConfigCookie cookie;
        EXPECT_EQ(0, cookie.ParseConfigCookie(c.cookie)) << c.cookie;
        EXPECT_EQ(c.value, cookie.GetCfgCookieValue(c.field)) << c.cookie;
        if (c.logFragment != nullptr) {
            EXPECT_TRUE(capture.logger().Contains(c.logFragment)) << c.cookie;
        } else {
            EXPECT_TRUE(capture.logger().Records().empty()) << c.cookie;
        }
    }
}

TEST(ConfigCookieTest, ModuleListSkipsEmptyPieces)
{
    CConfigCookie cookie;
    EXPECT_EQ(0, cookie.ParseConfigCookie("m:,,x,"));
    EXPECT_TRUE(cookie.HasModule("x"));
    EXPECT_FALSE(cookie.HasModule(""));
    EXPECT_FALSE(cookie.HasModule("X"));
}

TEST(ConfigCookieTest, EmptyAndQuoteOnlyValues)
{
    CConfigCookie cookie;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, cookie.ParseConfigCookie(""));
    EXPECT_EQ(0, cookie.ParseConfigCookie("\""));
    for (int f = ZVC_CFG_COOKIE_P; f <= ZVC_CFG_COOKIE_LH; ++f) {
        EXPECT_EQ("", cookie.GetCfgCookieValue(static_cast<ZVC_CFG_COOKIE_NAME>(f)));
    }
}

TEST(ConfigCookieTest, SecondParseReplacesFieldsAndAppendsModules)
{
    CConfigCookie cookie;
    EXPECT_EQ(0, cookie.ParseConfigCookie("m:a&sh:1"));
    EXPECT_EQ(0, cookie.ParseConfigCookie("m:b"));
    EXPECT_EQ("b", cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_M));
    EXPECT_EQ("1", cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_SH));
    EXPECT_TRUE(cookie.HasModule("a"));
    EXPECT_TRUE(cookie.HasModule("b"));
}

struct UnescapeCase {
    std::string in;
    long rc;
    std::string out;
};

TEST(ConfigCookieTest, UnescapeCookieDecodesOrLeavesTheTextUnchanged)
{
    const UnescapeCase cases[] = {
        {"a%2Cb", 0, "a,b"},
        {"a%2cb", 0, "a,b"},
        {"a+b", 0, "a+b"},
        {"%41%42", 0, "AB"},
        {"x%00y", 0, "x"},
        {std::string("ab\0%zz", 6), 0, "ab"},
        {"", 0, ""},
        {"%", GLOBAL_ERROR_BAD_PARAMETER, "%"},
        {"a%4", GLOBAL_ERROR_BAD_PARAMETER, "a%4"},
        {"%4z", GLOBAL_ERROR_BAD_PARAMETER, "%4z"},
        {"%g1", GLOBAL_ERROR_BAD_PARAMETER, "%g1"},
    };
    for (const UnescapeCase& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(c.rc, CConfigCookie::UnescapeCookie(text)) << c.in;
        EXPECT_EQ(c.out, text) << c.in;
    }
}

TEST(ConfigCookieTest, StripSurroundingQuotes)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\"a\"", "a"}, {"\"", ""}, {"\"\"", ""}, {"a\"", "a"},
        {"\"a", "a"},   {"a", "a"}, {"", ""},     {"\"\"\"", "\""},
    };
    for (const auto& c : cases) {
        std::string text = c.first;
        CConfigCookie::StripSurroundingQuotes(text);
        EXPECT_EQ(c.second, text) << c.first;
    }
}

TEST(ConfigCookieTest, SurvivesArbitraryBytes)
{
    ScopedLogCapture capture;
    std::mt19937 rng(6174);
    static const char near[] = "mbufhshlu:&%\",  2C0aZ";
    for (int round = 0; round < 3000; ++round) {
        std::string text(rng() % 64, '\0');
        for (char& c : text) {
            c = round % 2 ? static_cast<char>(rng() % 256) : near[rng() % (sizeof(near) - 1)];
        }
        CConfigCookie cookie;
        long rc = cookie.ParseConfigCookie(text);
        EXPECT_EQ(text.empty() ? GLOBAL_ERROR_BAD_PARAMETER : 0, rc);
        for (int f = ZVC_CFG_COOKIE_P; f <= ZVC_CFG_COOKIE_LH; ++f) {
            std::string value = cookie.GetCfgCookieValue(static_cast<ZVC_CFG_COOKIE_NAME>(f));
            EXPECT_EQ(std::string::npos, value.find('\0')) << "a value ends at a decoded NUL";
        }
        cookie.HasModule("m");
        std::string copy = text;
        CConfigCookie::UnescapeCookie(copy);
    }
}

}  // namespace
