// The server-certificate question: a gateway certificate the stores could not
// vouch for is refused by policy, or shown to the user, who may accept it for
// this connection and, where nothing but its issuer is in doubt, import it.
// Runs on the thread of the gateway dialogue, blocking it until the user
// answers.

#include <list>
#include <string>
#include <vector>

#include "Api/ApiCert.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/PreferenceBase.h"
#include "Api/PreferenceMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "CommonCrypt/Certificates/CertStore.h"
#include "include/ResultCodes.h"

namespace {

const Logging::MessageID MID_ZVCAPI_I_UNTRUSTED_SERVER = 3031;
const Logging::MessageID MID_ZVCAPI_W_CLEARED_PRIVILEGED_CLIENT_CERTS_DUE_TO_POLICY = 3032;

// Needs at least one askable bit and no fatal bit. A zero mask therefore returns false, so
// verifyServerCert tests for zero before it calls this.
bool isRecoverable(unsigned int reasons)
{
    return (reasons & kAskableConfirmReasons) != 0 && (reasons & kFatalConfirmReasons) == 0;
}

}  // namespace

// Returns 0 only when acceptServerCert lets the certificate through; any other value refuses the
// connection. The refusals that need no user come first, so fatal reasons, the operating modes and
// strict trust end the call before a screen is raised.
long ConnectMgr::OnPeerCertVerificationError(const std::string& host, uint32_t reasons,
                                             const std::vector<uint8_t>& certificate)
{
    CCertStore::LogConfirmReasonStrings(reasons, true);
    if ((reasons & kFatalConfirmReasons) != 0) {
        APPLOG_DEBUG('E', "An unrecoverable error has been encountered with the received server certificate");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    if (m_clientIfc.isOperatingMode(OperatingMode_SECOND_GUI)) {
        APPLOG_DEBUG('E', "The user may not accept server certificate when in start before logon");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }

    CInstanceSmartPtr<PreferenceMgr> hold(PreferenceMgr::acquireInstance());
    if (hold.get() == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE,
                               "Failed to get PreferenceMgr instance");
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    LocalQZPolicyInfo policy;
    long rc = hold.get()->getLocalPolicyInfo(policy);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "PreferenceMgr::getLocalPolicyInfo", rc);
    }
    // Strict trust is tested ahead of the user's own block preference, so turning that preference
    // off cannot bring up the question in strict mode.
    if (policy.StrictCertTrustMode()) {
        APPLOG_DEBUG('W', "An Untrusted Certificate was received while in strict certificate trust mode");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    if (m_clientIfc.isOperatingMode(OperatingMode_ALWAYS_ON)) {
        APPLOG_DEBUG('W', "An untrusted certificate was received while in always-on mode.");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }

    // An unreadable setting blocks: refusing is the safe reading.
    std::string block;
    rc = hold.get()->getPreferenceValue(BlockUntrustedServers, block);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getPreferenceValue", rc);
    }
    bool blocked = rc != 0 || block == PreferenceBase::PreferenceEnabled;
    CAppLog::LogMessage(MID_ZVCAPI_I_UNTRUSTED_SERVER, host.c_str(), blocked ? "block" : "allow");
    if (blocked) {
        rc = showServerCertBlockedError(host);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ConnectMgr::showServerCertBlockedError", rc);
            return rc;
        }
        // Reached whatever the user chose on the blocked screen. Turning blocking off there
        // changes the stored preference, but this connection is still refused; the new value
        // counts the next time the preference is read.
        return CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
    }

    return acceptServerCert(host, reasons, certificate, policy.IsRestrictServerCertStore());
}

// The certificate is accepted when already accepted or imported, else when
// the user accepts it (and imported when asked and allowed).
long ConnectMgr::acceptServerCert(const std::string& host, uint32_t reasons,
                                  const std::vector<uint8_t>& certificate, bool restrictServerCertStore)
{
    std::string thumbprint;
    long rc = m_apiCert.GetFingerprint(certificate, thumbprint, HASH_ALG_SHA1);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ApiCert::GetFingerprint", rc);
        return rc;
    }
    // Masks out the untrusted-source bit and requires nothing to remain. That bit alone leaves 0
    // and permits import; the same bit with any second reason leaves a nonzero rest and forbids
    // it, as does a restricted certificate store.
    bool importAllowed = (reasons & ~static_cast<unsigned int>(CONFIRM_REASON_UNTRUSTED_SOURCE)) == 0 &&
                         !restrictServerCertStore;
    // A certificate accepted earlier and still recorded in the connection data is not asked about
    // again.
    if (thumbprint == m_connectIfcData.getServerCertThumbprint()) {
        return 0;
    }
    // The store lookup counts only when the issuer is the sole doubt. With a further reason
    // present, even a previously imported certificate goes to the user.
    if (importAllowed && m_apiCert.FindServerCert(certificate)) {
        return 0;
    }

    bool accepted = false;
    bool import = false;
    rc = askUserVerifyCert(host, certificate, reasons, importAllowed, accepted, import);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::askUserVerifyCert", rc);
        return rc;
    }
    if (!accepted) {
        return CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
    }
    // The import answer is checked against importAllowed again, so a yes has no effect where
    // import was not permitted.
    if (importAllowed && import) {
        rc = m_apiCert.ImportServerCert(certificate);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "ApiCert::ImportServerCert", rc);
            return rc;
        }
    }
    // Recorded only after acceptance and any requested import have succeeded. A failed import
    // returns earlier and leaves the previous thumbprint in place.
    m_connectIfcData.setServerCertThumbprint(thumbprint);
    return 0;
}

// Verifies the chain and turns a doubtful result into the user question. Returns 0 for a chain
// that verified or was accepted; reasons stays filled after an acceptance, so a caller can tell
// the two apart when it is nonzero.
long ConnectMgr::verifyServerCert(const std::string& host, const std::vector<unsigned char>& chain,
                                  eCertContextID context, unsigned int& reasons)
{
    reasons = 0;
    long rc =
        m_apiCert.VerifyServerCertificate(chain, context, host.c_str(), reasons, CERT_REVOCATION_NONE, true);
    // Both values must be zero, because verification can succeed as a call and still report
    // reasons to confirm.
    if (rc == 0 && reasons == 0) {
        return 0;
    }
    if (rc != 0 && !CCertStore::IsUserActionableCode(rc)) {
        APPLOG_RETURN_CODE('E', "ApiCert::VerifyServerCertificate", rc);
        return rc;
    }
    if (reasons != 0 && !isRecoverable(reasons)) {
        APPLOG_RETURN_CODE_MSG(
            'E', "ConnectMgr::verifyServerCert", CONNECTMGR_ERROR_INVALID_CERT,
            "An unrecoverable error has been encountered with the received server certificate");
        return CONNECTMGR_ERROR_INVALID_CERT;
    }
    // The question, the thumbprint and any import all work on the server's own certificate, so it
    // is taken out of the chain first.
    std::vector<unsigned char> leaf;
    rc = m_apiCert.GetServerCertificate(chain, leaf);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ApiCert::GetServerCert", rc);
        return rc;
    }
    rc = OnPeerCertVerificationError(host, reasons, leaf);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::OnPeerCertVerificationError", rc);
        return rc;
    }
    // A machine certificate must not vouch for a connection to a server
    // only the user trusted.
    CAppLog::LogMessage(MID_ZVCAPI_W_CLEARED_PRIVILEGED_CLIENT_CERTS_DUE_TO_POLICY);
    m_apiCert.RemoveCertOfType(PreferenceBase::MachineStore, m_clientCertList);
    return 0;
}

// Blocks until the user answers. Both answers are cleared first, so a failed wait leaves them
// false.
long ConnectMgr::askUserVerifyCert(const std::string& host, const std::vector<unsigned char>& /*certificate*/,
                                   unsigned int reasons, bool importAllowed, bool& accepted, bool& import)
{
    accepted = false;
    import = false;
    // The warning must be set before the wait, since the wait is for the answer to it.
    m_clientIfc.setCertWarning(host, CCertStore::GetConfirmReasonStrings(reasons, true), importAllowed);
    long rc = waitForUserResponse();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::waitForUserResponse", rc);
        return rc;
    }
    accepted = m_clientIfc.getUserResponse();
    import = m_clientIfc.getCertImportResponse();
    return 0;
}

// Returning 0 means the screen was answered and any change was saved, not that the server may be
// used. The caller refuses the connection in either case.
long ConnectMgr::showServerCertBlockedError(const std::string& host)
{
    m_clientIfc.setCertBlocked(host);
    long rc = waitForUserResponse();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::waitForUserResponse", rc);
        return rc;
    }
    CInstanceSmartPtr<PreferenceMgr> hold(PreferenceMgr::acquireInstance());
    if (hold.get() == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE,
                               "unexpected: no PreferenceMgr instance");
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // Without a yes, the preference stays as it was and blocking continues.
    if (!m_clientIfc.getUserResponse()) {
        return 0;
    }
    rc = hold.get()->updatePreference(BlockUntrustedServers, PreferenceBase::PreferenceDisabled, false);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::updatePreference", rc);
        return rc;
    }
    // The save follows the update so that the new value is what gets written to the user scope.
    rc = hold.get()->savePreferences(PreferenceScope_User);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::savePreferences", rc);
        return rc;
    }
    return 0;
}

// Imports without asking the user or testing the confirm reasons, and leaves the recorded
// thumbprint unchanged. A failure is logged and passed back.
long ConnectMgr::importServerCert(std::vector<unsigned char> certificate)
{
    long rc = m_apiCert.ImportServerCert(certificate);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ApiCert::ImportServerCert", rc);
    }
    return rc;
}
