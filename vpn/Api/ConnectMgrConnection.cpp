// Connection data, the SSL connect and the transport's callbacks.

#include "Api/ConnectMgr.h"

#include "Api/ClientIfcBase.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

long ConnectMgr::NotifyAgentOfConnectHostCB(const std::string& /*host*/, bool /*determineProxy*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::NotifyAgentOfConnectHostCB", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::NotifyAgentOfAcceptableServerCert(const CIPAddr& /*address*/) { return 0; }

std::string ConnectMgr::GetCaptivePortalDetectedMsg() { return m_clientIfc.getCaptivePortalDetectedMsg(); }

long ConnectMgr::requestLogout(const std::string& /*reason*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::requestLogout", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}
