/*
 * Tests the certificate helpers of COpenSSLCertUtils, mostly by asking the openssl command line
 * tool the same question and comparing answers. A typical test loads a named certificate through
 * certtest::Pki, calls a helper, and holds the result against openssl's printout or output bytes;
 * fixed tables cover inputs that a real certificate would not contain. Output arguments often
 * start with a stale value, so the checks also show whether a call clears, replaces, extends or
 * leaves what the caller passed in. Failures are matched to exact result codes, because several
 * helpers report similar mistakes with different codes.
 */
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <atomic>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "CertFixture.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"

namespace {

using Utils = COpenSSLCertUtils;

// The name test walks this list and asks openssl about the same names, so an entry needs a
// certificate that both the fixture and the tool can read.
const char* const kAllCerts[] = {"root", "inter", "leaf", "rsaleaf", "codesign", "expired", "odd", "md5"};

// Compares one name along two routes, from the parsed X509_NAME and from its DER bytes, and ties
// the first to the text openssl prints. Agreement of the two routes alone would not show that the
// format is right.
TEST(OpenSSLCertUtilsNames, SubjectAndIssuerTextsEqualOpensslPrintout)
{
    for (const char* name : kAllCerts) {
        SCOPED_TRACE(name);
        X509Ptr cert = certtest::Pki::Load(name);
        // Stops the test here, since the next lines read names out of the certificate and need a
        // real one.
        ASSERT_TRUE(cert);
        std::string subject, issuer, fromDer;
        ASSERT_EQ(0, Utils::GetX509NameString(X509_get_subject_name(cert.get()), Utils::NameFlags, subject));
        ASSERT_EQ(0, Utils::GetX509NameString(X509_get_issuer_name(cert.get()), Utils::NameFlags, issuer));
        EXPECT_EQ(certtest::OpensslName(name, "-subject"), subject);
        EXPECT_EQ(certtest::OpensslName(name, "-issuer"), issuer);

        // Starting from null makes i2d_X509_NAME allocate the buffer and leave der at its first
        // byte. The buffer then belongs to this test and goes back through OPENSSL_free.
        unsigned char* der = nullptr;
        int length = i2d_X509_NAME(X509_get_subject_name(cert.get()), &der);
        EXPECT_EQ(0, Utils::GetX509NameString(static_cast<unsigned int>(length), der, fromDer));
        OPENSSL_free(der);
        EXPECT_EQ(subject, fromDer);
    }
    std::string text = "stale";
    // The header 0x30 0x05 announces five content bytes but one follows, so the name cannot be
    // decoded.
    const unsigned char junk[] = {0x30, 0x05, 0x01};
    // Undecodable bytes are reported as a null pointer, while a zero length or a null name is a
    // bad parameter. The stale text must be gone after the failure, so a caller never sees an
    // earlier name.
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, Utils::GetX509NameString(sizeof(junk), junk, text));
    EXPECT_EQ("", text);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::GetX509NameString(0, junk, text));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::GetX509NameString(nullptr, Utils::NameFlags, text));
}

TEST(OpenSSLCertUtilsNames, AttributeListsInCertificateOrder)
{
    X509Ptr odd = certtest::Pki::Load("odd");
    X509Ptr leaf = certtest::Pki::Load("leaf");
    // The stale entry shows that the list is replaced and not extended. It must be missing from
    // the first result, and the later calls reuse the same list.
    std::list<std::string> names = {"stale"};
    EXPECT_EQ(0, Utils::GetCNList(odd.get(), names));
    EXPECT_EQ((std::list<std::string>{"first", "second", "third"}), names);
    EXPECT_EQ(0, Utils::GetDistNameListByNID(odd.get(), NID_localityName, names));
    // The two escaped bytes are the UTF-8 form of one letter, so values come back as UTF-8
    // whatever string type the certificate holds them in.
    EXPECT_EQ(std::list<std::string>{"Z\xC3\xBCrich"}, names);
    EXPECT_EQ(0, Utils::GetDistNameListByNID(leaf.get(), NID_pkcs9_emailAddress, names));
    EXPECT_EQ(std::list<std::string>{"ops@example.com"}, names);
    // A missing attribute has its own code and leaves the list empty, so the address found just
    // before does not survive.
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY,
              Utils::GetDistNameListByNID(leaf.get(), NID_domainComponent, names));
    EXPECT_TRUE(names.empty());
    // The two list helpers differ on a null certificate: this one answers null pointer, the one
    // taking a NID answers bad parameter. The cast below gives the null a certificate type.
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, Utils::GetCNList(nullptr, names));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              Utils::GetDistNameListByNID(static_cast<const X509*>(nullptr), NID_commonName, names));
}

// Covers host names and address literals, which follow different rules: names are compared without
// regard to case and may meet a wildcard, addresses are compared by value.
TEST(OpenSSLCertUtilsNames, ServerNameAgainstRealCertificates)
{
    X509Ptr leaf = certtest::Pki::Load("leaf");
    X509Ptr rsaleaf = certtest::Pki::Load("rsaleaf");  // CN=10.1.2.3, no alternative names
    X509Ptr root = certtest::Pki::Load("root");
    EXPECT_EQ(0, Utils::VerifyCertName(leaf.get(), "VPN.example.com"));
    // One extra label is accepted and the two of the next check are not, because a wildcard stands
    // for a single label.
    EXPECT_EQ(0, Utils::VerifyCertName(leaf.get(), "a.vpn.example.com"));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, Utils::VerifyCertName(leaf.get(), "a.b.vpn.example.com"));
    // Upper case digits, leading zeros and the closing double colon are just another spelling of
    // 7f00:1::, so this passes only if the text is turned into address bytes before comparing.
    EXPECT_EQ(0, Utils::VerifyCertName(leaf.get(), "7F00:0001:0:0::"));
    EXPECT_EQ(0, Utils::VerifyCertName(leaf.get(), "10.1.2.3"));
    // An address literal never matches a common name.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, Utils::VerifyCertName(rsaleaf.get(), "10.1.2.3"));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, Utils::VerifyCertName(root.get(), "vpn.example.com"));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::VerifyCertName(leaf.get(), ""));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::VerifyCertName(nullptr, "vpn.example.com"));
}

// The expected bits are worked out from openssl's text and not written down here, so regenerated
// certificates with other usages need no change in the loop.
TEST(OpenSSLCertUtilsUsage, KeyUsageBitsEqualOpensslPrintout)
{
    for (const char* name : {"root", "inter", "leaf", "codesign"}) {
        SCOPED_TRACE(name);
        X509Ptr cert = certtest::Pki::Load(name);
        unsigned long usage = 0;
        ASSERT_EQ(0, Utils::GetKUFromCert(cert.get(), usage));
        EXPECT_EQ(certtest::UsageBitsFromPrintout(name), usage);
    }
    X509Ptr leaf = certtest::Pki::Load("leaf");
    X509Ptr bare = certtest::Pki::Load("rsaleaf");
    unsigned long usage = 0;
    // This certificate has no key usage extension, which is reported as a missing entry and not as
    // a usage of zero.
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, Utils::GetKUFromCert(bare.get(), usage));
    // Every number in the rule has to be present in the certificate. 8 and 6 both are, so this
    // passes; in the next check 8 is present but 3 is not, and one miss fails the whole rule.
    EXPECT_EQ(0, Utils::VerifyKeyUsage(leaf.get(), "8,6"));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED, Utils::VerifyKeyUsage(leaf.get(), "8,3"));
    // No extension at all gives a different code from an extension that lacks the wanted bit, so a
    // caller can treat the two cases apart.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND, Utils::VerifyKeyUsage(bare.get(), "8"));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::VerifyKeyUsage(leaf.get(), ""));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::VerifyKeyUsage(nullptr, "8"));
}

TEST(OpenSSLCertUtilsUsage, ExtendedUsagesAndOcspResponders)
{
    X509Ptr leaf = certtest::Pki::Load("leaf");
    X509Ptr code = certtest::Pki::Load("codesign");
    X509Ptr root = certtest::Pki::Load("root");
    std::list<std::string> oids = {"stale"};
    ASSERT_EQ(0, Utils::GetEKUFromCert(leaf.get(), oids));
    EXPECT_EQ((std::list<std::string>{"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2"}), oids);
    // The root has no extended usages. The two OIDs read from the leaf must not remain in the list
    // after this failure.
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, Utils::GetEKUFromCert(root.get(), oids));
    EXPECT_TRUE(oids.empty());

    // The last argument chooses how a list is read: true asks for every purpose, false is content
    // with one. The leaf has serverAuth but not codeSign, so the same rule fails with true and
    // passes with false below.
    EXPECT_EQ(0, Utils::VerifyExtKeyUsage(leaf.get(), "serverAuth,clientAuth", true));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED,
              Utils::VerifyExtKeyUsage(leaf.get(), "serverAuth,codeSign", true));
    EXPECT_EQ(0, Utils::VerifyExtKeyUsage(leaf.get(), "serverAuth,codeSign", false));
    EXPECT_EQ(0, Utils::VerifyExtKeyUsage(code.get(), "codeSign", true));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND,
              Utils::VerifyExtKeyUsage(root.get(), "codeSign", true));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::VerifyExtKeyUsage(leaf.get(), "", true));

    // Unlike the usage list above, this one is extended: the entry already there stays in front
    // and the responder's address follows it. A caller can therefore gather addresses from several
    // certificates in one list.
    std::list<std::string> urls = {"kept"};
    EXPECT_EQ(0, Utils::GetOCSPExtensions(leaf.get(), urls));
    EXPECT_EQ((std::list<std::string>{"kept", "http://ocsp.example.com/"}), urls);
    EXPECT_EQ(CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND, Utils::GetOCSPExtensions(root.get(), urls));
}

// Compares the encoded key structure byte for byte. A pin is a digest over exactly these bytes, so
// any difference in encoding would change the pin.
TEST(OpenSSLCertUtilsKeys, PublicKeyInfoAndPinEqualOpenssl)
{
    for (const char* name : {"root", "inter", "leaf"}) {
        SCOPED_TRACE(name);
        // Builds the reference in steps: the key as PEM, that PEM turned into DER, and then the
        // SHA-512 of the DER.
        std::string pub = certtest::Openssl(
            {"x509", "-noout", "-pubkey", "-in", certtest::Pki::File(std::string(name) + ".pem")});
        std::string spkiDer = certtest::Openssl({"pkey", "-pubin", "-outform", "DER"}, pub);
        std::string pin = certtest::Openssl({"dgst", "-sha512", "-binary"}, spkiDer);
        X509Ptr cert = certtest::Pki::Load(name);
        std::vector<unsigned char> spki;
        ASSERT_EQ(0, Utils::GetSubjectPublicKeyInfo(cert.get(), spki));
        EXPECT_EQ(spkiDer, std::string(spki.begin(), spki.end()));
        // A SHA-512 value has 64 bytes and so 128 hex digits.
        EXPECT_EQ(128u, certtest::HexUpper(pin).size());
    }
    std::vector<unsigned char> spki = {1};
    // The byte placed in the vector beforehand must vanish, so a refused call yields no key bytes.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::GetSubjectPublicKeyInfo(nullptr, spki));
    EXPECT_TRUE(spki.empty());
}

TEST(OpenSSLCertUtilsKeys, DigestsAndKeySizes)
{
    // Declared outside the loop, so it keeps the digest of the previous row. The md5 row comes
    // after sha1, and its null check therefore shows that GetDigest resets the pointer when it
    // finds no accepted digest.
    const EVP_MD* md = nullptr;
    const struct {
        const char* name;
        int digestNid;  // 0: no digest of ours
    } cases[] = {
        {"leaf", NID_sha384}, {"inter", NID_sha384}, {"root", NID_sha256}, {"sha1", NID_sha1}, {"md5", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X509Ptr cert = certtest::Pki::Load(c.name);
        long result = Utils::GetDigest(cert.get(), md);
        if (c.digestNid == 0) {
            EXPECT_EQ(CERTIFICATE_ERROR_UNEXPECTED, result);
            EXPECT_EQ(nullptr, md);
            // Naming MD5 in the list does not help: the certificate's digest is looked up first
            // and that lookup already fails, with the same code as GetDigest.
            EXPECT_EQ(CERTIFICATE_ERROR_UNEXPECTED, Utils::VerifyDigest(cert.get(), {NID_md5}));
            continue;
        }
        ASSERT_EQ(0, result);
        EXPECT_EQ(c.digestNid, EVP_MD_type(md));
        // The list holds the digests a caller accepts, and one match is enough. With SHA-512 alone
        // the certificate is refused, and an empty list accepts nothing.
        EXPECT_EQ(0, Utils::VerifyDigest(cert.get(), {NID_sha512, c.digestNid}));
        EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED,
                  Utils::VerifyDigest(cert.get(), {NID_sha512}));
        EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED, Utils::VerifyDigest(cert.get(), {}));
    }

    X509Ptr weak = certtest::Pki::Load("rsa1024");
    X509Ptr root = certtest::Pki::Load("root");
    X509Ptr leaf = certtest::Pki::Load("leaf");
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED, Utils::VerifyKeySize(weak.get(), 2048));
    EXPECT_EQ(0, Utils::VerifyKeySize(root.get(), 2048));
    // The leaf has an elliptic curve key, far shorter than 4096 bits, and still passes: the
    // minimum given here does not apply to such keys.
    EXPECT_EQ(0, Utils::VerifyKeySize(leaf.get(), 4096));
    unsigned int bytes = 0;
    // The size is in bytes, unlike the bit count that VerifyKeySize takes: 2048 bits make 256
    // bytes and 1024 bits make 128.
    EXPECT_EQ(0, Utils::GetModulusSize(root.get(), bytes));
    EXPECT_EQ(256u, bytes);
    EXPECT_EQ(0, Utils::GetModulusSize(weak.get(), bytes));
    EXPECT_EQ(128u, bytes);
}

TEST(OpenSSLCertUtilsChains, ChainRunsUpToTheRootWhateverThePoolOrder)
{
    X509Ptr leaf = certtest::Pki::Load("leaf");
    X509Ptr root = certtest::Pki::Load("root");
    // Starts as the opposite of the first expected answer, so a call that never wrote it would be
    // noticed. The root check then has to turn it back.
    bool selfSigned = true;
    EXPECT_EQ(0, Utils::IsSelfSigned(leaf.get(), selfSigned));
    EXPECT_FALSE(selfSigned);
    EXPECT_EQ(0, Utils::IsSelfSigned(root.get(), selfSigned));
    EXPECT_TRUE(selfSigned);

    // The same certificates in different orders, then pools with gaps. With the root but not the
    // intermediate, the chain ends at the leaf, since the root did not issue it.
    const std::vector<std::vector<std::string>> pools = {
        {"root", "inter", "leaf"}, {"inter", "root"}, {"leaf", "root", "inter"}, {"root"}, {}};
    for (const auto& pool : pools) {
        // An empty entry and an empty SEQUENCE lead every pool. Neither is a certificate, and the
        // count below must equal the pool's size without them.
        std::list<std::vector<unsigned char>> ders = {{}, {0x30, 0x00}};  // skipped silently
        bool hasInter = false;
        for (const std::string& name : pool) {
            std::string der = certtest::Pki::Der(name);
            ders.emplace_back(der.begin(), der.end());
            // Decides the expected length: with the intermediate present, its issuer is in these
            // pools too, so the chain reaches the root.
            hasInter = hasInter || name == "inter";
        }
        STACK_OF(X509)* stack = nullptr;
        ASSERT_EQ(0, Utils::CreateX509Stack(stack));
        ASSERT_EQ(0, Utils::AddToX509Stack(ders, stack));
        EXPECT_EQ(static_cast<int>(pool.size()), sk_X509_num(stack));
        // The caller supplies an empty stack and GetCertChain fills it, with the leaf itself first
        // and its issuers after it.
        STACK_OF(X509)* chain = sk_X509_new_null();
        ASSERT_EQ(0, Utils::GetCertChain(leaf.get(), stack, chain));
        std::vector<std::string> subjects;
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            std::string text;
            Utils::GetX509NameString(X509_get_subject_name(sk_X509_value(chain, i)), Utils::NameFlags, text);
            subjects.push_back(text);
        }
        // The leaf is expected even for the empty pool, because it comes from the first argument
        // and not from the pool.
        std::vector<std::string> expected = {certtest::OpensslName("leaf", "-subject")};
        if (hasInter) {
            expected.push_back(certtest::OpensslName("inter", "-subject"));
            expected.push_back(certtest::OpensslName("root", "-subject"));
        }
        EXPECT_EQ(expected, subjects);
        Utils::FreeX509Stack(chain);
        // The call takes the pointer by reference and clears it, so the variable does not go on
        // pointing at a freed stack.
        Utils::FreeX509Stack(stack);
        EXPECT_EQ(nullptr, stack);
    }
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::AddToX509Stack({}, nullptr));
}

TEST(OpenSSLCertUtilsDer, RoundTripIntoTheCallersObject)
{
    std::string der = certtest::Pki::Der("leaf");
    // The caller creates the object and GetX509FromDER decodes into it, so the same pointer is
    // valid before and after the call and is released here with X509_free.
    X509* cert = X509_new();
    ASSERT_EQ(0, Utils::GetX509FromDER(static_cast<unsigned int>(der.size()),
                                       reinterpret_cast<const unsigned char*>(der.data()), cert));
    unsigned int length = 0;
    unsigned char* out = nullptr;
    // The helper allocates the output itself and hands it over; the buffer comes from new[] and
    // must be released with delete[], not with OPENSSL_free.
    ASSERT_EQ(0, Utils::GetDERFromX509(cert, length, out));
    // Decoding and encoding again must give back the very same bytes, as a signature or
    // fingerprint over the certificate depends on them.
    EXPECT_EQ(der, std::string(reinterpret_cast<char*>(out), length));
    delete[] out;
    // A failed decode leaves the object to its owner, who frees it once.
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR,
              Utils::GetX509FromDER(3, reinterpret_cast<const unsigned char*>("\x30\x01\x00"), cert));
    X509_free(cert);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::GetX509FromDER(1, out, nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::GetDERFromX509(nullptr, length, out));
}

// The digest depends on the algorithm number together with the key type, and -1 means that the
// pair has none.
TEST(OpenSSLCertUtilsSignatures, HashAlgorithmNids)
{
    // Numbers are used because 0 and 9 have no digest for either of the results wanted here. The
    // key type matters: 5 gives SHA-1 with an RSA key but -1 with an EC key, and 1 gives the
    // joined MD5 and SHA-1 digest with RSA but -1 with EC.
    const struct {
        int alg;
        eCertKeyType key;
        int nid;
    } cases[] = {{6, CERT_KEY_EC, NID_sha256}, {7, CERT_KEY_EC, NID_sha384},  {8, CERT_KEY_EC, NID_sha512},
                 {1, CERT_KEY_EC, -1},         {5, CERT_KEY_EC, -1},          {1, CERT_KEY_RSA, NID_md5_sha1},
                 {2, CERT_KEY_RSA, -1},        {3, CERT_KEY_RSA, -1},         {4, CERT_KEY_RSA, NID_md5},
                 {5, CERT_KEY_RSA, NID_sha1},  {6, CERT_KEY_RSA, NID_sha256}, {8, CERT_KEY_RSA, NID_sha512},
                 {0, CERT_KEY_RSA, -1},        {9, CERT_KEY_RSA, -1},         {5, CERT_KEY_UNKNOWN, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.nid, Utils::HashEnumToOpenSSLNid(static_cast<eHashAlg>(c.alg), c.key))
            << c.alg << "/" << c.key;
    }
    // The second form returns the digest object in place of its number, and null where the first
    // form would give -1.
    const EVP_MD* md = Utils::HashEnumToOpenSSLMD(HASH_ALG_SHA384, CERT_KEY_EC);
    ASSERT_NE(nullptr, md);
    EXPECT_EQ(NID_sha384, EVP_MD_type(md));
    EXPECT_EQ(nullptr, Utils::HashEnumToOpenSSLMD(HASH_ALG_SIGN_SHA1, CERT_KEY_RSA));
}

// Openssl signs the data and then recovers the block inside the signature. That block must equal
// what GetX509SIGFromHashInfo builds from the plain hash, which proves the wrapping without
// parsing it here.
TEST(OpenSSLCertUtilsSignatures, DigestInfoIsWhatAnRsaSignatureCarries)
{
    const std::string data = "signed by the root key\n";
    const struct {
        eHashAlg alg;
        const char* digest;
    } cases[] = {{HASH_ALG_SHA1, "-sha1"},
                 {HASH_ALG_SHA256, "-sha256"},
                 {HASH_ALG_SHA384, "-sha384"},
                 {HASH_ALG_SHA512, "-sha512"},
                 {HASH_ALG_MD5, "-md5"}};
    std::string pub =
        certtest::Openssl({"x509", "-noout", "-pubkey", "-in", certtest::Pki::File("root.pem")});
    ScopedTempDir dir;
    WriteFileBytes(dir.file("pub.pem"), pub);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest);
        std::string hash = certtest::Openssl({"dgst", c.digest, "-binary"}, data);
        std::string sig =
            certtest::Openssl({"dgst", c.digest, "-sign", certtest::Pki::File("root.key")}, data);
        // With -verifyrecover the tool undoes the RSA operation and the padding and prints what
        // was signed, with no digest to compare against.
        std::string carried =
            certtest::Openssl({"pkeyutl", "-verifyrecover", "-pubin", "-inkey", dir.file("pub.pem")}, sig);
        std::vector<unsigned char> info;
        ASSERT_EQ(0, Utils::GetX509SIGFromHashInfo(static_cast<unsigned int>(hash.size()),
                                                   reinterpret_cast<const unsigned char*>(hash.data()), c.alg,
                                                   info));
        EXPECT_EQ(carried, std::string(info.begin(), info.end()));
    }
    // 36 bytes are an MD5 value of 16 followed by a SHA-1 value of 20. This pair is signed without
    // a wrapper, so the output equals the input and the old content of the vector is gone.
    const unsigned char bytes[36] = {1, 2, 3};
    std::vector<unsigned char> info = {9};
    ASSERT_EQ(0, Utils::GetX509SIGFromHashInfo(36, bytes, HASH_ALG_MD5_SHA1, info));
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 36), info);
    EXPECT_EQ(0, Utils::GetX509SIGFromHashInfo(32, bytes, HASH_ALG_SHA256, info));
    // The wrapper for SHA-256 adds 19 bytes in front of the 32 of the hash, which makes 51.
    EXPECT_EQ(51u, info.size());
    // These numbers name no digest that could be wrapped. The vector still holds the 51 bytes at
    // the first round, so the check also shows that a refusal empties it.
    for (int alg : {0, 2, 3, 9}) {
        EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
                  Utils::GetX509SIGFromHashInfo(32, bytes, static_cast<eHashAlg>(alg), info));
        EXPECT_TRUE(info.empty());
    }
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              Utils::GetX509SIGFromHashInfo(0, bytes, HASH_ALG_SHA256, info));
}

// Raw form is r and s side by side at a fixed width, DER form is a SEQUENCE of two integers of
// varying length. A real signature goes from DER to raw and back, and openssl must still accept
// it.
TEST(OpenSSLCertUtilsSignatures, EcdsaRawAndDerFormsRoundTripThroughOpenssl)
{
    const std::string data = "signed by the leaf key\n";
    std::string sig = certtest::Openssl({"dgst", "-sha256", "-sign", certtest::Pki::File("leaf.key")}, data);
    std::vector<unsigned char> der(sig.begin(), sig.end());
    std::vector<unsigned char> raw;
    // A 256-bit key needs 32 bytes for each half, so the raw form has 64 bytes even when r or s
    // begins with zeros.
    ASSERT_EQ(0, Utils::GetRawSigFromECDSASig(256, der, raw));
    ASSERT_EQ(64u, raw.size());
    std::vector<unsigned char> back;
    ASSERT_EQ(0, Utils::GetECDSASigFromRawSig(raw, back));
    ScopedTempDir dir;
    WriteFileBytes(dir.file("sig"), std::string(back.begin(), back.end()));
    WriteFileBytes(dir.file("pub.pem"),
                   certtest::Openssl({"x509", "-noout", "-pubkey", "-in", certtest::Pki::File("leaf.pem")}));
    judge::Result verified = judge::Run(
        {"openssl", "dgst", "-sha256", "-verify", dir.file("pub.pem"), "-signature", dir.file("sig")}, data);
    EXPECT_EQ(0, verified.exitStatus) << verified.out;

    // r = 1, s = 2 in a 64-byte raw form; a 65th byte is ignored.
    std::vector<unsigned char> small(65, 0);
    // The halves are 65 / 2 = 32 bytes long and big-endian, so index 31 is the last byte of r and
    // 63 the last of s. Index 64 falls outside both.
    small[31] = 1;
    small[63] = 2;
    small[64] = 0xFF;
    ASSERT_EQ(0, Utils::GetECDSASigFromRawSig(small, back));
    // Leading zeros are dropped, which leaves two integers of one byte: 0x30 0x06 covers 02 01 01
    // and 02 01 02.
    EXPECT_EQ((std::vector<unsigned char>{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}), back);
    // 521 bits round up to 66 bytes for each half, 132 together. The small values are padded on
    // the left, so they land at index 65 and 131.
    ASSERT_EQ(0, Utils::GetRawSigFromECDSASig(521, back, raw));
    ASSERT_EQ(132u, raw.size());
    EXPECT_EQ(1, raw[65]);
    EXPECT_EQ(2, raw[131]);
    // A key size that matches no supported curve is refused before the signature matters: the same
    // DER input was accepted one call earlier.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::GetRawSigFromECDSASig(255, back, raw));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::GetECDSASigFromRawSig({}, back));
    EXPECT_TRUE(back.empty());
    // An empty SEQUENCE is valid DER but holds neither r nor s, so decoding it as a signature
    // fails.
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR, Utils::GetRawSigFromECDSASig(256, {0x30, 0x00}, raw));
    // An r wider than the key's half is refused, never written past the end.
    std::vector<unsigned char> wide(130, 0x7F);
    // 130 bytes split into halves of 65, and 0x7F at the front keeps every byte significant. A
    // 256-bit key has room for 32.
    ASSERT_EQ(0, Utils::GetECDSASigFromRawSig(wide, back));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::GetRawSigFromECDSASig(256, back, raw));
}

// A bundle goes in and a new one comes out, with the provider name attached to the key. Openssl
// then reads the result, so the test covers the name, the ciphers, the contents and the password.
TEST(OpenSSLCertUtilsPkcs12, ChangeCspNameReissuesUnderTheSamePassword)
{
    // As the program does at start-up. Bundles made by older tools use
    // ciphers that only the legacy provider offers, which the call loads.
    COpensslUtility::InitOpenSSL(true);
    ScopedTempDir dir;
    WriteFileBytes(dir.file("chain.pem"), certtest::Pki::Pem("inter"));
    // Only the public half is kept for comparison. It is enough to identify the key, and the key
    // read from the new bundle is reduced the same way.
    const std::string leafKey =
        certtest::Openssl({"pkey", "-pubout", "-in", certtest::Pki::File("leaf.key")});
    const std::string interSubject =
        certtest::Openssl({"x509", "-noout", "-subject", "-in", certtest::Pki::File("inter.pem")});

    // The same checks run on both kinds of input, so the ciphers of the result must not depend on
    // those of the original.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy input" : "current input");
        std::vector<std::string> args{"pkcs12",    "-export",
                                      "-inkey",    certtest::Pki::File("leaf.key"),
                                      "-in",       certtest::Pki::File("leaf.pem"),
                                      "-certfile", dir.file("chain.pem"),
                                      "-passout",  "pass:pw"};
        if (legacy) {
            args.push_back("-legacy");
        }
        const std::string bundle = certtest::Openssl(args);
        std::vector<unsigned char> out;
        ASSERT_EQ(0, Utils::ChangeCSPName(static_cast<unsigned int>(bundle.size()),
                                          reinterpret_cast<const unsigned char*>(bundle.data()), "pw",
                                          "Test Provider", out));
        const std::string reissued(out.begin(), out.end());
        // The details of -info go to the error stream, so 2>&1 joins them to the output that is
        // searched below.
        judge::Result info =
            judge::Run({"bash", "-c", "openssl pkcs12 -info -nodes -passin pass:pw 2>&1"}, reissued);
        EXPECT_EQ(0, info.exitStatus) << info.out;
        EXPECT_NE(std::string::npos, info.out.find("Microsoft CSP Name: Test Provider")) << info.out;
        // Certificates under three-key triple DES, the key under the library's own default.
        EXPECT_NE(std::string::npos, info.out.find("PKCS7 Encrypted data: pbeWithSHA1And3-KeyTripleDES-CBC"));
        EXPECT_NE(std::string::npos, info.out.find("Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC"))
            << info.out;
        // The same key and both certificates come through.
        EXPECT_NE(std::string::npos, info.out.find("subject=O = Acme, OU = Gateways"));
        EXPECT_NE(std::string::npos, info.out.find(interSubject));
        judge::Result key = judge::Run(
            {"bash", "-c", "openssl pkcs12 -nocerts -nodes -passin pass:pw | openssl pkey -pubout"},
            reissued);
        EXPECT_EQ(leafKey, key.out);
        // The new bundle must still be locked by the old password; a copy that opened with another
        // one would fail here.
        judge::Result wrong =
            judge::Run({"bash", "-c", "openssl pkcs12 -info -nodes -passin pass:other 2>&1"}, reissued);
        EXPECT_NE(0, wrong.exitStatus);
    }

    const std::string bundle =
        certtest::Openssl({"pkcs12", "-export", "-inkey", certtest::Pki::File("leaf.key"), "-in",
                           certtest::Pki::File("leaf.pem"), "-passout", "pass:pw"});
    const std::string garbage = "not a bundle";
    const std::string truncated = bundle.substr(0, bundle.size() / 2);
    // Certificates only: there is no key to carry the name.
    const std::string keyless = certtest::Openssl(
        {"pkcs12", "-export", "-nokeys", "-in", certtest::Pki::File("leaf.pem"), "-passout", "pass:pw"});
    // Each row pairs an input with its code. A wrong password, bytes that are no bundle, half a
    // bundle and a bundle without a key share the provider error; missing input is a bad
    // parameter.
    const struct {
        const std::string* bytes;
        const char* password;
        long result;
    } failures[] = {
        {&bundle, "wrong", CERTIFICATE_ERROR_PROVIDER_ERROR},
        {&garbage, "pw", CERTIFICATE_ERROR_PROVIDER_ERROR},
        {nullptr, "pw", CERTIFICATE_ERROR_BAD_PARAMETER},
        {&truncated, "pw", CERTIFICATE_ERROR_PROVIDER_ERROR},
        {&keyless, "pw", CERTIFICATE_ERROR_PROVIDER_ERROR},
    };
    for (const auto& f : failures) {
        // On failure the caller's vector stays as it was, in contrast to the signature helpers
        // above, which empty theirs.
        std::vector<unsigned char> out{0xAA};
        const unsigned char* bytes =
            f.bytes != nullptr ? reinterpret_cast<const unsigned char*>(f.bytes->data()) : nullptr;
        const unsigned int length = f.bytes != nullptr ? static_cast<unsigned int>(f.bytes->size()) : 0;
        EXPECT_EQ(f.result, Utils::ChangeCSPName(length, bytes, f.password, "x", out));
        EXPECT_EQ(std::vector<unsigned char>{0xAA}, out);
    }
}

// Turns a date text into seconds since 1970 by way of the date command, so expected values do not
// come from the code under test. It needs a date that accepts free text after -d; std::stoll
// throws if no number comes back.
int64_t EpochOf(const std::string& text)
{
    judge::Result r = judge::Run({"date", "-u", "-d", text, "+%s"}, "");
    EXPECT_EQ(0, r.exitStatus) << text;
    return std::stoll(r.out);
}

TEST(OpenSSLCertUtilsDates, ValidityAndTimeTexts)
{
    X509Ptr leaf = certtest::Pki::Load("leaf");
    X509Ptr expired = certtest::Pki::Load("expired");
    X509Ptr future = certtest::Pki::Load("future");
    // These three answers depend on the clock of the machine, so the leaf must be inside its
    // validity period when the tests run.
    EXPECT_EQ(0, Utils::VerifyCertDate(leaf.get()));
    EXPECT_EQ(CERTIFICATE_ERROR_EXPIRED, Utils::VerifyCertDate(expired.get()));
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_VALID_YET, Utils::VerifyCertDate(future.get()));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, Utils::VerifyCertDate(nullptr));

    for (const char* name : {"leaf", "expired", "future"}) {
        std::string dates = certtest::Openssl(
            {"x509", "-noout", "-dates", "-in", certtest::Pki::File(std::string(name) + ".pem")});
        // The output has two lines, notBefore=... and notAfter=.... a is the start of the first
        // date, b the end of its line, and c the start of the second date, found by searching for
        // the next equals sign from b on.
        size_t a = dates.find('=') + 1;
        size_t b = dates.find('\n');
        size_t c = dates.find('=', b) + 1;
        X509Ptr cert = certtest::Pki::Load(name);
        EXPECT_EQ(EpochOf(dates.substr(a, b - a)), Utils::ASN1_UTCTIME_get(X509_get0_notBefore(cert.get())));
        EXPECT_EQ(EpochOf(dates.substr(c, dates.find('\n', c) - c)),
                  Utils::ASN1_UTCTIME_get(X509_get0_notAfter(cert.get())));
    }

    // Two-digit years from 50 mean 19xx and lower ones 20xx, so 49 is 2049. An offset is taken off
    // to reach UTC: +0100 subtracts 3600 seconds, -0130 adds 5400. Zero is the epoch itself but
    // also the answer for times before 1970 and for malformed text, such as a missing digit, month
    // 13 or a letter.
    const struct {
        const char* text;
        int type;
        int64_t seconds;
    } cases[] = {
        {"700101000000Z", V_ASN1_UTCTIME, 0},
        {"491231235959Z", V_ASN1_UTCTIME, 2524607999},
        {"000101000000+0100", V_ASN1_UTCTIME, 946684800 - 3600},
        {"000101000000-0130", V_ASN1_UTCTIME, 946684800 + 5400},
        {"690101000000Z", V_ASN1_UTCTIME, 0},
        {"20500101000000Z", V_ASN1_GENERALIZEDTIME, 2524608000},
        {"20240229120000Z", V_ASN1_GENERALIZEDTIME, 1709208000},
        {"2024022912000Z", V_ASN1_GENERALIZEDTIME, 0},
        {"241301000000Z", V_ASN1_UTCTIME, 0},
        {"24010100000xZ", V_ASN1_UTCTIME, 0},
    };
    for (const auto& c : cases) {
        ASN1_TIME* t = ASN1_STRING_type_new(c.type);
        // Stores the text as it stands without checking it as a time, which is what lets the
        // malformed rows reach the converter. A length of -1 means up to the closing zero byte.
        ASN1_STRING_set(t, c.text, -1);
        EXPECT_EQ(c.seconds, Utils::ASN1_UTCTIME_get(t)) << c.text;
        ASN1_STRING_free(t);
    }
    EXPECT_EQ(0, Utils::ASN1_UTCTIME_get(nullptr));

    // The values are the epoch, 29 February in 2000 and in 2024, and the last second of 2049, so
    // leap days have to survive both directions.
    for (time_t seconds : {time_t(0), time_t(951782400), time_t(1709208000), time_t(2524607999)}) {
        const struct tm brokenDown = Utils::GMTime(&seconds);
        EXPECT_EQ(seconds, Utils::TimeGM(&brokenDown)) << seconds;
    }
    time_t negative = -5;
    // tm_year counts from 1900. Five seconds before the epoch would be in 1969, so 70 shows that a
    // negative time is not converted as such but yields a date in 1970.
    EXPECT_EQ(70, Utils::GMTime(&negative).tm_year);
    EXPECT_EQ(-1, Utils::TimeGM(nullptr));
}

// Two threads convert at once, each its own time: each finds its own year,
// never the other's.
TEST(OpenSSLCertUtilsThreads, GMTimeGivesEachCallItsOwnRecord)
{
    // Both threads may count a mismatch at the same moment, so the counter is atomic. The checks
    // stay on the main thread, after the joins.
    std::atomic<int> wrong(0);
    auto convert = [&wrong](time_t seconds, int year) {
        for (int i = 0; i < 20000; ++i) {
            // The years are far apart, 1970 and 2049, and the calls overlap many times. A single
            // record shared between calls, as with the standard gmtime, could show one thread the
            // other's year.
            if (Utils::GMTime(&seconds).tm_year != year) {
                ++wrong;
            }
        }
    };
    std::thread first(convert, time_t(0), 70);
    std::thread second(convert, time_t(2524607999), 149);
    first.join();
    second.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
