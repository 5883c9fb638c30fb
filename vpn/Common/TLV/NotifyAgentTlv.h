#pragma once
// Enrollment host notice (id 31, type 7, API to agent, no reply routing):
// tells the agent which host certificate enrollment goes to.
//
// attr 2  string  address of the certificate-enrollment host
// (attribute 1 is not used)

#include <string>

#include "Common/TLV/IPCTLV.h"

class NotifyAgentTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_SCEP_HOST_URL = 2
    };

    // Only id 31 is accepted; another gives TLV_ERROR_BAD_PARAMETER (logged).
    NotifyAgentTlv(long& result, IPC_MESSAGE_ID id);
    NotifyAgentTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* pResponseCB);
    NotifyAgentTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request);
    // Accepted: expected id 31, header id 31, type 7.
    NotifyAgentTlv(long& result, const CIpcMessage& frame, IPC_MESSAGE_ID expectedId);
    ~NotifyAgentTlv() override;

    // 0 for 31; TLV_ERROR_BAD_PARAMETER (logged) otherwise.
    static long validateMessageId(IPC_MESSAGE_ID id);

    long SetSCEPHostUrl(const std::string& url);
    long GetSCEPHostUrl(std::string& url) const;

private:
    // Logs a failed base constructor, then checks the id.
    static long checkConstruction(long result, IPC_MESSAGE_ID id);
};
