#pragma once
// The certificate of the keychain stores: either a keychain identity (a
// certificate with its private key, found by CMacCertStore) or a bare
// certificate opened from DER bytes (a server certificate to judge, a member
// of a chain). Reading the X.509 contents is left to an inner
// COpenSSLCertificate over the same bytes; this class adds trust evaluation
// through the keychain's trust service with the mapping of its results onto
// confirm-reason bits, the FIPS and pin checks on the evaluated chain,
// signing with the identity's key, the key's signature algorithms and
// deletion from the keychain.
//
// No lock of its own: one thread at a time, serialised by the collective
// store.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/Certificate.h"
#include "Platform/Keychain.h"

class COpenSSLCertificate;

class CMacCertificate : public CCertificate {
public:
    // An empty certificate; Open is expected next. result is 0.
    CMacCertificate(long& result, uint32_t storeType);
    // Stands for the identity (keeps its own reference); a null identity
    // leaves the object empty with result 0. Such a certificate can sign,
    // list algorithms and be deleted, but not Verify.
    CMacCertificate(long& result, uint32_t storeType, const Platform::IdentityRef& identity);
    // Opened on the bytes of the certificate; the reference is not kept.
    CMacCertificate(long& result, uint32_t storeType, const Platform::CertificateRef& certificate);
    ~CMacCertificate() override;
    CMacCertificate(const CMacCertificate&) = delete;
    CMacCertificate& operator=(const CMacCertificate&) = delete;

    using CCertificate::GetFingerprint;

    long Open(unsigned int derLength, const unsigned char* der) override;
    long DeleteFromStore() override;
    long SetPassword(const std::string& password) override;
    // Adds confirm-reason bits; 0 whenever the evaluation ran to its end
    // (the verdict is in the bits), the pin check's code when pins are set.
    long Verify(eCertContextID context, bool revocation, const std::string& serverName,
                uint32_t& confirmReasons) override;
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
    // RSA: PKCS #1 v1.5 over the DigestInfo of the digest; EC: raw r and s.
    long SignHash(const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                  unsigned int& signatureLength, eHashAlg algorithm) override;
    long VerifySignature(const unsigned char* data, unsigned int dataLength, const unsigned char* signature,
                         unsigned int signatureLength) override;
    long VerifyKeyUsage(const std::string& rule) override;
    long VerifyExtKeyUsage(const std::string& rule) override;
    long VerifyDistName(const std::string& rule) override;
    long VerifySignDate(uint64_t time) override;
    long FromSmartcard(bool& fromSmartcard) override;
    long GetEKUFromCert(std::list<std::string>& oids) const override;
    long GetKUFromCert(unsigned long& usage) const override;
    long GetSubjectAltName(CSubjectAltName& names) const override;
    long GetCNList(std::list<std::string>& names) const override;
    long IsFIPSCompliant(uint32_t& reasons) const override;
    // (digest NID, key NID) pairs the private key can sign.
    long GetSigalgList(std::vector<int>& sigalgs) override;

    // The certificate reference made by Open; null for an identity.
    const Platform::CertificateRef& GetCertificateRef() const { return m_certificate; }

private:
    static long getSecurityPolicy(eCertContextID context, const std::string& serverName,
                                  Platform::TrustPolicy& policy);
    // Adds the bits of one evidence status code; false for a code that no
    // row maps (the verification stops).
    static bool mapStatusCode(uint32_t code, bool revocation, uint32_t& confirmReasons);
    static long verifyFIPSPolicy(const std::vector<Platform::CertificateRef>& chain,
                                 uint32_t& confirmReasons);
    long verifyCertificatePinPolicy(const std::vector<Platform::CertificateRef>& certificates);
    long evaluate(Platform::CTrust& trust, Platform::TrustResultType& result);
    // Verify's steps after the evaluation.
    static void classifyTrust(Platform::CTrust& trust, Platform::TrustResultType trustResult, bool revocation,
                              std::vector<Platform::CertificateRef>& chain,
                              std::vector<Platform::TrustEvidence>& evidence, bool& haveChain, bool& walk,
                              uint32_t& confirmReasons);
    static long walkTrustEvidence(eCertContextID context, Platform::TrustResultType trustResult,
                                  bool revocation, const std::vector<Platform::CertificateRef>& chain,
                                  const std::vector<Platform::TrustEvidence>& evidence,
                                  uint32_t& confirmReasons);
    long openInner(unsigned int derLength, const unsigned char* der);

    uint32_t m_storeType;
    Platform::IdentityRef m_identity;
    Platform::CertificateRef m_certificate;
    // Null until opened, kept even when its Open failed.
    std::unique_ptr<COpenSSLCertificate> m_pOSSLCert;
    // Candidates for chain building, in the order added; null until the first.
    std::unique_ptr<std::vector<Platform::CertificateRef>> m_verificationCerts;
};
