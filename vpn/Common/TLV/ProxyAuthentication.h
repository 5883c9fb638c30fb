#pragma once
// Proxy credentials (id 6, type 12). The agent's request describes a proxy
// that asks for credentials; the API's reply, addressed by the request's
// response info, carries them. The credentials arrive here already
// encrypted by the proxy settings object and travel as those bytes.
//
// attr 1  string  proxy server name (request)
// attr 2  string  authentication realm (request)
// attr 3  string  authentication scheme (request)
// attr 4  bytes   encrypted user name (reply)
// attr 5  bytes   encrypted password (reply)
// attr 6  bytes   encrypted domain or authority (reply)
// attr 7  string  error text from the agent (request)
// attr 8  string  domain name of the secure gateway (request)

#include <string>

#include "Common/TLV/IPCTLV.h"

class CProxyAuthentication : public CIPCTLV {
public:
    enum
    {
        ATTR_SERVER_NAME = 1,
        ATTR_REALM = 2,
        ATTR_SCHEME = 3,
        ATTR_EN_PRINCIPAL = 4,
        ATTR_EN_PASSWORD = 5,
        ATTR_EN_AUTHORITY = 6,
        ATTR_ERROR_MESSAGE = 7,
        ATTR_SG_DOMAIN_NAME = 8
    };

    CProxyAuthentication(long& result, IIpcResponseCB* pResponseCB);
    CProxyAuthentication(long& result, const CIpcResponseInfo& request);
    // Accepted: id 6, type 12.
    CProxyAuthentication(long& result, const CIpcMessage& frame);
    ~CProxyAuthentication() override;

    long SetServerName(const std::string& name);
    long GetServerName(std::string& name) const;
    long SetRealm(const std::string& realm);
    long GetRealm(std::string& realm) const;
    long SetScheme(const std::string& scheme);
    long GetScheme(std::string& scheme) const;
    long SetErrorMessage(const std::string& message);
    long GetErrorMessage(std::string& message) const;
    long SetSGDomainName(const std::string& name);
    long GetSGDomainName(std::string& name) const;

    // Copy the caller's encrypted bytes. Null data or length 0 gives
    // TLV_ERROR_BAD_PARAMETER; more than 65535 bytes
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    long SetEnPrincipal(const unsigned char* data, unsigned int length);
    long SetEnPassword(const unsigned char* data, unsigned int length);
    long SetEnAuthority(const unsigned char* data, unsigned int length);
    // Read into buffer with the room given in length, which returns the value
    // length; a null buffer with room 0 is the size query
    // (TLV_ERROR_INSUFFICIENT_BUFFER).
    long GetEnPrincipal(unsigned char* buffer, unsigned int& length) const;
    long GetEnPassword(unsigned char* buffer, unsigned int& length) const;
    long GetEnAuthority(unsigned char* buffer, unsigned int& length) const;

private:
    // The credentials arrive encrypted by the caller: an empty one is refused.
    long setEncrypted(unsigned short type, const unsigned char* data, unsigned int length);
};
