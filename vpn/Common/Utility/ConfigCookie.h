#pragma once
// The gateway's configuration cookie ("gwpassc"): where the client finds its
// profile, localization and downloads, the certificate hashes to expect and
// the optional modules offered. Value format: optional surrounding double
// quotes; name:value pairs joined by '&' (the first ':' splits a pair);
// values percent-encoded and possibly quoted again after decoding.
//
// Each use builds a fresh object on the thread that needs it.

#include <list>
#include <map>
#include <string>

enum ZVC_CFG_COOKIE_NAME
{
    ZVC_CFG_COOKIE_P = 0,
    ZVC_CFG_COOKIE_M = 1,  // optional modules offered by the gateway
    ZVC_CFG_COOKIE_BU = 2,  // base URI for downloads
    ZVC_CFG_COOKIE_FU = 3,  // profile URI
    ZVC_CFG_COOKIE_FH = 4,  // profile hash
    ZVC_CFG_COOKIE_IU = 5,
    ZVC_CFG_COOKIE_CH = 6,  // client-certificate hash
    ZVC_CFG_COOKIE_SH = 7,  // server-certificate hash
    ZVC_CFG_COOKIE_LU = 8,  // localization URI
    ZVC_CFG_COOKIE_LH = 9
};

class CConfigCookie {
public:
    CConfigCookie();
    ~CConfigCookie();

    // 0, or GLOBAL_ERROR_BAD_PARAMETER for an empty value. Malformed pairs
    // are skipped one by one. A second parse replaces the fields it meets and
    // appends to the module list.
    long ParseConfigCookie(const std::string& cookie);
    // The decoded value of the field; empty when it was not met.
    std::string GetCfgCookieValue(ZVC_CFG_COOKIE_NAME name) const;
    // Case-sensitive.
    bool HasModule(const std::string& module) const;
    // Appends the non-empty names of a comma- and/or space-separated list.
    void SetModuleList(const std::string& modules);

    // Percent-decodes in place; 0, or GLOBAL_ERROR_BAD_PARAMETER for a
    // malformed escape (the text then stays unchanged). The value ends at the
    // first decoded NUL. Working copies are zeroed before release: the text
    // may be an authentication cookie.
    static long UnescapeCookie(std::string& text);
    // Removes one double quote at the start and one at the end.
    static void StripSurroundingQuotes(std::string& text);

private:
    std::string m_cookie;
    std::list<std::string> m_modules;
    std::map<std::string, ZVC_CFG_COOKIE_NAME> m_names;
    std::map<ZVC_CFG_COOKIE_NAME, std::string> m_values;
};
