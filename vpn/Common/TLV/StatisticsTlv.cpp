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
    // The counters' own records go straight into the attribute: the copy
    // through the map's buffer would be a second one.
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    long rc = stats.GetSerializedView(data, length);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CExtensibleStats::GetSerialized", rc);
        return rc;
    }
    return addBytes(ATTR_STATISTICS, data, length);
}

long CStatisticsTlv::GetStatisticsInfo(CExtensibleStats& stats) const
{
    // The records are merged straight from the message, without a copy (a
    // statistics message is never encrypted).
    const unsigned char* records = nullptr;
    unsigned int length = 0;
    long rc = mapNoMoreData(GetInfoByType(ATTR_STATISTICS, records, length, 0));
    if (rc != 0) {
        return rc;
    }
    // No more than the 64 records a sender can produce; a longer value is
    // refused before anything is merged.
    if (length > MAX_STATISTICS_LENGTH) {
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    if (length == 0) {
        return 0;
    }
    rc = stats.MergeSerialized(records, length);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CExtensibleStats::DeSerialize", rc);
    }
    return rc;
}
