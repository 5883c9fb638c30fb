#pragma once
// A gateway, proxy, probe, download or enrollment address: scheme, host,
// port and path parsed from a URL text, with redirect locations applied and
// the texts the rest of the system sends or compares composed from them.
// Knows HTTP, HTTPS and LDAP and IPv6 literals in brackets; no user
// information, query or fragment handling and no percent-decoding.
//
// A plain value: one thread at a time; values cross threads as copies. The
// path may carry tokens, so it is zeroed before it is released or replaced.

#include <cstdint>
#include <string>

class URL {
public:
    enum URL_PROTOCOL : uint32_t
    {
        PROTOCOL_HTTP = 0,
        PROTOCOL_HTTPS = 1,
        PROTOCOL_LDAP = 2,
        PROTOCOL_NONE = 3,  // the URL text had no scheme
        PROTOCOL_UNKNOWN = 4  // not set, cleared, or an unknown scheme
    };

    // Indexed by URL_PROTOCOL: scheme texts ("http://" ...) and default
    // ports (null where there is none).
    static const char* const sm_ptstrProtocol[5];
    static const char* const sm_ptstrDefaultPort[5];

    URL();
    // result receives what setURL returns; a failure is logged here.
    URL(long& result, const std::string& text);
    URL(const URL& other);
    ~URL();

    // Copies the protocol and each text up to its first NUL.
    URL& operator=(const URL& other);
    // setURL, result ignored.
    URL& operator=(const std::string& text);
    bool operator==(const URL& other) const;

    // Empties everything; the path is zeroed first; protocol 4.
    void clear();

    // 0, URL_ERROR_BAD_URL, URL_ERROR_BAD_URL_PORT or URL_ERROR_BAD_PROTOCOL.
    // A text beginning with '/' replaces only the path. A failure leaves the
    // object partly reset: parse into a separate URL to keep the old value.
    long setURL(const std::string& text);
    // A location beginning with '/' replaces the path; any other replaces
    // what follows the path's last '/'.
    void setLocation(const std::string& location);
    void setPort(unsigned short port);

    // Plain field access; each assignment takes the text up to its first NUL
    // and checks nothing.
    URL_PROTOCOL getProtocol() const { return m_protocol; }
    void setProtocol(URL_PROTOCOL protocol) { m_protocol = protocol; }
    std::string getHost() const { return m_host; }
    void setHost(const std::string& host);
    std::string getPort() const { return m_port; }
    void setPortText(const std::string& port);
    std::string getPath() const { return m_path; }
    void setPath(const std::string& path);

    // The host, in brackets when it is an IPv6 address.
    std::string getHostFragment() const;
    // Scheme of p, host fragment, ":port"; empty for an empty host or p 4.
    std::string getHostURL(URL_PROTOCOL p) const;
    std::string getURL(URL_PROTOCOL p) const;
    // The host URL lower-cased, then the path unchanged.
    std::string getNormalizedURL(URL_PROTOCOL p) const;
    std::string getStoredURL() const;
    std::string getNetworkLocation() const;
    std::string getNormalizedStoredURL() const;
    // With useDefaultPort, a URL without a port gets its scheme's default.
    std::string getHostAndPort(bool useDefaultPort) const;

    // Case-insensitive; an empty text gives 3, an unknown one 4.
    static URL_PROTOCOL MapStringToProtocol(std::string scheme);
    static std::string MapProtocolToString(URL_PROTOCOL p);
    // Decimal digits only, at most 65535; 0 only as the text "0".
    bool isValidPort(const std::string& port) const;

private:
    void WipePath();

    URL_PROTOCOL m_protocol;
    std::string m_host;  // an IPv6 address without brackets
    std::string m_port;  // as written in the URL text; empty when none
    std::string m_path;  // from the first '/' after the authority
};
