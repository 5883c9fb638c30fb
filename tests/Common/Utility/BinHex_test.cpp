#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Common/Utility/BinHex.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"

namespace {

TEST(BinHexTest, Bin2HexListedCases)
{
    const unsigned char bytes[] = {0x0A, 0xFF};
    char text[8];
    std::memset(text, 'x', sizeof(text));

    unsigned int size = 5;
    EXPECT_EQ(0, CBinHex::bin2hex(bytes, 2, text, size));
    EXPECT_STREQ("0AFF", text);
    EXPECT_EQ(5u, size);

    size = 4;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::bin2hex(bytes, 2, text, size));

    size = 0;
    EXPECT_EQ(0, CBinHex::bin2hex(bytes, 2, nullptr, size));
    EXPECT_EQ(5u, size);

    size = 5;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::bin2hex(nullptr, 2, text, size));

    std::memset(text, 'x', sizeof(text));
    size = 8;
    EXPECT_EQ(0, CBinHex::bin2hex(bytes, 0, text, size));
    EXPECT_EQ('x', text[0]) << "a count of 0 leaves the text untouched";
}

TEST(BinHexTest, Hex2BinListedCases)
{
    unsigned char bytes[2] = {0, 0};
    unsigned int size = 2;
    EXPECT_EQ(0, CBinHex::hex2bin("0aFF", 4, bytes, size));
    EXPECT_EQ(0x0A, bytes[0]);
    EXPECT_EQ(0xFF, bytes[1]);
    EXPECT_EQ(2u, size);

    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::hex2bin("0aF", 3, bytes, size));

    // The size check comes before the size query.
    size = 0;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::hex2bin("0aFF", 4, nullptr, size));
    size = 2;
    EXPECT_EQ(0, CBinHex::hex2bin("0aFF", 4, nullptr, size));
    EXPECT_EQ(2u, size);

    size = 2;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::hex2bin(nullptr, 4, bytes, size));
    EXPECT_EQ(0, CBinHex::hex2bin("", 0, bytes, size));
}

TEST(BinHexTest, Hex2BinStopsAtANonDigitAndLogsIt)
{
    ScopedLogCapture capture;
    unsigned char bytes[3] = {0, 0, 0};
    unsigned int size = 3;
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CBinHex::hex2bin("41420g", 6, bytes, size));
    EXPECT_EQ(0x41, bytes[0]);
    EXPECT_EQ(0x42, bytes[1]) << "bytes before the bad digit stay written";
    EXPECT_EQ(0, bytes[2]);
    EXPECT_TRUE(capture.logger().Contains("CBinHex::hexCharToInt"));
}

TEST(BinHexTest, HexCharToIntAcceptsOnlyHexDigits)
{
    for (int c = 0; c < 256; ++c) {
        unsigned char value = 0xEE;
        long rc = CBinHex::hexCharToInt(static_cast<char>(c), value);
        const char* digits = "0123456789abcdef";
        const char* found = c != 0 ? std::strchr(digits, std::tolower(c)) : nullptr;
        bool isHex = found != nullptr && c < 128;
        if (isHex) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(found - digits, value);
        } else {
            EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, rc) << c;
            EXPECT_EQ(0xEE, value) << "value untouched for " << c;
        }
    }
}

TEST(BinHexTest, AgreesWithXxdOverRandomInputs)
{
    ASSERT_TRUE(judge::Available("xxd"));
    std::mt19937 rng(1357);
    std::vector<std::string> inputs;
    for (int round = 0; round < 80; ++round) {
        std::string bytes(round < 3 ? static_cast<size_t>(round) : rng() % 300, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(rng() % 256);
        }
        inputs.push_back(bytes);
    }
    std::vector<judge::Result> results =
        judge::RunMany(std::vector<std::vector<std::string>>(inputs.size(), {"xxd", "-p", "-u"}), inputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& bytes = inputs[i];
        ASSERT_EQ(0, results[i].exitStatus);
        std::string expected = results[i].out;
        expected.erase(std::remove(expected.begin(), expected.end(), '\n'), expected.end());

        unsigned int size = 0;
        const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
        ASSERT_EQ(0, CBinHex::bin2hex(in, static_cast<unsigned int>(bytes.size()), nullptr, size));
        ASSERT_EQ(2 * bytes.size() + 1, size);
        std::vector<char> text(size, '\0');
        ASSERT_EQ(0, CBinHex::bin2hex(in, static_cast<unsigned int>(bytes.size()), text.data(), size));
        EXPECT_EQ(expected, std::string(text.data()));

        // Back from xxd's text, in upper and in lower case.
        std::string lower = expected;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        for (const std::string& hex : {expected, lower}) {
            unsigned int length = static_cast<unsigned int>(hex.size());
            unsigned int need = length / 2;
            std::vector<unsigned char> out(need + 1, 0);
            ASSERT_EQ(0, CBinHex::hex2bin(hex.data(), length, out.data(), need));
            EXPECT_EQ(bytes, std::string(reinterpret_cast<char*>(out.data()), need));
        }
    }
}

TEST(BinHexTest, Hex2BinSurvivesArbitraryBytes)
{
    ScopedLogCapture capture;
    std::mt19937 rng(8642);
    for (int round = 0; round < 2000; ++round) {
        std::string text(rng() % 40, '\0');
        for (char& c : text) {
            c = round % 2 ? static_cast<char>(rng() % 256) : "0123456789abcdefABCDEFg "[rng() % 24];
        }
        unsigned int length = static_cast<unsigned int>(text.size());
        // Exactly the bytes it may write, so an overrun shows under the sanitizer.
        std::vector<unsigned char> out(length / 2);
        unsigned int size = length / 2;
        long rc = CBinHex::hex2bin(text.data(), length, out.empty() ? nullptr : out.data(), size);
        bool allHex = std::all_of(text.begin(), text.end(),
                                  [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
        if (length % 2 != 0) {
            EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, rc);
        } else if (length > 0) {
            EXPECT_EQ(allHex ? 0 : GLOBAL_ERROR_BAD_PARAMETER, rc) << text;
        }
    }
}

}  // namespace
