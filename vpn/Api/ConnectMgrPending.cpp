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

// Posture: the library is never initialised yet, so there is nothing to free.
void ConnectMgr::freeRvdApi(const std::string& /*reason*/) {}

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

// Downloader: its arguments cannot be supplied yet.
long ConnectMgr::processDnldrArgsRequest(const CIpcMessage& /*request*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::processDnldrArgsRequest", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Gateway replies: no tunnel group is requested yet.
void ConnectMgr::getGroupInfo(std::string& groupSelect, std::string& groupAccess, bool /*useCachedGroup*/)
{
    groupSelect.clear();
    groupAccess.clear();
}

// Gateway replies: no connect host is read as a group address yet.
bool ConnectMgr::isConnectHostAGroupURL() { return false; }

// Response dispatch: the gateway's reply cannot be read yet, so the attempt ends.
bool ConnectMgr::processIfcData()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::processIfcData", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return false;
}

// IKEv2 relay: the IKEv2 road does not exist yet.
long ConnectMgr::connectIkev2(const std::string& /*host*/, bool /*useRequestedHost*/, bool /*notifyAgent*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::connectIkev2", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// IKEv2 relay: no reply reaches the agent yet.
long ConnectMgr::sendAggAuthResponseToAgent(const std::string& /*text*/, bool /*clearCert*/,
                                            bool /*bannerAccepted*/, bool /*clearAggAuthCert*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::sendAggAuthResponseToAgent", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// IKEv2 relay: no EAP answer is accepted yet.
bool ConnectMgr::userInputValidEap(ConnectPromptInfo& /*screen*/) { return false; }

// IKEv2 relay: no EAP answer can be sent yet.
void ConnectMgr::generateResponseIkev2(ConnectPromptInfo& /*screen*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::generateResponseIkev2", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
}

// API core: its headend-selection host list is not reachable yet, so no runner-up is a backup.
std::vector<std::string> ConnectMgr::clientAHSHostList() { return std::vector<std::string>(); }

// API core: the management tunnel's host is not reachable yet.
std::string ConnectMgr::clientMgmtTunnelHostname() { return std::string(); }

// API core: the default host cannot be stored yet.
void ConnectMgr::clientSetDefaultHost(const std::string& /*host*/) {}
