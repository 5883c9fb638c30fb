/*
 * Keeps a keychain certificate as a platform object, as an OpenSSL copy of the same DER bytes, or
 * as both, optionally with the identity that leads to its private key. Questions about the
 * certificate's contents go to the OpenSSL copy, while trust and signing go to the keychain. A
 * verification evaluates trust, turns the verdict and the evidence into reason bits and then
 * applies the FIPS and pin checks. An object made without a certificate has to be opened first;
 * until then the methods that need one return an error code. Intermediates have to be added before
 * the verification that is to use them.
 */
#include "CommonCrypt/Certificates/MacCertificate.h"

#include <openssl/obj_mac.h>

#include <cstring>
#include <map>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/OSVersion.h"
#include "CommonCrypt/Certificates/CertStore.h"
#include "CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "CommonCrypt/Certificates/TrustFindings.h"
#include "include/ResultCodes.h"

// Makes an object with no certificate yet. It can report its store type at once, but the methods
// that read the certificate return an error until Open has run.
CMacCertificate::CMacCertificate(long& result, uint32_t storeType) : m_storeType(storeType) { result = 0; }

CMacCertificate::CMacCertificate(long& result, uint32_t storeType, const Platform::IdentityRef& identity)
    : m_storeType(storeType), m_identity(identity)
{
    result = 0;
    // No identity is not an error here: result stays 0 and the object is as empty as one from the
    // plain constructor.
    if (m_identity == nullptr) {
        return;
    }
    Platform::CertificateRef certificate;
    Platform::OSStatus status = m_identity->CopyCertificate(certificate);
    if (status != Platform::errSecSuccess || certificate == nullptr) {
        result = CERTIFICATE_ERROR_PROVIDER_ERROR;
        APPLOG_RETURN_CODE_MSG('E', "SecIdentityCopyCertificate", result, "%d", status);
        return;
    }
    const std::vector<unsigned char>& der = certificate->CopyData();
    if (der.empty()) {
        result = CERTIFICATE_ERROR_PROVIDER_ERROR;
        APPLOG_RETURN_CODE_MSG('E', "SecCertificateCopyData", result, "SecCertificateCopyData failed");
        return;
    }
    // openInner rather than Open: only the OpenSSL copy is filled and m_certificate stays null.
    // DeleteFromStore and GetSigalgList fetch the platform certificate from the identity when they
    // need it.
    result = openInner(static_cast<unsigned int>(der.size()), der.data());
}

CMacCertificate::CMacCertificate(long& result, uint32_t storeType,
                                 const Platform::CertificateRef& certificate)
    : m_storeType(storeType)
{
    // Unlike a missing identity, a missing certificate is an error, since this constructor has
    // nothing else to build from.
    if (certificate == nullptr) {
        result = CERTIFICATE_ERROR_BAD_PARAMETER;
        return;
    }
    const std::vector<unsigned char>& der = certificate->CopyData();
    if (der.empty()) {
        result = CERTIFICATE_ERROR_PROVIDER_ERROR;
        APPLOG_RETURN_CODE_MSG('E', "SecCertificateCopyData", result, "SecCertificateCopyData failed");
        return;
    }
    // Open makes a new platform object from the bytes, so m_certificate is not the reference that
    // was passed in.
    result = Open(static_cast<unsigned int>(der.size()), der.data());
}

CMacCertificate::~CMacCertificate() = default;

// Replaces the OpenSSL copy with a new one read from der. The pointer is set before the bytes are
// parsed and stays set if parsing fails, so callers have to go by the returned code and not by
// m_pOSSLCert being non-null.
long CMacCertificate::openInner(unsigned int derLength, const unsigned char* der)
{
    long result = 0;
    m_pOSSLCert = std::make_unique<COpenSSLCertificate>(result);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::COpenSSLCertificate", result);
        return result;
    }
    // Open logs its own failure.
    return m_pOSSLCert->Open(derLength, der);
}

// Loads the certificate in both forms from one set of bytes, the platform form first.
// Intermediates added earlier with AddVerificationCert are kept. A null der returns before
// anything is dropped, so a certificate already loaded stays usable.
long CMacCertificate::Open(unsigned int derLength, const unsigned char* der)
{
    if (der == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // Both forms are dropped together, before the new bytes are tried. If the platform then
    // rejects them, the object is empty and does not pair a null platform object with the previous
    // OpenSSL copy.
    if (m_certificate != nullptr) {
        m_certificate.reset();
        m_pOSSLCert.reset();
    }
    m_certificate = Platform::CKeychainCertificate::CreateWithData(der, derLength);
    if (m_certificate == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "SecCertificateCreateWithData", CERTIFICATE_ERROR_PROVIDER_ERROR,
                               "SecCertificateCreateWithData failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return openInner(derLength, der);
}

// Removes the certificate from its keychain. This works only for an object that holds an identity;
// one opened from bytes has no keychain item behind it and gets the null pointer error. The object
// keeps its own copies, so its contents can still be read afterwards.
long CMacCertificate::DeleteFromStore()
{
    if (m_identity == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    Platform::CertificateRef certificate;
    Platform::OSStatus status = m_identity->CopyCertificate(certificate);
    if (status != Platform::errSecSuccess) {
        APPLOG_RETURN_CODE_MSG('E', "SecIdentityCopyCertificate", CERTIFICATE_ERROR_PROVIDER_ERROR, "%d",
                               status);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Only the certificate item is named for deletion; the identity's private key is not passed
    // on.
    status = Platform::KeychainItemDelete(certificate);
    if (status != Platform::errSecSuccess) {
        APPLOG_RETURN_CODE_MSG('E', "SecKeychainItemDelete", CERTIFICATE_ERROR_PROVIDER_ERROR, "%d %s",
                               status, Platform::CopyErrorMessageString(status).c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// The password is accepted and dropped: SignHash reaches the private key through the identity and
// takes no password from here.
long CMacCertificate::SetPassword(const std::string&) { return 0; }

// Adds one intermediate for later calls to Verify, which hands them to the trust service behind
// the leaf. They are kept in the order added and duplicates are not filtered out.
long CMacCertificate::AddVerificationCert(unsigned int derLength, const unsigned char* der)
{
    if (der == nullptr || derLength == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The list is made on first use. Verify treats a null list and an empty one alike, so it does
    // no harm if the parse below fails and leaves the list empty.
    if (m_verificationCerts == nullptr) {
        m_verificationCerts.reset(new std::vector<Platform::CertificateRef>());
    }
    Platform::CertificateRef certificate = Platform::CKeychainCertificate::CreateWithData(der, derLength);
    if (certificate == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "SecCertificateCreateWithData", CERTIFICATE_ERROR_PROVIDER_ERROR,
                               "SecCertificateCreateWithData failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    m_verificationCerts->push_back(certificate);
    return 0;
}

// Fills policy afresh, so nothing the caller left in it survives. The name is copied in for a TLS
// server only; for another context serverName has no effect on the evaluation.
long CMacCertificate::getSecurityPolicy(eCertContextID context, const std::string& serverName,
                                        Platform::TrustPolicy& policy)
{
    // Only a TLS server is judged against a name; IPsec and code signing
    // take the basic X.509 policy.
    policy = Platform::TrustPolicy();
    if (context == CERT_CONTEXT_TLS_SERVER) {
        policy.kind = Platform::kPolicySSL;
        policy.serverName = serverName;
    }
    return 0;
}

// Adds the reason bit for one status code. The return value tells whether the code is known, not
// whether it is harmless: a known code can add no bit and still give true, while false makes
// walkTrustEvidence end the verification with an error.
bool CMacCertificate::mapStatusCode(uint32_t code, bool revocation, uint32_t& confirmReasons)
{
    switch (code) {
        case 0:
            return true;
        case Platform::kTrustStatusCertExpired:
            confirmReasons |= CONFIRM_REASON_EXPIRED;
            return true;
        case Platform::kTrustStatusCertNotValidYet:
            confirmReasons |= CONFIRM_REASON_NOT_YET_VALID;
            return true;
        // With revocation off, a revoked or suspended code adds nothing but still counts as known.
        // Returning false instead would fail the whole verification over a check that was not
        // asked for.
        case Platform::kTrustStatusCertRevoked:
        case Platform::kTrustStatusCertSuspended:
            confirmReasons |= revocation ? static_cast<uint32_t>(CONFIRM_REASON_REVOKED) : 0u;
            return true;
        case Platform::kTrustStatusInvalidAnchor:
        case Platform::kTrustStatusInvalidAuthority:
        case Platform::kTrustStatusNotTrusted:
            confirmReasons |= CONFIRM_REASON_UNTRUSTED_SOURCE;
            return true;
        case Platform::kTrustStatusUnsupportedKeySize:
            confirmReasons |= CONFIRM_REASON_KEY_TOO_SHORT;
            return true;
        case Platform::kTrustStatusHostNameMismatch:
            confirmReasons |= CONFIRM_REASON_NAME_MISMATCH;
            return true;
        // These codes have no names of their own here and are written as distances from the host
        // name mismatch code. A change to that constant would move these rows and the table below
        // with it.
        case Platform::kTrustStatusHostNameMismatch + 6:
        case Platform::kTrustStatusHostNameMismatch + 7:
        case Platform::kTrustStatusHostNameMismatch + 30:
            confirmReasons |= CONFIRM_REASON_WRONG_PURPOSE;
            return true;
        default:
            break;
    }
    // Revocation information missing, unreachable, untrusted or refused.
    static const uint32_t kRevocationInfo[] = {11, 12, 13, 14, 18, 19, 20, 31, 33,
                                               35, 36, 40, 41, 42, 43, 44, 45};
    // For example, the host name mismatch code plus 11 gives CONFIRM_REASON_NO_REVOCATION_INFO
    // when revocation is on, and no bit but still true when it is off.
    for (uint32_t offset : kRevocationInfo) {
        if (code == Platform::kTrustStatusHostNameMismatch + offset) {
            confirmReasons |= revocation ? static_cast<uint32_t>(CONFIRM_REASON_NO_REVOCATION_INFO) : 0u;
            return true;
        }
    }
    return false;
}

// Runs the trust evaluation and, for a system store, changes the domain's keychain search list
// around it. The return value tells only whether the evaluation could be run; the verdict itself
// is in result.
long CMacCertificate::evaluate(Platform::CTrust& trust, Platform::TrustResultType& result)
{
    Platform::KeychainDomain domain = Platform::kKeychainDomainUser;
    Platform::KeychainGetPreferenceDomain(domain);
    std::vector<Platform::KeychainRef> saved;
    bool swapped = false;
    // The trust service sees the current domain's keychains only: a system
    // store's certificate is judged with the system keychains put there for
    // the evaluation.
    if ((m_storeType & CERT_STORE_KEYCHAIN_SYSTEM) != 0 && domain != Platform::kKeychainDomainSystem) {
        // The current list has to be read before anything is replaced, because it is what gets put
        // back later. If it can't be read, nothing has been changed yet and the method can simply
        // return.
        Platform::OSStatus status = Platform::KeychainCopyDomainSearchList(domain, saved);
        if (status != Platform::errSecSuccess) {
            APPLOG_DEBUG('E', "Failed to copy current keychain search list (%d). %s", status,
                         Platform::CopyErrorMessageString(status).c_str());
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
        std::vector<Platform::KeychainRef> system;
        status = Platform::KeychainCopyDomainSearchList(Platform::kKeychainDomainSystem, system);
        if (status != Platform::errSecSuccess) {
            APPLOG_DEBUG('E', "Failed to copy system keychain search list (%d). %s", status,
                         Platform::CopyErrorMessageString(status).c_str());
            Platform::KeychainSetDomainSearchList(domain, saved);
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
        // The search list belongs to the domain and not to this call, so other code reading it
        // sees the system keychains until the list is put back. Any return added between here and
        // the restore below would leave the swap in place.
        status = Platform::KeychainSetDomainSearchList(domain, system);
        if (status != Platform::errSecSuccess) {
            APPLOG_DEBUG('E', "Failed to set keychain search list (%d). %s", status,
                         Platform::CopyErrorMessageString(status).c_str());
            Platform::KeychainSetDomainSearchList(domain, saved);
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
        swapped = true;
    }
    // The status is held back and not acted on at once: the search list has to be restored first,
    // also when the evaluation failed.
    Platform::OSStatus evaluated = trust.Evaluate(result);
    if (swapped) {
        // A failed restore is logged only, and the verdict already obtained still stands.
        Platform::OSStatus status = Platform::KeychainSetDomainSearchList(domain, saved);
        if (status != Platform::errSecSuccess) {
            APPLOG_DEBUG('E', "Failed to revert keychain search list (%d). %s", status,
                         Platform::CopyErrorMessageString(status).c_str());
        }
    }
    if (evaluated != Platform::errSecSuccess) {
        APPLOG_DEBUG('E', "Failed to evaluate trust (%d). %s", evaluated,
                     Platform::CopyErrorMessageString(evaluated).c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// Judges the certificate and gathers the findings in confirmReasons. A return of 0 means that the
// checks ran, not that the certificate is good; the caller has to look at the bits as well. Bits
// the caller passes in are kept, except that walkTrustEvidence clears the expired bit for code
// signing. A pin mismatch shows up both as a bit and as the returned code.
long CMacCertificate::Verify(eCertContextID context, bool revocation, const std::string& serverName,
                             uint32_t& confirmReasons)
{
    // Both forms are needed: the platform object for the trust evaluation and the OpenSSL copy for
    // the FIPS check when no chain could be read.
    if (m_certificate == nullptr || m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    Platform::TrustPolicy policy;
    long result = getSecurityPolicy(context, serverName, policy);
    if (result != 0) {
        return result;
    }
    std::vector<Platform::CertificateRef> certificates;
    if (m_verificationCerts != nullptr) {
        certificates = *m_verificationCerts;
    }
    // The trust service takes the first certificate as the one to be judged and the rest as
    // material for building the chain, so the leaf has to go in front of the intermediates.
    certificates.insert(certificates.begin(), m_certificate);

    std::unique_ptr<Platform::CTrust> trust;
    Platform::OSStatus status = Platform::CTrust::CreateWithCertificates(certificates, policy, trust);
    if (status != Platform::errSecSuccess) {
        APPLOG_DEBUG('E', "Failed to create trust object (%d). %s", status,
                     Platform::CopyErrorMessageString(status).c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    Platform::TrustResultType trustResult = Platform::kTrustResultInvalid;
    // The evaluation has to come before classifyTrust, which reads the result code, the chain and
    // the evidence from the same trust object.
    result = evaluate(*trust, trustResult);
    if (result != 0) {
        return result;
    }

    std::vector<Platform::CertificateRef> chain;
    std::vector<Platform::TrustEvidence> evidence;
    bool haveChain = false;
    bool walk = false;
    // haveChain and walk are separate because an accepted chain is read for the FIPS and pin
    // checks, but its evidence is not walked.
    classifyTrust(*trust, trustResult, revocation, chain, evidence, haveChain, walk, confirmReasons);
    if (walk) {
        result = walkTrustEvidence(context, trustResult, revocation, chain, evidence, confirmReasons);
        if (result != 0) {
            return result;
        }
    }

    // With a chain, its members are checked in turn; without one, only this certificate is. A
    // failure of either kind, even one to open a member, becomes a reason bit and does not end the
    // verification.
    if (COpenSSLCertificate::InFipsMode() || COpenSSLCertificate::InStrictMode()) {
        long fips = haveChain ? verifyFIPSPolicy(chain, confirmReasons)
                              : m_pOSSLCert->IsFIPSCompliant(confirmReasons);
        if (fips != 0) {
            confirmReasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT;
        }
    }
    if (m_pinList.empty()) {
        return 0;
    }
    // The pins are compared with the chain the trust service built. When that could not be read,
    // they are compared with the leaf and the added intermediates.
    result = verifyCertificatePinPolicy(haveChain ? chain : certificates);
    if (result == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) {
        confirmReasons |= CONFIRM_REASON_PIN_MISMATCH;
    }
    return result;
}

// The trust service's verdict as reason bits; haveChain when the evaluated
// chain was read, walk when its evidence is to be walked.
void CMacCertificate::classifyTrust(Platform::CTrust& trust, Platform::TrustResultType trustResult,
                                    bool revocation, std::vector<Platform::CertificateRef>& chain,
                                    std::vector<Platform::TrustEvidence>& evidence, bool& haveChain,
                                    bool& walk, uint32_t& confirmReasons)
{
    uint32_t code = 0;
    Platform::OSStatus status = Platform::errSecSuccess;
    switch (trustResult) {
        case Platform::kTrustResultProceed:
        // Both results accept the chain; unspecified means that no explicit trust setting of the
        // user decided it. No reason bit is set, and the chain is fetched only for the later
        // checks. If it can't be read, haveChain stays false and Verify falls back to the
        // certificates it holds.
        case Platform::kTrustResultUnspecified: {
            Platform::TrustResultType ignored = Platform::kTrustResultInvalid;
            status = trust.GetResult(ignored, chain, evidence);
            if (status != Platform::errSecSuccess) {
                APPLOG_DEBUG('E', "Failed to get trust result (%d). %s", status,
                             Platform::CopyErrorMessageString(status).c_str());
            } else {
                haveChain = true;
            }
            break;
        }
        case Platform::kTrustResultDeny:
        case Platform::kTrustResultFatalTrustFailure:
        // An outright refusal. The chain is not read and walk stays false, so the bits set here
        // are all that the trust service's verdict contributes.
        case Platform::kTrustResultOtherError:
            status = trust.GetCssmResultCode(code);
            if (status != Platform::errSecSuccess) {
                APPLOG_DEBUG('E', "Failed to get CSSM result (%d). %s", status,
                             Platform::CopyErrorMessageString(status).c_str());
                confirmReasons |= CONFIRM_REASON_UNCLASSIFIED;
                break;
            }
            confirmReasons |= CONFIRM_REASON_EXPLICITLY_DISTRUSTED;
            // The revoked bit is added whatever the revocation argument says, because the trust
            // service has already refused the chain for it.
            if (code == Platform::kTrustStatusCertRevoked || code == Platform::kTrustStatusCertSuspended) {
                confirmReasons |= CONFIRM_REASON_REVOKED;
            }
            break;
        case Platform::kTrustResultConfirm:
        // A failure that the user may be allowed to override, so the causes matter. The overall
        // code gives a first reason, then the walk adds those of each chain member. The bits are
        // ORed, so a cause found both ways counts once.
        case Platform::kTrustResultRecoverableTrustFailure: {
            status = trust.GetCssmResultCode(code);
            if (status != Platform::errSecSuccess) {
                APPLOG_DEBUG('E', "Failed to get CSSM result (%d). %s", status,
                             Platform::CopyErrorMessageString(status).c_str());
                confirmReasons |= CONFIRM_REASON_UNCLASSIFIED;
                break;
            }
            if (code == Platform::kTrustStatusCertExpired) {
                confirmReasons |= CONFIRM_REASON_EXPIRED;
            } else if (code == Platform::kTrustStatusCertNotValidYet) {
                confirmReasons |= CONFIRM_REASON_NOT_YET_VALID;
            } else if (code == Platform::kTrustStatusInvalidAnchor ||
                       code == Platform::kTrustStatusNotTrusted) {
                confirmReasons |= CONFIRM_REASON_UNTRUSTED_SOURCE;
            } else if (code == Platform::kTrustStatusNoNetwork && revocation) {
                confirmReasons |= CONFIRM_REASON_NO_REVOCATION_INFO;
            }
            // The verdict is already known from the evaluation. This call is made for the chain
            // and its evidence, so the verdict it returns is ignored.
            Platform::TrustResultType ignored = Platform::kTrustResultInvalid;
            status = trust.GetResult(ignored, chain, evidence);
            if (status != Platform::errSecSuccess) {
                APPLOG_DEBUG('E', "Failed to get trust result (%d). %s", status,
                             Platform::CopyErrorMessageString(status).c_str());
                confirmReasons |= CONFIRM_REASON_UNCLASSIFIED;
                break;
            }
            haveChain = true;
            walk = true;
            break;
        }
        // An unknown result is treated as a refusal, so a new value from the platform can't pass
        // as acceptance.
        default:
            // Invalid, or a result this code does not know.
            confirmReasons |= CONFIRM_REASON_EXPLICITLY_DISTRUSTED;
            break;
    }
}

// The reason bits of each chain member's evidence and of the chain's end;
// non-zero for a status code no row maps.
long CMacCertificate::walkTrustEvidence(eCertContextID context, Platform::TrustResultType trustResult,
                                        bool revocation, const std::vector<Platform::CertificateRef>& chain,
                                        const std::vector<Platform::TrustEvidence>& evidence,
                                        uint32_t& confirmReasons)
{
    for (size_t i = 0; i < chain.size(); ++i) {
        // A chain member without an evidence entry counts as having no findings of its own. With 3
        // members and 2 entries, the third gets empty evidence here, and the test for the root
        // below then fails because 3 is more than 2.
        const Platform::TrustEvidence member = i < evidence.size() ? evidence[i] : Platform::TrustEvidence();
        if ((member.statusBits & Platform::kEvidenceExpired) != 0) {
            confirmReasons |= CONFIRM_REASON_EXPIRED;
        } else if ((member.statusBits & Platform::kEvidenceNotValidYet) != 0) {
            confirmReasons |= CONFIRM_REASON_NOT_YET_VALID;
        }
        for (uint32_t memberCode : member.statusCodes) {
            if (memberCode == 0) {
                continue;
            }
            // The bits of this code are collected apart from confirmReasons, so that the finding
            // reported below carries its own reasons and not those of earlier codes or members.
            uint32_t codeReasons = 0;
            const bool mapped = mapStatusCode(memberCode, revocation, codeReasons);
            confirmReasons |= codeReasons;
            // Held for the collective store, which logs it only when the
            // verification fails for it: another store may trust the chain.
            CTrustFindings::Report(
                Platform::CopyErrorMessageString(static_cast<Platform::OSStatus>(memberCode)), codeReasons);
            // An unmapped code ends the walk with an error, because no reason bit could tell the
            // caller about it. The finding has been reported by then, with no bits.
            if (!mapped) {
                APPLOG_DEBUG('E', "Unexpected certificate status code 0x%08x", memberCode);
                return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
            }
        }
    }
    // This has to come after the loop, since any member can set the bit, and it also clears the
    // one classifyTrust may have set. For example, a recoverable failure whose only cause is an
    // expired signer ends with no bits when the chain reaches its root.
    if (context == CERT_CONTEXT_CODE_SIGNING) {
        // An expired signer is not held against a signed file.
        confirmReasons &= ~static_cast<uint32_t>(CONFIRM_REASON_EXPIRED);
    }
    // The chain runs from leaf to root, so the last entry has to carry the root bit. With leaf,
    // intermediate and root, evidence[2] is tested; a chain that stops at the intermediate is
    // reported as untrusted. An empty chain fails the first test, which also keeps the index from
    // wrapping below 0.
    const bool rootLast = !chain.empty() && chain.size() <= evidence.size() &&
                          (evidence[chain.size() - 1].statusBits & Platform::kEvidenceIsRoot) != 0;
    if (!rootLast) {
        confirmReasons |= CONFIRM_REASON_UNTRUSTED_SOURCE;
    } else if (trustResult == Platform::kTrustResultConfirm && confirmReasons == 0) {
        confirmReasons = CONFIRM_REASON_UNCLASSIFIED;
    }
    return 0;
}

// Opens the chain members one after another in a single scratch object and asks each for FIPS
// compliance, adding its reasons straight to confirmReasons. The loop ends at the first member
// that can't be opened or does not comply, so later members may go unexamined.
long CMacCertificate::verifyFIPSPolicy(const std::vector<Platform::CertificateRef>& chain,
                                       uint32_t& confirmReasons)
{
    long result = 0;
    COpenSSLCertificate scratch(result);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::COpenSSLCertificate", result);
        return result;
    }
    for (const Platform::CertificateRef& member : chain) {
        if (member == nullptr) {
            result = CERTIFICATE_ERROR_PROVIDER_ERROR;
            break;
        }
        const std::vector<unsigned char>& der = member->CopyData();
        if (der.empty()) {
            APPLOG_DEBUG('E', "SecCertificateCopyData failed");
            result = CERTIFICATE_ERROR_PROVIDER_ERROR;
            continue;
        }
        result = scratch.Open(static_cast<unsigned int>(der.size()), der.data());
        if (result != 0) {
            break;
        }
        result = scratch.IsFIPSCompliant(confirmReasons);
        if (result != 0) {
            break;
        }
    }
    return result;
}

// Passes as soon as one certificate matches a pin, whichever place it has in the list. If none
// does, the certificates that were tried are logged with the pins worked out for them, and the pin
// error is returned.
long CMacCertificate::verifyCertificatePinPolicy(const std::vector<Platform::CertificateRef>& certificates)
{
    CAppLog::LogMessage(6204);
    long result = 0;
    COpenSSLCertificate scratch(result);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::COpenSSLCertificate", result);
        return result;
    }
    // Keyed by the certificate's information text, so the log is sorted by that text and two
    // certificates with the same text share one line.
    std::map<std::string, std::string> unmatched;
    for (const Platform::CertificateRef& member : certificates) {
        // A certificate that can't be read or opened is passed over: it can't match, but it does
        // not stop another from matching. If all are passed over, the check fails with an empty
        // list in the log.
        if (member == nullptr || member->CopyData().empty()) {
            continue;
        }
        const std::vector<unsigned char>& der = member->CopyData();
        if (scratch.Open(static_cast<unsigned int>(der.size()), der.data()) != 0) {
            continue;
        }
        std::string pin;
        std::string information;
        if (scratch.VerifyCertificatePinPolicy(m_pinList, pin, information) == 0) {
            CAppLog::LogMessage(6206, ("\n" + information).c_str());
            return 0;
        }
        unmatched[information] = pin.empty() ? "Indeterminate" : pin;
    }
    std::string hashes;
    // Each entry becomes a line of its own, the information text, then the arrow, then the pin or
    // Indeterminate where none was worked out.
    for (const auto& entry : unmatched) {
        hashes += "\n" + entry.first + " => " + entry.second;
    }
    CAppLog::LogMessage(6205, hashes.c_str());
    return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
}

// The key's signature over data: the signing call of macOS 10.12 and
// later, the transform before; CERTIFICATE_ERROR_SIGN_FAILED (logged) on
// failure.
static long CreateKeySignature(Platform::KeyRef& key, eCertKeyType keyType, eHashAlg algorithm,
                               std::vector<unsigned char>& data, std::vector<unsigned char>& made)
{
    if (IsOS_MacOSX_10_12_OrGreater()) {
        // The raw RSA algorithm only adds the PKCS#1 v1.5 padding and does not record which hash
        // was used. SignHash therefore puts the hash algorithm into the data for RSA keys. For EC
        // keys the algorithm is chosen from the digest's hash instead.
        Platform::KeyAlgorithm keyAlgorithm = Platform::kKeyAlgorithmRSASignatureDigestPKCS1v15Raw;
        if (keyType == CERT_KEY_EC) {
            if (algorithm == HASH_ALG_SHA256) {
                keyAlgorithm = Platform::kKeyAlgorithmECDSASignatureDigestX962SHA256;
            } else if (algorithm == HASH_ALG_SHA384) {
                keyAlgorithm = Platform::kKeyAlgorithmECDSASignatureDigestX962SHA384;
            } else if (algorithm == HASH_ALG_SHA512) {
                keyAlgorithm = Platform::kKeyAlgorithmECDSASignatureDigestX962SHA512;
            } else {
                APPLOG_DEBUG('E', "Unsupported hash algorithm");
                return CERTIFICATE_ERROR_SIGN_FAILED;
            }
        }
        // Asked beforehand so that a key that can't sign this way, such as one on a token with
        // fewer abilities, gives a clear log entry and not just a failed signing call.
        if (!Platform::KeyIsAlgorithmSupported(key, Platform::kKeyOperationSign, keyAlgorithm)) {
            APPLOG_DEBUG('E', "SecKeyIsAlgorithmSupported returned false");
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        Platform::OSStatus status = KeyCreateSignature(key, keyAlgorithm, data, made);
        if (status != Platform::errSecSuccess) {
            APPLOG_DEBUG('E', "SecKeyCreateSignature failed: %s",
                         Platform::CopyErrorMessageString(status).c_str());
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
    } else {
        APPLOG_DEBUG('I',
                     "SecKeyCreateSignature not supported prior to macOS 10.12, falling back to deprecated "
                     "SecTransform APIs.");
        // The transform gets the same prepared data. RSA needs the PKCS#1 padding named here,
        // while an EC signature has none; the hash algorithm is not passed on this path.
        Platform::OSStatus status = SignTransformExecute(
            key, keyType == CERT_KEY_RSA ? Platform::kTransformPaddingPKCS1 : Platform::kTransformPaddingNone,
            data, made);
        if (status != Platform::errSecSuccess) {
            APPLOG_DEBUG('E', "SecTransformExecute failed: %s",
                         Platform::CopyErrorMessageString(status).c_str());
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
    }
    return 0;
}

// Signs a finished digest with the identity's private key. The steps are: learn the key type and
// largest signature size, check the buffer, fetch the key, prepare the data for the key type,
// sign, and convert the result. On success signatureLength holds the number of bytes written.
long CMacCertificate::SignHash(const unsigned char* digest, unsigned int digestLength,
                               unsigned char* signature, unsigned int& signatureLength, eHashAlg algorithm)
{
    // A null signature is allowed only with a length of 0, which is how a caller asks for the size
    // it needs.
    if (digest == nullptr || (signature == nullptr && signatureLength != 0)) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    eCertKeyType keyType = CERT_KEY_UNKNOWN;
    unsigned int keyBits = 0;
    unsigned int largest = 0;
    long result = m_pOSSLCert->GetKeyInfo(keyType, keyBits, largest);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::GetKeyInfo", result);
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    // Checked before the private key is touched, so asking for the size does not involve the key.
    // If largest is 256 and the caller passes 0, it gets 256 back with the insufficient buffer
    // error and can call again with a buffer of that size.
    if (largest > signatureLength) {
        signatureLength = largest;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }
    Platform::KeyRef key;
    // A certificate without an identity can be read and verified but not signed with; it is
    // reported as a missing item and ends in the signing error.
    Platform::OSStatus status =
        m_identity != nullptr ? m_identity->CopyPrivateKey(key) : Platform::errSecItemNotFound;
    if (status != Platform::errSecSuccess) {
        APPLOG_RETURN_CODE_MSG('E', "SecIdentityCopyPrivateKey", CERTIFICATE_ERROR_SIGN_FAILED, "%d", status);
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    std::vector<unsigned char> data;
    // ECDSA signs the digest bytes as they are. RSA with PKCS#1 v1.5 signs a structure that names
    // the hash as well, so the digest is wrapped together with its algorithm first.
    if (keyType == CERT_KEY_EC) {
        data.assign(digest, digest + digestLength);
    } else if (keyType == CERT_KEY_RSA) {
        result = COpenSSLCertUtils::GetX509SIGFromHashInfo(digestLength, digest, algorithm, data);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetX509SIGFromHashInfo", result);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
    } else {
        APPLOG_DEBUG('E', "Unsupported key type");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }

    std::vector<unsigned char> made;
    result = CreateKeySignature(key, keyType, algorithm, data, made);
    if (result != 0) {
        return result;
    }

    // The platform returns an ECDSA signature in its DER form, whose length varies from one
    // signature to the next. Callers get the raw form, converted with the help of the key's size,
    // and only its length counts against the buffer.
    if (keyType == CERT_KEY_EC) {
        std::vector<unsigned char> raw;
        result = COpenSSLCertUtils::GetRawSigFromECDSASig(keyBits, made, raw);
        if (result != 0 || raw.size() > signatureLength) {
            APPLOG_RETURN_CODE('E', "COpenSSLCertUtils::GetRawSigFromECDSASig", result);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        made.swap(raw);
    } else if (made.size() > signatureLength) {
        APPLOG_DEBUG('E', "SecTransform/SecKeyCreateSignature returned more data than expected");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    // The size has been checked against the buffer for both key types by now, so the copy stays
    // within what the caller provided.
    std::memcpy(signature, made.data(), made.size());
    signatureLength = static_cast<unsigned int>(made.size());
    return 0;
}

// Lists the signature algorithms the private key supports, as a flat list of pairs: digest NID,
// then key NID. An EC key that supports SHA-256 and SHA-384 gives four numbers: NID_sha256,
// NID_X9_62_id_ecPublicKey, NID_sha384, NID_X9_62_id_ecPublicKey. The list is cleared first, so it
// is empty after any error.
long CMacCertificate::GetSigalgList(std::vector<int>& sigalgs)
{
    sigalgs.clear();
    // The query for supported algorithms belongs to the same key interface as the newer signing
    // call, which macOS has from 10.12 on.
    if (!IsOS_MacOSX_10_12_OrGreater()) {
        return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
    }
    if (m_pOSSLCert == nullptr) {
        APPLOG_DEBUG('E', "OpenSSL cert pointer is null");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (m_identity == nullptr && m_certificate == nullptr) {
        APPLOG_DEBUG('E', "CertificateRef pointer is null");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    eCertKeyType keyType = CERT_KEY_UNKNOWN;
    unsigned int keyBits = 0;
    unsigned int largest = 0;
    long result = m_pOSSLCert->GetKeyInfo(keyType, keyBits, largest);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::GetKeyInfo", result);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // The identity's certificate takes precedence; m_certificate is used only when there is no
    // identity.
    Platform::CertificateRef certificate = m_certificate;
    if (m_identity != nullptr && m_identity->CopyCertificate(certificate) != Platform::errSecSuccess) {
        APPLOG_DEBUG('E', "Failed to copy cert attributes");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    std::vector<unsigned char> publicKeyHash;
    // The keychain labels a private key with the hash of its public key, so the hash from the
    // certificate finds the matching key even when this object holds no identity.
    Platform::OSStatus status = ItemCopyPublicKeyHash(certificate, publicKeyHash);
    if (status != Platform::errSecSuccess) {
        APPLOG_DEBUG('E', "Failed to retrieve cert attributes");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    Platform::KeyRef key;
    status = Platform::ItemCopyKeyByApplicationLabel(publicKeyHash, key);
    if (status != Platform::errSecSuccess) {
        APPLOG_DEBUG('E', "SecIdentityCopyPrivateKey returned %d", status);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // One row ties the platform's algorithm to the OpenSSL numbers for the same digest and key
    // type, so the result can be used without knowing the platform's names.
    struct Candidate {
        Platform::KeyAlgorithm algorithm;
        int digestNid;
        int keyNid;
    };
    static const Candidate kEC[] = {
        {Platform::kKeyAlgorithmECDSASignatureDigestX962SHA256, NID_sha256, NID_X9_62_id_ecPublicKey},
        {Platform::kKeyAlgorithmECDSASignatureDigestX962SHA384, NID_sha384, NID_X9_62_id_ecPublicKey},
        {Platform::kKeyAlgorithmECDSASignatureDigestX962SHA512, NID_sha512, NID_X9_62_id_ecPublicKey},
    };
    static const Candidate kRSA[] = {
        {Platform::kKeyAlgorithmRSASignatureDigestPKCS1v15SHA1, NID_sha1, NID_rsaEncryption},
        {Platform::kKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, NID_sha256, NID_rsaEncryption},
        {Platform::kKeyAlgorithmRSASignatureDigestPKCS1v15SHA384, NID_sha384, NID_rsaEncryption},
        {Platform::kKeyAlgorithmRSASignatureDigestPKCS1v15SHA512, NID_sha512, NID_rsaEncryption},
    };
    // For a key that is neither EC nor RSA both pointers stay null, the loop does not run and the
    // empty list turns into the error at the end.
    const Candidate* begin = nullptr;
    const Candidate* end = nullptr;
    if (keyType == CERT_KEY_EC) {
        begin = std::begin(kEC);
        end = std::end(kEC);
    } else if (keyType == CERT_KEY_RSA) {
        begin = std::begin(kRSA);
        end = std::end(kRSA);
    }
    // The table's order is kept in the result, so the SHA-256 pair comes before the SHA-384 one
    // wherever both are supported.
    for (const Candidate* candidate = begin; candidate != end; ++candidate) {
        if (Platform::KeyIsAlgorithmSupported(key, Platform::kKeyOperationSign, candidate->algorithm)) {
            sigalgs.push_back(candidate->digestNid);
            sigalgs.push_back(candidate->keyNid);
        }
    }
    // An empty list is an error: a key with no usable algorithm can't sign, and the caller should
    // not take that for success.
    return sigalgs.empty() ? CERTIFICATE_ERROR_UNEXPECTED : 0;
}

// The forwarders share one shape: no inner certificate is a null pointer,
// and a failure of the inner one is logged here unless it is a verdict.
#define MACCERT_FORWARD(call, name, quiet)                             \
    if (m_pOSSLCert == nullptr) {                                      \
        return CERTIFICATE_ERROR_NULL_POINTER;                         \
    }                                                                  \
    long result = m_pOSSLCert->call;                                   \
    if (result != 0 && result != (quiet)) {                            \
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::" name, result); \
    }                                                                  \
    return result

long CMacCertificate::GetCertDER(unsigned int& length, unsigned char* buffer)
{
    // A buffer that is too small is the normal answer when a caller asks for the size, so that
    // code is returned without a log entry. The forwarders that pass 0 as the quiet value log
    // every failure.
    MACCERT_FORWARD(GetCertDER(length, buffer), "GetCertDER", CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
}

long CMacCertificate::GetCertDERAlloc(unsigned int& length, unsigned char*& buffer)
{
    MACCERT_FORWARD(GetCertDERAlloc(length, buffer), "GetCertDERAlloc", 0L);
}

long CMacCertificate::GetSubjDistNameDER(unsigned int& length, unsigned char* buffer)
{
    MACCERT_FORWARD(GetSubjDistNameDER(length, buffer), "GetSubjDistNameDER", 0L);
}

long CMacCertificate::GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& buffer)
{
    MACCERT_FORWARD(GetSubjDistNameDERAlloc(length, buffer), "GetSubjDistNameDERAlloc", 0L);
}

long CMacCertificate::GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer)
{
    MACCERT_FORWARD(GetIssuerDistNameDER(length, buffer), "GetIssuerDistNameDER", 0L);
}

long CMacCertificate::GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& buffer)
{
    MACCERT_FORWARD(GetIssuerDistNameDERAlloc(length, buffer), "GetIssuerDistNameDERAlloc", 0L);
}

long CMacCertificate::GetProperties(CERT_PROPERTIES*& properties)
{
    MACCERT_FORWARD(GetProperties(properties), "GetProperties", 0L);
}

// The structure came from the OpenSSL copy in GetProperties and goes back to it here. Without that
// copy nothing is released and the null pointer error is returned.
long CMacCertificate::FreeProperties(CERT_PROPERTIES*& properties)
{
    MACCERT_FORWARD(FreeProperties(properties), "FreeProperties", 0L);
}

// Written out and not built on the forwarding macro, because a successful result still needs work:
// the entry gets this object's store type, which the OpenSSL copy does not know.
long CMacCertificate::GetEntry(CERT_ENTRY*& entry)
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    long result = m_pOSSLCert->GetEntry(entry);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "COpenSSLCertificate::GetEntry", result);
        return result;
    }
    entry->StoreType = m_storeType;
    return 0;
}

long CMacCertificate::GetFingerprint(CERT_HASH& hash, eHashAlg algorithm)
{
    MACCERT_FORWARD(GetFingerprint(hash, algorithm), "GetFingerprint", 0L);
}

eCertStoreType CMacCertificate::GetStoreType() { return static_cast<eCertStoreType>(m_storeType); }

long CMacCertificate::GetCertType(eCertType& type) { MACCERT_FORWARD(GetCertType(type), "GetCertType", 0L); }

// A certificate that does not meet the rule is an ordinary answer while certificates are being
// matched, so that code is passed on without being logged. The extended key usage and
// distinguished name checks do the same with their own codes.
long CMacCertificate::VerifyKeyUsage(const std::string& rule)
{
    MACCERT_FORWARD(VerifyKeyUsage(rule), "VerifyKeyUsage", CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED);
}

long CMacCertificate::VerifyExtKeyUsage(const std::string& rule)
{
    MACCERT_FORWARD(VerifyExtKeyUsage(rule), "VerifyExtKeyUsage",
                    CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED);
}

long CMacCertificate::VerifyDistName(const std::string& rule)
{
    MACCERT_FORWARD(VerifyDistName(rule), "VerifyDistName", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED);
}

long CMacCertificate::VerifySignDate(uint64_t time)
{
    MACCERT_FORWARD(VerifySignDate(time), "VerifySignDate", 0L);
}

long CMacCertificate::GetEKUFromCert(std::list<std::string>& oids) const
{
    MACCERT_FORWARD(GetEKUFromCert(oids), "GetEKUFromCert", 0L);
}

long CMacCertificate::GetKUFromCert(unsigned long& usage) const
{
    MACCERT_FORWARD(GetKUFromCert(usage), "GetKUFromCert", 0L);
}

long CMacCertificate::GetSubjectAltName(CSubjectAltName& names) const
{
    MACCERT_FORWARD(GetSubjectAltName(names), "GetSubjectAltName", 0L);
}

long CMacCertificate::GetCNList(std::list<std::string>& names) const
{
    MACCERT_FORWARD(GetCNList(names), "GetCNList", 0L);
}

#undef MACCERT_FORWARD

// Checks a signature with the certificate's public key, so no identity is needed. The result of
// the OpenSSL copy is returned as it is and not logged here, whether it is a mismatch or another
// failure.
long CMacCertificate::VerifySignature(const unsigned char* data, unsigned int dataLength,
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

// Reasons for non-compliance are added to reasons by the OpenSSL copy. An object that was never
// opened gives the not initialised error, not the null pointer error that the forwarders use.
long CMacCertificate::IsFIPSCompliant(uint32_t& reasons) const
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    return m_pOSSLCert->IsFIPSCompliant(reasons);
}

// Answers from the store type alone, without asking the keychain. The comparison is for equality,
// so a type with further bits set beside the smart card bit gives false, whereas evaluate tests
// the system bit by mask.
long CMacCertificate::FromSmartcard(bool& fromSmartcard)
{
    fromSmartcard = m_storeType == CERT_STORE_KEYCHAIN_SMARTCARD;
    return 0;
}
