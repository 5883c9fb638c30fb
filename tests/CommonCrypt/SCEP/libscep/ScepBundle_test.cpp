// Sorting a CA's certificates into a bundle, and the certificate helpers
// around it; the certificates come from the openssl command.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/SCEP/libscep/ScepTestSupport.h"
#include "support/CapturingLogger.h"

namespace {

// The certificates are made once for the whole suite and shared by name, so a test must neither
// change nor free them. Bundles and lists built from them are released by each test, and the
// certificates have to survive that.
class ScepBundle : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new ScopedTempDir;
        const ScopedTempDir& d = *s_dir;
        // The fourth argument names the issuer and is empty for a self-signed certificate. An
        // issuer has to be made before the certificates that refer to it, so ca1, ca2, root and
        // inter precede their children.
        s_certs["ca1"] = sceptest::MakeCert(d, "ca1", "/CN=CA One", "", true, "keyCertSign,cRLSign");
        s_certs["ca2"] = sceptest::MakeCert(d, "ca2", "/CN=CA Two", "", true, "keyCertSign,cRLSign");
        s_certs["general"] = sceptest::MakeCert(d, "general", "/CN=RA/OU=brenk RA", "ca1", false,
                                                "digitalSignature,keyEncipherment");
        s_certs["sig"] = sceptest::MakeCert(d, "sig", "/CN=RA sig", "ca1", false, "digitalSignature");
        s_certs["enc"] = sceptest::MakeCert(d, "enc", "/CN=RA enc", "ca1", false, "keyEncipherment");
        s_certs["enc2"] = sceptest::MakeCert(d, "enc2", "/CN=RA enc two", "ca2", false, "keyEncipherment");
        s_certs["root"] = sceptest::MakeCert(d, "root", "/CN=Root", "", true, "keyCertSign");
        // A CA certificate that is not self-signed, for the answer that leaves out the higher
        // certificate.
        s_certs["inter"] = sceptest::MakeCert(d, "inter", "/CN=Intermediate", "root", true, "keyCertSign");
        s_certs["interRa"] = sceptest::MakeCert(d, "interRa", "/CN=RA under intermediate", "inter", false,
                                                "digitalSignature,keyEncipherment");
        s_certs["plain"] = sceptest::MakeCert(d, "plain", "/CN=Not a CA", "", false, "digitalSignature");
    }
    static void TearDownTestSuite()
    {
        // The map holds the suite's own reference to each certificate. Clearing it afterwards
        // leaves no dangling pointers behind.
        for (auto& entry : s_certs) {
            X509_free(entry.second);
        }
        s_certs.clear();
        delete s_dir;
    }

    // at throws on a misspelt name, whereas operator[] would quietly add a null certificate.
    static X509* Cert(const std::string& name) { return s_certs.at(name); }

    // A list of references; the caller frees only the list.
    static STACK_OF(X509) * List(std::initializer_list<const char*> names)
    {
        STACK_OF(X509)* list = sk_X509_new_null();
        for (const char* name : names) {
            // The push stores the pointer without taking a reference. Freeing the list together
            // with its elements would therefore destroy the shared certificates.
            sk_X509_push(list, Cert(name));
        }
        return list;
    }

    static ScopedTempDir* s_dir;
    static std::map<std::string, X509*> s_certs;
};

ScopedTempDir* ScepBundle::s_dir = nullptr;
std::map<std::string, X509*> ScepBundle::s_certs;

}  // namespace

TEST_F(ScepBundle, CaAnswersSortIntoTheirKinds)
{
    // Kind 0 is a CA that serves every purpose itself, kind 1 has one RA certificate for both
    // encryption and signing, and kind 2 has a separate one for each. The first two rows differ
    // only in order, which must not affect the result. In the row with ca2 and general, the RA was
    // issued by ca1, so its issuer is absent and no bundle results.
    struct Case {
        std::initializer_list<const char*> answer;
        int verify;
        int kind;  // -1: no bundle
        const char* ca;  // expected CA certificate, null for none
        const char* enc;  // the certificate requests are encrypted to
        const char* sig;  // the certificate replies must be signed by
        const char* logged;
    } cases[] = {
        {{"ca1", "general"}, 1, 1, "ca1", "general", "general", nullptr},
        {{"general", "ca1"}, 1, 1, "ca1", "general", "general", nullptr},
        {{"ca1", "sig", "enc"}, 1, 2, "ca1", "enc", "sig", nullptr},
        {{"ca1", "ca2", "sig", "enc2"},
         1,
         -1,
         nullptr,
         nullptr,
         nullptr,
         "encryption cert and signature cert have different issuers!"},
        {{"ca1", "ca2"}, 1, -1, nullptr, nullptr, nullptr, "Multiple cacerts provided. How do I choose?"},
        {{"general"}, 1, 1, nullptr, "general", "general", nullptr},
        {{"ca1"}, 1, 0, "ca1", "ca1", "ca1", nullptr},
        {{"inter", "interRa"},
         1,
         1,
         "inter",
         "interRa",
         "interRa",
         "CA cert is not self-signed, but no higher cert given in reply."},
        {{"ca2", "general"}, 1, -1, nullptr, nullptr, nullptr, "No issuing cert found to verify against."},
        {{"ca1", "sig"},
         1,
         -1,
         nullptr,
         nullptr,
         nullptr,
         "We have only have one of sig or enc, but need both."},
    };
    for (const Case& c : cases) {
        // A fresh capture for each row keeps a message logged by an earlier row from satisfying
        // this one.
        ScopedLogCapture capture;
        STACK_OF(X509)* answer = List(c.answer);
        scep_cert_bundle* bundle = scep_stack_to_bundle(answer, c.verify);
        // c refers to an element of the array, so the pointer difference is the row number, which
        // labels any failure.
        std::string label = std::to_string(&c - cases);
        if (c.kind < 0) {
            EXPECT_EQ(nullptr, bundle) << label;
        } else {
            // This has to be fatal because the following checks dereference the bundle.
            ASSERT_NE(nullptr, bundle) << label;
            EXPECT_EQ(static_cast<uint32_t>(c.kind), bundle->kind) << label;
            if (c.ca == nullptr) {
                EXPECT_EQ(nullptr, scep_cacert_get(bundle)) << label;
            } else {
                // X509_cmp compares the certificates themselves, so the check holds whether the
                // bundle keeps the same object or a copy.
                EXPECT_EQ(0, X509_cmp(Cert(c.ca), scep_cacert_get(bundle))) << label;
            }
            EXPECT_EQ(0, X509_cmp(Cert(c.enc), scep_enccert_get(bundle))) << label;
            EXPECT_EQ(0, X509_cmp(Cert(c.sig), scep_sigcert_get(bundle))) << label;
            // Sorting into roles must not lose a certificate: the bundle's own stack is as long as
            // the answer.
            EXPECT_EQ(c.answer.size(), static_cast<size_t>(sk_X509_num(scep_cert_bundle_sk(bundle))))
                << label;
        }
        // A null text only means that the log is not checked. The row with inter expects both a
        // bundle and a message, so logging does not imply refusal.
        if (c.logged != nullptr) {
            EXPECT_TRUE(capture.logger().Contains(c.logged)) << label;
        }
        // In the refused rows the bundle is null here, so the destroy function has to accept null.
        scep_cert_bundle_destroy(bundle);
        EXPECT_EQ(static_cast<int>(c.answer.size()), sk_X509_num(answer))
            << label;  // the caller's list is untouched
        sk_X509_free(answer);
    }
}

TEST_F(ScepBundle, ProxyPolicyAdmitsALoneNonCaCertificate)
{
    ScopedLogCapture capture;
    EXPECT_EQ(nullptr, scep_cert_bundle_new(Cert("plain"), nullptr, nullptr));
    // This must be checked before the next call: its text is also the beginning of the proxy
    // message, which would satisfy it later on.
    EXPECT_TRUE(capture.logger().Contains("Certificate is not a CA cert"));
    // The last argument selects the policy. With 1, the same certificate refused above is admitted
    // and takes the CA's place in the bundle.
    scep_cert_bundle* bundle = scep_cert_bundle_new_with_check_policy(Cert("plain"), nullptr, nullptr, 1);
    ASSERT_NE(nullptr, bundle);
    EXPECT_TRUE(capture.logger().Contains("Certificate is not a CA cert, assuming SCEP proxy."));
    EXPECT_EQ(0, X509_cmp(Cert("plain"), scep_cacert_get(bundle)));
    scep_cert_bundle_destroy(bundle);

    // The general certificate covers both signing and encryption, so two of that sort leave no
    // distinct roles to assign, and the bundle is refused.
    EXPECT_EQ(nullptr, scep_cert_bundle_new(Cert("ca1"), Cert("general"), Cert("general")));
    EXPECT_TRUE(capture.logger().Contains("certs passed in are both general usage."));
}

TEST_F(ScepBundle, FingerprintsMatchOnlyWhole)
{
    std::string sha1 =
        sceptest::Openssl({"x509", "-noout", "-fingerprint", "-sha1"}, ReadFileBytes(s_dir->file("ca1.pem")));
    std::string hex;
    // openssl prints a label, an equals sign and digit pairs split by colons. The label has to be
    // cut off first, since the "a" and "1" in "sha1" would pass as hex digits; the filter then
    // drops the colons and the newline.
    for (char c : sha1.substr(sha1.find('=') + 1)) {
        if (isxdigit(static_cast<unsigned char>(c))) {
            hex.push_back(c);
        }
    }
    ASSERT_EQ(40u, hex.size());
    EXPECT_EQ(hex, sceptest::Take(scep_cert_fingerprint(Cert("ca1"), SCEP_HASH_SHA1)));
    std::string lower = hex;
    for (char& c : lower) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    // Status 3 is a match and 0 a mismatch. The first 8 digits, the full value with "00" appended,
    // the empty string and the lower-case form must all fail, so neither a prefix nor a different
    // case is enough.
    struct Case {
        std::string expected;
        int status;
    } cases[] = {{hex, 3}, {hex.substr(0, 8), 0}, {hex + "00", 0}, {"", 0}, {lower, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, scep_cert_verify_fingerprint(Cert("ca1"), c.expected.c_str(), SCEP_HASH_SHA1))
            << c.expected;
    }
    EXPECT_EQ(nullptr, scep_cert_fingerprint(Cert("ca1"), 0));
}

TEST_F(ScepBundle, PemRoundTripAndTrustStore)
{
    STACK_OF(X509)* answer = List({"ca1", "sig", "enc"});
    scep_cert_bundle* bundle = scep_stack_to_bundle(answer, 1);
    // The list can go as soon as the bundle is built, because the bundle does not depend on the
    // caller's stack.
    sk_X509_free(answer);
    ASSERT_NE(nullptr, bundle);
    std::string pem = sceptest::Take(scep_bundle_to_pem(bundle));
    // The PEM text carries only certificates, so reading it back sorts them again and must arrive
    // at the same kind 2 and the same signing certificate.
    scep_cert_bundle* again = scep_pem_to_bundle(pem.c_str(), 1);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(2u, again->kind);
    EXPECT_EQ(0, X509_cmp(scep_sigcert_get(bundle), scep_sigcert_get(again)));

    X509_STORE* store = bundle_to_store(bundle);
    ASSERT_NE(nullptr, store);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // No extra chain certificates are passed, so verification of enc succeeds only if its issuer
    // ca1 is found in the store.
    X509_STORE_CTX_init(ctx, store, Cert("enc"), nullptr);
    EXPECT_EQ(1, X509_verify_cert(ctx));
    // The context points at the store, so it is released first.
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    scep_cert_bundle_destroy(again);
    scep_cert_bundle_destroy(bundle);
    EXPECT_EQ(nullptr, bundle_to_store(nullptr));
    EXPECT_EQ(nullptr, pem_to_stack("no certificates here"));
}

TEST_F(ScepBundle, PemListsEndAtTheFirstDamagedBlock)
{
    const std::string ca = ReadFileBytes(s_dir->file("ca1.pem"));
    const std::string ra = ReadFileBytes(s_dir->file("general.pem"));
    std::string badBase64 = ca;
    // Eight characters right after the first line are overwritten. The header and the total length
    // stay as they were, and only the base64 decoding can fail.
    badBase64.replace(ca.find('\n') + 1, 8, "!!!!!!!!");
    // Well-formed PEM around half a certificate's DER.
    std::string halfDer = sceptest::Openssl({"x509", "-outform", "DER"}, ca);
    // The outer DER header still announces the full length, so parsing runs out of bytes.
    halfDer.resize(halfDer.size() / 2);
    // Encoding the shortened DER again keeps the PEM layer valid, which moves the failure to the
    // certificate parser.
    const std::string halfCert = "-----BEGIN CERTIFICATE-----\n" + sceptest::Openssl({"base64"}, halfDer) +
                                 "-----END CERTIFICATE-----\n";
    struct Case {
        const char* label;
        std::string pem;
        int count;  // certificates read, the CA's first; 0: no list and no bundle
    } cases[] = {
        {"CA and RA", ca + ra, 2},
        {"cut inside the base64", ca.substr(0, ca.size() / 2), 0},
        {"damaged base64", badBase64, 0},
        {"half a certificate", halfCert, 0},
        {"CA, then a cut RA", ca + ra.substr(0, ra.size() / 2), 1},
        {"CA, then half a certificate", ca + halfCert, 1},
    };
    for (const Case& c : cases) {
        // Smart pointers are used here because the fatal assertion below may leave the function
        // early.
        X509StackPtr list(pem_to_stack(c.pem.c_str()));
        // A null list counts as 0. Damage after a good block keeps what was read before it, so the
        // CA followed by a cut RA gives 1 and still makes a bundle.
        ASSERT_EQ(c.count, list != nullptr ? sk_X509_num(list.get()) : 0) << c.label;
        if (c.count > 0) {
            EXPECT_EQ(0, X509_cmp(Cert("ca1"), sk_X509_value(list.get(), 0))) << c.label;
        }
        ScepCertBundlePtr bundle(scep_pem_to_bundle(c.pem.c_str(), 1));
        EXPECT_EQ(c.count > 0, bundle != nullptr) << c.label;
    }
}

TEST_F(ScepBundle, LookupsAndRaNames)
{
    STACK_OF(X509)* list = List({"ca1", "general", "sig"});
    // The pointers are compared directly: a lookup returns the list's own element and not a copy.
    EXPECT_EQ(Cert("sig"), find_cert_by_key(list, X509_get0_pubkey(Cert("sig"))));
    EXPECT_EQ(nullptr,
              find_cert_by_key(list, X509_get0_pubkey(Cert("ca1"))));  // self-signed ones are skipped
    EXPECT_EQ(Cert("general"), find_cert_by_serial(list, X509_get0_serialNumber(Cert("general"))));
    EXPECT_EQ(Cert("general"), find_cert_by_subject(list, X509_get_subject_name(Cert("general"))));
    EXPECT_EQ(nullptr, find_cert_by_cert(list, Cert("enc")));
    sk_X509_free(list);

    EXPECT_TRUE(scep_name_is_ra(X509_get_subject_name(Cert("general"))));
    // The organizational unit must match exactly. A trailing space, a capital B or a missing unit
    // each make the name an ordinary one.
    for (const char* text : {"/CN=x/OU=brenk RA ", "/CN=x/OU=Brenk RA", "/CN=x"}) {
        X509_NAME* name = scep_x509_name_create(text);
        EXPECT_FALSE(scep_name_is_ra(name)) << text;
        X509_NAME_free(name);
    }
    // The issuer comes first and the certificate to check second. sig was issued by ca1, so ca2
    // must be turned down.
    EXPECT_EQ(SCEP_STATUS_SUCCESS, scep_verify_cert(Cert("ca1"), Cert("sig")));
    EXPECT_EQ(SCEP_STATUS_ERROR, scep_verify_cert(Cert("ca2"), Cert("sig")));
}
