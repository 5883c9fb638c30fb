#pragma once
// Everything the downloader needs about the current session (id 26, type 9,
// API to agent, no reply routing). When the agent relays the downloader's
// request (ids 25 or 38) the connection manager answers with one of these,
// built from the connection record, the configuration cookie, the proxy
// settings and the client certificates.
//
// The message itself is not encrypted. The session secrets in it are, value
// by value: the session token (2), the session id (3) and the proxy user,
// password and authority (24-26) each carry the Base64 text of the value's
// encryption under the IPC session key (the value with its NUL, as an
// ObfuscatedData record). The sender encrypts them before the setter; the
// agent side decodes and decrypts after the getter. Every other attribute
// is in clear.
//
// attr 1-12   string                 configuration document, session token,
//                                    session id, gateway URL, base URI, server
//                                    and client certificate hashes, optional
//                                    modules, profile URI and hash,
//                                    localisation URI, configuration cookie
// attr 13     4 bytes                ConnectProtocolType (1 SSL, 2 IPsec)
// attr 14     4 bytes                STATE, the agent's tunnel state
// attr 15     4 bytes                DnldrOperatingMode
// attr 17     basic value, flag      the downloader determines the proxy itself
// attr 18-21  string, cut at NUL     proxy description, host, port, realm
// attr 22     basic value            proxy type: 0 Basic, 1 NTLM
// attr 23-26  string, cut at NUL     proxy prompt, user, password, authority
// attr 27     basic value, flag      the client certificate is on a smart card
// attr 28-29  string, cut at NUL     gateway primary and secondary addresses
// attr 30     certificate-info block the client certificate
// attr 31     certificate-info block the aggregate-authentication certificate
// attr 32-33  string, cut at NUL     gateway display name, external SSO logout URL
// (attribute 16 is not used)
//
// "Cut at NUL": the setter sends the text only up to its first NUL byte.

#include <string>

#include "Common/TLV/CertificateInfoTlv.h"
#include "Common/TLV/IPCTLV.h"
#include "Common/TLV/StateTlv.h"
#include "Common/Utility/ProtocolTranslator.h"

// How the downloader is to use the session it is given: 0 for a session of
// aggregate authentication, 1 for one taken from the connection record.
enum DnldrOperatingMode : unsigned int
{
    DNLDR_OPERATING_MODE_AGGREGATE_AUTH = 0,
    DNLDR_OPERATING_MODE_SESSION = 1
};

class CDnldrArgsTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_CONFIG_XML = 1,
        ATTR_SESSION_TOKEN = 2,
        ATTR_SESSION_ID = 3,
        ATTR_GATEWAY_URL = 4,
        ATTR_BASE_URI = 5,
        ATTR_SERVER_CERT_HASH = 6,
        ATTR_CLIENT_CERT_HASH = 7,
        ATTR_OPTIONAL_MODULES = 8,
        ATTR_PROFILE_URI = 9,
        ATTR_PROFILE_HASH = 10,
        ATTR_L10N_URI = 11,
        ATTR_CFG_COOKIE = 12,
        ATTR_CONNECTION_TYPE = 13,
        ATTR_TUNNEL_STATE = 14,
        ATTR_OPERATING_MODE = 15,
        ATTR_DETERMINE_PROXY = 17,
        ATTR_PROXY_STRING = 18,
        ATTR_PROXY_HOST = 19,
        ATTR_PROXY_PORT = 20,
        ATTR_PROXY_REALM = 21,
        ATTR_PROXY_TYPE = 22,
        ATTR_PROXY_MESSAGE = 23,
        ATTR_PROXY_USER = 24,
        ATTR_PROXY_PASSWORD = 25,
        ATTR_PROXY_AUTHORITY = 26,
        ATTR_USING_SMARTCARD = 27,
        ATTR_GATEWAY_PRIMARY_IP_ADDRESS = 28,
        ATTR_GATEWAY_SECONDARY_IP_ADDRESS = 29,
        ATTR_CERTIFICATE_INFO = 30,
        ATTR_AGG_AUTH_CERTIFICATE_INFO = 31,
        ATTR_SG_FRIENDLY_HOST_NAME = 32,
        ATTR_EXTERNAL_SSO_LOGOUT_URL = 33
    };

    // A message to send, without reply routing.
    explicit CDnldrArgsTlv(long& result);
    // Accepted: id 26, type 9.
    CDnldrArgsTlv(long& result, const CIpcMessage& frame);
    ~CDnldrArgsTlv() override;

    long SetConfigXml(const std::string& value);
    long GetConfigXml(std::string& value) const;
    long SetSessionToken(const std::string& value);
    long GetSessionToken(std::string& value) const;
    long SetSessionID(const std::string& value);
    long GetSessionID(std::string& value) const;
    long SetGatewayURL(const std::string& value);
    long GetGatewayURL(std::string& value) const;
    long SetBaseURI(const std::string& value);
    long GetBaseURI(std::string& value) const;
    long SetServerCertHash(const std::string& value);
    long GetServerCertHash(std::string& value) const;
    long SetClientCertHash(const std::string& value);
    long GetClientCertHash(std::string& value) const;
    long SetOptionalModules(const std::string& value);
    long GetOptionalModules(std::string& value) const;
    long SetProfileURI(const std::string& value);
    long GetProfileURI(std::string& value) const;
    long SetProfileHash(const std::string& value);
    long GetProfileHash(std::string& value) const;
    long SetL10nURI(const std::string& value);
    long GetL10nURI(std::string& value) const;
    long SetCfgCookie(const std::string& value);
    long GetCfgCookie(std::string& value) const;

    long SetConnectionType(ConnectProtocolType type);
    long GetConnectionType(ConnectProtocolType& type) const;
    long SetTunnelState(STATE state);
    long GetTunnelState(STATE& state) const;
    long SetOperatingMode(DnldrOperatingMode mode);
    long GetOperatingMode(DnldrOperatingMode& mode) const;
    long SetDetermineProxy(const bool& determine);
    // Starts from false.
    long GetDetermineProxy(bool& determine) const;
    long SetProxyType(const unsigned short& type);
    long GetProxyType(unsigned short& type) const;
    long SetUsingSmartcard(bool usingSmartcard);
    // Starts from false.
    long GetUsingSmartcard(bool& usingSmartcard) const;

    // Texts sent only up to their first NUL byte.
    long SetProxyString(const std::string& value);
    long GetProxyString(std::string& value) const;
    long SetProxyHost(const std::string& value);
    long GetProxyHost(std::string& value) const;
    long SetProxyPort(const std::string& value);
    long GetProxyPort(std::string& value) const;
    long SetProxyRealm(const std::string& value);
    long GetProxyRealm(std::string& value) const;
    long SetProxyMessage(const std::string& value);
    long GetProxyMessage(std::string& value) const;
    long SetProxyUser(const std::string& value);
    long GetProxyUser(std::string& value) const;
    long SetProxyPassword(const std::string& value);
    long GetProxyPassword(std::string& value) const;
    long SetProxyAuthority(const std::string& value);
    long GetProxyAuthority(std::string& value) const;
    long SetGatewayPrimaryIPAddress(const std::string& value);
    long GetGatewayPrimaryIPAddress(std::string& value) const;
    long SetGatewaySecondaryIPAddress(const std::string& value);
    long GetGatewaySecondaryIPAddress(std::string& value) const;
    long SetSGFriendlyHostName(const std::string& value);
    long GetSGFriendlyHostName(std::string& value) const;
    long SetExternalSSOLogoutUrl(const std::string& value);
    long GetExternalSSOLogoutUrl(std::string& value) const;

    // Serialise the block into attribute 30 (31). An empty block gives
    // CERTIFICATEINFO_ERROR_NO_DATA, unlogged, and adds nothing.
    long SetCertificateInfo(const CCertificateInfoTlv& info);
    long SetAggAuthCertificateInfo(const CCertificateInfoTlv& info);
    // Deserialise attribute 30 (31) into info; a present but empty value
    // leaves info unchanged.
    long GetCertificateInfo(CCertificateInfoTlv& info) const;
    long GetAggAuthCertificateInfo(CCertificateInfoTlv& info) const;
    bool HasCertificateInfo() const;
    bool HasAggAuthCertificateInfo() const;
};
