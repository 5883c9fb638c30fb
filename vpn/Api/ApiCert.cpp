/*
 * Runs certificate work against stores that are opened once, at construction, under a mask derived
 * from the local policy. A listing fetches certificates through the helper, drops those whose key
 * type does not suit the authentication method, sorts the rest and wraps the valid ones in
 * objects; thumbprint checks and the returned lists then work from that result until the next
 * listing replaces it. Server chain checks read pins and store restrictions from the preference
 * manager at each call. If the stores could not be opened the helper stays null, and the
 * operations that need it return early with an error, false or no result.
 */
#include "Api/ApiCert.h"

#include <pwd.h>
#include <unistd.h>

#include "Api/CertObj.h"
#include "Api/PreferenceBase.h"
#include "Api/PreferenceMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "CommonCrypt/Certificates/CertHelper.h"
#include "include/ResultCodes.h"

const uint32_t ApiCert::sm_serverCertImportStoreList = 0x4;

namespace {

const char kNotInitialized[] = "ApiCert not initialized";

// The local policy as the manager has it; a fresh policy (excluding nothing)
// when there is no manager or it cannot be read.
LocalQZPolicyInfo CurrentPolicy()
{
    LocalQZPolicyInfo policy;
    PreferenceMgr* preferences = PreferenceMgr::acquireInstance();
    if (preferences == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return policy;
    }
    preferences->getLocalPolicyInfo(policy);  // a failed read is logged by the manager
    // Pairs with the acquire above; the null path returns earlier because it holds nothing to
    // release.
    preferences->releaseInstance();
    return policy;
}

}  // namespace

ApiCert::ApiCert() { OpenCertStore(); }

// The wrapper objects go first because they refer to the certificates, then the certificates,
// which need the helper to free them, and the helper last.
ApiCert::~ApiCert()
{
    if (m_helper != nullptr) {
        deleteObjects();
        m_helper->FreeCertificates(m_certificates);
        m_helper.reset();
    }
}

// Looks up the real user id of the process. The entry returned by getpwuid lives in storage that a
// later lookup may overwrite, so the name is copied out at once. A user without an entry gives an
// empty string.
std::string ApiCert::getUserName()
{
    struct passwd* entry = getpwuid(getuid());
    return entry == nullptr || entry->pw_name == nullptr ? std::string() : std::string(entry->pw_name);
}

void ApiCert::OpenCertStore()
{
    const std::string user = getUserName();
    const LocalQZPolicyInfo policy = CurrentPolicy();
    // The policy names the stores to leave out, so its complement is the set that may be opened.
    // Excluding 0x4, for example, gives 0xFFFFFFFB, and the import store test below then yields 0;
    // excluding nothing gives 0xFFFFFFFF and the test passes.
    const uint32_t allowed = ~static_cast<uint32_t>(policy.ExcludeCertStores());
    long result = 0;
    m_helper = std::make_unique<CCertHelper>(result, allowed, user);
    if (result != 0) {
        // The constructor reports failure through result, so an object exists even then. Dropping
        // it makes a null helper the single sign of unopened stores that the other methods test.
        m_helper.reset();
        APPLOG_RETURN_CODE('E', "CCertHelper", result);
        return;
    }
    if ((sm_serverCertImportStoreList & allowed) != 0) {
        // An import store that is already set is kept, while the find mask only gains bits.
        if (m_serverCertImportStore == 0) {
            m_serverCertImportStore = sm_serverCertImportStoreList;
        }
        m_serverCertFindStores |= sm_serverCertImportStoreList;
    }
    if (m_serverCertImportStore == 0) {
        APPLOG_DEBUG(
            'W',
            "No certificate store available for server certificate import.Untrusted server certificatre "
            "import feature will not function.");
    }
    if (m_serverCertFindStores == 0) {
        APPLOG_DEBUG('E', "No certificate store available to find imported server certificate.");
    }
}

void ApiCert::deleteObjects() { m_certObjects.clear(); }

// Builds a new list on each call, so a caller may remove entries from it without changing the
// listing itself. The pointers remain valid only as long as the listing does.
std::list<CertObj*> ApiCert::listedObjects() const
{
    std::list<CertObj*> objects;
    for (const std::unique_ptr<CertObj>& object : m_certObjects) {
        objects.push_back(object.get());
    }
    return objects;
}

// Invalidates every object pointer handed out by an earlier listing, just as a new listing does.
void ApiCert::deleteCertList()
{
    if (m_helper == nullptr) {
        return;
    }
    deleteObjects();
    m_helper->FreeCertificates(m_certificates);
}

void ApiCert::getCertList(const CERT_ENTRY* selector, const CCertNameList* issuers,
                          const std::string& storeName, ConnectProtocolType /*protocol*/,
                          USER_AUTH_METHOD method)
{
    if (m_helper == nullptr) {
        return;
    }
    // The old listing is dropped before the fetch, so a fetch that fails leaves no objects rather
    // than outdated ones. Wrappers are deleted before the certificates they refer to.
    deleteObjects();
    m_helper->FreeCertificates(m_certificates);

    // The mask starts with all bits set and is narrowed only for the system and login names. An
    // unrecognised name is logged and then searched like all stores.
    uint32_t mask = 0xFFFFFFFF;
    const char* suffix = "";
    if (storeName == PreferenceBase::SystemStore) {
        mask = MachineStores;
        suffix = " in system stores";
    } else if (storeName == PreferenceBase::LoginStore) {
        mask = UserStores;
        suffix = " in user stores";
    } else if (storeName != PreferenceBase::AllStores) {
        APPLOG_DEBUG('E', "Unknown certificate store type");
    }

    long result = m_helper->GetClientCertificates(selector, issuers, m_certificates, mask);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::GetClientCertificates", result);
        return;
    }

    // IKE with RSA drops EC keys, and IKE with ECDSA drops RSA keys. For other methods the value
    // stays CERT_KEY_UNKNOWN, so neither RSA nor EC certificates are filtered out.
    uint32_t removedKey = CERT_KEY_UNKNOWN;
    if (method == USER_AUTH_METHOD_IKE_RSA) {
        removedKey = CERT_KEY_EC;
    } else if (method == USER_AUTH_METHOD_IKE_ECDSA) {
        removedKey = CERT_KEY_RSA;
    }
    for (auto it = m_certificates.begin(); it != m_certificates.end();) {
        CCertificate* cert = *it;
        if (cert == nullptr) {
            APPLOG_DEBUG('E', "NULL entry in embedded cert list");
            break;
        }
        CERT_PROPERTIES* properties = nullptr;
        result = cert->GetProperties(properties);
        if (result != 0 || properties == nullptr) {
            APPLOG_RETURN_CODE('W', "CCertificate::GetProperties", result);
            // A certificate whose properties cannot be read stays in the list, since its key type
            // cannot be compared.
            ++it;
            continue;
        }
        // The key type is copied first because the properties are released on the next line.
        const uint32_t keyType = properties->KeyType;
        cert->FreeProperties(properties);
        if (keyType == removedKey) {
            // The list holds raw pointers, so erasing an entry does not free its certificate.
            // Erase returns the following position, which is why this branch does not advance the
            // iterator itself.
            delete cert;
            it = m_certificates.erase(it);
        } else {
            ++it;
        }
    }

    // Sorting comes before wrapping because the objects are appended in this order, which is
    // therefore the order callers see.
    CCertHelper::SortCertList(m_certificates);
    for (CCertificate* cert : m_certificates) {
        if (cert == nullptr) {
            continue;
        }
        auto object = std::make_unique<CertObj>(cert, CertType_Client, false);
        // An invalid certificate loses only its wrapper here. It stays in m_certificates and is
        // freed with the rest at the next listing or at destruction.
        if (object->isCertificateValid()) {
            m_certObjects.push_back(std::move(object));
        }
    }
    APPLOG_DEBUG('I', "Number of certificates found%s: %u", suffix,
                 static_cast<unsigned int>(m_certObjects.size()));
}

std::list<CertObj*> ApiCert::getCertList(const CERT_ENTRY* selector, const std::string& storeName,
                                         ConnectProtocolType protocol, USER_AUTH_METHOD method)
{
    getCertList(selector, nullptr, storeName, protocol, method);
    return listedObjects();
}

std::list<CertObj*> ApiCert::getCertList(const std::string& storeName)
{
    getCertList(nullptr, nullptr, storeName, static_cast<ConnectProtocolType>(0),
                static_cast<USER_AUTH_METHOD>(0));
    return listedObjects();
}

// The first argument has no effect; the result is that of the overload taking the store name
// alone.
std::list<CertObj*> ApiCert::getCertList(const std::string& /*unused*/, const std::string& storeName)
{
    return getCertList(storeName);
}

long ApiCert::PromptUserToSelectCert(CertObj*& /*cert*/) { return GLOBAL_ERROR_NOT_IMPLEMENTED; }

// Compares against the objects of the latest listing without searching the stores. A certificate
// left out by that listing's store, key type or validity filter is therefore not found, and before
// a first listing the answer is false.
bool ApiCert::isClientThumbprintValid(const std::string& thumbprint)
{
    if (m_helper == nullptr) {
        return false;
    }
    for (const std::unique_ptr<CertObj>& object : m_certObjects) {
        if (object != nullptr && object->getCertThumbprint() == thumbprint) {
            return true;
        }
    }
    return false;
}

long ApiCert::VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                      const char* hostName, unsigned int& confirmReasons,
                                      eCertVerifyRevocationType revocation, bool askUser)
{
    if (m_helper == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ApiCert", CERTIFICATE_ERROR_NOT_INITIALIZED, kNotInitialized);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    PreferenceMgr* preferences = PreferenceMgr::acquireInstance();
    if (preferences == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    const std::string host = hostName == nullptr ? std::string() : std::string(hostName);
    // Pins are looked up by host and protocol and must be in the helper before it verifies. A null
    // host name has become an empty string by now. If the pins cannot be set, the call fails
    // without verifying the chain.
    if (context == CERT_CONTEXT_TLS_SERVER || context == CERT_CONTEXT_IPSEC) {
        ConnectProtocolType protocol =
            context == CERT_CONTEXT_TLS_SERVER ? PROTOCOL_TYPE_SSL : PROTOCOL_TYPE_IPSEC;
        long result = m_helper->SetCertificatePinList(preferences->GetCertificatePins(host, protocol));
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CCertHelper::SetCertificatePinList", result);
            preferences->releaseInstance();
            return result;
        }
    }
    LocalQZPolicyInfo policy;
    preferences->getLocalPolicyInfo(policy);  // a failed read is logged by the manager
    // When the policy restricts server certificates, only the machine store bits (0x2882) are
    // passed. The user's import store, 0x4, is not among them, as 0x2882 & 0x4 is 0.
    const uint32_t mask = policy.IsRestrictServerCertStore() ? MachineStores : 0xFFFFFFFF;
    uint32_t reasons = confirmReasons;
    long result = m_helper->VerifyServerCertificate(pkcs7, context, host, reasons, revocation, askUser, mask);
    // Copied back whether or not verification succeeded, so the caller can read the reasons
    // alongside an error result.
    confirmReasons = reasons;
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::VerifyServerCertificate", result);
    }
    preferences->releaseInstance();
    return result;
}

long ApiCert::GetServerCertificate(const std::vector<unsigned char>& pkcs7, std::vector<unsigned char>& der)
{
    if (m_helper == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ApiCert", CERTIFICATE_ERROR_NOT_INITIALIZED, kNotInitialized);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    long result = CCertHelper::GetServerCertificate(pkcs7, der);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::GetServerCertificate", result);
    }
    return result;
}

long ApiCert::GetFingerprintPKCS7(const std::vector<unsigned char>& pkcs7, std::string& fingerprint,
                                  eHashAlg algorithm)
{
    if (m_helper == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ApiCert", CERTIFICATE_ERROR_NOT_INITIALIZED, kNotInitialized);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    long result = m_helper->GetCertThumbprintPKCS7(pkcs7, fingerprint, algorithm);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::GetCertThumbprintPKCS7", result);
    }
    return result;
}

long ApiCert::GetFingerprint(const std::vector<unsigned char>& der, std::string& fingerprint,
                             eHashAlg algorithm)
{
    if (m_helper == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ApiCert", CERTIFICATE_ERROR_NOT_INITIALIZED, kNotInitialized);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    long result = m_helper->GetCertThumbprint(der, fingerprint, algorithm);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::GetCertThumbprint", result);
    }
    return result;
}

long ApiCert::DeleteCertificate(const std::string& thumbprint)
{
    if (m_helper == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ApiCert", CERTIFICATE_ERROR_NOT_INITIALIZED, kNotInitialized);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // The mask limits the deletion to user store classes, under the name of the current user.
    long result = m_helper->DeleteCertificate(thumbprint, UserStores, getUserName());
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::DeleteCertificate", result);
    }
    return result;
}

long ApiCert::GetCertPKCS7(const std::string& thumbprint, std::vector<unsigned char>& pkcs7)
{
    if (m_helper == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ApiCert", CERTIFICATE_ERROR_NOT_INITIALIZED, kNotInitialized);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    long result = m_helper->GetCertPKCS7(thumbprint, pkcs7);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::GetCertPKCS7", result);
    }
    return result;
}

long ApiCert::ImportServerCert(const std::vector<unsigned char>& der)
{
    if (m_helper == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ApiCert", CERTIFICATE_ERROR_NOT_INITIALIZED, "ApiCert not Initialized");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // Empty input is refused here, before the helper is called.
    if (der.empty()) {
        APPLOG_RETURN_CODE('E', "ApiCert::ImportServerCert", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long result =
        m_helper->ImportCertificate(der, std::string(), CERT_TYPE_SERVER, m_serverCertImportStore, nullptr);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::ImportCertificate", result);
    }
    return result;
}

bool ApiCert::FindServerCert(const std::vector<unsigned char>& der)
{
    if (m_helper == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ApiCert", CERTIFICATE_ERROR_NOT_INITIALIZED, "ApiCert not Initialized");
        return false;
    }
    if (der.empty()) {
        APPLOG_DEBUG('E', "Bad Parameter");
        return false;
    }
    // Searches the stores collected when the helper was opened; the mask is 0 if the policy
    // excluded the import store.
    return m_helper->FindCertInStore(der, m_serverCertFindStores, CERT_TYPE_SERVER);
}

// Works on the caller's list alone and needs no open stores. An unknown class name returns an
// error and leaves the list as it was.
long ApiCert::RemoveCertOfType(const std::string& storeClass, std::list<CertObj*>& certs)
{
    uint32_t mask = 0;
    if (storeClass == PreferenceBase::MachineStore) {
        mask = MachineStores;
    } else if (storeClass == PreferenceBase::UserStore) {
        mask = UserStores;
    } else if (storeClass == PreferenceBase::AllStores) {
        certs.clear();
        return 0;
    } else {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (certs.empty()) {
        return 0;
    }
    // Walks a copy because remove erases nodes from the caller's list, which would invalidate an
    // iterator into it. Remove takes out every equal pointer, so a duplicate met later in the copy
    // finds nothing left to erase.
    const std::list<CertObj*> walked = certs;
    for (CertObj* object : walked) {
        // The two class masks share no bit. An object of store type 0x4 goes with the user class,
        // as 0xD74D & 0x4 is 0x4, and stays with the machine class, as 0x2882 & 0x4 is 0. Null
        // entries are left in the list.
        if (object != nullptr && (object->GetStoreType() & mask) != 0) {
            certs.remove(object);
        }
    }
    return 0;
}
