// The connect request, hosts and backup servers.

#include "Api/ConnectMgr.h"

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

bool ConnectMgr::connectRequest(const std::string& /*host*/, bool /*eventMode*/, bool /*newConnection*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::connectRequest", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return false;
}

long ConnectMgr::initiateConnect(const std::string& /*host*/, bool /*forceNotify*/)
{
    APPLOG_RETURN_CODE('E', "ConnectMgr::initiateConnect", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::AttemptBackupServers(bool /*eventMode*/) { return CONNECTMGR_ERROR_NO_BACKUP_HOSTS; }

long ConnectMgr::Disconnect() { return resetConnectMgr(); }

void ConnectMgr::SetQuarantinedReconnect(bool reconnect) { m_quarantinedReconnect = reconnect; }

std::string ConnectMgr::getConnectHost()
{
    CManualLockGuard guard(m_mgrLock);
    return m_connectHost;
}

std::string ConnectMgr::GetConnectHostCurrent()
{
    CManualLockGuard guard(m_mgrLock);
    return m_connectHostCurrent;
}

void ConnectMgr::SetConnectHost(const std::string& host)
{
    CManualLockGuard guard(m_mgrLock);
    m_connectHost = host;
    m_connectHostCurrent = host;
}

bool ConnectMgr::hasBackupServers()
{
    CManualLockGuard guard(m_mgrLock);
    return !m_backupHostList.empty();
}
