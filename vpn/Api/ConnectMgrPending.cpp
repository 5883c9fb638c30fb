// Least bodies of connection-manager operations whose own code is not in yet.
// Each ends the attempt with its error (logged); the code that builds an
// operation removes its block here.

#include "Api/CertObj.h"
#include "Api/ConnectMgr.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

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

// Connect road: only a transport the connect road made is handed out.
ConnectIfc* ConnectMgr::getConnectIfc()
{
    if (m_connectIfc == nullptr) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::getConnectIfc", CONNECTMGR_ERROR_NOT_INITIALIZED);
    }
    return m_connectIfc;
}

// IKEv2 relay: no backup host can be tried yet.
long ConnectMgr::connectToNextIkev2BackupHost()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::connectToNextIkev2BackupHost", CONNECTMGR_ERROR_NO_BACKUP_HOSTS);
    return CONNECTMGR_ERROR_NO_BACKUP_HOSTS;
}

// IKEv2 relay: user-authentication requests cannot be answered yet.
long ConnectMgr::processUserAuthenticationIpcMessage(CIpcMessage& /*message*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::processUserAuthenticationIpcMessage",
                       CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}


// Certificates: the agent's expiry warning is not shown yet.
long ConnectMgr::processWarnCertExpiryIpcMessage(CIpcMessage& /*message*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::processWarnCertExpiryIpcMessage", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Certificates: no IPsec client certificate can be chosen yet; the list stays as it is.
void ConnectMgr::getCertForIpsecProtocol()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::getCertForIpsecProtocol", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
}

// Certificates: the failure is only marked.
void ConnectMgr::certAuthHasFailed(ConnectPromptInfo& /*screen*/)
{
    m_certAuthHasFailed = true;
    m_connectIfcData.m_clientAuthCertFailed = true;
    APPLOG_RETURN_CODE('E', "ConnectMgr::certAuthHasFailed", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
}

// Certificates: a multiple-certificate request cannot be read yet.
bool ConnectMgr::setMultiClientCertRequestMessageData(const std::string& /*request*/,
                                                      XmlAggAuthMgr& /*reader*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::setMultiClientCertRequestMessageData",
                       CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return false;
}

// Certificates: no second certificate can be chosen yet.
CertObj* ConnectMgr::getNextAggAuthClientCert()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::getNextAggAuthClientCert", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return nullptr;
}

// Certificates: no multiple-certificate reply can be signed yet.
long ConnectMgr::createMultiCertAuthReplyXML(CertObj* /*second*/, std::string& /*reply*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::createMultiCertAuthReplyXML", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Single sign-on: no session data can exist yet, so there is nothing to clear.
void ConnectMgr::cleanupSsoData() {}

// IKEv2 relay: no document can be relayed through the agent yet.
long ConnectMgr::sendAggAuthResponseToAgent(const std::string& /*reply*/, bool /*clearCert*/,
                                            bool /*bannerAccepted*/, bool /*clearAggAuthCert*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::sendAggAuthResponseToAgent", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Connect road: no exchange can be run on the gateway transport yet.
long ConnectMgr::doConnectIfcConnect(bool /*send*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::doConnectIfcConnect", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Response dispatch: no outcome can be dispatched yet, so the attempt ends.
bool ConnectMgr::processIfcData()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::processIfcData", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return false;
}

// Connect road: failures are not reported to the agent yet.
long ConnectMgr::HandleConnectFailures(const std::string& /*hostAddress*/)
{
    APPLOG_RETURN_CODE('W', "ConnectMgr::HandleConnectFailures", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Connect road: nothing of the connection is reset yet.
void ConnectMgr::resetConnection(bool /*clearSuppression*/)
{
    APPLOG_RETURN_CODE('W', "ConnectMgr::resetConnection", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
}

// Connect road: no new exchange can be started yet.
bool ConnectMgr::connect(const std::string& /*host*/, bool /*forceNotify*/, int /*aggAuthVersion*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::connect", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return false;
}

// Connect road: the gateway session cannot be logged out yet.
long ConnectMgr::sendAggAuthLogout(const std::string& /*reason*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::sendAggAuthLogout", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// IKEv2 relay: the agent's signing request cannot be answered yet.
long ConnectMgr::handleCertSigningRequest()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::handleCertSigningRequest", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// IKEv2 relay: EAP answers are not checked yet, so none is sent.
bool ConnectMgr::userInputValidEap(ConnectPromptInfo& /*screen*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::userInputValidEap", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return false;
}

// IKEv2 relay: no EAP answer can be sent yet.
long ConnectMgr::generateResponseIkev2(ConnectPromptInfo& /*screen*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::generateResponseIkev2", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}
