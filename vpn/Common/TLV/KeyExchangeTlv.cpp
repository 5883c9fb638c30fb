#include "Common/TLV/KeyExchangeTlv.h"

CKeyExchangeTLV::CKeyExchangeTLV(long& result, IIpcResponseCB* pResponseCB)
    : CIPCTLV(result, MESSAGE_ID_KEY_EXCHANGE, MESSAGE_TYPE_AGENT_REQUEST, pResponseCB)
{}

CKeyExchangeTLV::CKeyExchangeTLV(long& result, const CIpcResponseInfo& request)
    : CIPCTLV(result, MESSAGE_ID_KEY_EXCHANGE, MESSAGE_TYPE_AGENT_REQUEST, request)
{}

CKeyExchangeTLV::CKeyExchangeTLV(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame) {}

CKeyExchangeTLV::~CKeyExchangeTLV() {}

long CKeyExchangeTLV::setBytes(unsigned short type, const unsigned char* data, unsigned int length)
{
    if (length > MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return mapNoMoreData(AddAttribute(type, static_cast<unsigned short>(length), data, false));
}

long CKeyExchangeTLV::getBytes(unsigned int type, unsigned char* buffer, unsigned int& length) const
{
    return mapNoMoreData(GetInfoByType(type, buffer, length, 0));
}

long CKeyExchangeTLV::SetPublicKey(const unsigned char* key, unsigned int length)
{
    return setBytes(ATTR_PUBLIC_KEY, key, length);
}

long CKeyExchangeTLV::GetPublicKey(unsigned char*& buffer, unsigned int& length) const
{
    return getBytes(ATTR_PUBLIC_KEY, buffer, length);
}

long CKeyExchangeTLV::SetEncryptedKey(const unsigned char* key, unsigned int length)
{
    return setBytes(ATTR_ENCRYPTED_KEY, key, length);
}

long CKeyExchangeTLV::GetEncryptedKey(unsigned char*& buffer, unsigned int& length) const
{
    return getBytes(ATTR_ENCRYPTED_KEY, buffer, length);
}

long CKeyExchangeTLV::SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope)
{
    if (scope > VPN_TUNNEL_SCOPE_MANAGEMENT) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    return mapNoMoreData(AddAttribute(ATTR_VPN_TUNNEL_SCOPE, static_cast<unsigned short>(scope)));
}

long CKeyExchangeTLV::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const
{
    scope = VPN_TUNNEL_SCOPE_UNSET;
    unsigned short value = 0;
    long rc = GetInfoByType(ATTR_VPN_TUNNEL_SCOPE, value, 0);
    if (rc == 0) {
        scope = static_cast<VPN_TUNNEL_SCOPE>(value);
    }
    return mapNoMoreData(rc);
}
