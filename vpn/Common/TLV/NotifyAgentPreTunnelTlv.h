#pragma once
// Notices about a connection attempt before any tunnel exists (type 1 for
// every id), one attribute set for six ids. Never encrypted.
//   21  connect failed                 API to agent
//   23  connect-host notice            API to agent with reply; the agent's
//                                      answer (same id) says whether to go on
//                                      and carries the device identity
//   32  connect cancelled              API to agent
//   37  accepted, not used by this system
//   43  single-sign-on token to decode  API to agent with reply (same id)
//   44  acceptable server certificate  API to agent
//
// Strings are bytes and a NUL; i32/u32 4 bytes; bools 1 byte.
// attr 1, 2     string  gateway host, protocol of the connection to it
// attr 3        i32     process id of the sending client
// attr 4        bool    the agent lets the connection go on
// attr 5        string  profile in use
// attr 6, 7     string  gateway primary / secondary address (agent's view)
// attr 8        u32     CONNECT_STOP_REASON
// attr 9        bool    the agent is to determine the proxy
// attr 13       string  the proxy to use
// attr 14, 15   bool    the host requires / might require a proxy under
//                       always-on
// attr 16-18    string  device unique id, platform version, device type
// attr 19       string  MAC addresses with public-interface flags: for each
//                       address in ascending order, the address then
//                       "$true$" or "$false$", all concatenated
// attr 20, 21   string  device name, device global unique id
// attr 22       u32     VPN_TUNNEL_SCOPE
// attr 23, 24   string  STRAP public key, STRAP Diffie-Hellman public key
// attr 25, 26   string  single-sign-on token to decode, decoded token
// (attributes 10 to 12 are not used)

#include <map>
#include <string>

#include "Common/TLV/IPCTLV.h"
#include "Common/TLV/SharedEnums.h"

class CNotifyAgentPreTunnelTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_HOST_ADDRESS = 1,
        ATTR_HOST_PROTOCOL = 2,
        ATTR_UI_PROCESS_PID = 3,
        ATTR_CONNECT_CONTINUE = 4,
        ATTR_PROFILE_NAME = 5,
        ATTR_PRIMARY_HOST_IP_ADDRESS = 6,
        ATTR_SECONDARY_HOST_IP_ADDRESS = 7,
        ATTR_CONNECT_STOP_REASON = 8,
        ATTR_DETERMINE_PROXY = 9,
        ATTR_PROXY_STRING = 13,
        ATTR_HOST_REQUIRES_PROXY_WITH_ALWAYS_ON = 14,
        ATTR_HOST_MIGHT_REQUIRE_PROXY_WITH_ALWAYS_ON = 15,
        ATTR_DEVICE_UNIQUE_ID = 16,
        ATTR_PLATFORM_VERSION = 17,
        ATTR_DEVICE_TYPE = 18,
        ATTR_MAC_ADDRESSES = 19,
        ATTR_DEVICE_NAME = 20,
        ATTR_DEVICE_GLOBAL_UNIQUE_ID = 21,
        ATTR_VPN_TUNNEL_SCOPE = 22,
        ATTR_STRAP_PUBLIC_KEY = 23,
        ATTR_STRAP_DH_PUBLIC_KEY = 24,
        ATTR_ENCODED_SSO_TOKEN = 25,
        ATTR_DECODED_SSO_TOKEN = 26
    };

    // Why the agent stops a connection; values above 13 are invalid.
    enum CONNECT_STOP_REASON : unsigned int
    {
        CONNECT_STOP_REASON_INVALID = 0,
        CONNECT_STOP_REASON_INTERNAL_ERROR = 1,
        CONNECT_STOP_REASON_NAME_RESOLUTION_FAILED = 2,
        CONNECT_STOP_REASON_IPV4_REQUIRED_ONLY_IPV6 = 3,
        CONNECT_STOP_REASON_IPV6_REQUIRED_ONLY_IPV4 = 4,
        CONNECT_STOP_REASON_NO_ROUTABLE_IPV4_ADDRESS = 5,
        CONNECT_STOP_REASON_NO_ROUTABLE_IPV6_ADDRESS = 6,
        CONNECT_STOP_REASON_NO_ROUTABLE_ADDRESS = 7,
        CONNECT_STOP_REASON_IPV6_NOT_SUPPORTED = 8,
        CONNECT_STOP_REASON_SERVER_UNREACHABLE = 9,
        CONNECT_STOP_REASON_CAPTIVE_PORTAL = 10,
        CONNECT_STOP_REASON_LOCAL_PROXY_NOT_ALLOWED = 11,
        CONNECT_STOP_REASON_CONNECT_PENDING = 12,
        CONNECT_STOP_REASON_REFUSED = 13
    };

    // An id outside 21, 23, 32, 37, 43, 44 gives TLV_ERROR_BAD_PARAMETER.
    CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id);
    CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* pResponseCB);
    CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request);
    // Accepted: an id of the set, equal to expectedId, and type 1.
    CNotifyAgentPreTunnelTlv(long& result, const CIpcMessage& frame, IPC_MESSAGE_ID expectedId);
    ~CNotifyAgentPreTunnelTlv() override;

    static long validateMessageId(IPC_MESSAGE_ID id);

    // Strings: an empty text is sent as a lone NUL.
    long SetHostAddress(const std::string& value);
    long GetHostAddress(std::string& value) const;
    long SetHostProtocol(const std::string& value);
    long GetHostProtocol(std::string& value) const;
    long SetProfileName(const std::string& value);
    long GetProfileName(std::string& value) const;
    long SetPrimaryHostIPAddress(const std::string& value);
    long GetPrimaryHostIPAddress(std::string& value) const;
    long SetSecondaryHostIPAddress(const std::string& value);
    long GetSecondaryHostIPAddress(std::string& value) const;
    long SetProxyString(const std::string& value);
    long GetProxyString(std::string& value) const;
    long SetDeviceUniqueID(const std::string& value);
    long GetDeviceUniqueID(std::string& value) const;
    long SetPlatformVersion(const std::string& value);
    long GetPlatformVersion(std::string& value) const;
    long SetDeviceType(const std::string& value);
    long GetDeviceType(std::string& value) const;
    long SetDeviceName(const std::string& value);
    long GetDeviceName(std::string& value) const;
    long SetDeviceGlobalUniqueID(const std::string& value);
    long GetDeviceGlobalUniqueID(std::string& value) const;
    long SetStrapPublicKey(const std::string& value);
    long GetStrapPublicKey(std::string& value) const;
    long SetStrapDHPublicKey(const std::string& value);
    long GetStrapDHPublicKey(std::string& value) const;
    long SetEncodedSSOToken(const std::string& value);
    long GetEncodedSSOToken(std::string& value) const;
    long SetDecodedSSOToken(const std::string& value);
    long GetDecodedSSOToken(std::string& value) const;

    // Numbers and flags, read straight into the caller's variable.
    long SetUIProcessPID(int value);
    long GetUIProcessPID(int& value) const;
    long SetConnectStopReason(CONNECT_STOP_REASON value);
    long GetConnectStopReason(CONNECT_STOP_REASON& value) const;
    long SetVpnTunnelScope(VPN_TUNNEL_SCOPE value);
    long GetVpnTunnelScope(VPN_TUNNEL_SCOPE& value) const;
    long SetConnectContinue(bool value);
    long GetConnectContinue(bool& value) const;
    long SetDetermineProxy(bool value);
    long GetDetermineProxy(bool& value) const;
    long SetHostRequiresProxyWithAlwaysOn(bool value);
    long GetHostRequiresProxyWithAlwaysOn(bool& value) const;
    long SetHostMightRequireProxyWithAlwaysOn(bool value);
    long GetHostMightRequireProxyWithAlwaysOn(bool& value) const;

    // The MAC-address text of attribute 19, built from and parsed into a map
    // of address to public-interface flag. Parsing empties the map first,
    // skips an empty address, drops an address without a flag, takes a flag
    // as true only when it is exactly "true", and keeps the first pair of an
    // address that occurs twice.
    long SetMacAddresses(const std::map<std::string, bool>& addresses);
    long GetMacAddresses(std::map<std::string, bool>& addresses) const;
};
