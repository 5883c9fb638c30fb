/*
 * Builds the notice of a failed connection for sending, or parses a received one; both
 * constructors report through result, to be checked before the reason is set or read.
 */
#include "Common/TLV/ConnectFailureTlv.h"

CConnectFailureTlv::CConnectFailureTlv(long& result)
    : CIPCTLV(result, MESSAGE_ID_CONNECT_FAILURE, MESSAGE_TYPE_AGENT_NOTICE)
{}

CConnectFailureTlv::CConnectFailureTlv(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame) {}

CConnectFailureTlv::~CConnectFailureTlv() {}

long CConnectFailureTlv::SetFailureReason(CONNECT_FAILURE_REASON reason)
{
    return addFixedValue(ATTR_FAILURE_REASON, reason);
}

long CConnectFailureTlv::GetFailureReason(CONNECT_FAILURE_REASON& reason) const
{
    return getFixedValue(ATTR_FAILURE_REASON, reason);
}
