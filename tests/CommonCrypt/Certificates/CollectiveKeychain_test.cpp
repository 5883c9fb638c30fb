// The collective store and the facade over real stand-in keychains: the
// keychain bits of a mask open keychain stores beside the certificate-file
// stores, a later acquirer adds the system keychain, the system anchors
// vouch for a chain the user keychain does not trust, client listings keep
// the stores of their mask, and maintenance lands in the login keychain.

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "CommonCrypt/Certificates/CertHelper.h"
#include "CommonCrypt/Certificates/CollectiveCertStore.h"
#include "KeychainFixture.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/ScopedSessionKey.h"

namespace {

typedef std::vector<std::pair<uint32_t, std::string>> Found;

const uint32_t kKeychain = CERT_STORE_KEYCHAIN_USER;
const uint32_t kSystem = CERT_STORE_KEYCHAIN_SYSTEM;
const uint32_t kSmartCard = CERT_STORE_KEYCHAIN_SMARTCARD;
const uint32_t kFiles = CERT_STORE_PEM_FILE_USER;

std::string Sha1(const std::string& name)
{
    return certtest::HexUpper(certtest::Openssl({"dgst", "-sha1", "-binary"}, certtest::Pki::Der(name)));
}

class CollectiveKeychainTest : public keychaintest::KeychainFixture {
protected:
    void TearDown() override
    {
        EXPECT_EQ(0u, CCollectiveCertStore::GetAcquisitionCount());
        keychaintest::KeychainFixture::TearDown();
    }

    void Put(const std::string& relative, const std::string& text)
    {
        std::string path = m_root.path() + relative;
        judge::Run({"mkdir", "-p", path.substr(0, path.rfind('/'))}, "");
        ASSERT_TRUE(WriteFileBytes(path, text)) << path;
    }

    static long Acquire(certtest::CollectiveHolder& holder, uint32_t mask,
                        eCertContextID context = CERT_CONTEXT_ANY)
    {
        return CCollectiveCertStore::AcquireStore(holder, mask, "root", context);
    }

    // The stores and SHA-1 texts of the listed certificates, in list order.
    static Found Listed(const std::list<CCertificate*>& certs)
    {
        Found listed;
        for (CCertificate* cert : certs) {
            std::string sha1;
            EXPECT_EQ(0, cert->GetFingerprint(sha1, HASH_ALG_SHA1));
            listed.emplace_back(cert->GetStoreType(), sha1);
        }
        return listed;
    }
};

TEST_F(CollectiveKeychainTest, KeychainBitsOpenKeychainStores)
{
    for (uint32_t mask : {kKeychain, kSystem, kSmartCard}) {
        SCOPED_TRACE(mask);
        certtest::CollectiveHolder holder;
        ASSERT_EQ(0, Acquire(holder, mask));
        EXPECT_TRUE(holder->haveStore(mask));
    }

    ScopedLogCapture log;
    certtest::CollectiveHolder first;
    ASSERT_EQ(0, Acquire(first, kKeychain));
    EXPECT_FALSE(first->haveStore(kSystem));
    certtest::CollectiveHolder second;
    ASSERT_EQ(0, Acquire(second, kKeychain | kSystem));
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(2u, CCollectiveCertStore::GetAcquisitionCount());
    EXPECT_TRUE(first->haveStore(kKeychain));
    EXPECT_TRUE(first->haveStore(kSystem));
    EXPECT_TRUE(log.logger().Contains("Changing cert stores for context ID 0 from 0x4 to 0x2004"));
}

// The records of a keychain's finding that the chain ends at no anchor.
size_t NoAnchorRecords(const CapturingLogger& logger)
{
    size_t found = 0;
    for (const LogRecord& record : logger.Records()) {
        found += record.text.find("does not end at a trusted anchor") != std::string::npos ? 1 : 0;
    }
    return found;
}

// The root is an anchor of the system keychain only; the gateway offers its
// intermediate. The user keychain is asked first and finds no trusted root:
// that finding is logged once when no other store trusts the chain, and not
// at all when one does.
TEST_F(CollectiveKeychainTest, StoresJudgeTheChainInPriorityOrder)
{
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::CertificateAddTrustedAnchor(keychaintest::Certificate("root"), SystemKeychain()));
    Put("/root/.velmora/certificates/ca/root.pem", certtest::Pki::Pem("root"));
    const long kAsk = CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER;
    struct {
        const char* label;
        uint32_t mask;
        bool distrusted;  // the leaf, by the system keychain
        long result;
        uint32_t reasons;
        size_t noAnchorRecords;
    } cases[] = {
        {"user keychain alone", kKeychain, false, kAsk, CONFIRM_REASON_UNTRUSTED_SOURCE, 1},
        // Both keychain stores find no anchor: one record still.
        {"smart card after the user keychain", kKeychain | kSmartCard, false, kAsk,
         CONFIRM_REASON_UNTRUSTED_SOURCE, 1},
        {"system keychain after the user keychain", kKeychain | kSystem, false, 0, 0, 0},
        {"user files after the user keychain", kKeychain | kFiles, false, 0, 0, 0},
        // An unrecoverable finding decides, though the user's files trust the
        // chain; the system keychain reached its anchor, so the user
        // keychain's 0x10 still goes, and its finding with it.
        {"distrusted by the system keychain", kKeychain | kSystem | kFiles, true,
         CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED, CONFIRM_REASON_EXPLICITLY_DISTRUSTED, 0},
    };
    const std::string inter = certtest::Pki::Der("inter");
    const std::string leaf = certtest::Pki::Der("leaf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.distrusted) {
            ASSERT_EQ(Platform::errSecSuccess, Platform::CertificateAddDistrusted(
                                                   keychaintest::Certificate("leaf"), SystemKeychain()));
        }
        certtest::CollectiveHolder holder;
        ASSERT_EQ(0, Acquire(holder, c.mask, CERT_CONTEXT_TLS_SERVER));
        ASSERT_EQ(0, holder->AddVerificationCertificate(certtest::L(inter), certtest::U(inter)));
        uint32_t reasons = 0xFFFF;
        ScopedLogCapture log;
        EXPECT_EQ(c.result, holder->VerifyServerCertificate(certtest::L(leaf), certtest::U(leaf),
                                                            CERT_CONTEXT_TLS_SERVER, "vpn.example.com",
                                                            reasons, CERT_REVOCATION_NONE, true));
        EXPECT_EQ(c.reasons, reasons);
        EXPECT_EQ(c.noAnchorRecords, NoAnchorRecords(log.logger()));
        EXPECT_EQ(0, holder->ClearVerificationCertificates());
    }
}

// A finding that no row maps fails the verification outright: it is the
// reason, so it is logged, once, though it added no reason bit.
TEST_F(CollectiveKeychainTest, AnUnmappedFindingIsLoggedWithTheFailure)
{
    keychaintest::ScriptedEvaluator evaluator;
    Platform::SetTrustEvaluatorForTesting(&evaluator);
    evaluator.outcome.result = Platform::kTrustResultRecoverableTrustFailure;
    Platform::TrustEvidence unmapped;
    unmapped.statusCodes = {0x8001210E};
    evaluator.outcome.chain = {keychaintest::Certificate("leaf")};
    evaluator.outcome.evidence = {unmapped};

    certtest::CollectiveHolder holder;
    ASSERT_EQ(0, Acquire(holder, kKeychain, CERT_CONTEXT_TLS_SERVER));
    const std::string leaf = certtest::Pki::Der("leaf");
    uint32_t reasons = 0;
    ScopedLogCapture log;
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED,
              holder->VerifyServerCertificate(certtest::L(leaf), certtest::U(leaf), CERT_CONTEXT_TLS_SERVER,
                                              "vpn.example.com", reasons, CERT_REVOCATION_NONE, true));
    size_t findings = 0;
    for (const LogRecord& record : log.logger().Records()) {
        findings += record.text.find("Server Certificate Verification: ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(1u, findings);
}

// An RSA certificate among the user's files, the EC leaf's identity in the
// login keychain and a weak RSA identity on a smart-card token.
TEST_F(CollectiveKeychainTest, ClientListingKeepsTheStoresOfTheMask)
{
    Put("/root/.velmora/certificates/client/rsa.pem", certtest::Pki::Pem("rsaleaf"));
    Put("/root/.velmora/certificates/client/private/rsa.key",
        ReadFileBytes(certtest::Pki::File("rsaleaf.key")));
    ASSERT_TRUE(ImportIdentity("leaf"));
    Platform::KeychainRef card;
    ASSERT_EQ(Platform::errSecSuccess, Platform::KeychainOpen(Platform::TokenDirectory() + "card1", card));
    std::vector<Platform::ImportedItem> items;
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainItemImport(Bundle("weakleaf", "pw"), Platform::kImportFormatPKCS12, "pw",
                                           card, items));
    long result = -1;
    CCertHelper helper(result, kSmartCard | kKeychain | kSystem | kFiles, "root");
    ASSERT_EQ(0, result);
    const std::pair<uint32_t, std::string> files(kFiles, Sha1("rsaleaf"));
    const std::pair<uint32_t, std::string> keychain(kKeychain, Sha1("leaf"));
    const std::pair<uint32_t, std::string> token(kSmartCard, Sha1("weakleaf"));
    struct {
        uint32_t mask;
        Found found;
    } cases[] = {
        {kFiles, {files}},
        {kKeychain, {keychain}},
        {kSmartCard, {token}},
        {kSystem, {}},
        // In the order the stores were opened: the keychains before the files.
        {0xFFFFFFFF, {token, keychain, files}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        std::list<CCertificate*> certs;
        EXPECT_EQ(0, helper.GetClientCertificates(nullptr, nullptr, certs, c.mask));
        EXPECT_EQ(c.found, Listed(certs));
        helper.FreeCertificates(certs);
    }
    CCertificate* cert = nullptr;
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, helper.OpenClientCertificate(Sha1("leaf"), cert, kFiles));
    ASSERT_EQ(0, helper.OpenClientCertificate(Sha1("leaf"), cert, kKeychain));
    EXPECT_EQ(kKeychain, static_cast<uint32_t>(cert->GetStoreType()));
    delete cert;
}

TEST_F(CollectiveKeychainTest, MaintenanceLandsInTheLoginKeychain)
{
    // The bundle's password is held encrypted under the session key.
    ScopedSessionKey key;
    ASSERT_EQ(0, key.result());
    long result = -1;
    CCertHelper helper(result, kKeychain | kSystem | kFiles, "root");
    ASSERT_EQ(0, result);
    const std::vector<unsigned char> bundle = Bundle("rsaleaf", "s3cret");
    const std::vector<unsigned char> der = certtest::ToBytes(certtest::Pki::Der("rsaleaf"));
    const std::string sha1 = Sha1("rsaleaf");
    EXPECT_FALSE(helper.FindCertInStore(der, kKeychain, CERT_TYPE_END_ENTITY));

    // A wrong password is told as such, so the user can be asked again, and
    // leaves nothing behind; a damaged bundle is a failed import.
    CCertificate* imported = nullptr;
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PKCS12_PASSWORD,
              helper.ImportPKCS12(static_cast<unsigned int>(bundle.size()), bundle.data(), "s3cre", "vpn",
                                  imported, kKeychain));
    EXPECT_EQ(nullptr, imported);
    EXPECT_FALSE(helper.FindCertInStore(der, kKeychain, CERT_TYPE_END_ENTITY));
    const std::vector<unsigned char> damaged(bundle.begin(), bundle.begin() + bundle.size() / 2);
    EXPECT_EQ(CERTPKCS12_ERROR_OPENSSL_LIB,
              helper.ImportPKCS12(static_cast<unsigned int>(damaged.size()), damaged.data(), "s3cret", "vpn",
                                  imported, kKeychain));

    ASSERT_EQ(0, helper.ImportPKCS12(static_cast<unsigned int>(bundle.size()), bundle.data(), "s3cret", "vpn",
                                     imported, kKeychain));
    ASSERT_NE(nullptr, imported);
    EXPECT_EQ(kKeychain, static_cast<uint32_t>(imported->GetStoreType()));
    delete imported;
    EXPECT_TRUE(helper.FindCertInStore(der, kKeychain, CERT_TYPE_END_ENTITY));
    EXPECT_FALSE(helper.FindCertInStore(der, kFiles, CERT_TYPE_END_ENTITY));
    std::list<CCertificate*> certs;
    EXPECT_EQ(0, helper.GetClientCertificates(nullptr, nullptr, certs, kKeychain));
    EXPECT_EQ((Found{{kKeychain, sha1}}), Listed(certs));
    helper.FreeCertificates(certs);

    // Only the user stores take a certificate; the root lands in the login keychain too.
    const std::vector<unsigned char> root = certtest::ToBytes(certtest::Pki::Der("root"));
    EXPECT_EQ(CERTSTORE_ERROR_CERT_IMPORT_FAILED,
              helper.ImportCertificate(root, "", CERT_TYPE_ROOT, kSystem, nullptr));
    EXPECT_EQ(0, helper.ImportCertificate(root, "", CERT_TYPE_ROOT, kKeychain, nullptr));
    EXPECT_TRUE(helper.FindCertInStore(root, kKeychain, CERT_TYPE_ROOT));

    // A mask without the keychain leaves it alone.
    EXPECT_EQ(CERTSTORE_ERROR_CERT_DELETE_FAILED, helper.DeleteCertificate(sha1, kFiles | kSystem, ""));
    EXPECT_TRUE(helper.FindCertInStore(der, kKeychain, CERT_TYPE_END_ENTITY));
    EXPECT_EQ(0, helper.DeleteCertificate(sha1, kKeychain, ""));
    EXPECT_FALSE(helper.FindCertInStore(der, kKeychain, CERT_TYPE_END_ENTITY));
    EXPECT_EQ(0, helper.GetClientCertificates(nullptr, nullptr, certs, kKeychain));
    EXPECT_TRUE(certs.empty());
    EXPECT_EQ(CERTSTORE_ERROR_CERT_DELETE_FAILED, helper.DeleteCertificate(sha1, kKeychain, ""));
}

}  // namespace
