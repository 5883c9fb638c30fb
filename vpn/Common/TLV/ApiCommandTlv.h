#pragma once
// Commands from the agent to the API (type 12), one string parameter.
//   id 20  initiate a VPN connection (no parameter read)
//   id 22  MESSAGE_ID_API_CMD_HOST_SELECTION: run an automatic host
//          selection; the API's reply of id 22 carries the selected host
//   id 34  a client certificate is about to expire; the parameter is its
//          thumbprint
//
// attr 1  string  the command's parameter

#include <string>

#include "Common/TLV/IPCTLV.h"

class CApiCommandTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_STRING_PARAM = 1
    };

    CApiCommandTlv(long& result, IPC_MESSAGE_ID id);
    CApiCommandTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* pResponseCB);
    CApiCommandTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request);
    // Accepted: id 20, 22 or 34, equal to expectedId, and type 12.
    CApiCommandTlv(long& result, const CIpcMessage& frame, IPC_MESSAGE_ID expectedId);
    ~CApiCommandTlv() override;

    // 0 for 20, 22 and 34; TLV_ERROR_BAD_PARAMETER otherwise.
    static long validateMessageId(IPC_MESSAGE_ID id);

    long SetStringParam(const std::string& param);
    long GetStringParam(std::string& param) const;
};
