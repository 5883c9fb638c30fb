/*
 * Builds and reads the message that hands the agent its certificate-enrollment host. Each
 * constructor leaves the base class's code in result and then runs it through checkConstruction,
 * so a caller has to test result before it uses the object. The sending constructors check the id
 * they are given; the receiving one checks the id the caller expects and then the header of the
 * frame itself.
 */
#include "Common/TLV/NotifyAgentTlv.h"

#include "Common/Logging/AppLog.h"

NotifyAgentTlv::NotifyAgentTlv(long& result, IPC_MESSAGE_ID id)
    : CIPCTLV(result, id, MESSAGE_TYPE_CONFIG_NOTICE)
{
    result = checkConstruction(result, id);
}

NotifyAgentTlv::NotifyAgentTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* pResponseCB)
    : CIPCTLV(result, id, MESSAGE_TYPE_CONFIG_NOTICE, pResponseCB)
{
    result = checkConstruction(result, id);
}

NotifyAgentTlv::NotifyAgentTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request)
    : CIPCTLV(result, id, MESSAGE_TYPE_CONFIG_NOTICE, request)
{
    result = checkConstruction(result, id);
}

NotifyAgentTlv::NotifyAgentTlv(long& result, const CIpcMessage& frame, IPC_MESSAGE_ID expectedId)
    : CIPCTLV(result, frame)
{
    result = checkConstruction(result, expectedId);
    // expectedId is only the caller's claim, so the header is compared as well, and only while
    // result is still 0, which keeps an earlier error code.
    if (result == 0 &&
        (getMessageId() != MESSAGE_ID_NOTIFY_AGENT || getMessageType() != MESSAGE_TYPE_CONFIG_NOTICE)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

NotifyAgentTlv::~NotifyAgentTlv() {}

long NotifyAgentTlv::checkConstruction(long result, IPC_MESSAGE_ID id)
{
    // Return the base error as it is: a valid id would otherwise turn it into 0 and hide the
    // failed construction.
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::CIPCTLV", result);
        return result;
    }
    return validateMessageId(id);
}

long NotifyAgentTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    if (id != MESSAGE_ID_NOTIFY_AGENT) {
        APPLOG_RETURN_CODE_MSG('E', "NotifyAgentTlv::validateMessageId", TLV_ERROR_BAD_PARAMETER,
                               "message id %u", static_cast<unsigned int>(id));
        return TLV_ERROR_BAD_PARAMETER;
    }
    return 0;
}

long NotifyAgentTlv::SetSCEPHostUrl(const std::string& url) { return addString(ATTR_SCEP_HOST_URL, url); }

long NotifyAgentTlv::GetSCEPHostUrl(std::string& url) const { return getString(ATTR_SCEP_HOST_URL, url); }
