/*
 * Checks how certificate errors are turned into codes, bits and texts, and how the store base
 * class picks certificates. The first three tests call static conversions between reason bits,
 * status codes and messages. The selection tests need a concrete store, so TestStore creates
 * StoreCertificate objects by name from the test PKI, and the base class filters, orders and looks
 * them up through the overridden methods. Certificates travel as raw pointers owned by whoever
 * receives them, so each returned list or certificate is released by the test after its name has
 * been read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <string>

#include "CertFixture.h"
#include "CommonCrypt/Certificates/CertStore.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/VerifyDistName.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"

namespace {

// Several reason bits can be set at once, yet one code comes back, so the table pins the
// precedence between bits. A bit that rules out asking the user wins over the milder ones: 0x14
// may still be put to the user, but adding 0x40 to make 0x54 gives the revoked code.
TEST(ConfirmReasons, StatusCodeLadderTakesTheFirstUnoverridableFailure)
{
    // The two-bit rows overlap so that together they fix the order: 0x2040 shows 0x40 beating
    // 0x2000, 0x2400 shows 0x2000 beating 0x400, 0x1400 shows 0x400 beating 0x1000, and so on
    // through 0x4000, 0x8000, 0x10000, 0x80 and 0x20000. With all bits set the FIPS code wins.
    // Note that 0x200 alone is a plain failure, while 0x202 can be put to the user. Moving a step
    // in the ladder breaks at least one of these rows.
    const struct {
        uint32_t bits;
        long code;
    } cases[] = {
        {0, 0},
        {0x14, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER},
        {0x54, CERTIFICATE_ERROR_VERIFY_REVOKED},
        {0x200, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED},
        {0x1000000, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED},
        {0x20080, CERTIFICATE_ERROR_VERIFY_MALFORMED},
        {0x20002, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
        {0x1, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER},
        {0x800, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER},
        {0x800000, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER},
        {0x202, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER},
        {0xFFFFFFFF, CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT},
        {0x2040, CERTIFICATE_ERROR_VERIFY_REVOKED},
        {0x2400, CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED},
        {0x1400, CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED},
        {0x5000, CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED},
        {0xC000, CERTIFICATE_ERROR_VERIFY_SIGNATURE},
        {0x18000, CERTIFICATE_ERROR_VERIFY_INVALID_NAME},
        {0x10080, CERTIFICATE_ERROR_VERIFY_INVALID_POLICY},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, CCertStore::GetStatusCodeFromConfirmReasons(c.bits)) << std::hex << c.bits;
    }
}

// The opposite direction is not an exact inverse. Different codes may share a bit, as the chain
// building and chain policy codes both give 0x10, and a code without a reason of its own, such as
// CERTIFICATE_ERROR_SIGN_FAILED, falls to the unclassified bit 0x1. Success has to stay 0, or a
// good certificate would carry a reason.
TEST(ConfirmReasons, StatusCodesMapToOneBit)
{
    const struct {
        long code;
        uint32_t bit;
    } cases[] = {
        {0, 0},
        {CERTIFICATE_ERROR_VERIFY_REVOKED, 0x40},
        {CERTIFICATE_ERROR_BUILD_CHAIN_FAILED, 0x10},
        {CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, 0x10},
        {CERTIFICATE_ERROR_VERIFY_SAN_NOT_FOUND, 0x2},
        {CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND, 0x20},
        {CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT, 0x100},
        {CERTIFICATE_ERROR_EXPIRED, 0x4},
        {CERTIFICATE_ERROR_NOT_VALID_YET, 0x8},
        {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, 0x20000},
        {CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO, 0x800},
        {CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR, 0x800000},
        {CERTIFICATE_ERROR_SIGN_FAILED, 0x1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bit, CCertStore::GetConfirmReasonFromStatusCode(c.code)) << std::hex << c.code;
    }
}

TEST(ConfirmReasons, TextsFollowTheBitsAndSkipBitsWithoutText)
{
    // The size pins the number of texts, so adding or removing a message means updating this count
    // too.
    EXPECT_EQ(18u, CCertStore::createCertErrorStringMap().size());
    EXPECT_TRUE(CCertStore::GetConfirmReasonStrings(0, false).empty());
    // Texts come in ascending bit order: 0x6 is 0x2 and 0x4, so the name mismatch precedes the
    // expiry.
    EXPECT_EQ(
        (std::list<std::string>{"Certificate does not match the server name.", "Certificate has expired."}),
        CCertStore::GetConfirmReasonStrings(0x6, false));

    // The capture has to exist before the calls whose log output is looked up, and it stays in
    // place until the end of the test.
    ScopedLogCapture capture;
    // The unclassified bit 0x1 has no text; the texts after it still come.
    EXPECT_EQ((std::list<std::string>{"Certificate is from an untrusted source.",
                                      "Certificate pin verification failed."}),
              CCertStore::GetConfirmReasonStrings(0x1 | 0x10 | 0x1000 | 0x20000, false));
    // A bit with no text is not lost silently: 0x1000 adds nothing to the list but is named in the
    // log.
    EXPECT_TRUE(capture.logger().Contains("0x1000"));
    EXPECT_EQ(std::list<std::string>{"Certificate does not match the server name."},
              CCertStore::GetConfirmReasonStrings(0x1002, true));

    // 0x1116 also holds 0x2, 0x4 and 0x10, which have texts of their own, yet only the one for
    // 0x100 may come back.
    EXPECT_EQ(std::list<std::string>{"Certificate is not compliant with FIPS policy."},
              CCertStore::GetFIPSReasonStrings(0x1116));
    EXPECT_TRUE(CCertStore::GetFIPSReasonStrings(0x2000).empty());

    // The log entry is one message: a heading, then each text on its own line behind a tab. With
    // no bits set a success line is written instead of an empty list.
    CCertStore::LogConfirmReasonStrings(0x14, false);
    EXPECT_TRUE(capture.logger().Contains(
        "Server certificate validation failed with the following errors: \n"
        "\tCertificate has expired.\n\tCertificate is from an untrusted source.\n"));
    CCertStore::LogConfirmReasonStrings(0, false);
    EXPECT_TRUE(capture.logger().Contains("Server certificate validation was successful"));
}

// A certificate of the test store: an OpenSSL certificate whose checks are
// the shared utilities and rules.
class StoreCertificate : public CCertificate {
public:
    // The name is kept beside the loaded certificate because the tests identify results by it, and
    // GetCertChain uses it to load the same certificate again.
    explicit StoreCertificate(const std::string& name) : m_name(name), m_cert(certtest::Pki::Load(name)) {}

    using CCertificate::GetFingerprint;

    long Open(unsigned int, const unsigned char*) override { return 0; }
    long DeleteFromStore() override { return 0; }
    long SetPassword(const std::string&) override { return 0; }
    long Verify(eCertContextID, bool, const std::string&, uint32_t&) override { return 0; }
    long AddVerificationCert(unsigned int, const unsigned char*) override { return 0; }
    long GetCertDER(unsigned int&, unsigned char*) override { return 0; }
    long GetCertDERAlloc(unsigned int& length, unsigned char*& der) override
    {
        return COpenSSLCertUtils::GetDERFromX509(m_cert.get(), length, der);
    }
    long GetSubjDistNameDER(unsigned int&, unsigned char*) override { return 0; }
    long GetSubjDistNameDERAlloc(unsigned int&, unsigned char*&) override { return 0; }
    long GetIssuerDistNameDER(unsigned int&, unsigned char*) override { return 0; }
    // Given a null output pointer, i2d_X509_NAME allocates the buffer itself, and that memory must
    // go back through OPENSSL_free. The bytes are therefore copied into a new[] array, which the
    // caller owns and has to release with delete[].
    long GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& der) override
    {
        unsigned char* encoded = nullptr;
        int size = i2d_X509_NAME(X509_get_issuer_name(m_cert.get()), &encoded);
        der = new unsigned char[size];
        memcpy(der, encoded, size);
        OPENSSL_free(encoded);
        length = static_cast<unsigned int>(size);
        return 0;
    }
    // CommonName is set to the test name, not to the CN in the certificate; GetEntry is the method
    // that reads the real one. The record must be given back through FreeProperties.
    long GetProperties(CERT_PROPERTIES*& props) override
    {
        props = new CERT_PROPERTIES;
        props->CommonName = m_name;
        return 0;
    }
    // Setting the pointer to null makes a second call on the same variable harmless, as deleting
    // null does nothing.
    long FreeProperties(CERT_PROPERTIES*& props) override
    {
        delete props;
        props = nullptr;
        return 0;
    }
    // Only the first CN is used, and a certificate without one leaves the field as constructed.
    // strncpy is limited to one less than the array and does not write the last byte, so the
    // terminator of an overlong name relies on the entry starting out zeroed.
    long GetEntry(CERT_ENTRY*& entry) override
    {
        entry = new CERT_ENTRY;
        std::list<std::string> cns;
        COpenSSLCertUtils::GetCNList(m_cert.get(), cns);
        if (!cns.empty()) {
            strncpy(entry->CommonName, cns.front().c_str(), sizeof(entry->CommonName) - 1);
        }
        return 0;
    }
    // The requested algorithm is ignored: the result is a SHA-1 digest and is labelled as such.
    // That is enough for the thumbprint lookups below, which ask for SHA-1.
    long GetFingerprint(CERT_HASH& hash, eHashAlg) override
    {
        unsigned int length = 0;
        X509_digest(m_cert.get(), EVP_sha1(), hash.Bytes, &length);
        hash.Algorithm = HASH_ALG_SHA1;
        hash.Length = length;
        return 0;
    }
    eCertStoreType GetStoreType() override { return CERT_STORE_PEM_FILE_USER; }
    long GetCertType(eCertType&) override { return 0; }
    long SignHash(const unsigned char*, unsigned int, unsigned char*, unsigned int&, eHashAlg) override
    {
        return 0;
    }
    long VerifySignature(const unsigned char*, unsigned int, const unsigned char*, unsigned int) override
    {
        return 0;
    }
    // This check and the two after it run the real rules against the loaded certificate, so the
    // results of the filter test depend on the extensions and subject in the test PKI files.
    long VerifyKeyUsage(const std::string& rule) override
    {
        return COpenSSLCertUtils::VerifyKeyUsage(m_cert.get(), rule);
    }
    long VerifyExtKeyUsage(const std::string& rule) override
    {
        return COpenSSLCertUtils::VerifyExtKeyUsage(m_cert.get(), rule, true);
    }
    long VerifyDistName(const std::string& rule) override
    {
        return CVerifyDistName::Verify(rule.c_str(), m_cert.get());
    }
    long VerifySignDate(uint64_t) override { return 0; }
    long GetEKUFromCert(std::list<std::string>&) const override { return 0; }
    long GetKUFromCert(unsigned long&) const override { return 0; }
    long GetSubjectAltName(CSubjectAltName&) const override { return 0; }
    long GetCNList(std::list<std::string>&) const override { return 0; }
    long IsFIPSCompliant(uint32_t&) const override { return 0; }
    long GetSigalgList(std::vector<int>&) override { return 0; }

    std::string m_name;
    X509Ptr m_cert;
};

// A store over named certificates of the test PKI; chains are the
// certificate alone (enough for the issuer check of a leaf).
class TestStore : public CCertStore {
public:
    explicit TestStore(std::list<std::string> names) : CCertStore(0x400), m_names(std::move(names)) {}

    // Each call creates new objects that the receiver must free. They are appended in the order of
    // m_names, and the expected lists in the filter test are derived from that order. The counter
    // lets a test see whether the store was read at all.
    long Enumerate(eCertType, std::list<CCertificate*>& certs) override
    {
        ++m_enumerations;
        for (const std::string& name : m_names) {
            certs.push_back(new StoreCertificate(name));
        }
        return 0;
    }
    long OpenCertificate(unsigned int, const unsigned char*, CCertificate*&) override { return 0; }
    // The chain gets a separate object, not the certificate passed in, so freeing the chain cannot
    // free the caller's certificate. The cast holds because this store creates nothing but
    // StoreCertificate objects.
    long GetCertChain(CCertificate* cert, std::list<CCertificate*>& chain) override
    {
        chain.push_back(new StoreCertificate(static_cast<StoreCertificate*>(cert)->m_name));
        return 0;
    }
    long AddVerificationCertificate(unsigned int, const unsigned char*) override { return 0; }
    long VerifyServerCertificate(unsigned int, const unsigned char*, eCertContextID, const std::string&,
                                 uint32_t&, eCertVerifyRevocationType, bool) override
    {
        return 0;
    }
    long ClearVerificationCertificates() override { return 0; }
    long ImportPKCS12(unsigned int, const unsigned char*, const std::string&, const std::string&,
                      CCertificate*&) override
    {
        return 0;
    }
    long ImportCertificate(const std::vector<unsigned char>&, const std::string&, eCertType,
                           CCertificate**) override
    {
        return 0;
    }
    long FindCertInStore(const std::vector<unsigned char>&, eCertType) override { return 0; }
    bool ExternalVerificationNeeded() override { return false; }

    using CCertStore::OpenCertificate;
    using CCertStore::compareCertHash;

    std::list<std::string> m_names;
    int m_enumerations = 0;
};

// Must run before the list is freed, since it reads m_name through the pointers.
std::list<std::string> Names(const std::list<CCertificate*>& certs)
{
    std::list<std::string> names;
    for (CCertificate* cert : certs) {
        names.push_back(static_cast<StoreCertificate*>(cert)->m_name);
    }
    return names;
}

// Certificates that fail a check outright are dropped. For clientAuth, rsaleaf is appended as an
// optional miss, leaf matches fully and goes to the front, codesign is dropped and odd is
// appended, which gives leaf, rsaleaf, odd. With onlyEku set the optional misses are dropped as
// well, leaving leaf. When nothing remains, the code of the failed check is returned.
TEST(CertStoreSelection, FilterPutsEachFullMatchFirstAndOptionalMissesAfter)
{
    // rsaleaf has no usage extensions, codesign lacks clientAuth.
    TestStore store({"rsaleaf", "leaf", "codesign", "odd"});
    const struct {
        const char* ku;
        const char* eku;
        const char* dn;
        uint8_t onlyEku;
        std::list<std::string> expected;
        long code;
    } cases[] = {
        {"", "clientAuth", "", 0, {"leaf", "rsaleaf", "odd"}, 0},
        // Every certificate matches fully: each goes to the front in turn.
        {"", "", "", 0, {"odd", "codesign", "leaf", "rsaleaf"}, 0},
        {"", "clientAuth", "", 1, {"leaf"}, 0},
        {"8", "clientAuth", "", 0, {"leaf", "rsaleaf", "odd"}, 0},
        {"8,6", "", "", 0, {"leaf", "rsaleaf", "odd"}, 0},
        {"", "", "OU=VPN", 0, {"leaf"}, 0},
        {"", "", "CN=nobody", 0, {}, CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED},
        {"", "ipsecUser", "", 1, {}, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ku) + "|" + c.eku + "|" + c.dn);
        // A new filter for each case keeps rules from leaking into the next one; the fields not
        // set here keep their constructed defaults.
        CERT_ENTRY filter;
        strcpy(filter.KeyUsage, c.ku);
        strcpy(filter.ExtKeyUsage, c.eku);
        strcpy(filter.DistNameRule, c.dn);
        filter.MatchOnlyCertsWithEKU = c.onlyEku;
        std::list<CCertificate*> certs;
        EXPECT_EQ(c.code, store.GetCertificates(&filter, nullptr, certs));
        EXPECT_EQ(c.expected, Names(certs));
        store.FreeCertList(certs);
    }

    // The match must come from the certificate's own CN, because GetProperties would report "leaf"
    // as the common name.
    CERT_ENTRY byName;
    strcpy(byName.CommonName, "vpn.example.com");
    CCertificate* one = nullptr;
    ASSERT_EQ(0, store.OpenCertificate(&byName, one));
    EXPECT_EQ("leaf", static_cast<StoreCertificate*>(one)->m_name);
    delete one;

    // With neither a filter nor an issuer list the call is refused before the store is enumerated,
    // which the unchanged counter proves.
    const int before = store.m_enumerations;
    std::list<CCertificate*> certs;
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store.GetCertificates(nullptr, nullptr, certs));
    EXPECT_EQ(before, store.m_enumerations);
}

TEST(CertStoreSelection, AcceptableIssuersAndThumbprints)
{
    TestStore store({"rsaleaf", "leaf", "codesign"});
    X509Ptr inter = certtest::Pki::Load("inter");
    long result = 0;
    CCertNameList issuers(result);
    // The name is handed over as a raw pointer and the test does not delete it afterwards.
    ASSERT_EQ(0, issuers.AddName(new CCertDistName(result, X509_get_subject_name(inter.get()))));
    std::list<CCertificate*> certs;
    // A null filter is accepted here because an issuer list is given. Of the three certificates
    // only leaf was issued by inter.
    EXPECT_EQ(0, store.GetCertificates(nullptr, &issuers, certs));
    EXPECT_EQ(std::list<std::string>{"leaf"}, Names(certs));
    store.FreeCertList(certs);

    // The openssl output has the form label=AB:CD:..., so everything after the equals sign, less
    // colons and the newline, leaves the 40 hex digits of a SHA-1 hash.
    std::string out = certtest::Openssl(
        {"x509", "-noout", "-fingerprint", "-sha1", "-in", certtest::Pki::File("codesign.pem")});
    std::string thumbprint;
    for (char ch : out.substr(out.find('=') + 1)) {
        if (ch != ':' && ch != '\n') {
            thumbprint.push_back(ch);
        }
    }
    CCertificate* found = nullptr;
    ASSERT_EQ(0, store.OpenCertificate(thumbprint, found, HASH_ALG_SHA1));
    EXPECT_EQ("codesign", static_cast<StoreCertificate*>(found)->m_name);
    delete found;
    // Cleared so that the next lookup does not start with a pointer to the deleted certificate.
    found = nullptr;
    EXPECT_EQ(0,
              store.OpenCertificate(thumbprint + "F", found, HASH_ALG_SHA1));  // odd count: last one dropped
    delete found;
    // 130 digits make 65 bytes, one more than the 64 of a SHA-512 hash. Such input and an empty
    // string are bad parameters, whereas 40 valid digits that match nothing mean not found. For
    // the non-hex digit G any error will do.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER,
              store.OpenCertificate(std::string(130, 'A'), found, HASH_ALG_SHA1));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, store.OpenCertificate(std::string(), found, HASH_ALG_SHA1));
    EXPECT_EQ(CERTSTORE_ERROR_CERT_NOT_FOUND,
              store.OpenCertificate(std::string(40, 'A'), found, HASH_ALG_SHA1));
    EXPECT_NE(0, store.OpenCertificate(std::string(40, 'G'), found, HASH_ALG_SHA1));
}

// Two fingerprints are the same only with the same algorithm, length and
// bytes within that length; bytes past the length do not count.
TEST(CertStoreSelection, CertHashesCompareAlgorithmLengthAndUsedBytes)
{
    CERT_HASH base;
    base.Algorithm = HASH_ALG_SHA1;
    base.Length = 20;
    for (unsigned int i = 0; i < 20; ++i) {
        base.Bytes[i] = static_cast<unsigned char>(i + 1);
    }
    // Index 20 is the first byte past the length and may differ, while index 19 is the last that
    // counts. The length case keeps all bytes equal, so only the length check itself can tell the
    // two apart.
    const struct {
        const char* change;
        std::function<void(CERT_HASH&)> apply;
        bool same;
    } cases[] = {
        {"none", [](CERT_HASH&) {}, true},
        {"byte past the length", [](CERT_HASH& h) { h.Bytes[20] = 0xFF; }, true},
        {"last used byte", [](CERT_HASH& h) { h.Bytes[19] ^= 1; }, false},
        {"algorithm", [](CERT_HASH& h) { h.Algorithm = HASH_ALG_SHA256; }, false},
        {"length", [](CERT_HASH& h) { h.Length = 19; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // Each change is applied to a fresh copy, so a case differs from base in one respect only.
        // Comparing both ways round shows that the order of arguments does not matter.
        CERT_HASH other = base;
        c.apply(other);
        EXPECT_EQ(c.same, TestStore::compareCertHash(base, other));
        EXPECT_EQ(c.same, TestStore::compareCertHash(other, base));
    }
    // A length beyond the byte array matches nothing, itself included.
    CERT_HASH oversized = base;
    // One more than the array holds. Without a bound on the length, the comparison would read past
    // the end of Bytes.
    oversized.Length = sizeof(oversized.Bytes) + 1;
    EXPECT_FALSE(TestStore::compareCertHash(oversized, oversized));
}

}  // namespace
