#pragma once
// Numbers owned by the configuration layer that travel inside agent
// messages: the tunnel scope and the IKE authentication method of a host.
// Declared once here so that the messages, the storage paths and the
// profile code share one definition. Fixed underlying types keep any
// number read from a message a valid value.

enum VPN_TUNNEL_SCOPE : unsigned int
{
    VPN_TUNNEL_SCOPE_USER = 0,
    VPN_TUNNEL_SCOPE_MANAGEMENT = 1,
    VPN_TUNNEL_SCOPE_UNSET = 2  // not yet decided (a key exchange without a scope)
};

enum USER_AUTH_METHOD : unsigned int
{
    USER_AUTH_METHOD_IKE_RSA = 3,
    USER_AUTH_METHOD_IKE_ECDSA = 4,
    USER_AUTH_METHOD_EAP_MD5 = 5,
    USER_AUTH_METHOD_EAP_MSCHAPV2 = 6,
    USER_AUTH_METHOD_EAP_GTC = 7,
    USER_AUTH_METHOD_DEFAULT = 8  // the gateway's own method
};
