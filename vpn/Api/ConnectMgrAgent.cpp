// Agent messages for the connection manager and the agent-side connect.

#include "Api/ConnectMgr.h"

#include "Common/IPC/IpcMessage.h"
#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

long ConnectMgr::SetInboundIpcMessage(CIpcMessage* message, bool /*queue*/)
{
    if (message == nullptr) {
        return GLOBAL_ERROR_NULL_POINTER;
    }
    APPLOG_RETURN_CODE('E', "ConnectMgr::SetInboundIpcMessage", CONNECTMGR_ERROR_NOT_IMPLEMENTED);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

void ConnectMgr::processCachedIpcMessages() {}
