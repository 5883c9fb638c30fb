#pragma once
// The agent's order to the client to exit (id 8, type 3).
//
// attr 1  basic value          why the client must exit (REASON_CODE)
// attr 2  8 bytes, unsigned    delay limit that accompanies the order

#include "Common/TLV/IPCTLV.h"

class CTerminateTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_REASON_CODE = 1,
        ATTR_DELAY_LIMIT = 2
    };

    // Any value not listed is an unspecified reason.
    enum REASON_CODE : unsigned short
    {
        REASON_UNSPECIFIED = 0,
        REASON_SYSTEM_SHUTDOWN = 1,
        REASON_SERVICE_FAILED = 2,
        REASON_SERVICE_STOPPED = 3,
        REASON_USER_LOGOFF = 4,
        REASON_UPGRADE_IN_PROGRESS = 5,
        REASON_UNINSTALL_IN_PROGRESS = 6,
        REASON_START_BEFORE_LOGON_BYPASSED = 7,
        REASON_USER_TUNNEL_STARTED = 8
    };

    explicit CTerminateTlv(long& result);
    // Accepted: id 8, type 3.
    CTerminateTlv(long& result, const CIpcMessage& frame);
    ~CTerminateTlv() override;

    long SetReasonCode(REASON_CODE reason);
    // Writes the value read, 0 when the attribute is absent.
    long GetReasonCode(REASON_CODE& reason) const;

    long SetDelayLimit(unsigned long limit);
    long GetDelayLimit(unsigned long& limit) const;
};
