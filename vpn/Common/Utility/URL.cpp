#include "Common/Utility/URL.h"

#include "Common/Logging/AppLog.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/StringUtils.h"
#include "include/ResultCodes.h"

const char* const URL::sm_ptstrProtocol[5] = {"http://", "https://", "ldap://", "", ""};
const char* const URL::sm_ptstrDefaultPort[5] = {"80", "443", "389", nullptr, nullptr};

namespace {

// Zeroes the characters before emptying, so that the text does not linger.
void ZeroText(std::string& text)
{
    SecureWipe(&text[0], text.size());
    text.clear();
}

std::string CutAtNul(const std::string& text) { return std::string(text.c_str()); }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The host and port texts of a URL's authority, as split at the port
// separator; the host still carries its brackets.
struct HostAndPort {
    std::string host;
    std::string port;
    bool hasPort = false;
    size_t closing = std::string::npos;  // offset of the last ']', if any
};

// Reads the scheme in front of "://" into protocol (PROTOCOL_NONE when there
// is none) and sets start to the offset just past it.
long ParseScheme(const std::string& text, URL::URL_PROTOCOL& protocol, size_t& start)
{
    size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos) {
        protocol = URL::PROTOCOL_NONE;
        start = 0;
        return 0;
    }
    protocol = URL::MapStringToProtocol(text.substr(0, schemeEnd + 3));
    if (protocol == URL::PROTOCOL_UNKNOWN) {
        APPLOG_DEBUG('E', "Unknown protocol");
        return URL_ERROR_BAD_PROTOCOL;
    }
    start = schemeEnd + 3;
    return 0;
}

// Splits an authority at its port separator: the colon right after a ']',
// else the last colon unless the whole authority is an IPv6 address. text is
// the whole URL, for the log.
long SplitAuthority(const std::string& authority, const std::string& text, HostAndPort& parts)
{
    parts.closing = authority.rfind(']');
    if (parts.closing != std::string::npos) {
        size_t closing = parts.closing;
        if (closing + 1 < authority.size() && authority[closing + 1] == ':') {
            parts.host = authority.substr(0, closing + 1);
            parts.port = authority.substr(closing + 2);
            parts.hasPort = true;
        } else {
            parts.host = authority;
        }
        return 0;
    }
    size_t lastColon = authority.rfind(':');
    if (lastColon == std::string::npos) {
        parts.host = authority;
        return 0;
    }
    if (!CIPAddr::IsIPv6Address(authority.c_str())) {
        parts.host = authority.substr(0, lastColon);
        parts.port = authority.substr(lastColon + 1);
        parts.hasPort = true;
        return 0;
    }
    // An unbracketed IPv6 address is taken whole only when its last colon
    // cannot be read as a port separator.
    size_t doubleColon = authority.find("::");
    if (doubleColon != std::string::npos && lastColon != doubleColon + 1) {
        APPLOG_DEBUG('E', "Ambiguous host part in URL %s", text.c_str());
        return URL_ERROR_BAD_URL;
    }
    parts.host = authority;
    return 0;
}

// A bracketed host must be exactly "[" IPv6 address "]"; the brackets are
// removed. Nothing to do for a host without a ']'.
long StripBrackets(HostAndPort& parts, const std::string& text)
{
    if (parts.closing == std::string::npos) {
        return 0;
    }
    const std::string& host = parts.host;
    if (host.empty() || host[0] != '[' || host.size() != parts.closing + 1) {
        return URL_ERROR_BAD_URL;
    }
    std::string inside = host.substr(1, parts.closing - 1);
    if (!CIPAddr::IsIPv6Address(inside.c_str())) {
        APPLOG_DEBUG('E', "Expected IPv6 address between brackets in URL %s", text.c_str());
        return URL_ERROR_BAD_URL;
    }
    parts.host = inside;
    return 0;
}

}  // namespace

URL::URL() : m_protocol(PROTOCOL_UNKNOWN), m_path("/") {}

URL::URL(long& result, const std::string& text) : m_protocol(PROTOCOL_UNKNOWN)
{
    result = setURL(text);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "URL::setURL", result, "parameter=%s", text.c_str());
    }
}

URL::URL(const URL& other)
    : m_protocol(other.m_protocol),
      m_host(CutAtNul(other.m_host)),
      m_port(CutAtNul(other.m_port)),
      m_path(CutAtNul(other.m_path))
{}

URL::~URL() { WipePath(); }

URL& URL::operator=(const URL& other)
{
    if (this == &other) {
        return *this;
    }
    m_protocol = other.m_protocol;
    m_host = CutAtNul(other.m_host);
    m_port = CutAtNul(other.m_port);
    WipePath();
    m_path = CutAtNul(other.m_path);
    return *this;
}

URL& URL::operator=(const std::string& text)
{
    setURL(text);
    return *this;
}

bool URL::operator==(const URL& other) const
{
    if (m_protocol != other.m_protocol || m_host.size() != other.m_host.size()) {
        return false;
    }
    for (size_t i = 0; i < m_host.size(); ++i) {
        if (AsciiUpper(m_host[i]) != AsciiUpper(other.m_host[i])) {
            return false;
        }
    }
    return m_port == other.m_port && m_path == other.m_path;
}

void URL::WipePath() { ZeroText(m_path); }

void URL::clear()
{
    m_host.clear();
    m_port.clear();
    WipePath();
    m_protocol = PROTOCOL_UNKNOWN;
}

long URL::setURL(const std::string& fullText)
{
    // The whole text is cut at its first NUL: a host or port that ends at a
    // NUL for the resolver must not compare as a longer text here.
    const std::string text = CutAtNul(fullText);

    if (!text.empty() && text[0] == '/') {
        WipePath();
        m_path = text;
        return 0;
    }

    clear();
    size_t start = 0;
    long rc = ParseScheme(text, m_protocol, start);
    if (rc != 0) {
        return rc;
    }
    if (start >= text.size()) {
        return URL_ERROR_BAD_URL;
    }

    std::string authority;
    size_t slash = text.find('/', start);
    if (slash != std::string::npos) {
        authority = text.substr(start, slash - start);
        m_path = text.substr(slash);
    } else {
        authority = text.substr(start);
    }

    HostAndPort parts;
    rc = SplitAuthority(authority, text, parts);
    if (rc != 0) {
        return rc;
    }
    if (parts.hasPort && !isValidPort(parts.port)) {
        return URL_ERROR_BAD_URL_PORT;
    }
    rc = StripBrackets(parts, text);
    if (rc != 0) {
        return rc;
    }
    if (parts.host.empty()) {
        return URL_ERROR_BAD_URL;
    }
    m_host = parts.host;
    if (!parts.port.empty()) {
        m_port = parts.port;
    }
    return 0;
}

void URL::setLocation(const std::string& fullLocation)
{
    const std::string location = CutAtNul(fullLocation);
    std::string path;
    if (!location.empty() && location[0] == '/') {
        path = location;
    } else {
        size_t lastSlash = m_path.rfind('/');
        if (lastSlash != std::string::npos) {
            path = m_path.substr(0, lastSlash + 1) + location;
        } else {
            path = "/" + location;
        }
    }
    WipePath();
    m_path = path;
    ZeroText(path);
}

void URL::setPort(unsigned short port) { m_port = std::to_string(port); }

void URL::setHost(const std::string& host) { m_host = CutAtNul(host); }

void URL::setPortText(const std::string& port) { m_port = CutAtNul(port); }

void URL::setPath(const std::string& path)
{
    WipePath();
    m_path = CutAtNul(path);
}

std::string URL::getHostFragment() const
{
    if (CIPAddr::IsIPv6Address(m_host.c_str())) {
        return "[" + m_host + "]";
    }
    return m_host;
}

std::string URL::getHostURL(URL_PROTOCOL p) const
{
    if (m_host.empty() || p == PROTOCOL_UNKNOWN) {
        return std::string();
    }
    std::string url = MapProtocolToString(p);
    url += getHostFragment();
    if (!m_port.empty()) {
        url += ":" + m_port;
    }
    return url;
}

std::string URL::getURL(URL_PROTOCOL p) const
{
    std::string hostUrl = getHostURL(p);
    if (hostUrl.empty()) {
        return hostUrl;
    }
    return hostUrl + m_path;
}

std::string URL::getNormalizedURL(URL_PROTOCOL p) const
{
    std::string hostUrl = getHostURL(p);
    if (hostUrl.empty()) {
        return hostUrl;
    }
    return CStringUtils::toLower(hostUrl) + m_path;
}

std::string URL::getStoredURL() const { return getURL(m_protocol); }

std::string URL::getNetworkLocation() const { return getURL(m_protocol); }

std::string URL::getNormalizedStoredURL() const { return getNormalizedURL(m_protocol); }

std::string URL::getHostAndPort(bool useDefaultPort) const
{
    std::string text = getHostFragment();
    if (!m_port.empty()) {
        text += ":" + m_port;
    } else if (useDefaultPort && m_protocol <= PROTOCOL_LDAP) {
        text += ":";
        text += sm_ptstrDefaultPort[m_protocol];
    }
    return text;
}

URL::URL_PROTOCOL URL::MapStringToProtocol(std::string scheme)
{
    std::string lower = CStringUtils::toLower(scheme);
    for (uint32_t p = PROTOCOL_HTTP; p <= PROTOCOL_UNKNOWN; ++p) {
        if (CStringUtils::toLower(sm_ptstrProtocol[p]) == lower) {
            return static_cast<URL_PROTOCOL>(p);
        }
    }
    return PROTOCOL_UNKNOWN;
}

std::string URL::MapProtocolToString(URL_PROTOCOL p)
{
    if (p > PROTOCOL_UNKNOWN) {
        APPLOG_DEBUG('E', "Invalid protocol %u", static_cast<unsigned int>(p));
        return std::string();
    }
    return sm_ptstrProtocol[p];
}

bool URL::isValidPort(const std::string& port) const
{
    // Only decimal digits: a text such as "8080x" is refused rather than
    // kept whole and handed on with the value of its leading digits.
    if (port.empty()) {
        return false;
    }
    uint32_t value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) {
            return false;
        }
    }
    return value != 0 || port == "0";
}
