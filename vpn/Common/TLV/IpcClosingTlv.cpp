/*
 * Builds and checks the notice that a link is about to close, with an optional exit status.
 */
#include "Common/TLV/IpcClosingTlv.h"

CIpcClosingTlv::CIpcClosingTlv(long& result)
    : CIPCTLV(result, MESSAGE_ID_IPC_CLOSING, MESSAGE_TYPE_LINK_CONTROL)
{}

CIpcClosingTlv::CIpcClosingTlv(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame)
{
    // Tested only after the base accepted the frame, so a base error code is not overwritten.
    if (result == 0 &&
        (getMessageId() != MESSAGE_ID_IPC_CLOSING || getMessageType() != MESSAGE_TYPE_LINK_CONTROL)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CIpcClosingTlv::~CIpcClosingTlv() {}

long CIpcClosingTlv::SetExitStatus(int status) { return addFixedValue(ATTR_EXIT_STATUS, status); }

long CIpcClosingTlv::GetExitStatus(int& status) const
{
    // The status is not preset here, so callers must test the return code before using it.
    unsigned int length = sizeof(status);
    return GetInfoByType(ATTR_EXIT_STATUS, reinterpret_cast<unsigned char*>(&status), length, 0);
}
