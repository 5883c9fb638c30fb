#pragma once
// The client library's certificate facade: opens the certificate stores the
// local policy allows for the current user, lists the client certificates
// that may be offered to a gateway, checks a gateway's server chain with the
// user's certificate pins, imports and finds server certificates the user
// chose to trust, deletes an enrolled certificate and filters lists by store
// class. All store work goes through the one CCertHelper it owns.
//
// No lock: the connection manager's facade lives on the connect thread, and
// a short-lived one on the IPC thread within one call.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Common/TLV/SharedEnums.h"
#include "Common/Utility/ProtocolTranslator.h"
#include "CommonCrypt/Certificates/CertStore.h"
#include "CommonCrypt/Certificates/Certificate.h"

class CCertHelper;
class CCertNameList;
class CertObj;

class ApiCert {
public:
    // Store classes by store-type bit.
    static constexpr uint32_t MachineStores = 0x2882;
    static constexpr uint32_t UserStores = 0xD74D;
    // The user's keychain: where an untrusted server certificate goes.
    static const uint32_t sm_serverCertImportStoreList;

    ApiCert();
    virtual ~ApiCert();
    ApiCert(const ApiCert&) = delete;
    ApiCert& operator=(const ApiCert&) = delete;

    void OpenCertStore();
    void deleteCertList();
    static std::string getUserName();

    // Refreshes the certificate objects. Objects handed out by an earlier
    // listing are deleted here. The protocol is not used.
    void getCertList(const CERT_ENTRY* selector, const CCertNameList* issuers, const std::string& storeName,
                     ConnectProtocolType protocol, USER_AUTH_METHOD method);
    // The listing's objects; they stay the facade's and live until the next
    // listing.
    std::list<CertObj*> getCertList(const CERT_ENTRY* selector, const std::string& storeName,
                                    ConnectProtocolType protocol, USER_AUTH_METHOD method);
    std::list<CertObj*> getCertList(const std::string& storeName);
    std::list<CertObj*> getCertList(const std::string& unused, const std::string& storeName);

    long PromptUserToSelectCert(CertObj*& cert);
    bool isClientThumbprintValid(const std::string& thumbprint);

    long VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                 const char* hostName, unsigned int& confirmReasons,
                                 eCertVerifyRevocationType revocation, bool askUser);
    long GetServerCertificate(const std::vector<unsigned char>& pkcs7, std::vector<unsigned char>& der);
    long GetFingerprintPKCS7(const std::vector<unsigned char>& pkcs7, std::string& fingerprint,
                             eHashAlg algorithm);
    long GetFingerprint(const std::vector<unsigned char>& der, std::string& fingerprint, eHashAlg algorithm);
    long DeleteCertificate(const std::string& thumbprint);
    long GetCertPKCS7(const std::string& thumbprint, std::vector<unsigned char>& pkcs7);
    long ImportServerCert(const std::vector<unsigned char>& der);
    bool FindServerCert(const std::vector<unsigned char>& der);
    // Drops from the list (in place) the entries of the store class
    // "Machine" or "User", or all of them for "All"; the objects are not
    // deleted.
    long RemoveCertOfType(const std::string& storeClass, std::list<CertObj*>& certs);

    uint32_t getServerCertImportStore() const { return m_serverCertImportStore; }
    uint32_t getServerCertFindStores() const { return m_serverCertFindStores; }

private:
    void deleteObjects();
    // Views of the listing's objects, which stay the facade's.
    std::list<CertObj*> listedObjects() const;

    std::unique_ptr<CCertHelper> m_helper;  // null when the stores could not be opened
    // Raw pointers because the helper's list operations take them; the
    // facade owns the certificates and frees them with FreeCertificates.
    std::list<CCertificate*> m_certificates;
    // Each wraps an entry of m_certificates, so it is declared after it.
    std::list<std::unique_ptr<CertObj>> m_certObjects;
    uint32_t m_serverCertImportStore = 0;
    uint32_t m_serverCertFindStores = 0;
};
