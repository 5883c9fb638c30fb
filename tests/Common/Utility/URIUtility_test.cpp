/*
 * Tests percent-encoding, decoding and host name validation in CURIUtility. Listed cases fix the
 * exact results, error codes and log texts, and random inputs are then judged against Python's
 * urllib and re modules. PythonPerInput carries those inputs to one python3 process and returns
 * one answer per input, matched by index. The generators use fixed seeds, so a failing input comes
 * up again on the next run.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Utility/URIUtility.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"
#include "support/HexText.h"
#include "support/RandomBytes.h"

namespace {

// Runs a python3 expression over each input (given to it as bytes named b)
// and returns one output line per input.
std::vector<std::string> PythonPerInput(const std::string& expression, const std::vector<std::string>& inputs)
{
    // Inputs travel as hex, one per line, so that newlines, NUL and bytes that are not valid text
    // reach Python unchanged.
    std::string stdinText;
    for (const std::string& in : inputs) {
        stdinText += hextext::ToHex(in) + "\n";
    }
    // Splitting on the newline leaves one empty piece after the last line, and [:-1] drops it. An
    // empty input is an empty line in the middle and is kept, so the count of answers still
    // matches.
    std::string script =
        "import sys, re, urllib.parse\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    b = bytes.fromhex(line)\n"
        "    print(" +
        expression + ")\n";
    judge::Result r = judge::Run({judge::Python(), "-c", script}, stdinText);
    EXPECT_EQ(0, r.exitStatus);
    std::vector<std::string> lines;
    std::istringstream s(r.out);
    std::string line;
    while (std::getline(s, line)) {
        lines.push_back(line);
    }
    EXPECT_EQ(inputs.size(), lines.size());
    // The check above does not stop the test, so the size is forced here; callers can then index
    // by input without running past the end.
    lines.resize(inputs.size());
    return lines;
}

TEST(URIUtilityTest, EncodeListedCases)
{
    // The old text shows that the encoder replaces the output instead of appending to it.
    std::string out = "stale";
    CURIUtility::URIEncode("a b+c/d~e_f-g.h", out);
    EXPECT_EQ("a%20b%2Bc%2Fd~e_f-g.h", out);
    CURIUtility::URIEncode("\xE9", out);
    EXPECT_EQ("%E9", out);
    // The explicit length keeps the NUL inside the string. URIEncode turns it into %00, while
    // URIEncoder below ends its text there and returns just "a".
    CURIUtility::URIEncode(std::string("a\0b", 3), out);
    EXPECT_EQ("a%00b", out);
    CURIUtility::URIEncode("", out);
    EXPECT_EQ("", out);
    EXPECT_EQ("a", CURIUtility::URIEncoder(std::string("a\0b", 3)));
    EXPECT_EQ("%2A", CURIUtility::percentEncode('*'));
    EXPECT_EQ("%FF", CURIUtility::percentEncode('\xFF'));
}

// A null logFragment means that the decode must log nothing at all. For a refused input the
// expected output is empty.
struct UriDecodeCase {
    std::string input;
    bool ok;
    std::string output;
    const char* logFragment;
};

TEST(URIUtilityTest, DecodeListedAndMendedCases)
{
    // Decoding runs once over the text: in "%252F" the %25 becomes %, and the 2F after it is
    // copied as plain text. A plus sign is not turned into a space. In "ok%4" the good start is
    // dropped as well, so a failure never hands back a partial result.
    const UriDecodeCase cases[] = {
        {"a%2fb", true, "a/b", nullptr},
        {"a%2Fb", true, "a/b", nullptr},
        {"%252F", true, "%2F", nullptr},
        {"a+b", true, "a+b", nullptr},
        {"", true, "", nullptr},
        {"%E9", true, "\xE9", nullptr},
        {"a%2", false, "", "Unexpected end of string after %"},
        {"a%", false, "", "Unexpected end of string after %"},
        {"%zz", false, "", "Non-hex characters after % for URI Decoding (unexpected)."},
        {"%00", false, "", "Non-hex characters after % for URI Decoding (unexpected)."},
        // One bad digit is refused, not read as 0 ("%4z" is not "@").
        {"%4z", false, "", "Non-hex characters after % for URI Decoding (unexpected)."},
        {"%z4", false, "", "Non-hex characters after % for URI Decoding (unexpected)."},
        {"ok%4", false, "", "Unexpected end of string after %"},
    };
    for (const UriDecodeCase& c : cases) {
        ScopedLogCapture capture;
        std::string out = "stale";
        long rc = CURIUtility::URIDecode(c.input, out);
        EXPECT_EQ(c.ok ? 0 : GLOBAL_ERROR_UNEXPECTED, rc) << c.input;
        EXPECT_EQ(c.output, out) << c.input;
        if (c.logFragment != nullptr) {
            EXPECT_TRUE(capture.logger().Contains(c.logFragment)) << c.input;
        } else {
            EXPECT_TRUE(capture.logger().Records().empty()) << c.input;
        }
    }
}

TEST(URIUtilityTest, InputAndOutputMayBeTheSameString)
{
    std::string text = "a b";
    // Passing one string as both arguments means the functions must not clear the output before
    // they have finished reading the input. After a refused decode the string is empty, so the
    // caller's original text is gone.
    CURIUtility::URIEncode(text, text);
    EXPECT_EQ("a%20b", text);
    EXPECT_EQ(0, CURIUtility::URIDecode(text, text));
    EXPECT_EQ("a b", text);
    text = "%zz";
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, CURIUtility::URIDecode(text, text));
    EXPECT_EQ("", text);
}

TEST(URIUtilityTest, Hex2DecGivesZeroForNonDigits)
{
    // The result 0 stands for the digit 0 and also for any character that is not a digit, so a
    // caller has to check the digit first. '\xC0' covers a character that is negative where char
    // is signed.
    EXPECT_EQ(0, CURIUtility::hex2Dec('0'));
    EXPECT_EQ(9, CURIUtility::hex2Dec('9'));
    EXPECT_EQ(10, CURIUtility::hex2Dec('a'));
    EXPECT_EQ(15, CURIUtility::hex2Dec('F'));
    EXPECT_EQ(0, CURIUtility::hex2Dec('g'));
    EXPECT_EQ(0, CURIUtility::hex2Dec('\xC0'));
}

TEST(URIUtilityTest, EncoderAndDecoderAgreeWithPython)
{
    ASSERT_TRUE(judge::Available(judge::Python()));
    std::mt19937 rng(31337);
    std::vector<std::string> inputs;
    for (int i = 0; i < 300; ++i) {
        inputs.push_back(testbytes::RandomBytes(rng, rng() % 50));
    }
    // With safe='' Python also escapes the slash, as URIEncode does. It writes uppercase hex
    // digits, so the comparison fixes the letter case of the escapes too.
    std::vector<std::string> quoted = PythonPerInput("urllib.parse.quote(b, safe='')", inputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string ours;
        CURIUtility::URIEncode(inputs[i], ours);
        EXPECT_EQ(quoted[i], ours) << hextext::ToHex(inputs[i]);

        std::string back;
        long rc = CURIUtility::URIDecode(ours, back);
        // An input with a NUL encodes to a text containing %00, which the decoder refuses, so the
        // round trip holds only for inputs without one.
        if (inputs[i].find('\0') == std::string::npos) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(inputs[i], back);
        } else {
            EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, rc) << "%00 is refused";
        }
    }
}

TEST(URIUtilityTest, DecoderSurvivesArbitraryBytesAndAgreesWithPythonWhereItAccepts)
{
    ASSERT_TRUE(judge::Available(judge::Python()));
    ScopedLogCapture capture;
    std::mt19937 rng(2718);
    std::vector<std::string> inputs;
    for (int i = 0; i < 1500; ++i) {
        // Odd rounds use arbitrary bytes. Even rounds draw from a set in which % appears three
        // times, so that whole, broken and cut-off escapes turn up often.
        inputs.push_back(i % 2 ? testbytes::RandomBytes(rng, rng() % 30)
                               : testbytes::RandomBytes(rng, rng() % 30, "%%%0123456789aAfFgz+/ \xE9"));
    }
    std::vector<std::string> unquoted = PythonPerInput("urllib.parse.unquote_to_bytes(b).hex()", inputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& in = inputs[i];
        // Python leaves malformed escapes in place instead of failing, so whether an input must be
        // refused is worked out here.
        bool wellFormed = true;
        for (size_t p = 0; p < in.size(); ++p) {
            if (in[p] != '%') {
                continue;
            }
            // Two characters must follow the percent sign: in "a%2" p is 1 and the size is 3, so p
            // + 2 reaches the end and the input is malformed. The casts are needed because
            // isxdigit is undefined for negative values.
            if (p + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[p + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(in[p + 2])) ||
                (in[p + 1] == '0' && in[p + 2] == '0')) {
                wellFormed = false;
                break;
            }
            // Together with the loop's own step this passes the whole escape, so its digits are
            // not examined again.
            p += 2;
        }
        std::string out;
        long rc = CURIUtility::URIDecode(in, out);
        EXPECT_EQ(wellFormed ? 0 : GLOBAL_ERROR_UNEXPECTED, rc) << hextext::ToHex(in);
        if (rc == 0) {
            EXPECT_EQ(unquoted[i], hextext::ToHex(out, true)) << hextext::ToHex(in);
        } else {
            EXPECT_EQ("", out);
        }
    }
}

struct FqdnCase {
    std::string name;
    bool valid;
};

TEST(URIUtilityTest, ValidateFqdnListedCases)
{
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    // 4 * 63 + 1 = 253 with the dots, ending in a letter label.
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    // The last label needs at least two letters, which rules out "ab.c" and the dotted number.
    // Adding "b" to name253 gives 254 characters while its last label, at 62, still fits, so the
    // total length alone refuses it.
    const FqdnCase cases[] = {
        {"gw.corp.example", true},
        {"a.bc", true},
        {"ab.c", false},
        {"localhost", false},
        {"10.0.0.1", false},
        {"gw.corp.", false},
        {"-gw.corp", false},
        {"gw-.corp", false},
        {"g_w.corp", false},
        {"g-w.corp", true},
        {label63 + ".com", true},
        {label64 + ".com", false},
        {name253, true},
        {name253 + "b", false},
        {"", false},
        {std::string("gw\0.corp", 8), false},
    };
    ASSERT_EQ(253u, name253.size());
    for (const FqdnCase& c : cases) {
        EXPECT_EQ(c.valid, CURIUtility::ValidateFQDN(c.name)) << c.name.size() << " " << c.name;
    }
}

TEST(URIUtilityTest, ValidateFqdnRefusesAHugeInputWithoutExhaustingTheStack)
{
    // Labels of valid form, so only the length can refuse it.
    std::string huge;
    // Adds nine characters at a time until the text passes 4 MiB. A matcher that recurses per
    // character could run out of stack on it, so the length has to be judged first.
    while (huge.size() < 4 * 1024 * 1024) {
        huge += "abcdefgh.";
    }
    huge += "com";
    EXPECT_FALSE(CURIUtility::ValidateFQDN(huge));
}

TEST(URIUtilityTest, ValidateFqdnAgreesWithPythonRe)
{
    ASSERT_TRUE(judge::Available(judge::Python()));
    std::mt19937 rng(1618);
    std::vector<std::string> inputs;
    for (int i = 0; i < 800; ++i) {
        // Every tenth input is 240 to 259 characters long, to fall on both sides of the 253 limit;
        // the others have 0 to 23.
        size_t length = i % 10 == 0 ? 240 + rng() % 20 : rng() % 24;
        inputs.push_back(testbytes::RandomBytes(rng, length, i % 3 ? "ab.-zZ09" : "abc.-_ 9Z\xE9"));
    }
    // A name known to be valid makes sure the comparison includes at least one accepted input.
    inputs.push_back("gw.corp.example");
    // Decoding as latin-1 maps each byte to one character, so the pattern's 4 to 253 counts bytes.
    // A label is up to 62 characters plus a final letter or digit, 63 in all, and may not begin
    // with a hyphen.
    std::vector<std::string> verdicts = PythonPerInput(
        "1 if re.fullmatch(r'(?=^.{4,253}$)(^((?!-)[a-zA-Z0-9-]{0,62}[a-zA-Z0-9]\\.)+[a-zA-Z]{2,63}$)', "
        "b.decode('latin-1')) else 0",
        inputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(verdicts[i] == "1", CURIUtility::ValidateFQDN(inputs[i])) << inputs[i];
    }
}

}  // namespace
