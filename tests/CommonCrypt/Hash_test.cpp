/*
 * Compares the digests of COpenSSLHash and the one-shot CHash::GetHash with those of the coreutils
 * programs. One parameterised test runs each algorithm over several input sizes and through file,
 * string and one-shot calls. The remaining tests pin down the life of a hash object, which gives a
 * single value and then refuses work, along with buffer size queries, bad arguments and unreadable
 * files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommonCrypt/Hash.h"
#include "CommonCrypt/OpenSSLHash.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/CryptTestSupport.h"

namespace {

// Ties together the two ways to select an algorithm, by name and by enum value, with the program
// that judges it and the digest size in bytes.
struct Algorithm {
    const char* name;
    CHash::CommonHashAlgorithm common;
    const char* tool;  // the coreutils judge
    uint32_t size;
};

const Algorithm kAlgorithms[] = {
    {"sha1", CHash::HashAlgorithmSHA1, "sha1sum", 20},
    {"md5", CHash::HashAlgorithmMD5, "md5sum", 16},
    {"sha256", CHash::HashAlgorithmSHA256, "sha256sum", 32},
    {"sha384", CHash::HashAlgorithmSHA384, "sha384sum", 48},
    {"sha512", CHash::HashAlgorithmSHA512, "sha512sum", 64},
};

// Sizes around the 1024-byte read chunk of HashFile.
const size_t kSizes[] = {0, 1, 3, 1023, 1024, 1025, 2048, 100000};

// The programs print the digest, a space and then the file name, so the text up to the first space
// is the digest. It is converted to upper case because CHash writes its hex that way.
std::string Judge(const char* tool, const std::string& input)
{
    judge::Result r = judge::Run({tool}, input);
    EXPECT_EQ(0, r.exitStatus) << tool;
    return crypttest::Upper(r.out.substr(0, r.out.find(' ')));
}

class HashAgainstCoreutils : public ::testing::TestWithParam<Algorithm> {};

TEST_P(HashAgainstCoreutils, FileStringAndOneShotFormsMatch)
{
    const Algorithm& alg = GetParam();
    ScopedTempDir dir;
    // Size 0 checks the digest of empty input, 2048 ends exactly on a chunk boundary, and 100000
    // makes 97 full chunks and a rest of 672 bytes.
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        std::string input =
            size == 3 ? std::string("abc") : crypttest::RandomBytes(size, static_cast<unsigned>(size));
        const std::string expected = Judge(alg.tool, input);
        // Two hex digits stand for one byte, so SHA-256 must give 64. This stops the test if the
        // judge printed something other than a digest.
        ASSERT_EQ(2 * alg.size, expected.size());

        std::string path = dir.file("input");
        WriteFileBytes(path, input);
        long result = -1;
        COpenSSLHash fileHash(result, alg.name);
        ASSERT_EQ(0, result);
        std::string hex;
        EXPECT_EQ(0, fileHash.HashFile(path.c_str(), hex));
        EXPECT_EQ(expected, hex);

        // A second object is needed because the first has already given its one value.
        COpenSSLHash stringHash(result, alg.name);
        ASSERT_EQ(0, result);
        // Clearing keeps the previous correct result from hiding a call that wrote nothing.
        hex.clear();
        EXPECT_EQ(0, stringHash.HashString(input, hex));
        EXPECT_EQ(expected, hex);

        const unsigned char* data = reinterpret_cast<const unsigned char*>(input.data());
        const uint32_t length = static_cast<uint32_t>(input.size());
        hex.clear();
        EXPECT_EQ(0, CHash::GetHash(CHash::HashProviderOpenSSL, alg.name, data, length, hex));
        EXPECT_EQ(expected, hex);

        unsigned char digest[CHash::MaxDigestSize];
        // Passes the room in the buffer in and gets the digest size back, for example 64 in and 20
        // out for SHA-1.
        uint32_t digestLength = sizeof(digest);
        EXPECT_EQ(0,
                  CHash::GetHash(CHash::HashProviderOpenSSL, alg.common, data, length, digest, digestLength));
        EXPECT_EQ(alg.size, digestLength);
        EXPECT_EQ(expected, hextext::ToHex(crypttest::Bytes(digest, digestLength)));
    }
}

INSTANTIATE_TEST_SUITE_P(Digests, HashAgainstCoreutils, ::testing::ValuesIn(kAlgorithms),
                         [](const ::testing::TestParamInfo<Algorithm>& info) {
                             // Names the test instances after the algorithm, where GoogleTest
                             // would otherwise number them.
                             return std::string(info.param.name);
                         });

TEST(Hash, HexIsUpperCaseTwoDigitsPerByte)
{
    std::string hex;
    const unsigned char data[] = {0x00, 0xAB, 0xFF};
    ASSERT_EQ(0, CHash::GetHash(CHash::HashProviderOpenSSL, "sha512", data, sizeof(data), hex));
    // SHA-512 has 64 bytes, so bytes below 0x10 must keep their leading zero for the text to reach
    // 128 digits.
    EXPECT_EQ(128u, hex.size());
    EXPECT_EQ(std::string::npos, hex.find_first_not_of("0123456789ABCDEF"));
}

TEST(Hash, ObjectYieldsOneValueOnly)
{
    long result = -1;
    COpenSSLHash hash(result, "sha256");
    ASSERT_EQ(0, result);
    const unsigned char data[] = "x";
    uint32_t one = 1;
    ASSERT_EQ(0, hash.Update(data, one));
    std::string hex;
    // Taking the value finishes the digest. From here on the object counts as not initialised.
    ASSERT_EQ(0, hash.GetHash(hex));

    // A refused call must leave the caller's string alone.
    std::string again = "unchanged";
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.GetHash(again));
    EXPECT_EQ("unchanged", again);
    unsigned char digest[64];
    uint32_t length = sizeof(digest);
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.GetHash(digest, length));
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.Update(data, one));
}

TEST(Hash, ShortBufferReportsSizeAndKeepsObjectUsable)
{
    long result = -1;
    COpenSSLHash hash(result, "sha1");
    ASSERT_EQ(0, result);
    unsigned char digest[20];
    uint32_t length = 16;
    // The size check has to come before the digest is finished. In the other order the value would
    // be used up and the retry below would fail.
    EXPECT_EQ(HASH_ERROR_INSUFFICIENT_BUFFER, hash.GetHash(digest, length));
    EXPECT_EQ(20u, length);

    // Still ready: the digest of empty input comes out now.
    EXPECT_EQ(0, hash.GetHash(digest, length));
    EXPECT_EQ(Judge("sha1sum", ""), hextext::ToHex(crypttest::Bytes(digest, length)));

    // A null buffer of enough length is refused, not written through.
    COpenSSLHash other(result, "sha1");
    // The length is sufficient, so only the null pointer can be the reason for the refusal.
    length = 20;
    EXPECT_EQ(HASH_ERROR_NULL_POINTER, other.GetHash(nullptr, length));
}

TEST(Hash, ConstructionFailuresLeaveObjectRefusingWork)
{
    struct Case {
        const char* name;
        long expected;
    } cases[] = {
        {"no-such-digest", HASH_ERROR_GET_DIGEST},
        {nullptr, HASH_ERROR_NULL_POINTER},
    };
    for (const Case& c : cases) {
        // Starts at zero so that a constructor which forgets to report its failure is caught.
        long result = 0;
        COpenSSLHash hash(result, c.name);
        EXPECT_EQ(c.expected, result);
        const unsigned char data[] = "x";
        uint32_t one = 1;
        EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.Update(data, one));
        std::string hex;
        EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.GetHash(hex));
    }
}

TEST(Hash, OneShotRefusesBadProviderAlgorithmAndName)
{
    const unsigned char data[] = "abc";
    unsigned char digest[64];
    uint32_t length = sizeof(digest);
    std::string hex;
    // A known provider without an implementation gets a different code from a provider value that
    // does not exist.
    EXPECT_EQ(HASH_ERROR_NOT_IMPLEMENTED,
              CHash::GetHash(CHash::HashProviderNative, "sha1", data, 3, digest, length));
    EXPECT_EQ(HASH_ERROR_BAD_PARAMETER,
              CHash::GetHash(static_cast<CHash::HashProvider>(2), "sha1", data, 3, hex));
    EXPECT_EQ(HASH_ERROR_BAD_PARAMETER,
              CHash::GetHash(CHash::HashProviderOpenSSL, static_cast<CHash::CommonHashAlgorithm>(5), data, 3,
                             digest, length));
    EXPECT_EQ(HASH_ERROR_NULL_POINTER,
              CHash::GetHash(CHash::HashProviderOpenSSL, static_cast<const char*>(nullptr), data, 3, hex));
    EXPECT_EQ(HASH_ERROR_GET_DIGEST, CHash::GetHash(CHash::HashProviderOpenSSL, "sha999", data, 3, hex));
    // The refused calls above share this string, and none of them may have written to it.
    EXPECT_TRUE(hex.empty());
}

TEST(Hash, OneShotSizeQueryIsNotLogged)
{
    ScopedLogCapture capture;
    const unsigned char data[] = "abc";
    unsigned char digest[16];
    uint32_t length = sizeof(digest);
    // SHA-256 needs 32 bytes and the buffer has 16. Asking for the size this way is normal use, so
    // it must not fill the log with errors.
    EXPECT_EQ(
        HASH_ERROR_INSUFFICIENT_BUFFER,
        CHash::GetHash(CHash::HashProviderOpenSSL, CHash::HashAlgorithmSHA256, data, 3, digest, length));
    EXPECT_EQ(32u, length);
    EXPECT_TRUE(capture.logger().Records().empty());
}

TEST(Hash, UnreadableFilesFailWithIoError)
{
    ScopedTempDir dir;
    long result = -1;
    COpenSSLHash missing(result, "sha256");
    std::string hex = "unchanged";
    EXPECT_EQ(HASH_ERROR_IO, missing.HashFile(dir.file("absent").c_str(), hex));
    EXPECT_EQ("unchanged", hex);

    // A directory opens but cannot be read.
    COpenSSLHash directory(result, "sha256");
    // The read error has to be told apart from the end of the file. Otherwise the directory would
    // pass as an empty file and yield the digest of empty input.
    EXPECT_EQ(HASH_ERROR_IO, directory.HashFile(dir.path().c_str(), hex));
    EXPECT_EQ("unchanged", hex);
}

}  // namespace
