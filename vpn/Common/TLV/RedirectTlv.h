#pragma once
// The agent tells the connection manager to continue with another gateway
// (id 28, type 12).
//
// attr 1  string  address to redirect to
// attr 2  string  primary IP address of that gateway
// attr 3  string  secondary IP address of that gateway

#include <string>

#include "Common/TLV/IPCTLV.h"

class CRedirectTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_REDIRECT_ADDRESS = 1,
        ATTR_PRIMARY_IP_ADDRESS = 2,
        ATTR_SECONDARY_IP_ADDRESS = 3
    };

    explicit CRedirectTlv(long& result);
    // Accepted: id 28, type 12.
    CRedirectTlv(long& result, const CIpcMessage& frame);
    ~CRedirectTlv() override;

    long SetRedirectAddress(const std::string& address);
    long GetRedirectAddress(std::string& address) const;
    long SetPrimaryIPAddress(const std::string& address);
    long GetPrimaryIPAddress(std::string& address) const;
    long SetSecondaryIPAddress(const std::string& address);
    long GetSecondaryIPAddress(std::string& address) const;
};
