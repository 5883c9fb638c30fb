/*
 * Presents several certificate stores, keychain and file based, as one store shared by the whole
 * process. AcquireStore creates or extends the single instance and counts its users, and
 * releaseInstance destroys it with the last of them. Listing, opening, importing and deleting walk
 * m_stores under one static lock and merge the answers. Verification first judges the certificate
 * itself, then asks the allowed stores in priority order and gathers reason bits that decide the
 * final code. Nested calls take the lock again on the same thread, so it has to be re-entrant.
 */
#include "CommonCrypt/Certificates/CollectiveCertStore.h"

#include <memory>

#include "Common/Logging/AppLog.h"
#include "CommonCrypt/Certificates/CertPKCS12OpenSSL.h"
#include "CommonCrypt/Certificates/FileCertStore.h"
#include "CommonCrypt/Certificates/MacCertStore.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "CommonCrypt/Certificates/TrustFindings.h"
#include "include/ResultCodes.h"

namespace {

// The user stores, the only ones certificates are imported into.
const uint32_t kUserStores = 0x540F;

// Tells askStores which store results end the walk, so that no later store is asked. Zero and
// codes outside the list give false. A failed pin check is sorted out by askStores before it gets
// here.
bool stopsTheWalk(long code)
{
    switch (code) {
        case CERTIFICATE_ERROR_VERIFY_REVOKED:
        case CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT:
        case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_UNRECOVERABLE:
        case CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED:
        case CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED:
        case CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED:
        case CERTIFICATE_ERROR_VERIFY_MALFORMED:
        case CERTIFICATE_ERROR_VERIFY_SIGNATURE:
        case CERTIFICATE_ERROR_VERIFY_INVALID_NAME:
        case CERTIFICATE_ERROR_VERIFY_INVALID_POLICY:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Holds the instance, its acquisition count, the store lent out under the lock, and the lock
// itself. Being static, the lock outlives the instance and can guard its creation and destruction.
CCollectiveCertStore::INSTANCE_INFO CCollectiveCertStore::sm_InstanceInfo;
// For each context ID, the store mask of its latest acquisition. It is guarded by the instance
// lock and emptied when the instance goes.
std::map<int, uint32_t> CCollectiveCertStore::sm_ContextIdToAllowedStoresMap;

// Reports failure through result, since a constructor returns nothing; AcquireStore deletes the
// object when result is not zero. All stores start out enabled, and SetEnabledStores can narrow
// that later.
CCollectiveCertStore::CCollectiveCertStore(long& result, uint32_t storeMask, const std::string& userName)
    : CCertStore(storeMask), m_enabledStores(kAllCertStores)
{
    result = OpenStores(storeMask, userName);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCollectiveCertStore::OpenStores", result);
        return;
    }
    // The order in which askStores consults stores for a verification. Of the types OpenStores can
    // open, that is user keychain (0x4), system keychain (0x2000), smartcard keychain (0x100),
    // user PEM files (0x400), machine PEM files (0x800). A type left out of this list would never
    // be asked to verify.
    m_storePriority = {0x2,  0x80, 0x4,   0x2000, 0x100, 0x400, 0x800,  0x8,
                       0x40, 0x1,  0x200, 0x4000, 0x10,  0x20,  0x1000, 0x8000};
}

CCollectiveCertStore::~CCollectiveCertStore() = default;

// Each successful call adds one to the acquisition count, whether it made the instance or found
// it. Acquiring with 0x4 and then with 0x400 leaves one instance with both stores requested and a
// count of 2. The lock is held throughout, so two threads cannot both create the instance.
long CCollectiveCertStore::AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& holder, uint32_t storeMask,
                                        const std::string& userName, eCertContextID context)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    // An instance with no users should not exist, as releaseInstance deletes it with the last
    // count. It is refused here instead of being revived.
    if (sm_InstanceInfo.pInstance != nullptr && sm_InstanceInfo.acquisitionCount == 0) {
        APPLOG_DEBUG(
            'E',
            "Attempt to acquire a collective cert store instance that already exists but with a zero "
            "acquisition count");
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    if (sm_InstanceInfo.pInstance != nullptr) {
        // Extends the shared instance with the stores it does not have yet; those already open
        // stay open even if the new mask leaves them out. On failure the count has not been
        // raised, so there is nothing to undo.
        long result = sm_InstanceInfo.pInstance->OpenStores(storeMask, userName);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCollectiveCertStore::OpenStores", result);
            return result;
        }
    } else {
        sm_InstanceInfo.acquisitionCount = 0;
        long result = 0;
        CCollectiveCertStore* created = new CCollectiveCertStore(result, storeMask, userName);
        if (result != 0) {
            // The constructor logged it.
            delete created;
            return result;
        }
        // Published only once construction succeeded, so a failed attempt leaves pInstance null
        // and the next call starts afresh.
        sm_InstanceInfo.pInstance = created;
    }
    CCollectiveCertStore* instance = sm_InstanceInfo.pInstance;
    // Counted before the holder lets go of what it held: a holder that
    // already holds this instance would otherwise release its last count
    // and be handed a destroyed object.
    ++sm_InstanceInfo.acquisitionCount;
    holder = instance;
    if (holder.get() == nullptr) {
        APPLOG_DEBUG('E', "CInstanceSmartPtr::AttachInstance returned NULL");
        return CERTSTORE_ERROR_UNEXPECTED;
    }

    // The latest mask replaces the earlier one for this context instead of being merged with it.
    // If the TLS server context was acquired with 0x4 and is acquired again with 0x400, its
    // verifications ask only the user PEM store from then on, though the keychain store stays open
    // for other work.
    auto entry = sm_ContextIdToAllowedStoresMap.find(static_cast<int>(context));
    if (entry == sm_ContextIdToAllowedStoresMap.end()) {
        sm_ContextIdToAllowedStoresMap[static_cast<int>(context)] = storeMask;
    } else {
        if (entry->second != storeMask) {
            APPLOG_DEBUG('I', "Changing cert stores for context ID %d from 0x%x to 0x%x",
                         static_cast<int>(context), entry->second, storeMask);
        }
        entry->second = storeMask;
    }
    return 0;
}

// Gives back one acquisition. With a count of 2 it only drops to 1; with a count of 1 the instance
// is destroyed together with the context masks.
void CCollectiveCertStore::releaseInstance(CCollectiveCertStore* instance)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    // An object that is not the shared instance has no part in the count, so it is deleted by
    // itself and the shared state stays as it is.
    if (instance != sm_InstanceInfo.pInstance) {
        APPLOG_DEBUG('W',
                     "Releasing a collective cert store instance that does not match the instance pointer");
        delete instance;
        return;
    }
    if (sm_InstanceInfo.acquisitionCount > 1) {
        --sm_InstanceInfo.acquisitionCount;
        return;
    }
    if (sm_InstanceInfo.acquisitionCount == 0) {
        APPLOG_DEBUG('E', "Releasing a collective cert store instance with an acquisition count of zero");
    }
    // The shared state is reset before the delete and under the same lock, so another thread that
    // acquires next sees no instance and builds a new one.
    sm_InstanceInfo.pInstance = nullptr;
    sm_InstanceInfo.acquisitionCount = 0;
    sm_ContextIdToAllowedStoresMap.clear();
    delete instance;
}

uint32_t CCollectiveCertStore::GetAcquisitionCount()
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    return sm_InstanceInfo.pInstance != nullptr ? sm_InstanceInfo.acquisitionCount : 0;
}

// Compares for equality and not bit by bit, so storeType must be exactly what the store reports.
// The store stays owned by m_stores; callers must hold the lock while they use the pointer.
CCertStore* CCollectiveCertStore::findStore(uint32_t storeType) const
{
    for (const std::unique_ptr<CCertStore>& store : m_stores) {
        if (store != nullptr && store->GetStoreTypes() == storeType) {
            return store.get();
        }
    }
    return nullptr;
}

// Opens the requested stores that are not open yet. One that cannot be opened is logged and
// skipped, so the call fails only when none of the requested ones is available. With 0x404, a user
// keychain that opens makes up for PEM files that do not. A mask naming none of the types below,
// such as 0x10, gives CERTSTORE_ERROR_NO_STORE.
long CCollectiveCertStore::OpenStores(uint32_t storeMask, const std::string& userName)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    // Keychain stores first, then the certificate files: the order in which
    // they are asked when no priority applies.
    static const uint32_t storeTypes[] = {CERT_STORE_KEYCHAIN_SMARTCARD, CERT_STORE_KEYCHAIN_USER,
                                          CERT_STORE_KEYCHAIN_SYSTEM, CERT_STORE_PEM_FILE_USER,
                                          CERT_STORE_PEM_FILE_MACHINE};
    bool anyOpen = false;
    for (uint32_t type : storeTypes) {
        if ((storeMask & type) == 0) {
            continue;
        }
        // An open store is kept and counts as success, so repeated acquisitions do not open it
        // twice.
        if (findStore(type) != nullptr) {
            anyOpen = true;
            continue;
        }
        // The file store looks the user up with getpwnam, which is not
        // thread-safe: the collective lock held here serialises those calls.
        long result = 0;
        const bool fileStore = (type & (CERT_STORE_PEM_FILE_USER | CERT_STORE_PEM_FILE_MACHINE)) != 0;
        std::unique_ptr<CCertStore> store;
        if (fileStore) {
            store.reset(new CFileCertStore(result, userName, type));
        } else {
            store.reset(new CMacCertStore(result, userName, type));
        }
        if (result != 0) {
            APPLOG_RETURN_CODE_MSG('W', fileStore ? "CFileCertStore" : "CMacCertStore", result,
                                   "Cert store type: 0x%x", type);
            continue;
        }
        m_stores.push_back(std::move(store));
        anyOpen = true;
    }
    return anyOpen ? 0 : CERTSTORE_ERROR_NO_STORE;
}

// Gathers the certificates of all open stores, then removes those of another type and, in FIPS
// mode, the non-compliant ones. The filters run over the whole list, including entries the caller
// had in it before the call.
long CCollectiveCertStore::Enumerate(eCertType type, std::list<CCertificate*>& certs)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    bool found = false;
    for (const std::unique_ptr<CCertStore>& store : m_stores) {
        long result = store->Enumerate(type, certs);
        // A store that answers "none found" still did its job. The call can therefore return 0
        // with an empty list, and "not found" means that no store could be searched.
        if (result == 0 || result == CERTSTORE_ERROR_CERT_NOT_FOUND) {
            found = true;
        } else if (result != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            APPLOG_RETURN_CODE_MSG('W', "CCertStore::Enumerate", result, "Cert store type: %i",
                                   static_cast<int>(store->GetStoreTypes()));
        }
    }
    filterCertTypes(type, certs);
    filterFIPS(certs);
    return found ? 0 : CERTSTORE_ERROR_CERT_NOT_FOUND;
}

// Removes certificates whose type differs from the wanted one. The list owns its pointers, so each
// removed certificate is deleted before its entry is erased.
void CCollectiveCertStore::filterCertTypes(eCertType type, std::list<CCertificate*>& certs)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    for (auto it = certs.begin(); it != certs.end();) {
        CERT_PROPERTIES* properties = nullptr;
        long result = (*it)->GetProperties(properties);
        // A certificate with an unsupported key type is of no use to the caller and is dropped
        // without ending the pass.
        if (result == CERTIFICATE_ERROR_BAD_KEYTYPE) {
            delete *it;
            it = certs.erase(it);
            continue;
        }
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCertificate::GetProperties", result);
            return;
        }
        // Worked out before FreeProperties, which releases the record and sets the pointer to
        // null.
        const bool other = properties->CertType != static_cast<uint32_t>(type);
        (*it)->FreeProperties(properties);
        if (other) {
            delete *it;
            it = certs.erase(it);
        } else {
            ++it;
        }
    }
}

// Does nothing outside FIPS mode. Inside it, a certificate that cannot be checked is dropped just
// like one found non-compliant.
void CCollectiveCertStore::filterFIPS(std::list<CCertificate*>& certs)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    if (!COpenSSLCertificate::InFipsMode()) {
        return;
    }
    APPLOG_DEBUG('I', "Filtering FIPS compliant client certificates");
    for (auto it = certs.begin(); it != certs.end();) {
        uint32_t reasons = 0;
        if ((*it)->IsFIPSCompliant(reasons) != 0 || (reasons & CONFIRM_REASON_NOT_FIPS_COMPLIANT) != 0) {
            delete *it;
            it = certs.erase(it);
        } else {
            ++it;
        }
    }
    APPLOG_DEBUG('I', "Filtering FIPS compliant certificates complete");
}

// Adds only the lock; the selection itself is done by the base class.
long CCollectiveCertStore::GetCertificates(const CERT_ENTRY* filter, const CCertNameList* issuers,
                                           std::list<CCertificate*>& certs)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    return CCertStore::GetCertificates(filter, issuers, certs);
}

// Returns the certificate from the first store that can open it. If all fail, the code of the last
// store asked is returned, and with no store open it is CERTSTORE_ERROR_CERT_NOT_FOUND.
long CCollectiveCertStore::OpenCertificate(unsigned int derLength, const unsigned char* der,
                                           CCertificate*& cert)
{
    if (der == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CManualLockGuard guard(sm_InstanceInfo.lock);
    // The user keychain, when open, is the one that opens certificates.
    bool userKeychainOnly = false;
    // Settled in a pass of its own, because stores ahead of the user keychain in the list must be
    // skipped too.
    for (const std::unique_ptr<CCertStore>& store : m_stores) {
        if ((store->GetStoreTypes() & CERT_STORE_KEYCHAIN_USER) != 0) {
            userKeychainOnly = true;
        }
    }
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (const std::unique_ptr<CCertStore>& store : m_stores) {
        if (userKeychainOnly && (store->GetStoreTypes() & CERT_STORE_KEYCHAIN_USER) == 0) {
            continue;
        }
        result = store->OpenCertificate(derLength, der, cert);
        if (result == 0) {
            return 0;
        }
        APPLOG_RETURN_CODE('W', "CCertStore::OpenCertificate", result);
    }
    return result;
}

// Asks every store for a chain and keeps the longest.
long CCollectiveCertStore::GetCertChain(CCertificate* cert, std::list<CCertificate*>& chain)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    long result = 0;
    for (const std::unique_ptr<CCertStore>& store : m_stores) {
        std::list<CCertificate*> candidate;
        result = store->GetCertChain(cert, candidate);
        // The swap leaves the losing chain in candidate, which is then freed. With chains of 1, 3
        // and 2 certificates, the second replaces the first and the third is discarded; on a tie
        // the earlier one stays.
        if (candidate.size() > chain.size()) {
            chain.swap(candidate);
        }
        FreeCertList(candidate);
    }
    return result;
}

// Offers an extra certificate, such as an intermediate sent by a server, to every open store. A
// store that refuses it is logged and the others still get it.
long CCollectiveCertStore::AddVerificationCertificate(unsigned int derLength, const unsigned char* der)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    COpenSSLCertificate* opened = nullptr;
    long result = COpenSSLCertUtils::GetOpenSSLCertFromDER(derLength, der, opened);
    // Takes ownership before the result is looked at, so the early returns release the certificate
    // as well.
    std::unique_ptr<COpenSSLCertificate> owned(opened);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetOpenSSLCertFromDER", result);
        return result;
    }
    bool selfSigned = false;
    result = COpenSSLCertUtils::IsSelfSigned(opened->GetX509Cert(), selfSigned);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::IsSelfSigned", result);
        return result;
    }
    // A peer cannot make a root trusted by sending it.
    if (selfSigned) {
        return 0;
    }
    for (const std::unique_ptr<CCertStore>& store : m_stores) {
        result = store->AddVerificationCertificate(derLength, der);
        if (result != 0) {
            APPLOG_RETURN_CODE_MSG('W', "CCertStore::AddVerificationCertificate", result, "length : %d",
                                   static_cast<int>(derLength));
        }
    }
    return result;
}

// Runs in two stages: checkOwnFindings judges name, dates and usage once, then askStores lets the
// stores judge the chain. Findings gather in pending and reach confirmReasons only at the end.
// Example: with askUser set, a wrong host name on a chain that a store trusts leaves just the name
// mismatch bit, and the returned code is derived from it.
long CCollectiveCertStore::VerifyServerCertificate(unsigned int derLength, const unsigned char* der,
                                                   eCertContextID context, const std::string& serverName,
                                                   uint32_t& confirmReasons,
                                                   eCertVerifyRevocationType revocation, bool askUser)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    confirmReasons = 0;
    // CERT_CONTEXT_ANY serves only as a fallback key in the store map; a verification needs a
    // definite purpose, because the usage check depends on it.
    if (context == CERT_CONTEXT_ANY) {
        APPLOG_DEBUG('E', "CERT_CONTEXT_ANY is not supported for verification.");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }

    long result = 0;
    std::unique_ptr<COpenSSLCertificate> cert(new COpenSSLCertificate(result));
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate", result);
        return result;
    }
    result = cert->Open(derLength, der);
    if (result != 0) {
        confirmReasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT;
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::Open", result);
        return result;
    }
    // Runs before any policy check or store call, so a certificate rejected here is never passed
    // to a store.
    result = cert->AnalyzeForSecurityThreat();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::AnalyzeForSecurityThreat", result);
        return result;
    }

    uint32_t pending = 0;
    const bool serverContext = context == CERT_CONTEXT_TLS_SERVER || context == CERT_CONTEXT_IPSEC;
    result = checkOwnFindings(*cert, context, serverName, askUser, pending, confirmReasons);
    if (result != 0) {
        return result;
    }

    uint32_t remaining = 0;
    result = allowedStoreTypes(context, remaining);
    if (result != 0) {
        return result;
    }

    // Pins apply to server certificates only. Without this, pins set for a connection would also
    // be held against, say, a code-signing certificate.
    if (!serverContext) {
        m_pinList.clear();
    }
    // Stores keep their pins between calls, so the lists of an earlier verification are wiped
    // first; askStores then hands the current pins only to stores that still need them.
    for (const std::unique_ptr<CCertStore>& store : m_stores) {
        store->SetCertificatePinList(std::list<std::string>());
    }

    // A store's trust findings are logged only when the verification fails
    // for the reason they gave: a later store may well trust the chain.
    CTrustFindings findings;
    bool judged = false;
    result = askStores(derLength, der, context, serverName, revocation, remaining, pending, judged);
    if (result != 0) {
        findings.LogAll();
        return result;
    }

    // With no allowed store open, nothing vouched for the chain: it is not
    // trusted merely because nobody was asked.
    if (!judged) {
        APPLOG_DEBUG('W', "No open store may judge certificates of context ID %d", static_cast<int>(context));
        pending |= CONFIRM_REASON_UNTRUSTED_SOURCE;
    }
    // Expired and not yet valid say more than the general date reason, which would only report the
    // same problem twice. Expired plus invalid date becomes expired alone.
    if ((pending & (CONFIRM_REASON_EXPIRED | CONFIRM_REASON_NOT_YET_VALID)) != 0) {
        pending &= ~static_cast<uint32_t>(CONFIRM_REASON_INVALID_DATE);
    }
    confirmReasons = pending;
    // The code comes from the merged bits and not from a single store, so a reason one store
    // raised and another cleared no longer counts.
    result = GetStatusCodeFromConfirmReasons(pending);
    if (result != 0) {
        findings.Log(pending);
    }
    return result;
}

// The name, dates (server contexts) and usage, judged once for all stores.
// A finding the user may override is gathered in pending with askUser, else
// it ends the verification; non-zero is the code it ends with.
long CCollectiveCertStore::checkOwnFindings(COpenSSLCertificate& cert, eCertContextID context,
                                            const std::string& serverName, bool askUser, uint32_t& pending,
                                            uint32_t& confirmReasons)
{
    // Records a finding and returns true when the verification must end. For an expired
    // certificate, askUser puts the bit in pending and the checks go on; without it the bit goes
    // to confirmReasons and CERTIFICATE_ERROR_EXPIRED is returned at once.
    auto overridable = [&](uint32_t bit) {
        if (askUser) {
            pending |= bit;
            return false;
        }
        confirmReasons |= bit;
        return true;
    };
    long result = 0;
    const bool serverContext = context == CERT_CONTEXT_TLS_SERVER || context == CERT_CONTEXT_IPSEC;
    // Other contexts, such as code signing, have no server name to match and go straight to the
    // usage check.
    if (serverContext) {
        if (serverName.empty()) {
            APPLOG_DEBUG('E', "Server name is NULL and a policy check is required");
            return CERTSTORE_ERROR_BAD_PARAMETER;
        }
        result = COpenSSLCertUtils::VerifyCertName(cert.GetX509Cert(), serverName);
        if (result == CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
            if (overridable(CONFIRM_REASON_NAME_MISMATCH)) {
                return result;
            }
        } else if (result != 0) {
            APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::VerifyCertName", result);
            return result;
        }
        result = COpenSSLCertUtils::VerifyCertDate(cert.GetX509Cert());
        if (result == CERTIFICATE_ERROR_EXPIRED || result == CERTIFICATE_ERROR_NOT_VALID_YET) {
            const uint32_t bit =
                result == CERTIFICATE_ERROR_EXPIRED ? CONFIRM_REASON_EXPIRED : CONFIRM_REASON_NOT_YET_VALID;
            if (overridable(bit)) {
                return result;
            }
        } else if (result != 0) {
            APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::VerifyCertDate", result);
            return result;
        }
    }
    result = cert.VerifyUsagePolicy(context);
    if (result == CERTIFICATE_ERROR_VERIFY_POLICY_FAILED) {
        if (overridable(CONFIRM_REASON_WRONG_PURPOSE)) {
            return result;
        }
    } else if (result != 0) {
        APPLOG_RETURN_CODE('E',
                           context == CERT_CONTEXT_IPSEC ? "COpenSSLCertificate::VerifyIPSecPolicy"
                                                         : "COpenSSLCertificate::VerifyUsagePolicy",
                           result);
        return result;
    }
    return 0;
}

// The enabled store types that may judge the context.
long CCollectiveCertStore::allowedStoreTypes(eCertContextID context, uint32_t& remaining)
{
    if (m_storePriority.empty()) {
        APPLOG_DEBUG('E', "Unexpected empty priority list");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // A context that was never acquired by itself borrows the mask of CERT_CONTEXT_ANY. If that is
    // absent too, the verification fails instead of falling back to all stores.
    auto allowed = sm_ContextIdToAllowedStoresMap.find(static_cast<int>(context));
    if (allowed == sm_ContextIdToAllowedStoresMap.end()) {
        allowed = sm_ContextIdToAllowedStoresMap.find(CERT_CONTEXT_ANY);
    }
    if (allowed == sm_ContextIdToAllowedStoresMap.end()) {
        APPLOG_DEBUG('E', "No store type defined for context ID %d", static_cast<int>(context));
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // A store must be both allowed for the context and enabled. An allowed mask of 0x2404 with
    // enabled stores 0x4 leaves only the user keychain.
    remaining = allowed->second & m_enabledStores;
    return 0;
}

// Each allowed store in priority order merges its findings into pending;
// judged when one was open. Non-zero is a failure that ends the verification.
long CCollectiveCertStore::askStores(unsigned int derLength, const unsigned char* der, eCertContextID context,
                                     const std::string& serverName, eCertVerifyRevocationType revocation,
                                     uint32_t remaining, uint32_t& pending, bool& judged)
{
    // Remembers across iterations that some store trusted the chain. One is enough, whether it
    // comes before or after those that did not.
    bool chainTrusted = false;
    // Set once a store reports no pin mismatch. Later stores then get no pins, and a mismatch they
    // report is ignored.
    bool pinsSettled = false;
    for (uint32_t type : m_storePriority) {
        if ((remaining & type) == 0) {
            continue;
        }
        // Cleared even when the store turns out not to be open, so that remaining holds only types
        // not yet considered.
        remaining &= ~type;
        CCertStore* store = findStore(type);
        if (store == nullptr) {
            continue;
        }
        judged = true;
        if (!pinsSettled) {
            store->SetCertificatePinList(m_pinList);
        }
        uint32_t reasons = 0;
        long code =
            store->VerifyServerCertificate(derLength, der, context, serverName, reasons, revocation, false);
        // The name was judged once, above.
        reasons &= ~static_cast<uint32_t>(CONFIRM_REASON_NAME_MISMATCH);
        pending |= reasons;
        if ((reasons & CONFIRM_REASON_UNTRUSTED_SOURCE) == 0) {
            chainTrusted = true;
        }
        // Takes out the untrusted bit whichever store put it there. If the keychain does not trust
        // the chain but the PEM store does, the bit is set in the first round and removed in the
        // second.
        if (chainTrusted) {
            pending &= ~static_cast<uint32_t>(CONFIRM_REASON_UNTRUSTED_SOURCE);
        }
        // One store whose chain satisfies the pins settles the matter for all, including
        // mismatches reported before it. The pins are used up with that, so they have to be set
        // again for the next verification.
        if ((reasons & CONFIRM_REASON_PIN_MISMATCH) == 0 || pinsSettled) {
            pending &= ~static_cast<uint32_t>(CONFIRM_REASON_PIN_MISMATCH);
            m_pinList.clear();
            pinsSettled = true;
        }
        // Unlike trust, this is not remembered: after each round the bit reflects the store asked
        // last.
        if ((reasons & CONFIRM_REASON_NO_REVOCATION_INFO) == 0) {
            pending &= ~static_cast<uint32_t>(CONFIRM_REASON_NO_REVOCATION_INFO);
        }

        if (code == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) {
            // The next store may build a chain that holds a pinned key.
        } else if (stopsTheWalk(code) || (reasons & kFatalConfirmReasons) != 0) {
            // Ends the walk but not with an error: the caller works out the result from the
            // reasons already merged into pending.
            break;
        } else if (code != 0 && !CCertStore::IsUserActionableCode(code)) {
            APPLOG_RETURN_CODE('E', "CCertStore::VerifyServerCertificate", code);
            return code;
        }
        // Saves walking the rest of the priority list. With 0x404 allowed, the user keychain
        // leaves 0x400 and the user PEM store leaves 0. A mask with bits outside the list never
        // reaches 0 and simply runs to its end.
        if (remaining == 0) {
            break;
        }
    }
    return 0;
}

long CCollectiveCertStore::ClearVerificationCertificates()
{
    // Under the lock like every other store call: another thread's
    // verification may be reading the certificates this clears.
    CManualLockGuard guard(sm_InstanceInfo.lock);
    long result = 0;
    for (const std::unique_ptr<CCertStore>& store : m_stores) {
        long cleared = store->ClearVerificationCertificates();
        // A store that keeps no such certificates has nothing to clear, so "not implemented" is no
        // failure. Other failures do not stop the loop, and the last one is returned.
        if (cleared != 0 && cleared != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            APPLOG_RETURN_CODE('W', "CCertStore::ClearVerificationCertificates", cleared);
            result = cleared;
        }
    }
    return result;
}

// This form is not supported here; importing a bundle goes through the overload that takes a store
// mask.
long CCollectiveCertStore::ImportPKCS12(unsigned int, const unsigned char*, const std::string&,
                                        const std::string&, CCertificate*&)
{
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

long CCollectiveCertStore::ImportCertificate(const std::vector<unsigned char>& der, const std::string& name,
                                             eCertType type, CCertificate** cert)
{
    return ImportCertificate(der, name, m_storeTypes, type, cert);
}

// Turns the yes or no of the overload with a store mask into the 1 or 0 this interface returns.
// The extra argument selects that overload, so this is no recursion.
long CCollectiveCertStore::FindCertInStore(const std::vector<unsigned char>& der, eCertType type)
{
    return FindCertInStore(der, m_storeTypes, type) ? 1 : 0;
}

// One store that needs external verification is enough to make the answer yes.
bool CCollectiveCertStore::ExternalVerificationNeeded()
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    for (const std::unique_ptr<CCertStore>& store : m_stores) {
        if (store == nullptr) {
            APPLOG_DEBUG('E', "NULL encountered in CertStore list");
            continue;
        }
        if (store->ExternalVerificationNeeded()) {
            return true;
        }
    }
    return false;
}

long CCollectiveCertStore::GetSystemCertRevocationFlag(bool& flag)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    flag = false;
    return 0;
}

// Chooses the one certificate to hand back when several stores import the same one. The first is
// kept unless a later one comes from the user keychain, which replaces it; the loser is destroyed.
// A null certificate changes nothing.
void CCollectiveCertStore::keepImported(std::unique_ptr<CCertificate>& kept,
                                        std::unique_ptr<CCertificate> returned)
{
    if (returned == nullptr) {
        return;
    }
    if (kept == nullptr || returned->GetStoreType() == CERT_STORE_KEYCHAIN_USER) {
        kept = std::move(returned);
    }
}

// Checks the password and strips the root from the bundle once, then imports the result into each
// selected user store. This preparation works on local data only, so the lock is taken just for
// the store loop. The early returns leave cert as it was; after the loop it is null if no store
// handed a certificate back.
long CCollectiveCertStore::ImportPKCS12(unsigned int length, const unsigned char* pkcs12,
                                        const std::string& password, const std::string& name,
                                        CCertificate*& cert, uint32_t storeMask)
{
    if (pkcs12 == nullptr || length == 0) {
        APPLOG_DEBUG('E', "DER is empty");
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long result = 0;
    CCertPKCS12OpenSSL bundle(result, std::vector<unsigned char>(pkcs12, pkcs12 + length),
                              CCertPKCS12Base::Password(password));
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS12OpenSSL", result);
        return result;
    }
    // A wrong password fails the rebuild below like a damaged bundle would;
    // told apart here, the caller can ask the user for the password again.
    bool passwordMatches = false;
    result = bundle.VerifyPassword(passwordMatches);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS12OpenSSL::VerifyPassword", result);
        return result;
    }
    if (!passwordMatches) {
        APPLOG_RETURN_CODE('W', "CCertPKCS12OpenSSL::VerifyPassword", CERTSTORE_ERROR_BAD_PKCS12_PASSWORD);
        return CERTSTORE_ERROR_BAD_PKCS12_PASSWORD;
    }
    result = bundle.StripRoot();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS12Base::StripRoot", result);
        return result;
    }
    std::vector<unsigned char> stripped;
    result = bundle.GetPKCS12Der(stripped);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertPKCS12OpenSSL::GetPKCS12Der", result);
        return result;
    }

    CManualLockGuard guard(sm_InstanceInfo.lock);
    APPLOG_DEBUG('I', "Importing PKCS12 certificate...");
    result = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    std::unique_ptr<CCertificate> kept;
    for (const std::unique_ptr<CCertStore>& store : m_stores) {
        // A store must be a user store and be asked for. The system keychain, 0x2000, shares no
        // bit with 0x540F and is skipped even under a mask of all stores.
        if ((store->GetStoreTypes() & kUserStores & storeMask) == 0) {
            continue;
        }
        CCertificate* made = nullptr;
        long imp = store->ImportPKCS12(static_cast<unsigned int>(stripped.size()), stripped.data(), password,
                                       name, made);
        std::unique_ptr<CCertificate> imported(made);  // the store hands the certificate over
        if (imp == 0) {
            result = 0;
            keepImported(kept, std::move(imported));
            continue;
        }
        if (imp == CERTSTORE_ERROR_NOT_IMPLEMENTED) {
            continue;
        }
        APPLOG_RETURN_CODE('W', "CCertStore::ImportPKCS12", imp);
        // Codes the caller can act on are passed through. Any other failure is only logged and
        // leaves result alone, so if nothing else happens the caller sees
        // CERTSTORE_ERROR_CERT_IMPORT_FAILED.
        if (imp == CERTSTORE_ERROR_BAD_PASSWORD || imp == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD ||
            imp == CERTSTORE_ERROR_VERIFY_TOUCHID_NO_PIN_SET ||
            imp == CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED) {
            result = imp;
        }
    }
    cert = kept.release();  // the caller owns the certificate
    return result;
}

// Imports into each selected user store and succeeds as soon as one of them does. cert may be null
// when the caller has no use for the resulting certificate.
long CCollectiveCertStore::ImportCertificate(const std::vector<unsigned char>& der, const std::string& name,
                                             uint32_t storeMask, eCertType type, CCertificate** cert)
{
    if (der.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    APPLOG_DEBUG('I', "Importing DER certificate...");
    // The store list grows when another thread acquires with a new mask.
    CManualLockGuard guard(sm_InstanceInfo.lock);
    if (m_stores.empty()) {
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    long result = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    std::unique_ptr<CCertificate> kept;
    for (const std::unique_ptr<CCertStore>& store : m_stores) {
        if ((store->GetStoreTypes() & kUserStores & storeMask) == 0) {
            continue;
        }
        CCertificate* made = nullptr;
        // The stores are asked for a certificate object only if the caller wants one; otherwise
        // made stays null and keepImported has nothing to keep.
        long imp = store->ImportCertificate(der, name, type, cert != nullptr ? &made : nullptr);
        std::unique_ptr<CCertificate> imported(made);  // the store hands the certificate over
        if (imp == 0) {
            result = 0;
            keepImported(kept, std::move(imported));
            continue;
        }
        APPLOG_RETURN_CODE('W', "CCertStore::ImportCertificate", imp);
        if (imp == CERTSTORE_ERROR_BAD_PASSWORD) {
            APPLOG_RETURN_CODE('E', "Bad password", imp);
            result = imp;
        }
    }
    if (cert != nullptr) {
        *cert = kept.release();  // the caller owns the certificate
    }
    return result;
}

// Stops at the first selected store that has the certificate. Empty input counts as not found.
bool CCollectiveCertStore::FindCertInStore(const std::vector<unsigned char>& der, uint32_t storeMask,
                                           eCertType type)
{
    if (der.empty()) {
        APPLOG_DEBUG('E', "Bad Parameter");
        return false;
    }
    CManualLockGuard guard(sm_InstanceInfo.lock);
    for (const std::unique_ptr<CCertStore>& store : m_stores) {
        if ((store->GetStoreTypes() & storeMask) != 0 && store->FindCertInStore(der, type) != 0) {
            return true;
        }
    }
    return false;
}

// Deletes the certificate from every selected store that holds it, not just the first. The
// thumbprint is looked up as SHA-1. One successful deletion makes the call succeed; if the
// certificate is found nowhere, the result is CERTSTORE_ERROR_CERT_DELETE_FAILED.
long CCollectiveCertStore::DeleteCertificate(const std::string& thumbprint, uint32_t storeMask,
                                             const std::string&)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    long result = CERTSTORE_ERROR_CERT_DELETE_FAILED;
    for (const std::unique_ptr<CCertStore>& store : m_stores) {
        if ((store->GetStoreTypes() & storeMask) == 0) {
            continue;
        }
        CCertificate* opened = nullptr;
        long found = store->OpenCertificate(thumbprint, opened, HASH_ALG_SHA1);
        std::unique_ptr<CCertificate> cert(opened);  // the store hands the certificate over
        if (found != 0 || cert == nullptr) {
            continue;
        }
        long deleted = cert->DeleteFromStore();
        cert.reset();
        if (deleted != 0) {
            APPLOG_RETURN_CODE('E', "CCertificate::Delete", deleted);
            continue;
        }
        result = 0;
    }
    return result;
}

// Lends one store to the caller and keeps the collective lock held past the return. On success the
// same thread must call ReleaseCollectiveLock with that store, or every other thread stays
// blocked. On failure the lock is released again and store is untouched.
long CCollectiveCertStore::GetCertStoreWithCollectiveLock(uint32_t storeType, CCertStore*& store)
{
    sm_InstanceInfo.lock.Lock();
    long rc = 0;
    CCertStore* found = nullptr;
    // Other threads wait at the lock above, so only the thread that already borrowed a store can
    // get here. A second loan is refused because pLockedStore can track just one.
    if (sm_InstanceInfo.pLockedStore != nullptr) {
        rc = CERTSTORE_ERROR_COLLECTIVE_ALREADY_LOCKED_FOR_STORE;
    } else if ((found = findStore(storeType)) == nullptr) {
        rc = CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    if (rc != 0) {
        sm_InstanceInfo.lock.Unlock();
        return rc;
    }
    sm_InstanceInfo.pLockedStore = found;
    // The hold stays: the caller's thread owns the store until ReleaseCollectiveLock.
    store = found;
    return 0;
}

// Outside the analysis here only: a refused release leaves the caller's hold
// in place, which the RELEASE its callers are checked against cannot say.
long CCollectiveCertStore::ReleaseCollectiveLock(CCertStore* store) NO_THREAD_SAFETY_ANALYSIS
{
    // The guard adds a hold of its own to the one left by GetCertStoreWithCollectiveLock. The
    // depth goes from 1 to 2 here, back to 1 with the explicit Unlock, and to 0 when the guard
    // ends.
    CManualLockGuard guard(sm_InstanceInfo.lock);
    if (store == nullptr || store != sm_InstanceInfo.pLockedStore) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // Cleared while the lock is still held, so the next thread to get in finds no store on loan.
    sm_InstanceInfo.pLockedStore = nullptr;
    sm_InstanceInfo.lock.Unlock();
    return 0;
}

bool CCollectiveCertStore::haveStore(uint32_t storeType)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    return findStore(storeType) != nullptr;
}

void CCollectiveCertStore::logStore(uint32_t) {}

// Narrows which stores may judge certificates, through allowedStoreTypes. It neither opens nor
// closes a store, and importing, finding and deleting do not look at this mask.
void CCollectiveCertStore::SetEnabledStores(uint32_t storeMask)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    m_enabledStores = storeMask;
}

uint32_t CCollectiveCertStore::GetEnabledStores()
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    return m_enabledStores;
}

// Pins must be set before the verification they are meant for: askStores hands them to the stores
// and clears them once one store is satisfied.
void CCollectiveCertStore::SetCertificatePinList(const std::list<std::string>& pins)
{
    CManualLockGuard guard(sm_InstanceInfo.lock);
    CCertStore::SetCertificatePinList(pins);
}
