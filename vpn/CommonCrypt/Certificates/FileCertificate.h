#pragma once
// The certificate of the certificate-file store: a COpenSSLCertificate made
// from a PEM file (with the path of its PEM private key, when it has one),
// from DER bytes or from an OpenSSL certificate of a chain. Most operations
// are forwarded to the wrapped certificate; this class adds signing with the
// key file and chain verification against the trusted CA set and the
// intermediates the store hands it, which yields confirm-reason bits for a
// server certificate the user may still accept.
//
// One object is used by one thread at a time; Verify may run on several
// threads for different objects, the class-wide maps under their lock.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/Utility/ManualLock.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "Common/Utility/SecureString.h"
#include "CommonCrypt/Certificates/Certificate.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"

class COpenSSLCertificate;

class CFileCertificate : public CCertificate {
public:
    // An empty object; Open is expected next. result is always 0.
    CFileCertificate(long& result, uint32_t storeType);
    // Wraps a duplicate of cert; the caller keeps its own.
    CFileCertificate(long& result, uint32_t storeType, const X509* cert);
    // The same, for a certificate read from certPath whose key lies in keyPath
    // (empty when it has none).
    CFileCertificate(long& result, uint32_t storeType, const X509* cert, const std::string& certPath,
                     const std::string& keyPath);
    ~CFileCertificate() override;
    CFileCertificate(const CFileCertificate&) = delete;
    CFileCertificate& operator=(const CFileCertificate&) = delete;

    using CCertificate::GetFingerprint;

    long Open(unsigned int derLength, const unsigned char* der) override;
    long DeleteFromStore() override;
    // The key file's password for the next key read.
    long SetPassword(const std::string& password) override;
    // flag is not used.
    long Verify(eCertContextID context, bool flag, const std::string& serverName,
                uint32_t& confirmReasons) override;
    // Intermediates offered for the next verifications; bytes that are not a
    // DER certificate are ignored.
    long AddVerificationCert(unsigned int derLength, const unsigned char* der) override;
    long GetCertDER(unsigned int& length, unsigned char* buffer) override;
    long GetCertDERAlloc(unsigned int& length, unsigned char*& buffer) override;
    long GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) override;
    long GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& buffer) override;
    long GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) override;
    long GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& buffer) override;
    long GetProperties(CERT_PROPERTIES*& properties) override;
    long FreeProperties(CERT_PROPERTIES*& properties) override;
    long GetEntry(CERT_ENTRY*& entry) override;
    long GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) override;
    eCertStoreType GetStoreType() override;
    long GetCertType(eCertType& type) override;
    // Signs the digest bytes as they are: RSA with PKCS #1 v1.5 block type 1
    // (no DigestInfo added), EC as raw r followed by s.
    long SignHash(const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                  unsigned int& signatureLength, eHashAlg algorithm) override;
    long HashAndSignData(const unsigned char* data, unsigned int dataLength, unsigned char* signature,
                         unsigned int& signatureLength, eHashAlg algorithm) override;
    long VerifySignature(const unsigned char* data, unsigned int dataLength, const unsigned char* signature,
                         unsigned int signatureLength) override;
    long VerifyKeyUsage(const std::string& rule) override;
    long VerifyExtKeyUsage(const std::string& rule) override;
    long VerifyDistName(const std::string& rule) override;
    long VerifySignDate(uint64_t time) override;
    long GetEKUFromCert(std::list<std::string>& oids) const override;
    long GetKUFromCert(unsigned long& usage) const override;
    long GetSubjectAltName(CSubjectAltName& names) const override;
    long GetCNList(std::list<std::string>& names) const override;
    long IsFIPSCompliant(uint32_t& reasons) const override;
    long GetSigalgList(std::vector<int>& sigalgs) override;

    // The trusted CA set for the next Verify only: copies of every non-null
    // certificate of trusted, in order. The caller keeps its stack.
    long SetTrusted(STACK_OF(X509) * trusted);
    // True when the wrapped certificate is itself one of the trusted set.
    bool isTrusted();

    // Results of a verification a user may still accept, or that concern
    // usage or revocation checking: callers return them without an error log.
    static bool IsUserConfirmable(long result);

    // OpenSSL's verification callback; the bits go to the calling Verify
    // through the class-wide maps, keyed by the verification context.
    static int verify_callback(int ok, X509_STORE_CTX* context);

    const std::string& GetCertPath() const { return m_certPath; }
    const std::string& GetKeyPath() const { return m_keyPath; }

private:
    // Verify's steps.
    long newStoreContext(X509StorePtr& store, X509StoreCtxPtr& storeContext);
    bool runChainVerification(X509_STORE_CTX* storeContext, eCertContextID context, uint32_t& confirmReasons);
    long verifyServerName(const std::string& serverName, uint32_t& confirmReasons);
    long verifyCertificatePinPolicy(STACK_OF(X509) * chain);
    long verifyFIPSPolicy(uint32_t& reasons);
    // A key read afresh from m_keyPath, checked against the certificate; the
    // caller frees it.
    long getPrivateKey(EVP_PKEY*& key);
    static int privateKeyPasswordCB(char* buffer, int size, int flag, void* object);
    long checkSignInput(unsigned char* signature, unsigned int& signatureLength, eCertKeyType& keyType,
                        unsigned int& keyBits);
    static long copyRawECSignature(unsigned int keyBits, const std::vector<unsigned char>& der,
                                   unsigned char* signature, unsigned int& signatureLength);

    uint32_t m_storeType;
    // Null until set.
    std::unique_ptr<COpenSSLCertificate> m_pOSSLCert;
    // The stacks own their certificates.
    // The intermediates of AddVerificationCert, null until the first.
    X509StackPtr m_untrustedCerts;
    // From SetTrusted until the end of the next Verify.
    X509StackPtr m_trustedCerts;
    std::string m_keyPath;
    // Wiped when replaced and on destruction.
    SecureString<std::string> m_password;
    bool m_passwordRequested;
    std::string m_certPath;

    static CManualLock sm_verificationLock;
    // Entries exist only while a Verify runs: OpenSSL's callback gets no
    // pointer of ours, only the verification context.
    static std::map<X509_STORE_CTX*, uint32_t> sm_confirmReasonsForCtx;
    static std::map<X509_STORE_CTX*, bool> sm_confirmLeafTrustedForCtx;
};
