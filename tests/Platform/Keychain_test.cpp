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

namespace {

// Copies by the string's length, not up to a zero byte, so binary output such as a PKCS#12 file or
// a raw digest comes through whole.
std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// Builds a new object from the fixture's DER bytes on each call, bound to no keychain. Tests
// therefore compare certificates by CopyData or digest text, not by pointer, and a stored copy has
// to be fetched from its keychain before it can be deleted.
Platform::CertificateRef Certificate(const std::string& name)
{
    std::string der = certtest::Pki::Der(name);
    return Platform::CKeychainCertificate::CreateWithData(reinterpret_cast<const unsigned char*>(der.data()),
                                                          der.size());
}

// Uses lstat, so a symbolic link would show its own mode and not its target's. The mask 07777
// drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with 0600
// fails on those too. If lstat fails, the zeroed struct makes the result 0.
mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(0, lstat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
}

// Gives each test its own keychain tree under m_root. The root prefix and the search lists are
// static state shared by the whole test process, so both are set before a test and put back after
// it; otherwise one test's lists or paths would reach the next.
class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CStoragePath::SetRootPrefix(m_root.path());
        Platform::ResetKeychainSearchListsForTesting();
    }
    void TearDown() override
    {
        Platform::ResetKeychainSearchListsForTesting();
        CStoragePath::SetRootPrefix("");
    }

    // A PKCS#12 bundle of a leaf, its key and the root, by the openssl command.
    std::vector<unsigned char> Bundle(const std::string& leaf, const std::string& password)
    {
        // The bundle goes to m_scratch and not m_root, so the keychain tree holds only what the
        // code under test puts there. A second call for the same leaf writes to the same file
        // name.
        const std::string out = m_scratch.file(leaf + ".p12");
        certtest::Openssl({"pkcs12", "-export", "-in", certtest::Pki::File(leaf + ".pem"), "-inkey",
                           certtest::Pki::File(leaf + ".key"), "-certfile", certtest::Pki::File("root.pem"),
                           "-passout", "pass:" + password, "-out", out});
        return Bytes(ReadFileBytes(out));
    }

    // Fetches the default keychain, which the tests use as the target for imports. An ASSERT
    // cannot be used in a function that returns a value, so a failure is only recorded and the
    // caller goes on with whatever the reference holds.
    Platform::KeychainRef Login()
    {
        Platform::KeychainRef keychain;
        EXPECT_EQ(Platform::errSecSuccess, KeychainCopyDefault(keychain));
        return keychain;
    }

    ScopedTempDir m_root;
    ScopedTempDir m_scratch;
};

TEST_F(KeychainTest, DomainsNameTheirKeychainsUnderTheRoot)
{
    std::vector<Platform::KeychainRef> user;
    std::vector<Platform::KeychainRef> system;
    std::vector<Platform::KeychainRef> dynamic;
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainCopyDomainSearchList(Platform::kKeychainDomainUser, user));
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainCopyDomainSearchList(Platform::kKeychainDomainSystem, system));
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainCopyDomainSearchList(Platform::kKeychainDomainDynamic, dynamic));
    // The sizes are asserted before the elements are indexed. The order of the system list matters
    // as well: other tests use system[0] for System.keychain and system[1] for the system roots.
    ASSERT_EQ(1u, user.size());
    EXPECT_EQ(m_root.path() + "/root/Library/Keychains/login.keychain", user[0]->GetPath());
    ASSERT_EQ(2u, system.size());
    EXPECT_EQ(m_root.path() + "/Library/Keychains/System.keychain", system[0]->GetPath());
    EXPECT_EQ(m_root.path() + "/System/Library/Keychains/SystemRootCertificates.keychain",
              system[1]->GetPath());
    EXPECT_TRUE(dynamic.empty());

    // A list set for a domain replaces the default until reset.
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainSetDomainSearchList(Platform::kKeychainDomainUser, system));
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainCopyDomainSearchList(Platform::kKeychainDomainUser, user));
    // The vector still held the one login keychain when it was passed in. A result of 2 shows that
    // the call replaces the contents, since appending would give 3.
    EXPECT_EQ(2u, user.size());
    EXPECT_EQ(Platform::errSecParam,
              Platform::KeychainCopyDomainSearchList(static_cast<Platform::KeychainDomain>(7), user));
}

TEST_F(KeychainTest, Pkcs12ImportMakesAnIdentityWithAPrivateKeyFile)
{
    Platform::KeychainRef login = Login();
    std::vector<Platform::ImportedItem> items;
    // The bundle holds the leaf with its key and, through -certfile, the root without one. Only a
    // certificate with its key becomes an identity, so the two items differ in whether identity is
    // set.
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainItemImport(Bundle("rsaleaf", "pw"), Platform::kImportFormatPKCS12, "pw",
                                           login, items));
    ASSERT_EQ(2u, items.size());  // the identity, then the root as a plain certificate
    ASSERT_NE(nullptr, items[0].identity);
    EXPECT_EQ(nullptr, items[1].identity);
    EXPECT_EQ(Certificate("root")->CopyData(), items[1].certificate->CopyData());

    Platform::KeyRef key;
    ASSERT_EQ(Platform::errSecSuccess, items[0].identity->CopyPrivateKey(key));
    EXPECT_EQ(Platform::CKeychainKey::kRSA, key->GetType());
    // A keychain is a directory here, with private keys as files under keys. Both directories must
    // be closed to group and others, and the key file must be readable and writable by its owner
    // alone.
    EXPECT_EQ(0600u, ModeOf(key->GetPath()));
    EXPECT_EQ(0700u, ModeOf(login->GetPath()));
    EXPECT_EQ(0700u, ModeOf(login->GetPath() + "/keys"));

    // The key file holds the bundle's key: openssl derives the same public key.
    EXPECT_EQ(certtest::Openssl({"pkey", "-pubout", "-in", key->GetPath()}),
              certtest::Openssl({"x509", "-noout", "-pubkey", "-in", certtest::Pki::File("rsaleaf.pem")}));

    // Twice is fine and leaves one identity; the root alone is no identity.
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainItemImport(Bundle("rsaleaf", "pw"), Platform::kImportFormatPKCS12, "pw",
                                           login, items));
    std::vector<Platform::IdentityRef> identities;
    ASSERT_EQ(Platform::errSecSuccess, Platform::ItemCopyIdentities({login}, identities));
    ASSERT_EQ(1u, identities.size());
    Platform::CertificateRef certificate;
    ASSERT_EQ(Platform::errSecSuccess, identities[0]->CopyCertificate(certificate));
    EXPECT_EQ(Certificate("rsaleaf")->CopyData(), certificate->CopyData());
    std::vector<Platform::CertificateRef> certificates;
    ASSERT_EQ(Platform::errSecSuccess, Platform::ItemCopyCertificates(login, certificates));
    // The two are the leaf and the root. Two imports of two certificates each still leave 2 and
    // not 4, so an import treats a certificate already stored as success and adds no second copy.
    EXPECT_EQ(2u, certificates.size());
}

TEST_F(KeychainTest, ImportRefusesWrongPasswordsAndOtherBytes)
{
    Platform::KeychainRef login = Login();
    std::vector<Platform::ImportedItem> items;
    const std::vector<unsigned char> bundle = Bundle("leaf", "right");
    // Each row spoils one thing and names the status for it: a wrong password is told apart from
    // bytes that cannot be decoded, a format value outside those handled from both, and empty data
    // is a parameter error even with a known format.
    struct {
        std::vector<unsigned char> data;
        Platform::ImportFormat format;
        const char* password;
        Platform::OSStatus status;
    } cases[] = {
        {bundle, Platform::kImportFormatPKCS12, "wrong", Platform::errSecAuthFailed},
        {Bytes("not a bundle"), Platform::kImportFormatPKCS12, "right", Platform::errSecDecode},
        {Bytes("not a certificate"), Platform::kImportFormatX509Cert, "", Platform::errSecDecode},
        {bundle, static_cast<Platform::ImportFormat>(3), "right", Platform::errSecUnknownFormat},
        {{}, Platform::kImportFormatPKCS12, "right", Platform::errSecParam},
    };
    // The same items vector serves all rows and starts empty, so the check after each call shows
    // that a refused import hands out nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, Platform::KeychainItemImport(c.data, c.format, c.password, login, items))
            << c.password;
        EXPECT_TRUE(items.empty());
    }
    std::vector<Platform::IdentityRef> identities;
    // The refusals must not leave a half-made identity in the keychain either. A search that finds
    // nothing answers errSecItemNotFound, not success with an empty list.
    EXPECT_EQ(Platform::errSecItemNotFound, Platform::ItemCopyIdentities({login}, identities));
}

TEST_F(KeychainTest, AddingTwiceIsADuplicateAndDeleteRemovesTheItem)
{
    Platform::KeychainRef login = Login();
    Platform::CertificateRef root = Certificate("root");
    // The first add stores the certificate and the second, with the same bytes, is refused. This
    // differs from a PKCS#12 import, where meeting a stored certificate again still ends in
    // success.
    ASSERT_EQ(Platform::errSecSuccess, Platform::CertificateAddToKeychain(root, login));
    EXPECT_EQ(Platform::errSecDuplicateItem, Platform::CertificateAddToKeychain(root, login));
    // The refused copy left no temporary file behind.
    size_t files = 0;
    // Counts every directory entry, whatever its name, so a leftover temporary file would raise
    // the count to 2.
    for (const auto& entry : std::filesystem::directory_iterator(login->GetPath() + "/certificates")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(1u, files);

    std::vector<Platform::CertificateRef> stored;
    ASSERT_EQ(Platform::errSecSuccess, Platform::ItemCopyCertificates(login, stored));
    ASSERT_EQ(1u, stored.size());
    // Only an item of a keychain can be deleted.
    EXPECT_EQ(Platform::errSecParam, Platform::KeychainItemDelete(root));
    EXPECT_EQ(Platform::errSecSuccess, Platform::KeychainItemDelete(stored[0]));
    // The reference outlives the item it names. Deleting through it again reports the missing item
    // and not a parameter error, because it still belongs to a keychain, unlike root above.
    EXPECT_EQ(Platform::errSecItemNotFound, Platform::KeychainItemDelete(stored[0]));
    EXPECT_EQ(Platform::errSecItemNotFound, Platform::ItemCopyCertificates(login, stored));
}

// A named pipe among a keychain's items is skipped, never waited on; the
// real items still count.
TEST_F(KeychainTest, PipesAmongTheItemsAreSkipped)
{
    Platform::KeychainRef login = Login();
    ASSERT_EQ(Platform::errSecSuccess, Platform::CertificateAddToKeychain(Certificate("root"), login));
    const std::string pipe = login->GetPath() + "/certificates/evil";
    ASSERT_TRUE(PlantFifo(pipe));
    std::vector<Platform::CertificateRef> stored;
    // Starts as an error, so the later check can pass only if the lambda ran to its end and stored
    // a success.
    Platform::OSStatus status = Platform::errSecIO;
    // Opening a named pipe for reading normally blocks until some process opens it for writing.
    // The helper runs the listing with no such writer, so a listing that opened the pipe in that
    // way would hang and fail here.
    EXPECT_TRUE(EndsWithoutFifoWriter(pipe, [&] { status = Platform::ItemCopyCertificates(login, stored); }));
    EXPECT_EQ(Platform::errSecSuccess, status);
    EXPECT_EQ(1u, stored.size());
}

TEST_F(KeychainTest, RegisteringACallbackTwiceIsADuplicate)
{
    struct Local {
        static Platform::OSStatus Callback(uint32_t, void*, void*) { return 0; }
    };
    // The same function with the same mask and context is registered twice; only the second call
    // is refused. A null function is a parameter error, whatever the other arguments are.
    EXPECT_EQ(Platform::errSecSuccess, Platform::KeychainAddCallback(Local::Callback, 0xFFFFFFFF, nullptr));
    EXPECT_EQ(Platform::errSecDuplicateCallback,
              Platform::KeychainAddCallback(Local::Callback, 0xFFFFFFFF, nullptr));
    EXPECT_EQ(Platform::errSecParam, Platform::KeychainAddCallback(nullptr, 0, nullptr));
}

// The OpenSSL evaluator with the root as an anchor of the system keychain,
// searched through the system preference domain.
TEST_F(KeychainTest, EvaluationJudgesByTheSearchedKeychainsAnchors)
{
    std::vector<Platform::KeychainRef> system;
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainCopyDomainSearchList(Platform::kKeychainDomainSystem, system));
    // Only the root is made an anchor, and it is never passed to the trust object. A chain that
    // reaches it must have found it in the searched keychains.
    ASSERT_EQ(Platform::errSecSuccess, Platform::CertificateAddTrustedAnchor(Certificate("root"), system[0]));

    // One row is one evaluation: the leaf and the name asked for, the domain searched for anchors,
    // and then the expected verdict, overall code and evidence for the two ends of the chain.
    struct {
        const char* leaf;
        const char* name;
        // Puts the leaf among the distrusted certificates of system[0] for this row only. The
        // verdict is then Deny, not a recoverable failure, even though the chain still reaches the
        // anchor.
        bool distrustLeaf;
        Platform::KeychainDomain domain;
        Platform::TrustResultType result;
        uint32_t resultCode;
        // Counts the leaf itself. With the system domain the leaf gives 3: leaf, intermediate and
        // root. The expired certificate gives 2 although the intermediate is supplied as well, as
        // its chain ends directly at the root.
        size_t chainLength;
        uint32_t leafBits;
        // Holds the leaf's own findings, which can differ from the overall code. In the distrust
        // row the overall code is kTrustStatusDistrusted while this list stays empty, and a host
        // name mismatch shows here but leaves leafBits at 0x4.
        std::vector<uint32_t> leafCodes;
        // The status bits of the chain's last certificate, without the bit that says it was among
        // the input certificates.
        uint32_t lastBits;
    } cases[] = {
        {"leaf",
         "vpn.example.com",
         false,
         Platform::kKeychainDomainSystem,
         Platform::kTrustResultUnspecified,
         0,
         3,
         0x4,
         {},
         0x18},
        {"leaf",
         "other.example.com",
         false,
         Platform::kKeychainDomainSystem,
         Platform::kTrustResultRecoverableTrustFailure,
         Platform::kTrustStatusHostNameMismatch,
         3,
         0x4,
         {Platform::kTrustStatusHostNameMismatch},
         0x18},
        {"expired",
         "dated.example.com",
         false,
         Platform::kKeychainDomainSystem,
         Platform::kTrustResultRecoverableTrustFailure,
         Platform::kTrustStatusCertExpired,
         2,
         0x5,
         {Platform::kTrustStatusCertExpired},
         0x18},
        {"leaf",
         "vpn.example.com",
         true,
         Platform::kKeychainDomainSystem,
         Platform::kTrustResultDeny,
         Platform::kTrustStatusDistrusted,
         3,
         0x4,
         {},
         0x18},
        // The user domain has no anchors: the chain ends at the intermediate.
        {"leaf",
         "vpn.example.com",
         false,
         Platform::kKeychainDomainUser,
         Platform::kTrustResultRecoverableTrustFailure,
         Platform::kTrustStatusNotTrusted,
         2,
         0x4,
         {Platform::kTrustStatusNotTrusted},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + " " + c.name);
        if (c.distrustLeaf) {
            // The entry must be in place before Evaluate runs below, since the verdict is formed
            // there.
            ASSERT_EQ(Platform::errSecSuccess,
                      Platform::CertificateAddDistrusted(Certificate(c.leaf), system[0]));
        }
        // Selects whose search list the evaluation uses, so it too comes before Evaluate. Each row
        // sets it anew because the choice outlasts the trust object.
        ASSERT_EQ(Platform::errSecSuccess, Platform::KeychainSetPreferenceDomain(c.domain));
        std::unique_ptr<Platform::CTrust> trust;
        Platform::TrustPolicy policy{Platform::kPolicySSL, c.name};
        ASSERT_EQ(Platform::errSecSuccess, Platform::CTrust::CreateWithCertificates(
                                               {Certificate(c.leaf), Certificate("inter")}, policy, trust));
        Platform::TrustResultType result = Platform::kTrustResultInvalid;
        uint32_t code = 0;
        // Before an evaluation there is no code to give, and the call must say so instead of
        // returning 0, which would read as success.
        EXPECT_EQ(Platform::errSecNotAvailable, trust->GetCssmResultCode(code));
        ASSERT_EQ(Platform::errSecSuccess, trust->Evaluate(result));
        EXPECT_EQ(c.result, result);
        ASSERT_EQ(Platform::errSecSuccess, trust->GetCssmResultCode(code));
        EXPECT_EQ(c.resultCode, code);
        std::vector<Platform::CertificateRef> chain;
        std::vector<Platform::TrustEvidence> evidence;
        ASSERT_EQ(Platform::errSecSuccess, trust->GetResult(result, chain, evidence));
        // This and the next check are fatal because chain[0], evidence[0] and evidence.back() are
        // read below. Evidence runs parallel to the chain, one entry for each certificate.
        ASSERT_EQ(c.chainLength, chain.size());
        ASSERT_EQ(chain.size(), evidence.size());
        EXPECT_EQ(Certificate(c.leaf)->CopyData(), chain[0]->CopyData());
        EXPECT_EQ(c.leafBits, evidence[0].statusBits);
        EXPECT_EQ(c.leafCodes, evidence[0].statusCodes);
        // The last certificate is the intermediate, an input, in the user-domain row, but the
        // root, found in a keychain, in the others. Masking out that bit lets the table state only
        // the remaining ones.
        EXPECT_EQ(c.lastBits, evidence.back().statusBits & ~Platform::kEvidenceInInputCerts);
        if (c.distrustLeaf) {
            // The store names each entry by the certificate's digest text plus .der. Removing that
            // file undoes the distrust, so that later rows using the same leaf are judged without
            // it.
            ASSERT_EQ(0, remove((system[0]->GetPath() + "/distrusted/" +
                                 Certificate(c.leaf)->GetDigestText() + ".der")
                                    .c_str()));
        }
    }
}

TEST_F(KeychainTest, SystemAnchorsAreTheSystemKeychainsAnchorsLessTheDistrusted)
{
    std::vector<Platform::KeychainRef> system;
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainCopyDomainSearchList(Platform::kKeychainDomainSystem, system));
    ASSERT_EQ(2u, system.size());
    std::vector<Platform::CertificateRef> anchors;
    ASSERT_EQ(Platform::errSecSuccess, Platform::TrustCopyAnchorCertificates(anchors));
    // No anchors is a success with an empty list here, unlike ItemCopyCertificates, which reports
    // errSecItemNotFound for an empty keychain.
    EXPECT_TRUE(anchors.empty());

    // A login-keychain anchor is no system anchor; one distrusted in the
    // other system keychain drops out.
    ASSERT_EQ(Platform::errSecSuccess, Platform::CertificateAddTrustedAnchor(Certificate("leaf"), Login()));
    ASSERT_EQ(Platform::errSecSuccess, Platform::CertificateAddTrustedAnchor(Certificate("root"), system[0]));
    // The intermediate is an anchor in system[1] and distrusted in system[0], so the distrust has
    // to be gathered over both keychains before anchors are chosen. Filtering each keychain by its
    // own list would let it through.
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::CertificateAddTrustedAnchor(Certificate("inter"), system[1]));
    ASSERT_EQ(Platform::errSecSuccess, Platform::CertificateAddDistrusted(Certificate("inter"), system[0]));
    ASSERT_EQ(Platform::errSecSuccess, Platform::TrustCopyAnchorCertificates(anchors));
    // Three anchors were added: the leaf lies in the login keychain, the intermediate is
    // distrusted, and so only the root is left.
    ASSERT_EQ(1u, anchors.size());
    EXPECT_EQ(Certificate("root")->GetDigestText(), anchors[0]->GetDigestText());
}

TEST_F(KeychainTest, EvaluationRefusesShortKeysAtLevelTwo)
{
    std::vector<Platform::KeychainRef> system;
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainCopyDomainSearchList(Platform::kKeychainDomainSystem, system));
    // The anchor added below lies in the system keychain, so the evaluation must search that
    // domain to find it.
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainSetPreferenceDomain(Platform::kKeychainDomainSystem));
    // Trusted as an anchor, so only the weakness speaks.
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::CertificateAddTrustedAnchor(Certificate("rsa1024"), system[0]));
    std::unique_ptr<Platform::CTrust> trust;
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::CTrust::CreateWithCertificates(
                  {Certificate("rsa1024")}, Platform::TrustPolicy{Platform::kPolicyBasicX509, ""}, trust));
    Platform::TrustResultType result = Platform::kTrustResultInvalid;
    ASSERT_EQ(Platform::errSecSuccess, trust->Evaluate(result));
    EXPECT_EQ(Platform::kTrustResultRecoverableTrustFailure, result);
    std::vector<Platform::CertificateRef> chain;
    std::vector<Platform::TrustEvidence> evidence;
    ASSERT_EQ(Platform::errSecSuccess, trust->GetResult(result, chain, evidence));
    // The certificate is its own anchor, so the chain has a single entry and its finding stands at
    // index 0.
    ASSERT_EQ(1u, evidence.size());
    // Compares the whole list, so a second finding, such as a missing anchor, would fail the test
    // just as a missing key size finding would.
    EXPECT_EQ(std::vector<uint32_t>{Platform::kTrustStatusUnsupportedKeySize}, evidence[0].statusCodes);
}

TEST_F(KeychainTest, KeysSignForTheirAlgorithmsOnly)
{
    Platform::KeychainRef login = Login();
    std::vector<Platform::ImportedItem> items;
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeychainItemImport(Bundle("leaf", "pw"), Platform::kImportFormatPKCS12, "pw", login,
                                           items));
    Platform::KeyRef key;
    // Uses at() so that an import that succeeds but returns no items ends in an exception and not
    // in an out-of-range read.
    ASSERT_EQ(Platform::errSecSuccess, items.at(0).identity->CopyPrivateKey(key));
    EXPECT_EQ(Platform::CKeychainKey::kEC, key->GetType());
    EXPECT_TRUE(Platform::KeyIsAlgorithmSupported(key, Platform::kKeyOperationSign,
                                                  Platform::kKeyAlgorithmECDSASignatureDigestX962SHA384));
    EXPECT_FALSE(Platform::KeyIsAlgorithmSupported(key, Platform::kKeyOperationSign,
                                                   Platform::kKeyAlgorithmRSASignatureDigestPKCS1v15Raw));

    std::vector<unsigned char> signature;
    // The algorithm is for RSA while the key is an elliptic curve one. Signing must refuse the
    // pair itself, with no need for the caller to ask KeyIsAlgorithmSupported first.
    EXPECT_EQ(Platform::errSecParam,
              Platform::KeyCreateSignature(key, Platform::kKeyAlgorithmRSASignatureDigestPKCS1v15Raw,
                                           std::vector<unsigned char>(32, 1), signature));
    // The digest must have the algorithm's length.
    EXPECT_EQ(Platform::errSecParam,
              Platform::KeyCreateSignature(key, Platform::kKeyAlgorithmECDSASignatureDigestX962SHA256,
                                           std::vector<unsigned char>(20, 1), signature));
    const std::string data = "signed by the keychain";
    // KeyCreateSignature takes a finished digest, so the data is hashed here first; SHA-256 gives
    // 32 bytes, the length the algorithm demands, where the 20 bytes above were refused.
    const std::string digest = certtest::Openssl({"dgst", "-sha256", "-binary"}, data);
    ASSERT_EQ(Platform::errSecSuccess,
              Platform::KeyCreateSignature(key, Platform::kKeyAlgorithmECDSASignatureDigestX962SHA256,
                                           Bytes(digest), signature));
    // The openssl command reads signature and key from files. The public key is taken from the
    // leaf's certificate and not from the keychain, so the check also proves that the imported key
    // belongs to that certificate.
    ASSERT_TRUE(WriteFileBytes(m_scratch.file("sig"), std::string(signature.begin(), signature.end())));
    ASSERT_TRUE(WriteFileBytes(m_scratch.file("pub"), certtest::Openssl({"x509", "-noout", "-pubkey", "-in",
                                                                         certtest::Pki::File("leaf.pem")})));
    // Here openssl gets the data and not the digest, and hashes it on its own. It exits with 0
    // only if the signature matches.
    judge::Result verified = judge::Run(
        {"openssl", "dgst", "-sha256", "-verify", m_scratch.file("pub"), "-signature", m_scratch.file("sig")},
        data);
    EXPECT_EQ(0, verified.exitStatus) << verified.out;
}

}  // namespace
