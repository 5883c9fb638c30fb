/*
 * Tests COpenSSLCertificate, the object built around one X509, from signatures and dates to usage
 * policy, pins, FIPS bits and suspicious names. Open and OpenNamed construct it and expect
 * success; the tests then pass it signatures from openssl or hand-built blocks and certificates.
 * The helpers RawRsaSign, CertWithNames and DnsSan produce malformed or unusual input that
 * ordinary commands would not yield. Several tests also build an object without a certificate,
 * whose answer differs from method to method.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CertFixture.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "include/ResultCodes.h"

namespace {

// Construction reports through result, which starts at -1 so that a constructor that never set it
// would be noticed. The object is returned even if that check fails.
std::unique_ptr<COpenSSLCertificate> Open(X509* x509)
{
    long result = -1;
    std::unique_ptr<COpenSSLCertificate> cert(new COpenSSLCertificate(x509, result));
    EXPECT_EQ(0, result);
    return cert;
}

// The loaded X509Ptr goes out of scope on return while the object lives on, so the object must not
// rely on the caller keeping the certificate.
std::unique_ptr<COpenSSLCertificate> OpenNamed(const std::string& name)
{
    X509Ptr x509 = certtest::Pki::Load(name);
    return Open(x509.get());
}

// A raw PKCS#1 v1.5 signature over the block given, with the root's key.
std::string RawRsaSign(const std::string& block)
{
    // No digest is named, so the tool pads and signs the block as given and adds no DigestInfo.
    // That lets a test choose every byte inside the signature.
    return certtest::Openssl(
        {"pkeyutl", "-sign", "-inkey", certtest::Pki::File("root.key"), "-pkeyopt", "rsa_padding_mode:pkcs1"},
        block);
}

// Reads two digits at a time, so "0420" becomes the bytes 0x04 and 0x20. A single digit left at
// the end is ignored, and std::stoi throws on a pair that starts with no hex digit.
std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The caller names no digest; it has to be found in the block inside the signature. The tests
// therefore vary that block: accepted digests, refused ones, missing parameters and extra bytes.
TEST(OpenSSLCertificateSignatures, RsaAcceptsOnlyFixedDigestsAndExactBlocks)
{
    const std::string data = "message from the agent\n";
    std::unique_ptr<COpenSSLCertificate> root = OpenNamed("root");
    for (const char* digest : {"-sha256", "-sha384", "-sha512"}) {
        std::string sig = certtest::Openssl({"dgst", digest, "-sign", certtest::Pki::File("root.key")}, data);
        EXPECT_EQ(0, root->VerifySignature(certtest::U(data), certtest::L(data), certtest::U(sig),
                                           certtest::L(sig)))
            << digest;
        // A usable signature over other data gives the verify failure, while a signature whose
        // form or digest is refused gives the invalid signature code.
        std::string other = data + "!";
        EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
                  root->VerifySignature(certtest::U(other), certtest::L(other), certtest::U(sig),
                                        certtest::L(sig)));
    }
    // MD5 and SHA-1 never verify, whatever the signature says.
    for (const char* weak : {"-md5", "-sha1"}) {
        std::string sig = certtest::Openssl({"dgst", weak, "-sign", certtest::Pki::File("root.key")}, data);
        EXPECT_EQ(
            CERTIFICATE_ERROR_INVALID_SIGNATURE,
            root->VerifySignature(certtest::U(data), certtest::L(data), certtest::U(sig), certtest::L(sig)))
            << weak;
    }

    std::string sig = certtest::Openssl({"dgst", "-sha256", "-sign", certtest::Pki::File("root.key")}, data);
    // The root's signatures have the length of its modulus, so one byte less cannot be a signature
    // of this key and is refused for its form.
    EXPECT_EQ(
        CERTIFICATE_ERROR_INVALID_SIGNATURE,
        root->VerifySignature(certtest::U(data), certtest::L(data), certtest::U(sig), certtest::L(sig) - 1));

    const std::string hash = certtest::Openssl({"dgst", "-sha256", "-binary"}, data);
    // A DigestInfo whose algorithm has no parameters.
    std::string noParams = FromHex("302f300b0609608648016503040201") + FromHex("0420") + hash;
    // The inner length is 0x0b where the usual form has 0x0d, as the two bytes 05 00 are left out,
    // and the outer length shrinks from 0x31 to 0x2f to match. The block is consistent in itself,
    // yet it is refused.
    std::string bare = RawRsaSign(noParams);
    EXPECT_EQ(
        CERTIFICATE_ERROR_INVALID_SIGNATURE,
        root->VerifySignature(certtest::U(data), certtest::L(data), certtest::U(bare), certtest::L(bare)));
    // A correct DigestInfo with a byte after it.
    std::string trailing = FromHex("3031300d060960864801650304020105000420") + hash + std::string(1, '\0');
    // The outer length still says 0x31, so the added zero lies behind the structure. A check that
    // parsed the structure and ignored the rest would let it through.
    std::string padded = RawRsaSign(trailing);
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
              root->VerifySignature(certtest::U(data), certtest::L(data), certtest::U(padded),
                                    certtest::L(padded)));
    // The same block without its last byte passes, so it was that byte, and not the way these
    // signatures are made, that caused the refusal above.
    std::string exact = RawRsaSign(trailing.substr(0, trailing.size() - 1));
    EXPECT_EQ(0, root->VerifySignature(certtest::U(data), certtest::L(data), certtest::U(exact),
                                       certtest::L(exact)));

    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              root->VerifySignature(nullptr, 0, certtest::U(sig), certtest::L(sig)));
    long result = -1;
    // This constructor takes no certificate, so there is no key to verify with.
    COpenSSLCertificate empty(result);
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_INITIALIZED, empty.VerifySignature(certtest::U(data), certtest::L(data),
                                                                       certtest::U(sig), certtest::L(sig)));
}

// VerifySignature expects r and s side by side and the digest that goes with the curve.
// VerifyBufferSignature expects DER and SHA-256, also for the 384-bit key.
TEST(OpenSSLCertificateSignatures, EcdsaTakesRawSignaturesWithTheCurvesDigest)
{
    const std::string data = "message signed with an EC key\n";
    const struct {
        const char* name;
        const char* digest;
        unsigned int bits;
    } cases[] = {{"leaf", "-sha256", 256}, {"inter", "-sha384", 384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string der = certtest::Openssl(
            {"dgst", c.digest, "-sign", certtest::Pki::File(std::string(c.name) + ".key")}, data);
        std::vector<unsigned char> raw;
        // Openssl writes DER, so the signature is first split into halves of the key's width: 64
        // bytes in total for the leaf, 96 for the intermediate.
        ASSERT_EQ(0, COpenSSLCertUtils::GetRawSigFromECDSASig(c.bits, {der.begin(), der.end()}, raw));
        std::unique_ptr<COpenSSLCertificate> cert = OpenNamed(c.name);
        EXPECT_EQ(0, cert->VerifySignature(certtest::U(data), certtest::L(data), raw.data(),
                                           static_cast<unsigned int>(raw.size())));
        // Byte 5 lies in r for both curves. One flipped bit keeps the length and form intact, so
        // the result is a failed verification and not a refused format.
        raw[5] ^= 1;
        EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
                  cert->VerifySignature(certtest::U(data), certtest::L(data), raw.data(),
                                        static_cast<unsigned int>(raw.size())));
        // The buffer form takes the DER signature over SHA-256.
        std::string sha256 = certtest::Openssl(
            {"dgst", "-sha256", "-sign", certtest::Pki::File(std::string(c.name) + ".key")}, data);
        EXPECT_EQ(0, cert->VerifyBufferSignature(certtest::U(data), certtest::L(data), certtest::U(sha256),
                                                 certtest::L(sha256)));
        // One byte less of data changes the digest while the signature stays well formed.
        EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
                  cert->VerifyBufferSignature(certtest::U(data), certtest::L(data) - 1, certtest::U(sha256),
                                              certtest::L(sha256)));
        EXPECT_EQ(
            CERTIFICATE_ERROR_BAD_PARAMETER,
            cert->VerifyBufferSignature(certtest::U(data), 0, certtest::U(sha256), certtest::L(sha256)));
    }
}

TEST(OpenSSLCertificateChecks, SignDateIncludesBothBounds)
{
    std::unique_ptr<COpenSSLCertificate> cert = OpenNamed("expired");
    // notBefore 2020-01-01, notAfter 2020-02-01 (make_pki.sh).
    const uint64_t from = 1577836800;
    // 31 days after the first bound. The checks take both bounds themselves and one second beyond
    // each, since an off-by-one shows nowhere else.
    const uint64_t to = 1580515200;
    EXPECT_EQ(0, cert->VerifySignDate(from));
    EXPECT_EQ(0, cert->VerifySignDate(to));
    EXPECT_EQ(CERTIFICATE_ERROR_INVALID_TIMESTAMP, cert->VerifySignDate(from - 1));
    EXPECT_EQ(CERTIFICATE_ERROR_INVALID_TIMESTAMP, cert->VerifySignDate(to + 1));
}

TEST(OpenSSLCertificateChecks, UsagePolicyByContext)
{
    ScopedTempDir dir;
    // Its one extended usage is neither server nor client authentication. The checks after the
    // table use it to show a certificate that suits IPsec but not a TLS server.
    X509Ptr ike = certtest::LoadPem(certtest::MakeSelfSigned(
        dir, "ike", "/CN=ike", {"keyUsage=digitalSignature", "extendedKeyUsage=1.3.6.1.5.5.8.2.2"}));
    const long kFail = CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
    // An absent extension does not count against a TLS server, so rsaleaf passes there with no
    // usages at all. Code signing is stricter: the purpose must be stated, and the same
    // certificate fails.
    const struct {
        const char* name;
        eCertContextID context;
        long expected;
    } cases[] = {
        {"leaf", CERT_CONTEXT_TLS_SERVER, 0},
        {"leaf", CERT_CONTEXT_IPSEC, 0},
        {"rsaleaf", CERT_CONTEXT_TLS_SERVER, 0},  // no KU, no EKU
        {"codesign", CERT_CONTEXT_TLS_SERVER, kFail},  // RSA with digitalSignature only
        {"root", CERT_CONTEXT_TLS_SERVER, kFail},
        {"codesign", CERT_CONTEXT_ANY, 0},
        // Code signing needs the code-signing purpose.
        {"codesign", CERT_CONTEXT_CODE_SIGNING, 0},
        {"leaf", CERT_CONTEXT_CODE_SIGNING, kFail},
        {"rsaleaf", CERT_CONTEXT_CODE_SIGNING, kFail},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, OpenNamed(c.name)->VerifyUsagePolicy(c.context)) << c.name << " " << c.context;
    }
    std::unique_ptr<COpenSSLCertificate> ikeCert = Open(ike.get());
    EXPECT_EQ(0, ikeCert->VerifyUsagePolicy(CERT_CONTEXT_IPSEC));
    EXPECT_EQ(kFail, ikeCert->VerifyUsagePolicy(CERT_CONTEXT_TLS_SERVER));
    long result = -1;
    COpenSSLCertificate empty(result);
    // With this context there is nothing to check, so the call succeeds even without a
    // certificate. Another context needs one and reports that the object is not initialized.
    EXPECT_EQ(0, empty.VerifyUsagePolicy(CERT_CONTEXT_ANY));
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_INITIALIZED, empty.VerifyUsagePolicy(CERT_CONTEXT_TLS_SERVER));
}

// The pin is computed with openssl as the SHA-512 of the DER public key in upper case hex, and
// then looked for in lists that do and do not hold it.
TEST(OpenSSLCertificateChecks, PinsInAndOutOfTheList)
{
    for (const char* name : {"leaf", "root"}) {
        SCOPED_TRACE(name);
        std::string pub = certtest::Openssl(
            {"x509", "-noout", "-pubkey", "-in", certtest::Pki::File(std::string(name) + ".pem")});
        std::string pin = certtest::HexUpper(certtest::Openssl(
            {"dgst", "-sha512", "-binary"}, certtest::Openssl({"pkey", "-pubin", "-outform", "DER"}, pub)));
        std::string lower = pin;
        // The cast to unsigned char matters because tolower is undefined for negative values other
        // than EOF.
        for (char& ch : lower) {
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        }
        std::unique_ptr<COpenSSLCertificate> cert = OpenNamed(name);
        // The prefix in names shows that the certificate's name is added to the text and does not
        // replace it.
        std::string computed, names = "x: ";
        // One match is enough, wherever it stands: the first entry is wrong and the second is
        // right. The computed pin is handed back as well.
        EXPECT_EQ(0, cert->VerifyCertificatePinPolicy({"00", pin}, computed, names));
        EXPECT_EQ(pin, computed);
        EXPECT_EQ(std::string("x: ") + (name == std::string("leaf") ? "vpn.example.com" : "Acme Root"),
                  names);
        // Pins are compared as exact text, so the right digits in lower case do not match.
        EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
                  cert->VerifyCertificatePinPolicy({lower}, computed, names));
        EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, cert->VerifyCertificatePinPolicy({}, computed, names));
    }
}

TEST(OpenSSLCertificateChecks, FipsComplianceBits)
{
    // Both refused certificates carry 0x100, and a second bit tells a short key, 0x2000, from an
    // MD5 signature, 0x1000. A SHA-1 signature sets nothing.
    const struct {
        const char* name;
        uint32_t bits;
    } cases[] = {{"root", 0}, {"leaf", 0}, {"rsa1024", 0x2100}, {"md5", 0x1100}, {"sha1", 0}};
    for (const auto& c : cases) {
        uint32_t bits = 0x4;  // bits already set stay
        // The return value says that the check ran, not that the certificate complies; the verdict
        // is in the bits.
        EXPECT_EQ(0, OpenNamed(c.name)->IsFIPSCompliant(bits)) << c.name;
        EXPECT_EQ(c.bits | 0x4, bits) << c.name;
    }
    uint32_t bits = 0;
    // Without a certificate the general bit 0x100 is set alone, so a caller looking just at the
    // bits still sees a refusal.
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, COpenSSLCertificate::IsFIPSCompliant(nullptr, bits));
    EXPECT_EQ(0x100u, bits);
}

// A self-signed certificate whose common name and alternative names are
// given as raw bytes, so they can hold what -subj cannot.
X509Ptr CertWithNames(const std::string& commonName, const std::string& sanDer)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The stored number is one less than the version, so 2 means version 3, which is needed for
    // extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    // The length is passed explicitly. With -1 the name would end at its first zero byte, and the
    // cases with a zero inside would test nothing.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, certtest::U(commonName),
                               static_cast<int>(commonName.size()), -1, 0);
    X509_set_issuer_name(cert, name);
    if (!sanDer.empty()) {
        ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(value, certtest::U(sanDer), static_cast<int>(sanDer.size()));
        // The call makes a new extension with its own copy of the value, and X509_add_ext adds a
        // copy of that, so both originals are freed here.
        X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, NID_subject_alt_name, 0, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
        ASN1_OCTET_STRING_free(value);
    }
    X509_set_pubkey(cert, key);
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // before it.
    X509_sign(cert, key, EVP_sha256());
    EVP_PKEY_free(key);
    return X509Ptr(cert);
}

// Encodes a list with one DNS name: 0x82 and the length, wrapped in 0x30 and a length.
// "a.example.com" has 13 characters, giving 82 0D inside 30 0F. Lengths take one byte, which holds
// for names of up to 125 characters.
std::string DnsSan(const std::string& dns)
{
    std::string entry = std::string(1, '\x82') + static_cast<char>(dns.size()) + dns;
    return std::string(1, '\x30') + static_cast<char>(entry.size()) + entry;
}

TEST(OpenSSLCertificateChecks, NameAttackCheck)
{
    const struct {
        std::string cn;
        std::string san;
        long expected;
    } cases[] = {
        {"vpn.example.com", "", 0},
        {std::string("vpn.example.com\0.evil.net", 25), "", CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED},
        {"line\nfeed", "", CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED},
        {"back\\0slash", "", CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED},
        {"vpn", DnsSan(std::string("a.example.com\0.evil.net", 23)),
         CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED},
        {"vpn", DnsSan(std::string("a.example.com\0", 14)), 0},
        {"vpn", DnsSan("a.example.com"), 0},
    };
    for (const auto& c : cases) {
        X509Ptr x509 = CertWithNames(c.cn, c.san);
        ASSERT_TRUE(x509);
        EXPECT_EQ(c.expected, Open(x509.get())->AnalyzeForSecurityThreat()) << c.cn;
    }
    long result = -1;
    COpenSSLCertificate empty(result);
    // Here a missing certificate counts as a bad parameter, unlike in VerifySignature.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, empty.AnalyzeForSecurityThreat());

    ASN1_STRING* bmp = ASN1_STRING_type_new(V_ASN1_BMPSTRING);
    // This string type has two bytes for each character, so ordinary letters contain a zero byte
    // too. The text is a, a zero character, then b: the zero counts because a letter follows.
    ASN1_STRING_set(bmp, "\0a\0\0\0b", 6);
    EXPECT_TRUE(COpenSSLCertificate::nullPrefixExists(bmp));
    // Now the zero character is the last one and hides nothing after it.
    ASN1_STRING_set(bmp, "\0a\0b\0\0", 6);
    EXPECT_FALSE(COpenSSLCertificate::nullPrefixExists(bmp));
    // Three bytes are no whole number of characters, and the answer is false.
    ASN1_STRING_set(bmp, "\0a\0", 3);
    EXPECT_FALSE(COpenSSLCertificate::nullPrefixExists(bmp));
    ASN1_STRING_free(bmp);
    EXPECT_FALSE(COpenSSLCertificate::nullPrefixExists(nullptr));
}

TEST(OpenSSLCertificateChecks, RuleChecksAndKeySize)
{
    std::unique_ptr<COpenSSLCertificate> leaf = OpenNamed("leaf");
    EXPECT_EQ(0, leaf->VerifyKeyUsage("8"));
    EXPECT_EQ(0, leaf->VerifyExtKeyUsage("clientAuth,serverAuth"));
    // The object's form takes no mode argument and wants every purpose listed: clientAuth is
    // there, codeSign is not, so the rule fails.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED, leaf->VerifyExtKeyUsage("clientAuth,codeSign"));
    // One rule text can combine an attribute of the issuer, marked by the prefix, with the
    // certificate's own common name.
    EXPECT_EQ(0, leaf->VerifyDistName("ISSUER-OU=Gateways,CN=vpn.example.com"));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED, OpenNamed("rsa1024")->VerifyKeySize(2048));
    EXPECT_EQ(0, OpenNamed("root")->VerifyKeySize(2048));
    long result = -1;
    COpenSSLCertificate empty(result);
    // For the rule checks an object without a certificate gives a bad parameter, not the code for
    // an object that is not initialized.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, empty.VerifyKeyUsage("8"));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, empty.VerifyDistName("CN=a"));
}

}  // namespace
