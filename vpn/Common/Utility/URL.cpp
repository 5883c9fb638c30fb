#include "Common/Utility/URL.h"

#include <cstring>
#include <string_view>

#include "Common/Logging/AppLog.h"
#include "Common/Logging/LogMask.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/SecureString.h"
#include "Common/Utility/StringUtils.h"
#include "include/ResultCodes.h"

const char* const URL::sm_ptstrProtocol[5] = {"http://", "https://", "ldap://", "", ""};
const char* const URL::sm_ptstrDefaultPort[5] = {"80", "443", "389", nullptr, nullptr};

namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only decimal digits: a text such as "8080x" is refused rather than kept
// whole and handed on with the value of its leading digits. At most 65535;
// 0 only as the text "0".
bool IsValidPortText(const char* begin, const char* end)
{
    if (begin == end) {
        return false;
    }
    uint32_t value = 0;
    for (const char* p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        if (value > 65535) {
            return false;
        }
    }
    return value != 0 || (end - begin == 1 && *begin == '0');
}

// Reads the scheme in front of the first "://" into protocol (PROTOCOL_NONE
// when there is none) and sets start to the offset just past it.
long ParseScheme(std::string_view text, URL::URL_PROTOCOL& protocol, size_t& start)
{
    size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) {
        protocol = URL::PROTOCOL_NONE;
        start = 0;
        return 0;
    }
    protocol = URL::MapStringToProtocol(std::string(text.substr(0, schemeEnd + 3)));
    if (protocol == URL::PROTOCOL_UNKNOWN) {
        APPLOG_DEBUG('E', "Unknown protocol");
        return URL_ERROR_BAD_PROTOCOL;
    }
    start = schemeEnd + 3;
    return 0;
}

// Whether bytes [begin, end) of a text form an IPv6 address. CIPAddr reads
// NUL-terminated texts; an address fits the stack buffer, so only a long
// authority (never an address) pays for a copy.
bool IsIPv6Text(const char* begin, const char* end)
{
    char buffer[64];
    size_t length = static_cast<size_t>(end - begin);
    if (length < sizeof(buffer)) {
        std::memcpy(buffer, begin, length);
        buffer[length] = '\0';
        return CIPAddr::IsIPv6Address(buffer);
    }
    return CIPAddr::IsIPv6Address(std::string(begin, end).c_str());
}

// Where the host and the port text of an authority lie in the URL text; the
// host still carries its brackets. No port pointer: no port separator.
struct AuthorityParts {
    const char* host = nullptr;
    const char* hostEnd = nullptr;
    const char* port = nullptr;
    const char* portEnd = nullptr;
    const char* closing = nullptr;  // the last ']', if any
};

// Splits an authority at its port separator: the colon right after the last
// ']', else the last colon unless the whole authority is an IPv6 address.
// One backward scan finds both the last ']' and the last colon. text is the
// whole URL, for the log.
long SplitAuthority(const char* begin, const char* end, const char* text, AuthorityParts& parts)
{
    parts.host = begin;
    parts.hostEnd = end;
    const char* lastColon = nullptr;
    for (const char* p = end; p != begin;) {
        --p;
        if (*p == ']') {
            parts.closing = p;
            break;
        }
        if (*p == ':' && lastColon == nullptr) {
            lastColon = p;
        }
    }
    if (parts.closing != nullptr) {
        if (parts.closing + 1 < end && parts.closing[1] == ':') {
            parts.hostEnd = parts.closing + 1;
            parts.port = parts.closing + 2;
            parts.portEnd = end;
        }
        return 0;
    }
    if (lastColon == nullptr) {
        return 0;
    }
    if (!IsIPv6Text(begin, end)) {
        parts.hostEnd = lastColon;
        parts.port = lastColon + 1;
        parts.portEnd = end;
        return 0;
    }
    // An unbracketed IPv6 address is taken whole only when its last colon
    // cannot be read as a port separator.
    std::string_view authority(begin, static_cast<size_t>(end - begin));
    size_t doubleColon = authority.find("::");
    if (doubleColon != std::string_view::npos && begin + doubleColon + 1 != lastColon) {
        APPLOG_DEBUG('E', "Ambiguous host part in URL %s", logmask::Url(text).c_str());
        return URL_ERROR_BAD_URL;
    }
    return 0;
}

// A bracketed host must be exactly "[" IPv6 address "]"; the brackets are
// removed. Nothing to do for a host without a ']'.
long StripBrackets(AuthorityParts& parts, const char* text)
{
    if (parts.closing == nullptr) {
        return 0;
    }
    if (parts.host == parts.hostEnd || *parts.host != '[' || parts.hostEnd != parts.closing + 1) {
        return URL_ERROR_BAD_URL;
    }
    if (!IsIPv6Text(parts.host + 1, parts.closing)) {
        APPLOG_DEBUG('E', "Expected IPv6 address between brackets in URL %s", logmask::Url(text).c_str());
        return URL_ERROR_BAD_URL;
    }
    ++parts.host;
    parts.hostEnd = parts.closing;
    return 0;
}

}  // namespace

URL::URL() : m_protocol(PROTOCOL_UNKNOWN), m_path("/") {}

URL::URL(long& result, const std::string& text) : m_protocol(PROTOCOL_UNKNOWN)
{
    result = setURL(text);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('E', "URL::setURL", result, "parameter=%s", logmask::Url(text).c_str());
    }
}

URL::URL(const URL& other)
    : m_protocol(other.m_protocol),
      m_host(UpToNul(other.m_host)),
      m_port(UpToNul(other.m_port)),
      m_path(UpToNul(other.m_path))
{}

URL::~URL() { WipePath(); }

URL& URL::operator=(const URL& other)
{
    if (this == &other) {
        return *this;
    }
    m_protocol = other.m_protocol;
    m_host = UpToNul(other.m_host);
    m_port = UpToNul(other.m_port);
    WipePath();
    m_path = UpToNul(other.m_path);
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

void URL::WipePath() { SecureText::Reset(m_path); }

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
    // NUL for the resolver must not compare as a longer text here. The parts
    // are located in place; only the fields receive copies.
    const char* data = fullText.c_str();
    const void* nul = std::memchr(data, '\0', fullText.size());
    const std::string_view text(
        data, nul == nullptr ? fullText.size() : static_cast<size_t>(static_cast<const char*>(nul) - data));

    if (!text.empty() && text[0] == '/') {
        WipePath();
        m_path.assign(text.data(), text.size());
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

    size_t slash = text.find('/', start);
    size_t authorityEnd = text.size();
    if (slash != std::string_view::npos) {
        authorityEnd = slash;
        m_path.assign(data + slash, text.size() - slash);
    }

    AuthorityParts parts;
    rc = SplitAuthority(data + start, data + authorityEnd, data, parts);
    if (rc != 0) {
        return rc;
    }
    if (parts.port != nullptr && !IsValidPortText(parts.port, parts.portEnd)) {
        return URL_ERROR_BAD_URL_PORT;
    }
    rc = StripBrackets(parts, data);
    if (rc != 0) {
        return rc;
    }
    if (parts.host == parts.hostEnd) {
        return URL_ERROR_BAD_URL;
    }
    m_host.assign(parts.host, parts.hostEnd);
    if (parts.port != parts.portEnd) {
        m_port.assign(parts.port, parts.portEnd);
    }
    return 0;
}

void URL::setLocation(const std::string& fullLocation)
{
    const std::string location = UpToNul(fullLocation);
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
    SecureText::Reset(path);
}

void URL::setPort(unsigned short port) { m_port = std::to_string(port); }

void URL::setHost(const std::string& host) { m_host = UpToNul(host); }

void URL::setPortText(const std::string& port) { m_port = UpToNul(port); }

void URL::setPath(const std::string& path)
{
    WipePath();
    m_path = UpToNul(path);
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
    // The table's texts are small letters, ':' and '/', which tolower leaves
    // alone in every locale, so only the given text needs lowering.
    const std::string lower = CStringUtils::toLower(scheme);
    for (uint32_t p = PROTOCOL_HTTP; p <= PROTOCOL_UNKNOWN; ++p) {
        if (lower == sm_ptstrProtocol[p]) {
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
    return IsValidPortText(port.data(), port.data() + port.size());
}
