/*
 * Works as a certificate store on top of the macOS keychains: it lists identities, opens DER
 * certificates, builds chains, verifies server certificates and imports into a keychain.
 * Certificates are handed out as heap-allocated CMacCertificate objects that the caller owns.
 * Verification is staged: DER copies collect in m_verificationCerts, and every server verification
 * passes them, with the pin list, to a newly opened certificate until they are cleared.
 * Enumeration picks its keychains by store type, while both imports and the lookup go through
 * openUserKeychain whatever the type. The constructor reports through its result argument, which
 * callers check before using the store.
 */
#include "CommonCrypt/Certificates/MacCertStore.h"

#include <pwd.h>

#include <cerrno>
#include <memory>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/OSVersion.h"
#include "CommonCrypt/Certificates/MacCertUtils.h"
#include "CommonCrypt/Certificates/MacCertificate.h"
#include "include/ResultCodes.h"

namespace {

// Outcomes of a verification that the collective store reads from the
// reason bits: returned without an error log.
bool IsVerificationOutcome(long result)
{
    // Two of the tests are numeric ranges, so they depend on the order of the values in
    // ResultCodes.h. A code inserted between the ends of a range becomes an outcome here and loses
    // its error log; moving an end changes which codes are covered.
    return result == CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER ||
           (result >= CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER &&
            result <= CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND) ||
           result == CERTIFICATE_ERROR_VERIFY_POLICY_FAILED ||
           result == CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER ||
           (result >= CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT &&
            result <= CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR);
}

}  // namespace

// A constructor cannot return a code, so result carries the outcome: 0, or
// CERTSTORE_ERROR_PROVIDER_ERROR when StartAPI fails, with the original code only in the log.
// m_revocationFlag starts as false and is what VerifyServerCertificate later passes to Verify.
CMacCertStore::CMacCertStore(long& result, const std::string& userName, uint32_t storeType)
    : CCertStore(storeType), m_userName(userName), m_revocationFlag(false)
{
    result = CMacCertUtils::StartAPI();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CMacCertUtils::StartAPI", result);
        result = CERTSTORE_ERROR_PROVIDER_ERROR;
        return;
    }
    // One registration serves every store; later ones report a duplicate.
    Platform::OSStatus status =
        Platform::KeychainAddCallback(KeyChainStatusChangeNoticeCB, 0xFFFFFFFF, nullptr);
    // A failed registration is only logged and the store stays usable, since the callback does no
    // work that other methods wait for.
    if (status != Platform::errSecSuccess && status != Platform::errSecDuplicateCallback) {
        APPLOG_DEBUG('W', "SecKeychainAddCallback failed (%d)", status);
    }
    result = 0;
}

// ShutdownAPI is the counterpart of the StartAPI call in the constructor, one of each per store
// object. A failure can only be logged here, as a destructor has no way to report it.
CMacCertStore::~CMacCertStore()
{
    m_verificationCerts.clear();
    long result = CMacCertUtils::ShutdownAPI();
    if (result != 0) {
        APPLOG_RETURN_CODE('W', "CMacCertUtils::ShutdownAPI", result);
    }
}

// Does nothing and reads no argument. Being static and registered with a null context, it holds no
// pointer to a store, so the registration may outlive the store that made it.
Platform::OSStatus CMacCertStore::KeyChainStatusChangeNoticeCB(uint32_t, void*, void*) { return 0; }

// Appends to certs and does not clear it first; the certificate type argument is ignored. The
// store type has to equal exactly one of the three keychain constants: a combination of them
// matches no case and ends as CERTSTORE_ERROR_BAD_PARAMETER before any keychain is read.
long CMacCertStore::Enumerate(eCertType, std::list<CCertificate*>& certs)
{
    Platform::KeychainDomain domain = Platform::kKeychainDomainUser;
    switch (m_storeTypes) {
        case CERT_STORE_KEYCHAIN_USER:
            domain = Platform::kKeychainDomainUser;
            break;
        case CERT_STORE_KEYCHAIN_SYSTEM:
            domain = Platform::kKeychainDomainSystem;
            break;
        case CERT_STORE_KEYCHAIN_SMARTCARD:
            domain = Platform::kKeychainDomainDynamic;
            break;
        default:
            APPLOG_DEBUG('E', "Unknown cert store: %d", static_cast<int>(m_storeTypes));
            return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long result = 0;
    // From macOS 10.12 on, token identities are queried separately, and the keychains of the
    // dynamic domain are still searched afterwards. On older systems that keychain search is the
    // only source. Finding no identity is normal and is not logged as a warning.
    if (m_storeTypes == CERT_STORE_KEYCHAIN_SMARTCARD && IsOS_MacOSX_10_12_OrGreater()) {
        result = enumerateTokens(certs);
        if (result != 0 && result != CERTSTORE_ERROR_CERT_NOT_FOUND) {
            APPLOG_RETURN_CODE('W', "CMacCertStore::enumerateTokens", result);
        }
    }
    std::vector<Platform::KeychainRef> keychains;
    Platform::OSStatus status = KeychainCopyDomainSearchList(domain, keychains);
    // Without the search list there is nothing to walk, so this ends the call. Certificates that
    // enumerateTokens has already appended stay in certs, so the caller has to release the list
    // after a failure too.
    if (status != Platform::errSecSuccess) {
        APPLOG_RETURN_CODE_MSG('E', "SecKeychainCopyDomainSearchList", CERTSTORE_ERROR_PROVIDER_ERROR,
                               "%d %s", status, Platform::CopyErrorMessageString(status).c_str());
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    for (const Platform::KeychainRef& keychain : keychains) {
        result = enumerateKeychain(keychain, certs);
        if (result != 0 && result != CERTSTORE_ERROR_CERT_NOT_FOUND) {
            APPLOG_RETURN_CODE('W', "CMacCertStore::enumerateKeychain", result);
        }
    }
    return result;
}

// Wraps each identity of one keychain, meaning a certificate together with its private key;
// certificates without a key are not listed by this query.
long CMacCertStore::enumerateKeychain(const Platform::KeychainRef& keychain, std::list<CCertificate*>& certs)
{
    std::vector<Platform::IdentityRef> identities;
    Platform::OSStatus status = ItemCopyIdentities({keychain}, identities);
    // A failed query and an empty keychain give the same code, which Enumerate treats as ordinary.
    // The status in the trace line tells them apart.
    if (status != Platform::errSecSuccess || identities.empty()) {
        APPLOG_DEBUG('T', "SecItemCopyMatching returned no results (ret = %d)", status);
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    long result = 0;
    for (const Platform::IdentityRef& identity : identities) {
        auto cert = std::make_unique<CMacCertificate>(result, m_storeTypes, identity);
        // One identity that cannot be wrapped does not stop the others. The unique_ptr frees the
        // failed object, so only usable certificates reach the list.
        if (result != 0) {
            APPLOG_RETURN_CODE('W', "CMacCertificate::CMacCertificate", result);
            continue;
        }
        certs.push_back(cert.release());  // the caller's list owns it
    }
    return result;
}

// Finds identities through the token query instead of a keychain reference. The version check
// repeats the one in Enumerate, so a direct call on an older system returns 0 and adds nothing.
long CMacCertStore::enumerateTokens(std::list<CCertificate*>& certs)
{
    if (!IsOS_MacOSX_10_12_OrGreater()) {
        return 0;
    }
    std::vector<Platform::IdentityRef> identities;
    Platform::OSStatus status = ItemCopyTokenIdentities(identities);
    if (status != Platform::errSecSuccess || identities.empty()) {
        APPLOG_DEBUG('T', "SecItemCopyMatching returned no results (ret = %d)", status);
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    long result = 0;
    for (const Platform::IdentityRef& identity : identities) {
        // Enumerate goes on to search the keychains after this, so an identity present in both
        // places would be listed twice. The keychain's copy is the one kept.
        if (ItemIdentityInKeychains(identity)) {
            APPLOG_DEBUG('I', "Duplicate identity from token found in keychain, ignoring token");
            continue;
        }
        auto cert = std::make_unique<CMacCertificate>(result, m_storeTypes, identity);
        if (result != 0) {
            APPLOG_RETURN_CODE('W', "CMacCertificate::CMacCertificate", result);
            continue;
        }
        certs.push_back(cert.release());  // the caller's list owns it
    }
    return result;
}

// On success cert receives a new object. Null or empty input returns before cert is touched, while
// a failure to construct or parse sets it to null, so callers go by the result and not by the
// pointer.
long CMacCertStore::OpenCertificate(unsigned int derLength, const unsigned char* der, CCertificate*& cert)
{
    if (der == nullptr || derLength == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long result = 0;
    auto opened = std::make_unique<CMacCertificate>(result, m_storeTypes);
    if (result == 0) {
        result = opened->Open(derLength, der);
    }
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CMacCertificate::Open", result);
        cert = nullptr;
        return result;
    }
    cert = opened.release();  // the caller owns the certificate
    return 0;
}

// Converts the certificate to the Mac class, lets the system evaluate trust for it alone, and
// wraps the members of the resulting chain. Certificates held in m_verificationCerts are not
// passed to the evaluation.
long CMacCertStore::GetCertChain(CCertificate* cert, std::list<CCertificate*>& chain)
{
    if (cert == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CMacCertificate* raw = nullptr;
    long result = ConvertToCertSubClass(cert, raw);
    if (result != 0) {
        return result;
    }
    // The converted object belongs to this method and is freed on every return; the caller's cert
    // is not.
    std::unique_ptr<CMacCertificate> converted(raw);
    if (converted->GetCertificateRef() == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    // The chain is whatever the basic policy's evaluation builds; its verdict
    // does not matter here.
    Platform::TrustPolicy policy;
    policy.kind = Platform::kPolicyBasicX509;
    std::unique_ptr<Platform::CTrust> trust;
    Platform::OSStatus status =
        Platform::CTrust::CreateWithCertificates({converted->GetCertificateRef()}, policy, trust);
    // failed names the first call that went wrong and also stops the later steps, so status still
    // belongs to that call when it is logged. If Evaluate fails, for example, GetResult is skipped
    // and the log shows SecTrustEvaluate with its own status.
    const char* failed = status != Platform::errSecSuccess ? "SecTrustCreateWithCertificates" : nullptr;
    Platform::TrustResultType trustResult = Platform::kTrustResultInvalid;
    if (failed == nullptr) {
        // Evaluation has to come before GetResult, because it is what builds the chain that
        // GetResult reads. Only status is tested: an untrusted verdict in trustResult still gives
        // a chain.
        status = trust->Evaluate(trustResult);
        failed = status != Platform::errSecSuccess ? "SecTrustEvaluate" : nullptr;
    }
    std::vector<Platform::CertificateRef> members;
    std::vector<Platform::TrustEvidence> evidence;
    if (failed == nullptr) {
        status = trust->GetResult(trustResult, members, evidence);
        failed = status != Platform::errSecSuccess ? "SecTrustGetResult" : nullptr;
    }
    if (failed != nullptr) {
        APPLOG_RETURN_CODE_MSG('E', failed, CERTSTORE_ERROR_PROVIDER_ERROR, "%d %s", status,
                               Platform::CopyErrorMessageString(status).c_str());
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // Walking backwards while pushing to the front keeps the members' order. For leaf,
    // intermediate, root the loop pushes root, then intermediate, then leaf, and the list reads
    // leaf, intermediate, root. Anything the caller already had in chain ends up behind them.
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
        auto link = std::make_unique<CMacCertificate>(result, m_storeTypes, *member);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CMacCertificate::CMacCertificate", result);
            break;
        }
        chain.push_front(link.release());  // the caller's list owns it
    }
    // A partial chain is never returned. The whole list goes to FreeCertList, including entries
    // that were in it before the call, so callers pass an empty list.
    if (result != 0) {
        FreeCertList(chain);
    }
    return result;
}

// Keeps its own copy, so the caller may free der at once. The bytes are not parsed here; a bad
// certificate shows up only as a warning during verification.
long CMacCertStore::AddVerificationCertificate(unsigned int derLength, const unsigned char* der)
{
    if (der == nullptr || derLength == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    std::vector<unsigned char> copy(der, der + derLength);
    // Byte-identical certificates are held once, and adding one again still returns 0. Without
    // this, repeated connections through the same store would grow the list and every later
    // verification.
    for (const std::vector<unsigned char>& held : m_verificationCerts) {
        if (held == copy) {
            return 0;
        }
    }
    m_verificationCerts.push_back(std::move(copy));
    return 0;
}

long CMacCertStore::ClearVerificationCertificates()
{
    m_verificationCerts.clear();
    return 0;
}

// Opens the certificate anew for each call, so nothing carries over from an earlier verification
// and the helper certificates and pin list must be handed over every time. The two unnamed
// parameters take no part; the flag given to Verify is m_revocationFlag.
long CMacCertStore::VerifyServerCertificate(unsigned int derLength, const unsigned char* der,
                                            eCertContextID context, const std::string& serverName,
                                            uint32_t& confirmReasons, eCertVerifyRevocationType, bool)
{
    if (der == nullptr || derLength == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    CCertificate* opened = nullptr;
    long result = OpenCertificate(derLength, der, opened);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CMacCertStore::OpenCertificate", result);
        return result;
    }
    std::unique_ptr<CCertificate> cert(opened);
    for (const std::vector<unsigned char>& held : m_verificationCerts) {
        long added = cert->AddVerificationCert(static_cast<unsigned int>(held.size()), held.data());
        // A helper certificate that is refused does not end the verification; the chain is then
        // judged without it.
        if (added != 0) {
            APPLOG_RETURN_CODE('W', "CMacCertificate::AddVerificationCert", added);
        }
    }
    // Pins and helper certificates have to be in place before Verify runs, since this object is
    // discarded right after it.
    cert->SetCertificatePinList(m_pinList);
    result = cert->Verify(context, m_revocationFlag, serverName, confirmReasons);
    // The result is returned unchanged in either case; the test decides only whether it is logged
    // as an error. Callers read confirmReasons together with the result.
    if (result != 0 && !IsVerificationOutcome(result)) {
        APPLOG_RETURN_CODE('E', "CMacCertificate::Verify", result);
    }
    return result;
}

// Settles on a path first and then opens it, so a named user and the default case share the same
// open call. With a user name the path is derived from that user's home directory; without one it
// is the path of the current default keychain.
long CMacCertStore::openUserKeychain(Platform::KeychainRef& keychain)
{
    std::string path;
    if (!m_userName.empty()) {
        // getpwnam can return null without setting errno when the user does not exist. Clearing it
        // first keeps a stale value from an earlier call out of the log.
        errno = 0;
        const struct passwd* entry = getpwnam(m_userName.c_str());
        if (entry == nullptr || entry->pw_dir == nullptr) {
            APPLOG_RETURN_CODE_MSG('E', "getpwname", CERTSTORE_ERROR_NULL_POINTER, "errno %d", errno);
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        // getpwnam returns static storage that a later call may overwrite, so the directory is
        // used at once and the entry is not kept.
        path = Platform::LoginKeychainPath(entry->pw_dir);
    } else {
        Platform::KeychainRef defaultKeychain;
        Platform::OSStatus status = KeychainCopyDefault(defaultKeychain);
        if (status != Platform::errSecSuccess) {
            APPLOG_RETURN_CODE_MSG('E', "SecKeychainCopyDefault", CERTSTORE_ERROR_PROVIDER_ERROR, "%d",
                                   status);
            return CERTSTORE_ERROR_PROVIDER_ERROR;
        }
        path = defaultKeychain->GetPath();
    }
    Platform::OSStatus status = KeychainOpen(path, keychain);
    if (status != Platform::errSecSuccess) {
        APPLOG_RETURN_CODE_MSG('E', "SecKeychainOpen", CERTSTORE_ERROR_PROVIDER_ERROR, "%d", status);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// Drops the reference and leaves the variable empty. Callers do this straight after the keychain
// operation, before looking at its status, so their error returns need no cleanup of their own.
void CMacCertStore::closeKeychain(Platform::KeychainRef& keychain) { keychain.reset(); }

// Imports the bundle into the user's keychain, then wraps the identity it contained. The keychain
// is changed before any wrapping starts, so an error from the loop below does not mean that
// nothing was imported.
long CMacCertStore::ImportPKCS12(unsigned int length, const unsigned char* pkcs12,
                                 const std::string& password, const std::string&, CCertificate*& cert)
{
    if (pkcs12 == nullptr || length == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // A token's identities come from the card, not from an import.
    if (m_storeTypes == CERT_STORE_KEYCHAIN_SMARTCARD) {
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    Platform::KeychainRef keychain;
    long result = openUserKeychain(keychain);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CMacCertStore::openKeychain", result);
        return result;
    }
    std::vector<Platform::ImportedItem> items;
    Platform::OSStatus status = KeychainItemImport(std::vector<unsigned char>(pkcs12, pkcs12 + length),
                                                   Platform::kImportFormatPKCS12, password, keychain, items);
    closeKeychain(keychain);
    if (status != Platform::errSecSuccess) {
        // The keychain refuses a bundle whose password does not open it; that
        // is the user's to correct, not a failed import.
        const long code = status == Platform::errSecAuthFailed ? CERTSTORE_ERROR_BAD_PKCS12_PASSWORD
                                                               : CERTSTORE_ERROR_CERT_IMPORT_FAILED;
        APPLOG_RETURN_CODE_MSG('E', "SecKeychainItemImport", code, "%d %s", status,
                               Platform::CopyErrorMessageString(status).c_str());
        return code;
    }
    std::unique_ptr<CMacCertificate> imported;
    for (const Platform::ImportedItem& item : items) {
        // Bundles may also carry plain certificates, such as those of the issuing chain. Items
        // without an identity have no private key to go with them and are not returned.
        if (item.identity == nullptr) {
            continue;
        }
        auto made = std::make_unique<CMacCertificate>(result, m_storeTypes, item.identity);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CMacCertificate::CMacCertificate", result);
            cert = nullptr;
            return result;
        }
        // With several identities the last one wins, as each assignment frees the previous
        // wrapper. All of them are in the keychain regardless.
        imported = std::move(made);
    }
    // cert is written only when an identity was found. A bundle without one also returns 0 and
    // leaves cert as it was, so the caller sets it to null beforehand.
    if (imported != nullptr) {
        cert = imported.release();  // the caller owns the certificate
    }
    return 0;
}

// Adds a single certificate, without a key, to the user's keychain. The bytes are parsed before
// the keychain is opened, so malformed input fails without touching it.
long CMacCertStore::ImportCertificate(const std::vector<unsigned char>& der, const std::string&, eCertType,
                                      CCertificate**)
{
    if (der.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long result = 0;
    // Serves only to turn the DER bytes into a certificate reference. It lives until the method
    // returns, which covers the use of that reference in the add call.
    CMacCertificate scratch(result, m_storeTypes);
    result = scratch.Open(static_cast<unsigned int>(der.size()), der.data());
    if (result != 0) {
        return result;
    }
    if (scratch.GetCertificateRef() == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    Platform::KeychainRef keychain;
    result = openUserKeychain(keychain);
    if (result != 0) {
        return result;
    }
    Platform::OSStatus status = CertificateAddToKeychain(scratch.GetCertificateRef(), keychain);
    closeKeychain(keychain);
    // Already there is as good as added.
    if (status != Platform::errSecSuccess && status != Platform::errSecDuplicateItem) {
        APPLOG_RETURN_CODE_MSG('E', "SecCertificateAddToKeychain", CERTSTORE_ERROR_PROVIDER_ERROR, "%d %s",
                               status, Platform::CopyErrorMessageString(status).c_str());
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// The return value is a truth value and not a result code: 1 when the certificate is in the user's
// keychain, otherwise 0. Empty input, a keychain that cannot be opened and a failed query also
// give 0, so 0 does not prove that the certificate is absent.
long CMacCertStore::FindCertInStore(const std::vector<unsigned char>& der, eCertType)
{
    if (der.empty()) {
        APPLOG_DEBUG('E', "Bad Paramter");
        return false;
    }
    Platform::KeychainRef keychain;
    if (openUserKeychain(keychain) != 0) {
        return false;
    }
    std::vector<Platform::CertificateRef> certificates;
    Platform::OSStatus status = Platform::ItemCopyCertificates(keychain, certificates);
    closeKeychain(keychain);
    if (status != Platform::errSecSuccess) {
        return false;
    }
    for (const Platform::CertificateRef& certificate : certificates) {
        const std::vector<unsigned char>& held = certificate->CopyData();
        // The match is on the complete encoding, so a renewed certificate with the same subject
        // and key does not count as found.
        if (held.size() == der.size() && held == der) {
            return true;
        }
    }
    return false;
}

bool CMacCertStore::ExternalVerificationNeeded() { return true; }
