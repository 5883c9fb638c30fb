#pragma once
// Link closing (id 13, type 5): sent by a transport just before it closes
// the link; this system sends it without attributes.
//
// attr 1  4 bytes, signed  exit status of the closing side

#include "Common/TLV/IPCTLV.h"

class CIpcClosingTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_EXIT_STATUS = 1
    };

    explicit CIpcClosingTlv(long& result);
    // Accepted: id 13, type 5.
    CIpcClosingTlv(long& result, const CIpcMessage& frame);
    ~CIpcClosingTlv() override;

    long SetExitStatus(int status);
    // The lookup's result unchanged.
    long GetExitStatus(int& status) const;
};
