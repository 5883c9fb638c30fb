/*
 * Exercises CCertHelper, the facade over the collective certificate store, and takes most expected
 * values from the openssl command line rather than from the code under test. Each test writes PEM
 * files into a temporary directory that stands in for the file system root, builds a helper with a
 * mask of stores, and compares result codes, reasons and certificates. Helpers built with the same
 * arguments share one collective store, so the stores one call enables can decide the outcome of a
 * later call, and some tests depend on their order of calls. The tests also pin down who frees
 * returned certificates and what output arguments hold after a failure.
 */
#include "CommonCrypt/Certificates/CertHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "CertFixture.h"
#include "Common/Utility/StoragePath.h"
#include "CommonCrypt/Certificates/CertNameList.h"
#include "CommonCrypt/Certificates/CertPKCS7.h"
#include "CommonCrypt/Certificates/CollectiveCertStore.h"
#include "include/ResultCodes.h"
#include "support/ScopedSessionKey.h"

namespace {

typedef std::vector<unsigned char> Bytes;

const uint32_t kUser = CERT_STORE_PEM_FILE_USER;
const uint32_t kMachine = CERT_STORE_PEM_FILE_MACHINE;
const uint32_t kBoth = kUser | kMachine;
// Every bit set, so no store is masked out. Passed to verification in PKCS#7 form, it also lifts
// an earlier restriction.
const uint32_t kAll = 0xFFFFFFFF;
// A mask that leaves out the user's PEM files: with it enabled, a root that lies in the user's
// tree is expected to be untrusted.
const uint32_t kRestricted = 0x2882;

// A certs-only PKCS#7 of the PKI certificates, in order, made by openssl.
Bytes Pkcs7Of(const std::vector<std::string>& names)
{
    // The order of the -certfile arguments becomes the order in the output. Callers depend on it,
    // because the helper takes the first certificate of a PKCS#7 as the peer's.
    std::vector<std::string> args = {"crl2pkcs7", "-nocrl", "-outform", "DER"};
    for (const std::string& name : names) {
        args.push_back("-certfile");
        args.push_back(certtest::Pki::File(name + ".pem"));
    }
    return certtest::ToBytes(certtest::Openssl(args));
}

// A certs-only PKCS#7 whose certificate set is there but empty.
Bytes EmptyPkcs7()
{
    // Starting at -1 makes the check below fail if the constructor does not write its result.
    long result = -1;
    CCertPKCS7 holder(result);
    EXPECT_EQ(0, result);
    Bytes der;
    EXPECT_EQ(0, holder.GetPKCS7(der));
    // Reading the structure back through openssl proves that the set is present with no members.
    // Otherwise the tests for an empty chain could be failing for some other reason, such as
    // malformed DER.
    std::string printed = certtest::Openssl({"pkcs7", "-inform", "DER", "-print", "-noout"},
                                            std::string(der.begin(), der.end()));
    EXPECT_NE(std::string::npos, printed.find("cert:\n      <EMPTY>")) << printed;
    return der;
}

// Upper-case hex of openssl's digest of the certificate's DER.
std::string Digest(const std::string& name, const char* algorithm)
{
    // The algorithm is passed as an openssl switch such as "-sha1". With -binary, openssl emits
    // raw digest bytes instead of its labelled text line, so the hex conversion sees nothing but
    // the digest.
    return certtest::HexUpper(certtest::Openssl({"dgst", algorithm, "-binary"}, certtest::Pki::Der(name)));
}

// The subject lines of the certificates of a PKCS#7, in order, as openssl prints them.
std::string Subjects(const Bytes& pkcs7)
{
    std::string printed = certtest::Openssl({"pkcs7", "-inform", "DER", "-print_certs"},
                                            std::string(pkcs7.begin(), pkcs7.end()));
    std::string subjects;
    // Each hit is cut at its line end, and the search resumes one character further on, so the
    // loop ends after the last subject. The newline is put back so that the result can be compared
    // with SubjectOf strings joined together.
    for (size_t at = printed.find("subject="); at != std::string::npos;
         at = printed.find("subject=", at + 1)) {
        subjects += printed.substr(at, printed.find('\n', at) - at) + "\n";
    }
    return subjects;
}

// Keeps the newline that ends openssl's line; SubjectOf("leaf") + SubjectOf("inter") then has the
// form that Subjects gives for a two-certificate chain.
std::string SubjectOf(const std::string& name)
{
    return certtest::Openssl({"x509", "-noout", "-subject", "-in", certtest::Pki::File(name + ".pem")});
}

// A verification context as a TLS library hands it over: the peer's
// certificate and the chain it sent, no trusted store.
class PeerContext {
public:
    // X509_STORE_CTX_init borrows the certificate and the stack without taking ownership, so both
    // are kept as members for as long as the context lives. The null store means that any trust
    // has to come from the helper.
    PeerContext(const std::string& leaf, const std::vector<std::string>& sent)
        : m_leaf(certtest::Pki::Load(leaf)), m_sent(sk_X509_new_null()), m_ctx(X509_STORE_CTX_new())
    {
        for (const std::string& name : sent) {
            // release() gives the reference to the stack, and the destructor's sk_X509_pop_free
            // drops it. Keeping the X509Ptr as owner would free the certificate twice.
            sk_X509_push(m_sent, certtest::Pki::Load(name).release());
        }
        EXPECT_EQ(1, X509_STORE_CTX_init(m_ctx, nullptr, m_leaf.get(), m_sent));
    }
    ~PeerContext()
    {
        // The context goes first because it still points at the stack and the leaf. The leaf is
        // released last, by its smart pointer, after this body has run.
        X509_STORE_CTX_free(m_ctx);
        sk_X509_pop_free(m_sent, X509_free);
    }
    // A copy would share the raw stack and context pointers, and both destructors would free them.
    PeerContext(const PeerContext&) = delete;
    PeerContext& operator=(const PeerContext&) = delete;

    X509_STORE_CTX* get() const { return m_ctx; }

private:
    X509Ptr m_leaf;
    STACK_OF(X509) * m_sent;
    X509_STORE_CTX* m_ctx;
};

// The certificate trees lie under a temporary root; no collective store
// outlives a test.
class CertHelperTest : public ::testing::Test {
protected:
    // The prefix is static state of CStoragePath, so it has to be set before a test builds its
    // helper. Paths such as /root/.velmora then resolve below the temporary directory.
    void SetUp() override { CStoragePath::SetRootPrefix(m_root.path()); }
    void TearDown() override
    {
        // The test body's locals are gone by now, helpers included, so a count above zero means
        // that some reference to a collective store was not given back.
        EXPECT_EQ(0u, CCollectiveCertStore::GetAcquisitionCount());
        // Clears the process-wide prefix so that the next test does not inherit this one's
        // directory.
        CStoragePath::SetRootPrefix("");
    }

    // The relative path must begin with a slash, since it is appended directly to the root. The
    // directory is what precedes the last slash: "/root/a/b.pem" needs "/root/a". A failed ASSERT
    // here ends just this function, so the calling test carries on, though it is marked as failed.
    void Put(const std::string& relative, const std::string& text)
    {
        std::string path = m_root.path() + relative;
        judge::Run({"mkdir", "-p", path.substr(0, path.rfind('/'))}, "");
        ASSERT_TRUE(WriteFileBytes(path, text)) << path;
    }
    void PutUserCa(const std::string& name)
    {
        Put("/root/.velmora/certificates/ca/" + name + ".pem", certtest::Pki::Pem(name));
    }

    ScopedTempDir m_root;
};

TEST_F(CertHelperTest, FacadeWithoutStoreAnswersNotInitialized)
{
    // Starts at success so that the constructor has to report the missing store itself.
    long result = 0;
    CCertHelper helper(result, 0x8, "root");
    EXPECT_EQ(CERTSTORE_ERROR_NO_STORE, result);
    EXPECT_EQ(0u, CCollectiveCertStore::GetAcquisitionCount());

    PeerContext peer("leaf", {"inter"});
    const Bytes der = certtest::ToBytes(certtest::Pki::Der("leaf"));
    std::string text;
    uint32_t reasons = 0;
    std::list<CHostLocator> locators;
    // One null entry keeps the list from being empty. An empty list is a parameter error on a
    // working helper, and the point here is the missing store.
    std::list<X509*> chain = {nullptr};
    std::list<CCertificate*> certs;
    CCertificate* cert = nullptr;
    CCertNameList* issuers = nullptr;
    Bytes pkcs7;
    std::list<Bytes> ders;
    // A braced list is evaluated from left to right, so the calls run in the order written and the
    // index printed on failure names the call: 0 is the TLS-context verification, 3 is
    // AddVerificationCerts.
    const long codes[] = {
        helper.VerifyServerCertificate(peer.get(), CERT_CONTEXT_TLS_SERVER, "vpn.example.com", text, reasons,
                                       CERT_REVOCATION_STRICT, true, kAll),
        helper.VerifyServerCertificate(Pkcs7Of({"leaf"}), CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons,
                                       CERT_REVOCATION_NONE, true, kAll),
        helper.VerifyServerCertificate(chain, CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons,
                                       CERT_REVOCATION_NONE, true, kAll),
        helper.AddVerificationCerts(peer.get()),
        helper.AddVerificationCert(static_cast<unsigned int>(der.size()), der.data()),
        helper.SetCertificatePinList({}),
        helper.GetServerCertThumbprint(peer.get(), HASH_ALG_SHA1, text),
        helper.CheckServerCertThumbprint(peer.get(), "00", HASH_ALG_SHA1),
        helper.GetCertThumbprint(der, text, HASH_ALG_SHA1),
        helper.GetCertThumbprintPKCS7(Pkcs7Of({"leaf"}), text, HASH_ALG_SHA1),
        helper.GetCertCDPsFromChain(peer.get(), locators),
        helper.GetClientCertificates(nullptr, nullptr, certs, kAll),
        helper.OpenClientCertificate(Digest("leaf", "-sha1"), cert, kAll),
        helper.OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), cert),
        helper.GetAcceptableIssuerList(nullptr, issuers),
        helper.GetCertChain(nullptr, certs),
        helper.GetCertPKCS7(Digest("leaf", "-sha1"), pkcs7),
        helper.GetCertDERChain(Digest("leaf", "-sha1"), ders, kAll),
        helper.ImportPKCS12(static_cast<unsigned int>(der.size()), der.data(), "", "", cert, kUser),
        helper.ImportCertificate(der, "", CERT_TYPE_SERVER, kUser, nullptr),
        helper.DeleteCertificate(Digest("leaf", "-sha1"), kUser, ""),
    };
    for (size_t i = 0; i < sizeof(codes) / sizeof(codes[0]); ++i) {
        EXPECT_EQ(CERTSTORE_ERROR_NOT_INITIALIZED, codes[i]) << i;
    }
    // Enumerate stays out of the table because it reports a bad parameter, not a missing
    // initialization. The calls that return a bool have no code to give and answer false.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.Enumerate(CERT_TYPE_END_ENTITY, certs, kAll));
    EXPECT_FALSE(helper.FindCertInStore(der, kAll, CERT_TYPE_SERVER));
    EXPECT_FALSE(helper.ExternalVerificationNeeded());
    // None of the failed calls may leave a certificate behind, as nothing in this test would free
    // it.
    EXPECT_EQ(nullptr, cert);
    EXPECT_TRUE(certs.empty());
}

TEST_F(CertHelperTest, VerifiesThePeerOfATlsContext)
{
    // Just the root is installed. The leaf is issued by the intermediate, so the chain can be
    // completed only when the peer sends that intermediate.
    PutUserCa("root");
    long result = -1;
    CCertHelper helper(result, kBoth, "root");
    ASSERT_EQ(0, result);
    struct {
        const char* label;
        std::vector<std::string> sent;
        const char* server;
        long result;
        uint32_t reasons;
    } cases[] = {
        // The peer's own certificate among the ones it sent is passed over.
        {"leaf and intermediate sent", {"leaf", "inter"}, "vpn.example.com", 0, 0},
        {"intermediate sent", {"inter"}, "a.vpn.example.com", 0, 0},
        // The intermediate of the case before is not remembered.
        {"nothing sent",
         {},
         "vpn.example.com",
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
         CONFIRM_REASON_UNTRUSTED_SOURCE},
        {"other name",
         {"inter"},
         "vpn.example.org",
         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
         CONFIRM_REASON_NAME_MISMATCH},
    };
    // One helper serves all the rows, and their order matters: "nothing sent" has to follow a row
    // that sent the intermediate, or it could not show that certificates from an earlier call are
    // dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PeerContext peer("leaf", c.sent);
        std::string thumbprint;
        // A nonzero start shows that a successful verification really writes 0 to the reasons.
        uint32_t reasons = 0xFFFF;
        EXPECT_EQ(c.result,
                  helper.VerifyServerCertificate(peer.get(), CERT_CONTEXT_TLS_SERVER, c.server, thumbprint,
                                                 reasons, CERT_REVOCATION_STRICT, true, kAll));
        EXPECT_EQ(c.reasons, reasons);
        // The thumbprint is expected in the failing rows too, so a caller that has to ask the user
        // can still show which certificate is meant.
        EXPECT_EQ(Digest("leaf", "-sha1"), thumbprint);
    }
    // Stale text shows that the thumbprint is cleared even when the call is refused for its null
    // context.
    std::string thumbprint = "stale";
    uint32_t reasons = 0;
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER,
              helper.VerifyServerCertificate(nullptr, CERT_CONTEXT_TLS_SERVER, "vpn.example.com", thumbprint,
                                             reasons, CERT_REVOCATION_STRICT, true, kAll));
    EXPECT_TRUE(thumbprint.empty());
}

TEST_F(CertHelperTest, ChainFormsAndTheEnabledStoresTheyLeave)
{
    // Only the user's tree trusts the root, so the enabled stores show in
    // the outcome.
    PutUserCa("root");
    long result = -1;
    CCertHelper helper(result, kBoth, "root");
    ASSERT_EQ(0, result);
    CInstanceSmartPtr<CCollectiveCertStore> collective;
    // The same mask, name and context give the collective store the helper already uses, so
    // GetEnabledStores shows what the helper's calls have set. The smart pointer drops this second
    // reference before TearDown counts them.
    ASSERT_EQ(0, CCollectiveCertStore::AcquireStore(collective, kBoth, "root", CERT_CONTEXT_ANY));

    uint32_t reasons = 0;
    const Bytes pkcs7 = Pkcs7Of({"leaf", "inter"});
    // The chain itself is complete, leaf and intermediate. It fails because the mask shuts out the
    // user's tree, where the root lies, and this leaves the restriction that the next two calls
    // run under.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
              helper.VerifyServerCertificate(pkcs7, CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons,
                                             CERT_REVOCATION_NONE, true, kRestricted));
    EXPECT_EQ(CONFIRM_REASON_UNTRUSTED_SOURCE, reasons);
    EXPECT_EQ(kRestricted, collective->GetEnabledStores());

    // All stores through a TLS context leave the restriction in place.
    PeerContext peer("leaf", {"inter"});
    std::string thumbprint;
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
              helper.VerifyServerCertificate(peer.get(), CERT_CONTEXT_TLS_SERVER, "vpn.example.com",
                                             thumbprint, reasons, CERT_REVOCATION_NONE, true, kAll));
    EXPECT_EQ(kRestricted, collective->GetEnabledStores());
    // The list form goes through the TLS-context form.
    X509Ptr leaf = certtest::Pki::Load("leaf");
    X509Ptr inter = certtest::Pki::Load("inter");
    // The null in the middle of the list does not turn the answer into a parameter error; the call
    // fails for the same untrusted root as before.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER,
              helper.VerifyServerCertificate(std::list<X509*>{leaf.get(), nullptr, inter.get()},
                                             CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons,
                                             CERT_REVOCATION_NONE, true, kAll));
    EXPECT_EQ(kRestricted, collective->GetEnabledStores());

    // The PKCS#7 and stack forms always set it, all stores included.
    EXPECT_EQ(0, helper.VerifyServerCertificate(pkcs7, CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons,
                                                CERT_REVOCATION_NONE, true, kAll));
    EXPECT_EQ(0u, reasons);
    EXPECT_EQ(kAll, collective->GetEnabledStores());
    // This succeeds because the PKCS#7 call just before enabled all stores. The list form does not
    // change the enabled stores, so under the earlier restriction the same certificates would be
    // refused.
    EXPECT_EQ(
        0, helper.VerifyServerCertificate(std::list<X509*>{leaf.get(), inter.get()}, CERT_CONTEXT_TLS_SERVER,
                                          "vpn.example.com", reasons, CERT_REVOCATION_NONE, true, kAll));

    // The forms differ in how they refuse missing input: empty bytes give the certificate family's
    // bad parameter, a null stack a null pointer error, and an empty list the store family's bad
    // parameter. Callers that compare codes depend on the difference.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              helper.VerifyServerCertificate(Bytes(), CERT_CONTEXT_TLS_SERVER, "vpn.example.com", reasons,
                                             CERT_REVOCATION_NONE, true, kAll));
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER,
              helper.VerifyServerCertificate(static_cast<STACK_OF(X509)*>(nullptr), CERT_CONTEXT_TLS_SERVER,
                                             "vpn.example.com", reasons, CERT_REVOCATION_NONE, true, kAll));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER,
              helper.VerifyServerCertificate(std::list<X509*>(), CERT_CONTEXT_TLS_SERVER, "vpn.example.com",
                                             reasons, CERT_REVOCATION_NONE, true, kAll));
    // An empty chain verifies an empty leaf, which is unreadable.
    EXPECT_NE(0, helper.VerifyServerCertificate(EmptyPkcs7(), CERT_CONTEXT_TLS_SERVER, "vpn.example.com",
                                                reasons, CERT_REVOCATION_NONE, true, kAll));
    EXPECT_EQ(CONFIRM_REASON_NOT_FIPS_COMPLIANT, reasons);
}

TEST_F(CertHelperTest, ThumbprintsAreCaseSensitiveUpperHex)
{
    long result = -1;
    CCertHelper helper(result, kUser, "root");
    ASSERT_EQ(0, result);
    PeerContext peer("leaf", {"inter"});
    const std::string sha1 = Digest("leaf", "-sha1");
    std::string lower = sha1;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // A digest made of decimal digits alone would be the same in both cases and would leave the
    // mismatch check below without meaning.
    ASSERT_NE(sha1, lower);

    std::string text;
    EXPECT_EQ(0, helper.GetServerCertThumbprint(peer.get(), HASH_ALG_SHA256, text));
    EXPECT_EQ(Digest("leaf", "-sha256"), text);
    EXPECT_EQ(0, helper.CheckServerCertThumbprint(peer.get(), sha1, HASH_ALG_SHA1));
    // The thumbprint is compared as text, so the right digest in lower case counts as a mismatch.
    // Callers have to pass upper-case hex.
    EXPECT_EQ(CERTSTORE_ERROR_HASH_MISMATCH,
              helper.CheckServerCertThumbprint(peer.get(), lower, HASH_ALG_SHA1));
    // An empty expected thumbprint is refused as a parameter and does not count as a mismatch.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.CheckServerCertThumbprint(peer.get(), "", HASH_ALG_SHA1));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.GetServerCertThumbprint(nullptr, HASH_ALG_SHA1, text));

    EXPECT_EQ(0,
              helper.GetCertThumbprint(certtest::ToBytes(certtest::Pki::Der("inter")), text, HASH_ALG_SHA1));
    EXPECT_EQ(Digest("inter", "-sha1"), text);
    // With two certificates in the PKCS#7 the digest is that of the first, the leaf.
    EXPECT_EQ(0, helper.GetCertThumbprintPKCS7(Pkcs7Of({"leaf", "inter"}), text, HASH_ALG_SHA384));
    EXPECT_EQ(Digest("leaf", "-sha384"), text);
    // An empty PKCS#7 has no first certificate to hash; the old text must be cleared so that it
    // cannot be taken for a digest.
    text = "stale";
    EXPECT_EQ(CERTIFICATE_ERROR_UNKNOWN, helper.GetCertThumbprintPKCS7(EmptyPkcs7(), text, HASH_ALG_SHA1));
    EXPECT_TRUE(text.empty());
}

TEST_F(CertHelperTest, Pkcs7Chains)
{
    std::list<Bytes> chain;
    // These calls are static and need neither a helper nor a store. The list keeps the order of
    // the PKCS#7.
    ASSERT_EQ(0, CCertHelper::GetCertificateChain(Pkcs7Of({"leaf", "inter", "root"}), chain));
    EXPECT_EQ((std::list<Bytes>{certtest::ToBytes(certtest::Pki::Der("leaf")),
                                certtest::ToBytes(certtest::Pki::Der("inter")),
                                certtest::ToBytes(certtest::Pki::Der("root"))}),
              chain);
    Bytes der;
    // The server certificate is picked by position, not by its contents: here the intermediate
    // comes first and is returned.
    ASSERT_EQ(0, CCertHelper::GetServerCertificate(Pkcs7Of({"inter", "root"}), der));
    EXPECT_EQ(certtest::ToBytes(certtest::Pki::Der("inter")), der);
    EXPECT_EQ(CERTIFICATE_ERROR_UNKNOWN, CCertHelper::GetServerCertificate(EmptyPkcs7(), der));
    EXPECT_NE(0, CCertHelper::GetServerCertificate(certtest::ToBytes("junk"), der));

    // The peer first, then what it sent without its own certificate; openssl
    // reads it back.
    PeerContext peer("leaf", {"leaf", "inter"});
    Bytes pkcs7;
    ASSERT_EQ(0, CCertHelper::GetCertPKCS7(peer.get(), pkcs7));
    EXPECT_EQ(SubjectOf("leaf") + SubjectOf("inter"), Subjects(pkcs7));

    // A context that was allocated but not initialized holds no peer certificate. That gives the
    // unknown error, not a parameter error.
    X509_STORE_CTX* empty = X509_STORE_CTX_new();
    EXPECT_EQ(CERTIFICATE_ERROR_UNKNOWN, CCertHelper::GetCertPKCS7(empty, pkcs7));
    X509_STORE_CTX_free(empty);
    unsigned int length = 0;
    unsigned char* bytes = nullptr;
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, CCertHelper::X509ToDER(nullptr, length, bytes));
}

TEST_F(CertHelperTest, CrlDistributionPointsOfAChain)
{
    long result = -1;
    CCertHelper helper(result, kUser, "root");
    ASSERT_EQ(0, result);
    // Both certificates name http://crl.example.com/same.crl; the leaf also
    // an HTTPS URL with its own port.
    ASSERT_NE(
        std::string::npos,
        certtest::PrintExtension(certtest::Pki::Pem("cdpinter"), "crlDistributionPoints").find("same.crl"));
    PeerContext peer("cdpleaf", {"cdpinter"});
    X509Ptr leaf = certtest::Pki::Load("cdpleaf");
    X509Ptr inter = certtest::Pki::Load("cdpinter");
    std::list<CHostLocator> fromContext;
    // Starts with a default locator, which must be gone from the result: the call replaces the
    // list and does not append to it.
    std::list<CHostLocator> fromList = {CHostLocator()};
    ASSERT_EQ(0, helper.GetCertCDPsFromChain(peer.get(), fromContext));
    ASSERT_EQ(0, helper.GetCertCDPsFromChain(std::list<X509*>{leaf.get(), inter.get()}, fromList));
    for (const auto* locators : {&fromContext, &fromList}) {
        std::vector<std::string> found;
        for (const CHostLocator& locator : *locators) {
            // The shared URL names no port, so its locator reports HTTP's default of 80, while the
            // other keeps its explicit 8443. Three URLs across the chain thus yield two locators,
            // in the order in which they are first met from the leaf up.
            found.push_back(locator.GetURL().getHost() + ":" + std::to_string(locator.getPort()));
        }
        EXPECT_EQ((std::vector<std::string>{"crl.example.com:80", "crl2.example.com:8443"}), found);
    }
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.GetCertCDPsFromChain(std::list<X509*>(), fromList));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER,
              helper.GetCertCDPsFromChain(static_cast<X509_STORE_CTX*>(nullptr), fromList));
}

// Client certificates: an RSA one in the user's files, an EC one in the
// machine's, and the root in the user's CA files.
class CertHelperClientTest : public CertHelperTest {
protected:
    void SetUp() override
    {
        // This override hides the base version, so it has to be called explicitly; without it the
        // path prefix would stay unset and the helper would not look in the temporary tree.
        CertHelperTest::SetUp();
        Put("/root/.velmora/certificates/client/rsa.pem", certtest::Pki::Pem("rsaleaf"));
        Put("/root/.velmora/certificates/client/private/rsa.key",
            ReadFileBytes(certtest::Pki::File("rsaleaf.key")));
        Put("/opt/.velmora/certificates/client/ec.pem", certtest::Pki::Pem("leaf"));
        Put("/opt/.velmora/certificates/client/private/ec.key",
            ReadFileBytes(certtest::Pki::File("leaf.key")));
        PutUserCa("root");
    }

    // The SHA-1 texts of the listed certificates, with their stores.
    static std::vector<std::pair<uint32_t, std::string>> Listed(const std::list<CCertificate*>& certs)
    {
        std::vector<std::pair<uint32_t, std::string>> listed;
        for (CCertificate* cert : certs) {
            std::string sha1;
            EXPECT_EQ(0, cert->GetFingerprint(sha1, HASH_ALG_SHA1));
            listed.emplace_back(cert->GetStoreType(), sha1);
        }
        return listed;
    }
};

TEST_F(CertHelperClientTest, ListingKeepsTheStoresOfTheMask)
{
    long result = -1;
    CCertHelper helper(result, kBoth, "root");
    ASSERT_EQ(0, result);
    const std::pair<uint32_t, std::string> rsa(kUser, Digest("rsaleaf", "-sha1"));
    const std::pair<uint32_t, std::string> ec(kMachine, Digest("leaf", "-sha1"));
    typedef std::vector<std::pair<uint32_t, std::string>> Found;

    CERT_ENTRY byName;
    // This is the common name of the EC leaf and not of the RSA one, so the filter alone decides
    // between the two.
    strcpy(byName.CommonName, "vpn.example.com");
    // The issuer list names the root: only the RSA certificate's chain
    // reaches it (the EC one's intermediate is not at hand).
    CCertificate* root = nullptr;
    const Bytes rootDer = certtest::ToBytes(certtest::Pki::Der("root"));
    ASSERT_EQ(0, helper.OpenCertificate(static_cast<unsigned int>(rootDer.size()), rootDer.data(), root));
    CCertDistName* rootName = nullptr;
    // The name is used after the certificate it was read from has been deleted, so it must not
    // point into that certificate.
    ASSERT_EQ(0, root->GetSubjDistName(rootName));
    delete root;
    CCertNameList issuers(result);
    ASSERT_EQ(0, issuers.AddName(rootName));

    struct {
        const char* label;
        const CERT_ENTRY* filter;
        const CCertNameList* issuers;
        uint32_t mask;
        Found found;
    } cases[] = {
        {"user files", nullptr, nullptr, kUser, {rsa}},
        {"machine files", nullptr, nullptr, kMachine, {ec}},
        {"both, in store order", nullptr, nullptr, kAll, {rsa, ec}},
        {"filter", &byName, nullptr, kBoth, {ec}},
        {"filter outside the mask", &byName, nullptr, kUser, {}},
        {"issuers", nullptr, &issuers, kAll, {rsa}},
    };
    // The filter and the mask both have to match. The EC certificate fits the name but lies in the
    // machine's files, so the user mask gives an empty list, and that is still a success.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // What the list held is released first.
        CCertificate* stale = nullptr;
        // The root is a certificate that no row expects, so if it were left in the list the
        // comparison would fail.
        ASSERT_EQ(0,
                  helper.OpenCertificate(static_cast<unsigned int>(rootDer.size()), rootDer.data(), stale));
        std::list<CCertificate*> certs = {stale};
        EXPECT_EQ(0, helper.GetClientCertificates(c.filter, c.issuers, certs, c.mask));
        EXPECT_EQ(c.found, Listed(certs));
        // Frees the certificates and empties the list as well, so no dangling pointers remain in
        // it.
        helper.FreeCertificates(certs);
        EXPECT_TRUE(certs.empty());
    }
    std::list<CCertificate*> certs;
    EXPECT_EQ(0, helper.Enumerate(CERT_TYPE_END_ENTITY, certs, kMachine));
    EXPECT_EQ(Found{ec}, Listed(certs));
    helper.FreeCertificates(certs);
}

TEST_F(CertHelperClientTest, OpenByThumbprintAndChains)
{
    long result = -1;
    CCertHelper helper(result, kBoth, "root");
    ASSERT_EQ(0, result);
    const std::string rsa = Digest("rsaleaf", "-sha1");
    std::string lower = rsa;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);

    CCertificate* cert = nullptr;
    // Lookup by thumbprint is case-sensitive too. A digest in the wrong case and a store outside
    // the mask give the same answer, no such entry, and the output pointer stays null.
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, helper.OpenClientCertificate(lower, cert, kAll));
    EXPECT_EQ(nullptr, cert);
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, helper.OpenClientCertificate(rsa, cert, kMachine));
    ASSERT_EQ(0, helper.OpenClientCertificate(rsa, cert, kAll));
    EXPECT_EQ(kUser, static_cast<uint32_t>(cert->GetStoreType()));
    // The certificate opened from the files signs with its key file.
    std::vector<unsigned char> signature(512);
    unsigned int length = static_cast<unsigned int>(signature.size());
    // SignHash takes a finished digest, so any 32 bytes will do, 32 being the size of a SHA-256
    // digest.
    const std::string digest(32, 'd');
    EXPECT_EQ(0, cert->SignHash(reinterpret_cast<const unsigned char*>(digest.data()), 32, signature.data(),
                                length, HASH_ALG_SHA256));

    Bytes pkcs7;
    // The RSA leaf is issued directly by the root, which the helper finds in the user's CA files.
    // The chain is therefore two certificates long although the client file holds just the leaf.
    ASSERT_EQ(0, helper.GetCertPKCS7(cert, pkcs7));
    EXPECT_EQ(SubjectOf("rsaleaf") + SubjectOf("root"), Subjects(pkcs7));
    delete cert;
    Bytes byThumbprint;
    // The certificate opened above is already deleted, so this form has to find it by itself. It
    // must give the same bytes as the form that takes a certificate.
    ASSERT_EQ(0, helper.GetCertPKCS7(rsa, byThumbprint));
    EXPECT_EQ(pkcs7, byThumbprint);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              helper.GetCertPKCS7(static_cast<CCertificate*>(nullptr), pkcs7));
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, helper.GetCertPKCS7(lower, pkcs7));

    std::list<Bytes> chain;
    ASSERT_EQ(0, helper.GetCertDERChain(rsa, chain, kUser));
    EXPECT_EQ((std::list<Bytes>{certtest::ToBytes(certtest::Pki::Der("rsaleaf")),
                                certtest::ToBytes(certtest::Pki::Der("root"))}),
              chain);
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, helper.GetCertDERChain(rsa, chain, kMachine));
}

TEST_F(CertHelperClientTest, MaintenanceOnTheFileStores)
{
    // The file stores only read their files: imports fail, nothing is found
    // or deleted, and the files stay.
    ScopedSessionKey key;
    ASSERT_EQ(0, key.result());
    long result = -1;
    CCertHelper helper(result, kBoth, "root");
    ASSERT_EQ(0, result);
    const Bytes der = certtest::ToBytes(certtest::Pki::Der("rsaleaf"));
    const std::string rsa = Digest("rsaleaf", "-sha1");

    // Empty DER is refused as a parameter, which sets it apart from the import failure below,
    // where the input is valid but no store takes it.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER,
              helper.ImportCertificate(Bytes(), "x", CERT_TYPE_SERVER, kUser, nullptr));
    CCertificate* imported = nullptr;
    EXPECT_EQ(CERTSTORE_ERROR_CERT_IMPORT_FAILED,
              helper.ImportCertificate(der, "x", CERT_TYPE_SERVER, kBoth, &imported));
    EXPECT_EQ(nullptr, imported);

    ScopedTempDir dir;
    // Holds the RSA key, its certificate and the root, so with the right password the container is
    // complete and a failed import has to come from the stores.
    const Bytes pkcs12 = certtest::ToBytes(certtest::Openssl(
        {"pkcs12", "-export", "-passout", "pass:secret", "-inkey", certtest::Pki::File("rsaleaf.key"), "-in",
         certtest::Pki::File("rsaleaf.pem"), "-certfile", certtest::Pki::File("root.pem")}));
    // A length of zero is refused even though the pointer leads to valid data.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER,
              helper.ImportPKCS12(0, pkcs12.data(), "secret", "x", imported, kUser));
    EXPECT_EQ(CERTSTORE_ERROR_CERT_IMPORT_FAILED,
              helper.ImportPKCS12(static_cast<unsigned int>(pkcs12.size()), pkcs12.data(), "secret", "x",
                                  imported, kUser));
    EXPECT_EQ(nullptr, imported);
    // A wrong password is found before any store is asked.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PKCS12_PASSWORD,
              helper.ImportPKCS12(static_cast<unsigned int>(pkcs12.size()), pkcs12.data(), "wrong", "x",
                                  imported, kUser));

    EXPECT_FALSE(helper.FindCertInStore(Bytes(), kAll, CERT_TYPE_SERVER));
    EXPECT_FALSE(helper.FindCertInStore(der, kAll, CERT_TYPE_END_ENTITY));

    // An empty mask or an empty thumbprint is a caller's mistake and has its own code. A
    // well-formed request that no store carries out gives the delete failure instead.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.DeleteCertificate(rsa, 0, ""));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.DeleteCertificate("", kAll, ""));
    EXPECT_EQ(CERTSTORE_ERROR_CERT_DELETE_FAILED, helper.DeleteCertificate(rsa, kAll, ""));
    // Comparing the content as well as the existence of the file shows that the failed deletion
    // did not truncate or rewrite it.
    EXPECT_EQ(certtest::Pki::Pem("rsaleaf"),
              ReadFileBytes(m_root.path() + "/root/.velmora/certificates/client/rsa.pem"));
    // A helper with a working store answers true here, whereas one without a store answers false.
    EXPECT_TRUE(helper.ExternalVerificationNeeded());
}

TEST_F(CertHelperTest, AcceptableIssuersOfATlsSession)
{
    long result = -1;
    CCertHelper helper(result, kUser, "root");
    ASSERT_EQ(0, result);
    SSL_CTX* context = SSL_CTX_new(TLS_method());
    ASSERT_NE(nullptr, context);
    SSL* ssl = SSL_new(context);
    ASSERT_NE(nullptr, ssl);
    // A server-side session answers with the list it would send.
    SSL_set_accept_state(ssl);
    CCertNameList* issuers = nullptr;
    // No issuers have been configured yet, so there is no list to convert. That is reported as an
    // error, not as an empty list, and the output stays null.
    EXPECT_EQ(CERTSTORE_ERROR_NULL_POINTER, helper.GetAcceptableIssuerList(ssl, issuers));
    EXPECT_EQ(nullptr, issuers);
    X509Ptr root = certtest::Pki::Load("root");
    X509Ptr inter = certtest::Pki::Load("inter");
    // OpenSSL copies the subject name, so both certificates remain owned by their smart pointers.
    // No handshake is needed for the session to report them.
    ASSERT_EQ(1, SSL_add_client_CA(ssl, root.get()));
    ASSERT_EQ(1, SSL_add_client_CA(ssl, inter.get()));
    ASSERT_EQ(0, helper.GetAcceptableIssuerList(ssl, issuers));
    ASSERT_NE(nullptr, issuers);
    EXPECT_EQ(2u, issuers->size());
    // The list returned on success belongs to the caller.
    delete issuers;
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, helper.GetAcceptableIssuerList(nullptr, issuers));
    SSL_free(ssl);
    SSL_CTX_free(context);
}

}  // namespace
