// The keychain stand-in: where its keychains lie, import with the duplicate
// rule and safe file modes, deletion, and its OpenSSL trust evaluation
// judged against certificates made by the openssl command.

#include "Platform/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Common/Utility/StoragePath.h"
#include "CommonCrypt/Certificates/CertFixture.h"
#include "support/PlantedFifo.h"
#include "support/ScopedTempDir.h"

using Platform::CKeychainCertificate;
using Platform::CKeychainKey;
using Platform::CTrust;
using Platform::CertificateAddDistrusted;
using Platform::CertificateAddToKeychain;
using Platform::CertificateAddTrustedAnchor;
using Platform::CertificateRef;
using Platform::IdentityRef;
using Platform::ImportFormat;
using Platform::ImportedItem;
using Platform::ItemCopyCertificates;
using Platform::ItemCopyIdentities;
using Platform::KeyCreateSignature;
using Platform::KeyIsAlgorithmSupported;
using Platform::KeyRef;
using Platform::KeychainAddCallback;
using Platform::KeychainCopyDomainSearchList;
using Platform::KeychainDomain;
using Platform::KeychainItemDelete;
using Platform::KeychainItemImport;
using Platform::KeychainRef;
using Platform::KeychainSetDomainSearchList;
using Platform::KeychainSetPreferenceDomain;
using Platform::OSStatus;
using Platform::ResetKeychainSearchListsForTesting;
using Platform::TrustCopyAnchorCertificates;
using Platform::TrustEvidence;
using Platform::TrustPolicy;
using Platform::TrustResultType;
using Platform::errSecAuthFailed;
using Platform::errSecDecode;
using Platform::errSecDuplicateCallback;
using Platform::errSecDuplicateItem;
using Platform::errSecIO;
using Platform::errSecItemNotFound;
using Platform::errSecNotAvailable;
using Platform::errSecParam;
using Platform::errSecSuccess;
using Platform::errSecUnknownFormat;
using Platform::kEvidenceInInputCerts;
using Platform::kImportFormatPKCS12;
using Platform::kImportFormatX509Cert;
using Platform::kKeyAlgorithmECDSASignatureDigestX962SHA256;
using Platform::kKeyAlgorithmECDSASignatureDigestX962SHA384;
using Platform::kKeyAlgorithmRSASignatureDigestPKCS1v15Raw;
using Platform::kKeyOperationSign;
using Platform::kKeychainDomainDynamic;
using Platform::kKeychainDomainSystem;
using Platform::kKeychainDomainUser;
using Platform::kPolicyBasicX509;
using Platform::kPolicySSL;
using Platform::kTrustResultDeny;
using Platform::kTrustResultInvalid;
using Platform::kTrustResultRecoverableTrustFailure;
using Platform::kTrustResultUnspecified;
using Platform::kTrustStatusCertExpired;
using Platform::kTrustStatusDistrusted;
using Platform::kTrustStatusHostNameMismatch;
using Platform::kTrustStatusNotTrusted;
using Platform::kTrustStatusUnsupportedKeySize;
using certtest::Openssl;
using certtest::Pki;

namespace {

std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

CertificateRef Certificate(const std::string& name)
{
    std::string der = Pki::Der(name);
    return CKeychainCertificate::CreateWithData(reinterpret_cast<const unsigned char*>(der.data()),
                                                der.size());
}

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(0, lstat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
}

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetRootPrefix(m_root.path());
        ResetKeychainSearchListsForTesting();
    }
    void TearDown() override
    {
        ResetKeychainSearchListsForTesting();
        CStoragePath::SetRootPrefix("");
    }

    // A PKCS#12 bundle of a leaf, its key and the root, by the openssl command.
    std::vector<unsigned char> Bundle(const std::string& leaf, const std::string& password)
    {
        const std::string out = m_scratch.file(leaf + ".p12");
        Openssl({"pkcs12", "-export", "-in", Pki::File(leaf + ".pem"), "-inkey", Pki::File(leaf + ".key"),
                 "-certfile", Pki::File("root.pem"), "-passout", "pass:" + password, "-out", out});
        return Bytes(ReadFileBytes(out));
    }

    KeychainRef Login()
    {
        KeychainRef keychain;
        EXPECT_EQ(errSecSuccess, KeychainCopyDefault(keychain));
        return keychain;
    }

    ScopedTempDir m_root;
    ScopedTempDir m_scratch;
};

TEST_F(KeychainTest, DomainsNameTheirKeychainsUnderTheRoot)
{
    std::vector<KeychainRef> user;
    std::vector<KeychainRef> system;
    std::vector<KeychainRef> dynamic;
    ASSERT_EQ(errSecSuccess, KeychainCopyDomainSearchList(kKeychainDomainUser, user));
    ASSERT_EQ(errSecSuccess, KeychainCopyDomainSearchList(kKeychainDomainSystem, system));
    ASSERT_EQ(errSecSuccess, KeychainCopyDomainSearchList(kKeychainDomainDynamic, dynamic));
    ASSERT_EQ(1u, user.size());
    EXPECT_EQ(m_root.path() + "/root/Library/Keychains/login.keychain", user[0]->GetPath());
    ASSERT_EQ(2u, system.size());
    EXPECT_EQ(m_root.path() + "/Library/Keychains/System.keychain", system[0]->GetPath());
    EXPECT_EQ(m_root.path() + "/System/Library/Keychains/SystemRootCertificates.keychain",
              system[1]->GetPath());
    EXPECT_TRUE(dynamic.empty());

    // A list set for a domain replaces the default until reset.
    ASSERT_EQ(errSecSuccess, KeychainSetDomainSearchList(kKeychainDomainUser, system));
    ASSERT_EQ(errSecSuccess, KeychainCopyDomainSearchList(kKeychainDomainUser, user));
    EXPECT_EQ(2u, user.size());
    EXPECT_EQ(errSecParam, KeychainCopyDomainSearchList(static_cast<KeychainDomain>(7), user));
}

TEST_F(KeychainTest, Pkcs12ImportMakesAnIdentityWithAPrivateKeyFile)
{
    KeychainRef login = Login();
    std::vector<ImportedItem> items;
    ASSERT_EQ(errSecSuccess,
              KeychainItemImport(Bundle("rsaleaf", "pw"), kImportFormatPKCS12, "pw", login, items));
    ASSERT_EQ(2u, items.size());  // the identity, then the root as a plain certificate
    ASSERT_NE(nullptr, items[0].identity);
    EXPECT_EQ(nullptr, items[1].identity);
    EXPECT_EQ(Certificate("root")->CopyData(), items[1].certificate->CopyData());

    KeyRef key;
    ASSERT_EQ(errSecSuccess, items[0].identity->CopyPrivateKey(key));
    EXPECT_EQ(CKeychainKey::kRSA, key->GetType());
    EXPECT_EQ(0600u, ModeOf(key->GetPath()));
    EXPECT_EQ(0700u, ModeOf(login->GetPath()));
    EXPECT_EQ(0700u, ModeOf(login->GetPath() + "/keys"));

    // The key file holds the bundle's key: openssl derives the same public key.
    EXPECT_EQ(Openssl({"pkey", "-pubout", "-in", key->GetPath()}),
              Openssl({"x509", "-noout", "-pubkey", "-in", Pki::File("rsaleaf.pem")}));

    // Twice is fine and leaves one identity; the root alone is no identity.
    ASSERT_EQ(errSecSuccess,
              KeychainItemImport(Bundle("rsaleaf", "pw"), kImportFormatPKCS12, "pw", login, items));
    std::vector<IdentityRef> identities;
    ASSERT_EQ(errSecSuccess, ItemCopyIdentities({login}, identities));
    ASSERT_EQ(1u, identities.size());
    CertificateRef certificate;
    ASSERT_EQ(errSecSuccess, identities[0]->CopyCertificate(certificate));
    EXPECT_EQ(Certificate("rsaleaf")->CopyData(), certificate->CopyData());
    std::vector<CertificateRef> certificates;
    ASSERT_EQ(errSecSuccess, ItemCopyCertificates(login, certificates));
    EXPECT_EQ(2u, certificates.size());
}

TEST_F(KeychainTest, ImportRefusesWrongPasswordsAndOtherBytes)
{
    KeychainRef login = Login();
    std::vector<ImportedItem> items;
    const std::vector<unsigned char> bundle = Bundle("leaf", "right");
    struct {
        std::vector<unsigned char> data;
        ImportFormat format;
        const char* password;
        OSStatus status;
    } cases[] = {
        {bundle, kImportFormatPKCS12, "wrong", errSecAuthFailed},
        {Bytes("not a bundle"), kImportFormatPKCS12, "right", errSecDecode},
        {Bytes("not a certificate"), kImportFormatX509Cert, "", errSecDecode},
        {bundle, static_cast<ImportFormat>(3), "right", errSecUnknownFormat},
        {{}, kImportFormatPKCS12, "right", errSecParam},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, KeychainItemImport(c.data, c.format, c.password, login, items)) << c.password;
        EXPECT_TRUE(items.empty());
    }
    std::vector<IdentityRef> identities;
    EXPECT_EQ(errSecItemNotFound, ItemCopyIdentities({login}, identities));
}

TEST_F(KeychainTest, AddingTwiceIsADuplicateAndDeleteRemovesTheItem)
{
    KeychainRef login = Login();
    CertificateRef root = Certificate("root");
    ASSERT_EQ(errSecSuccess, CertificateAddToKeychain(root, login));
    EXPECT_EQ(errSecDuplicateItem, CertificateAddToKeychain(root, login));
    // The refused copy left no temporary file behind.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(login->GetPath() + "/certificates")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(1u, files);

    std::vector<CertificateRef> stored;
    ASSERT_EQ(errSecSuccess, ItemCopyCertificates(login, stored));
    ASSERT_EQ(1u, stored.size());
    // Only an item of a keychain can be deleted.
    EXPECT_EQ(errSecParam, KeychainItemDelete(root));
    EXPECT_EQ(errSecSuccess, KeychainItemDelete(stored[0]));
    EXPECT_EQ(errSecItemNotFound, KeychainItemDelete(stored[0]));
    EXPECT_EQ(errSecItemNotFound, ItemCopyCertificates(login, stored));
}

// A named pipe among a keychain's items is skipped, never waited on; the
// real items still count.
TEST_F(KeychainTest, PipesAmongTheItemsAreSkipped)
{
    KeychainRef login = Login();
    ASSERT_EQ(errSecSuccess, CertificateAddToKeychain(Certificate("root"), login));
    const std::string pipe = login->GetPath() + "/certificates/evil";
    ASSERT_TRUE(PlantFifo(pipe));
    std::vector<CertificateRef> stored;
    OSStatus status = errSecIO;
    EXPECT_TRUE(EndsWithoutFifoWriter(pipe, [&] { status = ItemCopyCertificates(login, stored); }));
    EXPECT_EQ(errSecSuccess, status);
    EXPECT_EQ(1u, stored.size());
}

TEST_F(KeychainTest, RegisteringACallbackTwiceIsADuplicate)
{
    struct Local {
        static OSStatus Callback(uint32_t, void*, void*) { return 0; }
    };
    EXPECT_EQ(errSecSuccess, KeychainAddCallback(Local::Callback, 0xFFFFFFFF, nullptr));
    EXPECT_EQ(errSecDuplicateCallback, KeychainAddCallback(Local::Callback, 0xFFFFFFFF, nullptr));
    EXPECT_EQ(errSecParam, KeychainAddCallback(nullptr, 0, nullptr));
}

// The OpenSSL evaluator with the root as an anchor of the system keychain,
// searched through the system preference domain.
TEST_F(KeychainTest, EvaluationJudgesByTheSearchedKeychainsAnchors)
{
    std::vector<KeychainRef> system;
    ASSERT_EQ(errSecSuccess, KeychainCopyDomainSearchList(kKeychainDomainSystem, system));
    ASSERT_EQ(errSecSuccess, CertificateAddTrustedAnchor(Certificate("root"), system[0]));

    struct {
        const char* leaf;
        const char* name;
        bool distrustLeaf;
        KeychainDomain domain;
        TrustResultType result;
        uint32_t resultCode;
        size_t chainLength;
        uint32_t leafBits;
        std::vector<uint32_t> leafCodes;
        uint32_t lastBits;
    } cases[] = {
        {"leaf",
         "vpn.example.com",
         false,
         kKeychainDomainSystem,
         kTrustResultUnspecified,
         0,
         3,
         0x4,
         {},
         0x18},
        {"leaf",
         "other.example.com",
         false,
         kKeychainDomainSystem,
         kTrustResultRecoverableTrustFailure,
         kTrustStatusHostNameMismatch,
         3,
         0x4,
         {kTrustStatusHostNameMismatch},
         0x18},
        {"expired",
         "dated.example.com",
         false,
         kKeychainDomainSystem,
         kTrustResultRecoverableTrustFailure,
         kTrustStatusCertExpired,
         2,
         0x5,
         {kTrustStatusCertExpired},
         0x18},
        {"leaf",
         "vpn.example.com",
         true,
         kKeychainDomainSystem,
         kTrustResultDeny,
         kTrustStatusDistrusted,
         3,
         0x4,
         {},
         0x18},
        // The user domain has no anchors: the chain ends at the intermediate.
        {"leaf",
         "vpn.example.com",
         false,
         kKeychainDomainUser,
         kTrustResultRecoverableTrustFailure,
         kTrustStatusNotTrusted,
         2,
         0x4,
         {kTrustStatusNotTrusted},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + " " + c.name);
        if (c.distrustLeaf) {
            ASSERT_EQ(errSecSuccess, CertificateAddDistrusted(Certificate(c.leaf), system[0]));
        }
        ASSERT_EQ(errSecSuccess, KeychainSetPreferenceDomain(c.domain));
        std::unique_ptr<CTrust> trust;
        TrustPolicy policy{kPolicySSL, c.name};
        ASSERT_EQ(errSecSuccess,
                  CTrust::CreateWithCertificates({Certificate(c.leaf), Certificate("inter")}, policy, trust));
        TrustResultType result = kTrustResultInvalid;
        uint32_t code = 0;
        EXPECT_EQ(errSecNotAvailable, trust->GetCssmResultCode(code));
        ASSERT_EQ(errSecSuccess, trust->Evaluate(result));
        EXPECT_EQ(c.result, result);
        ASSERT_EQ(errSecSuccess, trust->GetCssmResultCode(code));
        EXPECT_EQ(c.resultCode, code);
        std::vector<CertificateRef> chain;
        std::vector<TrustEvidence> evidence;
        ASSERT_EQ(errSecSuccess, trust->GetResult(result, chain, evidence));
        ASSERT_EQ(c.chainLength, chain.size());
        ASSERT_EQ(chain.size(), evidence.size());
        EXPECT_EQ(Certificate(c.leaf)->CopyData(), chain[0]->CopyData());
        EXPECT_EQ(c.leafBits, evidence[0].statusBits);
        EXPECT_EQ(c.leafCodes, evidence[0].statusCodes);
        EXPECT_EQ(c.lastBits, evidence.back().statusBits & ~kEvidenceInInputCerts);
        if (c.distrustLeaf) {
            ASSERT_EQ(0, remove((system[0]->GetPath() + "/distrusted/" +
                                 Certificate(c.leaf)->GetDigestText() + ".der")
                                    .c_str()));
        }
    }
}

TEST_F(KeychainTest, SystemAnchorsAreTheSystemKeychainsAnchorsLessTheDistrusted)
{
    std::vector<KeychainRef> system;
    ASSERT_EQ(errSecSuccess, KeychainCopyDomainSearchList(kKeychainDomainSystem, system));
    ASSERT_EQ(2u, system.size());
    std::vector<CertificateRef> anchors;
    ASSERT_EQ(errSecSuccess, TrustCopyAnchorCertificates(anchors));
    EXPECT_TRUE(anchors.empty());

    // A login-keychain anchor is no system anchor; one distrusted in the
    // other system keychain drops out.
    ASSERT_EQ(errSecSuccess, CertificateAddTrustedAnchor(Certificate("leaf"), Login()));
    ASSERT_EQ(errSecSuccess, CertificateAddTrustedAnchor(Certificate("root"), system[0]));
    ASSERT_EQ(errSecSuccess, CertificateAddTrustedAnchor(Certificate("inter"), system[1]));
    ASSERT_EQ(errSecSuccess, CertificateAddDistrusted(Certificate("inter"), system[0]));
    ASSERT_EQ(errSecSuccess, TrustCopyAnchorCertificates(anchors));
    ASSERT_EQ(1u, anchors.size());
    EXPECT_EQ(Certificate("root")->GetDigestText(), anchors[0]->GetDigestText());
}

TEST_F(KeychainTest, EvaluationRefusesShortKeysAtLevelTwo)
{
    std::vector<KeychainRef> system;
    ASSERT_EQ(errSecSuccess, KeychainCopyDomainSearchList(kKeychainDomainSystem, system));
    ASSERT_EQ(errSecSuccess, KeychainSetPreferenceDomain(kKeychainDomainSystem));
    // Trusted as an anchor, so only the weakness speaks.
    ASSERT_EQ(errSecSuccess, CertificateAddTrustedAnchor(Certificate("rsa1024"), system[0]));
    std::unique_ptr<CTrust> trust;
    ASSERT_EQ(errSecSuccess, CTrust::CreateWithCertificates({Certificate("rsa1024")},
                                                            TrustPolicy{kPolicyBasicX509, ""}, trust));
    TrustResultType result = kTrustResultInvalid;
    ASSERT_EQ(errSecSuccess, trust->Evaluate(result));
    EXPECT_EQ(kTrustResultRecoverableTrustFailure, result);
    std::vector<CertificateRef> chain;
    std::vector<TrustEvidence> evidence;
    ASSERT_EQ(errSecSuccess, trust->GetResult(result, chain, evidence));
    ASSERT_EQ(1u, evidence.size());
    EXPECT_EQ(std::vector<uint32_t>{kTrustStatusUnsupportedKeySize}, evidence[0].statusCodes);
}

TEST_F(KeychainTest, KeysSignForTheirAlgorithmsOnly)
{
    KeychainRef login = Login();
    std::vector<ImportedItem> items;
    ASSERT_EQ(errSecSuccess,
              KeychainItemImport(Bundle("leaf", "pw"), kImportFormatPKCS12, "pw", login, items));
    KeyRef key;
    ASSERT_EQ(errSecSuccess, items.at(0).identity->CopyPrivateKey(key));
    EXPECT_EQ(CKeychainKey::kEC, key->GetType());
    EXPECT_TRUE(KeyIsAlgorithmSupported(key, kKeyOperationSign, kKeyAlgorithmECDSASignatureDigestX962SHA384));
    EXPECT_FALSE(KeyIsAlgorithmSupported(key, kKeyOperationSign, kKeyAlgorithmRSASignatureDigestPKCS1v15Raw));

    std::vector<unsigned char> signature;
    EXPECT_EQ(errSecParam, KeyCreateSignature(key, kKeyAlgorithmRSASignatureDigestPKCS1v15Raw,
                                              std::vector<unsigned char>(32, 1), signature));
    // The digest must have the algorithm's length.
    EXPECT_EQ(errSecParam, KeyCreateSignature(key, kKeyAlgorithmECDSASignatureDigestX962SHA256,
                                              std::vector<unsigned char>(20, 1), signature));
    const std::string data = "signed by the keychain";
    const std::string digest = Openssl({"dgst", "-sha256", "-binary"}, data);
    ASSERT_EQ(errSecSuccess,
              KeyCreateSignature(key, kKeyAlgorithmECDSASignatureDigestX962SHA256, Bytes(digest), signature));
    ASSERT_TRUE(WriteFileBytes(m_scratch.file("sig"), std::string(signature.begin(), signature.end())));
    ASSERT_TRUE(WriteFileBytes(m_scratch.file("pub"),
                               Openssl({"x509", "-noout", "-pubkey", "-in", Pki::File("leaf.pem")})));
    judge::Result verified = judge::Run(
        {"openssl", "dgst", "-sha256", "-verify", m_scratch.file("pub"), "-signature", m_scratch.file("sig")},
        data);
    EXPECT_EQ(0, verified.exitStatus) << verified.out;
}

}  // namespace
