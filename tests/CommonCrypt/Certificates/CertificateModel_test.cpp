/*
 * Exercises what the certificate base class builds on top of its virtual methods: text
 * fingerprints, the info block, hashing before signing, detail lines and issuer names, along with
 * the distinguished name and name list classes. The fixture makes a self-signed certificate for
 * each test, and ModelCertificate serves it to the base class while recording calls and failing on
 * demand. Expected digests come from the openssl command, so they are computed independently of
 * the code under test. Names and property records are passed as raw pointers, and several checks
 * are about who frees them and what a failure leaves behind.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "CertFixture.h"
#include "Common/TLV/CertificateInfoTlv.h"
#include "CommonCrypt/Certificates/CertDistName.h"
#include "CommonCrypt/Certificates/CertNameList.h"
#include "CommonCrypt/Certificates/Certificate.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"

namespace {

// The base class's own operations need a certificate under them. This one
// answers from an OpenSSL certificate and a property record the test fills,
// and records what reaches SignHash.
class ModelCertificate : public CCertificate {
public:
    // The certificate is borrowed, not owned, so it must outlive this object; the tests pass the
    // one held by the fixture.
    explicit ModelCertificate(X509* cert) : m_cert(cert) {}

    using CCertificate::GetFingerprint;

    long Open(unsigned int, const unsigned char*) override { return 0; }
    long DeleteFromStore() override { return 0; }
    long SetPassword(const std::string&) override { return 0; }
    long Verify(eCertContextID, bool, const std::string&, uint32_t&) override { return 0; }
    long AddVerificationCert(unsigned int, const unsigned char*) override { return 0; }
    long GetCertDER(unsigned int&, unsigned char*) override { return 0; }
    long GetCertDERAlloc(unsigned int&, unsigned char*&) override { return 0; }
    long GetSubjDistNameDER(unsigned int&, unsigned char*) override { return 0; }
    long GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& der) override
    {
        return NameDer(X509_get_subject_name(m_cert), length, der);
    }
    long GetIssuerDistNameDER(unsigned int&, unsigned char*) override { return 0; }
    // The simulated failure returns before length and der are touched, so the caller gets an error
    // and no buffer to free.
    long GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& der) override
    {
        return m_issuerFails ? CERTIFICATE_ERROR_UNEXPECTED
                             : NameDer(X509_get_issuer_name(m_cert), length, der);
    }
    long GetProperties(CERT_PROPERTIES*& props) override
    {
        if (m_propertiesFail) {
            // As a real certificate does: the half-filled record is handed out.
            props = new CERT_PROPERTIES;
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
        props = new CERT_PROPERTIES;
        m_fill(*props);
        return 0;
    }
    // The count lets a test compare records handed out with records returned, including the one
    // that comes with a failed GetProperties.
    long FreeProperties(CERT_PROPERTIES*& props) override
    {
        delete props;
        props = nullptr;
        ++m_freed;
        return 0;
    }
    long GetEntry(CERT_ENTRY*&) override { return 0; }
    // Only HASH_ALG_SHA512 selects SHA-512. Any other value is digested with SHA-1 while
    // hash.Algorithm repeats the request, so a test that needs a further algorithm has to add a
    // branch here first.
    long GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) override
    {
        const EVP_MD* md = algorithm == HASH_ALG_SHA512 ? EVP_sha512() : EVP_sha1();
        unsigned int length = 0;
        X509_digest(m_cert, md, hash.Bytes, &length);
        hash.Algorithm = algorithm;
        hash.Length = length;
        return 0;
    }
    eCertStoreType GetStoreType() override { return CERT_STORE_PEM_FILE_USER; }
    long GetCertType(eCertType&) override { return 0; }
    // Stores the digest with its explicit length, because raw digest bytes may include zeros. The
    // signature buffer and its length are left alone, which is why the tests can pass a null
    // buffer.
    long SignHash(const unsigned char* digest, unsigned int digestLength, unsigned char*, unsigned int&,
                  eHashAlg) override
    {
        m_signed.assign(reinterpret_cast<const char*>(digest), digestLength);
        ++m_signCalls;
        return m_signResult;
    }
    long VerifySignature(const unsigned char*, unsigned int, const unsigned char*, unsigned int) override
    {
        return 0;
    }
    long VerifyKeyUsage(const std::string&) override { return 0; }
    long VerifyExtKeyUsage(const std::string&) override { return 0; }
    long VerifyDistName(const std::string&) override { return 0; }
    long VerifySignDate(uint64_t) override { return 0; }
    long GetEKUFromCert(std::list<std::string>&) const override { return 0; }
    long GetKUFromCert(unsigned long&) const override { return 0; }
    long GetSubjectAltName(CSubjectAltName&) const override { return 0; }
    long GetCNList(std::list<std::string>&) const override { return 0; }
    long IsFIPSCompliant(uint32_t&) const override { return 0; }
    long GetSigalgList(std::vector<int>&) override { return 0; }

    X509* m_cert;
    // A plain function pointer, so a test can assign a function or a lambda without captures. The
    // default leaves the record as constructed.
    void (*m_fill)(CERT_PROPERTIES&) = [](CERT_PROPERTIES&) {};
    bool m_propertiesFail = false;
    bool m_issuerFails = false;
    int m_freed = 0;
    std::string m_signed;
    int m_signCalls = 0;
    // Returned by SignHash as it is, so a test can choose the error that HashAndSignData has to
    // deal with.
    long m_signResult = 0;

private:
    // The length comes from the encoder and the bytes end up in a new[] array for the caller. The
    // encoder's own buffer has to be freed separately with OPENSSL_free.
    static long NameDer(const X509_NAME* name, unsigned int& length, unsigned char*& der)
    {
        unsigned char* encoded = nullptr;
        int size = i2d_X509_NAME(name, &encoded);
        der = new unsigned char[size];
        memcpy(der, encoded, size);
        OPENSSL_free(encoded);
        length = static_cast<unsigned int>(size);
        return 0;
    }
};

class CertificateModel : public ::testing::Test {
protected:
    // Being self-signed, the certificate has the same name as subject and issuer, and the name
    // list test relies on that. A failed ASSERT in SetUp keeps the test body from running with a
    // null certificate.
    void SetUp() override
    {
        m_pem = certtest::MakeSelfSigned(m_dir, "leaf", "/CN=vpn.example.com/O=Example", {});
        m_x509 = certtest::LoadPem(m_pem);
        ASSERT_TRUE(m_x509);
    }

    // Reduces the label=AB:CD:... output to bare hex digits, the form in which GetFingerprint
    // returns its text. The digits are compared as printed, so upper case is part of what is
    // checked.
    std::string OpensslFingerprint(const char* digest)
    {
        std::string out = certtest::Openssl({"x509", "-noout", "-fingerprint", digest}, m_pem);
        std::string hex = out.substr(out.find('=') + 1);
        std::string plain;
        for (char c : hex) {
            if (c != ':' && c != '\n') {
                plain.push_back(c);
            }
        }
        return plain;
    }

    ScopedTempDir m_dir;
    std::string m_pem;
    X509Ptr m_x509;
};

TEST_F(CertificateModel, TextFingerprintsAndInfoBlockMatchOpenssl)
{
    ModelCertificate cert(m_x509.get());
    std::string sha1, sha512;
    ASSERT_EQ(0, cert.GetFingerprint(sha1, HASH_ALG_SHA1));
    ASSERT_EQ(0, cert.GetFingerprint(sha512, HASH_ALG_SHA512));
    EXPECT_EQ(OpensslFingerprint("-sha1"), sha1);
    EXPECT_EQ(OpensslFingerprint("-sha512"), sha512);
    // Two hex digits per byte: 20 bytes of SHA-1 give 40 characters and 64 bytes of SHA-512 give
    // 128.
    EXPECT_EQ(40u, sha1.size());
    EXPECT_EQ(128u, sha512.size());

    // The info block carries the SHA-1 text as its thumbprint, and the store value 0x400
    // corresponds to the CERT_STORE_PEM_FILE_USER that GetStoreType returns.
    CCertificateInfoTlv info;
    ASSERT_EQ(0, cert.GetCertificateInfo(info));
    std::string thumbprint;
    unsigned int store = 0;
    EXPECT_EQ(0, info.GetThumbprint(thumbprint));
    EXPECT_EQ(0, info.GetCertStore(store));
    EXPECT_EQ(sha1, thumbprint);
    EXPECT_EQ(0x400u, store);
}

// HashAndSignData hashes the data itself and passes only the digest to SignHash, where the model
// records it. The HASH_ALG_SIGN_ values must lead to the same digests as their plain counterparts.
TEST_F(CertificateModel, HashAndSignDataHandsSignHashTheDigestOpensslComputes)
{
    const std::string data = "data to sign\n";
    const struct {
        eHashAlg alg;
        const char* digest;
    } cases[] = {
        {HASH_ALG_SIGN_MD5, "-md5"},  {HASH_ALG_SIGN_SHA1, "-sha1"}, {HASH_ALG_MD5, "-md5"},
        {HASH_ALG_SHA1, "-sha1"},     {HASH_ALG_SHA256, "-sha256"},  {HASH_ALG_SHA384, "-sha384"},
        {HASH_ALG_SHA512, "-sha512"},
    };
    ModelCertificate cert(m_x509.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest);
        // With -binary openssl prints the raw digest, so both strings hold bytes, not hex, and are
        // compared over their full length.
        std::string expected = certtest::Openssl({"dgst", c.digest, "-binary"}, data);
        unsigned char sig[8];
        unsigned int sigLength = sizeof(sig);
        ASSERT_EQ(0, cert.HashAndSignData(reinterpret_cast<const unsigned char*>(data.data()),
                                          static_cast<unsigned int>(data.size()), sig, sigLength, c.alg));
        EXPECT_EQ(expected, cert.m_signed);
    }

    // Remembering the count shows that an unsupported algorithm is rejected before SignHash is
    // reached; the error code alone would not prove that.
    const int calls = cert.m_signCalls;
    unsigned int sigLength = 0;
    for (int alg : {0, 1, 9}) {
        EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
                  cert.HashAndSignData(reinterpret_cast<const unsigned char*>("x"), 1, nullptr, sigLength,
                                       static_cast<eHashAlg>(alg)));
    }
    EXPECT_EQ(calls, cert.m_signCalls);

    // Both errors are returned unchanged, but a buffer that is too small is not logged as a
    // SignHash failure, while a real signing error is. The order matters, since the capture
    // accumulates: once the second call has logged, the check for absence could no longer succeed.
    ScopedLogCapture capture;
    cert.m_signResult = CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER,
              cert.HashAndSignData(reinterpret_cast<const unsigned char*>("x"), 1, nullptr, sigLength,
                                   HASH_ALG_SHA256));
    EXPECT_FALSE(capture.logger().Contains("CCertificate::SignHash"));
    cert.m_signResult = CERTIFICATE_ERROR_SIGN_FAILED;
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_FAILED, cert.HashAndSignData(reinterpret_cast<const unsigned char*>("x"),
                                                                  1, nullptr, sigLength, HASH_ALG_SHA256));
    EXPECT_TRUE(capture.logger().Contains("CCertificate::SignHash"));
}

// Each field gets its own recognisable value, so a line built from the wrong field shows up. Two
// DNS names are set to show that a list produces one line per element.
void FillAll(CERT_PROPERTIES& p)
{
    p.SubjectDN = "CN=vpn, O=Example";
    p.CommonName = "vpn";
    p.Company = "Example";
    p.Country = "DE";
    p.IssuerDN = "CN=root";
    p.ValidFromText = "Jan  1 00:00:00 2026 GMT";
    p.ValidToText = "Jan  1 00:00:00 2027 GMT";
    p.Serial = "0A1B";
    p.MD5Fingerprint = "MD5HEX";
    p.SHA1Fingerprint = "SHA1HEX";
    p.DNSNames = {"a.example.com", "b.example.com"};
    p.IPAddresses = {"10.1.2.3"};
    p.EmailNames = {"ops@example.com"};
    p.CRLDistPoints = {"http://crl.example.com/root.crl"};
}

// The lines follow the table, not the value of the flags. In 0x850 the store flag 0x800 is the
// highest bit, yet its line comes first, before serial (0x10) and SHA-1 (0x40). 0xFFF has twelve
// flags but gives fifteen different labels, so a flag can stand for more than one label.
TEST_F(CertificateModel, DetailLinesFollowTheFlagTableInOrder)
{
    ModelCertificate cert(m_x509.get());
    cert.m_fill = FillAll;
    const std::list<std::string> all = {
        "Store: PEM File User",
        "Subject: CN=vpn, O=Example",
        "Common Name: vpn",
        "Company: Example",
        "Country: DE",
        "Issuer: CN=root",
        "Not Valid Before: Jan  1 00:00:00 2026 GMT",
        "Not Valid After: Jan  1 00:00:00 2027 GMT",
        "Serial: 0A1B",
        "SHA1 Fingerprint: SHA1HEX",
        "MD5 Fingerprint: MD5HEX",
        "DNS Name: a.example.com",
        "DNS Name: b.example.com",
        "IP Address: 10.1.2.3",
        "Email: ops@example.com",
        "CDP: http://crl.example.com/root.crl",
    };
    EXPECT_EQ(all, cert.GetDetailStrings(0xFFF));
    EXPECT_TRUE(cert.GetDetailStrings(0).empty());
    EXPECT_EQ((std::list<std::string>{"Issuer: CN=root", "Serial: 0A1B"}), cert.GetDetailStrings(0x14));
    EXPECT_EQ("Store: PEM File User, Serial: 0A1B, SHA1 Fingerprint: SHA1HEX", cert.ToString(0x850));
    EXPECT_EQ("", cert.ToString(0));
    // Three GetDetailStrings calls and two ToString calls make five. The calls with no flags set
    // count too, so a record is fetched and freed even when there is nothing to print.
    EXPECT_EQ(5, cert.m_freed);  // every record handed out came back

    // Empty fields give no line at all, not a label without a value. 0x7FF leaves out the store
    // flag, whose line does not depend on the record.
    cert.m_fill = [](CERT_PROPERTIES&) {};
    EXPECT_TRUE(cert.GetDetailStrings(0x7FF).empty());
    // When the properties cannot be read, the store line still appears, as it does not need them.
    // The record handed out along with the error must be freed all the same, hence one more than
    // before.
    cert.m_propertiesFail = true;
    const int freed = cert.m_freed;
    EXPECT_EQ(std::list<std::string>{"Store: PEM File User"}, cert.GetDetailStrings(0xFFF));
    EXPECT_EQ(freed + 1, cert.m_freed);
}

// The value must equal a single known bit. 0x6 combines two known bits and 0x8000 is not in the
// table, so both read Unknown, as does 0.
TEST(CertificateStoreText, NamesEveryStoreBitAndUnknownOtherwise)
{
    const struct {
        uint32_t type;
        const char* text;
    } cases[] = {
        {0x1, "Microsoft User"},
        {0x2, "Microsoft Machine"},
        {0x4, "Mac Keychain User"},
        {0x8, "Firefox"},
        {0x10, "OpenSSL"},
        {0x20, "OpenSSL P12"},
        {0x40, "Microsoft Smartcard User"},
        {0x80, "Microsoft Smartcard Machine"},
        {0x100, "Mac Keychain Smartcard"},
        {0x200, "Mac Keychain Non-Standard"},
        {0x400, "PEM File User"},
        {0x800, "PEM File Machine"},
        {0x1000, "3rd Party"},
        {0x2000, "Mac Keychain System"},
        {0x4000, "Windows Phone"},
        {0, "Unknown"},
        {0x8000, "Unknown"},
        {0x6, "Unknown"},
    };
    for (const auto& c : cases) {
        // Compares the characters; a plain equality check would compare the two pointers.
        EXPECT_STREQ(c.text, CCertificate::StoreTypeText(c.type)) << c.type;
    }
}

TEST_F(CertificateModel, DistinguishedNamesAndIssuerList)
{
    std::string other = certtest::MakeSelfSigned(m_dir, "other", "/CN=other/OU=a/OU=b", {});
    X509Ptr otherCert = certtest::LoadPem(other);
    ASSERT_TRUE(otherCert);

    ModelCertificate cert(m_x509.get());
    // On success the caller owns the returned name, which is deleted at the end of this test.
    CCertDistName* issuer = nullptr;
    ASSERT_EQ(0, cert.GetIssuerDistName(issuer));
    ASSERT_NE(nullptr, issuer);
    X509_NAME* decoded = nullptr;
    ASSERT_EQ(0, issuer->GetName(decoded));
    EXPECT_EQ(0, X509_NAME_cmp(decoded, X509_get_issuer_name(m_x509.get())));
    // GetName returns a decoded name that the caller has to free.
    X509_NAME_free(decoded);

    // Starting from a non-null pointer shows that a failed call leaves the output as it was and
    // does not clear it.
    CCertDistName* untouched = issuer;
    cert.m_issuerFails = true;
    EXPECT_EQ(CERTIFICATE_ERROR_UNEXPECTED, cert.GetIssuerDistName(untouched));
    EXPECT_EQ(issuer, untouched);

    // The constructor reports through this reference. Starting at -1 proves that it really writes
    // 0.
    long result = -1;
    CCertNameList list(result);
    ASSERT_EQ(0, result);
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, list.FindName(issuer));
    // The stack only borrows pointers that belong to the two certificates, so sk_X509_NAME_free,
    // which releases the container alone, is the right call; sk_X509_NAME_pop_free would destroy
    // names still in use.
    STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
    sk_X509_NAME_push(names, X509_get_subject_name(otherCert.get()));
    sk_X509_NAME_push(names, X509_get_subject_name(m_x509.get()));
    EXPECT_EQ(0, list.AddStack(names));
    sk_X509_NAME_free(names);
    EXPECT_EQ(2u, list.size());
    // The lookup succeeds through the second name pushed: the fixture certificate's subject equals
    // the issuer decoded above.
    EXPECT_EQ(0, list.FindName(issuer));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, list.AddStack(nullptr));
    EXPECT_EQ(CERTSTORE_ERROR_NULL_POINTER, list.AddName(nullptr));

    // A name without bytes reports its error through result, but the object can still be used. It
    // equals nothing, not even itself, so it can never match an entry in the list.
    CCertDistName empty(result, std::vector<unsigned char>());
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, result);
    EXPECT_FALSE(empty == empty);
    EXPECT_FALSE(empty == *issuer);
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND, list.FindName(&empty));
    std::vector<unsigned char> der = {1, 2};
    // A failed GetDER must leave the vector alone; its two bytes are used again below.
    EXPECT_EQ(CERTSTORE_ERROR_NULL_POINTER, empty.GetDER(der));
    EXPECT_EQ(2u, der.size());
    X509_NAME* none = nullptr;
    EXPECT_EQ(CERTSTORE_ERROR_NULL_POINTER, empty.GetName(none));
    // A DER name starts with the sequence tag 0x30, so the bytes 1, 2 cannot be decoded, and
    // GetName reports that.
    CCertDistName garbage(result, der);
    EXPECT_EQ(CERTSTORE_ERROR_MEMALLOC_FAILED, garbage.GetName(none));
    delete issuer;
}

}  // namespace
