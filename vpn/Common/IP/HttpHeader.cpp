/*
 * Parses HTTP header text into a multimap from lowercased field name to trimmed value and answers
 * questions about it. Lookups lowercase the name they are given, so the case of a field name makes
 * no difference. A response is set first: its status line is checked before the fields are
 * replaced, and later queries read the stored code and fields. The proxy queries build on each
 * other: the 407 test guards the challenge values, from which scheme, parameters and realm are
 * cut.
 */
#include "Common/IP/HttpHeader.h"

#include <cctype>
#include <vector>

#include "Common/Utility/TokenParser.h"

namespace {

// The pieces between delimiters; an empty text gives none.
std::vector<std::string> Split(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    CTokenParser parser(text);
    std::string piece;
    const std::string delimiters(1, delimiter);
    while (parser.NextToken(piece, delimiters)) {
        pieces.push_back(piece);
    }
    // What is left once no delimiter remains, such as a last line without a newline, is a piece
    // too.
    if (parser.RestOfStr(piece)) {
        pieces.push_back(piece);
    }
    return pieces;
}

// The parameters of a challenge, split at the commas outside quoted strings.
std::vector<std::string> SplitParams(const std::string& text)
{
    // Starts with one empty piece so that back() is valid; an empty text therefore gives one empty
    // piece, not none. Quotes and escapes stay in for Unquote to remove: realm="a,b",nonce=c gives
    // realm="a,b" and nonce=c.
    std::vector<std::string> pieces(1);
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes a backslash and the character after it are copied together, so an escaped
        // quote does not end the string and expose a later comma.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            pieces.back() += text.substr(i, 2);
            ++i;
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            pieces.emplace_back();
            continue;
        }
        pieces.back() += c;
    }
    return pieces;
}

// A quoted string's content without its quotes and escapes; any other text
// as it is.
std::string Unquote(const std::string& value)
{
    // The length check is for a lone quote mark, which is both the first and the last character.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return value;
    }
    std::string content;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        // The bound keeps the skip off the closing quote. In "a\"b", six characters with the
        // quotes, the backslash at 2 passes (4 < 6) and the quote at 3 is kept, giving a"b. A
        // backslash right before the closing quote stays as text.
        if (value[i] == '\\' && i + 2 < value.size()) {
            ++i;
        }
        content += value[i];
    }
    return content;
}

std::string FirstWord(const std::string& text)
{
    size_t space = text.find(' ');
    return space == std::string::npos ? text : text.substr(0, space);
}

bool BeginsWith(const std::string& text, const std::string& prefix)
{
    // compare stops at the end of the text, so a text shorter than the prefix just does not match.
    return text.compare(0, prefix.size(), prefix) == 0;
}

const char kSetCookie[] = "Set-cookie";
const char kLocation[] = "Location";
const char kContentType[] = "Content-Type";
const char kProxyAuthenticate[] = "Proxy-Authenticate";
const char kGatewayVersion[] = "X-Lodestone-Version";
const char kAggregateAuth[] = "X-Aggregate-Auth";

}  // namespace

std::string MakeLowercase(const std::string& text)
{
    std::string lower(text);
    for (char& c : lower) {
        // tolower is undefined for negative values other than EOF, which a plain char above 0x7F
        // can be; hence the cast.
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

CHttpHeader::CHttpHeader() = default;

CHttpHeader::~CHttpHeader() = default;

std::string CHttpHeader::TrimWhiteSpace(const std::string& text) const
{
    // The carriage return is in the set because lines are split at the newline alone and would
    // otherwise keep it.
    size_t first = text.find_first_not_of(" \r");
    if (first == std::string::npos) {
        return std::string();
    }
    size_t last = text.find_last_not_of(" \r");
    return text.substr(first, last - first + 1);
}

bool CHttpHeader::splitLine(const std::string& line, std::string& name, std::string& value) const
{
    // Only the first colon separates: "Location: /a:b" gives the name location and the value
    // "/a:b".
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    name = MakeLowercase(TrimWhiteSpace(line.substr(0, colon)));
    value = TrimWhiteSpace(line.substr(colon + 1));
    // Both outputs are already written when this is false, so a caller may use them only on true.
    return !name.empty() && !value.empty();
}

bool CHttpHeader::set(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    // Parsed into a local map and swapped in at the end: the new text replaces the old fields and
    // is not merged with them.
    std::multimap<std::string, std::string> fields;
    for (const std::string& raw : Split(text, '\n')) {
        std::string line = TrimWhiteSpace(raw);
        std::string name;
        std::string value;
        // A line without a colon, such as the status line "HTTP/1.1 200 OK", is skipped and does
        // not fail the text. A text with no usable line still gives true and an empty map.
        if (line.empty() || !splitLine(line, name, value)) {
            continue;
        }
        // Repeated names each get an entry, in the order they came. Only the name was lowercased;
        // the value keeps its case.
        fields.emplace(name, value);
    }
    m_fields.swap(fields);
    return true;
}

bool CHttpHeader::empty() const { return m_fields.empty(); }

void CHttpHeader::clear() { m_fields.clear(); }

int CHttpHeader::getFieldCount(const std::string& name) const
{
    return static_cast<int>(m_fields.count(MakeLowercase(name)));
}

std::string CHttpHeader::getFieldValueUnique(const std::string& name) const
{
    if (name.empty()) {
        return std::string();
    }
    auto range = m_fields.equal_range(MakeLowercase(name));
    // An absent field and a repeated one both give an empty string. The empty range is tested
    // first because std::next may not step past the end.
    if (range.first == range.second || std::next(range.first) != range.second) {
        return std::string();
    }
    return range.first->second;
}

std::list<std::string> CHttpHeader::getFieldValues(const std::string& name) const
{
    std::list<std::string> values;
    if (name.empty()) {
        return values;
    }
    auto range = m_fields.equal_range(MakeLowercase(name));
    for (auto it = range.first; it != range.second; ++it) {
        values.push_back(it->second);
    }
    return values;
}

bool CHttpHeader::addField(const std::string& name, const std::string& value)
{
    std::string key = MakeLowercase(TrimWhiteSpace(name));
    std::string trimmed = TrimWhiteSpace(value);
    if (key.empty() || trimmed.empty()) {
        return false;
    }
    // Added beside any value already there, not in its place: a second value makes
    // getFieldValueUnique return an empty string for that name.
    m_fields.emplace(key, trimmed);
    return true;
}

bool CHttpHeader::addField(const std::string& line)
{
    std::string name;
    std::string value;
    if (!splitLine(TrimWhiteSpace(line), name, value)) {
        return false;
    }
    m_fields.emplace(name, value);
    return true;
}

bool CHttpHeader::removeField(const std::string& name)
{
    std::string key = MakeLowercase(TrimWhiteSpace(name));
    if (key.empty()) {
        return false;
    }
    // Erasing by key drops every value held under the name.
    return m_fields.erase(key) > 0;
}

CHttpHeaderResponse::CHttpHeaderResponse() = default;

CHttpHeaderResponse::~CHttpHeaderResponse() = default;

bool CHttpHeaderResponse::set(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    // The status line is judged before anything is stored, so a refused text leaves the previous
    // fields and code in place.
    std::string statusLine = text.substr(0, text.find('\n'));
    std::string version = getHttpVersionFromLine(statusLine);
    if (version.empty()) {
        return false;
    }
    std::string code = getHttpResponseCodeFromLine(statusLine);
    if (code.empty()) {
        return false;
    }
    // The result needs no check: it is false only for an empty text, ruled out above.
    CHttpHeader::set(text);
    m_version = version;
    m_responseCode = code;
    return true;
}

std::string CHttpHeaderResponse::getHttpVersionFromLine(const std::string& line) const
{
    std::string trimmed = TrimWhiteSpace(line);
    if (trimmed.empty()) {
        return std::string();
    }
    std::vector<std::string> protocol = Split(FirstWord(trimmed), '/');
    return protocol.empty() ? std::string() : protocol.front();
}

std::string CHttpHeaderResponse::getHttpResponseCodeFromLine(const std::string& line) const
{
    std::vector<std::string> words = Split(TrimWhiteSpace(line), ' ');
    // The second word is taken as it stands: "HTTP/1.1 302 Found" gives "302".
    return words.size() < 2 ? std::string() : words[1];
}

bool CHttpHeaderResponse::isResponseCode(const std::string& pattern) const
{
    // An x in the pattern accepts any character in its place, but the lengths must agree: "3xx"
    // accepts "302" and not "30".
    if (pattern.size() != m_responseCode.size()) {
        return false;
    }
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != 'x' && pattern[i] != m_responseCode[i]) {
            return false;
        }
    }
    return true;
}

bool CHttpHeaderResponse::isRedirect() const { return isResponseCode("3xx"); }

bool CHttpHeaderResponse::isRedirectFound() const { return isResponseCode("302"); }

bool CHttpHeaderResponse::isNotFound() const { return isResponseCode("404"); }

bool CHttpHeaderResponse::isOk() const { return isResponseCode("200"); }

bool CHttpHeaderResponse::isProxyAuthRequest() const
{
    // A 407 that carries no challenge does not count, so there is always a value to read when this
    // is true.
    return isResponseCode("407") && getFieldCount(kProxyAuthenticate) > 0;
}

std::list<std::string> CHttpHeaderResponse::getCookies() const { return getFieldValues(kSetCookie); }

int CHttpHeaderResponse::getCookieCount() const { return getFieldCount(kSetCookie); }

// Two Location fields give an empty string, just as none does.
std::string CHttpHeaderResponse::getLocation() const { return getFieldValueUnique(kLocation); }

std::string CHttpHeaderResponse::getContentType() const { return getFieldValueUnique(kContentType); }

std::list<std::string> CHttpHeaderResponse::getProxyAuthStrings() const
{
    return getFieldValues(kProxyAuthenticate);
}

int CHttpHeaderResponse::getGenericFieldCount(const std::string& name) const { return getFieldCount(name); }

std::string CHttpHeaderResponse::getUniqueGenericFieldValue(const std::string& name) const
{
    return getFieldValueUnique(name);
}

bool CHttpHeaderResponse::contentTypeContains(const std::string& what) const
{
    // A substring test, so parameters do not get in the way: "text/html; charset=utf-8" contains
    // "text/html". An absent or repeated Content-Type reads as empty and matches none of the types
    // asked for here.
    return getContentType().find(what) != std::string::npos;
}

bool CHttpHeaderResponse::isContentTypeText() const { return BeginsWith(getContentType(), "text/"); }

bool CHttpHeaderResponse::isContentTypeHTML() const { return contentTypeContains("text/html"); }

bool CHttpHeaderResponse::isContentTypeXML() const { return contentTypeContains("text/xml"); }

bool CHttpHeaderResponse::isContentTypePLAINTEXT() const { return contentTypeContains("text/plain"); }

bool CHttpHeaderResponse::isContentTypePKCS12() const { return contentTypeContains("application/x-pkcs12"); }

std::list<std::string> CHttpHeaderResponse::getProxyAuthSchemes() const
{
    std::list<std::string> schemes;
    if (!isProxyAuthRequest()) {
        return schemes;
    }
    for (const std::string& value : getProxyAuthStrings()) {
        // One entry per challenge, in the order received; a value without parameters is a scheme
        // by itself.
        schemes.push_back(FirstWord(value));
    }
    return schemes;
}

std::string CHttpHeaderResponse::getProxyAuthParams(const std::string& scheme) const
{
    if (!isProxyAuthRequest()) {
        return std::string();
    }
    for (const std::string& value : getProxyAuthStrings()) {
        size_t space = value.find(' ');
        // The whole first word is compared, so the scheme "Bas" does not match a "Basic"
        // challenge. A challenge without a space has no parameters and is passed over.
        if (space == std::string::npos || value.compare(0, space, scheme) != 0) {
            continue;
        }
        if (space + 1 < value.size()) {
            return value.substr(space + 1);
        }
    }
    return std::string();
}

std::string CHttpHeaderResponse::getProxyAuthRealm(const std::string& scheme) const
{
    static const std::string kRealm = "realm=";
    std::string realm;
    // For the challenge Basic realm="Corp, EU" the parameters are realm="Corp, EU"; the quoted
    // comma keeps them one piece, the six characters of realm= are cut off, and Unquote leaves
    // Corp, EU. No matching challenge gives one empty piece and so an empty realm.
    for (const std::string& piece : SplitParams(getProxyAuthParams(scheme))) {
        if (!BeginsWith(piece, kRealm)) {
            continue;
        }
        if (piece.size() == kRealm.size()) {
            break;
        }
        realm = piece.substr(kRealm.size());
    }
    // The realm is shown to the user: its text, not its quoting.
    return Unquote(realm);
}

bool CHttpHeaderResponse::hasVelmoraHeader() const
{
    // Exactly one is asked for: if this field is absent or repeated, the answer rests on the other
    // field's count.
    if (getFieldCount(kGatewayVersion) == 1) {
        return true;
    }
    return getFieldCount(kAggregateAuth) == 1;
}
