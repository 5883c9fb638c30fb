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
