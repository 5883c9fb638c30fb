/*
 * Carries both halves of a session-key exchange in one class: a request is built with a response
 * callback, a reply with the response info of the request it answers. Each setter appends one
 * attribute and its getter looks up the same number, so the two must change together.
 */
#include "Common/TLV/KeyExchangeTlv.h"

CKeyExchangeTLV::CKeyExchangeTLV(long& result, IIpcResponseCB* pResponseCB)
    : CIPCTLV(result, MESSAGE_ID_KEY_EXCHANGE, MESSAGE_TYPE_AGENT_REQUEST, pResponseCB)
{}

CKeyExchangeTLV::CKeyExchangeTLV(long& result, const CIpcResponseInfo& request)
    : CIPCTLV(result, MESSAGE_ID_KEY_EXCHANGE, MESSAGE_TYPE_AGENT_REQUEST, request)
{}

CKeyExchangeTLV::CKeyExchangeTLV(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame) {}

CKeyExchangeTLV::~CKeyExchangeTLV() {}

long CKeyExchangeTLV::SetPublicKey(const unsigned char* key, unsigned int length)
{
    return addBytes(ATTR_PUBLIC_KEY, key, length);
}

long CKeyExchangeTLV::GetPublicKey(unsigned char*& buffer, unsigned int& length) const
{
    return getBytes(ATTR_PUBLIC_KEY, buffer, length);
}

long CKeyExchangeTLV::SetEncryptedKey(const unsigned char* key, unsigned int length)
{
    return addBytes(ATTR_ENCRYPTED_KEY, key, length);
}

long CKeyExchangeTLV::GetEncryptedKey(unsigned char*& buffer, unsigned int& length) const
{
    return getBytes(ATTR_ENCRYPTED_KEY, buffer, length);
}

long CKeyExchangeTLV::SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope)
{
    // User (0) and management (1) pass; the unset value 2 is refused, so a scope nobody chose is
    // not sent.
    if (scope > VPN_TUNNEL_SCOPE_MANAGEMENT) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    return addBasicValue(ATTR_VPN_TUNNEL_SCOPE, static_cast<unsigned short>(scope));
}

long CKeyExchangeTLV::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const
{
    // Preset so that a failed lookup leaves unset, not the caller's old scope.
    scope = VPN_TUNNEL_SCOPE_UNSET;
    return getBasicValue(ATTR_VPN_TUNNEL_SCOPE, scope);
}
