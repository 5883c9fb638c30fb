/*
 * Checks the certificate facade against real PEM files below a temporary install root, with
 * expected thumbprints and pins worked out by openssl, not by the code under test. The fixture
 * lays out the same client certificates before each test and empties the keychain search lists. A
 * test that needs a policy or a profile writes it first, then calls Create for the preference
 * manager, and only then builds its ApiCert. Tests that loop over policies or profiles call
 * Release at the end of a round, so that the next Create starts from the files just written.
 */
#include "Api/ApiCert.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "Api/CertObj.h"
#include "CommonCrypt/Certificates/CertFixture.h"
#include "Platform/Keychain.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"
#include "support/PreferenceFixture.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The digest covers the DER bytes, not the PEM text, and is written in upper-case hex, so it can
// be compared directly with what getCertThumbprint returns.
std::string Sha1(const std::string& name)
{
    return certtest::HexUpper(certtest::Openssl({"dgst", "-sha1", "-binary"}, certtest::Pki::Der(name)));
}

// Upper-case hex SHA-512 of the certificate's public-key info.
std::string PinOf(const std::string& name)
{
    // A pin covers the public key alone. The key is therefore taken out of the certificate and
    // re-encoded from PEM to DER before hashing; a hash of the whole certificate would never
    // match.
    std::string pub =
        certtest::Openssl({"x509", "-noout", "-pubkey", "-in", certtest::Pki::File(name + ".pem")});
    std::string spki = certtest::Openssl({"pkey", "-pubin", "-outform", "DER"}, pub);
    return certtest::HexUpper(certtest::Openssl({"dgst", "-sha512", "-binary"}, spki));
}

// The user's RSA certificate and an expired EC one among the user's files,
// the EC leaf among the machine's; a preference manager over a temporary
// install root; the stand-in keychains empty.
class ApiCertTest : public testprefs::PreferenceFixture {
protected:
    void SetUp() override
    {
        // The install root comes from the base fixture, so its set-up has to run before any file
        // is put below it.
        PreferenceFixture::SetUp();
        Platform::ResetKeychainSearchListsForTesting();
        PutClient("/root", "rsaleaf", "rsaleaf");
        PutClient("/root", "expired", "dated");
        PutClient("/opt", "leaf", "leaf");
    }
    void TearDown() override
    {
        Platform::ResetKeychainSearchListsForTesting();
        PreferenceFixture::TearDown();
    }

    // The relative path must start with a slash, because it is appended to the root as it is.
    // Everything before the last slash is created as a directory first. A failed ASSERT returns
    // from this helper only: the test is marked as failed but carries on.
    void Put(const std::string& relative, const std::string& text)
    {
        std::string path = m_root.path() + relative;
        ASSERT_EQ(0, std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()));
        ASSERT_TRUE(WriteFileBytes(path, text)) << path;
    }
    // The key is stored under the certificate's name, whatever its source is called: for "expired"
    // and "dated", dated.key is written as private/expired.key.
    void PutClient(const std::string& tree, const std::string& cert, const std::string& key)
    {
        Put(tree + "/.velmora/certificates/client/" + cert + ".pem", certtest::Pki::Pem(cert));
        Put(tree + "/.velmora/certificates/client/private/" + cert + ".key",
            ReadFileBytes(certtest::Pki::File(key + ".key")));
    }

    // Keeps the order of the list, which the expected values rely on, and dereferences every
    // entry, so null entries must be removed beforehand.
    static std::vector<std::string> Thumbprints(const std::list<CertObj*>& certs)
    {
        std::vector<std::string> out;
        for (CertObj* cert : certs) {
            out.push_back(cert->getCertThumbprint());
        }
        return out;
    }
};

TEST_F(ApiCertTest, ListsValidCertificatesOfTheStoreClassAndKeyType)
{
    ScopedLogCapture capture;
    Create();
    ApiCert api;
    const std::string rsa = Sha1("rsaleaf"), ec = Sha1("leaf");
    // Method 0 does not filter by key type, while the two IKE methods leave only the RSA or only
    // the EC certificate. "Keychain" is not a known store name: it lists the same as "All" and is
    // logged.
    struct Case {
        const char* store;
        USER_AUTH_METHOD method;
        std::vector<std::string> listed;
    } cases[] = {
        {"Login", static_cast<USER_AUTH_METHOD>(0), {rsa}},
        {"System", static_cast<USER_AUTH_METHOD>(0), {ec}},
        {"All", static_cast<USER_AUTH_METHOD>(0), {ec, rsa}},  // the helper's order: EC first
        {"Keychain", static_cast<USER_AUTH_METHOD>(0), {ec, rsa}},
        {"All", USER_AUTH_METHOD_IKE_RSA, {rsa}},
        {"All", USER_AUTH_METHOD_IKE_ECDSA, {ec}},
    };
    // The check of the EC thumbprint looks at the front and back of the expected list, which
    // covers lists of one or two entries. A case that expects an empty list could not use it.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.store) + " " + std::to_string(c.method));
        EXPECT_EQ(Thumbprints(api.getCertList(nullptr, c.store, PROTOCOL_TYPE_SSL, c.method)), c.listed);
        // Only what the last listing found is a valid choice.
        EXPECT_EQ(api.isClientThumbprintValid(ec), c.listed.front() == ec || c.listed.back() == ec);
        EXPECT_FALSE(api.isClientThumbprintValid(Sha1("expired")));
    }
    EXPECT_TRUE(capture.logger().Contains("Unknown certificate store type"));
    EXPECT_TRUE(capture.logger().Contains("Number of certificates found in user stores: 1"));
}

TEST_F(ApiCertTest, RemoveCertOfTypeFiltersByStoreClass)
{
    Create();
    ApiCert api;
    const std::list<CertObj*> all = api.getCertList("All");
    ASSERT_EQ(all.size(), 2u);
    // The class names what is removed, not what stays: "Machine" drops the EC leaf and leaves the
    // user's RSA certificate. "Login" is a store name for getCertList but no class here, so the
    // call fails and the list stays whole.
    struct Case {
        const char* storeClass;
        long result;
        std::vector<std::string> left;
    } cases[] = {
        {"Machine", 0, {Sha1("rsaleaf")}},
        {"User", 0, {Sha1("leaf")}},
        {"All", 0, {}},
        {"Login", CERTIFICATE_ERROR_BAD_PARAMETER, {Sha1("leaf"), Sha1("rsaleaf")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storeClass);
        // Each round works on a copy of the same pointers, so removal may only drop entries from
        // the list; the objects must stay alive for the later rounds.
        std::list<CertObj*> certs = all;
        certs.push_back(nullptr);  // skipped, and kept unless all go
        EXPECT_EQ(api.RemoveCertOfType(c.storeClass, certs), c.result);
        certs.remove(nullptr);
        EXPECT_EQ(Thumbprints(certs), c.left);
    }
    CertObj* untouched = nullptr;
    EXPECT_EQ(api.PromptUserToSelectCert(untouched), GLOBAL_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(untouched, nullptr);
}

// The local policy the manager read decides which stores the facade opens.
TEST_F(ApiCertTest, LocalPolicyExcludesStores)
{
    // All client certificates here are PEM files, so excluding that store lists none, yet server
    // import keeps its full store mask. Excluding the native store does the reverse: both
    // certificates are listed, but the import and find masks become 0 and both warnings are
    // logged.
    struct Case {
        const char* excluded;
        size_t listed;
        uint32_t importStore;
        bool warned;
    } cases[] = {
        {"ExcludePemFileCertStore", 0, ApiCert::sm_serverCertImportStoreList, false},
        {"ExcludeMacNativeCertStore", 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.excluded);
        ScopedLogCapture capture;
        WriteLocalPolicy("<" + std::string(c.excluded) + ">true</" + c.excluded + ">");
        Create();
        ApiCert api;
        EXPECT_EQ(api.getCertList("All").size(), c.listed);
        EXPECT_EQ(api.getServerCertImportStore(), c.importStore);
        EXPECT_EQ(api.getServerCertFindStores(), c.importStore);
        EXPECT_EQ(capture.logger().Contains("No certificate store available for server certificate import."),
                  c.warned);
        EXPECT_EQ(
            capture.logger().Contains("No certificate store available to find imported server certificate."),
            c.warned);
        Release();
    }
}

TEST_F(ApiCertTest, WithoutManagerNoStoreIsExcluded)
{
    ScopedLogCapture capture;
    // Create is not called here, so this policy is never applied and both certificates are still
    // listed. The server check is stricter: without a manager it returns an error instead of going
    // on without pins.
    WriteLocalPolicy("<ExcludePemFileCertStore>true</ExcludePemFileCertStore>");
    ApiCert api;
    EXPECT_EQ(api.getCertList("All").size(), 2u);
    EXPECT_EQ(api.getServerCertImportStore(), ApiCert::sm_serverCertImportStoreList);
    EXPECT_TRUE(capture.logger().Contains("A preference manager instance does not yet exist."));
    unsigned int reasons = 0;
    EXPECT_EQ(api.VerifyServerCertificate(Bytes(certtest::Pki::Der("leaf")), CERT_CONTEXT_TLS_SERVER,
                                          "vpn.example.com", reasons, CERT_REVOCATION_NONE, true),
              PREFERENCEMGR_ERROR_NO_INSTANCE);
}

TEST_F(ApiCertTest, ImportedServerCertificateIsFoundAgain)
{
    ScopedLogCapture capture;
    Create();
    ApiCert api;
    const std::vector<unsigned char> der = Bytes(certtest::Pki::Der("rsaleaf"));
    // The same certificate already lies among the user's client files, so this also shows that the
    // lookup does not count those. It is found only after the import.
    EXPECT_FALSE(api.FindServerCert(der));
    EXPECT_EQ(api.ImportServerCert(der), 0);
    EXPECT_TRUE(api.FindServerCert(der));
    EXPECT_EQ(api.ImportServerCert({}), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_FALSE(api.FindServerCert({}));
    EXPECT_TRUE(capture.logger().Contains("Bad Parameter"));
    std::string fingerprint;
    EXPECT_EQ(api.GetFingerprint(der, fingerprint, HASH_ALG_SHA1), 0);
    EXPECT_EQ(fingerprint, Sha1("rsaleaf"));
}

// The host's pins from the preferences reach the server check; a local
// policy that restricts the server store leaves only the machine's stores.
TEST_F(ApiCertTest, ServerCheckUsesTheHostsPinsAndThePolicysStores)
{
    // This root is put in the user's tree only. The first three cases can build a chain to it; the
    // last one, limited to the machine's stores, cannot and ends in the ask-user result.
    Put("/root/.velmora/certificates/ca/root.pem", certtest::Pki::Pem("root"));
    // The bundle carries the leaf and the intermediate but not the root, so trust has to come from
    // the stores.
    const std::vector<unsigned char> chain = Bytes(
        certtest::Openssl({"crl2pkcs7", "-nocrl", "-outform", "DER", "-certfile",
                           certtest::Pki::File("leaf.pem"), "-certfile", certtest::Pki::File("inter.pem")}));
    const long kPinFailed = CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
    const long kAsk = CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER;
    // The second and third cases use the same wrong pin, that of the RSA key: it fails the check
    // with pinning on and is ignored with pinning off.
    struct Case {
        const char* label;
        const char* pinning;
        std::string pin;
        bool restrictServerStore;
        long result;
        unsigned int reasons;
    } cases[] = {
        {"matching pin", "true", PinOf("leaf"), false, 0, 0},
        {"other pin", "true", PinOf("rsaleaf"), false, kPinFailed, CONFIRM_REASON_PIN_MISMATCH},
        {"pinning off", "false", PinOf("rsaleaf"), false, 0, 0},
        {"machine stores only", "false", "", true, kAsk, CONFIRM_REASON_UNTRUSTED_SOURCE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteProfile("<CertificatePinning>" + std::string(c.pinning) + "</CertificatePinning>",
                     "<HostEntry><HostName>GW</HostName><HostAddress>vpn.example.com</HostAddress>"
                     "<CertificatePinList><Pin>" +
                         c.pin + "</Pin></CertificatePinList></HostEntry>");
        WriteLocalPolicy(c.restrictServerStore ? "<RestrictServerCertStore>true</RestrictServerCertStore>"
                                               : "");
        Create();
        // The pins come from the profile, so it must be loaded before the check. They apply
        // because the entry's HostAddress equals the host name passed below.
        ASSERT_EQ(m_mgr->loadPreferences("", "p.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
        ApiCert api;
        // Starts with bits set, so an expected 0 shows that the call itself cleared them.
        unsigned int reasons = 0xFFFF;
        EXPECT_EQ(api.VerifyServerCertificate(chain, CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons,
                                              CERT_REVOCATION_NONE, true),
                  c.result);
        // Only these two reasons are compared; other bits may be set without failing the case.
        EXPECT_EQ(reasons & (CONFIRM_REASON_PIN_MISMATCH | CONFIRM_REASON_UNTRUSTED_SOURCE), c.reasons);
        Release();
    }
}

}  // namespace
