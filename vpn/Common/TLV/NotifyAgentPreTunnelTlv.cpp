/*
 * Builds and reads the notices about a connection attempt that share one attribute set under
 * several message ids. The constructors settle the id and report through result, which callers
 * must test before using the object. Setters then append attributes one at a time, and getters
 * look them up by the same number and encoding. Nothing here ties an attribute to an id, so sender
 * and receiver must agree on which ones a given notice carries. The MAC addresses are the one
 * value with a text format of its own, written and parsed here.
 */
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"

#include "Common/Utility/TokenParser.h"

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id)
    : CIPCTLV(result, id, MESSAGE_TYPE_TUNNEL_START)
{
    // A base error is kept; the id test below would otherwise overwrite it, with 0 for a valid id.
    if (result != 0) {
        return;
    }
    // The base has already been constructed with this id, so a refused one still leaves an object
    // behind, and only result shows that it must not be used. Id 31, for example, ends in
    // TLV_ERROR_BAD_PARAMETER.
    result = validateMessageId(id);
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id,
                                                   IIpcResponseCB* pResponseCB)
    : CIPCTLV(result, id, MESSAGE_TYPE_TUNNEL_START, pResponseCB)
{
    if (result != 0) {
        return;
    }
    // Same test as in the constructor without a callback, since the base takes the id as given.
    result = validateMessageId(id);
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id,
                                                   const CIpcResponseInfo& request)
    : CIPCTLV(result, id, MESSAGE_TYPE_TUNNEL_START, request)
{
    if (result != 0) {
        return;
    }
    // The id comes from the caller, not from the request, so a reply needs the test too.
    result = validateMessageId(id);
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& result, const CIpcMessage& frame,
                                                   IPC_MESSAGE_ID expectedId)
    : CIPCTLV(result, frame)
{
    // The set is tested as well as expectedId, so a caller that expects an id outside it is
    // refused even when the frame matches: frame 13 with expectedId 13 fails. The order matters
    // too, because id and type are read only once the base has accepted the frame.
    if (result == 0 && (validateMessageId(getMessageId()) != 0 || getMessageId() != expectedId ||
                        getMessageType() != MESSAGE_TYPE_TUNNEL_START)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CNotifyAgentPreTunnelTlv::~CNotifyAgentPreTunnelTlv() {}

// Uses no object state, so the constructors and outside callers can share it. The ids are listed
// singly because they are not contiguous: a range test from 21 to 23 would let in 22, the host
// selection command. A new notice id has to be added here, or each constructor refuses it.
long CNotifyAgentPreTunnelTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    switch (id) {
        case MESSAGE_ID_PRETUNNEL_CONNECT_FAILED:
        case MESSAGE_ID_PRETUNNEL_CONNECT_HOST:
        case MESSAGE_ID_PRETUNNEL_CONNECT_CANCELLED:
        case MESSAGE_ID_PRETUNNEL_RESERVED:
        case MESSAGE_ID_PRETUNNEL_SSO_TOKEN:
        case MESSAGE_ID_PRETUNNEL_SERVER_CERT_ACCEPTED:
            return 0;
        default:
            return TLV_ERROR_BAD_PARAMETER;
    }
}

// The string pairs from here on differ only in their attribute number; a number that differs
// between setter and getter would compile and read another attribute's text.
long CNotifyAgentPreTunnelTlv::SetHostAddress(const std::string& value)
{
    return addString(ATTR_HOST_ADDRESS, value);
}

long CNotifyAgentPreTunnelTlv::GetHostAddress(std::string& value) const
{
    return getString(ATTR_HOST_ADDRESS, value);
}

long CNotifyAgentPreTunnelTlv::SetHostProtocol(const std::string& value)
{
    return addString(ATTR_HOST_PROTOCOL, value);
}

long CNotifyAgentPreTunnelTlv::GetHostProtocol(std::string& value) const
{
    return getString(ATTR_HOST_PROTOCOL, value);
}

long CNotifyAgentPreTunnelTlv::SetProfileName(const std::string& value)
{
    return addString(ATTR_PROFILE_NAME, value);
}

long CNotifyAgentPreTunnelTlv::GetProfileName(std::string& value) const
{
    return getString(ATTR_PROFILE_NAME, value);
}

long CNotifyAgentPreTunnelTlv::SetPrimaryHostIPAddress(const std::string& value)
{
    return addString(ATTR_PRIMARY_HOST_IP_ADDRESS, value);
}

long CNotifyAgentPreTunnelTlv::GetPrimaryHostIPAddress(std::string& value) const
{
    return getString(ATTR_PRIMARY_HOST_IP_ADDRESS, value);
}

long CNotifyAgentPreTunnelTlv::SetSecondaryHostIPAddress(const std::string& value)
{
    return addString(ATTR_SECONDARY_HOST_IP_ADDRESS, value);
}

long CNotifyAgentPreTunnelTlv::GetSecondaryHostIPAddress(std::string& value) const
{
    return getString(ATTR_SECONDARY_HOST_IP_ADDRESS, value);
}

long CNotifyAgentPreTunnelTlv::SetProxyString(const std::string& value)
{
    return addString(ATTR_PROXY_STRING, value);
}

long CNotifyAgentPreTunnelTlv::GetProxyString(std::string& value) const
{
    return getString(ATTR_PROXY_STRING, value);
}

long CNotifyAgentPreTunnelTlv::SetDeviceUniqueID(const std::string& value)
{
    return addString(ATTR_DEVICE_UNIQUE_ID, value);
}

long CNotifyAgentPreTunnelTlv::GetDeviceUniqueID(std::string& value) const
{
    return getString(ATTR_DEVICE_UNIQUE_ID, value);
}

long CNotifyAgentPreTunnelTlv::SetPlatformVersion(const std::string& value)
{
    return addString(ATTR_PLATFORM_VERSION, value);
}

long CNotifyAgentPreTunnelTlv::GetPlatformVersion(std::string& value) const
{
    return getString(ATTR_PLATFORM_VERSION, value);
}

long CNotifyAgentPreTunnelTlv::SetDeviceType(const std::string& value)
{
    return addString(ATTR_DEVICE_TYPE, value);
}

long CNotifyAgentPreTunnelTlv::GetDeviceType(std::string& value) const
{
    return getString(ATTR_DEVICE_TYPE, value);
}

long CNotifyAgentPreTunnelTlv::SetDeviceName(const std::string& value)
{
    return addString(ATTR_DEVICE_NAME, value);
}

long CNotifyAgentPreTunnelTlv::GetDeviceName(std::string& value) const
{
    return getString(ATTR_DEVICE_NAME, value);
}

long CNotifyAgentPreTunnelTlv::SetDeviceGlobalUniqueID(const std::string& value)
{
    return addString(ATTR_DEVICE_GLOBAL_UNIQUE_ID, value);
}

long CNotifyAgentPreTunnelTlv::GetDeviceGlobalUniqueID(std::string& value) const
{
    return getString(ATTR_DEVICE_GLOBAL_UNIQUE_ID, value);
}

long CNotifyAgentPreTunnelTlv::SetStrapPublicKey(const std::string& value)
{
    return addString(ATTR_STRAP_PUBLIC_KEY, value);
}

long CNotifyAgentPreTunnelTlv::GetStrapPublicKey(std::string& value) const
{
    return getString(ATTR_STRAP_PUBLIC_KEY, value);
}

long CNotifyAgentPreTunnelTlv::SetStrapDHPublicKey(const std::string& value)
{
    return addString(ATTR_STRAP_DH_PUBLIC_KEY, value);
}

long CNotifyAgentPreTunnelTlv::GetStrapDHPublicKey(std::string& value) const
{
    return getString(ATTR_STRAP_DH_PUBLIC_KEY, value);
}

long CNotifyAgentPreTunnelTlv::SetEncodedSSOToken(const std::string& value)
{
    return addString(ATTR_ENCODED_SSO_TOKEN, value);
}

long CNotifyAgentPreTunnelTlv::GetEncodedSSOToken(std::string& value) const
{
    return getString(ATTR_ENCODED_SSO_TOKEN, value);
}

long CNotifyAgentPreTunnelTlv::SetDecodedSSOToken(const std::string& value)
{
    return addString(ATTR_DECODED_SSO_TOKEN, value);
}

long CNotifyAgentPreTunnelTlv::GetDecodedSSOToken(std::string& value) const
{
    return getString(ATTR_DECODED_SSO_TOKEN, value);
}

long CNotifyAgentPreTunnelTlv::SetUIProcessPID(int value)
{
    return addFixedValue(ATTR_UI_PROCESS_PID, value);
}

long CNotifyAgentPreTunnelTlv::GetUIProcessPID(int& value) const
{
    return getFixedValue(ATTR_UI_PROCESS_PID, value);
}

// The reason is added as given, with no range test here; the cast fixes it as an unsigned 4-byte
// number, matching the enum's underlying type.
long CNotifyAgentPreTunnelTlv::SetConnectStopReason(CONNECT_STOP_REASON value)
{
    return addFixedValue(ATTR_CONNECT_STOP_REASON, static_cast<unsigned int>(value));
}

long CNotifyAgentPreTunnelTlv::GetConnectStopReason(CONNECT_STOP_REASON& value) const
{
    return getFixedEnum(ATTR_CONNECT_STOP_REASON, value);
}

// Sent as a 4-byte value, whereas CKeyExchangeTLV sends the same enum as a basic value, so the two
// encodings cannot be swapped.
long CNotifyAgentPreTunnelTlv::SetVpnTunnelScope(VPN_TUNNEL_SCOPE value)
{
    return addFixedValue(ATTR_VPN_TUNNEL_SCOPE, static_cast<unsigned int>(value));
}

long CNotifyAgentPreTunnelTlv::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& value) const
{
    return getFixedEnum(ATTR_VPN_TUNNEL_SCOPE, value);
}

// The flags of this message take one byte each, so they need the byte-flag calls on both sides,
// not the basic-flag ones.
long CNotifyAgentPreTunnelTlv::SetConnectContinue(bool value)
{
    return addByteFlag(ATTR_CONNECT_CONTINUE, value);
}

long CNotifyAgentPreTunnelTlv::GetConnectContinue(bool& value) const
{
    return getByteFlag(ATTR_CONNECT_CONTINUE, value);
}

long CNotifyAgentPreTunnelTlv::SetDetermineProxy(bool value)
{
    return addByteFlag(ATTR_DETERMINE_PROXY, value);
}

long CNotifyAgentPreTunnelTlv::GetDetermineProxy(bool& value) const
{
    return getByteFlag(ATTR_DETERMINE_PROXY, value);
}

long CNotifyAgentPreTunnelTlv::SetHostRequiresProxyWithAlwaysOn(bool value)
{
    return addByteFlag(ATTR_HOST_REQUIRES_PROXY_WITH_ALWAYS_ON, value);
}

long CNotifyAgentPreTunnelTlv::GetHostRequiresProxyWithAlwaysOn(bool& value) const
{
    return getByteFlag(ATTR_HOST_REQUIRES_PROXY_WITH_ALWAYS_ON, value);
}

long CNotifyAgentPreTunnelTlv::SetHostMightRequireProxyWithAlwaysOn(bool value)
{
    return addByteFlag(ATTR_HOST_MIGHT_REQUIRE_PROXY_WITH_ALWAYS_ON, value);
}

long CNotifyAgentPreTunnelTlv::GetHostMightRequireProxyWithAlwaysOn(bool& value) const
{
    return getByteFlag(ATTR_HOST_MIGHT_REQUIRE_PROXY_WITH_ALWAYS_ON, value);
}

// The map yields its addresses in ascending order, so equal maps give equal text: 0A true and 0B
// false become "0A$true$0B$false$". An address must not contain "$", since the parser would split
// it there. An empty map still adds the attribute, with empty text.
long CNotifyAgentPreTunnelTlv::SetMacAddresses(const std::map<std::string, bool>& addresses)
{
    std::string text;
    for (const auto& entry : addresses) {
        text += entry.first;
        text += entry.second ? "$true$" : "$false$";
    }
    return addString(ATTR_MAC_ADDRESSES, text);
}

long CNotifyAgentPreTunnelTlv::GetMacAddresses(std::map<std::string, bool>& addresses) const
{
    // Cleared before the lookup, so a failure returns an empty map and not the caller's old
    // entries.
    addresses.clear();
    std::string text;
    long rc = getString(ATTR_MAC_ADDRESSES, text);
    if (rc != 0) {
        return rc;
    }

    CTokenParser parser(text);
    // The next token, or the rest of the text once no delimiter is left.
    auto nextToken = [&parser](std::string& token) {
        // The fallback runs only when NextToken fails, and it lets the last flag lack its closing
        // "$": in "0A$true" the address comes from NextToken and "true" from RestOfStr.
        return parser.NextToken(token, "$") || parser.RestOfStr(token);
    };

    std::string address;
    // Each full pass takes two tokens, address then flag. "0A$true$0B$false$" gives 0A with true,
    // then 0B with false, and the loop ends when neither parser call yields a token.
    while (nextToken(address)) {
        if (address.empty()) {
            // Only this one token is skipped; the next one is read as an address.
            continue;
        }
        std::string flag;
        // An address at the end of the text without a flag, or with an empty one, is left out
        // instead of being stored as false.
        if (!nextToken(flag) || flag.empty()) {
            continue;
        }
        // insert keeps the first pair of an address that comes twice.
        addresses.insert(std::make_pair(address, flag == "true"));
    }
    // Dropped entries are not reported: 0 means the attribute was read, and the map may still be
    // empty.
    return 0;
}
