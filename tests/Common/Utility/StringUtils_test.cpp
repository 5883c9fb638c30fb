/*
 * Checks the string helpers of CStringUtils and the cutting of text by CTokenParser. The simpler
 * tests compare literal inputs with literal results, the wildcard cases run from a table, and
 * lower-casing is compared with the C library under several locales, some built for the test. A
 * CTokenParser keeps its unread text between calls: NextToken and NextTokenStr take pieces off the
 * front, and RestOfStr takes what no delimiter ends.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>
#include <vector>

#include "Common/Utility/StringUtils.h"
#include "Common/Utility/TokenParser.h"
#include "support/ExternalTool.h"
#include "support/ScopedEnv.h"
#include "support/ScopedTempDir.h"

namespace {

struct WildCase {
    const char* text;
    const char* pattern;
    bool match;
};

class WildcardTest : public ::testing::TestWithParam<WildCase> {};

TEST_P(WildcardTest, MatchesAsDocumented)
{
    const WildCase& c = GetParam();
    EXPECT_EQ(c.match, CStringUtils::compareWithWildStr(c.text, c.pattern))
        << "text '" << c.text << "' pattern '" << c.pattern << "'";
}

// A star may stand for nothing, so .y.z fits *.y.z. Without a star the whole text has to match:
// abc against abcd fails in either direction. Upper and lower case differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardTest,
    ::testing::Values(WildCase{"", "", true}, WildCase{"", "*", true}, WildCase{"", "**", true},
                      WildCase{"a", "", false}, WildCase{"", "a", false}, WildCase{"abc", "a*", true},
                      WildCase{"abc", "abc", true}, WildCase{"abc", "abcd", false},
                      WildCase{"abcd", "abc", false}, WildCase{"x.y.z", "*.y.z", true},
                      WildCase{".y.z", "*.y.z", true}, WildCase{"xb", "x*bb", false},
                      WildCase{"bb", "b*bb", true}, WildCase{"ABC", "abc", false},
                      WildCase{"a.b.c.d", "a*b*d", true}, WildCase{"a.b.c.d", "a*x*d", false},
                      WildCase{"abcabc", "*bc*bc", true}, WildCase{"ab", "a**b", true},
                      WildCase{"ab", "ab*b", false}, WildCase{"vpn.example.com", "*.example.com", true},
                      WildCase{"vpn.example.org", "*.example.com", false}));

TEST(StringUtilsTest, TrimmingUsesTheSixByteSetAndStopsAtNul)
{
    EXPECT_EQ("a b", CStringUtils::removeLeadingAndTrailingWhitespaces(" \t a b\r\n"));
    EXPECT_EQ("", CStringUtils::removeLeadingAndTrailingWhitespaces("\r\n"));
    EXPECT_EQ("", CStringUtils::removeLeadingAndTrailingWhitespaces(""));
    EXPECT_EQ("a", CStringUtils::removeLeadingAndTrailingWhitespaces("\f\va\v\f"));
    EXPECT_EQ("x ", CStringUtils::removeTrailingWhitespaces("x \r\n", true));
    EXPECT_EQ("x", CStringUtils::removeTrailingWhitespaces("x \r\n", false));
    EXPECT_EQ("", CStringUtils::removeTrailingWhitespaces("\n\r\n", true));

    // 7 bytes with a NUL after the first space. The text is cut at the NUL before the trimming;
    // the other way round, the space after ab would be left.
    const std::string withNul("ab \0cd ", 7);
    EXPECT_EQ("ab", CStringUtils::removeLeadingAndTrailingWhitespacesA(withNul));
    EXPECT_EQ("ab", CStringUtils::removeLeadingAndTrailingWhitespaces(withNul));
    EXPECT_EQ("ab ", CStringUtils::removeTrailingWhitespacesA(withNul, true));
}

TEST(StringUtilsTest, ToLowerCutsAtNul)
{
    EXPECT_EQ("gw.example", CStringUtils::toLower("GW.Example"));
    EXPECT_EQ("ab", CStringUtils::toLower(std::string("AB\0CD", 5)));
}

// The C library is the judge: every byte must come out as its tolower gives
// it in the process locale, also where a locale lowers an ASCII capital in
// its own way (Turkish 'I') or lowers bytes 0x80 and above (Latin-1).
TEST(StringUtilsTest, ToLowerMatchesTheCLibraryInEveryLocale)
{
    ScopedTempDir dir;
    const char* const built[] = {"tr_TR.ISO-8859-9", "tr_TR.UTF-8", "de_DE.ISO-8859-1"};
    std::string script;
    for (const char* name : built) {
        std::string locale(name);
        size_t dot = locale.find('.');
        // For tr_TR.UTF-8 this runs localedef -i tr_TR -f UTF-8 with an output path ending in the
        // full name. The & starts the builds side by side, and the final wait is needed so that
        // all are finished before use.
        script += "localedef -i " + locale.substr(0, dot) + " -f " + locale.substr(dot + 1) + " '" +
                  dir.file(name) + "' & ";
    }
    script += "wait";
    judge::Run({"sh", "-c", script}, "");
    ScopedEnv env;
    // glibc looks for locales in LOCPATH, so it has to be set before the first setlocale that
    // needs them.
    env.Set("LOCPATH", dir.path());

    std::string allBytes;
    // Starts at 1 because toLower stops at a NUL.
    for (int b = 1; b < 256; ++b) {
        allBytes += static_cast<char>(b);
    }
    // Copied into a string because a later setlocale may overwrite the text it returned.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"C", "C.UTF-8", built[0], built[1], built[2]}) {
        ASSERT_NE(nullptr, std::setlocale(LC_ALL, name)) << name << " (localedef failed?)";
        std::string expected = allBytes;
        for (char& c : expected) {
            c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(expected, CStringUtils::toLower(allBytes)) << name;
        // Every length around a word, starting among the capitals.
        for (size_t length = 0; length <= 17; ++length) {
            // Byte b sits at index b - 1, so index 0x3F is @ and the capitals A to P follow up to
            // length 17. The lengths pass 8 and 16 on both sides.
            EXPECT_EQ(expected.substr(0x3F, length), CStringUtils::toLower(allBytes.substr(0x3F, length)))
                << name << " length " << length;
        }
    }
    // The locale belongs to the whole process and would otherwise reach the tests that follow.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(StringUtilsTest, FormatStringCutsAt1023Bytes)
{
    EXPECT_EQ("n=5 s=x", CStringUtils::formatString("n=%d s=%s", 5, "x"));
    std::string longArg(2000, 'q');
    std::string result = CStringUtils::formatString("%s", longArg.c_str());
    EXPECT_EQ(std::string(1023, 'q'), result);
}

TEST(StringUtilsTest, PrefixAndSuffix)
{
    EXPECT_TRUE(CStringUtils::beginsWith("abc", ""));
    EXPECT_TRUE(CStringUtils::beginsWith("abc", "ab"));
    EXPECT_FALSE(CStringUtils::beginsWith("ab", "abc"));
    EXPECT_FALSE(CStringUtils::beginsWith("abc", "b"));
    EXPECT_TRUE(CStringUtils::endsWith("abc", ""));
    EXPECT_TRUE(CStringUtils::endsWith("abc", "bc"));
    EXPECT_FALSE(CStringUtils::endsWith("bc", "abc"));
    EXPECT_FALSE(CStringUtils::endsWith("abc", "ab"));
}

TEST(StringUtilsTest, ReplaceNeverRescansInsertedText)
{
    // Searching goes on behind the inserted text; looking at it again would find a new a each time
    // and never end.
    EXPECT_EQ("aaaaaa", CStringUtils::stringReplace("aaa", "a", "aa"));
    EXPECT_EQ("aaa", CStringUtils::stringReplace("aaa", "", "x"));
    EXPECT_EQ("", CStringUtils::stringReplace("", "a", "x"));
    EXPECT_EQ("x-y-z", CStringUtils::stringReplace("x, y, z", ", ", "-"));
    EXPECT_EQ("bc", CStringUtils::stringReplace("abac", "a", ""));
}

TEST(StringUtilsTest, TokenizeKeepsEmptyPieces)
{
    using V = std::vector<std::string>;
    // n delimiters give n + 1 pieces, so an empty text gives one empty piece and not an empty
    // list.
    EXPECT_EQ(V({""}), CStringUtils::tokenize("", ','));
    EXPECT_EQ(V({"a", "b", ""}), CStringUtils::tokenize("a,b,", ','));
    EXPECT_EQ(V({"a", "", "b"}), CStringUtils::tokenize("a,,b", ','));
    EXPECT_EQ(V({"", "a", ""}), CStringUtils::tokenize(",a,", ','));
    EXPECT_EQ(V({"abc"}), CStringUtils::tokenize("abc", ','));
}

TEST(StringUtilsTest, EscapeXmlEscapesEachSpecialByteOnce)
{
    std::string text = "a<b & c";
    CStringUtils::EscapeXML(text);
    EXPECT_EQ("a&lt;b &amp; c", text);

    // Text that is already escaped gets escaped again, so raw text may go through this only once.
    text = "&amp;";
    CStringUtils::EscapeXML(text);
    EXPECT_EQ("&amp;amp;", text);

    text = "'\"><&";
    CStringUtils::EscapeXML(text);
    EXPECT_EQ("&apos;&quot;&gt;&lt;&amp;", text);

    text.clear();
    CStringUtils::EscapeXML(text);
    EXPECT_EQ("", text);
}

TEST(TokenParserTest, NextTokenLeavesTheLastPieceToRestOfStr)
{
    CTokenParser parser("a=b");
    std::string token = "junk";
    EXPECT_TRUE(parser.NextToken(token, "="));
    EXPECT_EQ("a", token);
    // With no delimiter left the token is emptied and false returned, but b stays in the parser
    // for RestOfStr.
    EXPECT_FALSE(parser.NextToken(token, "="));
    EXPECT_EQ("", token);
    EXPECT_TRUE(parser.RestOfStr(token));
    EXPECT_EQ("b", token);
    EXPECT_FALSE(parser.RestOfStr(token));
    EXPECT_EQ("", token);
}

// The one UTF-8 decoder of the tree: well-formed sequences of each length,
// and the forms a decoder must refuse (a stray continuation byte, a cut
// sequence, overlong forms, surrogates, values past U+10FFFF).
TEST(StringUtilsTest, DecodeUtf8TakesWellFormedSequencesOnly)
{
    struct Case {
        std::string bytes;
        size_t length;
        uint32_t codePoint;
    };
    // A length of 0 means refused. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. Among the refused, C0 AF
    // and E0 80 AF are long forms of 0x2F, ED A0 80 would be the surrogate 0xD800, and F4 90 80 80
    // would be 0x110000, one past the limit.
    const Case cases[] = {
        {"A", 1, 0x41},
        {"\xC3\xA9", 2, 0xE9},
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\x80", 0, 0},
        {"\xC3", 0, 0},
        {"\xE2\x82", 0, 0},
        {"\xC0\xAF", 0, 0},
        {"\xE0\x80\xAF", 0, 0},
        {"\xED\xA0\x80", 0, 0},
        {"\xF4\x90\x80\x80", 0, 0},
        {"\xF8\x88\x80\x80\x80", 0, 0},
        {"\xC3(", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        uint32_t codePoint = 0;
        // The x in front makes decoding start at index 1, so a decoder that ignored the index
        // would see a plain letter and return 1.
        const std::string text = "x" + c.bytes;
        ASSERT_EQ(c.length, CStringUtils::decodeUtf8(text, 1, codePoint));
        if (c.length != 0) {
            EXPECT_EQ(c.codePoint, codePoint);
        }
    }
}

TEST(TokenParserTest, LeadingAndDoubledDelimitersGiveEmptyTokens)
{
    CTokenParser parser("=x,,y");
    std::string token;
    // Each character of the argument is a delimiter by itself. The pieces are empty, x and empty,
    // and y remains because nothing ends it.
    EXPECT_TRUE(parser.NextToken(token, "=,"));
    EXPECT_EQ("", token);
    EXPECT_TRUE(parser.NextToken(token, "=,"));
    EXPECT_EQ("x", token);
    EXPECT_TRUE(parser.NextToken(token, "=,"));
    EXPECT_EQ("", token);
    EXPECT_FALSE(parser.NextToken(token, "=,"));
    EXPECT_TRUE(parser.RestOfStr(token));
    EXPECT_EQ("y", token);
}

TEST(TokenParserTest, EmptyDelimitersGiveFalse)
{
    CTokenParser parser("a=b");
    std::string token;
    // An empty delimiter matches nothing and consumes nothing, so the whole text is still there
    // afterwards.
    EXPECT_FALSE(parser.NextToken(token, ""));
    EXPECT_FALSE(parser.NextTokenStr(token, ""));
    EXPECT_TRUE(parser.RestOfStr(token));
    EXPECT_EQ("a=b", token);
}

TEST(TokenParserTest, NextTokenStrMatchesTheWholeDelimiter)
{
    CTokenParser parser("a\r\nb\rc\r\n");
    std::string token;
    EXPECT_TRUE(parser.NextTokenStr(token, "\r\n"));
    EXPECT_EQ("a", token);
    EXPECT_TRUE(parser.NextTokenStr(token, "\r\n"));
    EXPECT_EQ("b\rc", token);
    // The last CR LF ended the text, so nothing is left and RestOfStr gives false too; unlike
    // tokenize, no final empty piece is reported.
    EXPECT_FALSE(parser.NextTokenStr(token, "\r\n"));
    EXPECT_FALSE(parser.RestOfStr(token));
}

}  // namespace
