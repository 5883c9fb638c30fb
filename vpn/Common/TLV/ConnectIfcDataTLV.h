#pragma once
// A whole connection record carried across the IPC link (id 19, type 1):
// the connection manager's synchronous requests that the agent carries out
// on its behalf (the kind in attribute 1), and the agent's answer with the
// updated record. It carries cookies and credentials, so every value is
// encrypted through the message's IDataCrypt: length-form values when
// added and read, and 16-bit values as encrypted 2-byte values instead of
// basic attributes. Types and encrypted lengths stay clear. Built with a
// null factory the message is plain (16-bit values as basic attributes).
//
// Encodings before encryption: string = bytes and a NUL; u16 = 2 bytes or
// a basic value; i32/u32 = 4 bytes; long = 8 bytes; bool = 1 byte;
// bytes = the caller's bytes. Attributes 13, 14, 40 and 41 are not used.
//
// attr 1          u16     kind of request (AgentConnectRequestType)
// attr 2          long    result code of the exchange
// attr 3          i32     process id of the requesting program
// attr 4-9        string  last connect error, configuration cookie,
//                         authentication cookie, response text, certificate
//                         match pattern, enrollment authority address
// attr 10, 11     u16     response type, operation code
// attr 12, 15     string  gateway / client certificate thumbprints
// attr 16-19      string  proxy host, port (text), realm, prompt message
// attr 20         u16     proxy authentication type (0 Basic, 1 NTLM)
// attr 21-23      bytes   proxy user, password, domain, already encrypted
//                         by the caller (encrypted once more here)
// attr 24, 25     string  peer URL, original peer URL
// attr 26, 27     string, repeated  k-th credential name / value
// attr 28         u16     number of credential pairs
// attr 29         u16     content type of the response
// attr 30         bytes   byte payload of the exchange
// attr 31-35      string  destination file, posture token, ticket, stub
//                         URL, start URL
// attr 36-39      i32     posture token verified, data processed, event
//                         fired, verify token only
// attr 42         string  group-URL cookie
// attr 43, 44     u16     ConnectProtocolType, USER_AUTH_METHOD
// attr 45-48      string  IKE identity, aggregate-auth request and flag,
//                         proxy in text form
// attr 49         bool    start before logon
// attr 50, 51     string  gateway primary / secondary address
// attr 52, 53     bool    client certificate needed, use primary address
// attr 54, 55     u16     ProtocolVersion, VPN_TUNNEL_SCOPE
// attr 56         u32     store of the chosen client certificate
// attr 57, 58     string  STRAP public key, STRAP Diffie-Hellman public key
// attr 59         string  gateway display name (cut at its first NUL)

#include <string>

#include "Common/TLV/IPCTLV.h"
#include "Common/TLV/SharedEnums.h"
#include "Common/Utility/ProtocolTranslator.h"

class CConnectIfcDataTLV : public CIPCTLV {
public:
    enum
    {
        ATTR_CONNECT_MESSAGE_TYPE = 1,
        ATTR_CONNECT_MESSAGE_RESULT = 2,
        ATTR_PID = 3,
        ATTR_LAST_CONNECT_ERROR = 4,
        ATTR_CONFIG_COOKIE = 5,
        ATTR_AUTH_COOKIE = 6,
        ATTR_RESPONSE_STRING = 7,
        ATTR_CERT_MATCH_PATTERN = 8,
        ATTR_ENROLLMENT_CA_HREF = 9,
        ATTR_RESPONSE_TYPE = 10,
        ATTR_OP_CODE = 11,
        ATTR_SERVER_CERT_THUMBPRINT = 12,
        ATTR_CLIENT_CERT_THUMBPRINT = 15,
        ATTR_PROXY_HOST = 16,
        ATTR_PROXY_PORT = 17,
        ATTR_PROXY_REALM = 18,
        ATTR_PROXY_MESSAGE = 19,
        ATTR_PROXY_TYPE = 20,
        ATTR_PROXY_EN_PRINCIPAL = 21,
        ATTR_PROXY_EN_PASSWORD = 22,
        ATTR_PROXY_EN_AUTHORITY = 23,
        ATTR_PEER_URL = 24,
        ATTR_ORIG_PEER_URL = 25,
        ATTR_CREDENTIALS_NAME = 26,
        ATTR_CREDENTIALS_VALUE = 27,
        ATTR_CREDENTIALS_COUNT = 28,
        ATTR_CONTENT_TYPE = 29,
        ATTR_DATA_BLOB_BUFFER = 30,
        ATTR_DEST_FILE_PATH = 31,
        ATTR_RVD_TOKEN = 32,
        ATTR_RVD_TICKET = 33,
        ATTR_RVD_STUB_URL = 34,
        ATTR_RVD_START_URL = 35,
        ATTR_RVD_TOKEN_VERIFIED = 36,
        ATTR_PROCESSED_RVD_DATA = 37,
        ATTR_RVD_EVENT_FIRED = 38,
        ATTR_VERIFY_RVD_TOKEN_ONLY = 39,
        ATTR_GROUP_URL_COOKIE = 42,
        ATTR_PROTOCOL_TYPE = 43,
        ATTR_IKE_AUTH_METHOD = 44,
        ATTR_IKE_IDENTITY = 45,
        ATTR_AGG_AUTH_REQUEST = 46,
        ATTR_AGG_AUTH_FLAG = 47,
        ATTR_PROXY_STRING = 48,
        ATTR_IS_SBL = 49,
        ATTR_PEER_PRIMARY_IP_ADDRESS = 50,
        ATTR_PEER_SECONDARY_IP_ADDRESS = 51,
        ATTR_CLIENT_AUTH_CERT_NEEDED = 52,
        ATTR_USE_PEER_PRIMARY_IP_ADDRESS = 53,
        ATTR_PROTOCOL_VERSION = 54,
        ATTR_VPN_TUNNEL_SCOPE = 55,
        ATTR_CLIENT_CERT_STORE_TYPE = 56,
        ATTR_STRAP_PUB_KEY = 57,
        ATTR_STRAP_DH_PUB_KEY = 58,
        ATTR_SG_FRIENDLY_HOST_NAME = 59
    };

    // Each takes the encryptor factory last (the system always passes
    // CDataCrypt::CreateDataCrypt); its failure is the constructor's result.
    CConnectIfcDataTLV(long& result, IIpcResponseCB* pResponseCB, DataCryptFactory pfCreateDataCrypt);
    CConnectIfcDataTLV(long& result, const CIpcResponseInfo& request, DataCryptFactory pfCreateDataCrypt);
    // Accepted: id 19, type 1.
    CConnectIfcDataTLV(long& result, const CIpcMessage& frame, DataCryptFactory pfCreateDataCrypt);
    ~CConnectIfcDataTLV() override;

    // Strings: an empty text is sent as a lone NUL.
    long SetLastConnectError(const std::string& value);
    long GetLastConnectError(std::string& value) const;
    long SetConfigCookie(const std::string& value);
    long GetConfigCookie(std::string& value) const;
    long SetAuthCookie(const std::string& value);
    long GetAuthCookie(std::string& value) const;
    long SetResponseString(const std::string& value);
    long GetResponseString(std::string& value) const;
    long SetCertMatchPattern(const std::string& value);
    long GetCertMatchPattern(std::string& value) const;
    long SetEnrollmentCAHref(const std::string& value);
    long GetEnrollmentCAHref(std::string& value) const;
    long SetServerCertThumbprint(const std::string& value);
    long GetServerCertThumbprint(std::string& value) const;
    long SetClientCertThumbprint(const std::string& value);
    long GetClientCertThumbprint(std::string& value) const;
    long SetProxyHost(const std::string& value);
    long GetProxyHost(std::string& value) const;
    long SetProxyPort(const std::string& value);
    long GetProxyPort(std::string& value) const;
    long SetProxyRealm(const std::string& value);
    long GetProxyRealm(std::string& value) const;
    long SetProxyMessage(const std::string& value);
    long GetProxyMessage(std::string& value) const;
    long SetPeerUrl(const std::string& value);
    long GetPeerUrl(std::string& value) const;
    long SetOrigPeerUrl(const std::string& value);
    long GetOrigPeerUrl(std::string& value) const;
    long SetDestFilePath(const std::string& value);
    long GetDestFilePath(std::string& value) const;
    long SetRVDToken(const std::string& value);
    long GetRVDToken(std::string& value) const;
    long SetRVDTicket(const std::string& value);
    long GetRVDTicket(std::string& value) const;
    long SetRVDStubUrl(const std::string& value);
    long GetRVDStubUrl(std::string& value) const;
    long SetRVDStartUrl(const std::string& value);
    long GetRVDStartUrl(std::string& value) const;
    long SetGroupURLCookie(const std::string& value);
    long GetGroupURLCookie(std::string& value) const;
    long SetIKEIdentity(const std::string& value);
    long GetIKEIdentity(std::string& value) const;
    long SetAggAuthRequest(const std::string& value);
    long GetAggAuthRequest(std::string& value) const;
    long SetAggAuthFlag(const std::string& value);
    long GetAggAuthFlag(std::string& value) const;
    long SetProxyString(const std::string& value);
    long GetProxyString(std::string& value) const;
    long SetPeerPrimaryIPAddress(const std::string& value);
    long GetPeerPrimaryIPAddress(std::string& value) const;
    long SetPeerSecondaryIPAddress(const std::string& value);
    long GetPeerSecondaryIPAddress(std::string& value) const;

    // Credentials as parallel lists; the getters read the occurrence-th one.
    long AddCredentialsName(const std::string& name);
    long GetCredentialsName(std::string& name, unsigned int occurrence) const;
    long AddCredentialsValue(const std::string& value);
    long GetCredentialsValue(std::string& value, unsigned int occurrence) const;

    // Appends attribute 57, then 58; a failure of 57 adds no 58.
    long SetStrapPubKey(const std::string& pubKey, const std::string& dhPubKey);
    long GetStrapPubKey(std::string& pubKey) const;
    long GetStrapDHPubKey(std::string& dhPubKey) const;

    // Sent only up to its first NUL.
    long SetSGFriendlyHostName(const std::string& name);
    long GetSGFriendlyHostName(std::string& name) const;

    // 16-bit values. GetProtocolType, GetIKEAuthMethod, GetProtocolVersion
    // and GetVpnTunnelScope always write (0 when the read fails); the other
    // getters write only on success.
    long SetConnectMessageType(unsigned short value);
    long GetConnectMessageType(unsigned short& value) const;
    long SetResponseType(unsigned short value);
    long GetResponseType(unsigned short& value) const;
    long SetOpCode(unsigned short value);
    long GetOpCode(unsigned short& value) const;
    long SetProxyType(unsigned short value);
    long GetProxyType(unsigned short& value) const;
    long SetCredentialsCount(unsigned short value);
    long GetCredentialsCount(unsigned short& value) const;
    long SetContentType(unsigned short value);
    long GetContentType(unsigned short& value) const;
    long SetProtocolType(ConnectProtocolType value);
    long GetProtocolType(ConnectProtocolType& value) const;
    long SetIKEAuthMethod(USER_AUTH_METHOD value);
    long GetIKEAuthMethod(USER_AUTH_METHOD& value) const;
    long SetProtocolVersion(ProtocolVersion value);
    long GetProtocolVersion(ProtocolVersion& value) const;
    long SetVpnTunnelScope(VPN_TUNNEL_SCOPE value);
    long GetVpnTunnelScope(VPN_TUNNEL_SCOPE& value) const;

    // Fixed-size values, read straight into the caller's variable.
    long SetConnectMessageResult(long value);
    long GetConnectMessageResult(long& value) const;
    long SetPID(int value);
    long GetPID(int& value) const;
    long SetRVDTokenVerified(int value);
    long GetRVDTokenVerified(int& value) const;
    long SetProcessedRVDData(int value);
    long GetProcessedRVDData(int& value) const;
    long SetRVDEventFired(int value);
    long GetRVDEventFired(int& value) const;
    long SetVerifyRVDTokenOnly(int value);
    long GetVerifyRVDTokenOnly(int& value) const;
    long SetClientCertStoreType(unsigned int value);
    long GetClientCertStoreType(unsigned int& value) const;
    long SetIsSBL(bool value);
    long GetIsSBL(bool& value) const;
    long SetClientAuthCertNeeded(bool value);
    long GetClientAuthCertNeeded(bool& value) const;
    long SetUsePeerPrimaryIPAddress(bool value);
    long GetUsePeerPrimaryIPAddress(bool& value) const;

    // Byte values. The getters take the buffer size in length and give the
    // value's length back; too small a buffer gives
    // TLV_ERROR_INSUFFICIENT_BUFFER with the length required.
    long SetProxyEnPrincipal(unsigned short length, const unsigned char* data);
    long GetProxyEnPrincipal(unsigned int& length, unsigned char* buffer) const;
    long SetProxyEnPassword(unsigned short length, const unsigned char* data);
    long GetProxyEnPassword(unsigned int& length, unsigned char* buffer) const;
    long SetProxyEnAuthority(unsigned short length, const unsigned char* data);
    long GetProxyEnAuthority(unsigned int& length, unsigned char* buffer) const;
    long SetDataBlobBuffer(unsigned short length, const unsigned char* data);
    long GetDataBlobBuffer(unsigned int& length, unsigned char* buffer) const;
};
