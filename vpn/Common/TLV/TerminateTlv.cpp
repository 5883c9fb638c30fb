#include "Common/TLV/TerminateTlv.h"

static_assert(sizeof(unsigned long) == 8, "the delay limit travels as 8 bytes");

CTerminateTlv::CTerminateTlv(long& result) : CIPCTLV(result, MESSAGE_ID_TERMINATE, MESSAGE_TYPE_AGENT_NOTICE)
{}

CTerminateTlv::CTerminateTlv(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame)
{
    if (result == 0 &&
        (getMessageId() != MESSAGE_ID_TERMINATE || getMessageType() != MESSAGE_TYPE_AGENT_NOTICE)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CTerminateTlv::~CTerminateTlv() {}

long CTerminateTlv::SetReasonCode(REASON_CODE reason)
{
    return mapNoMoreData(AddAttribute(ATTR_REASON_CODE, static_cast<unsigned short>(reason)));
}

long CTerminateTlv::GetReasonCode(REASON_CODE& reason) const
{
    unsigned short value = 0;
    long rc = GetInfoByType(ATTR_REASON_CODE, value, 0);
    reason = static_cast<REASON_CODE>(rc == 0 ? value : 0);
    return mapNoMoreData(rc);
}

long CTerminateTlv::SetDelayLimit(unsigned long limit) { return addFixedValue(ATTR_DELAY_LIMIT, limit); }

long CTerminateTlv::GetDelayLimit(unsigned long& limit) const
{
    return getFixedValue(ATTR_DELAY_LIMIT, limit);
}
