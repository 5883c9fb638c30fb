// Least bodies of connection-manager operations whose own code is not in yet.
// Each ends the attempt with its error (logged); the code that builds an
// operation removes its block here.

#include "Api/CertObj.h"
#include "Api/ConnectMgr.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

// Gateway replies: the user's answer cannot be sent yet.
void ConnectMgr::sendResponse(ConnectPromptInfo& /*prompt*/, bool /*skipToken*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::sendResponse", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
}

// Gateway replies: cancel once per authentication; only the threaded hand-over exists yet.
long ConnectMgr::cancelUserAuth(bool eventMode)
{
    {
        CManualLockGuard guard(m_mgrLock);
        if (m_authCancelled) {
            return 0;
        }
        m_authCancelled = true;
    }
    if (eventMode) {
        activateConnectEvent(CONNECT_EVENT_CANCEL_AUTH);
        return 0;
    }
    APPLOG_RETURN_CODE('E', "ConnectMgr::cancelUserAuth", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Gateway replies: the answer hand-over cannot send yet.
void ConnectMgr::userResponse(bool /*eventMode*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::userResponse", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
}

// Gateway replies: no group change without aggregate authentication.
long ConnectMgr::setNewTunnelGroup(const std::string& /*group*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::setNewTunnelGroup", CONNECTMGR_ERROR_UNEXPECTED);
    return CONNECTMGR_ERROR_UNEXPECTED;
}

// Gateway replies: proxy credentials are not taken yet.
void ConnectMgr::setProxyCredentials(const ProxyIfc& /*proxy*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::setProxyCredentials", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
}

// Gateway replies: aggregate authentication is in force while its flag text is set.
bool ConnectMgr::isAggAuthEnabled() { return !m_aggAuth.m_aggAuthFlag.empty(); }

// Certificates: no server certificate is accepted without the confirmation.
long ConnectMgr::OnPeerCertVerificationError(const std::string& /*host*/, uint32_t /*confirmReasons*/,
                                             const std::vector<uint8_t>& /*certDer*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::OnPeerCertVerificationError",
                       CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE);
    return CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
}

// Certificates: an enrolled certificate is only taken over and deleted.
void ConnectMgr::setEnrollClientCert(CertObj* certificate) { delete certificate; }

// Certificates: no automatic enrollment yet.
bool ConnectMgr::ShouldAutoSCEPEnroll(bool /*clearGroup*/) { return false; }

// Single sign-on: no external logout yet.
void ConnectMgr::setExternalSSOLogoutUrlFromAgent(const std::string& /*url*/)
{
    APPLOG_RETURN_CODE('W', "ConnectMgr::setExternalSSOLogoutUrlFromAgent", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
}

// Single sign-on: no session can exist yet, so there is nothing to log out.
void ConnectMgr::handleSsoLogout() {}

// Single sign-on: the poll cannot be sent yet.
long ConnectMgr::resendAuthPollRequest()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::resendAuthPollRequest", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Posture: the library is never initialised yet, so there is nothing to free.
void ConnectMgr::freeRvdApi(const std::string& /*reason*/) {}

// Gateway replies: no gateway document can be read yet.
bool ConnectMgr::processResponseStringFromSG(const std::string& /*reply*/, ConnectPromptInfo& /*prompt*/,
                                             std::string& /*replyDocument*/, bool& /*clearCert*/,
                                             bool& /*clearAggAuthCert*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::processResponseStringFromSG", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return false;
}

// Certificates: an enrolled certificate cannot be imported yet.
void ConnectMgr::processCertImport(bool /*checkImportType*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::processCertImport", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
}

// Certificates: no expiry is judged yet.
bool ConnectMgr::isCertExpiringWithinThreshold(CertObj* /*certificate*/, long& daysLeft)
{
    daysLeft = 0;
    return false;
}

// Certificates: no manual enrollment is offered yet.
void ConnectMgr::updateConnectPromptForManualSCEP(const std::string& /*host*/, ConnectPromptInfo& /*prompt*/)
{
    APPLOG_RETURN_CODE('W', "ConnectMgr::updateConnectPromptForManualSCEP", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
}

// Certificates: no client certificate can be chosen yet.
void ConnectMgr::getCertForSslProtocol(ConnectPromptInfo& /*prompt*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::getCertForSslProtocol", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
}

// Certificates: no certificate password can be asked for yet.
void ConnectMgr::promptForCertPassword()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::promptForCertPassword", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
}

// Certificates: no second certificate is offered yet.
CertObj* ConnectMgr::getNextAggAuthClientCert() { return nullptr; }

// Certificates: the failure is only logged.
void ConnectMgr::certAuthHasFailed(ConnectPromptInfo& /*prompt*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::certAuthHasFailed", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
}

// Certificates: the gateway's accepted certificate is not read yet.
std::string ConnectMgr::getClientAuthCertHash() { return std::string(); }

// Certificates: no expiry warning yet.
void ConnectMgr::warnClientCertExpiry(CertObj* /*certificate*/) {}

// Posture: the record's posture error text, as the assessment left it.
std::string ConnectMgr::logAndRetreiveRVDOrScoutletErrorText()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::logAndRetreiveRVDOrScoutletErrorText",
                       CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return m_connectIfcData.getRvdErrorText();
}

// Posture: no assessment can run yet.
bool ConnectMgr::processRVDData()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::processRVDData", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return false;
}

// Gateway replies: the user's stored answers are not applied yet.
void ConnectMgr::getAutomaticPreferences(UserPreferences& /*preferences*/, ConnectPromptInfo& /*screen*/) {}

// Certificates: no server certificate is accepted without the confirmation.
long ConnectMgr::verifyServerCert(const std::string& /*host*/, const std::vector<unsigned char>& /*chain*/,
                                  eCertContextID /*context*/, unsigned int& reasons)
{
    reasons = 0;
    APPLOG_RETURN_CODE('E', "ConnectMgr::verifyServerCert",
                       CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE);
    return CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
}

// Downloader: no downloader can run yet.
long ConnectMgr::launchDownloader()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::launchDownloader", CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER);
    return CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER;
}

// Downloader: its arguments cannot be supplied yet.
long ConnectMgr::processDnldrArgsRequest(const CIpcMessage& /*request*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::processDnldrArgsRequest", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Certificates: the agent's expiry warning is not shown yet.
long ConnectMgr::processWarnCertExpiryIpcMessage(CIpcMessage& /*message*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::processWarnCertExpiryIpcMessage", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Single sign-on: no session data exists yet to forget.
void ConnectMgr::cleanupSsoData() {}

// Certificates: no client certificate is offered until the choice exists.
void ConnectMgr::resetCertRegistration(std::string /*host*/) { m_clientCertList.clear(); }

// Certificates: pins stay as the record has them until pinning exists.
void ConnectMgr::setConnectionDataCertificatePins(HostProfile& /*host*/) {}

// Certificates: no candidate yet.
CertObj* ConnectMgr::nextClientCert(bool /*remove*/) { return nullptr; }

// Certificates: without candidates no exchange runs through the agent.
bool ConnectMgr::certNeedsAgentConnect(CertObj* /*certificate*/) { return false; }

// Gateway replies: no tunnel group is requested yet.
void ConnectMgr::getGroupInfo(std::string& groupSelect, std::string& groupAccess, bool /*useCachedGroup*/)
{
    groupSelect.clear();
    groupAccess.clear();
}

// API core: its headend-selection host list is not reachable yet, so no runner-up is a backup.
std::vector<std::string> ConnectMgr::clientAHSHostList() { return std::vector<std::string>(); }

// API core: the management tunnel's host is not reachable yet.
std::string ConnectMgr::clientMgmtTunnelHostname() { return std::string(); }

// API core: the default host cannot be stored yet.
void ConnectMgr::clientSetDefaultHost(const std::string& /*host*/) {}
