// Start-up, logging, nonces and encodings of the SCEP library, judged by
// the openssl command where a digest or an encoding is concerned.

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <cstdlib>
#include <string>

#include "CommonCrypt/SCEP/QZSCEPLogging.h"
#include "CommonCrypt/SCEP/libscep/scep.h"
#include "CommonCrypt/SCEP/libscep/ScepTestSupport.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"

namespace {

// The -r option makes openssl print the hex digest, a space and then the input name, so everything
// up to the first space is the digest. The digits are raised to upper case because the fingerprint
// test compares them exactly with the library's upper-case output.
std::string OpensslDigest(const std::string& algorithm, const std::string& input)
{
    judge::Result r = judge::Run({"openssl", "dgst", "-" + algorithm, "-r"}, input);
    EXPECT_EQ(0, r.exitStatus);
    std::string hex = r.out.substr(0, r.out.find(' '));
    for (char& c : hex) {
        // toupper is undefined for negative values other than EOF, and plain char may be signed,
        // hence the cast to unsigned char first.
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return hex;
}

// The attribute sits on a separate declaration because GCC does not accept it on a definition. It
// lets the compiler check the arguments from the third on against the format in the second.
void LogThroughBridge(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogThroughBridge(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // log_qz takes a va_list rather than variable arguments, so this wrapper exists to build one,
    // and the list must stay open until the call returns.
    log_qz("fn", "file", 1, level, format, args);
    va_end(args);
}

}  // namespace

TEST(ScepInit, RegistersTheIdentifiersOnceAndAgainIsANoOp)
{
    ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_init());
    // The position in this array is the index passed to scep_oid_nid, so the order matters. If the
    // count grows, the extra entries are null and the comparison fails; if it shrinks, the
    // initializer no longer compiles.
    const char* expected[SCEP_OID_COUNT] = {"2.16.840.1.113733.1.9.2",
                                            "2.16.840.1.113733.1.9.3",
                                            "2.16.840.1.113733.1.9.4",
                                            "2.16.840.1.113733.1.9.5",
                                            "2.16.840.1.113733.1.9.6",
                                            "2.16.840.1.113733.1.9.7",
                                            "2.16.840.1.113733.1.9.8",
                                            "1.3.6.1.4.1.32473.21.1.255.1.2.3.4.5",
                                            "1.3.6.1.4.1.32473.21.1.254.1.2.3.4.6"};
    for (int i = 0; i < SCEP_OID_COUNT; ++i) {
        char text[128] = {0};
        // The final 1 asks for the dotted form even when the object has a registered name; with 0
        // the name would be printed instead.
        OBJ_obj2txt(text, sizeof(text), OBJ_nid2obj(scep_oid_nid(i)), 1);
        EXPECT_STREQ(expected[i], text) << i;
    }
    int before = scep_oid_nid(SCEP_OID_TRANS_ID);
    // A repeated start-up must succeed and leave the numeric identifier alone, and the short name
    // must still lead to that same number.
    EXPECT_EQ(SCEP_STATUS_SUCCESS, scep_init());
    EXPECT_EQ(before, scep_oid_nid(SCEP_OID_TRANS_ID));
    EXPECT_EQ(before, OBJ_sn2nid("transId"));
}

TEST(ScepFingerprint, MatchesOpensslDigestsAndRefusesUnknownCodes)
{
    const std::string input = "fingerprint input \x01\x02";
    struct Case {
        uint32_t code;
        const char* algorithm;
    } cases[] = {{1, "md5"}, {2, "sha1"}, {3, "sha256"}, {4, "sha224"}, {5, "sha512"}};
    // The codes do not follow digest size: 3 is sha256 while 4 is sha224, so each code is paired
    // with its openssl name explicitly.
    for (const Case& c : cases) {
        std::string got = sceptest::Take(
            scep_fingerprint(reinterpret_cast<const unsigned char*>(input.data()), input.size(), c.code));
        EXPECT_EQ(OpensslDigest(c.algorithm, input), got) << c.algorithm;
    }
    // 0 and 6 are the neighbours of the valid range 1 to 5, and both must give null rather than
    // some default digest.
    EXPECT_EQ(nullptr, scep_fingerprint(reinterpret_cast<const unsigned char*>("x"), 1, 0));
    EXPECT_EQ(nullptr, scep_fingerprint(reinterpret_cast<const unsigned char*>("x"), 1, 6));
}

TEST(ScepLogBridge, MapsLevelsToImportanceAndDropsDebugLines)
{
    ScopedLogCapture capture;
    LogThroughBridge(1, "e%d", 1);
    LogThroughBridge(2, "w");
    LogThroughBridge(4, "i");
    LogThroughBridge(8, "debug line");
    // Levels are matched as whole values and not as bit masks: 3 is 1 and 2 combined, yet it comes
    // out as "Unknown" with importance I.
    LogThroughBridge(3, "odd");
    std::vector<LogRecord> records = capture.logger().Records();
    // Five calls leave four records because level 8 is dropped. The assertion is fatal since the
    // loop below indexes records 0 to 3.
    ASSERT_EQ(4u, records.size());
    struct Expect {
        char importance;
        const char* text;
    } expected[] = {{'E', "Error : e1"}, {'W', "Warn : w"}, {'I', "Info : i"}, {'I', "Unknown : odd"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i].importance, records[i].importance) << i;
        EXPECT_NE(std::string::npos, records[i].text.find(expected[i].text)) << records[i].text;
    }
    EXPECT_FALSE(capture.logger().Contains("debug line"));
}

TEST(ScepNonce, ComparesWholeAndPrintsOnlyIntoABufferWithRoom)
{
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) {
        // 17 is 0x11, so the bytes run 0x00, 0x11, 0x22 up to 15 * 17 = 255 = 0xFF, and the
        // printed form shows each digit doubled.
        bytes[i] = static_cast<unsigned char>(i * 17);
    }
    unsigned char reversed[16];
    for (int i = 0; i < 16; ++i) {
        reversed[i] = bytes[15 - i];
    }
    scep_nonce a = {0, nullptr}, b = {0, nullptr}, c = {0, nullptr}, shorter = {0, nullptr};
    ASSERT_NE(nullptr, scep_nonce_create(&a, 16, bytes));
    ASSERT_NE(nullptr, scep_nonce_create(&b, 16, bytes));
    ASSERT_NE(nullptr, scep_nonce_create(&c, 16, reversed));
    // The first 15 bytes equal those of a, so only a comparison that takes the length into account
    // can tell the two apart.
    ASSERT_NE(nullptr, scep_nonce_create(&shorter, 15, bytes));
    EXPECT_EQ(0, compare_nonce(&a, &b));
    EXPECT_NE(0, compare_nonce(&a, &c));
    EXPECT_NE(0, compare_nonce(&a, &shorter));

    // Sixteen bytes print as 32 digits plus a terminator. A buffer of 32 is therefore one short
    // and is refused, while 33 fits exactly and is itself returned.
    char small[32];
    EXPECT_EQ(nullptr, nonce_to_str(&a, small, sizeof(small)));
    char fits[33];
    ASSERT_EQ(fits, nonce_to_str(&a, fits, sizeof(fits)));
    EXPECT_STREQ("00112233445566778899AABBCCDDEEFF", fits);
    EXPECT_EQ("00112233445566778899AABBCCDDEEFF", sceptest::Take(nonce_to_str(&a, nullptr, 0)));

    scep_nonce random1 = {0, nullptr}, random2 = {0, nullptr};
    // Without source bytes the nonce gets random content, so two of them must differ.
    ASSERT_NE(nullptr, scep_nonce_create(&random1, 16, nullptr));
    ASSERT_NE(nullptr, scep_nonce_create(&random2, 16, nullptr));
    EXPECT_NE(0, compare_nonce(&random1, &random2));
    for (scep_nonce* n : {&a, &b, &c, &shorter, &random1, &random2}) {
        scep_nonce_destroy(n);
        EXPECT_EQ(nullptr, n->bytes);
        EXPECT_EQ(0u, n->length);
    }
}

TEST(ScepBase64, EncodesLikeOpensslAndDecodesBack)
{
    std::string input;
    for (int i = 0; i < 200; ++i) {
        // The product is cut to its low eight bits, for example 37 * 7 = 259 becomes 3. As 7 is
        // odd and 200 is below 256, all the bytes differ, including zero and values above 127.
        input.push_back(static_cast<char>(i * 7));
    }
    char* encoded = nullptr;
    int encodedLength = 0;
    ASSERT_EQ(SCEP_STATUS_SUCCESS, base64_encode(reinterpret_cast<const unsigned char*>(input.data()),
                                                 static_cast<int>(input.size()), &encoded, &encodedLength));
    // The copy goes by the reported length, not a terminator, so a wrong length would show up in
    // the comparison with openssl. 200 bytes give 268 characters on five lines, 273 with the
    // newlines.
    std::string text(encoded, static_cast<size_t>(encodedLength));
    free(encoded);
    judge::Result r = judge::Run({"openssl", "base64"}, input);
    ASSERT_EQ(0, r.exitStatus);
    EXPECT_EQ(r.out, text);  // 64-character lines and a final newline

    unsigned char* decoded = nullptr;
    int decodedLength = base64_decode(text.data(), static_cast<int>(text.size()), &decoded);
    ASSERT_EQ(static_cast<int>(input.size()), decodedLength);
    EXPECT_EQ(input, std::string(reinterpret_cast<char*>(decoded), static_cast<size_t>(decodedLength)));
    free(decoded);
    // A zero-length copy yields null, not an empty allocation.
    EXPECT_EQ(nullptr, memdup("x", 0));
}
