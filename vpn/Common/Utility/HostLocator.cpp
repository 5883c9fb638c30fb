/*
 * Turns a host text into a parsed URL and at most one address per family. buildHostLocator parses
 * the text, then either stores a literal address or keeps the caller's known addresses and falls
 * back to ResolveHostname; a reverse lookup may follow and rename the host. SetLocation later
 * replaces the URL and the addresses under the same family setting. An all-zero address means "not
 * set". The family has to be in place before addresses are stored, because each store is checked
 * against it. While building or setting a location, a failed name lookup is logged and does not
 * fail the call; ResolveHostname itself reports it.
 */
#include "Common/Utility/HostLocator.h"

#include <cstdlib>

#include "Common/IPC/SocketSupportBase.h"
#include "Common/Logging/AppLog.h"
#include "Common/Logging/LogMask.h"
#include "Common/Utility/IPAddrList.h"
#include "Common/Utility/SysUtils.h"
#include "include/ResultCodes.h"

const CIPAddr CHostLocator::sm_zeroAddr;

namespace {

const char kNoIPv4Support[] = "CHostLocator not configured to support IPv4 addresses";
const char kNoIPv6Support[] = "CHostLocator not configured to support IPv6 addresses";

}  // namespace

CHostLocator::CHostLocator()
    : m_locatorType(LOCATOR_HOST_NAME),
      m_addrFamily(ADDR_FAMILY_NONE),
      m_timeoutMs(DEFAULT_TIMEOUT_MS),
      m_pCallback(nullptr)
{}

// Delegates to the default constructor first, so that every field has a value even when
// buildHostLocator returns early on a bad argument.
CHostLocator::CHostLocator(long& result, const char* hostOrUrl, const CIPAddr* primary,
                           const CIPAddr* secondary, bool resolve, IHostLocatorCB* callback,
                           ADDR_FAMILY family, unsigned long timeoutMs)
    : CHostLocator()
{
    result = buildHostLocator(hostOrUrl, primary, secondary, resolve, callback, family, timeoutMs);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CHostLocator::buildHostLocator", result);
    }
}

CHostLocator::CHostLocator(long& result, const URL& url, const CIPAddr* primary, const CIPAddr* secondary,
                           bool resolve, IHostLocatorCB* callback, ADDR_FAMILY family,
                           unsigned long timeoutMs)
    : CHostLocator()
{
    // The URL is written out as HTTPS text and parsed again, so both constructors share one path
    // and one set of checks.
    std::string text = url.getURL(URL::PROTOCOL_HTTPS);
    result = buildHostLocator(text.c_str(), primary, secondary, resolve, callback, family, timeoutMs);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CHostLocator::buildHostLocator", result);
    }
}

bool CHostLocator::isSet(const CIPAddr& address) { return !(address == 0u); }

void CHostLocator::resetAddr(CIPAddr& address)
{
    // The order matters: setDefaultValues overwrites the text pointer without releasing it, so a
    // heap text has to be freed first.
    address.freeAddressString();
    address.setDefaultValues();
}

bool CHostLocator::allowsIPv4() const
{
    return m_addrFamily == ADDR_FAMILY_ANY || m_addrFamily == ADDR_FAMILY_IPV4;
}

bool CHostLocator::allowsIPv6() const
{
    return m_addrFamily == ADDR_FAMILY_ANY || m_addrFamily == ADDR_FAMILY_IPV6;
}

// Forgets the current target only. The family, time-out and callback stay, so that a following
// SetLocation works under the same settings; the requested and location URLs are not touched
// either.
void CHostLocator::clearAll()
{
    m_url.clear();
    resetAddr(m_primaryAddr);
    resetAddr(m_secondaryAddr);
    m_locatorType = LOCATOR_HOST_NAME;
}

long CHostLocator::buildHostLocator(const char* hostOrUrl, const CIPAddr* primary, const CIPAddr* secondary,
                                    bool resolve, IHostLocatorCB* callback, ADDR_FAMILY family,
                                    unsigned long timeoutMs)
{
    if (hostOrUrl == nullptr || hostOrUrl[0] == '\0') {
        APPLOG_DEBUG('E', "Invalid URL.");
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }
    // Checked before any field is written, so a refused call leaves the locator as it was. Null is
    // accepted for either address and means that it is not known.
    if ((primary != nullptr && primary->isIPv6()) || (secondary != nullptr && secondary->isIPv4())) {
        APPLOG_DEBUG('E', "Invalid IP address family.");
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }

    m_locatorType = LOCATOR_HOST_NAME;
    m_addrFamily = family;
    m_timeoutMs = timeoutMs;
    m_pCallback = callback;

    long rc = m_url.setURL(hostOrUrl);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "URL::setURL", rc, "Failed to parse URL %s", logmask::Url(hostOrUrl).c_str());
        return rc;
    }
    // The default port goes in before the URL is copied below and before lookUpFullName asks
    // getPort for it.
    if (m_url.getPort().empty()) {
        m_url.setPort(DEFAULT_PORT);
    }

    std::string host = m_url.getHost();
    if (needToResolve(host)) {
        takeKnownAddresses(primary, secondary, resolve);
    } else {
        rc = takeLiteralAddress(host);
        if (rc != 0) {
            return rc;
        }
    }

    // Both copies are taken before the reverse lookup, which changes only m_url, so they keep the
    // host as the caller gave it.
    m_requestedUrl = m_url;
    m_locationUrl = m_url;

    // A literal, or a short name, is looked up backwards to learn the full
    // host name; a failure keeps the host as it was.
    bool anySet = isSet(m_primaryAddr) || isSet(m_secondaryAddr);
    if (resolve && anySet && (m_locatorType == LOCATOR_IP_ADDRESS || host.find('.') == std::string::npos)) {
        lookUpFullName();
    }
    return 0;
}

// An address of a family that is not allowed is logged and dropped, not treated as an error, since
// the name can still be resolved into the allowed one.
void CHostLocator::takeKnownAddresses(const CIPAddr* primary, const CIPAddr* secondary, bool resolve)
{
    m_locatorType = LOCATOR_HOST_NAME;
    if (primary != nullptr && isSet(*primary)) {
        if (allowsIPv4()) {
            m_primaryAddr = *primary;
        } else {
            APPLOG_DEBUG('W', "%s", kNoIPv4Support);
        }
    }
    if (secondary != nullptr && isSet(*secondary)) {
        if (allowsIPv6()) {
            m_secondaryAddr = *secondary;
        } else {
            APPLOG_DEBUG('W', "%s", kNoIPv6Support);
        }
    }
    // One kept address is enough to skip the lookup. When the lookup fails, buildHostLocator still
    // goes on with both addresses unset, and ResolveHostname can be called again later.
    if (resolve && !isSet(m_primaryAddr) && !isSet(m_secondaryAddr)) {
        long rc = ResolveHostname(nullptr);
        if (rc != 0) {
            APPLOG_RETURN_CODE('W', "CHostLocator::ResolveHostname", rc);
        }
    }
}

long CHostLocator::takeLiteralAddress(const std::string& host)
{
    long rc = 0;
    CIPAddr literal(rc, host.c_str());
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CIPAddr::CIPAddr", rc, "%s", host.c_str());
        return rc;
    }
    m_locatorType = LOCATOR_IP_ADDRESS;
    // Here a family that is not allowed is an error: a literal has no other address to fall back
    // on.
    if (literal.isIPv4() && allowsIPv4()) {
        m_primaryAddr = literal;
    } else if (literal.isIPv6() && allowsIPv6()) {
        m_secondaryAddr = literal;
    } else {
        APPLOG_DEBUG('E', "%s", literal.isIPv4() ? kNoIPv4Support : kNoIPv6Support);
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }
    return 0;
}

void CHostLocator::lookUpFullName()
{
    // The IPv4 address is preferred when both are set. The caller has checked that at least one
    // is.
    const CIPAddr& address = isSet(m_primaryAddr) ? m_primaryAddr : m_secondaryAddr;
    std::string fullName;
    long rc = CSocketSupportBase::getHostName(address, getPort(), fullName);
    if (rc != 0) {
        // getIPAddrStr may have to build the text and is not const, so a copy is used for the log.
        CIPAddr copy(address);
        APPLOG_RETURN_CODE_MSG('W', "CSocketSupportBase::getHostName", rc, "failed to resolve IP address %s",
                               copy.getIPAddrStr());
        return;
    }
    APPLOG_DEBUG('I', "FQDN: %s", fullName.c_str());
    // From here on needToResolve sees a name instead of the literal, so a later ResolveHostname
    // does look this host up forwards.
    m_url.setHost(fullName);
    m_locatorType = LOCATOR_REVERSE_LOOKUP;
}

// Tries IPv4, then IPv6, and succeeds when at least one allowed family gives an address. A null
// callback keeps the one stored earlier.
long CHostLocator::ResolveHostname(IHostLocatorCB* callback)
{
    std::string host = m_url.getHost();
    if (!needToResolve(host)) {
        return 0;
    }
    if (callback != nullptr) {
        m_pCallback = callback;
    }
    uint32_t start = GetCurrentTimeMillis();

    bool ipv4Succeeded = false;
    bool anyFailed = false;
    long lastRc = 0;
    if (allowsIPv4()) {
        // Resolved into a local, so a failed lookup leaves the address stored before in place.
        CIPAddr address;
        long rc = resolveHostName(host, false, static_cast<uint32_t>(m_timeoutMs), address);
        if (rc == 0) {
            m_primaryAddr = address;
            ipv4Succeeded = true;
        } else {
            APPLOG_RETURN_CODE_MSG('W', "CHostLocator::resolveHostName", rc,
                                   "failed to resolve host name %s to IPv4 address", host.c_str());
            anyFailed = true;
            lastRc = rc;
        }
    }
    if (allowsIPv6()) {
        CIPAddr address;
        long rc = resolveHostName(host, true, static_cast<uint32_t>(m_timeoutMs), address);
        if (rc == 0) {
            m_secondaryAddr = address;
            // An IPv6 address settles the call with success, whatever happened to the IPv4 lookup
            // above.
            logResolutionResult();
            return 0;
        }
        APPLOG_RETURN_CODE_MSG('W', "CHostLocator::resolveHostName", rc,
                               "failed to resolve host name %s to IPv6 address", host.c_str());
        anyFailed = true;
        lastRc = rc;
    }

    // Reached when IPv6 failed or was not allowed. An IPv4 address still makes the call a success,
    // and so does having had no allowed family to try.
    if (ipv4Succeeded || !anyFailed) {
        logResolutionResult();
        return 0;
    }
    // Unsigned 32-bit difference: correct across the clock value's wrap.
    uint32_t elapsed = GetCurrentTimeMillis() - start;
    // All attempts have failed by now, and the time covers both lookups. With a time-out of 5000,
    // a failure after 5200 ms reports the time limit; one after 300 ms returns the code of the
    // last lookup tried.
    if (elapsed > m_timeoutMs) {
        APPLOG_DEBUG('E', "Failed to resolve host %s after more than %u ms", host.c_str(),
                     static_cast<unsigned int>(m_timeoutMs));
        return HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED;
    }
    return lastRc;
}

long CHostLocator::SetLocation(const CIPAddr& address, uint16_t port)
{
    m_url.clear();
    resetAddr(m_primaryAddr);
    resetAddr(m_secondaryAddr);
    m_locatorType = LOCATOR_IP_ADDRESS;

    // The old location is already gone at this point, so a refused address leaves the locator
    // without one.
    if ((address.isIPv6() && !allowsIPv6()) || (address.isIPv4() && !allowsIPv4())) {
        APPLOG_DEBUG('E', "%s", address.isIPv4() ? kNoIPv4Support : kNoIPv6Support);
        clearAll();
        return HOSTLOCATOR_ERROR_BAD_PARAMETER;
    }
    if (address.isIPv6()) {
        m_secondaryAddr = address;
    } else {
        m_primaryAddr = address;
    }
    CIPAddr copy(address);
    std::string text = copy.getIPAddrStr();
    if (address.isIPv6()) {
        // Unbracketed, a compressed IPv6 text such as 2001:DB8::1:2 reads as
        // a host with a port and is refused; in brackets every IPv6 address
        // parses, and the host is the address without any prefix suffix.
        text = "[" + text.substr(0, text.find('/')) + "]";
    }
    long rc = m_url.setURL(text);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "URL::setURL", rc, "Failed to parse URL %s", logmask::Url(text).c_str());
        clearAll();
        return rc;
    }
    // Set after the parse, because the text built above carries no port of its own. Only the
    // location URL is updated next; the requested URL still shows what buildHostLocator was given.
    m_url.setPort(port);
    m_locationUrl = m_url;
    return 0;
}

long CHostLocator::SetLocation(const std::string& hostOrUrl, uint16_t port)
{
    clearAll();
    long rc = m_url.setURL(hostOrUrl);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "URL::setURL", rc, "Failed to parse URL %s", logmask::Url(hostOrUrl).c_str());
        clearAll();
        return rc;
    }
    if (m_url.getPort().empty()) {
        m_url.setPort(port);
    }
    m_locationUrl = m_url;

    std::string host = m_url.getHost();
    if (needToResolve(host)) {
        // A name that does not resolve is still accepted as the location: the call returns 0 with
        // both addresses unset.
        rc = ResolveHostname(nullptr);
        if (rc != 0) {
            APPLOG_RETURN_CODE('W', "CHostLocator::ResolveHostname", rc);
        }
        return 0;
    }

    CIPAddr literal(rc, host.c_str());
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CIPAddr::CIPAddr", rc, "%s", host.c_str());
        clearAll();
        return rc;
    }
    rc = SetLocation(literal, port);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CHostLocator::SetLocation", rc);
        clearAll();
    }
    return rc;
}

void CHostLocator::ClearLocation() { clearAll(); }

// Only addresses are reset; the URL and the locator type stay, so a host name can be resolved
// again afterwards.
void CHostLocator::ClearAddr(ADDR_FAMILY family)
{
    switch (family) {
        case ADDR_FAMILY_ANY:
            resetAddr(m_primaryAddr);
            resetAddr(m_secondaryAddr);
            break;
        case ADDR_FAMILY_IPV4:
            resetAddr(m_primaryAddr);
            break;
        case ADDR_FAMILY_IPV6:
            resetAddr(m_secondaryAddr);
            break;
        default:
            break;
    }
}

// An empty port text gives 0.
uint16_t CHostLocator::getPort() const { return static_cast<uint16_t>(atoi(m_url.getPort().c_str())); }

bool CHostLocator::needToResolve(const std::string& host) const
{
    return !CIPAddr::IsIPv6Address(host.c_str()) && !CIPAddr::IsIPv4Address(host.c_str());
}

long CHostLocator::resolveHostName(const std::string& host, bool wantIPv6, uint32_t /*timeoutMs*/,
                                   CIPAddr& address)
{
    long rc = CSocketSupportBase::getHostIPAddrByName(host.c_str(), address, wantIPv6);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('W', "CSocketSupportBase::getHostIPAddrByName", rc, "%s", host.c_str());
    }
    return rc;
}

long CHostLocator::resolveHostNameAlt(const std::string& /*host*/, bool /*wantIPv6*/, uint32_t /*timeoutMs*/,
                                      CIPAddr& /*address*/)
{
    return HOSTLOCATOR_ERROR_NOT_IMPLEMENTED;
}

void CHostLocator::logResolutionResult()
{
    // A literal address was not resolved from a name, so there is no result to log.
    if (m_locatorType != LOCATOR_HOST_NAME && m_locatorType != LOCATOR_REVERSE_LOOKUP) {
        return;
    }
    CIPAddrList addresses;
    if (isSet(m_primaryAddr)) {
        addresses.AddAddress(m_primaryAddr);
    }
    if (isSet(m_secondaryAddr)) {
        addresses.AddAddress(m_secondaryAddr);
    }
    APPLOG_DEBUG('I', "Host %s has been resolved to IP address%s %s", m_url.getHost().c_str(),
                 addresses.CountMatching(ADDR_FAMILY_ANY) > 1 ? "es" : "",
                 addresses.GetAddrListString().c_str());
}

// All three URLs take part, so locators with equal addresses still differ when they were asked for
// by different texts.
bool CHostLocator::operator==(const CHostLocator& other) const
{
    return m_locatorType == other.m_locatorType && m_primaryAddr == other.m_primaryAddr &&
           m_secondaryAddr == other.m_secondaryAddr && m_url == other.m_url &&
           m_requestedUrl == other.m_requestedUrl && m_timeoutMs == other.m_timeoutMs &&
           m_addrFamily == other.m_addrFamily && m_locationUrl == other.m_locationUrl;
}
