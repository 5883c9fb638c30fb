/*
 * Declares a CCertificate whose data is one X509 in m_pX509, filled from DER bytes or from an
 * existing OpenSSL object. The public methods read that certificate out as DER, names, usages and
 * key data, or check it against rule texts, signatures and policies. Methods that return long
 * deliver their data through reference parameters, and the constructors report through result in
 * the same way. The static helpers take the certificate or string as an argument, so they work
 * without an instance.
 */
#pragma once
// CCertificate over one OpenSSL X509 held in memory, with no store behind
// it: what the program builds to look inside a certificate that arrived as
// DER bytes or as an OpenSSL object. Used by one thread at a time; its
// owners serialise access.

#include <openssl/x509.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Common/Utility/OpenSSLPtr.h"
#include "CommonCrypt/Certificates/Certificate.h"

class COpenSSLCertificate : public CCertificate {
public:
    // What the shared DER copy-out routine fetches.
    enum eOSSLDERAllocFN
    {
        DER_CERTIFICATE = 0,
        DER_SUBJECT_NAME = 1,
        DER_ISSUER_NAME = 2,
    };

    // A constructor cannot return a code, so the outcome comes back in result; look at it before
    // using the object.
    explicit COpenSSLCertificate(long& result);
    // Holds a duplicate; the caller keeps its own certificate.
    COpenSSLCertificate(const X509* cert, long& result);
    ~COpenSSLCertificate() override;
    // With copying deleted and no move operations declared, the object can be neither copied nor
    // moved. Pass it by reference or pointer, so that one object stays responsible for the X509 it
    // holds.
    COpenSSLCertificate(const COpenSSLCertificate&) = delete;
    COpenSSLCertificate& operator=(const COpenSSLCertificate&) = delete;

    using CCertificate::GetFingerprint;

    long Open(unsigned int derLength, const unsigned char* der) override;
    // Overload resolution picks between the two Open methods by argument. A derived class that
    // overrides just one of them hides the other, unless it adds a using-declaration.
    virtual long Open(const X509* cert);
    long DeleteFromStore() override;
    long SetPassword(const std::string& password) override;
    long Verify(eCertContextID context, bool flag, const std::string& serverName,
                uint32_t& confirmReasons) override;
    long AddVerificationCert(unsigned int derLength, const unsigned char* der) override;
    // In this form the caller supplies the buffer. The Alloc form takes the pointer itself by
    // reference, so it can set the caller's variable.
    long GetCertDER(unsigned int& length, unsigned char* buffer) override;
    long GetCertDERAlloc(unsigned int& length, unsigned char*& buffer) override;
    long GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) override;
    long GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& buffer) override;
    long GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) override;
    long GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& buffer) override;
    long GetProperties(CERT_PROPERTIES*& properties) override;
    long FreeProperties(CERT_PROPERTIES*& properties) override;
    long GetEntry(CERT_ENTRY*& entry) override;
    // Declaring this overload would hide the base class's other GetFingerprint overloads; the
    // using-declaration above keeps them callable on this type.
    long GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) override;
    eCertStoreType GetStoreType() override;
    long GetCertType(eCertType& type) override;
    long SignHash(const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                  unsigned int& signatureLength, eHashAlg algorithm) override;
    long VerifySignature(const unsigned char* data, unsigned int dataLength, const unsigned char* signature,
                         unsigned int signatureLength) override;
    long VerifyKeyUsage(const std::string& rule) override;
    long VerifyExtKeyUsage(const std::string& rule) override;
    long VerifyDistName(const std::string& rule) override;
    long VerifySignDate(uint64_t time) override;
    // The readers from here to IsFIPSCompliant are const and can be called through a const
    // reference; the DER and property getters above cannot.
    long GetEKUFromCert(std::list<std::string>& oids) const override;
    long GetKUFromCert(unsigned long& usage) const override;
    long GetSubjectAltName(CSubjectAltName& names) const override;
    long GetCNList(std::list<std::string>& names) const override;
    long IsFIPSCompliant(uint32_t& reasons) const override;
    long GetSigalgList(std::vector<int>& sigalgs) override;

    // Checks of the held certificate.
    virtual long VerifyBufferSignature(const unsigned char* data, unsigned int dataLength,
                                       const unsigned char* signature, unsigned int signatureLength);
    virtual long AnalyzeForSecurityThreat();
    // Shares its name with the override above but takes the certificate as an argument, so it can
    // check one that no COpenSSLCertificate holds.
    static long IsFIPSCompliant(const X509* cert, uint32_t& reasons);
    long VerifyUsagePolicy(eCertContextID context);
    long VerifyCertificatePinPolicy(const std::list<std::string>& pins, std::string& pin,
                                    std::string& commonNames);
    long VerifyKeySize(int minimumBits);
    static bool nullPrefixExists(const ASN1_STRING* text);

    // The held certificate itself (still owned by this object), or null.
    X509* GetX509Cert() const { return m_pX509.get(); }

    static bool InFipsMode();
    static bool InStrictMode();

    long callDERFunction(eOSSLDERAllocFN source, unsigned int& length, unsigned char* buffer);
    long GetKeyInfo(eCertKeyType& keyType, unsigned int& keyBits, unsigned int& signatureSize) const;
    long GetAltNameExtensions(CSubjectAltName& names) const;
    static long processCRLDistributionPoint(const X509* cert, CERT_PROPERTIES* properties);

private:
    // The properties of m_pX509 into p; on failure p is partly filled.
    long fillProperties(CERT_PROPERTIES& p);
    // fillProperties' steps, in the order they run.
    long fillNameProperties(CERT_PROPERTIES& p, bool& noIssuer);
    long fillContentProperties(CERT_PROPERTIES& p);
    long fillUsageProperties(CERT_PROPERTIES& p);
    long verifySignature_RSA(const unsigned char* data, unsigned int dataLength,
                             const unsigned char* signature, unsigned int signatureLength);
    // Takes the key size from its caller, which the RSA counterpart does without.
    long verifySignature_ECDSA(const unsigned char* data, unsigned int dataLength,
                               const unsigned char* signature, unsigned int signatureLength,
                               unsigned int keyBits);
    long nameDERAlloc(bool issuer, unsigned int& length, unsigned char*& buffer);

    // Can be null, so check before use. GetX509Cert lends out the raw pointer, which dangles once
    // this object is destroyed or the member is given another certificate.
    X509Ptr m_pX509;
    uint32_t m_storeType;
};
