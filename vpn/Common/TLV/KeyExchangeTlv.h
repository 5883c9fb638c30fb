#pragma once
// Session-key exchange (id 29, type 12). The agent's request carries its
// public key and the tunnel scope of the connection; the API's reply,
// addressed by the request's response info, carries the session key
// encrypted with that public key, and the same scope. A received message is
// accepted whatever its id and type.
//
// attr 1  bytes        the agent's public key
// attr 2  bytes        the session key, encrypted with the public key
// attr 3  basic value  VPN_TUNNEL_SCOPE: 0 user tunnel, 1 management tunnel

#include "Common/TLV/IPCTLV.h"
#include "Common/TLV/SharedEnums.h"

class CKeyExchangeTLV : public CIPCTLV {
public:
    enum
    {
        ATTR_PUBLIC_KEY = 1,
        ATTR_ENCRYPTED_KEY = 2,
        ATTR_VPN_TUNNEL_SCOPE = 3
    };

    CKeyExchangeTLV(long& result, IIpcResponseCB* pResponseCB);
    CKeyExchangeTLV(long& result, const CIpcResponseInfo& request);
    CKeyExchangeTLV(long& result, const CIpcMessage& frame);
    ~CKeyExchangeTLV() override;

    // Copies the bytes; a length above 65535 gives TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    long SetPublicKey(const unsigned char* key, unsigned int length);
    // Reads into the caller's buffer (the pointer itself is not changed) with
    // the room given in length, which returns the value length. A null buffer
    // with room 0 is the size query (TLV_ERROR_INSUFFICIENT_BUFFER).
    long GetPublicKey(unsigned char*& buffer, unsigned int& length) const;

    long SetEncryptedKey(const unsigned char* key, unsigned int length);
    long GetEncryptedKey(unsigned char*& buffer, unsigned int& length) const;

    // A scope above 1 gives TLV_ERROR_BAD_PARAMETER and adds nothing.
    long SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope);
    // Writes 2 first, the value read only when present.
    long GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const;
};
