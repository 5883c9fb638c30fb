#pragma once
// The API's handle of one client certificate: thumbprint, validity, store,
// display text, signatures with its private key and the certificate-info
// block sent to the agent. Used on the connect thread and the IPC thread,
// one thread at a time per object.
//
// All store access goes through one CCertHelper shared by the whole process.
// That helper lives until the process ends: certificate objects on other
// threads may be using it, so no single object may free it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/Certificate.h"

class CCertHelper;
class CCertificateInfoTlv;

// Kind of certificate an object stands for; every creator passes 1.
enum CertType : uint32_t
{
    CertType_Client = 1
};

class CertObj {
public:
    // Looks the client certificate up by thumbprint (kind 1 only); the
    // outcome is in m_lastResult.
    CertObj(const std::string& thumbprint, CertType kind, bool flag);
    // Wraps a certificate the caller keeps owning.
    CertObj(CCertificate* cert, CertType kind, bool flag);
    // Imports a PKCS#12 blob into the stores of storeMask; the outcome is in
    // m_lastResult, and without a helper the certificate stays null.
    CertObj(const unsigned char* data, unsigned int length, const std::string& pkcs12Password,
            const std::string& storePassword, unsigned int storeMask);
    virtual ~CertObj();
    CertObj(const CertObj&) = delete;
    CertObj& operator=(const CertObj&) = delete;

    // The process-wide helper, created on first use under its lock. May be
    // a helper whose construction failed; null only when never created.
    CCertHelper* getCertHelperInstance();
    // Test seam: frees the shared helper, and with it the stores it was made
    // over, so that the next use makes one over the current root. Only while
    // no certificate object is in use; the product never calls it.
    static void ResetCertHelperForTesting();

    const std::string& getCertThumbprint();
    // Owned by this object, or by the creator that handed it in.
    CCertificate* getClientCertificate() const { return m_cert.get(); }
    void* getCertificateContext() { return nullptr; }
    bool isCertificateValid();
    long getDaysUntilExpired();
    long getCertificateError();
    long isSmartCardCert(bool& fromSmartcard);
    std::string toString();
    std::string getStoreText();
    bool operator==(const CertObj& other) const { return m_cert == other.m_cert; }
    void setCertPin(const std::string& pin);
    unsigned int GetStoreType();

    // Signs data with the certificate's key; signature is resized to fit.
    long HashAndSignData(const std::vector<unsigned char>& data, std::vector<unsigned char>& signature,
                         eHashAlg algorithm);
    long GetCertificateInfo(CCertificateInfoTlv& info, bool withPkcs7);
    // The multiple-certificate form: adds hash algorithm, store text,
    // signature, format "pkcs7" and the Base64 PKCS#7 chain.
    long GetCertificateInfo(CCertificateInfoTlv& info, const std::string& storeText,
                            const std::string& hashAlgorithm, const std::string& signatureBase64,
                            bool withPkcs7);

    // Outcome of the last lookup, import or properties read.
    long m_lastResult;

private:
    CertType m_kind;
    [[maybe_unused]] bool m_flag;  // stored as the creator passed it; nothing reads it
    std::string m_pin;  // wiped on destruction
    std::unique_ptr<CCertificate> m_cert;
    bool m_borrowed;  // handed in by the creator: released, never deleted here
    std::string m_thumbprint;  // cached; wiped on destruction
};
