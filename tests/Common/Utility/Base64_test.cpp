/*
 * Tests the Base64 coder and the bit streams, first with listed cases and then with random input.
 * Small wrappers run the stream-based coder on strings. Results are compared with independent
 * judges: the coreutils base64 tool, Python, and a bit-by-bit reference. The generators have fixed
 * seeds, so a failing round comes back on the next run. The bit-stream tests cover partial reads
 * at the end of input and the zero fill of the last byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Utility/Base64.h"
#include "Common/Utility/BitStream.h"
#include "support/ExternalTool.h"
#include "support/RandomBytes.h"

namespace {

// A line length of 0 means no line breaks at all.
std::string Encode(const std::string& bytes, int lineLength)
{
    std::istringstream in(bytes);
    std::ostringstream out;
    lBase64::Encode(in, out, lineLength);
    return out.str();
}

// The output is copied even when decoding fails, which lets the tests check that refused text
// wrote nothing.
bool Decode(const std::string& text, std::string& bytes)
{
    std::istringstream in(text);
    std::ostringstream out;
    bool ok = lBase64::Decode(in, out);
    bytes = out.str();
    return ok;
}

// std::remove only moves the kept characters forward; erase then cuts off the tail.
std::string StripLineFeeds(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    return s;
}

struct EncodeCase {
    std::string bytes;
    int lineLength;
    std::string text;
};

TEST(Base64Test, EncodeListedCases)
{
    // Worked example for the last row: "abcd" gives YWJj, which fills a line of 4 and gets its
    // line feed, then ZA==, where A holds only the last two bits and so no line feed follows.
    const EncodeCase cases[] = {
        {"abc", 0, "YWJj"},
        {"ab", 0, "YWI="},
        {"a", 0, "YQ=="},
        {"", 0, ""},
        {"", 4, ""},
        {std::string(15, 'x'), 20, Encode(std::string(15, 'x'), 0) + "\n"},
        // The last, partial character is never followed by a line break.
        {"ab", 2, "YW\nI="},
        {"a", 1, "Y\nQ=="},
        {"ab", 3, "YWI="},
        // A full last line ends with its line feed.
        {"abcdef", 4, "YWJj\nZGVm\n"},
        {"abcd", 4, "YWJj\nZA=="},
    };
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(c.text, Encode(c.bytes, c.lineLength)) << "line length " << c.lineLength;
    }
    // The 20-character row above takes its expected text from Encode itself, so its size is pinned
    // separately here.
    EXPECT_EQ(20u, Encode(std::string(15, 'x'), 0).size());
}

struct DecodeCase {
    std::string text;
    bool ok;
    std::string bytes;
};

TEST(Base64Test, DecodeListedAndMendedCases)
{
    // In "YQ" the two characters carry 12 bits: eight make the byte 'a', and the remaining four
    // are dropped.
    const DecodeCase cases[] = {
        {"YWI=", true, "ab"},
        {"YW\nI=", true, "ab"},
        {"YWJj", true, "abc"},
        {"", true, ""},
        {"\n\n", true, ""},
        // Unpadded input: the leftover bits are zero fill, not a byte.
        {"YQ", true, "a"},
        {"YWI", true, "ab"},
        // White space is skipped, not read as six zero bits.
        {"YW\r\nI=", true, "ab"},
        {"Y W\tI =", true, "ab"},
        // Padding split over lines, as coreutils wraps it.
        {"Y\nQ\n=\n=\n", true, "a"},
        // Padding closes a group: concatenated padded texts decode apart.
        {"YQ==YQ==", true, "aa"},
        {"AAAA", true, std::string(3, '\0')},
        // Bytes outside the alphabet are refused and nothing is written.
        {"YW*I=", false, ""},
        {"YWI=\x80", false, ""},
        {std::string("YW\0I=", 5), false, ""},
        {"YW-_", false, ""},
    };
    for (const DecodeCase& c : cases) {
        std::string bytes;
        EXPECT_EQ(c.ok, Decode(c.text, bytes)) << "text '" << c.text << "'";
        // In "YW*I=" the characters before the star already hold a full byte, yet the expected
        // output is empty: bad input must not leave a partial result.
        EXPECT_EQ(c.bytes, bytes) << "text '" << c.text << "'";
    }
}

TEST(Base64Test, RefusedTextSetsTheFailBitOfTheOutput)
{
    std::istringstream in("YW!I=");
    std::ostringstream out;
    EXPECT_FALSE(lBase64::Decode(in, out));
    EXPECT_TRUE(out.fail());
    EXPECT_EQ("", out.str());
}

// Compares encoding with coreutils on the same bytes and decodes in both directions, so a mistake
// made alike in our encoder and decoder would still show.
TEST(Base64Test, AgreesWithCoreutilsOverRandomInputs)
{
    ASSERT_TRUE(judge::Available("base64"));
    std::mt19937 rng(20240611);
    // Includes widths that are not multiples of 4, so breaks fall inside groups. 100000 exceeds
    // the longest text here: 6145 bytes encode to 8196 characters.
    const int lineLengths[] = {0, 1, 2, 3, 4, 64, 76, 91, 100000};
    const size_t rounds = 80;
    std::vector<std::string> inputs;
    std::vector<int> widths;
    std::vector<std::string> ours;
    // Besides the short ones, lengths around the coder's 3 KiB input and
    // 4 KiB text blocks, so groups and line feeds straddle block edges.
    const size_t longLengths[] = {3071, 3072, 3073, 3074, 4097, 6145};
    const size_t longCount = sizeof(longLengths) / sizeof(longLengths[0]);
    for (size_t round = 0; round < rounds; ++round) {
        // Rounds 0 to 19 use the round number as length, so empty input and each remainder modulo
        // 3 are covered; the next six take the long lengths, the rest are random below 400.
        size_t length = round < 20 ? round : round < 20 + longCount ? longLengths[round - 20] : rng() % 400;
        inputs.push_back(testbytes::RandomBytes(rng, length));
        widths.push_back(lineLengths[rng() % (sizeof(lineLengths) / sizeof(lineLengths[0]))]);
        ours.push_back(Encode(inputs.back(), widths.back()));
    }
    // One batch: unwrapped, wrapped as ours, and decoding our text.
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> stdins;
    // Each round adds exactly three commands with their inputs, in this order; the results are
    // found again at 3 * i, 3 * i + 1 and 3 * i + 2.
    for (size_t i = 0; i < rounds; ++i) {
        commands.push_back({"base64", "-w", "0"});
        stdins.push_back(inputs[i]);
        commands.push_back({"base64", "-w", std::to_string(widths[i])});
        stdins.push_back(inputs[i]);
        commands.push_back({"base64", "-d"});
        stdins.push_back(ours[i]);
    }
    std::vector<judge::Result> results = judge::RunMany(commands, stdins);
    for (size_t i = 0; i < rounds; ++i) {
        const std::string& bytes = inputs[i];
        const judge::Result& flat = results[3 * i];
        const judge::Result& wrapped = results[3 * i + 1];
        const judge::Result& back = results[3 * i + 2];
        SCOPED_TRACE("length " + std::to_string(bytes.size()) + " line length " + std::to_string(widths[i]));
        ASSERT_EQ(0, flat.exitStatus);
        ASSERT_EQ(0, wrapped.exitStatus);
        // With line feeds removed, this compares characters and padding for every length, whatever
        // the wrapping.
        EXPECT_EQ(flat.out, StripLineFeeds(ours[i]));

        // A multiple of 3 bytes needs no padding, which is where the two wrap differently. The
        // check for empty input also protects the back() call below.
        if (bytes.size() % 3 == 0 && !bytes.empty() && widths[i] > 0) {
            // Without padding both wrap alike; coreutils always ends with a
            // line feed, we only after a full line.
            std::string expected = wrapped.out;
            // For "abcdef" at width 3 coreutils ends with "Vm" and a line feed, while ours ends
            // with "Vm" because that line is not full; the extra line feed is taken off before
            // comparing.
            if (ours[i].back() != '\n') {
                expected.pop_back();
            }
            EXPECT_EQ(expected, ours[i]);
        }

        // Coreutils' wrapped text (padding wrapped too) decodes back, and so
        // does ours, with us and with coreutils.
        std::string decoded;
        EXPECT_TRUE(Decode(wrapped.out, decoded));
        EXPECT_EQ(bytes, decoded);
        EXPECT_TRUE(Decode(ours[i], decoded));
        EXPECT_EQ(bytes, decoded);
        EXPECT_EQ(0, back.exitStatus);
        EXPECT_EQ(bytes, back.out);
    }
}

// Python's decoder needs padding, so the script adds it before decoding. The last character is
// random and may have nonzero leftover bits; both sides must drop them.
TEST(Base64Test, UnpaddedTextsAgreeWithPython)
{
    ASSERT_TRUE(judge::Available(judge::Python()));
    std::mt19937 rng(77);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::string> texts;
    std::string input;
    for (int i = 0; i < 200; ++i) {
        size_t length = rng() % 60;
        if (length % 4 == 1) {
            ++length;  // a single leftover character carries no whole byte
        }
        std::string text;
        for (size_t j = 0; j < length; ++j) {
            text.push_back(alphabet[rng() % 64]);
        }
        texts.push_back(text);
        // One text per line, empty ones included. The script drops only the piece after the final
        // line feed, so its output lines stay in step with the texts.
        input += text + "\n";
    }
    const char* script =
        "import base64,sys\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    print(base64.b64decode(line + '=' * (-len(line) % 4)).hex())\n";
    judge::Result py = judge::Run({judge::Python(), "-c", script}, input);
    ASSERT_EQ(0, py.exitStatus);
    std::istringstream lines(py.out);
    for (const std::string& text : texts) {
        std::string hex;
        std::getline(lines, hex);
        std::string decoded;
        ASSERT_TRUE(Decode(text, decoded)) << text;
        std::string ourHex;
        char buf[3];
        // Read as unsigned char because a negative char would be widened with its sign and print
        // as more than two digits.
        for (unsigned char c : decoded) {
            snprintf(buf, sizeof(buf), "%02x", c);
            ourHex += buf;
        }
        EXPECT_EQ(hex, ourHex) << text;
    }
}

// Decoding must refuse text exactly when it has a byte that is neither in the alphabet, nor
// padding, nor white space. The position of padding does not matter, so '=' may occur anywhere.
TEST(Base64Test, SurvivesArbitraryBytes)
{
    std::mt19937 rng(4242);
    for (int round = 0; round < 2000; ++round) {
        std::string text = testbytes::RandomBytes(rng, rng() % 200);
        if (round % 2 == 0) {
            // Mostly alphabet, with a few foreign bytes sprinkled in.
            static const char near[] = "AZaz09+/=\r\n \tQ";
            for (char& c : text) {
                // About one byte in twenty keeps its random value; the others come from the list.
                // The - 1 below leaves out the terminating zero, which would itself be a foreign
                // byte.
                if (rng() % 20 != 0) {
                    c = near[rng() % (sizeof(near) - 1)];
                }
            }
        }
        // Works out the expected verdict separately from the decoder, byte by byte.
        bool foreign = false;
        for (unsigned char c : text) {
            bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         c == '+' || c == '/';
            if (!alpha && c != '=' && c != '\r' && c != '\n' && c != ' ' && c != '\t') {
                foreign = true;
            }
        }
        std::string decoded;
        EXPECT_EQ(!foreign, Decode(text, decoded));
        if (foreign) {
            EXPECT_TRUE(decoded.empty());
        }
        // Encoding is total: any bytes round-trip.
        std::string back;
        EXPECT_TRUE(Decode(Encode(text, static_cast<int>(rng() % 80)), back));
        EXPECT_EQ(text, back);
    }
}

// Reference: bit k of the input, most significant first.
int BitAt(const std::string& bytes, size_t k)
{
    // For k = 10 this takes byte 1 and shifts it right by 5, which brings its third bit from the
    // top to the lowest place.
    return (static_cast<unsigned char>(bytes[k / 8]) >> (7 - k % 8)) & 1;
}

TEST(BitStreamTest, GetBitsDeliversTheNextBitsForAnyCountSequence)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = testbytes::RandomBytes(rng, rng() % 20);
        std::istringstream in(bytes);
        lIBitStream bits(in);
        size_t total = bytes.size() * 8;
        size_t k = 0;
        // Even rounds ask for the same count each time, odd rounds for a new one, so reads cross
        // byte borders in regular and irregular patterns.
        bool fixed = round % 2 == 0;
        int fixedCount = 1 + static_cast<int>(rng() % 8);
        for (;;) {
            int count = fixed ? fixedCount : 1 + static_cast<int>(rng() % 8);
            char got = 0;
            int n = bits.GetBits(count, got);
            // The last read may be short: 24 bits read 7 at a time give 7, 7, 7, 3 and then 0,
            // which ends the loop.
            size_t expectedN = std::min<size_t>(static_cast<size_t>(count), total - k);
            ASSERT_EQ(expectedN, static_cast<size_t>(n));
            if (n == 0) {
                break;
            }
            int expected = 0;
            for (int b = 0; b < n; ++b) {
                expected = (expected << 1) | BitAt(bytes, k + static_cast<size_t>(b));
            }
            // The bits arrive at the low end of the byte, first bit highest, also when fewer came
            // than were asked for.
            ASSERT_EQ(expected, static_cast<unsigned char>(got)) << "at bit " << k;
            k += static_cast<size_t>(n);
        }
        EXPECT_TRUE(bits.EndOfStream());
        EXPECT_EQ(total, k);
    }
}

TEST(BitStreamTest, EndOfStreamOnlyWhenNothingIsLeft)
{
    std::istringstream empty("");
    EXPECT_TRUE(lIBitStream(empty).EndOfStream());

    std::istringstream one("\xA5");
    lIBitStream bits(one);
    EXPECT_FALSE(bits.EndOfStream());
    char got = 0;
    // 0xA5 is 10100101: the first six bits, 101001, are 0x29. The two left over, 01, are returned
    // as 0x01 and not shifted up to fill six places.
    EXPECT_EQ(6, bits.GetBits(6, got));
    EXPECT_EQ(0x29, got);
    EXPECT_FALSE(bits.EndOfStream());
    EXPECT_EQ(2, bits.GetBits(6, got));
    EXPECT_EQ(0x01, got);
    EXPECT_TRUE(bits.EndOfStream());
    EXPECT_EQ(0, bits.GetBits(6, got));
}

TEST(BitStreamTest, PutBitsWritesFullBytesLazilyAndFlushZeroFills)
{
    std::ostringstream out;
    lOBitStream bits(out);
    bits.PutBits(0x0A, 4);  // 1010
    bits.PutBits(0x05, 4);  // 0101
    EXPECT_EQ("", out.str()) << "a full byte waits for further bits";
    // The ninth bit pushes out the finished byte and then waits alone, so without Flush the end of
    // the data would never reach the stream.
    bits.PutBits(0x01, 1);
    EXPECT_EQ("\xA5", out.str());
    bits.PutBits(0x7F, 2);  // only the 2 low bits: 11
    bits.Flush();
    // The pending bits 1 and 11 are filled up with five zeros to 11100000, which is 0xE0.
    EXPECT_EQ(std::string("\xA5\xE0"), out.str());
    bits.Flush();  // nothing pending: nothing written
    EXPECT_EQ(2u, out.str().size());
}

TEST(BitStreamTest, PutBitsRoundTripsGetBits)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 100; ++round) {
        std::string bytes = testbytes::RandomBytes(rng, rng() % 30);
        std::istringstream in(bytes);
        std::ostringstream out;
        lIBitStream reader(in);
        lOBitStream writer(out);
        for (;;) {
            char got = 0;
            int n = reader.GetBits(1 + static_cast<int>(rng() % 8), got);
            if (n == 0) {
                break;
            }
            // Passes on the number of bits received, not the number asked for; otherwise a short
            // last read would add bits that were not in the input.
            writer.PutBits(got, n);
        }
        // The total is a multiple of 8, so this adds no fill bits, but it is needed to write the
        // last full byte, which is still waiting.
        writer.Flush();
        EXPECT_EQ(bytes, out.str());
    }
}

}  // namespace
