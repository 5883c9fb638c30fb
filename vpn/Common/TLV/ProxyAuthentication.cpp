/*
 * Carries the question for proxy credentials and the answer to it in one message class. The
 * agent's side fills in the texts that describe the proxy and the gateway; the answering side adds
 * user name, password and authority as byte blocks that were encrypted beforehand. Texts go
 * through the string helpers, while the three encrypted setters share setEncrypted, which turns
 * away empty input. Nothing here encrypts or decrypts.
 */
#include "Common/TLV/ProxyAuthentication.h"

CProxyAuthentication::CProxyAuthentication(long& result, IIpcResponseCB* pResponseCB)
    : CIPCTLV(result, MESSAGE_ID_PROXY_AUTHENTICATION, MESSAGE_TYPE_AGENT_REQUEST, pResponseCB)
{}

// For the answer: the response info of the request takes the place of a callback, while id and
// type stay those of the request.
CProxyAuthentication::CProxyAuthentication(long& result, const CIpcResponseInfo& request)
    : CIPCTLV(result, MESSAGE_ID_PROXY_AUTHENTICATION, MESSAGE_TYPE_AGENT_REQUEST, request)
{}

CProxyAuthentication::CProxyAuthentication(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame)
{
    // Request and reply have the same id and type, so this test admits both; a reader tells them
    // apart by the attributes it finds.
    if (result == 0 && (getMessageId() != MESSAGE_ID_PROXY_AUTHENTICATION ||
                        getMessageType() != MESSAGE_TYPE_AGENT_REQUEST)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CProxyAuthentication::~CProxyAuthentication() {}

long CProxyAuthentication::SetServerName(const std::string& name)
{
    return addString(ATTR_SERVER_NAME, name);
}

long CProxyAuthentication::GetServerName(std::string& name) const
{
    return getString(ATTR_SERVER_NAME, name);
}

long CProxyAuthentication::SetRealm(const std::string& realm) { return addString(ATTR_REALM, realm); }

long CProxyAuthentication::GetRealm(std::string& realm) const { return getString(ATTR_REALM, realm); }

long CProxyAuthentication::SetScheme(const std::string& scheme) { return addString(ATTR_SCHEME, scheme); }

long CProxyAuthentication::GetScheme(std::string& scheme) const { return getString(ATTR_SCHEME, scheme); }

long CProxyAuthentication::SetErrorMessage(const std::string& message)
{
    return addString(ATTR_ERROR_MESSAGE, message);
}

long CProxyAuthentication::GetErrorMessage(std::string& message) const
{
    return getString(ATTR_ERROR_MESSAGE, message);
}

long CProxyAuthentication::SetSGDomainName(const std::string& name)
{
    return addString(ATTR_SG_DOMAIN_NAME, name);
}

long CProxyAuthentication::GetSGDomainName(std::string& name) const
{
    return getString(ATTR_SG_DOMAIN_NAME, name);
}

long CProxyAuthentication::setEncrypted(unsigned short type, const unsigned char* data, unsigned int length)
{
    // Refused before anything is added, so a rejected credential leaves the message as it was and
    // the caller may go on with the other attributes.
    if (data == nullptr || length == 0) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    return addBytes(type, data, length);
}

long CProxyAuthentication::SetEnPrincipal(const unsigned char* data, unsigned int length)
{
    return setEncrypted(ATTR_EN_PRINCIPAL, data, length);
}

long CProxyAuthentication::SetEnPassword(const unsigned char* data, unsigned int length)
{
    return setEncrypted(ATTR_EN_PASSWORD, data, length);
}

long CProxyAuthentication::SetEnAuthority(const unsigned char* data, unsigned int length)
{
    return setEncrypted(ATTR_EN_AUTHORITY, data, length);
}

// The three encrypted getters pass buffer and length straight on; length is both input and output,
// so it has to be set to the room available before each call.
long CProxyAuthentication::GetEnPrincipal(unsigned char* buffer, unsigned int& length) const
{
    return getBytes(ATTR_EN_PRINCIPAL, buffer, length);
}

long CProxyAuthentication::GetEnPassword(unsigned char* buffer, unsigned int& length) const
{
    return getBytes(ATTR_EN_PASSWORD, buffer, length);
}

long CProxyAuthentication::GetEnAuthority(unsigned char* buffer, unsigned int& length) const
{
    return getBytes(ATTR_EN_AUTHORITY, buffer, length);
}
