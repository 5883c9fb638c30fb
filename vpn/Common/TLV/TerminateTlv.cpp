/*
 * Builds and checks the agent's exit order: the setters put a reason and a delay limit into the
 * attribute list of CIPCTLV, and the getters read them back by attribute id.
 */
#include "Common/TLV/TerminateTlv.h"

static_assert(sizeof(unsigned long) == 8, "the delay limit travels as 8 bytes");

CTerminateTlv::CTerminateTlv(long& result) : CIPCTLV(result, MESSAGE_ID_TERMINATE, MESSAGE_TYPE_AGENT_NOTICE)
{}

CTerminateTlv::CTerminateTlv(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame)
{
    // A base failure keeps its own code; only a frame the base accepted is checked for id and
    // type.
    if (result == 0 &&
        (getMessageId() != MESSAGE_ID_TERMINATE || getMessageType() != MESSAGE_TYPE_AGENT_NOTICE)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CTerminateTlv::~CTerminateTlv() {}

long CTerminateTlv::SetReasonCode(REASON_CODE reason)
{
    return addBasicValue(ATTR_REASON_CODE, static_cast<unsigned short>(reason));
}

long CTerminateTlv::GetReasonCode(REASON_CODE& reason) const
{
    return getBasicEnum(ATTR_REASON_CODE, reason);
}

long CTerminateTlv::SetDelayLimit(unsigned long limit) { return addFixedValue(ATTR_DELAY_LIMIT, limit); }

long CTerminateTlv::GetDelayLimit(unsigned long& limit) const
{
    return getFixedValue(ATTR_DELAY_LIMIT, limit);
}
