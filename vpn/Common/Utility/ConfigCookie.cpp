/*
 * Turns the configuration cookie into a map of decoded fields and a list of module names. The
 * constructor fills the table of accepted short names; a parse cuts the text at '&' and ':' and
 * only then percent-decodes each value, strips its quotes and stores it. The module field is also
 * split into the list that the module lookup searches.
 */
#include "Common/Utility/ConfigCookie.h"

#include <cctype>
#include <vector>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/TokenParser.h"
#include "include/ResultCodes.h"

namespace {

// The value of a hexadecimal digit after upper-casing; -1 for any other byte.
int HexValue(char c)
{
    // The cast keeps bytes above 0x7F from reaching toupper as negative values, which would be
    // undefined behaviour.
    int upper = ::toupper(static_cast<unsigned char>(c));
    if (upper >= '0' && upper <= '9') {
        return upper - '0';
    }
    if (upper >= 'A' && upper <= 'F') {
        return upper - 'A' + 10;
    }
    return -1;
}

}  // namespace

CConfigCookie::CConfigCookie()
{
    m_names["p"] = ZVC_CFG_COOKIE_P;
    m_names["m"] = ZVC_CFG_COOKIE_M;
    m_names["bu"] = ZVC_CFG_COOKIE_BU;
    m_names["fu"] = ZVC_CFG_COOKIE_FU;
    m_names["fh"] = ZVC_CFG_COOKIE_FH;
    m_names["iu"] = ZVC_CFG_COOKIE_IU;
    m_names["ch"] = ZVC_CFG_COOKIE_CH;
    m_names["sh"] = ZVC_CFG_COOKIE_SH;
    m_names["lu"] = ZVC_CFG_COOKIE_LU;
    m_names["lh"] = ZVC_CFG_COOKIE_LH;
}

CConfigCookie::~CConfigCookie() {}

long CConfigCookie::ParseConfigCookie(const std::string& cookie)
{
    if (cookie.empty()) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    m_cookie = cookie.c_str();
    StripSurroundingQuotes(m_cookie);

    CTokenParser pairs(m_cookie);
    std::string piece;
    bool last = false;
    while (!last) {
        // When no '&' is left, the remainder is the last pair: "p:a&m:b" gives "p:a" here and
        // "m:b" through RestOfStr.
        if (!pairs.NextToken(piece, "&")) {
            last = true;
            if (!pairs.RestOfStr(piece)) {
                break;
            }
        }
        CTokenParser pair(piece);
        std::string name;
        if (!pair.NextToken(name, ":") || name.empty()) {
            continue;
        }
        // The lookup is exact, so "FU" is skipped although "fu" is known.
        auto known = m_names.find(name);
        if (known == m_names.end()) {
            continue;
        }
        std::string value;
        if (!pair.RestOfStr(value)) {
            APPLOG_RETURN_CODE_MSG('I', "CTokenParser::RestOfStr", GLOBAL_ERROR_BAD_PARAMETER,
                                   "No value for name: %s", name.c_str());
            continue;
        }
        // Decoding comes after both splits, so an escaped %26 or %3A in a value stays data and
        // does not act as a separator. A failed decode leaves an earlier value of the same field
        // in place.
        long rc = UnescapeCookie(value);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CConfigCookie::UnescapeCookie", rc);
            continue;
        }
        StripSurroundingQuotes(value);
        m_values[known->second] = value;
        if (known->second == ZVC_CFG_COOKIE_M) {
            SetModuleList(value);
        }
    }
    return 0;
}

std::string CConfigCookie::GetCfgCookieValue(ZVC_CFG_COOKIE_NAME name) const
{
    // An empty result does not tell a missing field from one that was present with an empty value.
    auto found = m_values.find(name);
    return found == m_values.end() ? std::string() : found->second;
}

bool CConfigCookie::HasModule(const std::string& module) const
{
    for (const std::string& element : m_modules) {
        if (element == module) {
            return true;
        }
    }
    return false;
}

void CConfigCookie::SetModuleList(const std::string& modules)
{
    if (modules.empty()) {
        return;
    }
    CTokenParser parser(modules);
    std::string name;
    bool last = false;
    while (!last) {
        if (!parser.NextToken(name, ", ")) {
            last = true;
            if (!parser.RestOfStr(name)) {
                break;
            }
        }
        // "a, b" has an empty token between the comma and the space, which is dropped here.
        if (name.empty()) {
            continue;
        }
        m_modules.push_back(name);
        APPLOG_DEBUG('I', "Module: '%s' (%u)", name.c_str(), static_cast<unsigned int>(m_modules.size()));
    }
}

long CConfigCookie::UnescapeCookie(std::string& text)
{
    // Fixed-size working buffers, so that no copy of the cookie is left
    // behind by a reallocation; both are zeroed before release.
    std::vector<char> source(text.c_str(), text.c_str() + std::char_traits<char>::length(text.c_str()));
    // An escape shrinks three bytes to one, so the output cannot outgrow the source; the extra
    // zero byte guarantees a terminator.
    std::vector<char> decoded(source.size() + 1, 0);
    size_t out = 0;
    enum
    {
        NORMAL,
        FIRST_DIGIT,
        SECOND_DIGIT
    } state = NORMAL;
    int high = 0;
    bool ok = true;
    for (char c : source) {
        if (state == NORMAL) {
            if (c == '%') {
                state = FIRST_DIGIT;
            } else {
                decoded[out++] = c;
            }
            continue;
        }
        int digit = HexValue(c);
        if (digit < 0) {
            ok = false;
            break;
        }
        if (state == FIRST_DIGIT) {
            high = digit;
            state = SECOND_DIGIT;
        } else {
            // For "%41" high is 4 and digit is 1, giving 65, the letter A.
            decoded[out++] = static_cast<char>(high * 16 + digit);
            state = NORMAL;
        }
    }
    // Catches text that ends inside an escape, such as "a%4".
    if (state != NORMAL) {
        ok = false;
    }
    if (ok) {
        // The old text is wiped first because a shorter decoded value would leave its tail in the
        // buffer.
        SecureWipe(&text[0], text.size());
        // The value ends at the first decoded NUL ("%00").
        text.assign(decoded.data(), std::char_traits<char>::length(decoded.data()));
    }
    SecureWipe(source.data(), source.size());
    SecureWipe(decoded.data(), decoded.size());
    return ok ? 0 : GLOBAL_ERROR_BAD_PARAMETER;
}

void CConfigCookie::StripSurroundingQuotes(std::string& text)
{
    if (!text.empty() && text.front() == '"') {
        text.erase(0, 1);
    }
    // Emptiness is tested again because a lone quote was already removed above, and back() needs a
    // character.
    if (!text.empty() && text.back() == '"') {
        text.pop_back();
    }
}
