// Certificate enrollment and expiry decisions from the profile's enrollment
// settings, the certificate password screens, and the import of a
// certificate the gateway's authority delivered. Connect thread (or the
// caller's thread without one), except ShouldAutoSCEPEnroll and
// setEnrollClientCert, which the API core may call on its own thread: they
// read the profiles and the user's file under the preference manager's
// lock (a load on another thread frees them), and the connect host before
// taking it.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "Api/CertObj.h"
#include "Api/CertificateEnrollment.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/HostInitSettings.h"
#include "Api/HostProfile.h"
#include "Api/LocalRequest.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/PromptEntry.h"
#include "Api/UserPreferences.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/Logging/AppLog.h"
#include "Common/TLV/ApiCommandTlv.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/SecureString.h"
#include "Common/Utility/StringUtils.h"
#include "Common/Utility/URL.h"
#include "Common/i18n/MsgCatalog.h"
#include "include/ResultCodes.h"

namespace {

// The enrollment settings of a host's client initialisation; null when the
// profile has none. The pointer lives as long as the caller's hold of the
// manager's lock.
const CertificateEnrollment* enrollmentSettings(PreferenceMgr& manager, const std::string& host)
    REQUIRES(manager.memberLock())
{
    ProfileMgr* profiles = ProfileMgr::loadedFrom(manager);
    if (profiles == nullptr) {
        return nullptr;
    }
    HostInitSettings* settings = profiles->getHostInitSettings(host, false);
    // Owned by the settings, which the profile manager owns.
    return settings != nullptr ? settings->m_certificateEnrollment.get() : nullptr;
}

// A copy of the host's enrollment settings, made under the preference
// manager's lock; none when the profile has none.
std::optional<CertificateEnrollment> enrollmentCopy(const std::string& host)
{
    CInstanceSmartPtr<PreferenceMgr> hold(PreferenceMgr::acquireInstance());
    PreferenceMgr* manager = hold.get();
    if (manager == nullptr) {
        return std::nullopt;
    }
    PreferenceMgr::Hold lock(*manager);
    const CertificateEnrollment* enrollment = enrollmentSettings(*manager, host);
    if (enrollment == nullptr) {
        return std::nullopt;
    }
    return *enrollment;
}

}  // namespace

void ConnectMgr::rememberClientCertThumbprint(const std::string& thumbprint)
{
    // A file that is not loaded is logged by the preference manager.
    PreferenceFileHold user(PreferenceScope_User);
    if (!user) {
        if (user.result() == PREFERENCEMGR_ERROR_NO_INSTANCE) {
            APPLOG_RETURN_CODE('W', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        }
        return;
    }
    user->setClientCertThumbprint(thumbprint);
}

std::string ConnectMgr::enrollmentHost()
{
    std::string host = getConnectHost();
    if (isConnectHostAGroupURL()) {
        long rc = 0;
        URL url(rc, host);
        host = url.getHostFragment();
    }
    return host;
}

bool ConnectMgr::needsCertEnrollment()
{
    if (m_clientIfc.isOperatingMode(OperatingMode_MGMT_TUNNEL)) {
        return false;
    }
    if (!m_certAuthHasFailed && !m_connectIfcData.m_clientAuthCertFailed) {
        return false;
    }
    // Read before the preference manager's lock, which ranks below the
    // connection manager's.
    const std::optional<CertificateEnrollment> enrollment = enrollmentCopy(enrollmentHost());
    return enrollment && enrollment->HasSCEPData();
}

bool ConnectMgr::ShouldAutoSCEPEnroll(bool clearGroup)
{
    if (!needsCertEnrollment()) {
        return false;
    }
    // Read before the preference manager's lock, which ranks below the
    // connection manager's.
    const std::string connectHost = getConnectHost();
    const std::string enrollHost = enrollmentHost();
    CInstanceSmartPtr<PreferenceMgr> hold(PreferenceMgr::acquireInstance());
    PreferenceMgr* manager = hold.get();
    if (manager == nullptr) {
        return false;
    }
    // The profiles and the user's file stay valid while it lives.
    PreferenceMgr::Hold lock(*manager);
    ProfileMgr* profiles = ProfileMgr::loadedFrom(*manager);
    if (profiles == nullptr) {
        return false;
    }
    HostProfile entry = profiles->getHostProfile(connectHost);
    UserPreferences* user = nullptr;
    if (manager->getParsedPreferenceFile(PreferenceScope_User, user) != 0) {
        user = nullptr;
    }
    std::string group = entry.getUserGroup();
    if (group.empty() && user != nullptr) {
        group = user->getDefaultGroup();
    }
    std::string target = entry.getHostAddress();
    if (!group.empty()) {
        target += "/" + group;
    }

    std::string scepHost = entry.getAutomaticSCEPHost();
    const CertificateEnrollment* enrollment = enrollmentSettings(*manager, enrollHost);
    if (enrollment == nullptr) {
        return false;
    }
    if (scepHost.empty()) {
        scepHost = enrollment->GetAutomaticSCEPHost();
    }
    const std::string wanted = CStringUtils::toLower(scepHost);
    bool match = CStringUtils::toLower(target) == wanted || CStringUtils::toLower(connectHost) == wanted;
    if (match && clearGroup && user != nullptr) {
        user->setDefaultGroup(EmptyString);
        user->storeAutomaticPreferences();  // a failed write is logged there
    }
    return match;
}

bool ConnectMgr::isCertExpiringWithinThreshold(CertObj* cert, long& daysLeft)
{
    if (cert == nullptr) {
        return false;
    }
    daysLeft = cert->getDaysUntilExpired();
    if (daysLeft < 0) {
        APPLOG_RETURN_CODE_MSG('I', "CertObj::getDaysUntilExpired", daysLeft, "Certificate is expired");
        return false;
    }
    const std::optional<CertificateEnrollment> enrollment = enrollmentCopy(m_clientIfc.getDefaultHostName());
    return enrollment && daysLeft <= enrollment->GetExpirationThreshold();
}

void ConnectMgr::warnClientCertExpiry(CertObj* cert)
{
    long daysLeft = 0;
    if (!isCertExpiringWithinThreshold(cert, daysLeft)) {
        return;
    }
    const std::optional<CertificateEnrollment> enrollment = enrollmentCopy(m_clientIfc.getDefaultHostName());
    // With SCEP data the enrollment path renews the certificate instead.
    if (!enrollment || enrollment->HasSCEPData()) {
        return;
    }
    char days[10];
    snprintf(days, sizeof(days), "%d", static_cast<int>(daysLeft));
    m_clientIfc.notice(
        Translated("Your VPN client certificate will expire in ") + days + Translated(" days."),
        MsgType_Error, false, false, false, false);
}

bool ConnectMgr::displayGetCertFromExpirationThreshold()
{
    long daysLeft = 0;
    CertObj* cert = m_connectIfcData.getClientAuthCert();
    return m_connectIfcData.m_clientAuthCertNeeded && cert != nullptr &&
           !m_connectIfcData.m_clientAuthCertFailed && isCertExpiringWithinThreshold(cert, daysLeft);
}

void ConnectMgr::updateConnectPromptForManualSCEP(const std::string& host, ConnectPromptInfo& screen)
{
    const std::optional<CertificateEnrollment> enrollment = enrollmentCopy(host);
    if (!enrollment || !enrollment->HasSCEPData() || !enrollment->GetDisplayGetCertButton()) {
        return;
    }
    APPLOG_DEBUG('I', "Found SCEP profile data, enabling get cert button");
    m_connectIfcData.setEnrollmentCAHref("");
    screen.setHasEnrollmentCA(true);
}

long ConnectMgr::processWarnCertExpiryIpcMessage(CIpcMessage& message)
{
    long rc = 0;
    CApiCommandTlv command(rc, message, MESSAGE_ID_API_CMD_CERT_EXPIRY);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CApiCommandTlv", rc);
        return rc;
    }
    std::string thumbprint;
    rc = command.GetStringParam(thumbprint);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CApiCommandTlv::GetStringParam", rc);
        return rc;
    }
    CertObj cert(thumbprint, CertType_Client, false);
    if (cert.m_lastResult != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CertObj::CertObj", cert.m_lastResult,
                               "failed to retrieve client certificate with thumbprint %s",
                               thumbprint.c_str());
        return cert.m_lastResult;
    }
    warnClientCertExpiry(&cert);
    return 0;
}

void ConnectMgr::setEnrollClientCert(CertObj* cert) { delete cert; }

ConnectPromptInfo ConnectMgr::getCertPasswordRequestPrompts(bool pkcs12)
{
    ConnectPromptInfo screen("");
    screen.setConnectPromptType(pkcs12 ? ConnectPrompt_CertificateImport : ConnectPrompt_Credentials);
    screen.setMessage(Translated(pkcs12 ? "Please enter the password for certificate import."
                                        : "Please enter your Certificate store password."));
    screen.setSubmitButtonName(Translated(pkcs12 ? "Import" : "Connect"));
    screen.addPromptEntry(
        new PromptEntry(pkcs12 ? PasswordTag : CertStorePswdTag, Translated("Password"), Prompt_Password));
    return screen;
}

void ConnectMgr::promptForCertPassword(RoadRequest request)
{
    {
        CManualLockGuard guard(m_mgrLock);
        m_localRequest.reset();
        m_localRequest = std::make_unique<LocalRequest>(LocalRequest::REQUEST_CERT_PASSWORD);
        m_localRequest->status = LocalRequest::STATUS_PROMPTED;
    }
    ConnectPromptInfo screen = getCertPasswordRequestPrompts(false);
    m_connectIfcData.setUserPromptDisplayed();
    // The asking road's request's: its answer goes nowhere once that ends.
    showRoadScreen(screen, request);
}

// The certificate bytes stay in the connection record's response, which
// outlives the import; the passwords are copies, wiped with this record.
struct ConnectMgr::CertImportInput {
    const unsigned char* data = nullptr;
    uint32_t length = 0;
    SecureString<std::string> certificatePassword;
    SecureString<std::string> storePassword;
};

bool ConnectMgr::takeCertImportInput(bool checkImportType, CertImportInput& input)
{
    bool pending = false;
    bool importable = false;
    {
        CManualLockGuard guard(m_mgrLock);
        pending = m_localRequest != nullptr;
        importable = pending && (!checkImportType || isCertEnrollRequest());
        if (importable) {
            input.data = m_localRequest->certificateData;
            input.length = m_localRequest->certificateDataLength;
            input.certificatePassword = m_localRequest->certificatePassword;
            input.storePassword = m_localRequest->storePassword;
        }
    }
    if (!pending) {
        APPLOG_DEBUG('E', "No Certificate request to process.");
    } else if (!importable) {
        APPLOG_DEBUG('E', "only manual PKCS12 import type is supported");
    }
    return importable;
}

void ConnectMgr::processCertImport(bool checkImportType, RoadRequest request)
{
    CertImportInput input;
    if (!takeCertImportInput(checkImportType, input)) {
        return;
    }
    CertObj* imported = new CertObj(input.data, input.length, input.certificatePassword.c_str(),
                                    input.storePassword.c_str(), 0x540F);
    long rc = imported->m_lastResult;
    if (rc == 0) {
        m_clientIfc.setLastVpnError(VPNERROR_NONE);
        // The object is deleted below, so the record must not point at it;
        // the remembered thumbprint brings the imported certificate back
        // as the first choice of the new attempt.
        rememberClientCertThumbprint(imported->getCertThumbprint());
        {
            CManualLockGuard guard(m_mgrLock);
            m_localRequest.reset();
        }
        APPLOG_DEBUG('I', "Certificate successfully imported. Attempting to Establish VPN.");
        m_clientIfc.notice(Translated("Certificate successfully imported. Establishing VPN..."), MsgType_Info,
                           false, false, false, false);
        long urlRc = 0;
        URL url(urlRc, m_connectIfcData.getURL());
        // The import's request only: one that ended or was cancelled
        // meanwhile is not restarted, and its end or cancel says the rest.
        if (restartConnectRequest(request, "handed over to the imported certificate's attempt",
                                  url.getHostFragment(), m_clientIfc.isUsingEventModel(),
                                  true) == Restart::Refused) {
            m_clientIfc.notice(Translated("Unable to establish connection with newly imported Certificate."),
                               MsgType_Warn, false, false, false, false);
            APPLOG_DEBUG('E', "Unable to establish connection with newly imported Certificate.");
        }
    } else if (rc == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD || rc == CERTSTORE_ERROR_BAD_PASSWORD) {
        // Both screens go to the user: the request is kept for the answer,
        // and without the screen nobody would give one.
        bool pkcs12 = rc == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD;
        ConnectPromptInfo screen = getCertPasswordRequestPrompts(pkcs12);
        {
            CManualLockGuard guard(m_mgrLock);
            if (m_localRequest != nullptr) {
                m_localRequest->status = LocalRequest::STATUS_PROMPTED;
            }
        }
        APPLOG_DEBUG('I', "Unable to import certificate, store has password, prompting user.");
        if (checkImportType) {
            m_connectIfcData.setOpcode(Operation_Get);
        }
        m_connectIfcData.setUserPromptDisplayed();
        showRoadScreen(screen, request);
    } else {
        const std::string text = Translated("Certificate Enrollment - Certificate import has failed.");
        m_clientIfc.notice(text, MsgType_Info, false, false, false, false);
        m_clientIfc.notice(text, MsgType_Error, false, false, false, false);
        APPLOG_RETURN_CODE('E', "ConnectMgr::processCertImport", rc);
        CManualLockGuard guard(m_mgrLock);
        m_localRequest.reset();
    }
    delete imported;
}

bool ConnectMgr::showLinuxCertWarning()
{
    m_clientIfc.notice(Translated("Please respond to browser warning notice."), MsgType_Info, false, false,
                       false, false);
    m_clientIfc.setBanner(
        Translated("Certificate Enrollment - To successfully store your certificate please "
                   "close all web browser windows before proceeding.\n"));
    long rc = waitForUserResponse();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::bannerRequest", rc);
        return false;
    }
    return m_clientIfc.getUserResponse();
}

void ConnectMgr::ShowUserLinuxCertWarning(bool /*show*/) {}
