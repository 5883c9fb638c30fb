/*
 * Names the gateway to continue with, as one redirect address and two IP addresses, each kept as
 * text and not parsed here. No constructor takes a callback or response info, so the message is
 * sent as a one-way notice.
 */
#include "Common/TLV/RedirectTlv.h"

CRedirectTlv::CRedirectTlv(long& result) : CIPCTLV(result, MESSAGE_ID_REDIRECT, MESSAGE_TYPE_AGENT_REQUEST) {}

CRedirectTlv::CRedirectTlv(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame)
{
    // A well-formed frame of another kind is refused here, so that its attributes 1 to 3 are not
    // read as addresses.
    if (result == 0 &&
        (getMessageId() != MESSAGE_ID_REDIRECT || getMessageType() != MESSAGE_TYPE_AGENT_REQUEST)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CRedirectTlv::~CRedirectTlv() {}

long CRedirectTlv::SetRedirectAddress(const std::string& address)
{
    return addString(ATTR_REDIRECT_ADDRESS, address);
}

long CRedirectTlv::GetRedirectAddress(std::string& address) const
{
    return getString(ATTR_REDIRECT_ADDRESS, address);
}

long CRedirectTlv::SetPrimaryIPAddress(const std::string& address)
{
    return addString(ATTR_PRIMARY_IP_ADDRESS, address);
}

long CRedirectTlv::GetPrimaryIPAddress(std::string& address) const
{
    return getString(ATTR_PRIMARY_IP_ADDRESS, address);
}

long CRedirectTlv::SetSecondaryIPAddress(const std::string& address)
{
    return addString(ATTR_SECONDARY_IP_ADDRESS, address);
}

long CRedirectTlv::GetSecondaryIPAddress(std::string& address) const
{
    return getString(ATTR_SECONDARY_IP_ADDRESS, address);
}
