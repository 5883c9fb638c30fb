/*
 * Builds the local-LAN question and the answer to it, and checks a received message by id and
 * type.
 */
#include "Common/TLV/LocalLAN.h"

CLocalLAN::CLocalLAN(long& result, IIpcResponseCB* pResponseCB)
    : CIPCTLV(result, MESSAGE_ID_LOCAL_LAN, MESSAGE_TYPE_AGENT_REQUEST, pResponseCB)
{}

CLocalLAN::CLocalLAN(long& result, const CIpcResponseInfo& request)
    : CIPCTLV(result, MESSAGE_ID_LOCAL_LAN, MESSAGE_TYPE_AGENT_REQUEST, request)
{}

CLocalLAN::CLocalLAN(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame)
{
    // When the base has failed, this test is skipped and its error code stays in result.
    if (result == 0 &&
        (getMessageId() != MESSAGE_ID_LOCAL_LAN || getMessageType() != MESSAGE_TYPE_AGENT_REQUEST)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CLocalLAN::~CLocalLAN() {}

long CLocalLAN::SetLocalLANFlag(bool allow) { return addBasicFlag(ATTR_LOCAL_LAN_FLAG, allow); }
