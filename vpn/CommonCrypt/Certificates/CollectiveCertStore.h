#pragma once
// The one certificate store the rest of the program talks to: a
// process-wide, acquisition-counted instance that owns the concrete stores a
// store mask chooses (keychain stores, certificate-file stores) and answers
// every store operation by asking them in turn. It records per certificate
// context which stores may vouch for a server certificate, and judges a
// server certificate by checking its name, dates and usage once and then
// merging the confirm-reason bits of every allowed store in priority order.
//
// Every piece of state sits behind the class-wide recursive lock; any thread
// may call in. Reached through CCertHelper and the signed-file verifier.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/ThreadAnnotations.h"
#include "CommonCrypt/Certificates/CertStore.h"

class CCollectiveCertStore : public CCertStore {
public:
    struct INSTANCE_INFO {
        CCollectiveCertStore* pInstance GUARDED_BY(lock) = nullptr;
        uint32_t acquisitionCount GUARDED_BY(lock) = 0;
        // The store lent out with the lock, null when none is.
        CCertStore* pLockedStore GUARDED_BY(lock) = nullptr;
        // The collective lock: guards these fields, the context map and
        // every instance's stores.
        CManualLock lock;
    };

    // Gives the holder one acquisition of the instance (created when none
    // exists), opens the stores of the mask that are not open yet and makes
    // the mask the stores allowed to vouch in the context.
    static long AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& holder, uint32_t storeMask,
                             const std::string& userName, eCertContextID context);
    // One acquisition less; the last destroys the instance and the context map.
    static void releaseInstance(CCollectiveCertStore* instance);
    // What the smart pointer calls.
    void releaseInstance() { releaseInstance(this); }
    // The current acquisition count, 0 when no instance exists.
    static uint32_t GetAcquisitionCount();

    ~CCollectiveCertStore() override;
    CCollectiveCertStore(const CCollectiveCertStore&) = delete;
    CCollectiveCertStore& operator=(const CCollectiveCertStore&) = delete;

    using CCertStore::OpenCertificate;

    long OpenStores(uint32_t storeMask, const std::string& userName);

    long Enumerate(eCertType type, std::list<CCertificate*>& certs) override;
    long GetCertificates(const CERT_ENTRY* filter, const CCertNameList* issuers,
                         std::list<CCertificate*>& certs);
    long OpenCertificate(unsigned int derLength, const unsigned char* der, CCertificate*& cert) override;
    long GetCertChain(CCertificate* cert, std::list<CCertificate*>& chain) override;
    long AddVerificationCertificate(unsigned int derLength, const unsigned char* der) override;
    // askUser: failures a user may override become reason bits and the
    // checks go on; otherwise the first of them ends the check.
    long VerifyServerCertificate(unsigned int derLength, const unsigned char* der, eCertContextID context,
                                 const std::string& serverName, uint32_t& confirmReasons,
                                 eCertVerifyRevocationType revocation, bool askUser) override;
    long ClearVerificationCertificates() override;
    // Imports go through the forms that take a store mask.
    long ImportPKCS12(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                      const std::string& name, CCertificate*& cert) override;
    long ImportCertificate(const std::vector<unsigned char>& der, const std::string& name, eCertType type,
                           CCertificate** cert) override;
    long FindCertInStore(const std::vector<unsigned char>& der, eCertType type) override;
    bool ExternalVerificationNeeded() override;
    long GetSystemCertRevocationFlag(bool& flag) override;

    long ImportPKCS12(unsigned int length, const unsigned char* pkcs12, const std::string& password,
                      const std::string& name, CCertificate*& cert, uint32_t storeMask);
    // cert may be null when the caller wants no certificate back.
    long ImportCertificate(const std::vector<unsigned char>& der, const std::string& name, uint32_t storeMask,
                           eCertType type, CCertificate** cert);
    bool FindCertInStore(const std::vector<unsigned char>& der, uint32_t storeMask, eCertType type);
    // Removes the certificate with the SHA-1 thumbprint from every store of
    // the mask that holds it.
    long DeleteCertificate(const std::string& thumbprint, uint32_t storeMask, const std::string& unused);

    // Lends one concrete store with the collective lock held on the calling
    // thread until ReleaseCollectiveLock with the same store: 0 means the
    // lock is held, and the analysis holds every caller to its release.
    long GetCertStoreWithCollectiveLock(uint32_t storeType, CCertStore*& store)
        TRY_ACQUIRE(0, sm_InstanceInfo.lock);
    // Any other store than the one lent is refused, and the hold stays.
    long ReleaseCollectiveLock(CCertStore* store) RELEASE(sm_InstanceInfo.lock);
    bool haveStore(uint32_t storeType);
    void logStore(uint32_t storeType);

    // The stores a server verification may still ask, beside the context's
    // allowed ones; kept until the next replacement.
    void SetEnabledStores(uint32_t storeMask);
    uint32_t GetEnabledStores();
    // The pins the next verification checks, under the lock.
    void SetCertificatePinList(const std::list<std::string>& pins);

private:
    CCollectiveCertStore(long& result, uint32_t storeMask, const std::string& userName);

    // The store stays the collection's.
    CCertStore* findStore(uint32_t storeType) const REQUIRES(sm_InstanceInfo.lock);
    // VerifyServerCertificate's steps, under the lock.
    long checkOwnFindings(class COpenSSLCertificate& cert, eCertContextID context,
                          const std::string& serverName, bool askUser, uint32_t& pending,
                          uint32_t& confirmReasons) REQUIRES(sm_InstanceInfo.lock);
    long allowedStoreTypes(eCertContextID context, uint32_t& remaining) REQUIRES(sm_InstanceInfo.lock);
    long askStores(unsigned int derLength, const unsigned char* der, eCertContextID context,
                   const std::string& serverName, eCertVerifyRevocationType revocation, uint32_t remaining,
                   uint32_t& pending, bool& judged) REQUIRES(sm_InstanceInfo.lock);
    void filterCertTypes(eCertType type, std::list<CCertificate*>& certs);
    void filterFIPS(std::list<CCertificate*>& certs);
    // Keeps the first certificate a store returned, or one from the user
    // keychain over it; deletes the rest.
    static void keepImported(std::unique_ptr<CCertificate>& kept, std::unique_ptr<CCertificate> returned);

    // In the order they were opened; at most one per mask bit.
    std::list<std::unique_ptr<CCertStore>> m_stores GUARDED_BY(sm_InstanceInfo.lock);
    // The order in which stores judge a server certificate.
    std::list<uint32_t> m_storePriority GUARDED_BY(sm_InstanceInfo.lock);
    uint32_t m_enabledStores GUARDED_BY(sm_InstanceInfo.lock);

    static INSTANCE_INFO sm_InstanceInfo;
    static std::map<int, uint32_t> sm_ContextIdToAllowedStoresMap GUARDED_BY(sm_InstanceInfo.lock);
};
