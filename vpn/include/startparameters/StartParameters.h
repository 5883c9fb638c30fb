#pragma once
// The start-parameters message (id 1, type 1): hands a VPN session over to
// the agent once the gateway dialogue has succeeded (gateway, session
// cookie, protocol, authentication method, proxy and its credentials,
// configuration modules, certificates, the starting program). The agent
// starts the tunnel from it and acknowledges it with acknowledgement id 3.
// Never encrypted: the three proxy credentials (attributes 30 to 32) are
// handed over already encrypted by the caller, or in clear (27 to 29).
//
// Every attribute is optional and nothing is checked across attributes.
// Strings are their bytes and one NUL; i32 4 bytes host order; basic values
// 16 bits; certificate-info blocks their serialised list.

#include <string>

#include "Common/TLV/CertificateInfoTlv.h"
#include "Common/TLV/IPCTLV.h"
#include "Common/TLV/SharedEnums.h"
#include "Common/Utility/ProtocolTranslator.h"

class CStartParameters : public CIPCTLV {
public:
    enum
    {
        ATTR_SG_URL = 1,
        ATTR_SG_COOKIE = 2,
        ATTR_INITIATOR_PID = 3,
        ATTR_GUI_FILE_PATH = 4,
        ATTR_GUI_CMD_LINE = 5,
        ATTR_GUI_DESKTOP = 6,
        ATTR_PRIMARY_SG_IP_ADDR = 7,
        ATTR_CFG_PROTOCOL = 8,
        ATTR_CFG_MODULES = 9,
        ATTR_CFG_CLIENT_CERT_TP = 10,
        ATTR_CFG_SERVER_CERT_TP = 11,
        ATTR_INVOKER = 12,
        ATTR_PROFILE_NAME = 13,
        ATTR_WAIT_FOR_GUI = 14,
        ATTR_INVOKED_BY_CODE = 15,
        ATTR_GUI_ENV = 16,
        ATTR_VPN_TYPE = 17,
        ATTR_AUTH_METHOD = 18,
        ATTR_IKE_IDENTITY = 19,
        ATTR_DETERMINE_PROXY = 20,
        ATTR_PROXY_STRING = 21,
        ATTR_PROXY_HOST = 22,
        ATTR_PROXY_PORT = 23,
        ATTR_PROXY_TYPE = 24,
        ATTR_PROXY_REALM = 25,
        ATTR_PROXY_MESSAGE = 26,
        ATTR_PROXY_USER = 27,
        ATTR_PROXY_PSWD = 28,
        ATTR_PROXY_AUTHORITY = 29,
        ATTR_PROXY_EN_USER = 30,
        ATTR_PROXY_EN_PSWD = 31,
        ATTR_PROXY_EN_AUTHORITY = 32,
        ATTR_USING_SMARTCARD = 33,
        ATTR_SECONDARY_SG_IP_ADDR = 34,
        ATTR_CERTIFICATE_INFO = 35,
        ATTR_AGG_AUTH_CERTIFICATE_INFO = 36,
        ATTR_SG_FRIENDLY_HOST_NAME = 37,
        ATTR_EXTERNAL_SSO_LOGOUT_URL = 38
    };

    // The request; the agent link passes CIpcResponseInfo::MainCallbackToken().
    CStartParameters(long& result, IIpcResponseCB* pResponseCB)
        : CIPCTLV(result, MESSAGE_ID_START_PARAMETERS, MESSAGE_TYPE_TUNNEL_START, pResponseCB)
    {}
    // A received start-parameters message. Accepted: id 1, type 1.
    CStartParameters(long& result, const CIpcMessage& frame) : CIPCTLV(result, frame)
    {
        if (result == 0 && (getMessageId() != MESSAGE_ID_START_PARAMETERS ||
                            getMessageType() != MESSAGE_TYPE_TUNNEL_START)) {
            result = TLV_ERROR_BAD_PARAMETER;
        }
    }
    ~CStartParameters() override {}

    // NUL-terminated setters: null gives TLV_ERROR_BAD_PARAMETER, a text of
    // 65535 characters or more TLV_ERROR_MAX_VALUE_LEN_EXCEEDED; an empty
    // text appends a lone NUL.
    long SetSGURL(const char* url);
    long GetSGURL(std::string& url) const;
    long SetSGCookie(const char* cookie);
    long GetSGCookie(std::string& cookie) const;
    long SetGUIFilePath(const char* path);
    long SetGUICmdLine(const char* cmdLine);
    long SetGUIDesktop(const char* desktop);
    long SetPrimarySGIPAddr(const char* address);
    long GetPrimarySGIPAddr(std::string& address) const;
    long SetGUIEnv(const char* env);
    long SetSecondarySGIPAddr(const char* address);
    long GetSecondarySGIPAddr(std::string& address) const;

    // As above, but an empty text appends nothing and succeeds.
    long SetCfgProtocol(const char* protocol);
    long SetCfgModules(const char* modules);
    long SetCfgClientCertTp(const char* thumbprint);
    long SetCfgServerCertTp(const char* thumbprint);

    // C-buffer getters. size in: the buffer size; out: the value length. A
    // value that does not fit gives TLV_ERROR_INSUFFICIENT_BUFFER and its
    // length. A given buffer of non-zero size always ends in a NUL.
    long GetGUIFilePath(char* buffer, unsigned int& size) const;
    long GetGUICmdLine(char* buffer, unsigned int& size) const;
    long GetGUIDesktop(char* buffer, unsigned int& size) const;
    long GetCfgProtocol(char* buffer, unsigned int& size) const;
    long GetCfgModules(char* buffer, unsigned int& size) const;
    long GetCfgClientCertTp(char* buffer, unsigned int& size) const;
    long GetCfgServerCertTp(char* buffer, unsigned int& size) const;
    long GetGUIEnv(char* buffer, unsigned int& size) const;

    // Whole strings, empty allowed.
    long SetProfileName(const std::string& name);
    long GetProfileName(std::string& name) const;
    long SetIkeIdentity(const std::string& identity);
    long GetIkeIdentity(std::string& identity) const;

    // Appends the code (attribute 15), then the invoker number derived from
    // it (attribute 12: "ie" 1, "ff" 2, "sa" 3, "gc" 4, "tc" 5, "vg" 6,
    // anything else 0; case-sensitive).
    long SetInvokedByCode(const std::string& code);
    long GetInvokedByCode(std::string& code) const;

    long SetInitiatorPID(const int& pid);
    long GetInitiatorPID(int& pid) const;

    // Basic values. The bool and enumeration getters always write (false or
    // 0 when absent); GetProxyType writes only on success.
    long SetWaitForGUI(bool wait);
    long GetWaitForGUI(bool& wait) const;
    long SetVpnType(ConnectProtocolType type);
    long GetVpnType(ConnectProtocolType& type) const;
    long SetAuthMethod(USER_AUTH_METHOD method);
    long GetAuthMethod(USER_AUTH_METHOD& method) const;
    long SetDetermineProxy(bool determine);
    long GetDetermineProxy(bool& determine) const;
    long SetProxyType(const unsigned short& type);
    long GetProxyType(unsigned short& type) const;
    long SetUsingSmartcard(bool usingSmartcard);
    long GetUsingSmartcard(bool& usingSmartcard) const;

    // Texts taken up to their first NUL.
    long SetProxyString(const std::string& proxy);
    long GetProxyString(std::string& proxy) const;
    long SetProxyHost(const std::string& host);
    long GetProxyHost(std::string& host) const;
    long SetProxyPort(const std::string& port);
    long GetProxyPort(std::string& port) const;
    long SetProxyRealm(const std::string& realm);
    long GetProxyRealm(std::string& realm) const;
    long SetProxyMessage(const std::string& message);
    long GetProxyMessage(std::string& message) const;
    long SetProxyUser(const std::string& user);
    long GetProxyUser(std::string& user) const;
    long SetProxyPswd(const std::string& password);
    long GetProxyPswd(std::string& password) const;
    long SetProxyAuthority(const std::string& authority);
    long GetProxyAuthority(std::string& authority) const;
    long SetSGFriendlyHostName(const std::string& name);
    long GetSGFriendlyHostName(std::string& name) const;
    long SetExternalSSOLogoutUrl(const std::string& url);
    long GetExternalSSOLogoutUrl(std::string& url) const;

    // Credentials encrypted by the caller, stored unchanged. length in: room;
    // out: the value length (TLV_ERROR_INSUFFICIENT_BUFFER when it does not fit).
    long SetProxyEnUser(unsigned short length, const unsigned char* data);
    long GetProxyEnUser(unsigned int& length, unsigned char* buffer) const;
    long SetProxyEnPswd(unsigned short length, const unsigned char* data);
    long GetProxyEnPswd(unsigned int& length, unsigned char* buffer) const;
    long SetProxyEnAuthority(unsigned short length, const unsigned char* data);
    long GetProxyEnAuthority(unsigned int& length, unsigned char* buffer) const;

    // An empty block appends nothing and succeeds.
    long SetCertificateInfo(const CCertificateInfoTlv& info);
    long GetCertificateInfo(CCertificateInfoTlv& info) const;
    long SetAggAuthCertificateInfo(const CCertificateInfoTlv& info);
    long GetAggAuthCertificateInfo(CCertificateInfoTlv& info) const;

    // The invoker number of attribute 12 for an invoked-by code.
    static int InvokerFromCode(const std::string& code);

private:
    long addOptionalCString(unsigned short type, const char* text);
    long getCBuffer(unsigned int type, char* buffer, unsigned int& size) const;
    long addCertificateInfo(unsigned short type, const CCertificateInfoTlv& info);
};
