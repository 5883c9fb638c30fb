#include "Common/TLV/StatisticsTlv.h"

#include "Common/Logging/AppLog.h"

CStatisticsTlv::CStatisticsTlv(long& result)
    : CIPCTLV(result, MESSAGE_ID_STATISTICS, MESSAGE_TYPE_SESSION_INFO)
{}

CStatisticsTlv::CStatisticsTlv(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame)
{
    if (result == 0 &&
        (getMessageId() != MESSAGE_ID_STATISTICS || getMessageType() != MESSAGE_TYPE_SESSION_INFO)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CStatisticsTlv::~CStatisticsTlv() {}

long CStatisticsTlv::SetStatisticsInfo(CExtensibleStats& stats)
{
    unsigned char* data = nullptr;
    unsigned int length = 0;
    long rc = stats.GetSerialized(data, length);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CExtensibleStats::GetSerialized", rc);
        return rc;
    }
    return addBytes(ATTR_STATISTICS, data, length);
}

long CStatisticsTlv::GetStatisticsInfo(CExtensibleStats& stats) const
{
    // The room is the 64 records a sender can produce; a longer value is
    // refused by the read itself, before a byte of it is copied.
    unsigned char buffer[MAX_STATISTICS_LENGTH];
    unsigned int length = sizeof(buffer);
    long rc = getBytes(ATTR_STATISTICS, buffer, length);
    if (rc != 0) {
        return rc;
    }
    rc = stats.DeSerialize(buffer, length);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CExtensibleStats::DeSerialize", rc);
    }
    return rc;
}
