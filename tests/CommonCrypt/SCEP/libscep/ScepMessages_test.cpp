// The SCEP messages: requests are opened by the openssl command as the CA
// would open them; CertRep replies are signed with an RA certificate made
// by openssl, and the issued certificate is issued by openssl from our
// request.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CommonCrypt/SCEP/libscep/ScepTestSupport.h"
#include "support/CapturingLogger.h"

namespace {

// Copying by length keeps zero bytes, which DER and nonces may contain. The result is also
// independent of the buffer it came from.
std::string Bytes(const unsigned char* data, size_t length)
{
    return std::string(reinterpret_cast<const char*>(data), length);
}

// The CA, the RA and a stranger with their keys are made once for the suite, while every test gets
// its own bundle and enrollment request. A test wraps the request, plays the CA with CertRep to
// build a reply, and passes it to Unwrap, which records the outcome in the same request.
class ScepMessages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The library must be started first, since the message attributes rely on the identifiers
        // registered there.
        ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_init());
        s_dir = new ScopedTempDir;
        s_ca = sceptest::MakeCert(*s_dir, "ca", "/CN=Messages CA", "", true, "keyCertSign,cRLSign", true);
        s_ra = sceptest::MakeCert(*s_dir, "ra", "/CN=Messages RA", "ca", false,
                                  "digitalSignature,keyEncipherment", true);
        s_raKey = sceptest::LoadKey(ReadFileBytes(s_dir->file("ra.key")));
        // The stranger has the same subject as the RA but its own key and no issuer. A reply it
        // signs can therefore be told apart only by checking the certificate and signature, not by
        // the name.
        s_stranger =
            sceptest::MakeCert(*s_dir, "stranger", "/CN=Messages RA", "", false, "digitalSignature", true);
        s_strangerKey = sceptest::LoadKey(ReadFileBytes(s_dir->file("stranger.key")));
    }
    static void TearDownTestSuite()
    {
        X509_free(s_ca);
        X509_free(s_ra);
        X509_free(s_stranger);
        EVP_PKEY_free(s_raKey);
        EVP_PKEY_free(s_strangerKey);
        delete s_dir;
    }

    void SetUp() override
    {
        // The one RA certificate allows both signing and key encipherment, so it serves both roles
        // and the third argument stays null.
        m_bundle = scep_cert_bundle_new(s_ca, s_ra, nullptr);
        ASSERT_NE(nullptr, m_bundle);
        m_request = scep_request_new(SCEP_HASH_SHA256, SCEP_CIPHER_DES3, m_bundle);
        ASSERT_NE(nullptr, m_request);
        ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_request_p10_subject_name_set(m_request, "/CN=device/O=Example"));
        ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_request_p10_challenge_password_set(m_request, "s3cret"));
        scep_request_p10_keypair_set(m_request, sceptest::SharedKey());
        // No signer certificate is handed in; after wrapping, the tests find one in the request's
        // signerCert.
        ASSERT_EQ(SCEP_STATUS_SUCCESS,
                  scep_request_p7_siginfo_set(m_request, sceptest::SharedKey(), nullptr));
    }
    // GoogleTest runs this even when an assertion in SetUp failed, so either pointer may still be
    // null. The request was created from the bundle and is destroyed before it.
    void TearDown() override
    {
        scep_request_destroy(m_request);
        scep_cert_bundle_destroy(m_bundle);
    }

    // The result is a copy, so it stays usable when the request is wrapped again. It is meaningful
    // only after a successful wrap.
    std::string Wrapped() const { return Bytes(m_request->p7Out, m_request->p7OutLength); }

    // The payload of a request as the CA reads it: signature checked against
    // the certificate it carries, envelope opened with the RA key.
    static std::string OpenRequest(const std::string& der)
    {
        // The file names are fixed and each call overwrites them. The request stays on disk
        // afterwards, and PkcsReqOpensAsTheCaReadsIt prints it from there.
        WriteFileBytes(s_dir->file("req.der"), der);
        // The noverify option skips the chain check of the signer's certificate, while the
        // signature itself is still verified.
        sceptest::Openssl({"cms", "-verify", "-noverify", "-inform", "DER", "-in", s_dir->file("req.der"),
                           "-out", s_dir->file("envelope.der")});
        // Only the RA's key is offered, so this works only if the request was encrypted to the RA
        // certificate and not to the CA.
        sceptest::Openssl({"cms", "-decrypt", "-inform", "DER", "-in", s_dir->file("envelope.der"), "-recip",
                           s_dir->file("ra.pem"), "-inkey", s_dir->file("ra.key"), "-out",
                           s_dir->file("payload.der")});
        return ReadFileBytes(s_dir->file("payload.der"));
    }

    // A CertRep for the request signed by cert/key, carrying the content.
    std::string CertRep(X509* cert, EVP_PKEY* key, const char* transId, const scep_nonce* recipient,
                        int pkiStatus, int failInfo, const std::string& content = "x")
    {
        // Each reply gets a new random sender nonce. It is separate from the recipient nonce,
        // which has to repeat the nonce of the request; a null recipient leaves that attribute
        // out.
        scep_nonce sender = {0, nullptr};
        scep_nonce_create(&sender, 16, nullptr);
        unsigned char* out = nullptr;
        uint32_t outLength = 0;
        // A fatal assertion is not possible in a function that returns a value, so a failure here
        // is recorded and the function carries on.
        EXPECT_EQ(SCEP_STATUS_SUCCESS, pkcs7_wrap_data(reinterpret_cast<const unsigned char*>(content.data()),
                                                       static_cast<int>(content.size()), &sender, recipient,
                                                       pkiStatus, failInfo, SCEP_HASH_SHA256, cert, key,
                                                       transId, nullptr, SCEP_MSG_CERTREP, &out, &outLength));
        scep_nonce_destroy(&sender);
        std::string der = Bytes(out, outLength);
        free(out);
        return der;
    }

    // The enveloped certs-only PKCS#7 a CA answers SUCCESS with: a certificate
    // for our request issued by openssl, encrypted to our signer certificate.
    std::string IssuedContent()
    {
        // Both tests that use this wrap the request first. The certificate has to be issued for
        // the request's own p10, and the envelope must go to signerCert, whose private key is the
        // one that can open it.
        WriteFileBytes(s_dir->file("csr.pem"), sceptest::ToPem(m_request->p10));
        WriteFileBytes(s_dir->file("signer.pem"), sceptest::ToPem(m_request->signerCert));
        sceptest::Openssl({"x509", "-req", "-in", s_dir->file("csr.pem"), "-CA", s_dir->file("ca.pem"),
                           "-CAkey", s_dir->file("ca.key"), "-days", "1", "-out", s_dir->file("issued.pem")});
        sceptest::Openssl({"crl2pkcs7", "-nocrl", "-certfile", s_dir->file("issued.pem"), "-outform", "DER",
                           "-out", s_dir->file("certs.der")});
        // Without the binary option smime would translate line endings and damage the DER.
        sceptest::Openssl({"smime", "-encrypt", "-binary", "-des3", "-outform", "DER", "-in",
                           s_dir->file("certs.der"), "-out", s_dir->file("enveloped.der"),
                           s_dir->file("signer.pem")});
        return ReadFileBytes(s_dir->file("enveloped.der"));
    }

    // Besides the returned status, the call leaves its findings in the request's replyPkiStatus
    // and replyFailInfo, so a later reply overwrites what an earlier one set.
    int Unwrap(const std::string& reply)
    {
        return pkcs7_unwrap_and_verify(reinterpret_cast<const unsigned char*>(reply.data()),
                                       static_cast<uint32_t>(reply.size()), m_request);
    }

    static ScopedTempDir* s_dir;
    static X509* s_ca;
    static X509* s_ra;
    static EVP_PKEY* s_raKey;
    static X509* s_stranger;
    static EVP_PKEY* s_strangerKey;
    // Null initial values matter when SetUp stops early, because TearDown passes both members on
    // regardless.
    scep_cert_bundle* m_bundle = nullptr;
    scep_request_t* m_request = nullptr;
};

ScopedTempDir* ScepMessages::s_dir = nullptr;
X509* ScepMessages::s_ca = nullptr;
X509* ScepMessages::s_ra = nullptr;
EVP_PKEY* ScepMessages::s_raKey = nullptr;
X509* ScepMessages::s_stranger = nullptr;
EVP_PKEY* ScepMessages::s_strangerKey = nullptr;

}  // namespace

TEST_F(ScepMessages, PkcsReqOpensAsTheCaReadsIt)
{
    ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_request_p7_wrap(m_request, SCEP_MSG_PKCSREQ));
    std::string payload = OpenRequest(Wrapped());
    // The verify option checks the signature inside the certificate request, which shows that it
    // was signed with the key it contains.
    std::string csr = sceptest::Openssl({"req", "-inform", "DER", "-verify", "-noout", "-text"}, payload);
    EXPECT_NE(std::string::npos, csr.find("challengePassword        :s3cret")) << csr;
    EXPECT_NE(std::string::npos, csr.find("Subject: CN = device, O = Example")) << csr;

    std::string printed =
        sceptest::Openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", s_dir->file("req.der")});
    EXPECT_NE(std::string::npos, printed.find("2.16.840.1.113733.1.9.2")) << printed;
    EXPECT_NE(std::string::npos, printed.find(std::string("PRINTABLESTRING:") + m_request->transId))
        << printed;
    // SCEP gives message type 19 to PKCSReq and sends it as decimal text in a printable string.
    EXPECT_NE(std::string::npos, printed.find("PRINTABLESTRING:19")) << printed;
    // The transaction id is the SHA-1 of the request's public key.
    unsigned char* spki = nullptr;
    // With a null output pointer i2d_PUBKEY allocates the buffer itself, which is why it is
    // released with OPENSSL_free. The shared key is the one set for the request in SetUp.
    int spkiLength = i2d_PUBKEY(sceptest::SharedKey(), &spki);
    // The id uses SHA-1 even though this request was created with SHA-256, so the two choices are
    // independent.
    EXPECT_EQ(sceptest::Take(scep_fingerprint(spki, static_cast<size_t>(spkiLength), SCEP_HASH_SHA1)),
              m_request->transId);
    OPENSSL_free(spki);
}

TEST_F(ScepMessages, GetCertInitialKeepsTransactionAndNonce)
{
    ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_request_p7_wrap(m_request, SCEP_MSG_PKCSREQ));
    // The id and nonce are copied out because the second wrap works on the same request, and a
    // comparison with its live fields would prove nothing.
    std::string transId = m_request->transId;
    std::string nonce = Bytes(m_request->senderNonce.bytes, m_request->senderNonce.length);
    X509* signer = m_request->signerCert;
    ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_request_p7_wrap(m_request, SCEP_MSG_GETCERTINITIAL));
    EXPECT_EQ(transId, m_request->transId);
    EXPECT_EQ(nonce, Bytes(m_request->senderNonce.bytes, m_request->senderNonce.length));
    // The pointer itself is compared: polling has to go on with the same signer certificate, not a
    // newly made one.
    EXPECT_EQ(signer, m_request->signerCert);
    std::string payload = OpenRequest(Wrapped());
    // The payload is now a pair of names instead of a certificate request, with the issuer ahead
    // of the subject.
    std::string parsed = sceptest::Openssl({"asn1parse", "-inform", "DER"}, payload);
    size_t issuer = parsed.find("Messages CA");
    size_t subject = parsed.find(":device");
    // Both searches need their own check, because npos is the largest size_t and a missing subject
    // would still satisfy the order test below.
    EXPECT_NE(std::string::npos, issuer) << parsed;
    EXPECT_NE(std::string::npos, subject) << parsed;
    EXPECT_LT(issuer, subject);
}

TEST_F(ScepMessages, WrapRefusesOtherTypesAndOperations)
{
    ScopedLogCapture capture;
    EXPECT_EQ(SCEP_STATUS_ERROR, scep_request_p7_wrap(m_request, SCEP_MSG_GETCERT));
    EXPECT_TRUE(capture.logger().Contains("Bad request-type."));
    // The message type below is one that is otherwise accepted, so the refusal comes from the
    // operation alone.
    m_request->operation = SCEP_OPERATION_GETCERT;
    EXPECT_EQ(SCEP_STATUS_ERROR, scep_request_p7_wrap(m_request, SCEP_MSG_PKCSREQ));
    EXPECT_TRUE(capture.logger().Contains("Passed in a request that is not an enrollment request."));
}

TEST_F(ScepMessages, CertRepIsCheckedBeforeItsStatusCounts)
{
    // Wrapping comes first because it gives the request the transaction id and sender nonce that a
    // reply has to echo.
    ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_request_p7_wrap(m_request, SCEP_MSG_PKCSREQ));
    const std::string id = m_request->transId;
    // Half of the 40-digit id. A comparison that stopped at the end of the shorter string would
    // accept it.
    const std::string prefix = id.substr(0, 20);
    scep_nonce other = {0, nullptr};
    scep_nonce_create(&other, 16, nullptr);
    // This points into the request, which is not wrapped again while the table is in use.
    const scep_nonce* ours = &m_request->senderNonce;
    const std::string issued = IssuedContent();
    // Sealed to the RA, so our signer key cannot open it.
    const std::string sealedToOthers = sceptest::Openssl(
        {"smime", "-encrypt", "-binary", "-des3", "-outform", "DER", s_dir->file("ra.pem")}, "not for us");
    // An expected value of 3 means the reply was accepted, even when it reports pending or
    // failure, and 8 means it was refused. An expected status of -1 says the refusal came before
    // the reply's status was taken over. The bad failInfo row and the three content rows get
    // further and keep the status they carried.
    struct Case {
        const char* label;
        X509* cert;
        EVP_PKEY* key;
        std::string transId;
        const scep_nonce* recipient;
        int pkiStatus;
        int failInfo;
        int expected;
        int expectedPkiStatus;
        const char* logged;
        std::string content = "x";
        size_t keep = 0;  // bytes of the reply kept; 0: all of it
    } cases[] = {
        {"pending", s_ra, s_raKey, id, ours, 3, 0, 3, 3, "pkistatus: PENDING"},
        {"failure", s_ra, s_raKey, id, ours, 2, 2, 3, 2, "Transaction not permitted or supported"},
        {"bad failInfo", s_ra, s_raKey, id, ours, 2, 7, 8, 2, "wrong failInfo(7) in reply"},
        {"transId prefix", s_ra, s_raKey, prefix, ours, 3, 0, 8, -1, "transaction id mismatch"},
        {"other transId", s_ra, s_raKey, "0123", ours, 3, 0, 8, -1, "transaction id mismatch"},
        {"other nonce", s_ra, s_raKey, id, &other, 3, 0, 8, -1, "corrupted nonce received"},
        {"no recipient nonce", s_ra, s_raKey, id, nullptr, 3, 0, 8, -1, "cannot find recipientNonce"},
        {"stranger signer", s_stranger, s_strangerKey, id, ours, 3, 0, 8, -1, "Could not verify signature."},
        {"truncated reply", s_ra, s_raKey, id, ours, 3, 0, 8, -1, "Could not parse p7 reply", "x", 300},
        {"content not a PKCS#7", s_ra, s_raKey, id, ours, 0, 0, 8, 0, "cannot read inner PKCS#7"},
        {"truncated envelope", s_ra, s_raKey, id, ours, 0, 0, 8, 0, "cannot read inner PKCS#7",
         issued.substr(0, issued.size() / 2)},
        {"envelope for another key", s_ra, s_raKey, id, ours, 0, 0, 8, 0, "error decrypting inner PKCS#7",
         sealedToOthers},
    };
    for (const Case& c : cases) {
        ScopedLogCapture capture;
        std::string reply =
            CertRep(c.cert, c.key, c.transId.c_str(), c.recipient, c.pkiStatus, c.failInfo, c.content);
        // The cut is applied to a finished reply, so the message was valid until its end went
        // missing. The assertion makes sure 300 bytes really are fewer than the whole.
        if (c.keep != 0) {
            ASSERT_LT(c.keep, reply.size()) << c.label;
            reply.resize(c.keep);
        }
        EXPECT_EQ(c.expected, Unwrap(reply)) << c.label;
        // All rows share one request, so each call has to reset the status: the bad failInfo row
        // leaves 2, and the row after it expects -1.
        EXPECT_EQ(c.expectedPkiStatus, m_request->replyPkiStatus) << c.label;
        EXPECT_TRUE(capture.logger().Contains(c.logged)) << c.label;
    }
    // The value still comes from the failure row. The invalid 7 was not stored, and the later rows
    // left the field alone.
    EXPECT_EQ(2, m_request->replyFailInfo);
    EXPECT_STREQ("Transaction not permitted or supported", scep_failinfo_get(m_request));
    scep_nonce_destroy(&other);
}

TEST_F(ScepMessages, SuccessYieldsTheIssuedCertificate)
{
    ASSERT_EQ(SCEP_STATUS_SUCCESS, scep_request_p7_wrap(m_request, SCEP_MSG_PKCSREQ));
    std::string reply =
        CertRep(s_ra, s_raKey, m_request->transId, &m_request->senderNonce, 0, 0, IssuedContent());
    // Acceptance must hold before the certificate is asked for, since the analysis works on what
    // this call stored in the request.
    ASSERT_EQ(SCEP_STATUS_SUCCESS, Unwrap(reply));
    EXPECT_EQ(0, m_request->replyPkiStatus);
    X509* issued = scep_enrollment_analyze_response(m_request);
    ASSERT_NE(nullptr, issued);
    // The file was written by IssuedContent while the reply was being built, so it holds the very
    // certificate that openssl issued.
    X509* expected = sceptest::LoadPem(ReadFileBytes(s_dir->file("issued.pem")));
    EXPECT_EQ(0, X509_cmp(expected, issued));
    X509_free(expected);

    // The CA itself may sign replies too.
    EVP_PKEY* caKey = sceptest::LoadKey(ReadFileBytes(s_dir->file("ca.key")));
    // The bundle names the RA as the signing certificate, yet a reply signed by the CA passes as
    // well. Status 3 is used because a pending reply needs no envelope, so the default content is
    // enough.
    reply = CertRep(s_ca, caKey, m_request->transId, &m_request->senderNonce, 3, 0);
    EXPECT_EQ(SCEP_STATUS_SUCCESS, Unwrap(reply));
    EXPECT_EQ(3, m_request->replyPkiStatus);
    EVP_PKEY_free(caKey);
}

TEST_F(ScepMessages, CertificatesOnlyMessagesPassOnlyWithoutContent)
{
    std::string certsOnly =
        sceptest::Openssl({"crl2pkcs7", "-nocrl", "-certfile", s_dir->file("ca.pem"), "-outform", "DER"});
    // d2i_PKCS7 moves the pointer it is given past the parsed bytes, hence a separate variable.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(certsOnly.data());
    PKCS7* degenerate = d2i_PKCS7(nullptr, &p, static_cast<long>(certsOnly.size()));
    ASSERT_NE(nullptr, degenerate);
    // There is no signer to check here. The message is accepted because it has no content that
    // would need a signature.
    EXPECT_EQ(SCEP_STATUS_SUCCESS, pkcs7_check_signature(degenerate, m_bundle));
    PKCS7_free(degenerate);

    PKCS7* withContent = PKCS7_new();
    // The type has to be set first, since that creates the signed part. The next call creates the
    // content inside it, and only then can the octet string be reached.
    PKCS7_set_type(withContent, NID_pkcs7_signed);
    PKCS7_content_new(withContent, NID_pkcs7_data);
    ASN1_OCTET_STRING_set(withContent->d.sign->contents->d.data, reinterpret_cast<const unsigned char*>("x"),
                          1);
    // One byte of content without any signer is enough for refusal; otherwise unsigned data would
    // pass as if its signature had been checked.
    EXPECT_EQ(SCEP_STATUS_PKCS7_ERROR, pkcs7_check_signature(withContent, m_bundle));
    PKCS7_free(withContent);
}
