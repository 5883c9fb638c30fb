/*
 * Builds and reads the message that hands a VPN session to the agent, turning each setting into a
 * numbered attribute and back. The class has no fields of its own: setters append to the attribute
 * list held by the base class, and getters search that list by attribute number. What differs
 * between the methods is the helper they call, which fixes how a value is encoded and how empty
 * input is treated. A setter and its getter therefore have to agree on both the attribute number
 * and the kind of encoding. Results are passed back as codes, with 0 for success.
 */
#include "include/startparameters/StartParameters.h"

#include <cstring>
#include <vector>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

// The number is the position in the list plus one, so "gc" at index 3 gives 4. Both ends of the
// message rely on these numbers: add new codes at the end, since inserting or reordering would
// renumber the existing ones. The whole string has to match, so "IE", "ie " and an empty code fall
// through to 0.
int CStartParameters::InvokerFromCode(const std::string& code)
{
    static const char* const codes[] = {"ie", "ff", "sa", "gc", "tc", "vg"};
    for (unsigned int i = 0; i < sizeof(codes) / sizeof(codes[0]); ++i) {
        if (code == codes[i]) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

// Separates a missing pointer, which is an error, from an empty text, which means the setting is
// left out. The null test has to come first because the next one reads text[0].
long CStartParameters::addOptionalCString(unsigned short type, const char* text)
{
    if (text == nullptr) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    if (text[0] == '\0') {
        // Success without an attribute: the receiver finds the setting absent rather than present
        // and empty.
        return 0;
    }
    return addCStringValue(type, text);
}

// Shared by the getters that fill a caller's char buffer. size is both input and output: with a
// 256-byte buffer and the stored text "abc", it goes in as 256 and comes back as 4, the NUL
// included. A caller reusing the same variable for another getter has to set it to the buffer size
// again first.
long CStartParameters::getCBuffer(unsigned int type, char* buffer, unsigned int& size) const
{
    unsigned int given = size;
    // A null buffer counts as no room whatever size says, so a caller can pass null to learn the
    // length, allocate that much and call again.
    unsigned int length = (buffer == nullptr) ? 0 : given;
    long rc = GetInfoByType(type, reinterpret_cast<unsigned char*>(buffer), length, 0);
    // Only these two results carry a meaningful length; on any other the caller's size stays as it
    // was.
    if (rc == 0 || rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
        size = length;
    }
    // Runs on failure too, so the caller never holds an unterminated buffer. The index comes from
    // given, not size, because size may by now be the longer length of a value that did not fit:
    // with 4 bytes given and a value of 10, buffer[9] would lie outside the buffer. A value that
    // fills the buffer without a NUL of its own loses its last byte here.
    if (buffer != nullptr && given != 0) {
        buffer[given - 1] = '\0';
    }
    return mapNoMoreData(rc);
}

// The setters from here to the secondary address use the plain C-string helper, so an empty text
// is still sent, as a present but empty attribute. Addresses travel as text and are not parsed
// here.
long CStartParameters::SetSGURL(const char* url) { return addCStringValue(ATTR_SG_URL, url); }
long CStartParameters::GetSGURL(std::string& url) const { return getString(ATTR_SG_URL, url); }
long CStartParameters::SetSGCookie(const char* cookie) { return addCStringValue(ATTR_SG_COOKIE, cookie); }
long CStartParameters::GetSGCookie(std::string& cookie) const { return getString(ATTR_SG_COOKIE, cookie); }
long CStartParameters::SetGUIFilePath(const char* path) { return addCStringValue(ATTR_GUI_FILE_PATH, path); }
long CStartParameters::SetGUICmdLine(const char* cmdLine)
{
    return addCStringValue(ATTR_GUI_CMD_LINE, cmdLine);
}
long CStartParameters::SetGUIDesktop(const char* desktop)
{
    return addCStringValue(ATTR_GUI_DESKTOP, desktop);
}
long CStartParameters::SetPrimarySGIPAddr(const char* address)
{
    return addCStringValue(ATTR_PRIMARY_SG_IP_ADDR, address);
}
long CStartParameters::GetPrimarySGIPAddr(std::string& address) const
{
    return getString(ATTR_PRIMARY_SG_IP_ADDR, address);
}
long CStartParameters::SetGUIEnv(const char* env) { return addCStringValue(ATTR_GUI_ENV, env); }
long CStartParameters::SetSecondarySGIPAddr(const char* address)
{
    return addCStringValue(ATTR_SECONDARY_SG_IP_ADDR, address);
}
long CStartParameters::GetSecondarySGIPAddr(std::string& address) const
{
    return getString(ATTR_SECONDARY_SG_IP_ADDR, address);
}

// The four configuration setters go through addOptionalCString, so callers can pass an empty text
// for a setting they do not have.
long CStartParameters::SetCfgProtocol(const char* protocol)
{
    return addOptionalCString(ATTR_CFG_PROTOCOL, protocol);
}
long CStartParameters::SetCfgModules(const char* modules)
{
    return addOptionalCString(ATTR_CFG_MODULES, modules);
}
long CStartParameters::SetCfgClientCertTp(const char* thumbprint)
{
    return addOptionalCString(ATTR_CFG_CLIENT_CERT_TP, thumbprint);
}
long CStartParameters::SetCfgServerCertTp(const char* thumbprint)
{
    return addOptionalCString(ATTR_CFG_SERVER_CERT_TP, thumbprint);
}

long CStartParameters::GetGUIFilePath(char* buffer, unsigned int& size) const
{
    return getCBuffer(ATTR_GUI_FILE_PATH, buffer, size);
}
long CStartParameters::GetGUICmdLine(char* buffer, unsigned int& size) const
{
    return getCBuffer(ATTR_GUI_CMD_LINE, buffer, size);
}
long CStartParameters::GetGUIDesktop(char* buffer, unsigned int& size) const
{
    return getCBuffer(ATTR_GUI_DESKTOP, buffer, size);
}
long CStartParameters::GetCfgProtocol(char* buffer, unsigned int& size) const
{
    return getCBuffer(ATTR_CFG_PROTOCOL, buffer, size);
}
long CStartParameters::GetCfgModules(char* buffer, unsigned int& size) const
{
    return getCBuffer(ATTR_CFG_MODULES, buffer, size);
}
long CStartParameters::GetCfgClientCertTp(char* buffer, unsigned int& size) const
{
    return getCBuffer(ATTR_CFG_CLIENT_CERT_TP, buffer, size);
}
long CStartParameters::GetCfgServerCertTp(char* buffer, unsigned int& size) const
{
    return getCBuffer(ATTR_CFG_SERVER_CERT_TP, buffer, size);
}
long CStartParameters::GetGUIEnv(char* buffer, unsigned int& size) const
{
    return getCBuffer(ATTR_GUI_ENV, buffer, size);
}

// Unlike the configuration setters, an empty name or identity is appended too.
long CStartParameters::SetProfileName(const std::string& name) { return addString(ATTR_PROFILE_NAME, name); }
long CStartParameters::GetProfileName(std::string& name) const { return getString(ATTR_PROFILE_NAME, name); }
long CStartParameters::SetIkeIdentity(const std::string& identity)
{
    return addString(ATTR_IKE_IDENTITY, identity);
}
long CStartParameters::GetIkeIdentity(std::string& identity) const
{
    return getString(ATTR_IKE_IDENTITY, identity);
}

// Stores one input as two attributes, the text and the number derived from it, so that they agree.
// An unknown code is not an error: its text is kept and the number is 0.
long CStartParameters::SetInvokedByCode(const std::string& code)
{
    long rc = addString(ATTR_INVOKED_BY_CODE, code);
    // Without the text the number is not appended either, so the first failure is the one
    // reported.
    if (rc != 0) {
        return rc;
    }
    // Held as an int because the number travels as a 4-byte value, not as a 16-bit basic one.
    int invoker = InvokerFromCode(code);
    return addFixedValue(ATTR_INVOKER, invoker);
}
long CStartParameters::GetInvokedByCode(std::string& code) const
{
    return getString(ATTR_INVOKED_BY_CODE, code);
}

long CStartParameters::SetInitiatorPID(const int& pid) { return addFixedValue(ATTR_INITIATOR_PID, pid); }
long CStartParameters::GetInitiatorPID(int& pid) const { return getFixedValue(ATTR_INITIATOR_PID, pid); }

long CStartParameters::SetWaitForGUI(bool wait) { return addBasicFlag(ATTR_WAIT_FOR_GUI, wait); }
// False is also what an absent attribute yields, so the flag alone does not show whether the
// sender set it.
long CStartParameters::GetWaitForGUI(bool& wait) const { return getBasicFlag(ATTR_WAIT_FOR_GUI, wait); }

long CStartParameters::SetVpnType(ConnectProtocolType type)
{
    // Basic values are 16 bits wide, so enumerators have to stay within 0 to 65535 to survive the
    // cast.
    return addBasicValue(ATTR_VPN_TYPE, static_cast<unsigned short>(type));
}
long CStartParameters::GetVpnType(ConnectProtocolType& type) const
{
    return getBasicEnum(ATTR_VPN_TYPE, type);
}

long CStartParameters::SetAuthMethod(USER_AUTH_METHOD method)
{
    return addBasicValue(ATTR_AUTH_METHOD, static_cast<unsigned short>(method));
}
long CStartParameters::GetAuthMethod(USER_AUTH_METHOD& method) const
{
    return getBasicEnum(ATTR_AUTH_METHOD, method);
}

long CStartParameters::SetDetermineProxy(bool determine)
{
    return addBasicFlag(ATTR_DETERMINE_PROXY, determine);
}
long CStartParameters::GetDetermineProxy(bool& determine) const
{
    return getBasicFlag(ATTR_DETERMINE_PROXY, determine);
}

long CStartParameters::SetProxyType(const unsigned short& type)
{
    return addBasicValue(ATTR_PROXY_TYPE, type);
}
long CStartParameters::GetProxyType(unsigned short& type) const
{
    return getBasicValue(ATTR_PROXY_TYPE, type);
}

long CStartParameters::SetUsingSmartcard(bool usingSmartcard)
{
    return addBasicFlag(ATTR_USING_SMARTCARD, usingSmartcard);
}
long CStartParameters::GetUsingSmartcard(bool& usingSmartcard) const
{
    return getBasicFlag(ATTR_USING_SMARTCARD, usingSmartcard);
}

// The texts from here to the logout URL end at their first NUL: a std::string holding "ab", a NUL
// and "cd" is sent as "ab" with its terminator.
long CStartParameters::SetProxyString(const std::string& proxy)
{
    return addCutString(ATTR_PROXY_STRING, proxy);
}
long CStartParameters::GetProxyString(std::string& proxy) const
{
    return getString(ATTR_PROXY_STRING, proxy);
}
long CStartParameters::SetProxyHost(const std::string& host) { return addCutString(ATTR_PROXY_HOST, host); }
long CStartParameters::GetProxyHost(std::string& host) const { return getString(ATTR_PROXY_HOST, host); }
long CStartParameters::SetProxyPort(const std::string& port) { return addCutString(ATTR_PROXY_PORT, port); }
long CStartParameters::GetProxyPort(std::string& port) const { return getString(ATTR_PROXY_PORT, port); }
long CStartParameters::SetProxyRealm(const std::string& realm)
{
    return addCutString(ATTR_PROXY_REALM, realm);
}
long CStartParameters::GetProxyRealm(std::string& realm) const { return getString(ATTR_PROXY_REALM, realm); }
long CStartParameters::SetProxyMessage(const std::string& message)
{
    return addCutString(ATTR_PROXY_MESSAGE, message);
}
long CStartParameters::GetProxyMessage(std::string& message) const
{
    return getString(ATTR_PROXY_MESSAGE, message);
}
long CStartParameters::SetProxyUser(const std::string& user) { return addCutString(ATTR_PROXY_USER, user); }
long CStartParameters::GetProxyUser(std::string& user) const { return getString(ATTR_PROXY_USER, user); }
long CStartParameters::SetProxyPswd(const std::string& password)
{
    return addCutString(ATTR_PROXY_PSWD, password);
}
long CStartParameters::GetProxyPswd(std::string& password) const
{
    return getString(ATTR_PROXY_PSWD, password);
}
long CStartParameters::SetProxyAuthority(const std::string& authority)
{
    return addCutString(ATTR_PROXY_AUTHORITY, authority);
}
long CStartParameters::GetProxyAuthority(std::string& authority) const
{
    return getString(ATTR_PROXY_AUTHORITY, authority);
}
long CStartParameters::SetSGFriendlyHostName(const std::string& name)
{
    return addCutString(ATTR_SG_FRIENDLY_HOST_NAME, name);
}
long CStartParameters::GetSGFriendlyHostName(std::string& name) const
{
    return getString(ATTR_SG_FRIENDLY_HOST_NAME, name);
}
long CStartParameters::SetExternalSSOLogoutUrl(const std::string& url)
{
    return addCutString(ATTR_EXTERNAL_SSO_LOGOUT_URL, url);
}
long CStartParameters::GetExternalSSOLogoutUrl(std::string& url) const
{
    return getString(ATTR_EXTERNAL_SSO_LOGOUT_URL, url);
}

// Encrypted credentials are raw bytes that may contain zeros, so they go by explicit length
// instead of through the text helpers. The 16-bit length caps a value at 65535 bytes. Note the
// argument order: length comes first here, while addBytes and getBytes take the data first.
long CStartParameters::SetProxyEnUser(unsigned short length, const unsigned char* data)
{
    return addBytes(ATTR_PROXY_EN_USER, data, length);
}
long CStartParameters::GetProxyEnUser(unsigned int& length, unsigned char* buffer) const
{
    return getBytes(ATTR_PROXY_EN_USER, buffer, length);
}
long CStartParameters::SetProxyEnPswd(unsigned short length, const unsigned char* data)
{
    return addBytes(ATTR_PROXY_EN_PSWD, data, length);
}
long CStartParameters::GetProxyEnPswd(unsigned int& length, unsigned char* buffer) const
{
    return getBytes(ATTR_PROXY_EN_PSWD, buffer, length);
}
long CStartParameters::SetProxyEnAuthority(unsigned short length, const unsigned char* data)
{
    return addBytes(ATTR_PROXY_EN_AUTHORITY, data, length);
}
long CStartParameters::GetProxyEnAuthority(unsigned int& length, unsigned char* buffer) const
{
    return getBytes(ATTR_PROXY_EN_AUTHORITY, buffer, length);
}

long CStartParameters::addCertificateInfo(unsigned short type, const CCertificateInfoTlv& info)
{
    // An empty block is simply not sent.
    long rc = addCertificateInfoBlock(type, info);
    // Only the no-data result becomes success; every other error reaches the caller unchanged.
    return rc == CERTIFICATEINFO_ERROR_NO_DATA ? 0 : rc;
}

long CStartParameters::SetCertificateInfo(const CCertificateInfoTlv& info)
{
    return addCertificateInfo(ATTR_CERTIFICATE_INFO, info);
}
long CStartParameters::GetCertificateInfo(CCertificateInfoTlv& info) const
{
    return getCertificateInfoBlock(ATTR_CERTIFICATE_INFO, info);
}
// Uses its own attribute number, so one message can carry both certificate blocks without mixing
// them up.
long CStartParameters::SetAggAuthCertificateInfo(const CCertificateInfoTlv& info)
{
    return addCertificateInfo(ATTR_AGG_AUTH_CERTIFICATE_INFO, info);
}
long CStartParameters::GetAggAuthCertificateInfo(CCertificateInfoTlv& info) const
{
    return getCertificateInfoBlock(ATTR_AGG_AUTH_CERTIFICATE_INFO, info);
}
