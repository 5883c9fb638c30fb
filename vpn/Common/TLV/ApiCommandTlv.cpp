/*
 * Builds or reads a request with one string parameter on top of CIPCTLV. The first three
 * constructors start outgoing messages, the fourth takes a received frame, and validateMessageId
 * holds all four to the same ids. A refusal shows only in result, as the object exists either way.
 */
#include "Common/TLV/ApiCommandTlv.h"

CApiCommandTlv::CApiCommandTlv(long& result, IPC_MESSAGE_ID id)
    : CIPCTLV(result, id, MESSAGE_TYPE_AGENT_REQUEST)
{
    if (result != 0) {
        return;
    }
    result = validateMessageId(id);
}

CApiCommandTlv::CApiCommandTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* pResponseCB)
    : CIPCTLV(result, id, MESSAGE_TYPE_AGENT_REQUEST, pResponseCB)
{
    if (result != 0) {
        return;
    }
    result = validateMessageId(id);
}

CApiCommandTlv::CApiCommandTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request)
    : CIPCTLV(result, id, MESSAGE_TYPE_AGENT_REQUEST, request)
{
    if (result != 0) {
        return;
    }
    result = validateMessageId(id);
}

CApiCommandTlv::CApiCommandTlv(long& result, const CIpcMessage& frame, IPC_MESSAGE_ID expectedId)
    : CIPCTLV(result, frame)
{
    // With the base result tested first, a frame it rejected keeps its own error code.
    if (result == 0 && (validateMessageId(getMessageId()) != 0 || getMessageId() != expectedId ||
                        getMessageType() != MESSAGE_TYPE_AGENT_REQUEST)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CApiCommandTlv::~CApiCommandTlv() {}

long CApiCommandTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    switch (id) {
        case MESSAGE_ID_API_CMD_INITIATE_CONNECT:
        case MESSAGE_ID_API_CMD_HOST_SELECTION:
        case MESSAGE_ID_API_CMD_CERT_EXPIRY:
            return 0;
        default:
            return TLV_ERROR_BAD_PARAMETER;
    }
}

// Does not look at the message id, so any accepted command can be given the string.
long CApiCommandTlv::SetStringParam(const std::string& param) { return addString(ATTR_STRING_PARAM, param); }

long CApiCommandTlv::GetStringParam(std::string& param) const { return getString(ATTR_STRING_PARAM, param); }
