#pragma once
// The agent's statistics report (id 4, type 8, agent to API): the whole
// statistics map in its serialised form (CExtensibleStats) as one value.
//
// attr 1  bytes  16-byte records, at most 64 (1024 bytes)

#include "Common/ExtensibleStats.h"
#include "Common/TLV/IPCTLV.h"

class CStatisticsTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_STATISTICS = 1
    };
    // Largest attribute 1 a reader accepts: 64 records.
    static const unsigned int MAX_STATISTICS_LENGTH =
        CExtensibleStats::MAX_RECORDS * CExtensibleStats::RECORD_SIZE;

    // A report to send, without reply routing.
    explicit CStatisticsTlv(long& result);
    // Accepted: id 4, type 8.
    CStatisticsTlv(long& result, const CIpcMessage& frame);
    ~CStatisticsTlv() override;

    // Serialises the map and appends it as attribute 1.
    long SetStatisticsInfo(CExtensibleStats& stats);
    // Merges attribute 1 into stats (not cleared first: received counters
    // overwrite, others stay). A value longer than 1024 bytes gives
    // TLV_ERROR_INSUFFICIENT_BUFFER and leaves stats unchanged.
    long GetStatisticsInfo(CExtensibleStats& stats) const;
};
