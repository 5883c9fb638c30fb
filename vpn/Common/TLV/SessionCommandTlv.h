#pragma once
// Session commands (type 6, no attributes): id 10 resets the statistics,
// id 11 disconnects. Sent by the agent link without reply routing.

#include "Common/TLV/IPCTLV.h"

class CSessionCommandTlv : public CIPCTLV {
public:
    CSessionCommandTlv(long& result, IPC_MESSAGE_ID id);
    // Accepted: id 10 or 11, equal to expectedId, and type 6.
    CSessionCommandTlv(long& result, const CIpcMessage& frame, IPC_MESSAGE_ID expectedId);
    ~CSessionCommandTlv() override;

    // 0 for 10 and 11; TLV_ERROR_BAD_PARAMETER otherwise.
    static long validateMessageId(IPC_MESSAGE_ID id);
};
