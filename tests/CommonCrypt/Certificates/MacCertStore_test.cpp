// The keychain store on stand-in keychains: PKCS#12 import into the login
// keychain, listing, signing judged by openssl, deletion, server
// verification by the system keychain's anchors, certificate import and
// lookup, chains, smart-card tokens and the library's start count.

#include "CommonCrypt/Certificates/MacCertStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/MacCertUtils.h"
#include "CommonCrypt/Certificates/MacCertificate.h"
#include "KeychainFixture.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"

namespace {

// Each test gets the base fixture's fresh temporary root and reset search lists, so items imported
// by one test are not seen by the next. The helpers build a store and turn its certificate lists
// into comparable byte strings.
class MacCertStoreTest : public keychaintest::KeychainFixture {
protected:
    std::unique_ptr<CMacCertStore> Store(uint32_t type, const std::string& user = "root")
    {
        // Starting at -1 means the constructor itself has to report 0. The check is an EXPECT
        // because gtest's ASSERT macros need a function returning void. Construction is expected
        // to succeed even for an unknown user; the later cases see that failure from the import
        // calls.
        long result = -1;
        std::unique_ptr<CMacCertStore> store(new CMacCertStore(result, user, type));
        EXPECT_EQ(0, result);
        return store;
    }

    // The certificates' DER, in list order.
    static std::vector<std::string> Ders(const std::list<CCertificate*>& certs)
    {
        std::vector<std::string> ders;
        for (CCertificate* cert : certs) {
            unsigned int length = 0;
            unsigned char* der = nullptr;
            // The call allocates the DER with new[] and hands it to the caller, hence the delete[]
            // below once the bytes are copied.
            EXPECT_EQ(0, cert->GetCertDERAlloc(length, der));
            // The length is passed explicitly because DER is binary and may contain zero bytes,
            // which would cut a C string short.
            ders.emplace_back(reinterpret_cast<char*>(der), length);
            delete[] der;
        }
        return ders;
    }
};

TEST_F(MacCertStoreTest, ImportedBundleIsListedSignsAndCanBeDeleted)
{
    std::unique_ptr<CMacCertStore> store = Store(CERT_STORE_KEYCHAIN_USER);
    const std::vector<unsigned char> bundle = Bundle("rsaleaf", "s3cret");
    CCertificate* imported = nullptr;
    ASSERT_EQ(0, store->ImportPKCS12(static_cast<unsigned int>(bundle.size()), bundle.data(), "s3cret", "",
                                     imported));
    ASSERT_NE(nullptr, imported);
    // The imported certificate object belongs to the caller, separately from the item in the
    // keychain. Freeing it does not remove that item, which the listing below still has to find.
    std::unique_ptr<CCertificate> owned(imported);
    EXPECT_EQ(CERT_STORE_KEYCHAIN_USER, imported->GetStoreType());

    // A second import of the same bundle succeeds and adds nothing.
    CCertificate* again = nullptr;
    ASSERT_EQ(
        0, store->ImportPKCS12(static_cast<unsigned int>(bundle.size()), bundle.data(), "s3cret", "", again));
    delete again;

    std::list<CCertificate*> certs;
    ASSERT_EQ(0, store->Enumerate(CERT_TYPE_END_ENTITY, certs));
    // The bundle also carries the root, so a count of one shows two things: the repeated import
    // left no duplicate, and the root is not listed as an end-entity certificate.
    ASSERT_EQ(1u, certs.size());
    EXPECT_EQ(std::vector<std::string>{certtest::Pki::Der("rsaleaf")}, Ders(certs));

    const std::string data = "handshake transcript";
    // SignHash takes a finished digest, while OpensslVerifies takes the raw data and hashes it
    // itself. Both sides must therefore use SHA-256 over the same text.
    const std::string digest = certtest::Openssl({"dgst", "-sha256", "-binary"}, data);
    std::vector<unsigned char> signature(512);
    // On input this is the buffer's capacity, on return the number of bytes written. A 2048-bit
    // RSA key, for example, would turn 512 into 256.
    unsigned int length = static_cast<unsigned int>(signature.size());
    ASSERT_EQ(0, certs.front()->SignHash(certtest::U(digest), certtest::L(digest), signature.data(), length,
                                         HASH_ALG_SHA256));
    // Cut to the real length before verifying, since openssl would otherwise read the unused tail
    // of the buffer as part of the signature.
    signature.resize(length);
    EXPECT_TRUE(OpensslVerifies("rsaleaf", "sha256", data, signature));

    // This removes the keychain item, but the certificate object stays allocated until
    // FreeCertList releases it.
    EXPECT_EQ(0, certs.front()->DeleteFromStore());
    store->FreeCertList(certs);
    // A store with nothing to list reports a not-found error instead of success with an empty
    // list, so callers have to treat that code as a normal outcome.
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store->Enumerate(CERT_TYPE_END_ENTITY, certs));
    EXPECT_TRUE(certs.empty());
}

TEST_F(MacCertStoreTest, ImportFailures)
{
    const std::vector<unsigned char> bundle = Bundle("leaf", "right");
    const std::vector<unsigned char> junk = {'p', '1', '2'};
    // Each row spoils one thing about an otherwise valid import: password, data, store type,
    // length or user. The two bad-data rows keep separate codes, so a wrong password can be told
    // from bytes that are no bundle.
    struct {
        const char* what;
        uint32_t type;
        const char* user;
        std::vector<unsigned char> data;
        const char* password;
        long expected;
    } cases[] = {
        {"wrong password", CERT_STORE_KEYCHAIN_USER, "root", bundle, "wrong",
         CERTSTORE_ERROR_BAD_PKCS12_PASSWORD},
        {"not a bundle", CERT_STORE_KEYCHAIN_USER, "root", junk, "right", CERTSTORE_ERROR_CERT_IMPORT_FAILED},
        {"smart card", CERT_STORE_KEYCHAIN_SMARTCARD, "root", bundle, "right", CERTSTORE_ERROR_UNEXPECTED},
        {"no bytes", CERT_STORE_KEYCHAIN_USER, "root", {}, "right", CERTSTORE_ERROR_BAD_PARAMETER},
        {"unknown user", CERT_STORE_KEYCHAIN_USER, "no-such-user-zq", bundle, "right",
         CERTSTORE_ERROR_NULL_POINTER},
    };
    for (const auto& c : cases) {
        // A marker address that is only compared, never dereferenced. Starting from null could not
        // tell an untouched output from one the failed import had reset to null.
        CCertificate* sentinel = reinterpret_cast<CCertificate*>(0x1);
        CCertificate* cert = sentinel;
        // The temporary store lives until the end of the whole statement, so it is still valid
        // during the import.
        EXPECT_EQ(c.expected, Store(c.type, c.user)
                                  ->ImportPKCS12(static_cast<unsigned int>(c.data.size()), c.data.data(),
                                                 c.password, "", cert))
            << c.what;
        EXPECT_EQ(sentinel, cert) << c.what;
    }
    // Nothing reached the login keychain.
    struct stat info {};
    // A non-zero stat result means that no keychain file can be found at the login path after all
    // the failed imports. Asking for the default keychain does not create one either.
    EXPECT_NE(0, stat(Login()->GetPath().c_str(), &info));
}

TEST_F(MacCertStoreTest, CertificateImportAndLookup)
{
    std::unique_ptr<CMacCertStore> store = Store(CERT_STORE_KEYCHAIN_SYSTEM);
    const std::vector<unsigned char> root = certtest::ToBytes(certtest::Pki::Der("root"));
    // Establishes that the store starts without the root, so the later successful lookup must come
    // from the import.
    EXPECT_FALSE(store->FindCertInStore(root, CERT_TYPE_ROOT));
    EXPECT_EQ(0, store->ImportCertificate(root, "", CERT_TYPE_ROOT, nullptr));
    // Already there counts as imported.
    EXPECT_EQ(0, store->ImportCertificate(root, "", CERT_TYPE_ROOT, nullptr));
    EXPECT_TRUE(store->FindCertInStore(root, CERT_TYPE_ROOT));

    std::vector<unsigned char> changed = root;
    // Flips the lowest bit of the last byte, for example 0x3A to 0x3B. In a certificate that byte
    // belongs to the signature, so the names, serial number and total length still match and only
    // a comparison reaching the signature tells the two apart.
    changed.back() ^= 1;
    EXPECT_FALSE(store->FindCertInStore(changed, CERT_TYPE_ROOT));
    // Empty input is simply not found in a lookup, but is a parameter error for an import.
    EXPECT_FALSE(store->FindCertInStore({}, CERT_TYPE_ROOT));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store->ImportCertificate({}, "", CERT_TYPE_ROOT, nullptr));
    EXPECT_NE(0, store->ImportCertificate(certtest::ToBytes("junk"), "", CERT_TYPE_ROOT, nullptr));
}

// A failed certificate import is logged once, where it is found: by the
// keychain certificate for bytes that are no certificate, by the keychain
// lookup for a user without a home.
TEST_F(MacCertStoreTest, FailedCertificateImportIsLoggedOnce)
{
    struct {
        const char* what;
        const char* user;
        std::vector<unsigned char> der;
        long expected;
        const char* callee;
    } cases[] = {
        {"no certificate", "root", certtest::ToBytes("junk"), CERTIFICATE_ERROR_PROVIDER_ERROR,
         "SecCertificateCreateWithData"},
        {"unknown user", "no-such-user-zq", certtest::ToBytes(certtest::Pki::Der("root")),
         CERTSTORE_ERROR_NULL_POINTER, "getpwname"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CMacCertStore> store = Store(CERT_STORE_KEYCHAIN_USER, c.user);
        // Capture starts after the store is built, so records from its construction are not
        // counted against the import.
        ScopedLogCapture log;
        EXPECT_EQ(c.expected, store->ImportCertificate(c.der, "", CERT_TYPE_ROOT, nullptr));
        std::vector<LogRecord> errors;
        for (const LogRecord& record : log.logger().Records()) {
            // Only error records are counted; the import may log at other levels without failing
            // the test.
            if (record.importance == 'E') {
                errors.push_back(record);
            }
        }
        // Must be an ASSERT, because the next line reads the first element.
        ASSERT_EQ(1u, errors.size());
        EXPECT_NE(std::string::npos, errors[0].text.find(c.callee)) << errors[0].text;
    }
}

// The system keychain holds the root as an anchor; the gateway offers its
// intermediate.
TEST_F(MacCertStoreTest, ServerChainsAreJudgedByTheSystemAnchors)
{
    ASSERT_EQ(Platform::errSecSuccess,
              CertificateAddTrustedAnchor(keychaintest::Certificate("root"), SystemKeychain()));
    // The call returns 0 in every row, even for a bad chain; the verdict is in the bits, compared
    // as a whole so that an extra bit fails too. The user-keychain row repeats the first row's
    // leaf and name, yet expects 0x10 because the anchor was added to the system keychain.
    struct {
        const char* what;
        uint32_t type;
        const char* leaf;
        const char* name;
        bool distrusted;
        uint32_t bits;
    } cases[] = {
        {"trusted", CERT_STORE_KEYCHAIN_SYSTEM, "leaf", "vpn.example.com", false, 0},
        {"expired", CERT_STORE_KEYCHAIN_SYSTEM, "expired", "dated.example.com", false, 0x4},
        {"wrong name", CERT_STORE_KEYCHAIN_SYSTEM, "leaf", "other.example.com", false, 0x2},
        {"not yet valid", CERT_STORE_KEYCHAIN_SYSTEM, "future", "dated.example.com", false, 0x8},
        {"no anchor in the user keychain", CERT_STORE_KEYCHAIN_USER, "leaf", "vpn.example.com", false, 0x10},
        {"distrusted", CERT_STORE_KEYCHAIN_SYSTEM, "leaf", "vpn.example.com", true, 0x400},
    };
    const std::string inter = certtest::Pki::Der("inter");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The distrust setting stays in the system keychain for the rest of the test. This row
        // must stay last, since the earlier rows use the same leaf and expect other results.
        if (c.distrusted) {
            ASSERT_EQ(Platform::errSecSuccess,
                      CertificateAddDistrusted(keychaintest::Certificate(c.leaf), SystemKeychain()));
        }
        std::unique_ptr<CMacCertStore> store = Store(c.type);
        // The test puts the intermediate in no keychain, so this is how it becomes available to
        // link the leaf to the root.
        ASSERT_EQ(0, store->AddVerificationCertificate(certtest::L(inter), certtest::U(inter)));
        const std::string leaf = certtest::Pki::Der(c.leaf);
        uint32_t bits = 0;
        EXPECT_EQ(
            0, store->VerifyServerCertificate(certtest::L(leaf), certtest::U(leaf), CERT_CONTEXT_TLS_SERVER,
                                              c.name, bits, CERT_REVOCATION_NONE, false));
        EXPECT_EQ(c.bits, bits);
        EXPECT_EQ(0, store->ClearVerificationCertificates());
    }
}

TEST_F(MacCertStoreTest, VerificationHandsOverIntermediatesOnceAndNoRevocation)
{
    keychaintest::ScriptedEvaluator evaluator;
    SetTrustEvaluatorForTesting(&evaluator);
    // The scripted outcome is a failure whose evidence runs parallel to the chain: entry 0 is the
    // leaf, entry 2 the root.
    evaluator.outcome.result = Platform::kTrustResultRecoverableTrustFailure;
    evaluator.outcome.chain = {keychaintest::Certificate("leaf"), keychaintest::Certificate("inter"),
                               keychaintest::Certificate("root")};
    evaluator.outcome.evidence.resize(3);
    // Revoked in the evidence: counts only when the store asks for revocation.
    evaluator.outcome.evidence[0].statusCodes = {Platform::kTrustStatusCertRevoked};
    evaluator.outcome.evidence[2].statusBits = Platform::kEvidenceIsRoot;

    std::unique_ptr<CMacCertStore> store = Store(CERT_STORE_KEYCHAIN_USER);
    const std::string inter = certtest::Pki::Der("inter");
    const std::string root = certtest::Pki::Der("root");
    // The intermediate is added twice, with the root between. Both additions succeed, and the
    // duplicate should be missing from the request checked below.
    for (const std::string* der : {&inter, &root, &inter}) {
        ASSERT_EQ(0, store->AddVerificationCertificate(certtest::L(*der), certtest::U(*der)));
    }
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store->AddVerificationCertificate(0, certtest::U(inter)));
    const std::string leaf = certtest::Pki::Der("leaf");
    uint32_t bits = 0;
    // Strict revocation is requested here, yet the bits must stay 0 although the evidence marks
    // the leaf as revoked.
    EXPECT_EQ(0, store->VerifyServerCertificate(certtest::L(leaf), certtest::U(leaf), CERT_CONTEXT_TLS_SERVER,
                                                "vpn.example.com", bits, CERT_REVOCATION_STRICT, true));
    EXPECT_EQ(0u, bits);
    ASSERT_EQ(1u, evaluator.requests.size());
    std::vector<std::vector<unsigned char>> offered;
    for (const Platform::CertificateRef& certificate : evaluator.requests[0].certificates) {
        offered.push_back(certificate->CopyData());
    }
    // The leaf comes first, then the added certificates in the order they were first given: three
    // additions yield two entries after the leaf.
    EXPECT_EQ((std::vector<std::vector<unsigned char>>{certtest::ToBytes(leaf), certtest::ToBytes(inter),
                                                       certtest::ToBytes(root)}),
              offered);

    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER,
              store->VerifyServerCertificate(0, certtest::U(leaf), CERT_CONTEXT_TLS_SERVER, "x", bits,
                                             CERT_REVOCATION_NONE, false));
    // A length of 4 passes the parameter check but covers just the start of the leaf's DER, so it
    // fails later, when the certificate is created, with a different code from the zero length
    // above.
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR,
              store->VerifyServerCertificate(4, certtest::U(leaf), CERT_CONTEXT_TLS_SERVER, "x", bits,
                                             CERT_REVOCATION_NONE, false));
}

TEST_F(MacCertStoreTest, StoresListTheirOwnDomain)
{
    std::vector<Platform::ImportedItem> items;
    std::vector<Platform::KeychainRef> system;
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainCopyDomainSearchList(Platform::kKeychainDomainSystem, system));
    // The leaf goes into the second keychain of the system domain, so listing it requires the
    // store to search beyond the first one.
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainItemImport(Bundle("leaf", "pw"), Platform::kImportFormatPKCS12, "pw",
                                           system[1], items));
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainItemImport(Bundle("rsaleaf", "pw"), Platform::kImportFormatPKCS12, "pw",
                                           Login(), items));

    struct {
        uint32_t type;
        long expected;
        std::vector<std::string> ders;
    } cases[] = {
        {CERT_STORE_KEYCHAIN_SYSTEM, 0, {certtest::Pki::Der("leaf")}},
        {CERT_STORE_KEYCHAIN_USER, 0, {certtest::Pki::Der("rsaleaf")}},
        {CERT_STORE_KEYCHAIN_SMARTCARD, CERTSTORE_ERROR_CERT_NOT_FOUND, {}},
        {CERT_STORE_PEM_FILE_MACHINE, CERTSTORE_ERROR_BAD_PARAMETER, {}},
    };
    for (const auto& c : cases) {
        std::list<CCertificate*> certs;
        // The store is a temporary that is gone after this statement, while the certificates are
        // used below; they must not depend on the store that listed them. For the failing types
        // the list has to stay empty.
        EXPECT_EQ(c.expected, Store(c.type)->Enumerate(CERT_TYPE_END_ENTITY, certs)) << c.type;
        EXPECT_EQ(c.ders, Ders(certs)) << c.type;
        for (CCertificate* cert : certs) {
            EXPECT_EQ(c.type, static_cast<uint32_t>(cert->GetStoreType()));
            delete cert;
        }
    }
}

TEST_F(MacCertStoreTest, SmartCardTokensSkipIdentitiesAlsoInAKeychain)
{
    std::vector<Platform::ImportedItem> items;
    Platform::KeychainRef card;
    // A keychain opened under the token directory stands in for an inserted card.
    ASSERT_EQ(Platform::errSecSuccess, Platform::KeychainOpen(Platform::TokenDirectory() + "card1", card));
    ASSERT_EQ(
        Platform::errSecSuccess,
        Platform::KeychainItemImport(Bundle("leaf", "pw"), Platform::kImportFormatPKCS12, "pw", card, items));
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainItemImport(Bundle("rsaleaf", "pw"), Platform::kImportFormatPKCS12, "pw", card,
                                           items));
    std::unique_ptr<CMacCertStore> store = Store(CERT_STORE_KEYCHAIN_SMARTCARD);

    std::list<CCertificate*> certs;
    EXPECT_EQ(0, store->Enumerate(CERT_TYPE_END_ENTITY, certs));
    // In the token's item order, which is not the import order.
    std::vector<std::string> listed = Ders(certs);
    std::vector<std::string> expected = {certtest::Pki::Der("leaf"), certtest::Pki::Der("rsaleaf")};
    // Both lists are sorted so that the comparison ignores order.
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(listed == expected);
    // Starts as false, so a true value must come from the call.
    bool fromCard = false;
    ASSERT_FALSE(certs.empty());
    EXPECT_EQ(0, certs.front()->FromSmartcard(fromCard));
    EXPECT_TRUE(fromCard);
    store->FreeCertList(certs);

    // The same identity in the login keychain: the token's copy is left out.
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainItemImport(Bundle("leaf", "pw"), Platform::kImportFormatPKCS12, "pw", Login(),
                                           items));
    EXPECT_EQ(0, store->Enumerate(CERT_TYPE_END_ENTITY, certs));
    // Only rsaleaf remains, because the leaf can now also be found in the login keychain. The card
    // itself has not changed.
    EXPECT_EQ(std::vector<std::string>{certtest::Pki::Der("rsaleaf")}, Ders(certs));
    store->FreeCertList(certs);
}

TEST_F(MacCertStoreTest, ChainsComeLeafFirstFromTheKeychains)
{
    std::unique_ptr<CMacCertStore> store = Store(CERT_STORE_KEYCHAIN_USER);
    CCertificate* opened = nullptr;
    const std::string root = certtest::Pki::Der("root");
    // The root is opened from bytes alone, with nothing imported yet. Being self-signed, it forms
    // a complete chain of one.
    ASSERT_EQ(0, store->OpenCertificate(certtest::L(root), certtest::U(root), opened));
    std::unique_ptr<CCertificate> rootCert(opened);
    std::list<CCertificate*> chain;
    ASSERT_EQ(0, store->GetCertChain(rootCert.get(), chain));
    EXPECT_EQ(std::vector<std::string>{root}, Ders(chain));
    // The chain's entries are released separately from the certificate it was built for, which
    // keeps its own owner.
    store->FreeCertList(chain);

    // The intermediate and root are found among the login keychain's items.
    for (const char* name : {"inter", "root"}) {
        ASSERT_EQ(0, store->ImportCertificate(certtest::ToBytes(certtest::Pki::Der(name)), "", CERT_TYPE_CA,
                                              nullptr));
    }
    const std::string leaf = certtest::Pki::Der("leaf");
    ASSERT_EQ(0, store->OpenCertificate(certtest::L(leaf), certtest::U(leaf), opened));
    std::unique_ptr<CCertificate> leafCert(opened);
    ASSERT_EQ(0, store->GetCertChain(leafCert.get(), chain));
    EXPECT_EQ((std::vector<std::string>{leaf, certtest::Pki::Der("inter"), root}), Ders(chain));
    store->FreeCertList(chain);

    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store->GetCertChain(nullptr, chain));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store->OpenCertificate(0, certtest::U(leaf), opened));
}

TEST_F(MacCertStoreTest, TheLibraryStaysStartedWhileAStoreLives)
{
    // Counts are compared with this starting value, not with zero, so users of the library outside
    // this test do not matter. From a start of 0 the count goes to 2, then 1, then back to 0.
    const uint32_t before = CMacCertUtils::GetAPICount();
    std::unique_ptr<CMacCertStore> first = Store(CERT_STORE_KEYCHAIN_USER);
    std::unique_ptr<CMacCertStore> second = Store(CERT_STORE_KEYCHAIN_SYSTEM);
    EXPECT_EQ(before + 2, CMacCertUtils::GetAPICount());
    first.reset();
    EXPECT_EQ(before + 1, CMacCertUtils::GetAPICount());
    second.reset();
    EXPECT_EQ(before, CMacCertUtils::GetAPICount());
    EXPECT_TRUE(Store(CERT_STORE_KEYCHAIN_USER)->ExternalVerificationNeeded());
}

}  // namespace
