// The keychain certificate: the mapping of trust results, result codes and
// evidence onto confirm-reason bits (driven by a scripted evaluator), the
// search-list swap for system certificates, pins, and signing with a
// keychain identity judged by openssl.

#include "CommonCrypt/Certificates/MacCertificate.h"

#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/Utility/OSVersion.h"
#include "CommonCrypt/Certificates/CertStore.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "KeychainFixture.h"
#include "Platform/Gestalt.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"

namespace {

// Fixture that lets a test decide what the platform's trust evaluation answers. A test installs
// m_evaluator, fills its outcome, calls Verify and then checks the return code, the confirm bits
// and the request that the evaluator recorded.
class MacCertificateTest : public keychaintest::KeychainFixture {
protected:
    // A certificate opened from the DER of a test certificate.
    std::unique_ptr<CMacCertificate> Opened(const std::string& name,
                                            uint32_t storeType = CERT_STORE_KEYCHAIN_USER)
    {
        // Starts at a non-zero value, so a constructor that left the result unwritten would be
        // noticed by the check below.
        long result = -1;
        std::unique_ptr<CMacCertificate> cert(
            new CMacCertificate(result, storeType, keychaintest::Certificate(name)));
        // EXPECT rather than ASSERT, because gtest's fatal assertions can't be used in a function
        // that returns a value.
        EXPECT_EQ(0, result) << name;
        return cert;
    }

    // The chain leaf, inter, root with the given evidence, root bit on the root.
    void ScriptChain(std::vector<Platform::TrustEvidence> evidence, bool rootLast = true)
    {
        // Builds one chain certificate per evidence entry, so the two lists stay the same length.
        // There are three names, so at most three entries may be passed; two entries give leaf and
        // inter without the root.
        m_evaluator.outcome.chain.clear();
        const char* names[] = {"leaf", "inter", "root"};
        for (size_t i = 0; i < evidence.size(); ++i) {
            m_evaluator.outcome.chain.push_back(keychaintest::Certificate(names[i]));
        }
        // Calling back() on an empty vector is undefined, hence the check. The bit goes onto the
        // last entry whatever its name: a single entry makes the leaf carry it. The evidence was
        // taken by value, so the caller's vector is unchanged.
        if (rootLast && !evidence.empty()) {
            evidence.back().statusBits |= Platform::kEvidenceIsRoot;
        }
        m_evaluator.outcome.evidence = evidence;
    }

    // Upper-case hex SHA-512 of the certificate's DER public-key info, by openssl.
    std::string Pin(const std::string& name)
    {
        // Takes three openssl runs: extract the public key as PEM, convert it to DER, hash that.
        // SHA-512 gives 64 bytes, so the pin is 128 hex characters.
        std::string pub =
            certtest::Openssl({"x509", "-noout", "-pubkey", "-in", certtest::Pki::File(name + ".pem")});
        std::string spki = certtest::Openssl({"pkey", "-pubin", "-outform", "DER"}, pub);
        return certtest::HexUpper(certtest::Openssl({"dgst", "-sha512", "-binary"}, spki));
    }

    // Holds the scripted answer (outcome and status) and collects the requests it receives. gtest
    // builds a new fixture object for each test, so requests starts out empty in each one.
    keychaintest::ScriptedEvaluator m_evaluator;
};

TEST_F(MacCertificateTest, TrustOutcomesMapOntoConfirmReasons)
{
    // Has to be installed before the first Verify, or the scripted outcomes would not be the ones
    // judged.
    SetTrustEvaluatorForTesting(&m_evaluator);
    const Platform::TrustEvidence clean;
    // Evidence for one certificate: its status codes, and optionally status bits such as expired.
    // An empty code list with bits set describes a certificate that is flagged by its bits alone.
    auto codes = [](std::vector<uint32_t> list, uint32_t bits = 0) {
        Platform::TrustEvidence evidence;
        evidence.statusCodes = list;
        evidence.statusBits = bits;
        return evidence;
    };
    // One row: the scripted platform answer (result to rootLast), the arguments of Verify (context
    // to startBits), then the expected return code and the bits afterwards. The result is a plain
    // number so that rows can also hold values such as 8, for which the mapping has to fall back
    // to 0x400.
    struct Case {
        const char* what;
        uint32_t result;
        Platform::OSStatus resultCodeStatus;
        uint32_t resultCode;
        Platform::OSStatus chainStatus;
        std::vector<Platform::TrustEvidence> evidence;
        bool rootLast;
        eCertContextID context;
        bool revocation;
        uint32_t startBits;
        long expected;
        uint32_t bits;
    } cases[] = {
        {"proceed", 1, 0, 0, 0, {clean, clean, clean}, true, CERT_CONTEXT_TLS_SERVER, false, 0, 0, 0},
        {"unspecified", 4, 0, 0, 0, {clean, clean, clean}, true, CERT_CONTEXT_TLS_SERVER, false, 0, 0, 0},
        {"unspecified, no chain",
         4,
         0,
         0,
         Platform::errSecParam,
         {},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         0,
         0},
        {"recoverable, no root",
         5,
         0,
         Platform::kTrustStatusNotTrusted,
         0,
         {clean, clean},
         false,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         0,
         0x10},
        {"confirm, clean chain",
         2,
         0,
         0,
         0,
         {clean, clean, clean},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         0,
         0x1},
        {"confirm keeps the caller's bits",
         2,
         0,
         0,
         0,
         {clean, clean, clean},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0x2,
         0,
         0x2},
        {"deny, revoked",
         3,
         0,
         Platform::kTrustStatusCertRevoked,
         0,
         {},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         0,
         0x440},
        {"fatal, suspended",
         6,
         0,
         Platform::kTrustStatusCertSuspended,
         0,
         {},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         0,
         0x440},
        {"other error",
         7,
         0,
         Platform::kTrustStatusOther,
         0,
         {},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         0,
         0x400},
        {"deny, no result code",
         3,
         Platform::errSecParam,
         0,
         0,
         {},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         0,
         0x1},
        {"invalid", 0, 0, 0, 0, {}, true, CERT_CONTEXT_TLS_SERVER, false, 0, 0, 0x400},
        {"unknown result", 8, 0, 0, 0, {}, true, CERT_CONTEXT_TLS_SERVER, false, 0, 0, 0x400},
        {"recoverable, no result code",
         5,
         Platform::errSecParam,
         0,
         0,
         {clean},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         0,
         0x1},
        {"recoverable, no chain",
         5,
         0,
         0,
         Platform::errSecParam,
         {},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         0,
         0x1},
        {"unlisted status code stops",
         5,
         0,
         0,
         0,
         {codes({0x8001210E}), clean, clean},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED,
         0},
        {"revoked, revocation asked",
         5,
         0,
         0,
         0,
         {codes({Platform::kTrustStatusCertRevoked}), clean, clean},
         true,
         CERT_CONTEXT_TLS_SERVER,
         true,
         0,
         0,
         0x40},
        {"revoked, revocation not asked",
         5,
         0,
         0,
         0,
         {codes({Platform::kTrustStatusCertRevoked}), clean, clean},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         0,
         0},
        {"no CRL, revocation asked",
         5,
         0,
         0,
         0,
         {codes({0x8001240B}), clean, clean},
         true,
         CERT_CONTEXT_TLS_SERVER,
         true,
         0,
         0,
         0x800},
        {"no OCSP, revocation not asked",
         5,
         0,
         0,
         0,
         {codes({0x8001242D}), clean, clean},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         0,
         0},
        {"no network result, revocation asked",
         5,
         0,
         Platform::kTrustStatusNoNetwork,
         0,
         {clean, clean, clean},
         true,
         CERT_CONTEXT_TLS_SERVER,
         true,
         0,
         0,
         0x800},
        {"expired leaf",
         5,
         0,
         Platform::kTrustStatusCertExpired,
         0,
         {codes({}, Platform::kEvidenceExpired), clean, clean},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         0,
         0x4},
        {"expired signer",
         5,
         0,
         Platform::kTrustStatusCertExpired,
         0,
         {codes({}, Platform::kEvidenceExpired), clean, clean},
         true,
         CERT_CONTEXT_CODE_SIGNING,
         false,
         0,
         0,
         0},
        {"not yet valid",
         5,
         0,
         0,
         0,
         {codes({}, Platform::kEvidenceNotValidYet), clean, clean},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         0,
         0x8},
        {"usage, name and key size",
         5,
         0,
         0,
         0,
         {codes(
              {Platform::kTrustStatusHostNameMismatch, 0x80012406, Platform::kTrustStatusUnsupportedKeySize}),
          codes({0x8001241E}), codes({Platform::kTrustStatusInvalidAuthority})},
         true,
         CERT_CONTEXT_TLS_SERVER,
         false,
         0,
         0,
         0x2 | 0x20 | 0x2000 | 0x10},
        {"empty chain", 5, 0, 0, 0, {}, true, CERT_CONTEXT_TLS_SERVER, false, 0, 0, 0x10},
    };
    // One certificate serves all rows, so this also relies on Verify carrying nothing over from
    // one call to the next.
    std::unique_ptr<CMacCertificate> cert = Opened("leaf");
    // The rows show how context matters. A revoked code in the evidence gives 0x40 when revocation
    // was asked and 0 when not, while a deny result with the revoked code gives 0x440 even without
    // asking. An expired leaf gives 0x4 for a TLS server but 0 for code signing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the whole outcome first, since ScriptChain sets just the chain and the evidence;
        // a status left from the previous row would otherwise leak into this one.
        m_evaluator.outcome = Platform::TrustEvaluation();
        m_evaluator.outcome.result = static_cast<Platform::TrustResultType>(c.result);
        m_evaluator.outcome.resultCodeStatus = c.resultCodeStatus;
        m_evaluator.outcome.resultCode = c.resultCode;
        m_evaluator.outcome.chainStatus = c.chainStatus;
        // Findings from several certificates are combined into one mask. In the row with usage,
        // name and key size, the three entries together give 0x2 | 0x20 | 0x2000 | 0x10 = 0x2032.
        ScriptChain(c.evidence, c.rootLast);
        // Verify reads and writes the bits. With result 2 and a clean chain, 0 becomes 0x1, but a
        // starting 0x2 stays 0x2: the general reason is added when no other reason is present.
        uint32_t bits = c.startBits;
        // Most findings are reported through the bits with a return of 0, leaving the decision to
        // the caller. The unlisted status code is the exception here: it returns an error and
        // leaves the bits at 0.
        EXPECT_EQ(c.expected, cert->Verify(c.context, c.revocation, "vpn.example.com", bits));
        EXPECT_EQ(c.bits, bits);
        // A TLS server is judged by the SSL policy with its name, code signing by the basic one.
        ASSERT_FALSE(m_evaluator.requests.empty());
        // Requests pile up over the rows, so the last one belongs to the Verify just made.
        const Platform::TrustPolicy& policy = m_evaluator.requests.back().policy;
        EXPECT_EQ(c.context == CERT_CONTEXT_TLS_SERVER ? Platform::kPolicySSL : Platform::kPolicyBasicX509,
                  policy.kind);
        // The host name is passed to Verify in both contexts, but for code signing it must not
        // reach the policy.
        EXPECT_EQ(c.context == CERT_CONTEXT_TLS_SERVER ? "vpn.example.com" : "", policy.serverName);
    }
}

TEST_F(MacCertificateTest, SystemCertificatesAreJudgedWithTheSystemKeychains)
{
    SetTrustEvaluatorForTesting(&m_evaluator);
    // This result is accepted without looking at a chain, so both calls return 0 and the test can
    // concentrate on the search list.
    m_evaluator.outcome.result = Platform::kTrustResultUnspecified;
    // The expected list is read from the platform instead of being written down, so the test does
    // not depend on which system keychains the setup provides.
    std::vector<Platform::KeychainRef> system;
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainCopyDomainSearchList(Platform::kKeychainDomainSystem, system));

    uint32_t bits = 0;
    // The order of these two calls matters: the system certificate makes requests[0] and the user
    // certificate requests[1]. Judging the user certificate second also shows that the swapped
    // list did not stay in place.
    EXPECT_EQ(0,
              Opened("leaf", CERT_STORE_KEYCHAIN_SYSTEM)->Verify(CERT_CONTEXT_TLS_SERVER, false, "x", bits));
    EXPECT_EQ(0, Opened("leaf", CERT_STORE_KEYCHAIN_USER)->Verify(CERT_CONTEXT_TLS_SERVER, false, "x", bits));
    ASSERT_EQ(2u, m_evaluator.requests.size());
    ASSERT_EQ(system.size(), m_evaluator.requests[0].searchList.size());
    EXPECT_EQ(system[0]->GetPath(), m_evaluator.requests[0].searchList[0]->GetPath());
    // The user's search list holds just the login keychain of the fixture, which tells it apart
    // from the system list above.
    ASSERT_EQ(1u, m_evaluator.requests[1].searchList.size());
    EXPECT_EQ(Login()->GetPath(), m_evaluator.requests[1].searchList[0]->GetPath());

    // The user's list is back after the evaluation, also when it fails.
    m_evaluator.status = Platform::errSecAllocate;
    // Setting the status makes the evaluation call itself fail, which differs from an evaluation
    // that succeeds with a bad result. It needs a system certificate, as that is the case where
    // the list is swapped and has to be put back on the error path.
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR,
              Opened("leaf", CERT_STORE_KEYCHAIN_SYSTEM)->Verify(CERT_CONTEXT_TLS_SERVER, false, "x", bits));
    // Asks the platform for the list, since a recorded request would show the state during the
    // evaluation and not the one after it.
    std::vector<Platform::KeychainRef> user;
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainCopyDomainSearchList(Platform::kKeychainDomainUser, user));
    ASSERT_EQ(1u, user.size());
    EXPECT_EQ(Login()->GetPath(), user[0]->GetPath());
}

// The evidence walk's findings are for the log: a chain that does not end at
// a trusted anchor (which a later store may still accept) leaves the host
// program's terminal alone.
TEST_F(MacCertificateTest, ChainFindingsGoToTheLogNotTheTerminal)
{
    SetTrustEvaluatorForTesting(&m_evaluator);
    // A recoverable failure is the result for which the evidence is walked, and the walk is what
    // produces the findings.
    m_evaluator.outcome.result = Platform::kTrustResultRecoverableTrustFailure;
    m_evaluator.outcome.resultCode = Platform::kTrustStatusNotTrusted;
    Platform::TrustEvidence untrusted;
    untrusted.statusCodes = {Platform::kTrustStatusNotTrusted};
    // Two certificates, leaf and inter, with no root bit. The missing trusted end is reported as
    // 0x10 while Verify still returns 0.
    ScriptChain({Platform::TrustEvidence(), untrusted}, false);

    // Must exist before Verify runs, so that the records written during the call are collected.
    ScopedLogCapture log;
    uint32_t bits = 0;
    // From here until GetCapturedStderr, everything written to standard error is collected. The
    // return code is kept in rc so that the checks can wait until the capture has ended.
    testing::internal::CaptureStderr();
    const long rc = Opened("leaf")->Verify(CERT_CONTEXT_TLS_SERVER, false, "vpn.example.com", bits);
    const std::string terminal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0x10u, bits);
    EXPECT_EQ("", terminal);
    std::vector<LogRecord> findings;
    // Picks out the finding by its text, so other records logged along the way do not disturb the
    // count.
    for (const LogRecord& record : log.logger().Records()) {
        if (record.text.find("does not end at a trusted anchor") != std::string::npos) {
            findings.push_back(record);
        }
    }
    // The not-trusted code is present twice, as the overall result code and in the second
    // certificate's evidence, yet one finding is expected.
    ASSERT_EQ(1u, findings.size());
    EXPECT_EQ('I', findings[0].importance);
    EXPECT_NE(std::string::npos, findings[0].text.find("Server Certificate Verification: "));
}

TEST_F(MacCertificateTest, PinsAreCheckedOnTheChainOrElseTheOfferedCertificates)
{
    SetTrustEvaluatorForTesting(&m_evaluator);
    // Computed once before the loop, because each pin starts openssl several times.
    const std::string rootPin = Pin("root");
    const std::string interPin = Pin("inter");
    // The bits add up: deny alone gives 0x400, a failed pin check adds 0x20000, and both together
    // make 0x20400. The 128 letters 'A' have the length of a real pin, so that row fails on the
    // value and not on the form.
    struct {
        const char* what;
        uint32_t result;
        std::string pin;
        long expected;
        uint32_t bits;
    } cases[] = {
        {"root of the chain", Platform::kTrustResultUnspecified, rootPin, 0, 0},
        {"no member", Platform::kTrustResultUnspecified, std::string(128, 'A'),
         CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, 0x20000},
        // Without a chain the offered intermediate is asked; the root is not there.
        {"offered intermediate", Platform::kTrustResultDeny, interPin, 0, 0x400},
        {"root without a chain", Platform::kTrustResultDeny, rootPin,
         CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, 0x20400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_evaluator.outcome = Platform::TrustEvaluation();
        m_evaluator.outcome.result = static_cast<Platform::TrustResultType>(c.result);
        // The deny rows get a full chain too, root included. That the root pin still fails there
        // shows that the chain is not consulted after a deny, just the offered certificates.
        ScriptChain({Platform::TrustEvidence(), Platform::TrustEvidence(), Platform::TrustEvidence()});
        // A new certificate for each row, because adding a verification certificate and setting
        // pins change the object. A shared one would be offered the intermediate again on every
        // pass, and the count after the loop expects two.
        std::unique_ptr<CMacCertificate> cert = Opened("leaf");
        std::string inter = certtest::Pki::Der("inter");
        ASSERT_EQ(0, cert->AddVerificationCert(static_cast<unsigned int>(inter.size()),
                                               reinterpret_cast<const unsigned char*>(inter.data())));
        // The offered certificate and the pins have to be in place before Verify, which does the
        // pin check as part of its run.
        cert->SetCertificatePinList({c.pin});
        uint32_t bits = 0;
        EXPECT_EQ(c.expected, cert->Verify(CERT_CONTEXT_TLS_SERVER, false, "vpn.example.com", bits));
        EXPECT_EQ(c.bits, bits);
    }
    // The offered intermediate followed the leaf into the evaluation.
    ASSERT_EQ(2u, m_evaluator.requests.back().certificates.size());
    // Compares the DER bytes, since the certificate in the request was created separately from the
    // one built here. Index 0 is the leaf.
    EXPECT_EQ(keychaintest::Certificate("inter")->CopyData(),
              m_evaluator.requests.back().certificates[1]->CopyData());
}

TEST_F(MacCertificateTest, EmptyOrIdentityCertificatesCannotBeVerified)
{
    SetTrustEvaluatorForTesting(&m_evaluator);
    long result = -1;
    // Constructing without any certificate succeeds; the lack of one is reported later, by the
    // operations that need it.
    CMacCertificate empty(result, CERT_STORE_KEYCHAIN_USER);
    EXPECT_EQ(0, result);
    // Built from an identity, this object can sign, but Verify treats it like the empty one
    // because no certificate was opened.
    CMacCertificate identity(result, CERT_STORE_KEYCHAIN_USER, ImportIdentity("leaf"));
    EXPECT_EQ(0, result);
    for (CMacCertificate* cert : {&empty, &identity}) {
        // A non-zero start value shows that the refusal leaves the caller's bits as they were.
        uint32_t bits = 0x2;
        EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, cert->Verify(CERT_CONTEXT_TLS_SERVER, false, "x", bits));
        EXPECT_EQ(0x2u, bits);
    }
    // Both calls were turned away before the evaluator was asked.
    EXPECT_TRUE(m_evaluator.requests.empty());
}

TEST_F(MacCertificateTest, ConstructionAndForwardedOperations)
{
    long result = -1;
    // The two empty references pick different constructors, with different rules: a null
    // certificate is refused at once, while a null identity is accepted and the errors appear in
    // the later calls.
    CMacCertificate noRef(result, CERT_STORE_KEYCHAIN_USER, Platform::CertificateRef());
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, result);
    CMacCertificate noIdentity(result, CERT_STORE_KEYCHAIN_USER, Platform::IdentityRef());
    EXPECT_EQ(0, result);
    unsigned int length = 0;
    uint32_t reasons = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, noIdentity.GetCertDER(length, nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_INITIALIZED, noIdentity.IsFIPSCompliant(reasons));
    // A length of 4 with a null pointer is refused as a null pointer, before any parsing.
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, noIdentity.Open(4, nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, noIdentity.AddVerificationCert(0, nullptr));
    // Here pointer and length are valid but the bytes are not a certificate, so the error comes
    // from the provider.
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR,
              noIdentity.Open(3, reinterpret_cast<const unsigned char*>("abc")));

    // The same DER as in the other tests; the store type alone makes it count as a smartcard
    // certificate.
    std::unique_ptr<CMacCertificate> card = Opened("leaf", CERT_STORE_KEYCHAIN_SMARTCARD);
    bool fromCard = false;
    EXPECT_EQ(0, card->FromSmartcard(fromCard));
    EXPECT_TRUE(fromCard);
    EXPECT_EQ(CERT_STORE_KEYCHAIN_SMARTCARD, card->GetStoreType());
    CERT_ENTRY* entry = nullptr;
    ASSERT_EQ(0, card->GetEntry(entry));
    EXPECT_EQ(static_cast<uint32_t>(CERT_STORE_KEYCHAIN_SMARTCARD), entry->StoreType);
    // GetEntry hands over an allocated entry, and the caller has to delete it.
    delete entry;
    const std::string der = certtest::Pki::Der("leaf");
    // A null buffer asks for the size: the call reports an insufficient buffer and writes the
    // needed length, here the full size of the DER.
    EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, card->GetCertDER(length, nullptr));
    EXPECT_EQ(der.size(), length);
}

TEST_F(MacCertificateTest, IdentitiesSignDigestsThatOpensslAccepts)
{
    struct {
        const char* leaf;
        const char* digest;
        eHashAlg algorithm;
    } cases[] = {
        {"rsaleaf", "sha256", HASH_ALG_SHA256},
        {"rsaleaf", "sha1", HASH_ALG_SHA1},
        {"leaf", "sha256", HASH_ALG_SHA256},
        {"leaf", "sha384", HASH_ALG_SHA384},
    };
    const std::string data = "client proof for the gateway";
    // All cases run twice, first with the current system version and then with 10.11, so both
    // signing paths must produce signatures that openssl accepts.
    for (bool current : {true, false}) {
        // Before 10.12 the signing transform does the work.
        if (!current) {
            Platform::SetOSVersionForTesting(10, 11, 0);
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.leaf) + " " + c.digest + (current ? "" : " transform"));
            long result = -1;
            CMacCertificate cert(result, CERT_STORE_KEYCHAIN_USER, ImportIdentity(c.leaf));
            ASSERT_EQ(0, result);
            // SignHash expects a finished digest, so openssl hashes the data first: 32 bytes for
            // sha256, 20 for sha1, 48 for sha384. The algorithm passed along has to match this
            // digest.
            const std::string digest =
                certtest::Openssl({"dgst", "-" + std::string(c.digest), "-binary"}, data);
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(digest.data());
            const unsigned int digestLength = static_cast<unsigned int>(digest.size());
            unsigned int length = 0;
            // First call of two: a null buffer with length 0 yields the size to allocate.
            ASSERT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER,
                      cert.SignHash(bytes, digestLength, nullptr, length, c.algorithm));
            std::vector<unsigned char> signature(length);
            ASSERT_EQ(0, cert.SignHash(bytes, digestLength, signature.data(), length, c.algorithm));
            // The second call writes back the length actually used, and unused bytes at the end
            // must not be passed to openssl.
            signature.resize(length);
            // Compared as std::string, since == on two char pointers would compare addresses. In
            // this table "leaf" is the elliptic-curve key and "rsaleaf" the RSA one, whose
            // signature needs no conversion.
            if (std::string(c.leaf) == "leaf") {
                // Raw r and s; openssl wants the DER form.
                std::vector<unsigned char> der;
                ASSERT_EQ(0, COpenSSLCertUtils::GetECDSASigFromRawSig(signature, der));
                signature = der;
            }
            // openssl gets the original data and hashes it itself, so a signature over a wrong
            // digest would be rejected.
            EXPECT_TRUE(OpensslVerifies(c.leaf, c.digest, data, signature));
        }
    }
    // Ends the version override so that the 10.11 setting does not outlast this test.
    Platform::ResetOSVersionForTesting();
}

TEST_F(MacCertificateTest, SigningFailures)
{
    long result = -1;
    CMacCertificate ec(result, CERT_STORE_KEYCHAIN_USER, ImportIdentity("leaf"));
    ASSERT_EQ(0, result);
    // 20 bytes is the length of a SHA-1 digest, so the length is not the reason for the failure
    // that follows.
    unsigned char digest[20] = {1};
    unsigned char signature[512];
    unsigned int length = sizeof(signature);
    // The elliptic-curve key does not sign SHA-1, although the RSA key does. This agrees with its
    // algorithm list, which starts at SHA-256.
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_FAILED,
              ec.SignHash(digest, sizeof(digest), signature, length, HASH_ALG_SHA1));
    length = 5;
    // A null buffer counts as a size query when the length is 0, as in the signing test; with
    // length 5 it is a bad parameter. The arguments are judged before the algorithm, otherwise
    // SHA-1 with this key would give the sign error.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              ec.SignHash(digest, sizeof(digest), nullptr, length, HASH_ALG_SHA1));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, ec.SignHash(nullptr, 0, signature, length, HASH_ALG_SHA1));
    // A certificate opened from bytes has no key.
    length = sizeof(signature);
    // RSA with SHA-1 works for an imported identity, so the missing key is what makes this call
    // fail.
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_FAILED,
              Opened("rsaleaf")->SignHash(digest, sizeof(digest), signature, length, HASH_ALG_SHA1));
}

TEST_F(MacCertificateTest, SignatureAlgorithmsOfTheKey)
{
    // The expected lists are flat pairs of hash and key type: four pairs, eight numbers, for RSA
    // and three pairs for the elliptic-curve key, which leaves out SHA-1.
    struct {
        const char* leaf;
        std::vector<int> expected;
    } cases[] = {
        {"rsaleaf",
         {NID_sha1, NID_rsaEncryption, NID_sha256, NID_rsaEncryption, NID_sha384, NID_rsaEncryption,
          NID_sha512, NID_rsaEncryption}},
        {"leaf",
         {NID_sha256, NID_X9_62_id_ecPublicKey, NID_sha384, NID_X9_62_id_ecPublicKey, NID_sha512,
          NID_X9_62_id_ecPublicKey}},
    };
    for (const auto& c : cases) {
        long result = -1;
        CMacCertificate cert(result, CERT_STORE_KEYCHAIN_USER, ImportIdentity(c.leaf));
        ASSERT_EQ(0, result);
        // The 99 must be gone afterwards, which shows that the list is replaced and not appended
        // to.
        std::vector<int> sigalgs = {99};
        EXPECT_EQ(0, cert.GetSigalgList(sigalgs));
        // Relies on the identity imported above, which put the key into the keychain. The list
        // still holds the first answer, so appending would show here as well.
        EXPECT_EQ(c.expected, sigalgs) << c.leaf;
        // The bare certificate finds the same key through the keychain.
        EXPECT_EQ(0, Opened(c.leaf)->GetSigalgList(sigalgs));
        EXPECT_EQ(c.expected, sigalgs) << c.leaf;
    }
    std::vector<int> sigalgs;
    // No identity was imported for the root, so there is no key from which to derive algorithms.
    EXPECT_EQ(CERTIFICATE_ERROR_UNEXPECTED, Opened("root")->GetSigalgList(sigalgs));
    Platform::SetOSVersionForTesting(10, 11, 6);
    // The leaf's identity is still the one imported in the loop, so the older system version is
    // what changes the answer.
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_IMPLEMENTED, Opened("leaf")->GetSigalgList(sigalgs));
    Platform::ResetOSVersionForTesting();
}

TEST_F(MacCertificateTest, DeleteRemovesTheIdentitysCertificate)
{
    long result = -1;
    CMacCertificate cert(result, CERT_STORE_KEYCHAIN_USER, ImportIdentity("rsaleaf"));
    ASSERT_EQ(0, result);
    EXPECT_EQ(0, cert.DeleteFromStore());
    std::vector<Platform::IdentityRef> identities;
    // An identity is a certificate paired with its private key, so once the certificate is
    // removed, the search of the login keychain finds none.
    EXPECT_EQ(Platform::errSecItemNotFound, Platform::ItemCopyIdentities({Login()}, identities));
    // Deleting again reports an error instead of success, because the item is already gone. The
    // object itself stays usable after the first delete.
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR, cert.DeleteFromStore());
    // Opened from bytes, this object holds no identity to delete, and that is reported as a null
    // pointer and not as a provider error.
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, Opened("rsaleaf")->DeleteFromStore());
}

}  // namespace
