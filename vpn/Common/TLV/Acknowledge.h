#pragma once
// Acknowledgement (type 0). Id 3 acknowledges the start parameters, id 18
// the preference update; id 12 is the listening end's answer to a message
// whose type it cannot handle, its ack value being that message's id. Ids 9
// and 36 are accepted but not exchanged by this system.
//
// attr 1  4 bytes, signed   ack value: 0 success, else failure
// attr 2  4 bytes, unsigned the sender's system error code

#include "Common/TLV/IPCTLV.h"

class CAcknowledge : public CIPCTLV {
public:
    enum
    {
        ATTR_ACK_VALUE = 1,
        ATTR_SYSTEM_ERROR_VALUE = 2
    };

    CAcknowledge(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* pResponseCB);
    CAcknowledge(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request);
    // Accepted: an id of the set, equal to expectedId, and type 0.
    CAcknowledge(long& result, const CIpcMessage& frame, IPC_MESSAGE_ID expectedId);
    ~CAcknowledge() override;

    // 0 for 3, 9, 12, 18 and 36; TLV_ERROR_BAD_PARAMETER otherwise.
    static long validateMessageId(IPC_MESSAGE_ID id);

    long setAckValue(const int& value);
    long getAckValue(int& value) const;
    long setSystemErrorValue(const unsigned int& value);
    long getSystemErrorValue(unsigned int& value) const;
};
