// Least bodies of connection-manager operations whose own code is not in yet.
// Each ends the attempt with its error (logged); the code that builds an
// operation removes its block here.

#include "Api/CertObj.h"
#include "Api/ConnectMgr.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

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

// Posture: the posture module cannot run yet, so a posture request fails the attempt.
bool ConnectMgr::processRVDData()
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::processRVDData", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return false;
}

// IKEv2 relay: no document can be relayed through the agent yet.
long ConnectMgr::sendAggAuthResponseToAgent(const std::string& /*reply*/, bool /*clearCert*/,
                                            bool /*bannerAccepted*/, bool /*clearAggAuthCert*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::sendAggAuthResponseToAgent", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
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
