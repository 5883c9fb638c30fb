#pragma once
// The agent's report of why a connection attempt failed (id 30, type 3).
// A received report is accepted whatever its id and type.
//
// attr 1  4 bytes, 32-bit enumeration   failure reason

#include <cstdint>

#include "Common/TLV/IPCTLV.h"

// Read by the agent link; 1 means the server could not be reached.
enum CONNECT_FAILURE_REASON : uint32_t
{
    CONNECT_FAILURE_NONE = 0,
    CONNECT_FAILURE_SERVER_UNREACHABLE = 1
};

class CConnectFailureTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_FAILURE_REASON = 1
    };

    explicit CConnectFailureTlv(long& result);
    CConnectFailureTlv(long& result, const CIpcMessage& frame);
    ~CConnectFailureTlv() override;

    long SetFailureReason(CONNECT_FAILURE_REASON reason);
    long GetFailureReason(CONNECT_FAILURE_REASON& reason) const;
};
