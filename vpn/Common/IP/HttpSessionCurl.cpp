/*
 * Runs HTTP and HTTPS exchanges with one server over a single libcurl easy handle. Construction
 * fixes the host, proxy, trust settings and callbacks; an exchange then goes through OpenRequest,
 * SetRequestHeader and SendRequest, and its results are read afterwards. Settings pass through a
 * table that pairs a session option with libcurl's option and its argument type. During the
 * transfer, static callbacks lead back to the object, which collects headers and body and judges
 * the server's certificate. A failed connection can move on to the next proxy. CloseRequest comes
 * last and withdraws the host-to-address entry OpenRequest may have made.
 */
#include "Common/IP/HttpSessionCurl.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Common/IP/CurlShared.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/BinHex.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/Utility/URL.h"
#include "CommonCrypt/Certificates/CertStore.h"
#include "include/ResultCodes.h"

namespace {

// Which type SetOption takes from its variable arguments and hands to libcurl. curl_easy_setopt is
// variadic too, so a wrong kind in the table would make it read an argument of the wrong type
// without a compile error.
enum ArgKind
{
    ARG_NUMBER,
    ARG_TEXT,
    // Takes two strings, name and value, which SetOption joins into one cookie text.
    ARG_COOKIE,
    ARG_FUNCTION,
    ARG_POINTER,
    // Marks an option number that exists but must not be set; TranslateSessionOptions answers it
    // like a number outside the table. The rows of this kind belong to options 34 and 41.
    ARG_REFUSED
};

// A row's place is its key, so a new row goes where its option's number less 4 points; one
// inserted in the middle would shift the options after it. The 43 rows cover options 4 to 46:
// option 25, for example, lands on index 21, the URL.
struct OptionRow {
    const char* name;
    CURLoption option;
    ArgKind kind;
};

// Returned by TranslateSessionOptions for an option it refuses and tested by SetOption before the
// table is indexed, so it must differ from the libcurl options in the rows that are served.
const CURLoption kNoOption = static_cast<CURLoption>(10318);

// Indexed by HTTP_SESSION_OPTIONS - 4. The caller's progress function takes
// doubles: only the older, deprecated progress option carries that form.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
const OptionRow kOptions[] = {
    {"CONNECTTIMEOUT", CURLOPT_CONNECTTIMEOUT, ARG_NUMBER},
    {"FOLLOWLOCATION", CURLOPT_FOLLOWLOCATION, ARG_NUMBER},
    {"FORBID_REUSE", CURLOPT_FORBID_REUSE, ARG_NUMBER},
    {"COOKIEFILE", CURLOPT_COOKIEFILE, ARG_TEXT},
    {"COOKIE", CURLOPT_COOKIE, ARG_COOKIE},
    {"WRITEFUNCTION", CURLOPT_WRITEFUNCTION, ARG_FUNCTION},
    {"WRITEDATA", CURLOPT_WRITEDATA, ARG_POINTER},
    {"HEADERFUNCTION", CURLOPT_HEADERFUNCTION, ARG_FUNCTION},
    {"HEADERDATA", CURLOPT_HEADERDATA, ARG_POINTER},
    {"PROGRESSFUNCTION", CURLOPT_PROGRESSFUNCTION, ARG_FUNCTION},
    {"PROGRESSDATA", CURLOPT_PROGRESSDATA, ARG_POINTER},
    {"NOPROGRESS", CURLOPT_NOPROGRESS, ARG_NUMBER},
    {"SSL_CTX_FUNCTION", CURLOPT_SSL_CTX_FUNCTION, ARG_FUNCTION},
    {"SSL_CTX_DATA", CURLOPT_SSL_CTX_DATA, ARG_POINTER},
    {"USERAGENT", CURLOPT_USERAGENT, ARG_TEXT},
    {"BUFFERSIZE", CURLOPT_BUFFERSIZE, ARG_NUMBER},
    {"PROXY", CURLOPT_PROXY, ARG_TEXT},
    {"PROXYPORT", CURLOPT_PROXYPORT, ARG_NUMBER},
    {"PORT", CURLOPT_PORT, ARG_NUMBER},
    {"SSL_VERIFYPEER", CURLOPT_SSL_VERIFYPEER, ARG_NUMBER},
    {"SSL_VERIFYHOST", CURLOPT_SSL_VERIFYHOST, ARG_NUMBER},
    {"URL", CURLOPT_URL, ARG_TEXT},
    {"HTTPHEADER", CURLOPT_HTTPHEADER, ARG_POINTER},
    {"SSLVERSION", CURLOPT_SSLVERSION, ARG_NUMBER},
    {"ERRORBUFFER", CURLOPT_ERRORBUFFER, ARG_POINTER},
    {"VERBOSE", CURLOPT_VERBOSE, ARG_NUMBER},
    {"STDERR", CURLOPT_STDERR, ARG_POINTER},
    {"NOSIGNAL", CURLOPT_NOSIGNAL, ARG_NUMBER},
    {"PROXYUSERNAME", CURLOPT_PROXYUSERNAME, ARG_TEXT},
    {"PROXYPASSWORD", CURLOPT_PROXYPASSWORD, ARG_TEXT},
    {"CONNECTTIMEOUT", kNoOption, ARG_REFUSED},
    {"HTTPGET", CURLOPT_HTTPGET, ARG_NUMBER},
    {"POST", CURLOPT_POST, ARG_NUMBER},
    {"COPYPOSTFIELDS", CURLOPT_POSTFIELDS, ARG_POINTER},
    {"POSTFIELDSIZE", CURLOPT_POSTFIELDSIZE, ARG_NUMBER},
    {"LOW_SPEED_LIMIT", CURLOPT_LOW_SPEED_LIMIT, ARG_NUMBER},
    {"LOW_SPEED_TIME", CURLOPT_LOW_SPEED_TIME, ARG_NUMBER},
    {"CONNECTTIMEOUT", kNoOption, ARG_REFUSED},
    {"FAILONERROR", CURLOPT_FAILONERROR, ARG_NUMBER},
    {"DEBUGFUNCTION", CURLOPT_DEBUGFUNCTION, ARG_FUNCTION},
    {"RESOLVE", CURLOPT_RESOLVE, ARG_POINTER},
    {"TLS12_CIPHERS", CURLOPT_SSL_CIPHER_LIST, ARG_TEXT},
    {"TLS13_CIPHERS", CURLOPT_TLS13_CIPHERS, ARG_TEXT},
};
#pragma GCC diagnostic pop

// The probe session's words for a refused protocol version.
const curlshared::TlsVersionRefusal kSessionVersionRefusal = {"Failed to set minimum SSL protocol version",
                                                       "Failed to set maximum SSL protocol version",
                                                       CURLE_SSL_CIPHER};

// Removes line ends as well as blanks, since libcurl hands header lines over with their CR and LF.
// For " /a\r\n" the first kept index is 1 and the last is 2, so two characters from index 1
// remain; a text of blanks alone gives an empty string.
std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A one-second clock for the handshake-retry rule.
time_t NowSeconds()
{
    // The monotonic clock does not jump when the system time is set, so the difference of two
    // readings is elapsed time, give or take the dropped fractions of a second.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// A numeric header query narrowed to the caller's unsigned int; zero in out
// until one is read.
long QueryNumber(CHttpSessionCurl& session, unsigned int& status, HTTP_SESSION_QUERY_TYPE type,
                 unsigned int* out)
{
    status = 0;
    if (out == nullptr) {
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    *out = 0;
    // HttpQueryHeaders writes its numbers as eight bytes, so the value is received at full width
    // before it is narrowed.
    uint64_t value = 0;
    unsigned int length = sizeof(value);
    long result = session.HttpQueryHeaders(status, type, &value, &length, nullptr);
    if (result != 0) {
        return result;
    }
    // libcurl reports an unknown content length as -1, which HttpQueryHeaders casts to unsigned.
    // That is far above 0xFFFFFFFF, so it is answered as an error with out left at zero instead of
    // being cut to a false length.
    if (value > 0xFFFFFFFFu) {
        return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
    }
    *out = static_cast<unsigned int>(value);
    return 0;
}

}  // namespace

// Failures come back through result, so a caller has to test it before using the object, as the
// probe does. The two unnamed flags have no effect here. The object hands its own address to
// libcurl as callback data and must therefore stay in one place while the handle lives.
CHttpSessionCurl::CHttpSessionCurl(long& result, const std::string& url, const std::string& resolveAddress,
                                   const std::list<std::string>& proxies, const std::string& proxyUser,
                                   const std::string& proxyPassword, const std::string& cookieValue,
                                   const std::string& userAgent, uint16_t port, bool, bool,
                                   HTTP_CERT_TRUST_MODE trustMode, const std::string& thumbprint,
                                   void* verifyContext, HttpCertVerifyFn verify, uint32_t bufferSize,
                                   HttpProgressFn progress, void* progressData)
    : m_resolveAddress(resolveAddress),
      m_port(port),
      m_userAgent(userAgent),
      m_verb(HTTP_SESSION_VERB_GET),
      m_downloadToBuffer(false),
      m_trustMode(trustMode),
      m_serverThumbprint(thumbprint),
      m_verifyContext(verifyContext),
      m_proxies(proxies),
      m_proxyUser(proxyUser),
      m_proxyPassword(proxyPassword),
      m_verify(verify)
{
    // libcurl is given this buffer's address below and writes an error text into it when a
    // transfer fails; zeroed, it reads as an empty text until then.
    memset(m_errorBuffer, 0, sizeof(m_errorBuffer));
    URL parsed(result, url);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "URL::URL", result);
        return;
    }
    // OpenRequest holds later URLs against this host, and the resolve entry and the certificate
    // check use it too.
    m_serverHost = parsed.getHost();

    m_curl.reset(curl_easy_init());
    if (m_curl == nullptr) {
        APPLOG_RETURN_CODE('E', "curl_easy_init", HTTP_SESSION_ERROR_UNEXPECTED);
        result = HTTP_SESSION_ERROR_NOT_INITIALIZED;
        return;
    }

    // Its sockets are never inherited by a program the client launches.
    CURLcode opened =
        curl_easy_setopt(m_curl.get(), CURLOPT_OPENSOCKETFUNCTION, &curlshared::OpenSocketCloseOnExec);
    // This option has no row in the table, so it is set on the handle directly and its refusal is
    // handled here.
    if (opened != CURLE_OK) {
        APPLOG_RETURN_CODE_MSG('E', "curl_easy_setopt", HTTP_SESSION_ERROR_SET_OPTION, "OPENSOCKETFUNCTION: %s",
                               curl_easy_strerror(opened));
        result = HTTP_SESSION_ERROR_SET_OPTION;
        return;
    }

    unsigned int status = 0;
    // Logs a refusal, stores it in result and returns true for it. In the || chains below the
    // first refused option ends the chain, so result keeps the code of that option.
    auto failed = [&result](long rc) {
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CHttpSessionCurl::SetOption", rc);
            result = rc;
        }
        return rc != 0;
    };
    // Verbose mode without a debug function would print its trace on standard error; with it, the
    // trace goes to TraceCB.
    if (failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_DEBUGFUNCTION,
                         reinterpret_cast<void*>(&TraceCB))) ||
        failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_VERBOSE, 1)) ||
        failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_ERRORBUFFER,
                         static_cast<void*>(m_errorBuffer))) ||
        failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_COOKIEFILE, ""))) {
        return;
    }
    if (!cookieValue.empty() &&
        failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_COOKIE, "gwpass", cookieValue.c_str()))) {
        return;
    }
    // Callbacks and their data go in pairs: the header and TLS callbacks get this object back, the
    // progress function gets the caller's progressData. libcurl calls a progress function only
    // while NOPROGRESS is 0, hence that value when one is given. A non-zero return from it aborts
    // the transfer, which is how the probe enforces its deadline.
    if (failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_HEADERFUNCTION,
                         reinterpret_cast<void*>(&CurlHeader))) ||
        failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_HEADERDATA, static_cast<void*>(this))) ||
        failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_PROGRESSFUNCTION,
                         reinterpret_cast<void*>(progress))) ||
        failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_PROGRESSDATA, progressData)) ||
        failed(
            SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_NOPROGRESS, progress == nullptr ? 1 : 0)) ||
        failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_SSL_CTX_FUNCTION,
                         reinterpret_cast<void*>(&CurlSslCtx))) ||
        failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_SSL_CTX_DATA, static_cast<void*>(this))) ||
        failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_USERAGENT, m_userAgent.c_str())) ||
        failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_SSLVERSION,
                         static_cast<int>(curlshared::kTlsVersionRange))) ||
        failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_TLS13_CIPHERS, "")) ||
        failed(
            SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_BUFFERSIZE, static_cast<int>(bufferSize)))) {
        return;
    }

    if (m_proxies.empty()) {
        result = setNoProxy();
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CHttpSessionCurl::setNoProxy", result);
            return;
        }
    } else {
        // Takes the first usable proxy off the list; the entries that remain are the alternatives
        // HandleError falls back to.
        result = setNextProxy();
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CHttpSessionCurl::setNextProxy", result);
            return;
        }
        // Credentials wait for the proxy's 407 and go in the scheme it
        // offers, NTLM before Basic; libcurl's default sends Basic unasked.
        CURLcode schemes = curl_easy_setopt(m_curl.get(), CURLOPT_PROXYAUTH,
                                            static_cast<long>(CURLAUTH_NTLM | CURLAUTH_BASIC));
        if (schemes != CURLE_OK) {
            APPLOG_RETURN_CODE_MSG('E', "curl_easy_setopt", HTTP_SESSION_ERROR_SET_OPTION, "PROXYAUTH: %s",
                                   curl_easy_strerror(schemes));
            result = HTTP_SESSION_ERROR_SET_OPTION;
            return;
        }
        // A password without a user name is not passed on. A caller may also leave both empty here
        // and set them later through SetOption, as the probe does; such credentials reach libcurl
        // but not m_proxyUser and m_proxyPassword.
        if (!m_proxyUser.empty()) {
            if (failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_PROXYUSERNAME,
                                 m_proxyUser.c_str()))) {
                return;
            }
            if (!m_proxyPassword.empty() &&
                failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_PROXYPASSWORD,
                                 m_proxyPassword.c_str()))) {
                return;
            }
        }
    }
    // A non-zero port overrides the one in the URL; zero leaves the URL's own port or its scheme's
    // default in force.
    if (m_port != 0 &&
        failed(SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_PORT, static_cast<int>(m_port)))) {
        return;
    }
    // libcurl's own peer and host name checks are switched off. Outside the no-check trust mode
    // the verdict comes from the callback that CurlSslCtx installs, which passes the host name on
    // to the caller's verify function.
    result = SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_SSL_VERIFYPEER, 0);
    if (result != 0) {
        APPLOG_RETURN_CODE('W', "CHttpSessionCurl::SetOption", result);
    }
    result = SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_SSL_VERIFYHOST, 0);
    if (result != 0) {
        APPLOG_RETURN_CODE('W', "CHttpSessionCurl::SetOption", result);
    }
}

// The handle goes after this, then the lists (see m_curl).
CHttpSessionCurl::~CHttpSessionCurl()
{
    // The members can be wiped while the handle still exists, because libcurl holds its own copies
    // of the credentials and the cookie. The request body is different: the handle is given a bare
    // pointer to it, which SendRequest takes back before it returns from a transfer.
    clearCachedProxyCredentials();
    SecureWipeText(m_cookie);
    if (!m_requestBody.empty()) {
        SecureWipe(m_requestBody.data(), m_requestBody.size());
    }
}

// Clears this object's copies. libcurl copied the strings when they were set, so later transfers
// still authenticate, while GetProxyUser and GetProxyPassword no longer have the credentials to
// return.
void CHttpSessionCurl::clearCachedProxyCredentials()
{
    SecureWipeText(m_proxyUser);
    SecureWipeText(m_proxyPassword);
}

// The range is tested before the row is read, so a caller that gets something other than kNoOption
// may index the table with the same option. The name is filled in for log texts.
int CHttpSessionCurl::TranslateSessionOptions(HTTP_SESSION_OPTIONS option, std::string& name)
{
    const int index = static_cast<int>(option) - 4;
    if (index < 0 || index >= static_cast<int>(sizeof(kOptions) / sizeof(kOptions[0])) ||
        kOptions[index].kind == ARG_REFUSED) {
        APPLOG_DEBUG('E', "Invalid option: %d", static_cast<int>(option));
        name = "!BAD OPTION!";
        return kNoOption;
    }
    name = kOptions[index].name;
    return kOptions[index].option;
}

int CHttpSessionCurl::TranslateQueryType(HTTP_SESSION_QUERY_TYPE type)
{
    switch (type) {
        case HTTP_SESSION_QUERY_STATUS_CODE:
            return CURLINFO_RESPONSE_CODE;
        case HTTP_SESSION_QUERY_CONTENT_LENGTH:
            return CURLINFO_CONTENT_LENGTH_DOWNLOAD_T;
        case HTTP_SESSION_QUERY_LOCATION:
        case HTTP_SESSION_QUERY_RAW_HEADERS:
        case HTTP_SESSION_QUERY_NOT_SUPPORTED:
            return 0;
        default:
            APPLOG_DEBUG('E', "Invalid type: %d", static_cast<int>(type));
            return 0;
    }
}

// Narrows the choice of NTLM or Basic made in the constructor, so it has to be called after
// construction and before SendRequest. The limit outlasts a change of proxy, since setNextProxy
// replaces nothing but the proxy text.
long CHttpSessionCurl::limitProxyAuthToNtlm()
{
    if (m_curl == nullptr) {
        return HTTP_SESSION_ERROR_SET_OPTION;
    }
    CURLcode code = curl_easy_setopt(m_curl.get(), CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NTLM));
    if (code != CURLE_OK) {
        APPLOG_RETURN_CODE_MSG('E', "curl_easy_setopt", HTTP_SESSION_ERROR_SET_OPTION, "PROXYAUTH: %s",
                               curl_easy_strerror(code));
        return HTTP_SESSION_ERROR_SET_OPTION;
    }
    return 0;
}

// The argument after option must match the row's kind: an int for a number, one pointer for a
// text, function or data row, and two character pointers for a cookie. A long passed for a number
// would be undefined behaviour; the setOption overloads convert first. status changes only when
// libcurl refuses the value, and then holds libcurl's code.
long CHttpSessionCurl::SetOption(const void* handle, unsigned int& status, HTTP_SESSION_OPTIONS option, ...)
{
    std::string name;
    const int curlOption = TranslateSessionOptions(option, name);
    if (curlOption == kNoOption) {
        APPLOG_RETURN_CODE_MSG('E', "TranslateSessionOptions", HTTP_SESSION_ERROR_BAD_PARAMETER,
                               "bad option: %d", static_cast<int>(option));
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    CURL* curl = handle != nullptr ? const_cast<CURL*>(handle) : m_curl.get();
    // The index is in range here, because TranslateSessionOptions has already refused numbers
    // outside the table.
    const ArgKind kind = kOptions[static_cast<int>(option) - 4].kind;
    CURLcode rc = CURLE_OK;
    va_list args;
    // The option's type is fixed to int, so its promotion changes nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
    va_start(args, option);
#pragma GCC diagnostic pop
    switch (kind) {
        case ARG_NUMBER:
            rc = curl_easy_setopt(curl, static_cast<CURLoption>(curlOption),
                                  static_cast<long>(va_arg(args, int)));
            break;
        case ARG_TEXT:
            rc = curl_easy_setopt(curl, static_cast<CURLoption>(curlOption), va_arg(args, const char*));
            break;
        case ARG_COOKIE: {
            const char* cookieName = va_arg(args, const char*);
            const char* cookieValue = va_arg(args, const char*);
            // The old cookie is wiped before the assignment can release its memory. Name gwpass
            // and value abc become gwpass=abc; a null part counts as empty.
            SecureWipeText(m_cookie);
            m_cookie = std::string(cookieName != nullptr ? cookieName : "") + "=" +
                       (cookieValue != nullptr ? cookieValue : "");
            rc = curl_easy_setopt(curl, static_cast<CURLoption>(curlOption), m_cookie.c_str());
            break;
        }
        case ARG_FUNCTION:  // handed over as a void*, as every caller here does
        case ARG_POINTER:
            rc = curl_easy_setopt(curl, static_cast<CURLoption>(curlOption), va_arg(args, void*));
            break;
        default:
            APPLOG_DEBUG('E', "unhandled CURLoption %d", curlOption);
            rc = CURLE_FAILED_INIT;
            break;
    }
    va_end(args);
    if (rc != CURLE_OK) {
        status = static_cast<unsigned int>(rc);
        APPLOG_RETURN_CODE_MSG('E', "curl_easy_setopt", HTTP_SESSION_ERROR_SET_OPTION, "%s: %s", name.c_str(),
                               curl_easy_strerror(rc));
        return HTTP_SESSION_ERROR_SET_OPTION;
    }
    return 0;
}

// SetOption reads a number as int and widens it again for libcurl, so the value given here has to
// fit an int.
long CHttpSessionCurl::setOption(HTTP_SESSION_OPTIONS option, long value)
{
    unsigned int status = 0;
    return SetOption(m_curl.get(), status, option, static_cast<int>(value));
}

// Serves the text rows as well as the pointer rows: va_arg may read a void pointer as a character
// pointer.
long CHttpSessionCurl::setOption(HTTP_SESSION_OPTIONS option, const void* value)
{
    unsigned int status = 0;
    return SetOption(m_curl.get(), status, option, value);
}

long CHttpSessionCurl::setNoProxy()
{
    if (m_curl == nullptr) {
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    unsigned int status = 0;
    if (SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_PROXY, "") != 0 ||
        SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_PROXYPORT, 0) != 0) {
        return HTTP_SESSION_ERROR_SET_OPTION;
    }
    return 0;
}

// Removes entries as it goes, so m_proxies holds just the proxies not tried yet and repeated calls
// come to an end. Empty entries are skipped: from an empty text followed by "p:80" it takes "p:80"
// and leaves the list empty. It fails when no entry with text is left. The chosen text stays in
// m_currentProxy for GetProxyServer.
long CHttpSessionCurl::setNextProxy()
{
    if (m_curl == nullptr || m_proxies.empty()) {
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    do {
        m_currentProxy = m_proxies.front();
        m_proxies.pop_front();
    } while (m_currentProxy.empty() && !m_proxies.empty());
    if (m_currentProxy.empty()) {
        APPLOG_DEBUG('E', "Invalid Proxy address specified");
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    unsigned int status = 0;
    return SetOption(m_curl.get(), status, HTTP_SESSION_OPTION_PROXY, m_currentProxy.c_str()) != 0
               ? HTTP_SESSION_ERROR_SET_OPTION
               : 0;
}

// When on, libcurl fails a transfer whose status is 400 or higher.
// TranslateRequestErrorToStatuscode has no case for that code, so SendRequest then returns the
// general send error.
long CHttpSessionCurl::SetFailOnHttpError(bool fail)
{
    long result = setOption(HTTP_SESSION_OPTION_FAILONERROR, fail ? 1L : 0L);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "SetOption", result);
    }
    return result;
}

// --- Requests -------------------------------------------------------------

long CHttpSessionCurl::OpenRequest(const std::string& url, HTTP_SESSION_REQUEST_FLAGS flags, void*,
                                   HTTP_SESSION_VERB verb)
{
    URL parsed;
    parsed.setURL(url);
    // One session serves one host: the remembered thumbprint and the resolve address belong to it,
    // so a URL for another host is refused before the handle is touched.
    if (parsed.getHost() != m_serverHost) {
        APPLOG_DEBUG('E', "OpenRequest server mismatch, got %s, expected %s", parsed.getHost().c_str(),
                     m_serverHost.c_str());
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    // Applied in order until one is refused; a row with a text goes through the pointer overload,
    // the others through the numeric one. The two low-speed rows end a transfer that stays below 1
    // byte per second for 60 seconds. libcurl reports that as a time-out, which HandleError may
    // answer with the next proxy.
    const struct {
        HTTP_SESSION_OPTIONS option;
        long value;
        const char* text;
    } settings[] = {
        {HTTP_SESSION_OPTION_URL, 0, url.c_str()},
        {HTTP_SESSION_OPTION_FORBID_REUSE, (flags & HTTP_SESSION_REQUEST_REUSE) ? 0 : 1, nullptr},
        {HTTP_SESSION_OPTION_FOLLOWLOCATION, (flags & HTTP_SESSION_REQUEST_NO_REDIRECT) ? 0 : 1, nullptr},
        {verb == HTTP_SESSION_VERB_POST ? HTTP_SESSION_OPTION_POST : HTTP_SESSION_OPTION_HTTPGET, 1, nullptr},
        {HTTP_SESSION_OPTION_LOW_SPEED_LIMIT, 1, nullptr},
        {HTTP_SESSION_OPTION_LOW_SPEED_TIME, 60, nullptr},
    };
    for (const auto& s : settings) {
        long result = s.text != nullptr ? setOption(s.option, static_cast<const void*>(s.text))
                                        : setOption(s.option, s.value);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "CHttpSessionCurl::SetOption", result);
            return result;
        }
    }
    m_verb = verb;

    // A literal address needs no name lookup, and without a prescribed address the normal lookup
    // applies; in both cases there is no entry to make.
    if (curlshared::IsAddressLiteral(m_serverHost) || m_resolveAddress.empty()) {
        APPLOG_VERBOSE('I', CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_1, "Not populating resolve cache for host: %s",
                       m_serverHost.c_str());
        return 0;
    }
    // libcurl matches a resolve entry by host and port, so the port must be the one the transfer
    // will use. The session's port comes first because it also overrides the URL's in the
    // constructor, then the URL's own, then the scheme's default.
    std::string port;
    if (m_port != 0) {
        port = std::to_string(m_port);
    } else if (!parsed.getPort().empty()) {
        port = parsed.getPort();
    } else if (parsed.getProtocol() == URL::PROTOCOL_HTTP) {
        port = "80";
    } else if (parsed.getProtocol() == URL::PROTOCOL_HTTPS) {
        port = "443";
    } else {
        APPLOG_DEBUG('E', "No port specified for curl resolve");
    }
    // For host HOST, no explicit port and HTTPS, this gives HOST:443 and the list entry
    // HOST:443:ADDRESS.
    const std::string hostPort = port.empty() ? m_serverHost : m_serverHost + ":" + port;
    if (!curlshared::AppendToList(m_resolveList, (hostPort + ":" + m_resolveAddress).c_str())) {
        APPLOG_RETURN_CODE('E', "curl_slist_append", HTTP_SESSION_ERROR_MEMALLOC_FAILED);
        return HTTP_SESSION_ERROR_MEMALLOC_FAILED;
    }
    // In libcurl's resolve syntax a leading minus withdraws an entry, so this becomes -HOST:443.
    // It is kept for CloseRequest, which takes a non-empty text as the sign that an entry was
    // made.
    m_resolveRemoval = "-" + hostPort;
    for (curl_slist* item = m_resolveList.get(); item != nullptr; item = item->next) {
        APPLOG_VERBOSE('I', CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_1,
                       "Populating resolve cache for next request with entry: %s", item->data);
    }
    // A refused setting is logged where libcurl refuses it.
    return setOption(HTTP_SESSION_OPTION_RESOLVE, static_cast<const void*>(m_resolveList.get()));
}

// Undoes the resolve entry of OpenRequest and does nothing when none was made, so a second call
// has no effect. libcurl reads the list at the start of a transfer, which means the entry leaves
// its cache with the next request on this handle and not at once.
long CHttpSessionCurl::CloseRequest()
{
    if (curlshared::IsAddressLiteral(m_serverHost) || m_resolveAddress.empty() || m_resolveRemoval.empty()) {
        return 0;
    }
    curlshared::CurlList removal(curl_slist_append(nullptr, m_resolveRemoval.c_str()));
    if (removal == nullptr) {
        return HTTP_SESSION_ERROR_MEMALLOC_FAILED;
    }
    // libcurl stores the pointer without copying the list. The removal list therefore moves into
    // m_resolveList, where it lives on until the next transfer has read it.
    long result = setOption(HTTP_SESSION_OPTION_RESOLVE, static_cast<const void*>(removal.get()));
    // The old list goes once the handle holds the new one.
    m_resolveList = std::move(removal);
    m_resolveRemoval.clear();
    return result;
}

// Collects one header line for the next SendRequest, which hands the list to libcurl and drops it
// afterwards. Headers have to be added again for each request.
long CHttpSessionCurl::SetRequestHeader(const std::string& name, const std::string& value)
{
    if (!curlshared::AppendToList(m_requestHeaders, (name + ": " + value).c_str())) {
        APPLOG_RETURN_CODE('E', "curl_slist_append", HTTP_SESSION_ERROR_NULL_POINTER);
        return HTTP_SESSION_ERROR_NULL_POINTER;
    }
    return 0;
}

// Only notes the wish. SendRequest installs the write callback and clears the flag after the
// transfer, so this is called again before each request whose body should be kept in memory.
long CHttpSessionCurl::SetDownloadToBuffer(bool toBuffer)
{
    m_downloadToBuffer = toBuffer;
    return 0;
}

long CHttpSessionCurl::SendRequest(unsigned int& status, bool retry, void* body, unsigned int bodyLength,
                                   void*)
{
    long result = 0;
    // libcurl stores the pointer to this list without copying it, so the list has to live until
    // the transfer is over.
    if (m_requestHeaders != nullptr) {
        result = setOption(HTTP_SESSION_OPTION_HTTPHEADER, static_cast<const void*>(m_requestHeaders.get()));
        if (result != 0) {
            return result;
        }
    }
    m_downloadBuffer.clear();
    const bool hasBody = body != nullptr && bodyLength != 0;
    if (hasBody) {
        if (m_verb != HTTP_SESSION_VERB_POST) {
            APPLOG_DEBUG('E', "Cannot send data with HTTP GET");
            return HTTP_SESSION_ERROR_BAD_PARAMETER;
        }
        // The COPYPOSTFIELDS row is served by CURLOPT_POSTFIELDS, which does not copy. The body is
        // therefore kept in m_requestBody until the transfer, retries included, has ended; an
        // earlier body is wiped before it is overwritten.
        if (!m_requestBody.empty()) {
            SecureWipe(m_requestBody.data(), m_requestBody.size());
        }
        m_requestBody.assign(static_cast<const char*>(body), static_cast<const char*>(body) + bodyLength);
        // The terminator is not sent, because POSTFIELDSIZE sets the length: a body of "a=1" takes
        // four bytes here and three on the wire.
        m_requestBody.push_back('\0');
        result = setOption(HTTP_SESSION_OPTION_POSTFIELDSIZE, static_cast<long>(bodyLength));
        if (result == 0) {
            result =
                setOption(HTTP_SESSION_OPTION_COPYPOSTFIELDS, static_cast<const void*>(m_requestBody.data()));
        }
    }
    if (result == 0 && m_downloadToBuffer) {
        result = setOption(HTTP_SESSION_OPTION_WRITEFUNCTION, reinterpret_cast<const void*>(&CurlWriteBuf));
        if (result == 0) {
            result = setOption(HTTP_SESSION_OPTION_WRITEDATA, static_cast<const void*>(this));
        }
    }

    if (result == 0) {
        // The caller gets both views of a failure: libcurl's raw code in status and the session's
        // own code as the return value. After a success status is left as it was.
        const CURLcode rc = performWithRetry(retry);
        if (rc != CURLE_OK) {
            status = static_cast<unsigned int>(rc);
            result = TranslateRequestErrorToStatuscode(static_cast<unsigned int>(rc));
        }
    }

    // Headers, body and buffering apply to one request.
    if (m_downloadToBuffer) {
        // A null write function puts libcurl's default back, and the handle no longer points at
        // this object's buffer. A file set with SetDestinationFileHandle is replaced by this as
        // well and has to be set again after a buffered request.
        setOption(HTTP_SESSION_OPTION_WRITEFUNCTION, static_cast<const void*>(nullptr));
        setOption(HTTP_SESSION_OPTION_WRITEDATA, static_cast<const void*>(nullptr));
        m_downloadToBuffer = false;
    }
    // The handle lets go of the list before it goes.
    setOption(HTTP_SESSION_OPTION_HTTPHEADER, static_cast<const void*>(nullptr));
    m_requestHeaders.reset();
    // The handle gives up its pointer to the body first; the bytes are wiped and released after
    // that. The next OpenRequest selects the method anew.
    if (m_verb == HTTP_SESSION_VERB_POST) {
        setOption(HTTP_SESSION_OPTION_POSTFIELDSIZE, 0L);
        setOption(HTTP_SESSION_OPTION_COPYPOSTFIELDS, static_cast<const void*>(nullptr));
    }
    if (!m_requestBody.empty()) {
        SecureWipe(m_requestBody.data(), m_requestBody.size());
        m_requestBody.clear();
    }
    return result;
}

// The transfer, again after an error HandleError recovers from, and once
// more after a TLS handshake that failed late (likely a time-out).
CURLcode CHttpSessionCurl::performWithRetry(bool retry)
{
    // The loop is bounded: a retry through HandleError uses up at least one proxy, and the
    // handshake retry happens once. With two proxies left there are at most four attempts: the
    // first, two for the proxies and one for the handshake.
    CURLcode rc = CURLE_OK;
    bool handshakeRetried = false;
    for (;;) {
        // Taken per attempt, so time spent on an earlier proxy does not count towards the
        // handshake rule.
        const time_t started = NowSeconds();
        rc = curl_easy_perform(m_curl.get());
        if (rc == CURLE_OK || !retry) {
            break;
        }
        long code = 0;
        if (HandleError(static_cast<unsigned int>(rc), code)) {
            continue;
        }
        APPLOG_DEBUG('I', "curl_easy_perform error - %i %s", static_cast<int>(rc), curl_easy_strerror(rc));
        // A handshake that fails quickly is taken as a real refusal and not repeated. Whole
        // seconds are compared, so an attempt from 100.9 to 115.0 counts as 15 although it took
        // 14.1.
        if (rc == CURLE_SSL_CONNECT_ERROR && NowSeconds() - started >= 15 && !handshakeRetried) {
            APPLOG_DEBUG('I', "SSL/TLS handshake error possibly due to timeout. Retrying...");
            handshakeRetried = true;
            continue;
        }
        break;
    }
    return rc;
}

// Returns true when the transfer is worth repeating, which means that another proxy has just been
// set on the handle. code receives the session's error in either case.
bool CHttpSessionCurl::HandleError(unsigned int curlCode, long& code)
{
    code = TranslateRequestErrorToStatuscode(curlCode);
    switch (curlCode) {
        case CURLE_OK:
            return false;
        // These failures can stem from the proxy itself, so another one may help. A direct session
        // has an empty list and fails here at once, as does one that has used its last proxy.
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT: {
            if (m_proxies.empty()) {
                APPLOG_RETURN_CODE_MSG('E', "CHttpSessionCurl::HandleError", code,
                                       "libcurl %u, no proxy left", curlCode);
                return false;
            }
            long result = setNextProxy();
            if (result != 0) {
                APPLOG_RETURN_CODE('E', "CHttpSessionCurl::setNextProxy", result);
                return false;
            }
            return true;
        }
        // The certificate callback has already logged its refusal, and another proxy would not
        // change the verdict, so this one ends quietly.
        case CURLE_PEER_FAILED_VERIFICATION:
            return false;
        default:
            APPLOG_RETURN_CODE_MSG('E', "CHttpSessionCurl::HandleError", code, "libcurl %u", curlCode);
            return false;
    }
}

// Codes without a case fall to the general send error. One of them is the abort a progress
// callback asks for, which is why the probe keeps its own flag and turns that result into a
// time-out itself.
long CHttpSessionCurl::TranslateRequestErrorToStatuscode(unsigned int curlCode)
{
    switch (curlCode) {
        case CURLE_OK:
            return 0;
        case CURLE_COULDNT_RESOLVE_HOST:
            return HTTP_SESSION_ERROR_DNS_RESOLUTION;
        case CURLE_COULDNT_CONNECT:
            return HTTP_SESSION_ERROR_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return HTTP_SESSION_ERROR_TIMEOUT;
        case CURLE_GOT_NOTHING:
            return HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE;
        case CURLE_SSL_CERTPROBLEM:
            return HTTP_SESSION_ERROR_CLIENT_AUTH_CERT_NEEDED;
        case CURLE_PEER_FAILED_VERIFICATION:
            // libcurl has one code for a refused certificate; the reasons ServerCertVerify
            // collected from the verify function tell a pin mismatch from the other refusals.
            return m_confirmReasons.IsSet(CONFIRM_REASON_PIN_MISMATCH)
                       ? HTTP_SESSION_ERROR_VERIFY_CERT_PIN_CHECK_FAILED
                       : HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
        default:
            APPLOG_DEBUG('W', "Unexpected curl error: %d", static_cast<int>(curlCode));
            return HTTP_SESSION_ERROR_SEND_REQUEST;
    }
}

// --- Reading the response ---------------------------------------------------

long CHttpSessionCurl::getHeader(HTTP_SESSION_QUERY_TYPE type, std::string& out)
{
    // Answers from what CurlHeader stored, not from libcurl. The raw headers succeed even when
    // nothing was received and then give an empty text; a named field that did not arrive is an
    // error.
    const char* name = nullptr;
    switch (type) {
        case HTTP_SESSION_QUERY_CONTENT_LENGTH:
            name = "Content-Length";
            break;
        case HTTP_SESSION_QUERY_LOCATION:
            name = "Location";
            break;
        case HTTP_SESSION_QUERY_RAW_HEADERS:
            out = m_rawResponseHeaders;
            return 0;
        case HTTP_SESSION_QUERY_STATUS_CODE:
        case HTTP_SESSION_QUERY_NOT_SUPPORTED:
            return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
        default:
            return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    auto found = m_responseHeaders.find(name);
    if (found == m_responseHeaders.end()) {
        return HTTP_SESSION_ERROR_HEADER_NOT_FOUND;
    }
    out = found->second;
    return 0;
}

long CHttpSessionCurl::HttpQueryHeaders(unsigned int& status, HTTP_SESSION_QUERY_TYPE type, void* buffer,
                                        unsigned int* length, unsigned int*)
{
    if (length == nullptr) {
        return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
    switch (type) {
        case HTTP_SESSION_QUERY_STATUS_CODE:
        case HTTP_SESSION_QUERY_CONTENT_LENGTH: {
            // Numbers need exactly eight bytes of room. A null or smaller buffer gets the required
            // size in length, so a caller can ask for the size first. On success length stays as
            // the caller set it.
            if (*length < 8 || buffer == nullptr) {
                *length = 8;
                return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
            }
            uint64_t value = 0;
            CURLcode rc;
            if (type == HTTP_SESSION_QUERY_STATUS_CODE) {
                // curl_easy_getinfo writes through a pointer to long for this query and to
                // curl_off_t for the content length, so each gets a variable of its own type
                // before widening. The status is 0 when no response has arrived.
                long code = 0;
                rc = curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &code);
                value = static_cast<uint64_t>(code);
            } else {
                curl_off_t contentLength = 0;
                rc = curl_easy_getinfo(m_curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
                value = static_cast<uint64_t>(contentLength);
            }
            if (rc != CURLE_OK) {
                status = static_cast<unsigned int>(rc);
                return HTTP_SESSION_ERROR_QUERY_INFO;
            }
            memcpy(buffer, &value, sizeof(value));
            return 0;
        }
        case HTTP_SESSION_QUERY_LOCATION:
        case HTTP_SESSION_QUERY_RAW_HEADERS: {
            std::string text;
            long result = getHeader(type, text);
            if (result != 0) {
                APPLOG_RETURN_CODE('E', "CHttpSessionCurl::getHeader", result);
                return result;
            }
            // The size includes the terminating zero. A Location of 600 characters does not fit
            // the probe's 512-byte buffer: the call fails, sets length to 601 and copies nothing.
            if (buffer == nullptr || *length < text.size() + 1) {
                *length = static_cast<unsigned int>(text.size() + 1);
                return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
            }
            memcpy(buffer, text.c_str(), text.size() + 1);
            return 0;
        }
        case HTTP_SESSION_QUERY_NOT_SUPPORTED:
            return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
        default:
            APPLOG_DEBUG('E', "Invalid type: %d", static_cast<int>(type));
            return HTTP_SESSION_ERROR_BAD_PARAMETER;
    }
}

long CHttpSessionCurl::GetStatusCode(unsigned int& status, unsigned int* code)
{
    return QueryNumber(*this, status, HTTP_SESSION_QUERY_STATUS_CODE, code);
}

long CHttpSessionCurl::GetContentLength(unsigned int& status, unsigned int* value)
{
    return QueryNumber(*this, status, HTTP_SESSION_QUERY_CONTENT_LENGTH, value);
}

long CHttpSessionCurl::GetResponseHeaders(unsigned int&, std::string& headers)
{
    headers = m_rawResponseHeaders;
    return 0;
}

// length goes in as the buffer's size and comes out as the bytes needed, terminating zero
// included, on success as well as on failure. "abc" needs 4: with 3 nothing is copied and length
// becomes 4.
long CHttpSessionCurl::copyOut(const std::string& text, char* buffer, size_t& length)
{
    if (buffer != nullptr && length > text.size()) {
        memcpy(buffer, text.c_str(), text.size() + 1);
        length = text.size() + 1;
        return 0;
    }
    length = text.size() + 1;
    return HTTP_SESSION_ERROR_INSUFFICIENT_BUFFER;
}

// The proxy in use now, which changes when a retry moves to the next one; a direct session gives
// an empty text and a length of 1.
long CHttpSessionCurl::GetProxyServer(char* buffer, size_t& length)
{
    return copyOut(m_currentProxy, buffer, length);
}

long CHttpSessionCurl::GetProxyUser(char* buffer, size_t& length)
{
    return copyOut(m_proxyUser, buffer, length);
}

long CHttpSessionCurl::GetProxyPassword(char* buffer, size_t& length)
{
    return copyOut(m_proxyPassword, buffer, length);
}

long CHttpSessionCurl::QueryOption() { return HTTP_SESSION_ERROR_NOT_IMPLEMENTED; }
long CHttpSessionCurl::GetServerCert() { return HTTP_SESSION_ERROR_NOT_IMPLEMENTED; }
long CHttpSessionCurl::GetServerCertThumbprint() { return HTTP_SESSION_ERROR_NOT_IMPLEMENTED; }
long CHttpSessionCurl::GetProxyAuthority() { return HTTP_SESSION_ERROR_NOT_IMPLEMENTED; }
long CHttpSessionCurl::WriteFile() { return HTTP_SESSION_ERROR_NOT_IMPLEMENTED; }

// file is used as a FILE* and stays the caller's: it must be open until the transfer ends and is
// not closed here. A null file leaves the present destination in place and counts as success.
long CHttpSessionCurl::SetDestinationFileHandle(void* file)
{
    if (file == nullptr) {
        APPLOG_DEBUG('W', "SetDestinationFileHandle NULL parameter.");
        return 0;
    }
    long result = setOption(HTTP_SESSION_OPTION_WRITEFUNCTION, reinterpret_cast<const void*>(&CurlWrite));
    if (result == 0) {
        result = setOption(HTTP_SESSION_OPTION_WRITEDATA, static_cast<const void*>(file));
    }
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CHttpSessionCurl::SetOption", result);
    }
    return result;
}

long CHttpSessionCurl::GetDownloadedFile(std::vector<uint8_t>& out)
{
    out = m_downloadBuffer;
    return 0;
}

// --- Callbacks -------------------------------------------------------------

size_t CHttpSessionCurl::CurlHeader(char* data, size_t size, size_t count, void* session)
{
    // libcurl calls this once per header line and aborts the transfer when the return value
    // differs from the length it passed, so the 0 for a missing session ends the transfer.
    CHttpSessionCurl* self = static_cast<CHttpSessionCurl*>(session);
    const size_t length = size * count;
    if (self == nullptr) {
        return 0;
    }
    const std::string line(data, length);
    self->m_rawResponseHeaders += line;
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        // The split is at the first colon, so "Location: a:8443/b" gives Location and a:8443/b. A
        // repeated name keeps its last value; after followed redirects that is the value of the
        // latest response that sent it. The status line and the closing blank line have no colon
        // and go into the raw text alone.
        self->m_responseHeaders[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    return length;
}

// fwrite returns whole items, and multiplying by size turns them back into the bytes libcurl
// expects. A short write, as on a full disk, gives a smaller number and makes libcurl end the
// transfer with a write error.
size_t CHttpSessionCurl::CurlWrite(char* data, size_t size, size_t count, void* file)
{
    return fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

size_t CHttpSessionCurl::CurlWriteBuf(char* data, size_t size, size_t count, void* session)
{
    CHttpSessionCurl* self = static_cast<CHttpSessionCurl*>(session);
    if (self == nullptr) {
        return 0;
    }
    const size_t length = size * count;
    // The body arrives in pieces of varying length, so each is appended; SendRequest empties the
    // buffer before the transfer starts.
    self->m_downloadBuffer.insert(self->m_downloadBuffer.end(), data, data + length);
    return length;
}

// Logs libcurl's informational text alone. The other kinds carry the headers and data themselves,
// which can hold cookies, credentials and bodies, so they are dropped. The text comes with a
// length and no terminating zero, hence the string built from it. libcurl requires the return
// value 0.
int CHttpSessionCurl::TraceCB(CURL*, curl_infotype type, char* text, size_t length, void*)
{
    if (type != CURLINFO_TEXT || text == nullptr) {
        return 0;
    }
    const std::string line(text, length);
    if (!curlshared::MayCarryCookie(line)) {
        APPLOG_VERBOSE('I', CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_2, "%s", line.c_str());
    }
    return 0;
}

// 0 tells OpenSSL that there is no client certificate to offer; the handshake then goes on without
// one.
int CHttpSessionCurl::ClientCertRequestCB(SSL*, X509**, EVP_PKEY**) { return 0; }

// libcurl calls this for a new TLS context after applying its own options, so what is set here
// prevails over them, the disabled peer check included. A return value other than CURLE_OK ends
// the connection attempt.
CURLcode CHttpSessionCurl::CurlSslCtx(CURL*, void* sslCtx, void* session)
{
    SSL_CTX* ctx = static_cast<SSL_CTX*>(sslCtx);
    CHttpSessionCurl* self = static_cast<CHttpSessionCurl*>(session);
    if (ctx == nullptr || self == nullptr) {
        APPLOG_DEBUG('E', "Received NULL SSL context");
        return CURLE_FAILED_INIT;
    }
    SSL_CTX_set_client_cert_cb(ctx, ClientCertRequestCB);
    // SSL_VERIFY_PEER makes a negative verdict end the handshake. The verify callback takes the
    // place of OpenSSL's own chain check, so the chain is not examined unless the function
    // ServerCertVerify calls does it.
    if (self->m_trustMode != HTTP_CERT_TRUST_MODE_NO_CHECK) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        SSL_CTX_set_cert_verify_callback(ctx, ServerCertVerifyCB, self);
    }
    return curlshared::ApplyTlsPolicy(ctx, kSessionVersionRefusal);
}

// Adapts the member function to OpenSSL's convention, where 1 accepts and 0 refuses; missing
// arguments count as a refusal.
int CHttpSessionCurl::ServerCertVerifyCB(X509_STORE_CTX* storeCtx, void* session)
{
    CHttpSessionCurl* self = static_cast<CHttpSessionCurl*>(session);
    if (self == nullptr || storeCtx == nullptr) {
        APPLOG_DEBUG('W', "Unable to verify server certificate due to invalid NULL parameter.");
        return 0;
    }
    long result = self->ServerCertVerify(storeCtx);
    if (result != 0) {
        APPLOG_RETURN_CODE('W', "CHttpSessionCurl::ServerCertVerify", result);
        return 0;
    }
    return 1;
}

// Accepts a certificate in one of two ways. While no thumbprint is known, the caller's verify
// function decides, and an accepted certificate's thumbprint is remembered. Once one is known,
// from the constructor or from an earlier handshake, the certificate must match it and the verify
// function is not asked again.
long CHttpSessionCurl::ServerCertVerify(X509_STORE_CTX* storeCtx)
{
    if (storeCtx == nullptr) {
        APPLOG_DEBUG('W', "Unable to verify server certificate due to invalid NULL parameter.");
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    // Tested before the thumbprint, so a session without a verify function or context refuses the
    // certificate even when a thumbprint was given.
    if (m_verifyContext == nullptr || m_verify == nullptr) {
        APPLOG_DEBUG('W', "Unable to verify server certificate due to invalid verification functions.");
        return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    X509* peer = X509_STORE_CTX_get0_cert(storeCtx);
    if (peer == nullptr || X509_digest(peer, EVP_sha1(), digest, &digestLength) != 1) {
        APPLOG_DEBUG('E', "X509_digest failed");
        return HTTP_SESSION_ERROR_UNEXPECTED;
    }
    // Two digits per byte and the terminating zero, sized for the longest digest OpenSSL has;
    // SHA-1's 20 bytes fill 40 digits.
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    unsigned int hexSize = sizeof(hex);
    long result = CBinHex::bin2hex(digest, digestLength, hex, hexSize);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CBinHex::bin2hex", result);
        return result;
    }
    const std::string thumbprint(hex);
    if (m_serverThumbprint.empty()) {
        uint32_t reasons = 0;
        result = m_verify(m_verifyContext, storeCtx, CERT_CONTEXT_TLS_SERVER, m_serverHost, m_trustMode,
                          m_serverThumbprint, reasons);
        if (result != 0) {
            // Kept after the handshake so that TranslateRequestErrorToStatuscode can name a pin
            // mismatch.
            m_confirmReasons |= reasons;
            APPLOG_RETURN_CODE('W', "CHttpSessionCurl::fpCryptoVerifyCert", result);
            return result;
        }
        // From here on a retry or a followed redirect within this session has to meet the same
        // certificate.
        m_serverThumbprint = thumbprint;
        return 0;
    }
    // The texts are compared exactly, so a thumbprint given to the constructor has to use the form
    // and letter case that bin2hex produces.
    if (thumbprint == m_serverThumbprint) {
        return 0;
    }
    APPLOG_DEBUG('E',
                 "Terminating connection because the server certificate has changed. This is unexpected and "
                 "a possible security threat.");
    return HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE;
}
