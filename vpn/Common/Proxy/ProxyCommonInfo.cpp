/*
 * Decides which proxies a connection to the gateway may use, keeps them as a list to walk through,
 * and remembers the credentials for one of them. ObtainProxySettings comes first and fixes the
 * source, either the preference string or the system settings; DetermineProxyServers then builds
 * the list and tests whether the gateway is exempt; NextProxyServer steps through the result.
 * These steps share m_proxyState, which each of them overwrites, so a caller must read it before
 * the next call. Cached credentials live apart from the list and survive its reset.
 */
#include "Common/Proxy/ProxyCommonInfo.h"

#include <cstring>
#include <memory>

#include "Common/IPC/SocketSupportBase.h"
#include "Common/Logging/AppLog.h"
#include "Common/Proxy/MacProxyUtility.h"
#include "Common/Utility/HostLocator.h"
#include "Common/Utility/IPAddrList.h"
#include "Common/Utility/NetInterface.h"
#include "Common/Utility/StringUtils.h"
#include "Common/Utility/TokenParser.h"
#include "Common/Utility/URL.h"
#include "include/ResultCodes.h"

namespace {

const Logging::MessageID MID_ZVCAGENT_I_CONNECT_PROXY_CONFIG = 2030;
const Logging::MessageID MID_ZVCAGENT_I_CONNECT_PROXY_EXCEPTION = 2031;

std::unique_ptr<_ENCRYPTEDDATA, EncryptedDataFree> copyEncrypted(const _ENCRYPTEDDATA* source)
{
    // An absent or empty record becomes null, which AreCachedCredsForCurProxy reads as not
    // supplied.
    if (source == nullptr || source->length == 0 || source->data == nullptr) {
        return nullptr;
    }
    // The data pointer starts as null so that the deleter can still run correctly if the
    // allocation on the next line throws.
    std::unique_ptr<_ENCRYPTEDDATA, EncryptedDataFree> copy(new _ENCRYPTEDDATA{source->length, nullptr});
    copy->data = new uint8_t[source->length];
    memcpy(copy->data, source->data, source->length);
    return copy;
}

// Lower-cases and turns every blank, tab and line end into ";".
std::string normaliseList(const std::string& text)
{
    // Later steps search for lower-case "https=" and "<local>", compare against a lower-cased
    // gateway name and split at ";", so both lists must pass through here first.
    std::string out = CStringUtils::toLower(text);
    for (char& c : out) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            c = ';';
        }
    }
    return out;
}

// A default-constructed address stands for "no address", as in a locator's unused primary or
// secondary slot.
bool isUnset(const CIPAddr& address) { return address == CIPAddr(); }

// The address family proxies are looked up in for the supported protocols.
ADDR_FAMILY ProxyFamilyOf(ADDR_FAMILY primary, ADDR_FAMILY secondary)
{
    // Both families together, or ANY on either side, give ANY; a single family paired with NONE
    // gives that family. If neither is set the result stays NONE, which no literal address matches
    // in AddProxyServersToList.
    ADDR_FAMILY family = ADDR_FAMILY_NONE;
    if (primary == ADDR_FAMILY_ANY || secondary == ADDR_FAMILY_ANY ||
        (primary == ADDR_FAMILY_IPV4 && secondary == ADDR_FAMILY_IPV6) ||
        (primary == ADDR_FAMILY_IPV6 && secondary == ADDR_FAMILY_IPV4)) {
        family = ADDR_FAMILY_ANY;
    } else if (primary == ADDR_FAMILY_IPV4 || secondary == ADDR_FAMILY_IPV4) {
        family = ADDR_FAMILY_IPV4;
    } else if (primary == ADDR_FAMILY_IPV6 || secondary == ADDR_FAMILY_IPV6) {
        family = ADDR_FAMILY_IPV6;
    }
    return family;
}

// The entries of a ";"-separated proxy list, the text after the last ";"
// among them.
std::vector<std::string> SplitProxyList(const std::string& proxies)
{
    std::vector<std::string> entries;
    TTokenParser<char> parser(proxies);
    std::string token;
    while (parser.NextTokenStr(token, ";")) {
        entries.push_back(token);
    }
    size_t last = proxies.rfind(';');
    // For "a:80;b:81" the tail is "b:81". Without a ";" the whole text is the tail, and a list
    // that ends in ";" has an empty one, which is not added.
    std::string tail = last == std::string::npos ? proxies : proxies.substr(last + 1);
    if (!tail.empty()) {
        entries.push_back(tail);
    }
    return entries;
}

}  // namespace

// The preference starts as IGNORE, so DetermineProxyServers called before ObtainProxySettings
// returns 0 with an empty list.
CProxyCommonInfo::CProxyCommonInfo()
    : m_settingsType(PROXY_SETTINGS_NOT_DETERMINED),
      m_proxyPreference(PROXY_PREFERENCE_IGNORE),
      m_proxyState(PROXY_STATE_NONE),
      m_bHasLocalProxy(false),
      m_bHasRemoteProxy(false)
{}

// Matches the allocations in copyEncrypted: the bytes come from an array new, the record from a
// single new.
void EncryptedDataFree::operator()(_ENCRYPTEDDATA* record) const
{
    delete[] record->data;
    delete record;
}

CProxyCommonInfo::~CProxyCommonInfo() { ClearProxyCredentials(); }

// This implementation rules out no address, which leaves the family check as the filter for
// literal proxies.
bool CProxyCommonInfo::IsProxyConnectionFeasible(const CIPAddr& /*address*/) { return true; }

// Leaves the families untouched and reports an error; with this answer AddProxyServersToList
// returns before it looks at an entry.
long CProxyCommonInfo::GetProxySupportedIPProtocols(ADDR_FAMILY& /*primary*/, ADDR_FAMILY& /*secondary*/)
{
    return PROXYCOMMON_ERROR_NOT_IMPLEMENTED;
}

long CProxyCommonInfo::GetDnsServersForNameResolution(CIPAddrList& /*dnsServers*/)
{
    return PROXYCOMMON_ERROR_NOT_IMPLEMENTED;
}

long CProxyCommonInfo::getProxyNamePort(const std::string& entry, std::string& name, uint16_t& port)
{
    name.clear();
    port = 0;
    if (entry.empty()) {
        return PROXYCOMMON_ERROR_BAD_PARAMETER;
    }
    std::string proxy;
    size_t https = entry.find("https=");
    if (https != std::string::npos) {
        size_t start = https + strlen("https=");
        proxy = entry.substr(start, entry.find(';', start) - start);
    } else if (entry.find('=') != std::string::npos) {
        // An entry that names protocols without https among them, such as "http=proxy1:80", cannot
        // serve this connection and is refused.
        return PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL;
    } else {
        proxy = entry.substr(0, entry.find(';'));
    }
    size_t scheme = proxy.find("://");
    if (scheme != std::string::npos) {
        proxy = proxy.substr(scheme + 3);
    }
    std::string hostAndPort = proxy.substr(0, proxy.find('/'));

    // The URL parser refuses a port above 65535: such an entry is dropped,
    // never taken with its value wrapped to another port.
    long rc = 0;
    URL url(rc, hostAndPort);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "URL", rc, "invalid proxy setting %s", hostAndPort.c_str());
        return rc;
    }
    if (url.getHost().empty()) {
        return PROXYCOMMON_ERROR_NO_PROXY_SERVER_NAME;
    }
    name = url.getHost();
    // A port that is empty, zero or contains a non-digit ends as 0 here and is replaced by 80
    // below.
    unsigned long value = 0;
    for (char c : url.getPort()) {
        if (c < '0' || c > '9') {
            value = 0;
            break;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Testing after each digit keeps value small, so a long run of digits cannot overflow it.
        if (value > 65535) {
            name.clear();
            return PROXYCOMMON_ERROR_INVALID_PROXY_PORT_NUMBER;
        }
    }
    port = value == 0 ? 80 : static_cast<uint16_t>(value);
    return 0;
}

// Tells whether a proxy runs on this machine. A literal address goes straight to the address
// tests; a name other than "localhost" needs a lookup, so with resolve false it counts as not
// local. Failed lookups and an unavailable interface list also give false.
bool CProxyCommonInfo::IsLocalProxy(const std::string& host, bool resolve)
{
    CIPAddr address;
    if (address.setIPAddress(host.c_str()) != 0) {
        if (CStringUtils::toLower(host) == "localhost") {
            return true;
        }
        if (!resolve) {
            return false;
        }
        long rc = CSocketSupportBase::getHostIPAddrByName(host.c_str(), address, false);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CSocketSuport::getHostIPAddrByName", rc);
            return false;
        }
    }
    if (address.IsLoopbackAddress()) {
        return true;
    }
    long rc = 0;
    CNetInterface interfaces(rc, nullptr);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CNetInterface", rc);
        return false;
    }
    return interfaces.IsValidInterface(address);
}

// Adds a server and keeps the local and remote flags and the state in step with the list; adding
// to the list directly leaves these to the caller.
void CProxyCommonInfo::addCandidate(const CProxyServer& server)
{
    AddProxyServerToList(server);
    if (server.m_bLocal) {
        m_bHasLocalProxy = true;
    } else {
        m_bHasRemoteProxy = true;
    }
    m_proxyState = PROXY_STATE_LISTED;
}

// Turns a proxy list into server entries. A bad entry is logged and skipped so that the others
// still get their chance, which means a result of 0 does not promise that a server was added.
long CProxyCommonInfo::AddProxyServersToList(const std::string& proxies, bool resolve)
{
    ADDR_FAMILY primary = ADDR_FAMILY_IPV4;
    ADDR_FAMILY secondary = ADDR_FAMILY_NONE;
    long rc = GetProxySupportedIPProtocols(primary, secondary);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CProxyCommonInfo::GetProxySupportedIPProtocols", rc);
        return rc;
    }
    const ADDR_FAMILY family = ProxyFamilyOf(primary, secondary);
    const std::vector<std::string> entries = SplitProxyList(proxies);

    for (const std::string& entry : entries) {
        CProxyServer candidate;
        rc = getProxyNamePort(entry, candidate.m_name, candidate.m_port);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CProxyCommonInfo::getProxyNamePort", rc);
            continue;
        }
        CIPAddr literal;
        rc = literal.setIPAddress(candidate.m_name.c_str());
        if (rc == 0) {
            ADDR_FAMILY literalFamily = literal.isIPv6() ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_IPV4;
            // A literal cannot be looked up in another family, so a mismatch drops it: with IPv4
            // alone supported, an IPv6 proxy is skipped.
            if ((family != ADDR_FAMILY_ANY && literalFamily != family) ||
                !IsProxyConnectionFeasible(literal)) {
                APPLOG_DEBUG('I', "Proxy server %s not supported for current connection, skip",
                             IPAddrText(literal).c_str());
                continue;
            }
            candidate.m_address = literal;
            candidate.m_bLocal = IsLocalProxy(candidate.m_name, resolve);
            addCandidate(candidate);
            continue;
        }
        // This one code means the text is not an address and may be a host name; other failures
        // drop the entry.
        if (rc != IPADDR_ERROR_INVALID_IP_ADDRESS) {
            APPLOG_RETURN_CODE('E', "CIPAddr::setIPAddress", rc);
            continue;
        }
        // Without resolving, the name is listed with no address and is tested neither for family
        // nor for being local.
        if (!resolve) {
            addCandidate(candidate);
            continue;
        }
        long locatorResult = 0;
        // The family limit is handed to the locator here, so the addresses it returns are checked
        // below for feasibility alone.
        CHostLocator locator(locatorResult, candidate.m_name.c_str(), nullptr, nullptr, true, this, family,
                             CHostLocator::DEFAULT_TIMEOUT_MS);
        if (locatorResult != 0) {
            APPLOG_RETURN_CODE('E', "CHostLocator", locatorResult);
            continue;
        }
        bool added = false;
        bool lastLocal = false;
        // One name can yield two list entries, primary first, which share name and port but differ
        // in address.
        for (const CIPAddr* address : {&locator.GetPrimaryAddr(), &locator.GetSecondaryAddr()}) {
            if (isUnset(*address)) {
                continue;
            }
            if (!IsProxyConnectionFeasible(*address)) {
                APPLOG_DEBUG('I', "Connecting to proxy server %s is not supported, skip",
                             IPAddrText(*address).c_str());
                continue;
            }
            CProxyServer resolved(candidate);
            resolved.m_address = *address;
            resolved.m_bLocal = IsLocalProxy(IPAddrText(*address), true);
            AddProxyServerToList(resolved);
            added = true;
            lastLocal = resolved.m_bLocal;
        }
        if (added) {
            if (lastLocal) {
                m_bHasLocalProxy = true;
            } else {
                m_bHasRemoteProxy = true;
            }
            m_proxyState = PROXY_STATE_LISTED;
        }
    }
    return 0;
}

// Passing first as true starts at the head of the list. Continuing without a valid cursor reports
// exhaustion without asking the list. The state becomes CURRENT or EXHAUSTED, replacing a BYPASS
// set earlier.
bool CProxyCommonInfo::NextProxyServer(bool& first)
{
    bool wasFirst = first;
    if (!wasFirst && !m_bCursorValid) {
        m_proxyState = PROXY_STATE_EXHAUSTED;
        return false;
    }
    bool valid = CProxyServerList::NextProxyServer(first);
    m_proxyState = valid ? PROXY_STATE_CURRENT : PROXY_STATE_EXHAUSTED;
    return valid;
}

void CProxyCommonInfo::ClearLocalProxyServers()
{
    ClearLocalOrRemoteProxyServers(true);
    m_bHasLocalProxy = false;
}

void CProxyCommonInfo::ClearRemoteProxyServers()
{
    ClearLocalOrRemoteProxyServers(false);
    m_bHasRemoteProxy = false;
}

// Writes the list as text, with the address taking precedence over the name: "proxy1" without an
// address and port 8080 give "proxy1:8080;". A server whose address cannot be parsed as a URL host
// is left out.
std::string CProxyCommonInfo::GetProxyServerList()
{
    std::string list;
    for (const CProxyServer& server : m_servers) {
        std::string host = server.m_name;
        if (server.HasAddress()) {
            std::string text = IPAddrText(server.m_address);
            long rc = 0;
            URL url(rc, text);
            if (rc != 0) {
                APPLOG_RETURN_CODE_MSG('E', "URL", rc, "Invalid proxy host %s", text.c_str());
                continue;
            }
            host = url.getHostFragment();
        }
        list += host + ":" + std::to_string(server.m_port) + ";";
    }
    return list;
}

// Drops the servers found but keeps the settings they came from, so DetermineProxyServers can
// rebuild the list. ClearCachedProxySettings is the counterpart that drops the settings.
void CProxyCommonInfo::ResetProxyState()
{
    m_proxyState = PROXY_STATE_RESET;
    ClearProxyServerList();
    m_bHasLocalProxy = false;
    m_bHasRemoteProxy = false;
}

void CProxyCommonInfo::ClearCachedProxySettings()
{
    m_settingsType = PROXY_SETTINGS_NOT_DETERMINED;
    m_preferenceProxyString.clear();
    m_proxyPreference = PROXY_PREFERENCE_IGNORE;
}

long CProxyCommonInfo::ObtainProxySettings(const std::string& proxies, PROXY_PREFERENCE preference,
                                           bool /*unused*/)
{
    ClearCachedProxySettings();
    ResetProxyState();
    // Relies on OVERRIDE being the highest preference value. Both resets have already run, so
    // after a refusal the preference is IGNORE and the list is empty.
    if (preference > PROXY_PREFERENCE_OVERRIDE) {
        return PROXYCOMMON_ERROR_BAD_PARAMETER;
    }
    m_preferenceProxyString = proxies;
    m_proxyPreference = preference;
    if (preference == PROXY_PREFERENCE_IGNORE) {
        return 0;
    }
    // A non-empty override string settles the type without reading the system; an empty one falls
    // through to the system settings.
    if (preference == PROXY_PREFERENCE_OVERRIDE && !proxies.empty()) {
        m_settingsType = PROXY_SETTINGS_FIXED;
        return 0;
    }
    return getNativeProxySetting(m_settingsType, false);
}

// Looks at the HTTPS switch alone. With the switch off or the settings unavailable the type is
// DIRECT, and getProxyStrings then yields no proxy.
long CProxyCommonInfo::getNativeProxySetting(PROXY_SETTINGS_TYPE& type, bool /*unused*/)
{
    CMacProxyUtility system;
    type = system.IsMacProxySettingFixedLocal() ? PROXY_SETTINGS_FIXED : PROXY_SETTINGS_DIRECT;
    return 0;
}

// Rebuilds the server list from the settings chosen by ObtainProxySettings. Finding no proxy text
// is reported as an error, while a preference of IGNORE is a success with an empty list. A null
// gateway skips the bypass test.
long CProxyCommonInfo::DetermineProxyServers(const CHostLocator* gateway, bool resolve)
{
    ResetProxyState();
    if (m_proxyPreference == PROXY_PREFERENCE_IGNORE) {
        return 0;
    }
    std::string proxies;
    std::string exceptions;
    // The override string comes without exceptions, so no bypass test follows it.
    if (m_proxyPreference == PROXY_PREFERENCE_OVERRIDE && !m_preferenceProxyString.empty()) {
        proxies = m_preferenceProxyString;
    } else {
        long rc = getProxyStrings(gateway, proxies, exceptions);
        if (rc != 0) {
            APPLOG_RETURN_CODE('W', "CProxyCommonInfo::getProxyStrings", rc);
            return rc;
        }
    }
    if (proxies.empty()) {
        return PROXYCOMMON_ERROR_NO_PROXY_SERVER;
    }
    // A failure here is logged and does not keep the bypass test from running.
    long rc = AddProxyServersToList(proxies, resolve);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "CPublicProxies::AddProxyServersToList", rc);
    }
    if (!exceptions.empty() && gateway != nullptr) {
        rc = determineSGProxyBypass(*gateway, exceptions);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CProxyCommonInfo::determineSGProxyBypass", rc);
            return rc;
        }
    }
    return 0;
}

long CProxyCommonInfo::getProxyStrings(const CHostLocator* /*unused*/, std::string& proxies,
                                       std::string& exceptions)
{
    // GetMacSystemProxyStrings appends to its arguments, so text left from an earlier call would
    // mix with the new settings.
    proxies.clear();
    exceptions.clear();
    if (m_settingsType == PROXY_SETTINGS_FIXED) {
        CMacProxyUtility system;
        long rc = system.GetMacSystemProxyStrings(proxies, exceptions);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CMacProxyUtility::GetMacSystemProxyStrings", rc);
            return rc;
        }
    }
    if (!proxies.empty()) {
        // Logged before normalising, so the record shows the settings as the system spells them.
        CAppLog::LogMessage(MID_ZVCAGENT_I_CONNECT_PROXY_CONFIG, proxies.c_str());
        proxies = normaliseList(proxies);
    }
    if (!exceptions.empty()) {
        CAppLog::LogMessage(MID_ZVCAGENT_I_CONNECT_PROXY_EXCEPTION, exceptions.c_str());
        // Blanks become ";" first, commas after that: "A.com, b.com" turns into "a.com,;b.com" and
        // then "a.com;;b.com". The empty entry this leaves is skipped by determineSGProxyBypass.
        exceptions = normaliseList(exceptions);
        convertNoProxyStringFormat(exceptions);
    }
    return 0;
}

// Turns commas into ";" and puts a "*" before a name that follows a comma with a leading dot, so
// that it works as a wildcard: "a.com,.b.com" becomes "a.com;*.b.com".
long CProxyCommonInfo::convertNoProxyStringFormat(std::string& exceptions)
{
    std::string out;
    out.reserve(exceptions.size());
    for (size_t i = 0; i < exceptions.size(); ++i) {
        if (exceptions[i] != ',') {
            out += exceptions[i];
            continue;
        }
        out += ';';
        if (i + 1 < exceptions.size() && exceptions[i + 1] == '.') {
            out += '*';
        }
    }
    exceptions.swap(out);
    return 0;
}

// Sets the state to BYPASS when an exception covers the gateway. The servers stay listed, so the
// state alone tells the caller to connect directly. Expects exceptions as getProxyStrings leaves
// them, in lower case and separated by ";".
long CProxyCommonInfo::determineSGProxyBypass(const CHostLocator& gateway, std::string& exceptions)
{
    if (exceptions.empty()) {
        return PROXYCOMMON_ERROR_BAD_PARAMETER;
    }
    std::string host = gateway.GetURL().getHost();
    if (host.empty()) {
        APPLOG_RETURN_CODE('E', "CVpnParam::getSGDomainName", HOSTLOCATOR_ERROR_DOMAIN_NAME_NOT_PRESENT);
        return HOSTLOCATOR_ERROR_DOMAIN_NAME_NOT_PRESENT;
    }
    const std::string domain = CStringUtils::toLower(host);
    const CIPAddr& primary = gateway.GetPrimaryAddr();
    const CIPAddr& secondary = gateway.GetSecondaryAddr();
    const bool hasAddress = !isUnset(primary) || !isUnset(secondary);
    if (!hasAddress) {
        APPLOG_DEBUG('I', "No Secure Gateway IP Address.  Checking domain name only for proxy bypass.");
    }

    const std::string local = "<local>";
    size_t localAt = exceptions.rfind(local);
    // "<local>" counts as a marker just when it is the whole last entry, hence the test for a ";"
    // or the start of the text before it. It exempts gateways named without a dot: "vpn1" matches
    // "a.com;<local>" and "vpn1.a.com" does not.
    bool localLast = localAt != std::string::npos && localAt + local.size() == exceptions.size() &&
                     (localAt == 0 || exceptions[localAt - 1] == ';');
    if (gateway.GetLocatorType() != CHostLocator::LOCATOR_IP_ADDRESS && localLast &&
        domain.find('.') == std::string::npos) {
        m_proxyState = PROXY_STATE_BYPASS;
        return 0;
    }

    std::vector<std::string> entries;
    size_t start = 0;
    // The "<=" also produces the empty entry after a trailing ";", so that "last entry" means the
    // same here as in the "<local>" test above.
    while (start <= exceptions.size()) {
        size_t end = exceptions.find(';', start);
        if (end == std::string::npos) {
            end = exceptions.size();
        }
        entries.push_back(exceptions.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string entry = entries[i];
        if (entry.empty() || (i + 1 == entries.size() && entry == local)) {
            continue;
        }
        if (entry.compare(0, 8, "https://") == 0) {
            entry = entry.substr(8);
        }
        long rc = 0;
        URL url(rc, entry);
        if (rc != 0) {
            APPLOG_RETURN_CODE_MSG('E', "URL", rc, "Invalid proxy exception %s", entry.c_str());
            continue;
        }
        const std::string pattern = url.getHost();
        bool hostMatches = false;
        CIPAddr literal;
        // An address entry is compared with the gateway's addresses. When the gateway has none, it
        // is matched as text against the name, like a host pattern such as "*.a.com".
        if (hasAddress && literal.setIPAddress(pattern.c_str()) == 0) {
            hostMatches = literal == primary || literal == secondary;
        } else {
            hostMatches = CStringUtils::compareWithWildStr(domain, pattern);
        }
        if (!hostMatches) {
            continue;
        }
        // An entry without a port covers every port; with one, the ports must agree, so
        // "a.com:8443" does not exempt a gateway on 443.
        if (!url.getPort().empty() && std::stoul(url.getPort()) != gateway.getPort()) {
            continue;
        }
        m_proxyState = PROXY_STATE_BYPASS;
        break;
    }
    return 0;
}

// Stores copies of the records bound to the current proxy. The old records are freed first, so the
// arguments must not point into this object.
long CProxyCommonInfo::CacheProxyCredentials(const _ENCRYPTEDDATA* user, const _ENCRYPTEDDATA* password,
                                             const _ENCRYPTEDDATA* authority)
{
    ClearProxyCredentials();
    m_cachedCredentialProxy = GetCurProxyServer();
    m_pEncryptedUser = copyEncrypted(user);
    m_pEncryptedPassword = copyEncrypted(password);
    m_pEncryptedAuthority = copyEncrypted(authority);
    return 0;
}

// True while the list stands on the same server the credentials were cached for; one of the three
// records is enough. After exhaustion or a reset there is no current server and the answer is
// false.
bool CProxyCommonInfo::AreCachedCredsForCurProxy() const
{
    if (m_proxyState != PROXY_STATE_CURRENT) {
        return false;
    }
    if (m_pEncryptedUser == nullptr && m_pEncryptedPassword == nullptr && m_pEncryptedAuthority == nullptr) {
        return false;
    }
    return GetCurProxyServer() == m_cachedCredentialProxy;
}

void CProxyCommonInfo::ClearProxyCredentials()
{
    m_cachedCredentialProxy.Clear();
    m_pEncryptedUser.reset();
    m_pEncryptedPassword.reset();
    m_pEncryptedAuthority.reset();
}
