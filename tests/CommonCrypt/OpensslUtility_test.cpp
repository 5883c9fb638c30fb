/*
 * Checks the helpers of COpensslUtility: random keys as hex text, the two ways of reading
 * OpenSSL's error queue, and the loading of providers. The generator tests replace the random
 * source with a script to reach its failure results. The error queue outlives a single call, so
 * the queue tests clear it before they raise their own errors. Loaded providers stay for the life
 * of the process, so that test runs its steps in fresh child processes and judges them by exit
 * code.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/CryptTestSupport.h"

namespace {

// The last argument counts random bytes, not characters: 32 bytes become 64 hex digits, and the
// terminator makes 65.
TEST(OpensslUtility, GenerateKeyWritesUpperCaseHex)
{
    char first[65];
    char second[65];
    ASSERT_EQ(0, COpensslUtility::GenerateKey(first, sizeof(first), 32));
    ASSERT_EQ(0, COpensslUtility::GenerateKey(second, sizeof(second), 32));
    EXPECT_EQ(64u, strlen(first));
    EXPECT_EQ(std::string::npos, std::string(first).find_first_not_of("0123456789ABCDEF"));
    // Two draws of 256 random bits do not coincide in practice, so equal texts would mean that the
    // generator is not being used.
    EXPECT_STRNE(first, second);

    // The connection manager's call: a 91-byte buffer, 32 bytes.
    char session[91];
    ASSERT_EQ(0, COpensslUtility::GenerateKey(session, sizeof(session), 32));
    // The byte count sets the length of the text; a larger buffer does not make it longer.
    EXPECT_EQ(64u, strlen(session));
}

TEST(OpensslUtility, GenerateKeyRefusesSmallOrNullBuffer)
{
    char buffer[64];
    // 64 digits would fit, but not the terminator.
    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GenerateKey(buffer, 64, 32));
    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GenerateKey(nullptr, 65, 32));
    // Even a request for 0 bytes needs room for the terminator, so a buffer size of 0 is refused.
    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GenerateKey(buffer, 0, 0));
}

// The smallest requests: 0 bytes is the empty text, 1 byte two hex digits.
TEST(OpensslUtility, GenerateKeyOfZeroOrOneByte)
{
    // Filled beforehand, so that the empty result proves that the terminator was written. Three
    // characters are also the exact size for one byte: two digits and the terminator.
    char buffer[3] = "xx";
    EXPECT_EQ(0, COpensslUtility::GenerateKey(buffer, 1, 0));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(0, COpensslUtility::GenerateKey(buffer, sizeof(buffer), 1));
    EXPECT_EQ(2u, strlen(buffer));
    EXPECT_EQ(std::string::npos, std::string(buffer).find_first_not_of("0123456789ABCDEF"));
}

// RAND_bytes succeeds only with 1; 0 (not enough entropy) must not pass.
TEST(OpensslUtility, GenerateKeyFailsOnAnyGeneratorResultButOne)
{
    for (int failure : {0, -1, 2}) {
        SCOPED_TRACE(failure);
        ScopedLogCapture capture;
        // The word contains no digit and no upper-case letter, so a hex character found afterwards
        // must have been written by the failed call.
        char buffer[65] = "untouched";
        {
            crypttest::ScriptedRand rand({{failure, ""}});
            EXPECT_EQ(OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY,
                      COpensslUtility::GenerateKey(buffer, sizeof(buffer), 32));
        }
        EXPECT_EQ(std::string::npos, std::string(buffer).find_first_of("0123456789ABCDEF"));
        // The log has to name the call that failed.
        EXPECT_TRUE(capture.logger().Contains("RAND_bytes"));
    }
}

TEST(OpensslUtility, LastErrorOfEmptyQueueIsUnknown)
{
    ERR_clear_error();
    // A value other than 0 shows that the call really writes the code.
    unsigned long code = 99;
    char text[64];
    EXPECT_EQ(0, COpensslUtility::GetLastOpenSSLError(code, text, sizeof(text)));
    EXPECT_EQ(0u, code);
    EXPECT_STREQ("unknown", text);

    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GetLastOpenSSLError(code, nullptr, 64));
    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GetLastOpenSSLError(code, text, 0));
}

// This overload empties the queue and reports the newest error, whereas the one returning a string
// takes the oldest.
TEST(OpensslUtility, LastErrorDrainsQueueAndReportsLast)
{
    ERR_clear_error();
    ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    ERR_raise(ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED);
    // Peeking leaves the entry in the queue for the call under test.
    const unsigned long last = ERR_peek_last_error();

    unsigned long code = 0;
    char text[256];
    EXPECT_EQ(0, COpensslUtility::GetLastOpenSSLError(code, text, sizeof(text)));
    EXPECT_EQ(last, code);
    char expected[256];
    ERR_error_string_n(last, expected, sizeof(expected));
    EXPECT_STREQ(expected, text);
    EXPECT_EQ(0u, ERR_peek_error());

    // A small buffer is cut and terminated.
    ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    char small[10];
    // Without a zero byte in the buffer beforehand, a length below 10 proves that the cut text was
    // terminated.
    memset(small, 'x', sizeof(small));
    EXPECT_EQ(0, COpensslUtility::GetLastOpenSSLError(code, small, sizeof(small)));
    EXPECT_LT(strlen(small), sizeof(small));
}

TEST(OpensslUtility, LastErrorTextTakesFrontOfQueue)
{
    ERR_clear_error();
    ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    // Must be read before the second error is raised, while the queue holds just this one.
    const unsigned long first = ERR_peek_error();
    ERR_raise(ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED);
    char expected[256];
    ERR_error_string_n(first, expected, sizeof(expected));
    EXPECT_EQ(expected, COpensslUtility::GetLastOpenSSLError());
    EXPECT_NE(0u, ERR_peek_error());  // only one taken
    ERR_clear_error();

    // With the queue empty this overload gives OpenSSL's own text for code 0, not the word
    // "unknown" that the other one writes.
    ERR_error_string_n(0, expected, sizeof(expected));
    EXPECT_EQ(expected, COpensslUtility::GetLastOpenSSLError());
}

// Older PKCS#12 bundles (RC2-40 and 3DES, the -legacy form) open once the
// legacy provider is asked for; InitOpenSSL alone loads only the default
// one. In a fresh process (the test program run again for this case), where
// nothing has loaded a provider yet.
TEST(OpensslUtility, LegacyProviderLoadsOnlyWhenAskedFor)
{
    // In this style the child starts the program anew and runs this test from its beginning,
    // instead of continuing from a copy of a process where earlier tests may have loaded
    // providers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Made in a scope of its own: the re-run program ends in std::exit,
    // which would leave a directory still open behind.
    std::string bytes;
    {
        ScopedTempDir dir;
        judge::Result made = judge::Run(
            {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=legacy-test", "-days",
             "1", "-keyout", dir.file("key.pem"), "-out", dir.file("cert.pem")},
            "");
        ASSERT_EQ(0, made.exitStatus);
        // The -legacy option makes openssl use the old ciphers, which the default provider alone
        // cannot decrypt.
        judge::Result bundle =
            judge::Run({"openssl", "pkcs12", "-export", "-legacy", "-in", dir.file("cert.pem"), "-inkey",
                        dir.file("key.pem"), "-passout", "pass:secret"},
                       "");
        ASSERT_EQ(0, bundle.exitStatus);
        // Copied into memory, because the directory goes away at the end of this block.
        bytes = bundle.out;
    }
    // Tells whether the bundle opens with the providers loaded at that moment. It can be called
    // again and again, since d2i_PKCS12 moves just the local cursor.
    auto parses = [&bytes] {
        const unsigned char* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
        PKCS12* p12 = d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size()));
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        bool parsed = p12 != nullptr && PKCS12_parse(p12, "secret", &key, &cert, nullptr) == 1 &&
                      key != nullptr && cert != nullptr;
        // The OpenSSL free functions accept null, so these lines also serve the case where parsing
        // failed halfway.
        EVP_PKEY_free(key);
        X509_free(cert);
        PKCS12_free(p12);
        // A failed parse is expected in one of the steps and must not leave its errors in the
        // queue.
        ERR_clear_error();
        return parsed;
    };

    // The child exits with 0 if the bundle fails to open before the legacy provider is loaded and
    // opens afterwards. Both loaders are called twice to show that a repeated call does no harm.
    EXPECT_EXIT(
        {
            COpensslUtility::InitOpenSSL(true);
            COpensslUtility::InitOpenSSL(false);
            bool before = OSSL_PROVIDER_available(nullptr, "default") == 1 &&
                          OSSL_PROVIDER_available(nullptr, "legacy") == 0 && !parses();
            COpensslUtility::LoadLegacyProvider();
            COpensslUtility::LoadLegacyProvider();
            bool after = OSSL_PROVIDER_available(nullptr, "default") == 1 &&
                         OSSL_PROVIDER_available(nullptr, "legacy") == 1 && parses();
            std::exit(before && after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    // Asked for first, it still keeps the default provider in: loading any
    // provider explicitly switches off the library's implicit default.
    EXPECT_EXIT(
        {
            COpensslUtility::LoadLegacyProvider();
            COpensslUtility::InitOpenSSL(true);
            std::exit(OSSL_PROVIDER_available(nullptr, "default") == 1 && parses() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
