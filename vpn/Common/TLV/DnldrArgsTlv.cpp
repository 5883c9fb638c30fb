/*
 * Builds and reads the message that gives the downloader its session settings, by tying each
 * setting to one attribute number and one CIPCTLV helper. Setters and getters come in pairs over
 * the same attribute, so number and encoding must change on both sides together. The class has no
 * fields of its own; the values live in the base message. A sender constructs an empty message and
 * calls setters, while a receiver constructs from a frame, checks result and then calls getters.
 * Setters and getters pass the helper's code straight back, and nothing here checks that a message
 * is complete.
 */
#include "Common/TLV/DnldrArgsTlv.h"

#include <cstring>

// Stamps the same id and type pair that the receiving constructor compares against; changing one
// without the other makes receivers reject the message.
CDnldrArgsTlv::CDnldrArgsTlv(long& result)
    : CIPCTLV(result, MESSAGE_ID_DOWNLOADER_ARGS, MESSAGE_TYPE_DOWNLOADER)
{}

// The base takes in the frame first and sets result. The id and type can be read only after that,
// so they are checked in the body.
CDnldrArgsTlv::CDnldrArgsTlv(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame)
{
    // Testing result first keeps an earlier failure code from being overwritten. One mismatch is
    // enough to reject: a frame with id 19 and type 1 fails, and so does id 26 with any type but
    // 9.
    if (result == 0 &&
        (getMessageId() != MESSAGE_ID_DOWNLOADER_ARGS || getMessageType() != MESSAGE_TYPE_DOWNLOADER)) {
        // The object still exists after a rejection and the getters do not look at this code, so
        // the caller has to test result before using them.
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

CDnldrArgsTlv::~CDnldrArgsTlv() {}

// Attributes 1 to 12 go through addString rather than addCutString, so the cut at the first NUL is
// not requested for them.
long CDnldrArgsTlv::SetConfigXml(const std::string& value) { return addString(ATTR_CONFIG_XML, value); }

long CDnldrArgsTlv::GetConfigXml(std::string& value) const { return getString(ATTR_CONFIG_XML, value); }

// Stores the text as given. A caller that skips the encryption step would put the token on the
// channel in clear, with no error from here.
long CDnldrArgsTlv::SetSessionToken(const std::string& value) { return addString(ATTR_SESSION_TOKEN, value); }

// Yields the Base64 text, not the token itself; the caller still has to decode and decrypt it.
long CDnldrArgsTlv::GetSessionToken(std::string& value) const { return getString(ATTR_SESSION_TOKEN, value); }

long CDnldrArgsTlv::SetSessionID(const std::string& value) { return addString(ATTR_SESSION_ID, value); }

long CDnldrArgsTlv::GetSessionID(std::string& value) const { return getString(ATTR_SESSION_ID, value); }

long CDnldrArgsTlv::SetGatewayURL(const std::string& value) { return addString(ATTR_GATEWAY_URL, value); }

long CDnldrArgsTlv::GetGatewayURL(std::string& value) const { return getString(ATTR_GATEWAY_URL, value); }

long CDnldrArgsTlv::SetBaseURI(const std::string& value) { return addString(ATTR_BASE_URI, value); }

long CDnldrArgsTlv::GetBaseURI(std::string& value) const { return getString(ATTR_BASE_URI, value); }

long CDnldrArgsTlv::SetServerCertHash(const std::string& value)
{
    return addString(ATTR_SERVER_CERT_HASH, value);
}

long CDnldrArgsTlv::GetServerCertHash(std::string& value) const
{
    return getString(ATTR_SERVER_CERT_HASH, value);
}

long CDnldrArgsTlv::SetClientCertHash(const std::string& value)
{
    return addString(ATTR_CLIENT_CERT_HASH, value);
}

long CDnldrArgsTlv::GetClientCertHash(std::string& value) const
{
    return getString(ATTR_CLIENT_CERT_HASH, value);
}

long CDnldrArgsTlv::SetOptionalModules(const std::string& value)
{
    return addString(ATTR_OPTIONAL_MODULES, value);
}

long CDnldrArgsTlv::GetOptionalModules(std::string& value) const
{
    return getString(ATTR_OPTIONAL_MODULES, value);
}

long CDnldrArgsTlv::SetProfileURI(const std::string& value) { return addString(ATTR_PROFILE_URI, value); }

long CDnldrArgsTlv::GetProfileURI(std::string& value) const { return getString(ATTR_PROFILE_URI, value); }

long CDnldrArgsTlv::SetProfileHash(const std::string& value) { return addString(ATTR_PROFILE_HASH, value); }

long CDnldrArgsTlv::GetProfileHash(std::string& value) const { return getString(ATTR_PROFILE_HASH, value); }

long CDnldrArgsTlv::SetL10nURI(const std::string& value) { return addString(ATTR_L10N_URI, value); }

long CDnldrArgsTlv::GetL10nURI(std::string& value) const { return getString(ATTR_L10N_URI, value); }

long CDnldrArgsTlv::SetCfgCookie(const std::string& value) { return addString(ATTR_CFG_COOKIE, value); }

long CDnldrArgsTlv::GetCfgCookie(std::string& value) const { return getString(ATTR_CFG_COOKIE, value); }

// With the cut, a 9-byte value made of "host", a NUL and "junk" goes out as "host". Success
// therefore does not prove that the whole text was sent.
long CDnldrArgsTlv::SetProxyString(const std::string& value)
{
    return addCutString(ATTR_PROXY_STRING, value);
}

long CDnldrArgsTlv::GetProxyString(std::string& value) const { return getString(ATTR_PROXY_STRING, value); }

long CDnldrArgsTlv::SetProxyHost(const std::string& value) { return addCutString(ATTR_PROXY_HOST, value); }

long CDnldrArgsTlv::GetProxyHost(std::string& value) const { return getString(ATTR_PROXY_HOST, value); }

// The port travels as text, and no numeric or range check is made here.
long CDnldrArgsTlv::SetProxyPort(const std::string& value) { return addCutString(ATTR_PROXY_PORT, value); }

long CDnldrArgsTlv::GetProxyPort(std::string& value) const { return getString(ATTR_PROXY_PORT, value); }

long CDnldrArgsTlv::SetProxyRealm(const std::string& value) { return addCutString(ATTR_PROXY_REALM, value); }

long CDnldrArgsTlv::GetProxyRealm(std::string& value) const { return getString(ATTR_PROXY_REALM, value); }

long CDnldrArgsTlv::SetProxyMessage(const std::string& value)
{
    return addCutString(ATTR_PROXY_MESSAGE, value);
}

long CDnldrArgsTlv::GetProxyMessage(std::string& value) const { return getString(ATTR_PROXY_MESSAGE, value); }

// Base64 text contains no NUL, so the cut leaves it whole. Raw encrypted bytes could be shortened
// at a zero byte.
long CDnldrArgsTlv::SetProxyUser(const std::string& value) { return addCutString(ATTR_PROXY_USER, value); }

long CDnldrArgsTlv::GetProxyUser(std::string& value) const { return getString(ATTR_PROXY_USER, value); }

long CDnldrArgsTlv::SetProxyPassword(const std::string& value)
{
    return addCutString(ATTR_PROXY_PASSWORD, value);
}

long CDnldrArgsTlv::GetProxyPassword(std::string& value) const
{
    return getString(ATTR_PROXY_PASSWORD, value);
}

long CDnldrArgsTlv::SetProxyAuthority(const std::string& value)
{
    return addCutString(ATTR_PROXY_AUTHORITY, value);
}

long CDnldrArgsTlv::GetProxyAuthority(std::string& value) const
{
    return getString(ATTR_PROXY_AUTHORITY, value);
}

long CDnldrArgsTlv::SetGatewayPrimaryIPAddress(const std::string& value)
{
    return addCutString(ATTR_GATEWAY_PRIMARY_IP_ADDRESS, value);
}

long CDnldrArgsTlv::GetGatewayPrimaryIPAddress(std::string& value) const
{
    return getString(ATTR_GATEWAY_PRIMARY_IP_ADDRESS, value);
}

long CDnldrArgsTlv::SetGatewaySecondaryIPAddress(const std::string& value)
{
    return addCutString(ATTR_GATEWAY_SECONDARY_IP_ADDRESS, value);
}

long CDnldrArgsTlv::GetGatewaySecondaryIPAddress(std::string& value) const
{
    return getString(ATTR_GATEWAY_SECONDARY_IP_ADDRESS, value);
}

long CDnldrArgsTlv::SetSGFriendlyHostName(const std::string& value)
{
    return addCutString(ATTR_SG_FRIENDLY_HOST_NAME, value);
}

long CDnldrArgsTlv::GetSGFriendlyHostName(std::string& value) const
{
    return getString(ATTR_SG_FRIENDLY_HOST_NAME, value);
}

long CDnldrArgsTlv::SetExternalSSOLogoutUrl(const std::string& value)
{
    return addCutString(ATTR_EXTERNAL_SSO_LOGOUT_URL, value);
}

long CDnldrArgsTlv::GetExternalSSOLogoutUrl(std::string& value) const
{
    return getString(ATTR_EXTERNAL_SSO_LOGOUT_URL, value);
}

// The cast fixes the type handed to the helper, so the wire size does not depend on how the enum
// is declared. SSL, for example, goes out as the number 1.
long CDnldrArgsTlv::SetConnectionType(ConnectProtocolType value)
{
    return addFixedValue(ATTR_CONNECTION_TYPE, static_cast<unsigned int>(value));
}

long CDnldrArgsTlv::GetConnectionType(ConnectProtocolType& value) const
{
    return getFixedEnum(ATTR_CONNECTION_TYPE, value);
}

long CDnldrArgsTlv::SetTunnelState(STATE value)
{
    return addFixedValue(ATTR_TUNNEL_STATE, static_cast<unsigned int>(value));
}

long CDnldrArgsTlv::GetTunnelState(STATE& value) const { return getFixedEnum(ATTR_TUNNEL_STATE, value); }

long CDnldrArgsTlv::SetOperatingMode(DnldrOperatingMode value)
{
    return addFixedValue(ATTR_OPERATING_MODE, static_cast<unsigned int>(value));
}

// Zero is a real mode, aggregate authentication, so a failed read has to be recognised by the
// return code and not by a zero in value.
long CDnldrArgsTlv::GetOperatingMode(DnldrOperatingMode& value) const
{
    return getFixedEnum(ATTR_OPERATING_MODE, value);
}

long CDnldrArgsTlv::SetDetermineProxy(const bool& determine)
{
    return addBasicFlag(ATTR_DETERMINE_PROXY, determine);
}

// The output starts from false, so false alone does not show that the sender set the flag.
long CDnldrArgsTlv::GetDetermineProxy(bool& determine) const
{
    return getBasicFlag(ATTR_DETERMINE_PROXY, determine);
}

// Sent as a basic value, unlike the 4-byte enums above, so the getter has to use the matching
// basic read. Zero means Basic here, not "no proxy type".
long CDnldrArgsTlv::SetProxyType(const unsigned short& type) { return addBasicValue(ATTR_PROXY_TYPE, type); }

long CDnldrArgsTlv::GetProxyType(unsigned short& type) const { return getBasicValue(ATTR_PROXY_TYPE, type); }

long CDnldrArgsTlv::SetUsingSmartcard(bool usingSmartcard)
{
    return addBasicFlag(ATTR_USING_SMARTCARD, usingSmartcard);
}

long CDnldrArgsTlv::GetUsingSmartcard(bool& usingSmartcard) const
{
    return getBasicFlag(ATTR_USING_SMARTCARD, usingSmartcard);
}

// Nests the whole certificate block as one attribute value. For a session without a certificate,
// the no-data code leaves the message as it was, so a caller can go on with the other attributes.
long CDnldrArgsTlv::SetCertificateInfo(const CCertificateInfoTlv& info)
{
    return addCertificateInfoBlock(ATTR_CERTIFICATE_INFO, info);
}

// Differs from SetCertificateInfo only in the attribute number. A mix-up would still decode, but
// as the wrong certificate.
long CDnldrArgsTlv::SetAggAuthCertificateInfo(const CCertificateInfoTlv& info)
{
    return addCertificateInfoBlock(ATTR_AGG_AUTH_CERTIFICATE_INFO, info);
}

// Pass a fresh info object for each call: an empty value leaves it untouched, so a reused one
// could still show the other certificate's data.
long CDnldrArgsTlv::GetCertificateInfo(CCertificateInfoTlv& info) const
{
    return getCertificateInfoBlock(ATTR_CERTIFICATE_INFO, info);
}

long CDnldrArgsTlv::GetAggAuthCertificateInfo(CCertificateInfoTlv& info) const
{
    return getCertificateInfoBlock(ATTR_AGG_AUTH_CERTIFICATE_INFO, info);
}

// Tests presence only and decodes nothing, so true does not promise that GetCertificateInfo will
// succeed.
bool CDnldrArgsTlv::HasCertificateInfo() const { return HasAttribute(ATTR_CERTIFICATE_INFO); }

bool CDnldrArgsTlv::HasAggAuthCertificateInfo() const { return HasAttribute(ATTR_AGG_AUTH_CERTIFICATE_INFO); }
