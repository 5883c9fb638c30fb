/*
 * Wraps one certificate that a constructor looks up, imports or borrows, and answers questions
 * about it by forwarding to it. A failed lookup or import leaves a null certificate, which the
 * methods test for and turn into an empty, zero or error answer. Store-wide work goes through one
 * helper shared by the process and created by whichever object needs it first. Lookup, import,
 * thumbprint and properties reads overwrite m_lastResult; signing and certificate info return
 * their code directly.
 */
#include "Api/CertObj.h"

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <sstream>

#include "Api/PreferenceMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/TLV/CertificateInfoTlv.h"
#include "Common/Utility/Base64.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "CommonCrypt/Certificates/CertHelper.h"
#include "include/ResultCodes.h"

namespace {

// Guards the shared helper's creation. The helper is never freed: objects on
// the connect and IPC threads use it without a hold, so freeing it from one
// object's destructor would pull it away from under another user.
CManualLock& HelperLock()
{
    // Allocated and never deleted, so the lock still exists for code that runs during process
    // exit, after static objects have been destroyed.
    static CManualLock* lock = new CManualLock();
    return *lock;
}

CCertHelper* sm_CertHelper = nullptr;

// getpwuid() returns a record that a later call may overwrite, so the name is handed back as a
// copy. After a failed lookup the helper is still created, with an empty name.
std::string LoginName()
{
    struct passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_name == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "getpwuid", GLOBAL_ERROR_NULL_POINTER, "failed to get login name");
        return std::string();
    }
    return entry->pw_name;
}

}  // namespace

// Any other kind leaves the certificate null with m_lastResult still 0, so a zero result alone
// does not show that a certificate was found.
CertObj::CertObj(const std::string& thumbprint, CertType kind, bool flag)
    : m_lastResult(0), m_kind(kind), m_flag(flag), m_cert(nullptr), m_borrowed(false)
{
    if (m_kind != CertType_Client) {
        return;
    }
    CCertHelper* helper = getCertHelperInstance();
    if (helper == nullptr) {
        return;
    }
    CCertificate* cert = nullptr;
    m_lastResult = helper->OpenClientCertificate(thumbprint, cert, 0xFFFFFFFFu);
    // The helper hands over a new certificate; this object owns it.
    m_cert.reset(cert);
    if (m_lastResult != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CCertHelper::OpenClientCertificate", m_lastResult,
                               "Failed lookup of client certificate.");
    }
}

// The borrowed mark matters because m_cert is a unique_ptr and would otherwise delete the caller's
// object. The caller must keep the certificate alive while this object is used.
CertObj::CertObj(CCertificate* cert, CertType kind, bool flag)
    : m_lastResult(0), m_kind(kind), m_flag(flag), m_cert(cert), m_borrowed(true)
{}

CertObj::CertObj(const unsigned char* data, unsigned int length, const std::string& pkcs12Password,
                 const std::string& storePassword, unsigned int storeMask)
    : m_lastResult(0), m_kind(CertType_Client), m_flag(false), m_cert(nullptr), m_borrowed(false)
{
    CCertHelper* helper = getCertHelperInstance();
    if (helper == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "CertObj::getCertHelperInstance", GLOBAL_ERROR_UNEXPECTED,
                               "Unable to access Cert Store.");
        return;
    }
    CCertificate* cert = nullptr;
    m_lastResult = helper->ImportPKCS12(length, data, pkcs12Password, storePassword, cert, storeMask);
    // The helper hands over the imported certificate; this object owns it.
    m_cert.reset(cert);
    if (m_lastResult != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::ImportPKCS12", m_lastResult);
    }
}

// Letting go of a borrowed certificate first turns the reset below into a no-op; an owned one is
// deleted by it.
CertObj::~CertObj()
{
    if (m_borrowed) {
        // The creator keeps owning it.
        static_cast<void>(m_cert.release());
    }
    m_cert.reset();
    SecureWipeText(m_pin);
    SecureWipeText(m_thumbprint);
}

// The lock is held from the test to the assignment, so two threads cannot both create a helper.
// m_lastResult changes only in the object that does the creating. A helper whose constructor
// reported an error is kept and handed to later callers too, without a second attempt.
CCertHelper* CertObj::getCertHelperInstance()
{
    CManualLockGuard guard(HelperLock());
    if (sm_CertHelper != nullptr) {
        return sm_CertHelper;
    }
    std::string user = LoginName();
    // Without a manager (or a readable policy) no store is excluded.
    LocalQZPolicyInfo policy;
    PreferenceMgr* preferences = PreferenceMgr::acquireInstance();
    if (preferences == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
    } else {
        preferences->getLocalPolicyInfo(policy);  // a failed read is logged by the manager
        preferences->releaseInstance();
    }
    // The policy names the stores to leave out, while the helper takes the stores to use, hence
    // the complement below. With 0x5 excluded the mask is 0xFFFFFFFA, bits 0 and 2 cleared; with 0
    // excluded it is 0xFFFFFFFF.
    uint32_t excluded = policy.ExcludeCertStores();
    long result = 0;
    sm_CertHelper = new CCertHelper(result, ~excluded, user);
    m_lastResult = result;
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper", result);
    }
    return sm_CertHelper;
}

void CertObj::ResetCertHelperForTesting()
{
    CManualLockGuard guard(HelperLock());
    delete sm_CertHelper;
    sm_CertHelper = nullptr;
}

// Computes the SHA-1 fingerprint once and then serves the cached text. A failure leaves the cache
// empty, so the next call tries again. The returned reference is valid only while this object
// lives.
const std::string& CertObj::getCertThumbprint()
{
    if (m_cert == nullptr || !m_thumbprint.empty()) {
        return m_thumbprint;
    }
    std::string hex;
    m_lastResult = m_cert->GetFingerprint(hex, HASH_ALG_SHA1);
    if (m_lastResult != 0) {
        APPLOG_RETURN_CODE('E', "CCertificate::GetFingerprint", m_lastResult);
        return m_thumbprint;
    }
    m_thumbprint = hex;
    return m_thumbprint;
}

// Whole days left, rounded down: 90000 seconds give 1, and 3600 seconds give 0, which
// isCertificateValid() still accepts. The answer is -1 for an expired certificate, and also when
// there is none or its properties cannot be read.
long CertObj::getDaysUntilExpired()
{
    if (m_cert == nullptr) {
        return -1;
    }
    CERT_PROPERTIES* props = nullptr;
    m_lastResult = m_cert->GetProperties(props);
    if (m_lastResult != 0 || props == nullptr) {
        APPLOG_RETURN_CODE('W', "CCertificate::GetProperties", m_lastResult);
        return -1;
    }
    uint64_t now = static_cast<uint64_t>(time(nullptr));
    // The comparison comes before the subtraction because now is unsigned: an end date in the past
    // would wrap to a huge number.
    long days = props->ValidTo > now ? static_cast<long>((props->ValidTo - now) / 86400) : -1;
    m_cert->FreeProperties(props);
    return days;
}

// Gives 403 before the validity period, 402 after it and 0 within it, both limits included. 400
// means there is no certificate or its properties could not be read, so it says nothing about
// dates.
long CertObj::getCertificateError()
{
    if (m_cert == nullptr) {
        return 400;
    }
    CERT_PROPERTIES* props = nullptr;
    m_lastResult = m_cert->GetProperties(props);
    if (m_lastResult != 0 || props == nullptr) {
        APPLOG_RETURN_CODE('E', "CCertificate::GetProperties", m_lastResult);
        return 400;
    }
    uint64_t now = static_cast<uint64_t>(time(nullptr));
    long error = 0;
    if (now < props->ValidFrom) {
        error = 403;
    } else if (now > props->ValidTo) {
        error = 402;
    }
    m_cert->FreeProperties(props);
    return error;
}

// More than a query: a certificate that passes may have its password cleared on the way out. Only
// the end date is looked at here; getCertificateError() also looks at the start.
bool CertObj::isCertificateValid()
{
    if (m_cert == nullptr) {
        return false;
    }
    if (getDaysUntilExpired() < 0) {
        return false;
    }
    // "ClearSmartcardPin" defaults to true; without a preference manager or
    // a readable value the default holds, so the certificate's cached PIN is
    // dropped.
    std::string clearPin = "true";
    PreferenceMgr* preferences = PreferenceMgr::acquireInstance();
    if (preferences == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
    } else {
        std::string value;
        long result = preferences->getPreferenceValue(ClearSmartcardPin, value);
        if (result == 0) {
            clearPin = value;
        } else if (result == PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) {
            APPLOG_RETURN_CODE_MSG('W', "PreferenceMgr::getPreferenceValue", result, "ClearSmartcardPin");
        }
        preferences->releaseInstance();
    }
    // An exact comparison: "false", or any text other than "true", leaves the password alone.
    // m_pin is not changed in either case.
    if (clearPin == "true") {
        m_cert->SetPassword(std::string());
    }
    return true;
}

// Having no certificate counts as success with fromSmartcard false. The outcome is returned
// without touching m_lastResult.
long CertObj::isSmartCardCert(bool& fromSmartcard)
{
    fromSmartcard = false;
    if (m_cert == nullptr) {
        return 0;
    }
    long rc = m_cert->FromSmartcard(fromSmartcard);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertificate::FromSmartcard", rc);
    }
    return rc;
}

std::string CertObj::toString()
{
    if (m_cert == nullptr) {
        return std::string();
    }
    CERT_PROPERTIES* props = nullptr;
    m_lastResult = m_cert->GetProperties(props);
    if (m_lastResult != 0 || props == nullptr) {
        return "Failed getting properties";
    }
    std::string text = "Subject Name: " + props->SubjectDN + "\nIssuer Name : " + props->IssuerDN +
                       "\nStore : " + m_cert->GetStoreTypeText();
    m_cert->FreeProperties(props);
    return text;
}

std::string CertObj::getStoreText() { return m_cert == nullptr ? std::string() : m_cert->GetStoreTypeText(); }

void CertObj::setCertPin(const std::string& pin)
{
    // The old PIN is wiped before the assignment, which may free or only partly overwrite the
    // buffer and so leave old characters in memory.
    SecureWipeText(m_pin);
    m_pin = pin;
    if (m_cert != nullptr) {
        m_cert->SetPassword(m_pin);
    }
}

unsigned int CertObj::GetStoreType()
{
    return m_cert == nullptr ? 0 : static_cast<unsigned int>(m_cert->GetStoreType());
}

// Signs in two calls: the first passes no buffer and length 0 to learn the size, normally answered
// by CERTIFICATE_ERROR_INSUFFICIENT_BUFFER; the second writes the signature. If the second fails,
// signature may already be resized without holding a result, so callers must go by the return
// code.
long CertObj::HashAndSignData(const std::vector<unsigned char>& data, std::vector<unsigned char>& signature,
                              eHashAlg algorithm)
{
    if (m_cert == nullptr) {
        APPLOG_RETURN_CODE('E', "CertObj::HashAndSignData", CERTIFICATE_ERROR_NULL_POINTER);
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned int length = 0;
    unsigned int dataLength = static_cast<unsigned int>(data.size());
    long rc = m_cert->HashAndSignData(data.data(), dataLength, nullptr, length, algorithm);
    bool signedAlready = rc == 0;
    if (rc == CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        signature.resize(length);
    } else if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertificate::HashAndSignData", rc);
        return rc;
    }
    unsigned char* buffer = signedAlready || signature.empty() ? nullptr : signature.data();
    rc = m_cert->HashAndSignData(data.data(), dataLength, buffer, length, algorithm);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertificate::HashAndSignData", rc);
        return rc;
    }
    // The second call may report fewer bytes than the first asked for: a buffer of 72 with length
    // 70 is cut to 70, so no stray bytes follow the signature.
    if (signature.size() > length) {
        signature.resize(length);
    }
    return 0;
}

long CertObj::GetCertificateInfo(CCertificateInfoTlv& info, bool withPkcs7)
{
    if (m_cert == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "CertObj::GetCertificateInfo", CERTIFICATE_ERROR_NOT_INITIALIZED,
                               "CCertificate is NULL");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    long rc = m_cert->GetCertificateInfo(info);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertificate::GetCertificateInfo", rc);
        return rc;
    }
    if (!withPkcs7) {
        return 0;
    }
    // The lookup key is read back from info, so the certificate must have filled info before this
    // point. A later error leaves those fields in place.
    std::string thumbprint;
    rc = info.GetThumbprint(thumbprint);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertificateInfoTlv::GetThumbprint", rc);
        return rc;
    }
    CCertHelper* helper = getCertHelperInstance();
    if (helper == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "CertObj::getCertHelperInstance", CERTSTORE_ERROR_NOT_INITIALIZED,
                               "CCertHelper not initialized");
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    }
    std::vector<unsigned char> pkcs7;
    rc = helper->GetCertPKCS7(thumbprint, pkcs7);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertHelper::GetCertPKCS7", rc);
        return rc;
    }
    rc = info.SetCertPKCS7(pkcs7);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertificateInfoTlv::SetCertPKCS7", rc);
    }
    return rc;
}

long CertObj::GetCertificateInfo(CCertificateInfoTlv& info, const std::string& storeText,
                                 const std::string& hashAlgorithm, const std::string& signatureBase64,
                                 bool withPkcs7)
{
    if (m_cert == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "CertObj::GetCertificateInfo", CERTIFICATE_ERROR_NOT_INITIALIZED,
                               "CCertificate is NULL");
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    long rc = GetCertificateInfo(info, withPkcs7);
    if (rc != 0) {
        return rc;
    }
    // Pairs a setter with its value and the name to log, so the calls share one error path. Values
    // are held by reference; the parameters and the local format outlive the loop.
    struct Step {
        long (CCertificateInfoTlv::*setter)(const std::string&);
        const std::string& value;
        const char* name;
    };
    const std::string format = "pkcs7";
    const Step steps[] = {
        {&CCertificateInfoTlv::SetCertAuthSignatureHashAlg, hashAlgorithm,
         "CCertificateInfoTlv::SetCertAuthSignatureHashAlg"},
        {&CCertificateInfoTlv::SetCertStoreMultiCertAuth, storeText,
         "CCertificateInfoTlv::SetCertStoreMultiCertAuth"},
        {&CCertificateInfoTlv::SetCertAuthSignatureBase64, signatureBase64,
         "CCertificateInfoTlv::SetCertAuthSignatureBase64"},
        {&CCertificateInfoTlv::SetCertFormat, format, "CCertificateInfoTlv::SetCertFormat"},
    };
    for (const Step& step : steps) {
        rc = (info.*step.setter)(step.value);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', step.name, rc);
            return rc;
        }
    }
    std::vector<unsigned char> pkcs7;
    info.GetCertPKCS7(pkcs7);
    // Building the string from iterators keeps zero bytes, which binary PKCS#7 data may contain
    // and a C-string conversion would stop at.
    std::istringstream in(std::string(pkcs7.begin(), pkcs7.end()));
    std::ostringstream out;
    lBase64::Encode(in, out, 64);
    rc = info.SetCertBase64(out.str());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCertificateInfoTlv::SetCertBase64", rc);
    }
    return rc;
}
