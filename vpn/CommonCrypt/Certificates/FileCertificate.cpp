/*
 * Wraps one X.509 certificate that may have a private key file, and verifies and signs with it.
 * Parsing, property queries and usage rules go to the wrapped COpenSSLCertificate, and methods
 * that need it first check that it is there. For a verification the owner supplies intermediates
 * and a trusted set, then Verify runs OpenSSL's chain check, the server name, the pins and the
 * FIPS policy in that order, gathering doubts as confirm-reason bits. Static maps under one lock
 * carry those bits out of the OpenSSL callback. Signing reads the key file anew for each
 * signature, with the password given through SetPassword.
 */
#include "CommonCrypt/Certificates/FileCertificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/OpenSSLPtr.h"
#include "Common/Utility/RegularFile.h"
#include "Common/Utility/SecureWipe.h"
#include "CommonCrypt/Certificates/CertStore.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "CommonCrypt/Certificates/VerifyServerName.h"
#include "CommonCrypt/OpensslUtility.h"
#include "include/ResultCodes.h"

// Guards both maps below, which all certificate objects share, so verifications on different
// threads do not disturb each other's entries.
CManualLock CFileCertificate::sm_verificationLock;
// Confirm-reason bits that verify_callback has gathered, keyed by the running verification
// context. The callback is a plain function that gets only the context, so it leaves its findings
// here for runChainVerification to collect.
std::map<X509_STORE_CTX*, uint32_t> CFileCertificate::sm_confirmReasonsForCtx;
// Has an entry only while a verification runs whose leaf is itself in the trusted set. A missing
// entry means the leaf is not trusted directly.
std::map<X509_STORE_CTX*, bool> CFileCertificate::sm_confirmLeafTrustedForCtx;

namespace {

// A private key file is a few KiB of PEM text.
const size_t kMaxKeyFileBytes = 1024 * 1024;

}  // namespace

// Makes an empty object that only knows its store type. Until Open succeeds, operations that need
// the certificate return an error code.
CFileCertificate::CFileCertificate(long& result, uint32_t storeType)
    : m_storeType(storeType), m_passwordRequested(false)
{
    result = 0;
}

// Without a key path, GetProperties and GetCertType report this certificate as CERT_TYPE_SERVER,
// whatever type the wrapped certificate gives.
CFileCertificate::CFileCertificate(long& result, uint32_t storeType, const X509* cert)
    : CFileCertificate(result, storeType, cert, std::string(), std::string())
{}

CFileCertificate::CFileCertificate(long& result, uint32_t storeType, const X509* cert,
                                   const std::string& certPath, const std::string& keyPath)
    : m_storeType(storeType), m_keyPath(keyPath), m_passwordRequested(false), m_certPath(certPath)
{
    // A constructor has no return value, so failure comes back through result. The wrapper stays
    // in place even then, so the caller must check result before using the object.
    m_pOSSLCert = std::make_unique<COpenSSLCertificate>(cert, result);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::COpenSSLCertificate", result);
    }
}

CFileCertificate::~CFileCertificate() = default;

// Replaces the wrapped certificate with one decoded from DER. Bad arguments are refused before the
// present certificate is dropped, but once decoding starts the old one is gone, so a failed decode
// leaves the object empty.
long CFileCertificate::Open(unsigned int derLength, const unsigned char* der)
{
    if (derLength == 0 || der == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    m_pOSSLCert.reset();
    COpenSSLCertificate* made = nullptr;
    long result = COpenSSLCertUtils::GetOpenSSLCertFromDER(derLength, der, made);
    m_pOSSLCert.reset(made);  // the utility hands the new certificate over
    if (result != 0) {
        if (m_pOSSLCert == nullptr) {
            APPLOG_RETURN_CODE_MSG('E', "COpenSSLCertUtils::GetOpenSSLCertFromDER", result,
                                   "m_pOSSLCert = NULL");
        } else {
            APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetOpenSSLCertFromDER", result);
        }
        // A half-made certificate is not kept: every other operation treats
        // the object as empty.
        m_pOSSLCert.reset();
    }
    return result;
}

// Always refuses, and leaves both the object and its files as they are.
long CFileCertificate::DeleteFromStore() { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }

long CFileCertificate::SetPassword(const std::string& password)
{
    // Kept until the next call replaces it, because getPrivateKey reads the key file again for
    // each signature and may need the password every time. Nothing is checked here: a wrong
    // password shows only when a key is read.
    m_password = SecureString<std::string>(password);
    return 0;
}

// Adds one intermediate for chain building in Verify. The stack is made on first use, and later
// calls append to it without looking for duplicates.
long CFileCertificate::AddVerificationCert(unsigned int derLength, const unsigned char* der)
{
    if (der == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_untrustedCerts == nullptr) {
        m_untrustedCerts.reset(sk_X509_new_null());
        if (m_untrustedCerts == nullptr) {
            APPLOG_DEBUG('E', "sk_X509_new_null");
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
    }
    // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a copy and der
    // itself stays put.
    const unsigned char* cursor = der;
    X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(derLength)));
    if (cert == nullptr) {
        // Bytes that do not decode are skipped and reported as success, so one malformed
        // intermediate does not stop the others from being used. The error queue is cleared so
        // that a later OpenSSL call does not seem to have failed for this reason.
        ERR_clear_error();
        return 0;
    }
    if (sk_X509_push(m_untrustedCerts.get(), cert.get()) == 0) {
        APPLOG_DEBUG('E', "sk_X509_push");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Ownership moves only after a successful push. Releasing earlier would leak the certificate
    // when the push fails, and not releasing would free it twice.
    cert.release();  // the stack holds it now
    return 0;
}

// Replaces the trusted set for the next Verify, which drops it when it is done, so this must be
// called again before each verification that needs trust anchors. A null stack is refused before
// the old set is touched.
long CFileCertificate::SetTrusted(STACK_OF(X509) * trusted)
{
    if (trusted == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    m_trustedCerts.reset(sk_X509_new_null());
    if (m_trustedCerts == nullptr) {
        APPLOG_DEBUG('E', "sk_X509_new_null");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    for (int i = 0; i < sk_X509_num(trusted); ++i) {
        X509* cert = sk_X509_value(trusted, i);
        if (cert == nullptr) {
            continue;
        }
        // Copies are stored, so the caller keeps ownership of its own stack and may free it as
        // soon as this returns.
        X509Ptr copy(X509_dup(cert));
        if (copy == nullptr || sk_X509_push(m_trustedCerts.get(), copy.get()) == 0) {
            APPLOG_DEBUG('E', "X509_dup");
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
        copy.release();  // the stack holds it now
    }
    return 0;
}

// Tells whether this very certificate is in the trusted set, by comparing digests over the whole
// encoding. A renewed certificate with the same subject and key has a different digest and does
// not match. It takes no lock itself: runChainVerification calls it with sm_verificationLock held.
bool CFileCertificate::isTrusted()
{
    if (m_pOSSLCert == nullptr || m_pOSSLCert->GetX509Cert() == nullptr) {
        APPLOG_DEBUG('E', "Unexpected NULL cert");
        return false;
    }
    if (m_trustedCerts == nullptr) {
        return false;
    }
    unsigned char own[EVP_MAX_MD_SIZE];
    unsigned int ownLength = 0;
    if (X509_digest(m_pOSSLCert->GetX509Cert(), EVP_sha1(), own, &ownLength) != 1) {
        APPLOG_DEBUG('E', "X509_digest");
        return false;
    }
    for (int i = 0; i < sk_X509_num(m_trustedCerts.get()); ++i) {
        X509* cert = sk_X509_value(m_trustedCerts.get(), i);
        if (cert == nullptr) {
            APPLOG_DEBUG('E', "Unexpected NULL cert in trusted stack");
            continue;
        }
        unsigned char other[EVP_MAX_MD_SIZE];
        unsigned int otherLength = 0;
        if (X509_digest(cert, EVP_sha1(), other, &otherLength) == 1 && otherLength == ownLength &&
            std::memcmp(own, other, ownLength) == 0) {
            return true;
        }
    }
    return false;
}

// Separates failures that the user may be asked to accept from those that are final. Success is
// not in the list, so callers test for 0 themselves. A failed pin check and the plain
// CHAIN_POLICY_FAILED fall to the default and cannot be confirmed.
bool CFileCertificate::IsUserConfirmable(long result)
{
    switch (result) {
        case CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER:
        case CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER:
        case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
        case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED:
        case CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND:
        case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED:
        case CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND:
        case CERTIFICATE_ERROR_VERIFY_POLICY_FAILED:
        case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER:
        case CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT:
        case CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR:
        case CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO:
        case CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL:
        case CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND:
        case CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR:
        case CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR:
            return true;
        default:
            return false;
    }
}

// Returns 0 only when every check passed and no confirm reason is set. Reason bits are only added
// to confirmReasons, apart from the expiry bit for code signing, so a bit already set by the
// caller also turns success into a question to the user.
long CFileCertificate::Verify(eCertContextID context, bool, const std::string& serverName,
                              uint32_t& confirmReasons)
{
    if (m_pOSSLCert == nullptr || m_pOSSLCert->GetX509Cert() == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    long result = 0;
    X509StorePtr store;
    X509StoreCtxPtr storeContext;
    X509StackPtr chain;
    bool verified = false;

    // The loop body runs once. It lets a failing step break out to the common clean-up below
    // instead of returning past it.
    do {
        result = newStoreContext(store, storeContext);
        if (result != 0) {
            break;
        }
        verified = runChainVerification(storeContext.get(), context, confirmReasons);

        if (!verified) {
            const int error = X509_STORE_CTX_get_error(storeContext.get());
            APPLOG_DEBUG('E', "X509_verify_cert %d: %s", error, X509_verify_cert_error_string(error));
            // The callback has let through whatever may be confirmed, so a failure here is final.
            // The name, pin and FIPS checks are skipped, although bits gathered before the failure
            // stay in confirmReasons.
            result = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
            break;
        }

        if (context == CERT_CONTEXT_CODE_SIGNING) {
            // The signing time is judged by the file-signature verifier instead.
            confirmReasons &= ~static_cast<uint32_t>(CONFIRM_REASON_EXPIRED);
        } else if (context == CERT_CONTEXT_TLS_SERVER) {
            result = verifyServerName(serverName, confirmReasons);
            // A name mismatch does not end the verification, because the pins must still be
            // checked. Any other error from the name check does.
            if (result != 0 && result != CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
                break;
            }
        }

        // Pins are checked against the chain that OpenSSL built, so this must come after a
        // successful chain verification and before the context is freed. With no pins configured
        // the step is skipped.
        if (!m_pinList.empty() && (result == 0 || IsUserConfirmable(result))) {
            chain.reset(X509_STORE_CTX_get1_chain(storeContext.get()));
            if (chain == nullptr) {
                result = CERTIFICATE_ERROR_BUILD_CHAIN_FAILED;
                APPLOG_RETURN_CODE('E', "X509_STORE_CTX_get1_chain", result);
                break;
            }
            // This overwrites a name mismatch held in result. The mismatch is not lost: its bit is
            // still in confirmReasons, so after a matching pin result is 0 and the last step turns
            // it into the ASKUSER code. A pin failure replaces result with a code that cannot be
            // confirmed.
            result = verifyCertificatePinPolicy(chain.get());
            if (result == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) {
                confirmReasons |= CONFIRM_REASON_PIN_MISMATCH;
            }
        }
    } while (false);

    // The context only borrows the trusted stack: free it first. The trusted
    // set holds for one verification only; the store gives it again.
    chain.reset();
    storeContext.reset();
    store.reset();
    m_trustedCerts.reset();

    if (!verified) {
        return result;
    }
    // Runs only when the outcome so far is success or something the user could accept, since a
    // final failure needs no further reason. A FIPS failure then replaces the earlier result.
    if ((COpenSSLCertificate::InFipsMode() || COpenSSLCertificate::InStrictMode()) &&
        (result == 0 || IsUserConfirmable(result))) {
        long fipsResult = verifyFIPSPolicy(confirmReasons);
        if (fipsResult != 0) {
            confirmReasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT;
            APPLOG_RETURN_CODE('E', "CFileCertificate::verifyFIPSPolicy", fipsResult);
            result = fipsResult;
        }
    }
    // Turns reasons that were only noted into a question. For example, an expired certificate with
    // a good chain passes X509_verify_cert because the callback let it go on, so result is 0 with
    // CONFIRM_REASON_EXPIRED set, and the caller gets the ASKUSER code. For code signing that bit
    // was cleared earlier, so the result stays 0.
    if (result == 0 && confirmReasons != 0) {
        result = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER;
    }
    return result;
}

// The store and its verification context over our certificate, its
// intermediates and the trusted set.
long CFileCertificate::newStoreContext(X509StorePtr& store, X509StoreCtxPtr& storeContext)
{
    // The store starts empty and no system locations are added to it. Trust comes only from
    // m_trustedCerts, so without that set no chain can reach an anchor.
    store.reset(X509_STORE_new());
    if (store == nullptr) {
        APPLOG_DEBUG('E', "X509_STORE_new");
        return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    }
    storeContext.reset(X509_STORE_CTX_new());
    if (storeContext == nullptr) {
        APPLOG_DEBUG('E', "X509_STORE_CTX_new");
        return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    }
    if (X509_STORE_CTX_init(storeContext.get(), store.get(), m_pOSSLCert->GetX509Cert(),
                            m_untrustedCerts.get()) != 1) {
        APPLOG_DEBUG('E', "X509_STORE_CTX_init");
        return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    }
    if (m_trustedCerts != nullptr) {
        // The set0 call passes no ownership: the context uses our stack directly, so the stack
        // must outlive the context.
        X509_STORE_CTX_set0_trusted_stack(storeContext.get(), m_trustedCerts.get());
    }
    // Level 2 refuses what the TLS handshake refuses: MD5 and SHA-1
    // signatures and RSA keys under 2048 bits.
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(storeContext.get()), 2);
    return 0;
}

// OpenSSL's chain verification; the confirm-reason bits its callback
// gathered are added. True when the chain verified.
bool CFileCertificate::runChainVerification(X509_STORE_CTX* storeContext, eCertContextID context,
                                            uint32_t& confirmReasons)
{
    {
        // The lock is held only around the map accesses and is released before X509_verify_cert,
        // because that call runs verify_callback on this same thread and the callback takes the
        // lock too.
        CManualLockGuard guard(sm_verificationLock);
        if (isTrusted()) {
            sm_confirmLeafTrustedForCtx[storeContext] = true;
        }
    }
    // CERT_CONTEXT_ANY is held to the TLS server purpose as well. Other contexts, such as code
    // signing, accept any purpose here.
    const bool tlsPurpose = context == CERT_CONTEXT_ANY || context == CERT_CONTEXT_TLS_SERVER;
    X509_STORE_CTX_set_purpose(storeContext, tlsPurpose ? X509_PURPOSE_SSL_SERVER : X509_PURPOSE_ANY);
    X509_STORE_CTX_set_verify_cb(storeContext, verify_callback);

    // Only the return value counts. When the callback lets an error pass as a confirm reason it
    // returns 1 without resetting the context's error, so X509_STORE_CTX_get_error may still name
    // a problem after success.
    const bool verified = X509_verify_cert(storeContext) == 1;

    {
        CManualLockGuard guard(sm_verificationLock);
        auto found = sm_confirmReasonsForCtx.find(storeContext);
        // No entry means that the callback recorded nothing.
        if (found != sm_confirmReasonsForCtx.end()) {
            confirmReasons |= found->second;
            sm_confirmReasonsForCtx.erase(found);
        }
        // Both entries must go before the context is freed. The key is only an address, and a
        // later context allocated at the same place would otherwise inherit this one's trust flag
        // or reasons.
        sm_confirmLeafTrustedForCtx.erase(storeContext);
    }
    return verified;
}

// The server name against the alternative names and common names; a
// mismatch is a confirm reason.
long CFileCertificate::verifyServerName(const std::string& serverName, uint32_t& confirmReasons)
{
    CSubjectAltName altNames;
    long nameResult = m_pOSSLCert->GetAltNameExtensions(altNames);
    if (nameResult != 0) {
        // Names that cannot be read are only a warning. The comparison still runs with what was
        // obtained, and VerifyCertName decides the outcome.
        APPLOG_RETURN_CODE('W', "COpenSSLCertificate::GetAltNameExtensions", nameResult);
    }
    std::list<std::string> commonNames;
    nameResult =
        COpenSSLCertUtils::GetDistNameListByNID(m_pOSSLCert->GetX509Cert(), NID_commonName, commonNames);
    if (nameResult != 0) {
        APPLOG_RETURN_CODE('W', "COpenSSLCertUtils::GetDistNameListByNID", nameResult);
    }
    long result = CVerifyServerName::VerifyCertName(serverName, altNames, commonNames);
    if (result == CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
        confirmReasons |= CONFIRM_REASON_NAME_MISMATCH;
        APPLOG_DEBUG('W', "server name verification failed");
    } else if (result != 0) {
        APPLOG_RETURN_CODE('E', "CVerifyServerName::VerifyCertName", result);
    }
    return result;
}

// OpenSSL calls this for errors and for certificates that pass. Each error is either refused,
// cleared because the leaf is trusted directly, or recorded as a confirm reason while verification
// goes on. Going on matters: one run can gather several reasons, such as expired and untrusted, so
// the user is asked about all of them together.
int CFileCertificate::verify_callback(int ok, X509_STORE_CTX* context)
{
    bool leafTrusted = false;
    {
        CManualLockGuard guard(sm_verificationLock);
        auto found = sm_confirmLeafTrustedForCtx.find(context);
        leafTrusted = found != sm_confirmLeafTrustedForCtx.end() && found->second;
    }
    if (context == nullptr) {
        APPLOG_DEBUG('E', "unexpected NULL pointer");
        return 0;
    }
    const int error = X509_STORE_CTX_get_error(context);
    uint32_t bit = 0;
    bool refuse = false;
    bool clear = false;
    // By symbolic name: the numbers moved between OpenSSL releases.
    switch (error) {
        case X509_V_OK:
            return ok;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_INVALID_CA:
            bit = CONFIRM_REASON_UNTRUSTED_SOURCE;
            break;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            bit = CONFIRM_REASON_NOT_YET_VALID;
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            bit = CONFIRM_REASON_EXPIRED;
            break;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_CERT_UNTRUSTED:
            // A leaf that is itself in the trusted set needs no issuer, so a missing or untrusted
            // issuer is no problem for it. For any other leaf the same error becomes a confirm
            // reason.
            clear = leafTrusted;
            bit = CONFIRM_REASON_UNTRUSTED_SOURCE;
            break;
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            if (leafTrusted) {
                clear = true;
                break;
            }
            {
                STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
                // Only a chain of exactly one certificate that did not issue itself counts as a
                // mere missing issuer, which the user may accept. With a longer chain, or a lone
                // certificate that names itself as issuer, only stays null or the check gives
                // X509_V_OK, and the error is refused.
                X509* only = sk_X509_num(chain) == 1 ? sk_X509_value(chain, 0) : nullptr;
                if (only != nullptr && X509_check_issued(only, only) != X509_V_OK) {
                    bit = CONFIRM_REASON_UNTRUSTED_SOURCE;
                } else {
                    refuse = true;
                }
            }
            break;
        case X509_V_ERR_INVALID_PURPOSE:
            clear = leafTrusted;
            bit = CONFIRM_REASON_WRONG_PURPOSE;
            break;
        default:
            // Errors not listed above, such as a bad signature or a key that is too weak, are
            // never offered to the user. A new case belongs above only if its error may be
            // confirmed.
            refuse = true;
            break;
    }
    if (refuse) {
        APPLOG_DEBUG('E', "X509_verify_cert %d: %s", error, X509_verify_cert_error_string(error));
        // For an error ok is 0, so returning it stops the verification.
        return ok;
    }
    if (clear) {
        // The error is reset as well as passed over, so that it is not seen again when the
        // callback next runs for this context.
        X509_STORE_CTX_set_error(context, X509_V_OK);
        return 1;
    }
    {
        CManualLockGuard guard(sm_verificationLock);
        // The operator creates a zero entry on first use, so bits from successive errors add up in
        // one value.
        sm_confirmReasonsForCtx[context] |= bit;
    }
    return 1;
}

// Passes as soon as one certificate of the chain satisfies the pin list. In a chain of leaf,
// intermediate and root, a match on the intermediate is enough and the root is not looked at. A
// certificate that cannot be wrapped counts as no match, so an empty or unreadable chain fails.
long CFileCertificate::verifyCertificatePinPolicy(STACK_OF(X509) * chain)
{
    CAppLog::LogMessage(6204);
    if (chain == nullptr) {
        APPLOG_DEBUG('E', "Certificate chain is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::map<std::string, std::string> unmatched;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* cert = sk_X509_value(chain, i);
        if (cert == nullptr) {
            APPLOG_DEBUG('E', "X509 certificate got from the chain is NULL");
            continue;
        }
        long result = 0;
        COpenSSLCertificate link(cert, result);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "COpenSSLCertificate::COpenSSLCertificate", result);
            continue;
        }
        std::string pin;
        std::string commonNames;
        result = link.VerifyCertificatePinPolicy(m_pinList, pin, commonNames);
        if (result == 0) {
            CAppLog::LogMessage(6206, ("\n" + commonNames).c_str());
            return 0;
        }
        // Kept only for the log message below. Certificates with the same common names share one
        // entry, and the later one replaces the earlier.
        unmatched[commonNames] = pin.empty() ? "Indeterminate" : pin;
    }
    std::string hashes;
    for (const auto& entry : unmatched) {
        hashes += "\n" + entry.first + " => " + entry.second;
    }
    CAppLog::LogMessage(6205, hashes.c_str());
    return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
}

// Checks each certificate of the chain, not just the leaf. A non-zero return makes Verify set the
// FIPS confirm reason, even when the cause was an allocation failure here.
long CFileCertificate::verifyFIPSPolicy(uint32_t& reasons)
{
    // The pool borrows the certificates; the chain gets its own references.
    X509RefStackPtr pool(sk_X509_new_null());
    X509StackPtr chain(sk_X509_new_null());
    if (pool == nullptr || chain == nullptr) {
        APPLOG_DEBUG('E', "sk_X509_new_null");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    for (STACK_OF(X509) * source : {m_untrustedCerts.get(), m_trustedCerts.get()}) {
        // sk_X509_num gives -1 for a null stack, so a set that was never supplied is simply passed
        // over.
        for (int i = 0; i < sk_X509_num(source); ++i) {
            sk_X509_push(pool.get(), sk_X509_value(source, i));
        }
    }
    uint32_t found = 0;
    long result = COpenSSLCertUtils::GetCertChain(m_pOSSLCert->GetX509Cert(), pool.get(), chain.get());
    if (result == 0) {
        for (int i = 0; i < sk_X509_num(chain.get()); ++i) {
            long checked = COpenSSLCertificate::IsFIPSCompliant(sk_X509_value(chain.get(), i), found);
            if (checked != 0) {
                APPLOG_RETURN_CODE('E', "COpenSSLCertificate::IsFIPSCompliant", checked);
                // The loop goes on after a failure, so that found collects the reasons of the
                // whole chain for the log.
                result = CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
            }
        }
    } else {
        APPLOG_RETURN_CODE('W', "COpenSSLCertUtils::GetCertChain", result);
        // When no chain can be built, the leaf alone is judged. Its result replaces the chain
        // error, so an incomplete chain does not by itself count as a FIPS failure.
        result = m_pOSSLCert->IsFIPSCompliant(found);
    }
    reasons |= found & CONFIRM_REASON_NOT_FIPS_COMPLIANT;
    if (found != 0) {
        APPLOG_DEBUG('E', "COpenSSLCertificate::IsFIPSCompliant reason 0x%08x", found);
        return CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
    }
    return result == 0 ? 0 : CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
}

// OpenSSL calls this when the key file turns out to be encrypted, with the certificate object that
// getPrivateKey passed along. It returns the number of bytes written, without a terminating zero.
int CFileCertificate::privateKeyPasswordCB(char* buffer, int size, int, void* object)
{
    if (buffer == nullptr || object == nullptr || size < 0) {
        APPLOG_DEBUG('E', "Bad Parameter");
        return 0;
    }
    CFileCertificate* self = static_cast<CFileCertificate*>(object);
    // Set before the empty-password check, so that an encrypted key without any password is also
    // reported as a bad password by getPrivateKey.
    self->m_passwordRequested = true;
    const unsigned long length = self->m_password.length();
    if (length == 0) {
        APPLOG_DEBUG('E', "Password length is zero");
        return 0;
    }
    // The copy never exceeds OpenSSL's buffer. With a size of 1024, a password of 1500 bytes is
    // cut to its first 1024 and will then not open the key.
    const int count = static_cast<int>(std::min<unsigned long>(length, static_cast<unsigned long>(size)));
    std::memcpy(buffer, self->m_password.c_str(), static_cast<size_t>(count));
    return count;
}

// Reads the key file, decrypts it and checks that it belongs to the certificate. Key must be null
// on entry, so that no key already held is overwritten and leaked, and on success the caller must
// free it. Nothing is cached: each signature comes through here.
long CFileCertificate::getPrivateKey(EVP_PKEY*& key)
{
    if (key != nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pOSSLCert == nullptr || m_pOSSLCert->GetX509Cert() == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // Read whole from a regular file first: OpenSSL's file BIO would block
    // on a FIFO planted under the key's name.
    std::vector<unsigned char> pem;
    BioPtr file;
    if (ReadRegularFile(m_keyPath, kMaxKeyFileBytes, pem) == RegularFileResult::kRead) {
        // The memory BIO does not copy the text, so pem must stay unchanged until the BIO is
        // freed. The limit of 1 MiB keeps the cast to int in range.
        file.reset(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    }
    if (file == nullptr) {
        ERR_clear_error();
        APPLOG_DEBUG('E', "BIO_new_file failed on %s", m_keyPath.c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    m_passwordRequested = false;
    // Must come before the decoding: OpenSSL 3 keeps old ciphers such as RC2 and single DES in its
    // legacy provider, and an old key file may be encrypted with one of them.
    COpensslUtility::LoadLegacyProvider();
    EvpPkeyPtr read(PEM_read_bio_PrivateKey(file.get(), nullptr, privateKeyPasswordCB, this));
    // The BIO still points into pem, so it is freed before the text is wiped. Both happen before
    // the result is looked at, so the key text is also erased when decoding fails.
    file.reset();
    SecureWipe(pem.data(), pem.size());
    if (read == nullptr) {
        // Whether the callback ran tells the two failures apart. An encrypted file that cannot be
        // opened gives BAD_PASSWORD, while a damaged file that never asked for a password gives
        // PROVIDER_ERROR.
        long result = m_passwordRequested ? CERTIFICATE_ERROR_BAD_PASSWORD : CERTIFICATE_ERROR_PROVIDER_ERROR;
        APPLOG_RETURN_CODE_MSG('E', "PEM_read_bio_PrivateKey", result,
                               "Failed to read private key from file: %s", m_keyPath.c_str());
        ERR_clear_error();
        return result;
    }
    // Catches a key file that belongs to another certificate. Signatures made with it would not
    // verify against this one.
    if (X509_check_private_key(m_pOSSLCert->GetX509Cert(), read.get()) != 1) {
        ERR_clear_error();
        APPLOG_RETURN_CODE('E', "X509_check_private_key", CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED);
        return CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED;
    }
    key = read.release();  // the caller's now
    return 0;
}

// Answers size queries before the key file is touched, so asking for the length needs no password.
// A null signature always ends here. If the key needs 256 bytes and the caller offers 128,
// signatureLength becomes 256 and the caller can retry with a larger buffer.
long CFileCertificate::checkSignInput(unsigned char* signature, unsigned int& signatureLength,
                                      eCertKeyType& keyType, unsigned int& keyBits)
{
    unsigned int signatureSize = 0;
    long result = m_pOSSLCert->GetKeyInfo(keyType, keyBits, signatureSize);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::GetKeyInfo", result);
        return result;
    }
    if (signature == nullptr || signatureSize > signatureLength) {
        signatureLength = signatureSize;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    return 0;
}

// OpenSSL gives an ECDSA signature as a DER sequence of two integers, whose length varies from one
// signature to the next, while callers get the raw form for the key size. The raw length is
// checked again here because it is what is really copied.
long CFileCertificate::copyRawECSignature(unsigned int keyBits, const std::vector<unsigned char>& der,
                                          unsigned char* signature, unsigned int& signatureLength)
{
    std::vector<unsigned char> raw;
    long result = COpenSSLCertUtils::GetRawSigFromECDSASig(keyBits, der, raw);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetRawSigFromECDSASig", result);
        return result;
    }
    if (raw.size() > signatureLength) {
        signatureLength = static_cast<unsigned int>(raw.size());
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(signature, raw.data(), raw.size());
    signatureLength = static_cast<unsigned int>(raw.size());
    return 0;
}

// Signs a digest that the caller has already computed. The algorithm argument is ignored, so for
// RSA the input must already hold the DigestInfo if the verifier expects one: for SHA-256 that is
// 19 prefix bytes and 32 digest bytes, 51 in all. PKCS #1 padding takes at least 11 bytes, so a
// 2048-bit key accepts at most 245.
long CFileCertificate::SignHash(const unsigned char* digest, unsigned int digestLength,
                                unsigned char* signature, unsigned int& signatureLength, eHashAlg)
{
    if (digest == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // A size query must pass a null buffer with a length of 0. HashAndSignData has no such check
    // and answers a null buffer with any length.
    if (signature == nullptr && signatureLength != 0) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    eCertKeyType keyType = CERT_KEY_UNKNOWN;
    unsigned int keyBits = 0;
    long result = checkSignInput(signature, signatureLength, keyType, keyBits);
    if (result != 0) {
        return result;
    }
    EVP_PKEY* rawKey = nullptr;
    result = getPrivateKey(rawKey);
    if (result != 0) {
        return result;
    }
    EvpPkeyPtr key(rawKey);
    if (keyType != CERT_KEY_RSA && keyType != CERT_KEY_EC) {
        APPLOG_DEBUG('E', "Unexpected key type: %d", static_cast<int>(keyType));
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    // With no digest set, an RSA key signs the bytes as given under PKCS #1
    // v1.5 block type 1, and an EC key gives the DER ECDSA signature.
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (context == nullptr || EVP_PKEY_sign_init(context.get()) != 1 ||
        (keyType == CERT_KEY_RSA && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1)) {
        APPLOG_DEBUG('E', "EVP_PKEY_sign_init %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    size_t length = 0;
    std::vector<unsigned char> out;
    // The first call, without an output buffer, gives the largest possible length. If it fails,
    // out stays empty and the test below reports the error without a second call.
    if (EVP_PKEY_sign(context.get(), nullptr, &length, digest, digestLength) == 1) {
        out.resize(length);
    }
    if (out.empty() || EVP_PKEY_sign(context.get(), out.data(), &length, digest, digestLength) != 1) {
        APPLOG_DEBUG('E', "%s %s", keyType == CERT_KEY_RSA ? "RSA_private_encrypt" : "ECDSA_do_sign",
                     COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    // An ECDSA signature may be shorter than the maximum, and the conversion must not see the
    // unused bytes at the end.
    out.resize(length);
    if (keyType == CERT_KEY_EC) {
        return copyRawECSignature(keyBits, out, signature, signatureLength);
    }
    std::memcpy(signature, out.data(), out.size());
    signatureLength = static_cast<unsigned int>(out.size());
    return 0;
}

// Hashes the data and signs the result in one call. Unlike SignHash, an RSA signature here gets
// its DigestInfo from OpenSSL, so the two give the same signature only if SignHash is handed the
// DigestInfo and not the bare digest.
long CFileCertificate::HashAndSignData(const unsigned char* data, unsigned int dataLength,
                                       unsigned char* signature, unsigned int& signatureLength,
                                       eHashAlg algorithm)
{
    if (data == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    if (COpenSSLCertificate::InFipsMode() && algorithm == HASH_ALG_MD5) {
        APPLOG_DEBUG('E', "Trying to use MD5 in FIPS Mode");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    eCertKeyType keyType = CERT_KEY_UNKNOWN;
    unsigned int keyBits = 0;
    long result = checkSignInput(signature, signatureLength, keyType, keyBits);
    if (result != 0) {
        return result;
    }
    // Chosen before the key is read, so an unsupported algorithm fails without opening the key
    // file or using the password.
    const EVP_MD* md = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, keyType);
    if (md == nullptr) {
        APPLOG_DEBUG('E', "COpenSSLCertUtils::HashEnumToOpenSSLMD failed");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EVP_PKEY* rawKey = nullptr;
    result = getPrivateKey(rawKey);
    if (result != 0) {
        return result;
    }
    EvpPkeyPtr key(rawKey);
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (context == nullptr) {
        APPLOG_DEBUG('E', "EVP_CTX_new returned NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // EVP_SignFinal needs only a digest context that has been set up and fed. The key comes in at
    // that last step, so plain digest calls are enough here.
    if (EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
        APPLOG_DEBUG('E', "EVP_SignInit_ex failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (EVP_DigestUpdate(context.get(), data, dataLength) != 1) {
        APPLOG_DEBUG('E', "EVP_SignUpdate failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // EVP_PKEY_get_size gives the upper limit. EVP_SignFinal reports the real length, and the
    // buffer is cut to it before use.
    std::vector<unsigned char> out(static_cast<size_t>(EVP_PKEY_get_size(key.get())));
    unsigned int length = 0;
    if (EVP_SignFinal(context.get(), out.data(), &length, key.get()) != 1) {
        APPLOG_DEBUG('E', "EVP_SignFinal failed: %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    out.resize(length);
    if (keyType == CERT_KEY_EC) {
        return copyRawECSignature(keyBits, out, signature, signatureLength);
    }
    std::memcpy(signature, out.data(), out.size());
    signatureLength = length;
    return 0;
}

// INSUFFICIENT_BUFFER is the normal answer when a caller asks for the length, so it is returned
// without an error in the log.
long CFileCertificate::GetCertDER(unsigned int& length, unsigned char* buffer)
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long result = m_pOSSLCert->GetCertDER(length, buffer);
    if (result != 0 && result != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::GetCertDER", result);
    }
    return result;
}

// The forwarders below share one shape: no wrapped certificate is a bad
// parameter, a failure of the wrapped one is logged here.
#define FILECERT_FORWARD(call, name)                                   \
    if (m_pOSSLCert == nullptr) {                                      \
        return CERTIFICATE_ERROR_BAD_PARAMETER;                        \
    }                                                                  \
    long result = m_pOSSLCert->call;                                   \
    if (result != 0) {                                                 \
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::" name, result); \
    }                                                                  \
    return result

long CFileCertificate::GetCertDERAlloc(unsigned int& length, unsigned char*& buffer)
{
    // The macro declares result and ends in a return without a semicolon, so it has to be the
    // whole body of a method, with the semicolon supplied here.
    FILECERT_FORWARD(GetCertDERAlloc(length, buffer), "GetCertDERAlloc");
}

long CFileCertificate::GetSubjDistNameDER(unsigned int& length, unsigned char* buffer)
{
    FILECERT_FORWARD(GetSubjDistNameDER(length, buffer), "GetSubjDistNameDER");
}

long CFileCertificate::GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& buffer)
{
    FILECERT_FORWARD(GetSubjDistNameDERAlloc(length, buffer), "GetSubjDistNameDERAlloc");
}

long CFileCertificate::GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer)
{
    FILECERT_FORWARD(GetIssuerDistNameDER(length, buffer), "GetIssuerDistNameDER");
}

long CFileCertificate::GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& buffer)
{
    FILECERT_FORWARD(GetIssuerDistNameDERAlloc(length, buffer), "GetIssuerDistNameDERAlloc");
}

#undef FILECERT_FORWARD

// On success the caller owns the structure and gives it back through FreeProperties.
long CFileCertificate::GetProperties(CERT_PROPERTIES*& properties)
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    long result = m_pOSSLCert->GetProperties(properties);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::GetProperties", result);
        return result;
    }
    // Without a key file it can only be a peer's certificate.
    if (properties->CertType != CERT_TYPE_SERVER && m_keyPath.empty()) {
        properties->CertType = CERT_TYPE_SERVER;
    }
    return 0;
}

// Also works after the wrapped certificate is gone, for example when a failed Open has emptied the
// object: the structure is then deleted here. The caller's pointer is cleared in that case, and a
// null pointer does no harm.
long CFileCertificate::FreeProperties(CERT_PROPERTIES*& properties)
{
    if (m_pOSSLCert == nullptr) {
        delete properties;
        properties = nullptr;
        return 0;
    }
    return m_pOSSLCert->FreeProperties(properties);
}

long CFileCertificate::GetEntry(CERT_ENTRY*& entry)
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    long result = m_pOSSLCert->GetEntry(entry);
    if (result == 0) {
        // The wrapped certificate was built without a store type, so the entry gets it from this
        // object.
        entry->StoreType = m_storeType;
    }
    return result;
}

long CFileCertificate::GetFingerprint(CERT_HASH& hash, eHashAlg algorithm)
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    return m_pOSSLCert->GetFingerprint(hash, algorithm);
}

eCertStoreType CFileCertificate::GetStoreType() { return static_cast<eCertStoreType>(m_storeType); }

long CFileCertificate::GetCertType(eCertType& type)
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    long result = m_pOSSLCert->GetCertType(type);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::GetCertType", result);
        return result;
    }
    // The same rule as in GetProperties. The two must change together, or one certificate would be
    // reported with two different types.
    if (type != CERT_TYPE_SERVER && m_keyPath.empty()) {
        type = CERT_TYPE_SERVER;
    }
    return 0;
}

// Needs only the public key in the certificate, so neither the key file nor the password is
// involved.
long CFileCertificate::VerifySignature(const unsigned char* data, unsigned int dataLength,
                                       const unsigned char* signature, unsigned int signatureLength)
{
    if (data == nullptr || signature == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return m_pOSSLCert->VerifySignature(data, dataLength, signature, signatureLength);
}

// An empty object gives BAD_PARAMETER here and in the next two methods, but NULL_POINTER in
// VerifySignature, so callers should not look for one particular code.
long CFileCertificate::VerifyKeyUsage(const std::string& rule)
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    return m_pOSSLCert->VerifyKeyUsage(rule);
}

long CFileCertificate::VerifyExtKeyUsage(const std::string& rule)
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    return m_pOSSLCert->VerifyExtKeyUsage(rule);
}

long CFileCertificate::VerifyDistName(const std::string& rule)
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    return m_pOSSLCert->VerifyDistName(rule);
}

// Tells whether a signing time lies in the certificate's validity period, with both ends included.
// For a period from 1000 to 2000, the times 1000 and 2000 pass and 2001 gives INVALID_TIMESTAMP.
// The time must be in the same unit as ValidFrom and ValidTo.
long CFileCertificate::VerifySignDate(uint64_t time)
{
    CERT_PROPERTIES* properties = nullptr;
    long result = GetProperties(properties);
    if (result != 0) {
        return result;
    }
    // Worked out before FreeProperties, which releases the structure being read.
    const bool inside = properties->ValidFrom <= time && time <= properties->ValidTo;
    FreeProperties(properties);
    return inside ? 0 : CERTIFICATE_ERROR_INVALID_TIMESTAMP;
}

// Like the earlier macro, but a missing certificate gives NULL_POINTER instead of BAD_PARAMETER,
// so the two cannot be merged without changing what callers see.
#define FILECERT_FORWARD_CONST(call, name)                             \
    if (m_pOSSLCert == nullptr) {                                      \
        return CERTIFICATE_ERROR_NULL_POINTER;                         \
    }                                                                  \
    long result = m_pOSSLCert->call;                                   \
    if (result != 0) {                                                 \
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::" name, result); \
    }                                                                  \
    return result

long CFileCertificate::GetEKUFromCert(std::list<std::string>& oids) const
{
    FILECERT_FORWARD_CONST(GetEKUFromCert(oids), "GetEKUFromCert");
}

long CFileCertificate::GetKUFromCert(unsigned long& usage) const
{
    FILECERT_FORWARD_CONST(GetKUFromCert(usage), "GetKUFromCert");
}

long CFileCertificate::GetSubjectAltName(CSubjectAltName& names) const
{
    FILECERT_FORWARD_CONST(GetSubjectAltName(names), "GetSubjectAltName");
}

long CFileCertificate::GetCNList(std::list<std::string>& names) const
{
    FILECERT_FORWARD_CONST(GetCNList(names), "GetCNList");
}

#undef FILECERT_FORWARD_CONST

// Judges this certificate alone. The check over the whole chain is verifyFIPSPolicy, which runs
// only as part of Verify.
long CFileCertificate::IsFIPSCompliant(uint32_t& reasons) const
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    return m_pOSSLCert->IsFIPSCompliant(reasons);
}

// Leaves the list untouched, so the caller must look at the return code and not at an empty list.
long CFileCertificate::GetSigalgList(std::vector<int>&) { return CERTIFICATE_ERROR_NOT_IMPLEMENTED; }
