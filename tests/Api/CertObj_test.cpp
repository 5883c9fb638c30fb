/*
 * Checks the certificate wrapper CertObj from outside: its signature and thumbprint are compared
 * with what the openssl command says about the same files, and its validity answers with
 * certificates built in memory. KeyedCert and CertValidBetween make the certificates and keep
 * ownership through a unique_ptr, while CertObj gets the raw pointer, so the owner has to outlive
 * the object under test. Further tests cover an object with no certificate and the helper that
 * CertObj instances share across the process, where the order of setting the root, making objects
 * and dropping the helper matters.
 */
#include "Api/CertObj.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/TLV/CertificateInfoTlv.h"
#include "Common/Utility/StoragePath.h"
#include "CommonCrypt/Certificates/CertFixture.h"
#include "CommonCrypt/Certificates/CertHelper.h"
#include "CommonCrypt/Certificates/FileCertificate.h"
#include "include/ResultCodes.h"
#include "support/ExternalTool.h"
#include "support/Namespace.h"
#include "support/ScopedTempDir.h"

namespace {

// A non-zero exit is recorded as a test failure but does not stop the test, since the fatal ASSERT
// macros cannot be used in a function that returns a value. The caller goes on with whatever
// output there was.
std::string RunOpenssl(const std::vector<std::string>& args, const std::string& input = "")
{
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    judge::Result r = judge::Run(argv, input);
    EXPECT_EQ(0, r.exitStatus);
    return r.out;
}

// The caller owns the returned X509 and must free it; text that does not parse gives null. The BIO
// reads pem in place without copying, so it is freed before the string can go away.
X509* LoadPem(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

// A self-signed RSA certificate and its key (RSA, so the signature is the
// DER form openssl dgst reads), made by the openssl command.
struct KeyedCert {
    // Declared before cert, so it is destroyed after it: the files are still there while the
    // certificate object is being destroyed.
    ScopedTempDir dir;
    std::unique_ptr<CCertificate> cert;

    KeyedCert()
    {
        // With -nodes the key file is written unencrypted, so neither openssl nor the code under
        // test needs a passphrase.
        RunOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.file("k.pem"), "-out",
                    dir.file("c.pem"), "-subj", "/CN=signer", "-days", "30"});
        X509* x509 = LoadPem(ReadFileBytes(dir.file("c.pem")));
        // Starts at a failure value, so a constructor that forgot to set it would be caught by the
        // check for 0 below.
        long result = -1;
        cert.reset(new CFileCertificate(result, CERT_STORE_PEM_FILE_USER, x509, dir.file("c.pem"),
                                        dir.file("k.pem")));
        // Only the local reference is given up here. The tests go on using cert, so they rely on
        // it holding its own.
        X509_free(x509);
        EXPECT_EQ(0, result);
    }
};

// A certificate valid from now + fromSeconds to now + toSeconds, signed by a
// throw-away key: the validity edges need times to the second.
std::unique_ptr<CCertificate> CertValidBetween(long fromSeconds, long toSeconds)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x509 = X509_new();
    // The encoded version counts from zero, so 2 means an X.509 v3 certificate.
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 7);
    // Both edges are computed from this one reading; two separate readings could fall on different
    // seconds and shift the length of the period.
    time_t now = time(nullptr);
    X509_time_adj_ex(X509_getm_notBefore(x509), 0, fromSeconds, &now);
    X509_time_adj_ex(X509_getm_notAfter(x509), 0, toSeconds, &now);
    X509_NAME* name = X509_get_subject_name(x509);
    // The first -1 takes the length from the terminating null, the second appends the entry at the
    // end, and 0 starts a new name component.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("edge"), -1,
                               -1, 0);
    X509_set_issuer_name(x509, name);
    X509_set_pubkey(x509, key);
    // Signing comes last because the signature covers the fields set above; a change after it
    // would invalidate the signature.
    X509_sign(x509, key, EVP_sha256());
    long result = -1;
    // No certificate or key path is given, so this object serves the validity checks and not
    // signing.
    std::unique_ptr<CCertificate> cert(new CFileCertificate(result, CERT_STORE_PEM_FILE_USER, x509));
    EXPECT_EQ(0, result);
    X509_free(x509);
    EVP_PKEY_free(key);
    return cert;
}

TEST(CertObjTest, SignatureFitsExactlyAndOpensslVerifiesIt)
{
    KeyedCert made;
    const std::string data = "multi-certificate challenge 0123456789";
    std::vector<unsigned char> bytes(data.begin(), data.end());
    std::string pub = RunOpenssl({"pkey", "-in", made.dir.file("k.pem"), "-pubout"});
    ASSERT_TRUE(WriteFileBytes(made.dir.file("pub.pem"), pub));
    ASSERT_TRUE(WriteFileBytes(made.dir.file("data"), data));
    // A 2048-bit RSA signature has 256 bytes, so the buffer starts empty, too short and too long.
    // In the last case 3840 bytes of 0xAA would be left behind if the vector were not cut to size,
    // and openssl would reject the file.
    for (size_t before : {size_t(0), size_t(5), size_t(4096)}) {
        // Three objects in turn receive the same pointer, which made still owns, so the test
        // relies on CertObj not freeing it.
        CertObj obj(made.cert.get(), CertType_Client, false);
        std::vector<unsigned char> signature(before, 0xAA);
        ASSERT_EQ(0, obj.HashAndSignData(bytes, signature, HASH_ALG_SHA256)) << before;
        // Built from iterators, so zero bytes inside the signature do not cut it short.
        ASSERT_TRUE(WriteFileBytes(made.dir.file("sig"), std::string(signature.begin(), signature.end())));
        judge::Result r = judge::Run({"openssl", "dgst", "-sha256", "-verify", made.dir.file("pub.pem"),
                                      "-signature", made.dir.file("sig"), made.dir.file("data")},
                                     "");
        EXPECT_EQ(0, r.exitStatus) << before << " " << r.out;
    }
    // The cast selects the constructor that takes a certificate pointer; other tests here use the
    // one that takes a thumbprint string.
    CertObj empty(static_cast<CCertificate*>(nullptr), CertType_Client, false);
    std::vector<unsigned char> signature;
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, empty.HashAndSignData(bytes, signature, HASH_ALG_SHA256));
}

TEST(CertObjTest, ThumbprintIsOpensslSha1FingerprintInUpperHex)
{
    KeyedCert made;
    CertObj obj(made.cert.get(), CertType_Client, false);
    std::string out = RunOpenssl({"x509", "-in", made.dir.file("c.pem"), "-noout", "-fingerprint", "-sha1"});
    std::string expected;
    // The command prints a label, an equals sign and colon-separated hex, so AB:CD becomes ABCD.
    // Without an equals sign, npos + 1 wraps to 0, the whole text is kept and the comparison
    // fails.
    for (char c : out.substr(out.find('=') + 1)) {
        if (c != ':' && c != '\n') {
            expected += c;
        }
    }
    EXPECT_EQ(expected, obj.getCertThumbprint());
    // SHA-1 gives 20 bytes, two hex digits for each.
    EXPECT_EQ(40u, obj.getCertThumbprint().size());
    // Equal addresses show that the getter returns a reference to one stored string and not a new
    // string per call.
    EXPECT_EQ(&obj.getCertThumbprint(), &obj.getCertThumbprint());
}

TEST(CertObjTest, ValidityEdges)
{
    // Offsets are in seconds from now. The extra 60 seconds in the rows expecting 3 and 2 days
    // absorb the time between making the certificate and asking; without them the count could
    // already have dropped by one. A certificate that ended a minute ago gives -1, not 0, which
    // keeps it apart from one that ends later today. Error 402 belongs to the ended period and 403
    // to the one not begun, and only the first makes the certificate invalid.
    struct Case {
        long from, to;
        long days;
        long error;
        bool valid;
    } cases[] = {
        {-3600, 23 * 3600, 0, 0, true},  // 23 hours left: no whole day, still valid
        {-3600, 3 * 86400 + 60, 3, 0, true},
        {-86400, -60, -1, 402, false},
        {3600, 2 * 86400 + 60, 2, 403, true},  // not yet valid, yet days count from now
    };
    for (const Case& c : cases) {
        std::unique_ptr<CCertificate> cert = CertValidBetween(c.from, c.to);
        CertObj obj(cert.get(), CertType_Client, false);
        EXPECT_EQ(c.days, obj.getDaysUntilExpired()) << c.to;
        EXPECT_EQ(c.error, obj.getCertificateError()) << c.to;
        EXPECT_EQ(c.valid, obj.isCertificateValid()) << c.to;
    }
}

TEST(CertObjTest, WithoutCertificateAnswersEmpty)
{
    CertObj obj(static_cast<CCertificate*>(nullptr), CertType_Client, false);
    EXPECT_EQ("", obj.getCertThumbprint());
    EXPECT_EQ("", obj.toString());
    EXPECT_EQ(0u, obj.GetStoreType());
    EXPECT_FALSE(obj.isCertificateValid());
    CCertificateInfoTlv info;
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_INITIALIZED, obj.GetCertificateInfo(info, false));
    // Starts true, so the false expected below proves that the call wrote its answer, even though
    // there is no certificate and it still reports success.
    bool smart = true;
    EXPECT_EQ(0, obj.isSmartCardCert(smart));
    EXPECT_FALSE(smart);
}

TEST(CertObjTest, TextStoreAndMultiCertInfoWithoutPkcs7)
{
    KeyedCert made;
    CertObj obj(made.cert.get(), CertType_Client, false);
    EXPECT_EQ(static_cast<unsigned int>(CERT_STORE_PEM_FILE_USER), obj.GetStoreType());
    std::string text = obj.toString();
    // Position 0 means that the text begins with the subject line, not merely that it contains
    // one.
    EXPECT_EQ(0u, text.find("Subject Name: ")) << text;
    EXPECT_NE(std::string::npos, text.find("signer"));
    EXPECT_NE(std::string::npos, text.find("\nIssuer Name : "));
    EXPECT_NE(std::string::npos, text.find("\nStore : " + obj.getStoreText()));

    CCertificateInfoTlv info;
    // The signature is handed over already in base64 and is expected back unchanged, as are the
    // store and hash names.
    ASSERT_EQ(0, obj.GetCertificateInfo(info, "user", "sha256", "c2ln", false));
    std::string value;
    ASSERT_EQ(0, info.GetCertFormat(value));
    EXPECT_EQ("pkcs7", value);
    ASSERT_EQ(0, info.GetCertAuthSignatureHashAlg(value));
    EXPECT_EQ("sha256", value);
    ASSERT_EQ(0, info.GetCertStoreMultiCertAuth(value));
    EXPECT_EQ("user", value);
    ASSERT_EQ(0, info.GetCertAuthSignatureBase64(value));
    EXPECT_EQ("c2ln", value);
    // Filled beforehand so that an empty result shows the getter cleared it. Its return code is
    // left unchecked; only the absence of a certificate body matters here.
    value = "x";
    info.GetCertBase64(value);
    EXPECT_EQ("", value);
    ASSERT_EQ(0, info.GetThumbprint(value));
    EXPECT_EQ(obj.getCertThumbprint(), value);
}

// The shared helper outlives every single certificate object: one object's
// end must not free it under another object or another thread. Run in a
// child process: the helper lives as long as the process, holding the
// stores of the moment it was made, which would be wrong for later tests.
TEST(CertObjTest, SharedHelperSurvivesOtherObjectsEnd)
{
    IN_NAMESPACE([] {
        CertObj keeper(static_cast<CCertificate*>(nullptr), CertType_Client, false);
        CCertHelper* helper = keeper.getCertHelperInstance();
        ASSERT_NE(nullptr, helper);
        {
            // The inner scope ends this object's life before the helper is asked for again.
            CertObj gone("00", CertType_Client, false);
        }
        EXPECT_EQ(helper, keeper.getCertHelperInstance());
        std::list<CCertificate*> certs;
        // An equal address alone could still point to freed memory, so the helper is also put to
        // work.
        EXPECT_EQ(0, helper->Enumerate(CERT_TYPE_END_ENTITY, certs, CERT_STORE_PEM_FILE_USER));
        helper->FreeCertificates(certs);

        // Four threads may write this flag at once, hence the atomic. They capture locals by
        // reference, which holds because they are joined before the lambda returns.
        std::atomic<bool> same{true};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    CertObj obj("AB", CertType_Client, false);
                    if (obj.getCertHelperInstance() != helper) {
                        same = false;
                    }
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        EXPECT_TRUE(same);
    });
}

// The shared helper keeps the stores of the root it was made under; the
// seam drops it, so that a later test in the same process looks its
// certificates up in its own root. Run in the test's own process, where a
// later test would meet the helper.
TEST(CertObjTest, AfterTheResetALookUpReadsTheCurrentRoot)
{
    // A thumbprint is the SHA-1 digest of the DER bytes in upper-case hex, computed here without
    // CertObj.
    const std::string thumbprint =
        certtest::HexUpper(certtest::Openssl({"dgst", "-sha1", "-binary"}, certtest::Pki::Der("rsaleaf")));
    const struct passwd* me = getpwuid(getuid());
    ASSERT_NE(nullptr, me);
    // The second round has a new directory while the first one is gone, so a helper kept from
    // round 0 would look in the wrong place.
    for (int round = 0; round < 2; ++round) {
        ScopedTempDir root;
        // The home directory starts with a slash, so it can be appended directly to the temporary
        // root.
        const std::string store = root.path() + me->pw_dir + "/.velmora/certificates/client/";
        ASSERT_EQ(0, std::system(("mkdir -p '" + store + "private'").c_str()));
        ASSERT_TRUE(WriteFileBytes(store + "leaf.pem", certtest::Pki::Pem("rsaleaf")));
        ASSERT_TRUE(WriteFileBytes(store + "private/leaf.key", ReadFileBytes(certtest::Pki::File("rsaleaf.key"))));
        // Has to precede the first CertObj of the round, whose lookup makes the helper. The ASSERT
        // checks come before this line, so an early return leaves no prefix set for later tests.
        CStoragePath::SetRootPrefix(root.path());
        {
            // Scoped so that the object is gone before the helper is dropped below.
            CertObj found(thumbprint, CertType_Client, false);
            EXPECT_EQ(0, found.m_lastResult) << "round " << round;
            EXPECT_EQ(thumbprint, found.getCertThumbprint()) << "round " << round;
        }
        CertObj::ResetCertHelperForTesting();
        CStoragePath::SetRootPrefix("");
    }
}

}  // namespace
