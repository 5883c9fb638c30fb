// Connect notices, banners and the waits the connect thread blocks in.

#include "Api/ConnectMgr.h"

#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

long ConnectMgr::activateTunnelInitiationCompletionEvent()
{
    CManualLockGuard guard(m_eventLock);
    if (m_tunnelInitiationCompletionEvent == nullptr) {
        return 0;
    }
    return m_tunnelInitiationCompletionEvent->SetEvent(true);
}

void ConnectMgr::activateUserResponseEvent()
{
    CManualLockGuard guard(m_mgrLock);
    if (m_userResponseEvent != nullptr) {
        m_userResponseEvent->SetEvent(true);
    }
}
