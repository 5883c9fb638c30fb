#pragma once
// Local-LAN access (id 7, type 12). The agent asks whether local-LAN access
// is wanted; the API's reply, addressed by the request's response info,
// carries the flag (the API always answers 1).
//
// attr 1  basic value, flag  local-LAN access wanted (no getter: only the
//                            agent reads it)

#include "Common/TLV/IPCTLV.h"

class CLocalLAN : public CIPCTLV {
public:
    enum
    {
        ATTR_LOCAL_LAN_FLAG = 1
    };

    CLocalLAN(long& result, IIpcResponseCB* pResponseCB);
    CLocalLAN(long& result, const CIpcResponseInfo& request);
    // Accepted: id 7, type 12.
    CLocalLAN(long& result, const CIpcMessage& frame);
    ~CLocalLAN() override;

    // Appends attribute 1 through the basic AddAttribute.
    long SetLocalLANFlag(bool allow);
};
