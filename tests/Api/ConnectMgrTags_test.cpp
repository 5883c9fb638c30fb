/*
 * Checks three parts of the connection manager that need no live connection: parsing a hash
 * algorithm's name, turning a certificate-error mask into the reasons to ask the user about, and
 * the posture library's entry points before a load. The first two are table-driven and reach the
 * manager's static functions through CertSsoTestAccess. The last reads ConnectMgr's static
 * members, so it depends on nothing earlier in the process having set them.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrTestAccess.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"

TEST(ConnectMgrTags, HashNamesMatchInAnyCaseAndNothingElse)
{
    struct Case {
        const char* name;
        long result;
        int algorithm;
    };
    const Case cases[] = {
        {"sha256", 0, HASH_ALG_SHA256},
        {"SHA384", 0, HASH_ALG_SHA384},
        {"Sha384", 0, HASH_ALG_SHA384},
        {"sHa512", 0, HASH_ALG_SHA512},
        {"sha-384", CONNECTMGR_ERROR_UNEXPECTED, 0},
        {"sha1", CONNECTMGR_ERROR_UNEXPECTED, 0},
        {"", CONNECTMGR_ERROR_UNEXPECTED, 0},
        {"sha256 ", CONNECTMGR_ERROR_UNEXPECTED, 0},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case: the empty name searches for the bare message prefix,
        // which a message left by "sha1" would also match.
        ScopedLogCapture log;
        // Starts at a value no case expects, so a refused name passes only if the call resets the
        // output to 0.
        eHashAlg algorithm = HASH_ALG_MD5;
        EXPECT_EQ(CertSsoTestAccess::getHashAlgorithmType(c.name, algorithm), c.result) << c.name;
        EXPECT_EQ(static_cast<int>(algorithm), c.algorithm) << c.name;
        EXPECT_EQ(log.logger().Contains(std::string("Unsupported algorithm type ") + c.name), c.result != 0)
            << c.name;
    }
}

TEST(ConnectMgrTags, ConfirmReasonsComeInBitOrderAndSkipBitsWithoutQuestion)
{
    struct Case {
        unsigned int mask;
        std::list<CertConfirmReason> reasons;
    };
    // Bits 10 and 11 have no question, nor do bits 14 to 31. So 0x401 (bits 0 and 10) gives one
    // reason, and 0x2A8 (bits 3, 5, 7 and 9) gives four.
    const Case cases[] = {
        {0x0, {}},
        {0x401, {CERT_CONFIRM_UNCLASSIFIED}},
        {0x3000, {CERT_CONFIRM_SIGNATURE_ALGORITHM, CERT_CONFIRM_KEY_TOO_SHORT}},
        {0xC00, {}},
        {0xFFFFC000, {}},
        {0x2A8,
         {CERT_CONFIRM_NOT_YET_VALID, CERT_CONFIRM_WRONG_PURPOSE, CERT_CONFIRM_MALFORMED,
          CERT_CONFIRM_INVALID_DATE}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CertSsoTestAccess::GetCertConfirmReasonEnums(c.mask), c.reasons) << std::hex << c.mask;
    }
    // Every bit with a question maps to its own value, in bit order.
    std::list<CertConfirmReason> all = CertSsoTestAccess::GetCertConfirmReasonEnums(0xFFFFFFFF);
    // Bits 0 to 9 plus 12 and 13 make twelve; with the gap skipped, bit 12 yields value 10 and bit
    // 13 value 11.
    ASSERT_EQ(all.size(), 12u);
    unsigned int expected = 0;
    for (CertConfirmReason reason : all) {
        EXPECT_EQ(static_cast<unsigned int>(reason), expected++);
    }
    EXPECT_EQ(CertSsoTestAccess::createCertConfirmEnumMap(), CertSsoTestAccess::sm_certConfirmEnumMap);
}

TEST(ConnectMgrTags, PostureLibraryStartsUnloaded)
{
    void* address = nullptr;
    // A nonzero result means the lookup failed.
    EXPECT_NE(ConnectMgr::sm_RVDMod.STGetProcAddress(address, "rvd_init"), 0);
    EXPECT_EQ(ConnectMgr::sm_rvd_init, nullptr);
    EXPECT_EQ(ConnectMgr::sm_rvd_setarg, nullptr);
    EXPECT_EQ(ConnectMgr::sm_rvd_prelogin, nullptr);
    EXPECT_EQ(ConnectMgr::sm_rvd_run, nullptr);
    EXPECT_EQ(ConnectMgr::sm_rvd_free, nullptr);
    EXPECT_TRUE(CertSsoTestAccess::EmptyString.empty());
}
