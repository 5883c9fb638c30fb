#pragma once
// What the agent knows about the established session (id 16, type 8): the
// client's tunnel addresses, the gateway's address and names, the proxy, the
// tunneling mode per address family, the secure and non-secure routes
// (static and dynamic), the firewall rules, the client operating mode,
// posture and quarantine results, profile and script names. The API asks
// for it with a bare message of this id and type and applies every report.
// Never encrypted.
//
// Attribute numbers in pairs are chosen by an ADDR_FAMILY: 2 (IPv6) takes
// the second number, any other value the first.
//
// attr 1, 2    string             client IPv4 / IPv6 tunnel address
// attr 3, 4    string             gateway address, host name
// attr 5, 6    string             proxy address, host name
// attr 7       basic value        proxy port
// attr 8 / 9   basic value        TUNNELING_MODE, IPv4 / IPv6
// attr 10 / 11 ROUTE, repeated    secure routes
// attr 12 / 13 DYN_ROUTE, repeated dynamic secure routes
// attr 14      string             dynamic split-tunnel inclusion domains
// attr 15 / 16 basic value        secure routes applied
// attr 17 / 18 ROUTE, repeated    non-secure routes
// attr 19 / 20 DYN_ROUTE, repeated dynamic non-secure routes
// attr 21      string             dynamic split-tunnel exclusion domains
// attr 22 / 23 basic value        non-secure routes applied
// attr 24      4 bytes            client operating-mode bits
// attr 25      string             code naming what started the session
// attr 26      basic value        QUARANTINE_STATE
// attr 27      basic value        ALWAYS_ON_VPN
// attr 28      string, not empty  access-policy message for the user
// attr 29      FW_RULE, repeated  firewall rules
// attr 30      basic value        ConnectProtocolType
// attr 31-34   string, not empty  administrative domain, profile name,
//                                 on-connect and on-disconnect scripts
// attr 35      basic value        SESSION_INFO_SCOPE
// attr 36, 37  string, cut at NUL gateway display name, external SSO logout URL

#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/TLV/IPCTLV.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/ProtocolTranslator.h"

// Records, one attribute each, and the caller's result buffers, laid out
// byte for byte as they travel; numbers in host order.

// 16 address bytes in network order (IPv4 in bytes 0-3), 1 for an IPv6
// address, prefix length.
struct ROUTE {
    uint8_t address[16];
    uint8_t isIPv6;
    uint8_t prefixLength;
};

// A ROUTE and the host names the route was made for.
struct DYN_ROUTE {
    ROUTE route;
    char hostNames[100];  // NUL-terminated
};

struct FW_RULE {
    uint32_t interfaceType;  // 1 public, 2 private
    uint32_t permission;  // 1 allow, 2 deny
    uint32_t protocol;  // 1 TCP, 2 UDP, 3 ICMP, 4 any
    uint16_t srcPortLow;
    uint16_t srcPortHigh;
    uint16_t dstPortLow;
    uint16_t dstPortHigh;
    char dstAddress[64];  // NUL-terminated text
    uint32_t dstPrefixLength;
};

// Result buffers: a 16-bit count, then the records back to back. The
// caller sizes them as the getters require (ROUTES_STATUS 8 + 18 n,
// DYN_ROUTES_STATUS 8 + 118 n, FW_RULES_STATUS 4 + 88 n bytes).
struct ROUTES_STATUS {
    uint16_t count;
    ROUTE routes[1];
};

struct DYN_ROUTES_STATUS {
    uint16_t count;
    DYN_ROUTE routes[1];
};

struct FW_RULES_STATUS {
    uint16_t count;
    uint16_t reserved;
    FW_RULE rules[1];
};

static_assert(sizeof(ROUTE) == 18, "ROUTE travels as 18 bytes");
static_assert(sizeof(DYN_ROUTE) == 118, "DYN_ROUTE travels as 118 bytes");
static_assert(sizeof(FW_RULE) == 88 && offsetof(FW_RULE, dstAddress) == 20 &&
                  offsetof(FW_RULE, dstPrefixLength) == 84,
              "FW_RULE travels as 88 bytes");
static_assert(offsetof(ROUTES_STATUS, routes) == 2 && offsetof(DYN_ROUTES_STATUS, routes) == 2 &&
                  offsetof(FW_RULES_STATUS, rules) == 4,
              "record offsets of the result buffers");

enum TUNNELING_MODE : unsigned short
{
    TUNNELING_MODE_ALL = 0,
    TUNNELING_MODE_SPLIT_INCLUDE = 1,
    TUNNELING_MODE_SPLIT_EXCLUDE = 2,
    TUNNELING_MODE_APPLICATION = 3,
    TUNNELING_MODE_DROP_ALL = 4,
    TUNNELING_MODE_BYPASS_ALL = 5,
    TUNNELING_MODE_NOT_APPLICABLE = 6
};

// 0 exclusion (attribute 21), any other value inclusion (attribute 14).
enum DYN_SPLIT_TUN_TYPE : unsigned int
{
    DYN_SPLIT_TUN_EXCLUDE = 0,
    DYN_SPLIT_TUN_INCLUDE = 1
};

// Other values: not quarantined.
enum QUARANTINE_STATE : unsigned short
{
    QUARANTINE_STATE_NONE = 0,
    QUARANTINE_STATE_QUARANTINED = 1
};

// Other values: always-on not in force.
enum ALWAYS_ON_VPN : unsigned short
{
    ALWAYS_ON_VPN_DISABLED = 0,
    ALWAYS_ON_VPN_ENABLED = 1
};

class CSessionInfoTlv : public CIPCTLV {
public:
    enum
    {
        ATTR_CLIENT_IPV4_ADDR = 1,
        ATTR_CLIENT_IPV6_ADDR = 2,
        ATTR_SG_ADDR = 3,
        ATTR_SG_HOST_NAME = 4,
        ATTR_PROXY_IP_ADDR = 5,
        ATTR_PROXY_HOST_NAME = 6,
        ATTR_PROXY_PORT = 7,
        ATTR_TUNNELING_MODE_V4 = 8,
        ATTR_TUNNELING_MODE_V6 = 9,
        ATTR_SECURE_ROUTE_V4 = 10,
        ATTR_SECURE_ROUTE_V6 = 11,
        ATTR_DYN_SECURE_ROUTE_V4 = 12,
        ATTR_DYN_SECURE_ROUTE_V6 = 13,
        ATTR_DYN_SPLIT_TUN_INCLUDE = 14,
        ATTR_APPLIED_SECURE_ROUTE_COUNT_V4 = 15,
        ATTR_APPLIED_SECURE_ROUTE_COUNT_V6 = 16,
        ATTR_NONSECURE_ROUTE_V4 = 17,
        ATTR_NONSECURE_ROUTE_V6 = 18,
        ATTR_DYN_NONSECURE_ROUTE_V4 = 19,
        ATTR_DYN_NONSECURE_ROUTE_V6 = 20,
        ATTR_DYN_SPLIT_TUN_EXCLUDE = 21,
        ATTR_APPLIED_NONSECURE_ROUTE_COUNT_V4 = 22,
        ATTR_APPLIED_NONSECURE_ROUTE_COUNT_V6 = 23,
        ATTR_CLIENT_OPERATING_MODE = 24,
        ATTR_INVOKED_BY_CODE = 25,
        ATTR_QUARANTINE_STATE = 26,
        ATTR_ALWAYS_ON_VPN = 27,
        ATTR_DAP_USER_MESSAGE = 28,
        ATTR_FW_RULE = 29,
        ATTR_VPN_PROTOCOL = 30,
        ATTR_ADMINISTRATIVE_DOMAIN = 31,
        ATTR_PROFILE_NAME = 32,
        ATTR_ON_CONNECT_SCRIPT_NAME = 33,
        ATTR_ON_DISCONNECT_SCRIPT_NAME = 34,
        ATTR_SESSION_INFO_SCOPE = 35,
        ATTR_SG_FRIENDLY_HOST_NAME = 36,
        ATTR_EXTERNAL_SSO_LOGOUT_URL = 37
    };

    // Other values: a full session report.
    enum SESSION_INFO_SCOPE : unsigned short
    {
        SESSION_INFO_SCOPE_FULL = 0,
        // Only the trusted-network-detection facts (operating mode, always-on).
        SESSION_INFO_SCOPE_TND = 1
    };

    static const unsigned int ROUTE_SIZE = sizeof(ROUTE);
    static const unsigned int DYN_ROUTE_SIZE = sizeof(DYN_ROUTE);
    static const unsigned int FW_RULE_SIZE = sizeof(FW_RULE);

    // A report to send, without reply routing.
    explicit CSessionInfoTlv(long& result);
    CSessionInfoTlv(long& result, IIpcResponseCB* pResponseCB);
    CSessionInfoTlv(long& result, const CIpcResponseInfo& request);
    // Accepted: id 16, type 8.
    CSessionInfoTlv(long& result, const CIpcMessage& frame);
    ~CSessionInfoTlv() override;

    // Attributes 1 to 6. The string forms append an empty text too; the
    // C-string forms refuse null with TLV_ERROR_BAD_PARAMETER.
    long setClientIPv4Addr(const std::string& addr);
    long setClientIPv4Addr(const char* addr);
    long getClientIPv4Addr(std::string& addr) const;
    long setClientIPv6Addr(const std::string& addr);
    long setClientIPv6Addr(const char* addr);
    long getClientIPv6Addr(std::string& addr) const;
    long setSGAddr(const std::string& addr);
    long setSGAddr(const char* addr);
    long getSGAddr(std::string& addr) const;
    long setSGHostName(const std::string& name);
    long setSGHostName(const char* name);
    long getSGHostName(std::string& name) const;
    long setProxyIPAddr(const std::string& addr);
    long setProxyIPAddr(const char* addr);
    long getProxyIPAddr(std::string& addr) const;
    long setProxyHostName(const std::string& name);
    long setProxyHostName(const char* name);
    long getProxyHostName(std::string& name) const;

    long setProxyPort(unsigned short port);
    // Writes port only on success.
    long getProxyPort(unsigned short& port) const;

    long SetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE mode);
    // Always writes mode, 0 when the read fails.
    long GetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE& mode) const;

    // Record adders. With checkSize a record that would take the frame past
    // 65535 bytes is refused (TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED).
    long AddSecureRoute(ADDR_FAMILY family, const ROUTE& route, bool checkSize);
    long AddDynamicSecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool checkSize);
    long AddNonsecureRoute(ADDR_FAMILY family, const ROUTE& route, bool checkSize);
    long AddDynamicNonsecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool checkSize);
    long AddFwRule(const FW_RULE& rule);

    // Repeated getters. size in: the buffer's size in bytes; out: the size
    // the records need. Call with a null buffer and size 0 to learn it
    // (TLV_ERROR_INSUFFICIENT_BUFFER), then again with a buffer that large:
    // the count is written at offset 0 and the records from offset 2 (4 for
    // firewall rules). A record value longer than its layout stops the walk
    // with TLV_ERROR_INSUFFICIENT_BUFFER.
    long GetSecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes, unsigned int& size) const;
    long GetDynamicSecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes, unsigned int& size) const;
    long GetNonsecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes, unsigned int& size) const;
    long GetDynamicNonsecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes, unsigned int& size) const;
    long GetFwRules(FW_RULES_STATUS* rules, unsigned int& size) const;

    long SetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, const std::string& domains);
    long GetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, std::string& domains) const;

    // The applied counts and the scope: the output is set to 0 first.
    long SetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short count);
    long GetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short& count) const;
    long SetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short count);
    long GetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short& count) const;

    long SetClientOperatingMode(unsigned int mode);
    long GetClientOperatingMode(unsigned int& mode) const;

    long SetInvokedByCode(const std::string& code);
    long GetInvokedByCode(std::string& code) const;

    // Always write the output, 0 when the read fails.
    long SetQuarantineState(QUARANTINE_STATE state);
    long GetQuarantineState(QUARANTINE_STATE& state) const;
    long SetAlwaysOnVPN(ALWAYS_ON_VPN alwaysOn);
    long GetAlwaysOnVPN(ALWAYS_ON_VPN& alwaysOn) const;

    // These five refuse an empty text with TLV_ERROR_BAD_PARAMETER.
    long SetDAPUserMessage(const std::string& message);
    long GetDAPUserMessage(std::string& message) const;
    long SetAdministrativeDomain(const std::string& domain);
    long GetAdministrativeDomain(std::string& domain) const;
    long SetProfileName(const std::string& name);
    long GetProfileName(std::string& name) const;
    long SetOnConnectScriptName(const std::string& name);
    long GetOnConnectScriptName(std::string& name) const;
    long SetOnDisconnectScriptName(const std::string& name);
    long GetOnDisconnectScriptName(std::string& name) const;

    long SetVpnProtocol(ConnectProtocolType protocol);
    // Writes protocol only on success.
    long GetVpnProtocol(ConnectProtocolType& protocol) const;

    long SetSessionInfoScope(SESSION_INFO_SCOPE scope);
    long GetSessionInfoScope(SESSION_INFO_SCOPE& scope) const;

    // Texts sent only up to their first NUL.
    long SetSGFriendlyHostName(const std::string& name);
    long GetSGFriendlyHostName(std::string& name) const;
    long SetExternalSSOLogoutUrl(const std::string& url);
    long GetExternalSSOLogoutUrl(std::string& url) const;

private:
    static unsigned short byFamily(ADDR_FAMILY family, unsigned short ipv4Type, unsigned short ipv6Type)
    {
        return family == ADDR_FAMILY_IPV6 ? ipv6Type : ipv4Type;
    }

    long addRecord(unsigned short type, const void* record, unsigned int recordSize, bool checkSize);
    // The walk of the repeated getters: records of recordSize bytes go to
    // recordOffset onward, the required size being baseSize + recordSize n.
    // textEnd, when not 0, is the offset within a record of the last byte
    // of its text field.
    template <unsigned int recordSize, unsigned int textEnd>
    long getRecords(unsigned int type, unsigned int recordOffset, unsigned int baseSize,
                    unsigned char* buffer, unsigned int& size) const;
};
