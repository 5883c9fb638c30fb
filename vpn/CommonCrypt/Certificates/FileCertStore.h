#pragma once
// The certificate store over PEM files in a fixed directory tree, one tree
// per user ("/.velmora/certificates/" under the home directory) and one for
// the machine (under "/opt"): "client/" with keys in "client/private/",
// "ca/" and "server/". It only reads these files; certificates are placed
// there by hand or by other tools. Reached only through the collective
// store, which serialises every call.

#include <openssl/x509.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/CertStore.h"

class CFileCertificate;

class CFileCertStore : public CCertStore {
public:
    // storeMask is CERT_STORE_PEM_FILE_USER or CERT_STORE_PEM_FILE_MACHINE;
    // any other gives CERTIFICATE_ERROR_PROVIDER_ERROR.
    CFileCertStore(long& result, const std::string& userName, uint32_t storeMask);
    ~CFileCertStore() override;
    CFileCertStore(const CFileCertStore&) = delete;
    CFileCertStore& operator=(const CFileCertStore&) = delete;

    using CCertStore::OpenCertificate;

    long Enumerate(eCertType type, std::list<CCertificate*>& certs) override;
    // A certificate without a key file: it cannot sign. The caller owns it.
    long OpenCertificate(unsigned int derLength, const unsigned char* der, CCertificate*& cert) override;
    long GetCertChain(CCertificate* cert, std::list<CCertificate*>& chain) override;
    long AddVerificationCertificate(unsigned int derLength, const unsigned char* der) override;
    // revocation and flag are not used by this store.
    long VerifyServerCertificate(unsigned int derLength, const unsigned char* der, eCertContextID context,
                                 const std::string& serverName, uint32_t& confirmReasons,
                                 eCertVerifyRevocationType revocation, bool flag) override;
    long ClearVerificationCertificates() override;
    long ImportPKCS12(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                      const std::string& name, CCertificate*& cert) override;
    long ImportCertificate(const std::vector<unsigned char>& der, const std::string& name, eCertType type,
                           CCertificate** cert) override;
    long FindCertInStore(const std::vector<unsigned char>& der, eCertType type) override;
    bool ExternalVerificationNeeded() override;

    // The store's root directory, ending in '/'.
    const std::string& GetStoreDir() const { return m_storeDir; }

private:
    // Appends the certificates of one type to certs; CA files go to stack.
    long enumerateCert(std::list<CCertificate*>& certs, STACK_OF(X509) * stack, eCertType type);
    static long x509StackFromPEMFile(const std::string& path, STACK_OF(X509) * stack);
    static long certObjFromPEMFile(const std::string& certPath, const std::string& keyPath,
                                   uint32_t storeType, CFileCertificate*& cert);
    long determineStoreLocation();

    std::string m_userName;
    std::string m_storeDir;
    // Owned DER copies of the offered intermediates, in order, no duplicates.
    std::list<std::vector<unsigned char>> m_verificationCerts;
};
