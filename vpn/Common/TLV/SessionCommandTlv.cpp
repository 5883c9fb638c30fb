/*
 * Carries a session command whose whole meaning lies in its message id, so there is nothing to set
 * or get after construction. Both constructors rely on validateMessageId for the list of permitted
 * ids; a new command has to be added there.
 */
#include "Common/TLV/SessionCommandTlv.h"

CSessionCommandTlv::CSessionCommandTlv(long& result, IPC_MESSAGE_ID id)
    : CIPCTLV(result, id, MESSAGE_TYPE_SESSION_COMMAND)
{
    if (result != 0) {
        return;
    }
    result = validateMessageId(id);
}

CSessionCommandTlv::CSessionCommandTlv(long& result, const CIpcMessage& frame, IPC_MESSAGE_ID expectedId)
    : CIPCTLV(result, frame)
{
    // Both commands are valid ids, so the frame also has to match expectedId: id 10 is refused
    // when 11 was expected.
    if (result == 0 && (validateMessageId(getMessageId()) != 0 || getMessageId() != expectedId ||
                        getMessageType() != MESSAGE_TYPE_SESSION_COMMAND)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CSessionCommandTlv::~CSessionCommandTlv() {}

long CSessionCommandTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    if (id == MESSAGE_ID_SESSION_CMD_RESET_STATS || id == MESSAGE_ID_SESSION_CMD_DISCONNECT) {
        return 0;
    }
    return TLV_ERROR_BAD_PARAMETER;
}
