/*
 * Carries the data of a connection exchange between processes as one typed message, each item
 * under its own attribute. A sender constructs the message, new or as the answer to a request, and
 * calls setters; a receiver constructs it from a frame and calls getters. Setters and getters are
 * thin wrappers that choose an attribute and a base helper for the value's kind: text, 16-bit
 * number, fixed-size value, byte flag or raw bytes. Both ends must agree on that choice. Helper
 * codes go back to the caller unmapped, so result and each return value need checking.
 */
#include "Common/TLV/ConnectIfcDataTLV.h"

#include <cstring>

#include "Common/Logging/AppLog.h"

// SetConnectMessageResult hands a long to addFixedValue. Where long has 4 bytes the attribute
// would have another size, so such a build is stopped here.
static_assert(sizeof(long) == 8, "the exchange result travels as 8 bytes");

// Starts a new message; pResponseCB goes to the base, which is where a reply is tied to its
// receiver. Id and type are fixed here, so they match what the receiving constructor accepts.
CConnectIfcDataTLV::CConnectIfcDataTLV(long& result, IIpcResponseCB* pResponseCB,
                                       DataCryptFactory pfCreateDataCrypt)
    : CIPCTLV(result, MESSAGE_ID_CONNECT_DATA, MESSAGE_TYPE_TUNNEL_START, pResponseCB, pfCreateDataCrypt)
{}

// Builds the answer to a received request, using the request's response information in place of a
// callback. It carries the same id and type as a new message, so those two do not tell an answer
// from a request.
CConnectIfcDataTLV::CConnectIfcDataTLV(long& result, const CIpcResponseInfo& request,
                                       DataCryptFactory pfCreateDataCrypt)
    : CIPCTLV(result, MESSAGE_ID_CONNECT_DATA, MESSAGE_TYPE_TUNNEL_START, request, pfCreateDataCrypt)
{}

CConnectIfcDataTLV::CConnectIfcDataTLV(long& result, const CIpcMessage& frame,
                                       DataCryptFactory pfCreateDataCrypt)
    : CIPCTLV(result, frame, pfCreateDataCrypt)
{
    // Id and type are compared only after the base has parsed the frame, so an earlier error in
    // result is kept and not overwritten by TLV_ERROR_BAD_PARAMETER.
    if (result == 0 &&
        (getMessageId() != MESSAGE_ID_CONNECT_DATA || getMessageType() != MESSAGE_TYPE_TUNNEL_START)) {
        // The object exists even when the frame is refused, and its getters can still be called.
        // Only result tells the caller that the message is of another kind.
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CConnectIfcDataTLV::~CConnectIfcDataTLV() {}

// The text setters follow this pattern: addString under one attribute, with its code returned as
// it is. The matching getter must name the same attribute, since a mismatch compiles and shows up
// only at run time.
long CConnectIfcDataTLV::SetLastConnectError(const std::string& value)
{
    return addString(ATTR_LAST_CONNECT_ERROR, value);
}

long CConnectIfcDataTLV::GetLastConnectError(std::string& value) const
{
    return getString(ATTR_LAST_CONNECT_ERROR, value);
}

long CConnectIfcDataTLV::SetConfigCookie(const std::string& value)
{
    return addString(ATTR_CONFIG_COOKIE, value);
}

long CConnectIfcDataTLV::GetConfigCookie(std::string& value) const
{
    return getString(ATTR_CONFIG_COOKIE, value);
}

// A separate attribute from the configuration cookie; setting one does not supply the other.
long CConnectIfcDataTLV::SetAuthCookie(const std::string& value)
{
    return addString(ATTR_AUTH_COOKIE, value);
}

long CConnectIfcDataTLV::GetAuthCookie(std::string& value) const
{
    return getString(ATTR_AUTH_COOKIE, value);
}

long CConnectIfcDataTLV::SetResponseString(const std::string& value)
{
    return addString(ATTR_RESPONSE_STRING, value);
}

long CConnectIfcDataTLV::GetResponseString(std::string& value) const
{
    return getString(ATTR_RESPONSE_STRING, value);
}

long CConnectIfcDataTLV::SetCertMatchPattern(const std::string& value)
{
    return addString(ATTR_CERT_MATCH_PATTERN, value);
}

long CConnectIfcDataTLV::GetCertMatchPattern(std::string& value) const
{
    return getString(ATTR_CERT_MATCH_PATTERN, value);
}

long CConnectIfcDataTLV::SetEnrollmentCAHref(const std::string& value)
{
    return addString(ATTR_ENROLLMENT_CA_HREF, value);
}

long CConnectIfcDataTLV::GetEnrollmentCAHref(std::string& value) const
{
    return getString(ATTR_ENROLLMENT_CA_HREF, value);
}

// Server and client thumbprints are both plain strings, so the compiler cannot catch them being
// swapped; only the attribute tells them apart.
long CConnectIfcDataTLV::SetServerCertThumbprint(const std::string& value)
{
    return addString(ATTR_SERVER_CERT_THUMBPRINT, value);
}

long CConnectIfcDataTLV::GetServerCertThumbprint(std::string& value) const
{
    return getString(ATTR_SERVER_CERT_THUMBPRINT, value);
}

long CConnectIfcDataTLV::SetClientCertThumbprint(const std::string& value)
{
    return addString(ATTR_CLIENT_CERT_THUMBPRINT, value);
}

long CConnectIfcDataTLV::GetClientCertThumbprint(std::string& value) const
{
    return getString(ATTR_CLIENT_CERT_THUMBPRINT, value);
}

long CConnectIfcDataTLV::SetProxyHost(const std::string& value) { return addString(ATTR_PROXY_HOST, value); }

long CConnectIfcDataTLV::GetProxyHost(std::string& value) const { return getString(ATTR_PROXY_HOST, value); }

// The port travels as text, not as a number: a caller passes "8080", and a reader has to convert
// and range-check it itself.
long CConnectIfcDataTLV::SetProxyPort(const std::string& value) { return addString(ATTR_PROXY_PORT, value); }

long CConnectIfcDataTLV::GetProxyPort(std::string& value) const { return getString(ATTR_PROXY_PORT, value); }

long CConnectIfcDataTLV::SetProxyRealm(const std::string& value)
{
    return addString(ATTR_PROXY_REALM, value);
}

long CConnectIfcDataTLV::GetProxyRealm(std::string& value) const
{
    return getString(ATTR_PROXY_REALM, value);
}

long CConnectIfcDataTLV::SetProxyMessage(const std::string& value)
{
    return addString(ATTR_PROXY_MESSAGE, value);
}

long CConnectIfcDataTLV::GetProxyMessage(std::string& value) const
{
    return getString(ATTR_PROXY_MESSAGE, value);
}

long CConnectIfcDataTLV::SetPeerUrl(const std::string& value) { return addString(ATTR_PEER_URL, value); }

long CConnectIfcDataTLV::GetPeerUrl(std::string& value) const { return getString(ATTR_PEER_URL, value); }

// Kept apart from SetPeerUrl. Neither setter copies its value to the other, so a sender that needs
// both URLs in the message must call both.
long CConnectIfcDataTLV::SetOrigPeerUrl(const std::string& value)
{
    return addString(ATTR_ORIG_PEER_URL, value);
}

long CConnectIfcDataTLV::GetOrigPeerUrl(std::string& value) const
{
    return getString(ATTR_ORIG_PEER_URL, value);
}

long CConnectIfcDataTLV::SetDestFilePath(const std::string& value)
{
    return addString(ATTR_DEST_FILE_PATH, value);
}

long CConnectIfcDataTLV::GetDestFilePath(std::string& value) const
{
    return getString(ATTR_DEST_FILE_PATH, value);
}

// Token and ticket are two attributes with separate setters, and neither is checked here for
// presence or form. The stub and start URLs are likewise set one by one.
long CConnectIfcDataTLV::SetRVDToken(const std::string& value) { return addString(ATTR_RVD_TOKEN, value); }

long CConnectIfcDataTLV::GetRVDToken(std::string& value) const { return getString(ATTR_RVD_TOKEN, value); }

long CConnectIfcDataTLV::SetRVDTicket(const std::string& value) { return addString(ATTR_RVD_TICKET, value); }

long CConnectIfcDataTLV::GetRVDTicket(std::string& value) const { return getString(ATTR_RVD_TICKET, value); }

long CConnectIfcDataTLV::SetRVDStubUrl(const std::string& value)
{
    return addString(ATTR_RVD_STUB_URL, value);
}

long CConnectIfcDataTLV::GetRVDStubUrl(std::string& value) const
{
    return getString(ATTR_RVD_STUB_URL, value);
}

long CConnectIfcDataTLV::SetRVDStartUrl(const std::string& value)
{
    return addString(ATTR_RVD_START_URL, value);
}

long CConnectIfcDataTLV::GetRVDStartUrl(std::string& value) const
{
    return getString(ATTR_RVD_START_URL, value);
}

long CConnectIfcDataTLV::SetGroupURLCookie(const std::string& value)
{
    return addString(ATTR_GROUP_URL_COOKIE, value);
}

long CConnectIfcDataTLV::GetGroupURLCookie(std::string& value) const
{
    return getString(ATTR_GROUP_URL_COOKIE, value);
}

long CConnectIfcDataTLV::SetIKEIdentity(const std::string& value)
{
    return addString(ATTR_IKE_IDENTITY, value);
}

long CConnectIfcDataTLV::GetIKEIdentity(std::string& value) const
{
    return getString(ATTR_IKE_IDENTITY, value);
}

long CConnectIfcDataTLV::SetAggAuthRequest(const std::string& value)
{
    return addString(ATTR_AGG_AUTH_REQUEST, value);
}

long CConnectIfcDataTLV::GetAggAuthRequest(std::string& value) const
{
    return getString(ATTR_AGG_AUTH_REQUEST, value);
}

// Despite its name this is a text attribute. It must be read with getString, not with getByteFlag
// as the bool items further down are.
long CConnectIfcDataTLV::SetAggAuthFlag(const std::string& value)
{
    return addString(ATTR_AGG_AUTH_FLAG, value);
}

long CConnectIfcDataTLV::GetAggAuthFlag(std::string& value) const
{
    return getString(ATTR_AGG_AUTH_FLAG, value);
}

long CConnectIfcDataTLV::SetProxyString(const std::string& value)
{
    return addString(ATTR_PROXY_STRING, value);
}

long CConnectIfcDataTLV::GetProxyString(std::string& value) const
{
    return getString(ATTR_PROXY_STRING, value);
}

// Takes the address as text and does not parse it, so a malformed one is noticed only by whoever
// uses it. SetUsePeerPrimaryIPAddress is a separate flag that this call does not set.
long CConnectIfcDataTLV::SetPeerPrimaryIPAddress(const std::string& value)
{
    return addString(ATTR_PEER_PRIMARY_IP_ADDRESS, value);
}

long CConnectIfcDataTLV::GetPeerPrimaryIPAddress(std::string& value) const
{
    return getString(ATTR_PEER_PRIMARY_IP_ADDRESS, value);
}

long CConnectIfcDataTLV::SetPeerSecondaryIPAddress(const std::string& value)
{
    return addString(ATTR_PEER_SECONDARY_IP_ADDRESS, value);
}

long CConnectIfcDataTLV::GetPeerSecondaryIPAddress(std::string& value) const
{
    return getString(ATTR_PEER_SECONDARY_IP_ADDRESS, value);
}

// Names and values form two separate repeated attributes, and only their order links them. Add a
// value for each name, an empty one if need be: with names "user", "pin" and the single value
// "1234" meant for "pin", a reader going by position would pair it with "user".
long CConnectIfcDataTLV::AddCredentialsName(const std::string& name)
{
    return addString(ATTR_CREDENTIALS_NAME, name);
}

// occurrence selects one of the repeated names. Use the same number with GetCredentialsValue to
// get the value that belongs to it.
long CConnectIfcDataTLV::GetCredentialsName(std::string& name, unsigned int occurrence) const
{
    return getString(ATTR_CREDENTIALS_NAME, name, occurrence);
}

// Does not touch the count; the sender states that through SetCredentialsCount.
long CConnectIfcDataTLV::AddCredentialsValue(const std::string& value)
{
    return addString(ATTR_CREDENTIALS_VALUE, value);
}

long CConnectIfcDataTLV::GetCredentialsValue(std::string& value, unsigned int occurrence) const
{
    return getString(ATTR_CREDENTIALS_VALUE, value, occurrence);
}

// Writes two attributes in one call. If the second add fails, the first key stays in the message,
// so after an error the message should be dropped rather than sent or filled again.
long CConnectIfcDataTLV::SetStrapPubKey(const std::string& pubKey, const std::string& dhPubKey)
{
    long rc = addString(ATTR_STRAP_PUB_KEY, pubKey);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPCTLV::addStringValue", rc);
        return rc;
    }
    rc = addString(ATTR_STRAP_DH_PUB_KEY, dhPubKey);
    if (rc != 0) {
        // The extra text tells this log entry from the one above, which names the same call. The
        // code then falls through to the common return.
        APPLOG_RETURN_CODE_MSG('E', "CIPCTLV::addStringValue", rc, "DH_KEY");
    }
    return rc;
}

long CConnectIfcDataTLV::GetStrapPubKey(std::string& pubKey) const
{
    return getString(ATTR_STRAP_PUB_KEY, pubKey);
}

// The two keys are set together but read separately, so a reader needing both must check both
// return codes.
long CConnectIfcDataTLV::GetStrapDHPubKey(std::string& dhPubKey) const
{
    return getString(ATTR_STRAP_DH_PUB_KEY, dhPubKey);
}

// Uses addCutString where the other text setters use addString. Keep the difference when tidying
// these methods, as the two helpers are not the same.
long CConnectIfcDataTLV::SetSGFriendlyHostName(const std::string& name)
{
    return addCutString(ATTR_SG_FRIENDLY_HOST_NAME, name);
}

long CConnectIfcDataTLV::GetSGFriendlyHostName(std::string& name) const
{
    return getString(ATTR_SG_FRIENDLY_HOST_NAME, name);
}

// Items of this kind are 16-bit numbers and go through the basic-value helpers. Moving one to
// addFixedValue would change how it is written, and a peer using getBasicValue might no longer
// read it.
long CConnectIfcDataTLV::SetConnectMessageType(unsigned short value)
{
    return addBasicValue(ATTR_CONNECT_MESSAGE_TYPE, static_cast<unsigned short>(value));
}

long CConnectIfcDataTLV::GetConnectMessageType(unsigned short& value) const
{
    return getBasicValue(ATTR_CONNECT_MESSAGE_TYPE, value);
}

long CConnectIfcDataTLV::SetResponseType(unsigned short value)
{
    return addBasicValue(ATTR_RESPONSE_TYPE, static_cast<unsigned short>(value));
}

long CConnectIfcDataTLV::GetResponseType(unsigned short& value) const
{
    return getBasicValue(ATTR_RESPONSE_TYPE, value);
}

long CConnectIfcDataTLV::SetOpCode(unsigned short value)
{
    return addBasicValue(ATTR_OP_CODE, static_cast<unsigned short>(value));
}

long CConnectIfcDataTLV::GetOpCode(unsigned short& value) const { return getBasicValue(ATTR_OP_CODE, value); }

long CConnectIfcDataTLV::SetProxyType(unsigned short value)
{
    return addBasicValue(ATTR_PROXY_TYPE, static_cast<unsigned short>(value));
}

long CConnectIfcDataTLV::GetProxyType(unsigned short& value) const
{
    return getBasicValue(ATTR_PROXY_TYPE, value);
}

// The count is whatever the caller passes; it is not derived from the names or values added. A
// reader should still check the return code of each GetCredentialsName and GetCredentialsValue
// instead of trusting the count alone.
long CConnectIfcDataTLV::SetCredentialsCount(unsigned short value)
{
    return addBasicValue(ATTR_CREDENTIALS_COUNT, static_cast<unsigned short>(value));
}

long CConnectIfcDataTLV::GetCredentialsCount(unsigned short& value) const
{
    return getBasicValue(ATTR_CREDENTIALS_COUNT, value);
}

long CConnectIfcDataTLV::SetContentType(unsigned short value)
{
    return addBasicValue(ATTR_CONTENT_TYPE, static_cast<unsigned short>(value));
}

long CConnectIfcDataTLV::GetContentType(unsigned short& value) const
{
    return getBasicValue(ATTR_CONTENT_TYPE, value);
}

// The enumeration is narrowed to 16 bits, as for the other enumerations below, so enumerators must
// stay within 0 to 65535. A value of 65537 would be sent as 1.
long CConnectIfcDataTLV::SetProtocolType(ConnectProtocolType value)
{
    return addBasicValue(ATTR_PROTOCOL_TYPE, static_cast<unsigned short>(value));
}

// Reads through getBasicEnum, the counterpart of the cast in the setter. Whether a number received
// from the peer is a known enumerator is not checked in this method, so callers need a default
// case.
long CConnectIfcDataTLV::GetProtocolType(ConnectProtocolType& value) const
{
    return getBasicEnum(ATTR_PROTOCOL_TYPE, value);
}

long CConnectIfcDataTLV::SetIKEAuthMethod(USER_AUTH_METHOD value)
{
    return addBasicValue(ATTR_IKE_AUTH_METHOD, static_cast<unsigned short>(value));
}

long CConnectIfcDataTLV::GetIKEAuthMethod(USER_AUTH_METHOD& value) const
{
    return getBasicEnum(ATTR_IKE_AUTH_METHOD, value);
}

long CConnectIfcDataTLV::SetProtocolVersion(ProtocolVersion value)
{
    return addBasicValue(ATTR_PROTOCOL_VERSION, static_cast<unsigned short>(value));
}

long CConnectIfcDataTLV::GetProtocolVersion(ProtocolVersion& value) const
{
    return getBasicEnum(ATTR_PROTOCOL_VERSION, value);
}

long CConnectIfcDataTLV::SetVpnTunnelScope(VPN_TUNNEL_SCOPE value)
{
    return addBasicValue(ATTR_VPN_TUNNEL_SCOPE, static_cast<unsigned short>(value));
}

long CConnectIfcDataTLV::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& value) const
{
    return getBasicEnum(ATTR_VPN_TUNNEL_SCOPE, value);
}

// Carries a full long, negative codes included. This is a result reported inside the message and
// is unrelated to the code this setter returns, which only says whether the attribute was added.
long CConnectIfcDataTLV::SetConnectMessageResult(long value)
{
    return addFixedValue(ATTR_CONNECT_MESSAGE_RESULT, value);
}

// Two results must be kept apart: the return code tells whether the attribute could be read, and
// value holds what the peer reported. Look at value only when the return code is 0.
long CConnectIfcDataTLV::GetConnectMessageResult(long& value) const
{
    return getFixedValue(ATTR_CONNECT_MESSAGE_RESULT, value);
}

long CConnectIfcDataTLV::SetPID(int value) { return addFixedValue(ATTR_PID, value); }

long CConnectIfcDataTLV::GetPID(int& value) const { return getFixedValue(ATTR_PID, value); }

// An int sent as a fixed-size value, though it reads like a yes or no. Changing it to bool would
// alter the attribute's form and must be done at both ends at once; the same goes for the int
// items that follow.
long CConnectIfcDataTLV::SetRVDTokenVerified(int value)
{
    return addFixedValue(ATTR_RVD_TOKEN_VERIFIED, value);
}

long CConnectIfcDataTLV::GetRVDTokenVerified(int& value) const
{
    return getFixedValue(ATTR_RVD_TOKEN_VERIFIED, value);
}

long CConnectIfcDataTLV::SetProcessedRVDData(int value)
{
    return addFixedValue(ATTR_PROCESSED_RVD_DATA, value);
}

long CConnectIfcDataTLV::GetProcessedRVDData(int& value) const
{
    return getFixedValue(ATTR_PROCESSED_RVD_DATA, value);
}

long CConnectIfcDataTLV::SetRVDEventFired(int value) { return addFixedValue(ATTR_RVD_EVENT_FIRED, value); }

long CConnectIfcDataTLV::GetRVDEventFired(int& value) const
{
    return getFixedValue(ATTR_RVD_EVENT_FIRED, value);
}

long CConnectIfcDataTLV::SetVerifyRVDTokenOnly(int value)
{
    return addFixedValue(ATTR_VERIFY_RVD_TOKEN_ONLY, value);
}

long CConnectIfcDataTLV::GetVerifyRVDTokenOnly(int& value) const
{
    return getFixedValue(ATTR_VERIFY_RVD_TOKEN_ONLY, value);
}

// Unsigned here and in the getter. The thumbprint set by SetClientCertThumbprint does not imply a
// store, so a sender that knows the store has to set this as well.
long CConnectIfcDataTLV::SetClientCertStoreType(unsigned int value)
{
    return addFixedValue(ATTR_CLIENT_CERT_STORE_TYPE, value);
}

long CConnectIfcDataTLV::GetClientCertStoreType(unsigned int& value) const
{
    return getFixedValue(ATTR_CLIENT_CERT_STORE_TYPE, value);
}

// The bool items use the byte-flag helpers, unlike the int items above. An absent flag and a false
// one differ only in the getter's return code.
long CConnectIfcDataTLV::SetIsSBL(bool value) { return addByteFlag(ATTR_IS_SBL, value); }

long CConnectIfcDataTLV::GetIsSBL(bool& value) const { return getByteFlag(ATTR_IS_SBL, value); }

long CConnectIfcDataTLV::SetClientAuthCertNeeded(bool value)
{
    return addByteFlag(ATTR_CLIENT_AUTH_CERT_NEEDED, value);
}

long CConnectIfcDataTLV::GetClientAuthCertNeeded(bool& value) const
{
    return getByteFlag(ATTR_CLIENT_AUTH_CERT_NEEDED, value);
}

// Only states the choice; the address itself comes from SetPeerPrimaryIPAddress. Setting the flag
// true without an address is not refused here.
long CConnectIfcDataTLV::SetUsePeerPrimaryIPAddress(bool value)
{
    return addByteFlag(ATTR_USE_PEER_PRIMARY_IP_ADDRESS, value);
}

long CConnectIfcDataTLV::GetUsePeerPrimaryIPAddress(bool& value) const
{
    return getByteFlag(ATTR_USE_PEER_PRIMARY_IP_ADDRESS, value);
}

// The length is explicit, so the data may contain zero bytes. Being an unsigned short it cannot
// exceed 65535, and a larger number is cut at the call: 65536 arrives as 0. Callers must check the
// size before calling.
long CConnectIfcDataTLV::SetProxyEnPrincipal(unsigned short length, const unsigned char* data)
{
    return addBytes(ATTR_PROXY_EN_PRINCIPAL, data, length);
}

// Length comes first here but second in getBytes, so keep the swap when copying this method. It is
// passed by reference and may be changed by the call; set it again before reusing the variable for
// another buffer.
long CConnectIfcDataTLV::GetProxyEnPrincipal(unsigned int& length, unsigned char* buffer) const
{
    return getBytes(ATTR_PROXY_EN_PRINCIPAL, buffer, length);
}

long CConnectIfcDataTLV::SetProxyEnPassword(unsigned short length, const unsigned char* data)
{
    return addBytes(ATTR_PROXY_EN_PASSWORD, data, length);
}

long CConnectIfcDataTLV::GetProxyEnPassword(unsigned int& length, unsigned char* buffer) const
{
    return getBytes(ATTR_PROXY_EN_PASSWORD, buffer, length);
}

long CConnectIfcDataTLV::SetProxyEnAuthority(unsigned short length, const unsigned char* data)
{
    return addBytes(ATTR_PROXY_EN_AUTHORITY, data, length);
}

long CConnectIfcDataTLV::GetProxyEnAuthority(unsigned int& length, unsigned char* buffer) const
{
    return getBytes(ATTR_PROXY_EN_AUTHORITY, buffer, length);
}

// Takes one block of at most 65535 bytes and does not split a larger one. The content is passed on
// without being interpreted, so sender and receiver must agree on its form by other means.
long CConnectIfcDataTLV::SetDataBlobBuffer(unsigned short length, const unsigned char* data)
{
    return addBytes(ATTR_DATA_BLOB_BUFFER, data, length);
}

long CConnectIfcDataTLV::GetDataBlobBuffer(unsigned int& length, unsigned char* buffer) const
{
    return getBytes(ATTR_DATA_BLOB_BUFFER, buffer, length);
}
