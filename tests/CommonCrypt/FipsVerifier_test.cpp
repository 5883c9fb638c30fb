/*
 * Checks how CFipsVerifier switches FIPS mode on and off, reports it and describes its errors. The
 * real switch is tried only on machines without a FIPS provider, where it must fail and leave
 * OpenSSL working as before. The other tests use the forced mode, which replaces the answer
 * without touching OpenSSL. Forced mode and the strict flag are static, so the fixture resets both
 * after each test.
 */
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <string>

#include "CommonCrypt/FipsVerifier.h"
#include "CommonCrypt/Hash.h"
#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/CryptTestSupport.h"

namespace {

class FipsVerifierTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        CFipsVerifier::ForceFipsMode(CFipsVerifier::ForcedFipsMode::FollowOpenSSL);
        CFipsVerifier::SetStrict(false);
    }
};

// Looks only for the provider file in OpenSSL's module directory and does not try to load it.
bool FipsProviderInstalled()
{
    std::string path = std::string(OPENSSL_info(OPENSSL_INFO_MODULES_DIR)) + "/fips.so";
    return access(path.c_str(), F_OK) == 0;
}

TEST_F(FipsVerifierTest, EnableWithoutFipsProviderFailsAndLeavesOpenSSLUsable)
{
    // With a provider present, enabling could succeed and change the mode for the rest of the
    // process.
    if (FipsProviderInstalled()) {
        GTEST_SKIP() << "this machine has a FIPS provider";
    }
    ScopedLogCapture capture;
    CFipsVerifier verifier;
    EXPECT_EQ(FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED, verifier.EnableFips());
    EXPECT_TRUE(capture.logger().Contains("FIPS_mode_set"));

    EXPECT_FALSE(verifier.IsFipsEnabled());
    EXPECT_FALSE(CFipsVerifier::InFipsMode());
    EXPECT_EQ(0, EVP_default_properties_is_fips_enabled(nullptr));
    // An error left in OpenSSL's queue could be mistaken for the failure of some later, unrelated
    // call.
    EXPECT_EQ(0u, ERR_peek_error());

    // Digests and ciphers outside FIPS still work, MD5 included.
    std::string hex;
    // The array also holds the terminating zero, so the length passed below is 3, not sizeof.
    const unsigned char data[] = "abc";
    EXPECT_EQ(0, CHash::GetHash(CHash::HashProviderOpenSSL, "md5", data, 3, hex));
    EXPECT_EQ("900150983CD24FB0D6963F7D28E17F72", hex);
    EXPECT_EQ(0, CHash::GetHash(CHash::HashProviderOpenSSL, "sha256", data, 3, hex));

    // A second attempt fails the same way rather than reporting success.
    EXPECT_EQ(FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED, verifier.EnableFips());

    char key[65];
    EXPECT_EQ(0, COpensslUtility::GenerateKey(key, sizeof(key), 32));
}

TEST_F(FipsVerifierTest, EnableWhenAlreadyOnSucceedsWithoutSwitching)
{
    ScopedLogCapture capture;
    // EnableFips now finds the mode already on and must return before it reaches OpenSSL. The
    // missing "FIPS_mode_set" record and the unchanged OpenSSL property both show that.
    CFipsVerifier::ForceFipsMode(CFipsVerifier::ForcedFipsMode::On);
    CFipsVerifier verifier;
    EXPECT_TRUE(verifier.IsFipsEnabled());
    EXPECT_EQ(0, verifier.EnableFips());
    EXPECT_TRUE(capture.logger().Contains("FIPS mode already enabled"));
    EXPECT_FALSE(capture.logger().Contains("FIPS_mode_set"));
    // OpenSSL's own switch was not touched.
    EXPECT_EQ(0, EVP_default_properties_is_fips_enabled(nullptr));
}

TEST_F(FipsVerifierTest, DisableWhenOffSucceeds)
{
    ScopedLogCapture capture;
    CFipsVerifier verifier;
    EXPECT_EQ(0, verifier.DisableFips());
    // The record shows that success came from the early exit and not from a switch that was
    // carried out.
    EXPECT_TRUE(capture.logger().Contains("FIPS mode already disabled"));
    EXPECT_EQ(0, verifier.VerifyOSEnvironment());
}

TEST_F(FipsVerifierTest, ForcedStateIsWhatEveryoneSees)
{
    CFipsVerifier::ForceFipsMode(CFipsVerifier::ForcedFipsMode::On);
    EXPECT_TRUE(CFipsVerifier::InFipsMode());
    CFipsVerifier::ForceFipsMode(CFipsVerifier::ForcedFipsMode::Off);
    EXPECT_FALSE(CFipsVerifier::InFipsMode());
    CFipsVerifier::ForceFipsMode(CFipsVerifier::ForcedFipsMode::FollowOpenSSL);
    // Compared with OpenSSL's own answer and not with false, so the test also holds where FIPS is
    // on by default.
    EXPECT_EQ(EVP_default_properties_is_fips_enabled(nullptr) != 0, CFipsVerifier::InFipsMode());
}

TEST_F(FipsVerifierTest, MapStatusToString)
{
    // Four codes have a text of their own. Zero, the general FIPS codes and a code from the hash
    // module share the fallback text, so a caller gets something printable for them too.
    struct Case {
        long code;
        const char* text;
    } cases[] = {
        {FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM, "FIPS is not currently supported on this platform."},
        {FIPSVERIFIER_ERROR_REGISTRY_ACCESS, "Unable to verify the necessary registry keys for FIPS."},
        {FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY,
         "FIPS compliant algorithms for encryption, hashing, and signing have not been enabled on "
         "this system."},
        {FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED,
         "The FIPS verification of the OpenSSL libraries have failed. Reinstalling Keystrand might "
         "fix this issue."},
        {0, "Failed to verify FIPS mode."},
        {FIPSVERIFIER_ERROR_UNEXPECTED, "Failed to verify FIPS mode."},
        {FIPSVERIFIER_ERROR_UNKNOWN, "Failed to verify FIPS mode."},
        {HASH_ERROR_UNKNOWN, "Failed to verify FIPS mode."},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.text, CFipsVerifier::MapStatusToString(c.code)) << std::hex << c.code;
    }
}

TEST_F(FipsVerifierTest, StrictFlag)
{
    // The flag must start out off, which holds after other tests only because TearDown clears it.
    EXPECT_FALSE(CFipsVerifier::IsStrict());
    CFipsVerifier::SetStrict(true);
    EXPECT_TRUE(CFipsVerifier::IsStrict());
    CFipsVerifier::SetStrict(false);
    EXPECT_FALSE(CFipsVerifier::IsStrict());
}

}  // namespace
