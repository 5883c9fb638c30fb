/*
 * Exercises a certificate store that reads PEM files from per-user and machine directories, with
 * its paths redirected below a temporary root by a static prefix. The tests plant certificate and
 * key files, open a store for one mask, then list client certificates and sign with them, verify a
 * server, or build a chain. Intermediates are offered to the store before it verifies or builds a
 * chain and stay with it until cleared, so the order of calls decides the outcome. Listed
 * certificates and chains go back through the store that made them, while an opened certificate
 * belongs to the test.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CertFixture.h"
#include "Common/Utility/StoragePath.h"
#include "CommonCrypt/Certificates/FileCertStore.h"
#include "CommonCrypt/Certificates/FileCertificate.h"
#include "include/ResultCodes.h"
#include "support/PlantedFifo.h"

namespace {

// Every path of the store lies under a temporary root for the test.
class FileCertStoreTest : public ::testing::Test {
protected:
    // The prefix is static state, so it is set before a test builds its store and reset
    // afterwards; otherwise the next test in the process would resolve paths under this test's
    // root.
    void SetUp() override { CStoragePath::SetRootPrefix(m_root.path()); }
    void TearDown() override { CStoragePath::SetRootPrefix(""); }

    // Writes text at a path below the root, making its directories.
    void Put(const std::string& relative, const std::string& text)
    {
        // The relative path brings its own leading slash. What precedes the last slash is the
        // directory to make, so "/root/x/ca/root.pem" makes "/root/x/ca" below the root.
        std::string path = m_root.path() + relative;
        judge::Run({"mkdir", "-p", path.substr(0, path.rfind('/'))}, "");
        // A fatal assertion in a helper leaves just the helper, so the calling test runs on after
        // a failed write.
        ASSERT_TRUE(WriteFileBytes(path, text)) << path;
    }

    // Both stay relative because Put adds the temporary root itself; code that touches the file
    // system directly has to prepend m_root.path().
    std::string UserDir() const { return "/root/.velmora/certificates/"; }
    std::string MachineDir() const { return "/opt/.velmora/certificates/"; }

    std::unique_ptr<CFileCertStore> Store(uint32_t mask)
    {
        // The constructor reports through its first argument, so starting from -1 shows that it
        // was really written. A failure is recorded, but the store is still returned.
        long result = -1;
        std::unique_ptr<CFileCertStore> store(new CFileCertStore(result, "root", mask));
        EXPECT_EQ(0, result);
        return store;
    }

    ScopedTempDir m_root;
};

TEST_F(FileCertStoreTest, StoreDirectoryByUserAndMask)
{
    // The mask picks the base directory, and the user name matters for the user store alone:
    // "root" with the machine mask gives /opt. A keychain mask names no file store, so
    // construction fails and the empty directory of that row is not compared.
    struct {
        const char* user;
        uint32_t mask;
        long result;
        const char* dir;  // below the root
    } cases[] = {
        {"root", CERT_STORE_PEM_FILE_USER, 0, "/root/.velmora/certificates/"},
        // No password-database entry: under "/" and the name.
        {"no-such-user-zq", CERT_STORE_PEM_FILE_USER, 0, "/no-such-user-zq/.velmora/certificates/"},
        {"root", CERT_STORE_PEM_FILE_MACHINE, 0, "/opt/.velmora/certificates/"},
        {"root", CERT_STORE_KEYCHAIN_USER, CERTIFICATE_ERROR_PROVIDER_ERROR, ""},
    };
    for (const auto& c : cases) {
        long result = -1;
        CFileCertStore store(result, c.user, c.mask);
        EXPECT_EQ(c.result, result) << c.user << " " << c.mask;
        if (c.result == 0) {
            EXPECT_EQ(m_root.path() + c.dir, store.GetStoreDir());
        }
    }
}

// Six certificate files are planted and three are listed: vpn.pem, UPPER.PEM and two.pem. The
// others fall out for want of a key or because of their names.
TEST_F(FileCertStoreTest, ClientCertificatesNeedTheirKeyFile)
{
    const std::string client = UserDir() + "client/";
    Put(client + "vpn.pem", certtest::Pki::Pem("rsaleaf"));
    Put(client + "private/vpn.key", ReadFileBytes(certtest::Pki::File("rsaleaf.key")));
    Put(client + "nokey.crt", certtest::Pki::Pem("leaf"));
    // The upper-case extension is accepted, and the base name keeps its case in the key lookup,
    // giving UPPER.key.
    Put(client + "UPPER.PEM", certtest::Pki::Pem("codesign"));
    Put(client + "private/UPPER.key", ReadFileBytes(certtest::Pki::File("codesign.key")));
    // Only the first certificate of a file counts.
    Put(client + "two.pem", certtest::Pki::Pem("leaf") + certtest::Pki::Pem("root"));
    Put(client + "private/two.key", ReadFileBytes(certtest::Pki::File("leaf.key")));
    // This file and the next hold valid PEM and share the base name of the existing vpn.key, so
    // nothing but their names can keep them out.
    Put(client + "vpn.der", certtest::Pki::Pem("root"));
    Put(client + "vpn", certtest::Pki::Pem("root"));

    std::unique_ptr<CFileCertStore> store = Store(CERT_STORE_PEM_FILE_USER);
    std::list<CCertificate*> certs;
    ASSERT_EQ(0, store->Enumerate(CERT_TYPE_END_ENTITY, certs));
    // Keyed by name, so the comparison does not depend on the order in which the directory is
    // read.
    std::map<std::string, std::string> found;  // file name to its certificate's DER
    for (CCertificate* cert : certs) {
        CFileCertificate* file = dynamic_cast<CFileCertificate*>(cert);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(CERT_STORE_PEM_FILE_USER, file->GetStoreType());
        std::string name = file->GetCertPath().substr(file->GetCertPath().rfind('/') + 1);
        // Dropping four characters removes the extension with its dot: vpn.pem becomes vpn, and
        // its key private/vpn.key.
        EXPECT_EQ(m_root.path() + client + "private/" + name.substr(0, name.size() - 4) + ".key",
                  file->GetKeyPath());
        unsigned int length = 0;
        unsigned char* der = nullptr;
        // The call allocates the buffer for the caller, who frees it with the array form of
        // delete.
        ASSERT_EQ(0, file->GetCertDERAlloc(length, der));
        found[name] = std::string(reinterpret_cast<char*>(der), length);
        delete[] der;
    }
    std::map<std::string, std::string> expected = {{"vpn.pem", certtest::Pki::Der("rsaleaf")},
                                                   {"UPPER.PEM", certtest::Pki::Der("codesign")},
                                                   {"two.pem", certtest::Pki::Der("leaf")}};
    EXPECT_EQ(expected, found);

    // The listed certificate signs with the key beside it.
    for (CCertificate* cert : certs) {
        // 32 bytes is the size of a SHA-256 digest; its content is irrelevant here. The buffer of
        // 512 bytes has room to spare for a 256-byte RSA-2048 signature, and length carries the
        // capacity in.
        std::string digest(32, 'd');
        std::vector<unsigned char> signature(512);
        unsigned int length = 512;
        EXPECT_EQ(0, cert->SignHash(certtest::U(digest), certtest::L(digest), signature.data(), length,
                                    HASH_ALG_SHA256));
    }
    store->FreeCertList(certs);
}

TEST_F(FileCertStoreTest, EnumerateFailures)
{
    std::unique_ptr<CFileCertStore> store = Store(CERT_STORE_PEM_FILE_USER);
    std::list<CCertificate*> certs;
    // At this point the client directory does not exist yet. A missing directory and one without a
    // usable certificate give the same result.
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store->Enumerate(CERT_TYPE_END_ENTITY, certs));
    Put(UserDir() + "client/readme.txt", "not a certificate");
    Put(UserDir() + "client/broken.pem", "not PEM");
    // With a key file present, the unreadable content of broken.pem is what excludes it, not a
    // missing key.
    Put(UserDir() + "client/private/broken.key", "not PEM");
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, store->Enumerate(CERT_TYPE_END_ENTITY, certs));
    // Both types are refused, but with codes of different families: the undetermined type gives
    // the store's bad-parameter code, the root type the certificate's. The list must still be
    // empty after the failures.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store->Enumerate(CERT_TYPE_NOT_DETERMINED, certs));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, store->Enumerate(CERT_TYPE_ROOT, certs));
    EXPECT_TRUE(certs.empty());
}

// A named pipe, a directory or a device under a certificate's or key's name
// is skipped: the store reads on with the real files and never waits for a
// writer.
TEST_F(FileCertStoreTest, PipesDevicesAndDirectoriesAreSkipped)
{
    // These paths include the temporary root because mkdir, symlink and PlantFifo do not go
    // through Put.
    const std::string ca = m_root.path() + UserDir() + "ca/";
    const std::string client = m_root.path() + UserDir() + "client/";
    Put(UserDir() + "ca/root.pem", certtest::Pki::Pem("root"));
    Put(UserDir() + "client/vpn.pem", certtest::Pki::Pem("rsaleaf"));
    // An empty placeholder that makes private/ exist before a pipe is planted in it.
    Put(UserDir() + "client/private/stub", "");
    ASSERT_TRUE(PlantFifo(ca + "evil.pem"));
    ASSERT_EQ(0, mkdir((ca + "folder.pem").c_str(), 0700));
    // Reading /dev/zero never reaches an end, so a store that followed the link and read the
    // target would hang.
    ASSERT_EQ(0, symlink("/dev/zero", (ca + "zero.crt").c_str()));
    ASSERT_TRUE(PlantFifo(client + "evil.pem"));
    // The name alone is enough for vpn.pem to be listed, so the pipe matters once signing needs
    // the key.
    ASSERT_TRUE(PlantFifo(client + "private/vpn.key"));

    const std::string leafDer = certtest::Pki::Der("leaf");
    const std::string interDer = certtest::Pki::Der("inter");
    // Each starting value contradicts the expected outcome, so a body that stops before its
    // assignment fails the checks below.
    long verified = -1;
    long listed = -1;
    long signedHash = 0;
    EXPECT_TRUE(EndsWithoutFifoWriter(ca + "evil.pem", [&] {
        std::unique_ptr<CFileCertStore> store = Store(CERT_STORE_PEM_FILE_USER);
        store->AddVerificationCertificate(certtest::L(interDer), certtest::U(interDer));
        uint32_t reasons = 0;
        verified = store->VerifyServerCertificate(certtest::L(leafDer), certtest::U(leafDer),
                                                  CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons,
                                                  CERT_REVOCATION_NONE, false);
    }));
    EXPECT_EQ(0, verified);
    EXPECT_TRUE(EndsWithoutFifoWriter(client + "evil.pem", [&] {
        std::unique_ptr<CFileCertStore> store = Store(CERT_STORE_PEM_FILE_USER);
        std::list<CCertificate*> certs;
        listed = store->Enumerate(CERT_TYPE_END_ENTITY, certs);
        // A fatal assertion leaves just the lambda; signedHash then stays 0 and the last check
        // fails too.
        ASSERT_EQ(1u, certs.size());
        std::string digest(32, 'd');
        std::vector<unsigned char> signature(512);
        unsigned int length = 512;
        // The key is a pipe: signing fails instead of waiting for it.
        EXPECT_TRUE(EndsWithoutFifoWriter(client + "private/vpn.key", [&] {
            signedHash = certs.front()->SignHash(certtest::U(digest), certtest::L(digest), signature.data(),
                                                 length, HASH_ALG_SHA256);
        }));
        store->FreeCertList(certs);
    }));
    EXPECT_EQ(0, listed);
    EXPECT_NE(0, signedHash);
}

// The same bundle moves between directories. A store with the user mask reads the CA files of both
// user and machine, while one with the machine mask does not see the user's, so the third row ends
// without a trusted root.
TEST_F(FileCertStoreTest, ServerVerifiedAgainstUserAndMachineCaFiles)
{
    const std::string leafDer = certtest::Pki::Der("leaf");
    const std::string interDer = certtest::Pki::Der("inter");
    struct {
        const char* label;
        std::string caFile;  // where the root lies, below the root prefix
        uint32_t mask;
        long result;
        uint32_t reasons;
    } cases[] = {
        {"user CA", UserDir() + "ca/root.pem", CERT_STORE_PEM_FILE_USER, 0, 0},
        {"machine CA seen by user", MachineDir() + "ca/root.crt", CERT_STORE_PEM_FILE_USER, 0, 0},
        {"user CA not seen by machine", UserDir() + "ca/root.pem", CERT_STORE_PEM_FILE_MACHINE,
         CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, CONFIRM_REASON_UNTRUSTED_SOURCE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the CA file of the previous row. Left in place, the machine root of the second
        // row would make the third row succeed.
        judge::Run({"rm", "-rf", m_root.path() + "/root", m_root.path() + "/opt"}, "");
        // A CA file may hold several certificates; other PEM objects are skipped.
        Put(c.caFile, certtest::Pki::Pem("codesign") + ReadFileBytes(certtest::Pki::File("rsaleaf.key")) +
                          certtest::Pki::Pem("root"));
        std::unique_ptr<CFileCertStore> store = Store(c.mask);
        ASSERT_EQ(0, store->AddVerificationCertificate(certtest::L(interDer), certtest::U(interDer)));
        // Offering the same intermediate twice is accepted and must not disturb the chain.
        ASSERT_EQ(0, store->AddVerificationCertificate(certtest::L(interDer), certtest::U(interDer)));
        uint32_t reasons = 0;
        EXPECT_EQ(c.result, store->VerifyServerCertificate(certtest::L(leafDer), certtest::U(leafDer),
                                                           CERT_CONTEXT_TLS_SERVER, "vpn.example.com",
                                                           reasons, CERT_REVOCATION_NONE, false));
        EXPECT_EQ(c.reasons, reasons);
    }
    std::unique_ptr<CFileCertStore> store = Store(CERT_STORE_PEM_FILE_USER);
    uint32_t reasons = 0;
    // A missing certificate is a caller's error, not a failed verification. The last check shows
    // that a zero length is refused even with a valid pointer.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER,
              store->VerifyServerCertificate(0, nullptr, CERT_CONTEXT_TLS_SERVER, "", reasons,
                                             CERT_REVOCATION_NONE, false));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store->AddVerificationCertificate(0, certtest::U(leafDer)));
}

TEST_F(FileCertStoreTest, ChainFromCaFilesAndOfferedIntermediates)
{
    Put(UserDir() + "ca/root.pem", certtest::Pki::Pem("root"));
    std::unique_ptr<CFileCertStore> store = Store(CERT_STORE_PEM_FILE_USER);
    const std::string leafDer = certtest::Pki::Der("leaf");
    const std::string interDer = certtest::Pki::Der("inter");
    ASSERT_EQ(0, store->AddVerificationCertificate(certtest::L(interDer), certtest::U(interDer)));

    CCertificate* leaf = nullptr;
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store->OpenCertificate(0, nullptr, leaf));
    ASSERT_EQ(0, store->OpenCertificate(certtest::L(leafDer), certtest::U(leafDer), leaf));
    // The opened certificate arrives as a raw pointer owned by the caller, so it is wrapped at
    // once and outlives both chain calls below.
    std::unique_ptr<CCertificate> owned(leaf);
    eCertType type = CERT_TYPE_NOT_DETERMINED;
    ASSERT_EQ(0, leaf->GetCertType(type));
    // Opened from bytes, the certificate has no key file, so it is typed as a server's.
    EXPECT_EQ(CERT_TYPE_SERVER, type);

    std::list<CCertificate*> chain;
    ASSERT_EQ(0, store->GetCertChain(leaf, chain));
    std::vector<std::string> ders;
    for (CCertificate* cert : chain) {
        unsigned int length = 0;
        unsigned char* der = nullptr;
        ASSERT_EQ(0, cert->GetCertDERAlloc(length, der));
        ders.emplace_back(reinterpret_cast<char*>(der), length);
        delete[] der;
    }
    // The order counts: the leaf first, then the offered intermediate, then the root read from the
    // ca directory.
    EXPECT_EQ((std::vector<std::string>{leafDer, interDer, certtest::Pki::Der("root")}), ders);
    // The output list must be empty on entry, and it still holds three certificates. FreeCertList
    // empties it, which lets the later call succeed.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store->GetCertChain(leaf, chain));
    store->FreeCertList(chain);

    // Without the offered intermediate the chain stops at the leaf.
    ASSERT_EQ(0, store->ClearVerificationCertificates());
    // The root file is still there, but it did not issue the leaf, so nothing links the two. The
    // partial chain is reported as success, so a caller cannot take 0 to mean a complete chain.
    ASSERT_EQ(0, store->GetCertChain(leaf, chain));
    EXPECT_EQ(1u, chain.size());
    store->FreeCertList(chain);
}

}  // namespace
