// Least bodies of connection-manager operations whose own code is not in yet.
// Each ends the attempt with its error (logged); the code that builds an
// operation removes its block here.

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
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

// Posture: the library is never initialised yet, so there is nothing to free.
void ConnectMgr::freeRvdApi(const std::string& /*reason*/) {}

// IKEv2 relay: no backup host can be tried yet.
long ConnectMgr::connectToNextIkev2BackupHost()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::connectToNextIkev2BackupHost", CONNECTMGR_ERROR_NO_BACKUP_HOSTS);
    return CONNECTMGR_ERROR_NO_BACKUP_HOSTS;
}

// Connect road: only an answer the client gave inside the question counts;
// there is no wait for a later one yet.
long ConnectMgr::waitForUserResponse()
{
    if (m_clientIfc.isUserResponseSet()) {
        return 0;
    }
    APPLOG_RETURN_CODE('E', "ConnectMgr::waitForUserResponse", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Connect road: no SSL exchange yet.
long ConnectMgr::doConnectIfcConnect(bool /*send*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::doConnectIfcConnect", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Connect road: failures are not reported to the agent yet.
long ConnectMgr::HandleConnectFailures(const std::string& /*host*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::HandleConnectFailures", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Connect road: the attempt's state is not discarded yet.
void ConnectMgr::resetConnection(bool /*clearSuppression*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::resetConnection", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
}

// Response dispatch: no gateway answer is processed yet.
bool ConnectMgr::processIfcData()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::processIfcData", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return false;
}

// Gateway replies: no connect host is read as a group address yet.
bool ConnectMgr::isConnectHostAGroupURL() { return false; }

// IKEv2 relay: nothing is relayed through the agent yet.
long ConnectMgr::sendAggAuthResponseToAgent(const std::string& /*document*/, bool /*clearCert*/,
                                            bool /*bannerAccepted*/, bool /*clearAggAuthCert*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::sendAggAuthResponseToAgent", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// IKEv2 relay: no EAP answer is checked yet.
bool ConnectMgr::userInputValidEap(ConnectPromptInfo& /*screen*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::userInputValidEap", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return false;
}

// IKEv2 relay: no EAP answer is sent yet.
long ConnectMgr::generateResponseIkev2(ConnectPromptInfo& /*screen*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::generateResponseIkev2", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}
