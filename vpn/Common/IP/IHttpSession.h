#pragma once
// A small HTTP(S) client session bound to one server: the interface of the
// probing sessions of headend selection. CHttpSessionCurl is the one
// implementation; one thread uses a session, which takes no lock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A fixed type: the value is the last named argument of a variadic call.
enum HTTP_SESSION_OPTIONS : int
{
    HTTP_SESSION_OPTION_CONNECTTIMEOUT = 4,
    HTTP_SESSION_OPTION_FOLLOWLOCATION = 5,
    HTTP_SESSION_OPTION_FORBID_REUSE = 6,
    HTTP_SESSION_OPTION_COOKIEFILE = 7,
    HTTP_SESSION_OPTION_COOKIE = 8,
    HTTP_SESSION_OPTION_WRITEFUNCTION = 9,
    HTTP_SESSION_OPTION_WRITEDATA = 10,
    HTTP_SESSION_OPTION_HEADERFUNCTION = 11,
    HTTP_SESSION_OPTION_HEADERDATA = 12,
    HTTP_SESSION_OPTION_PROGRESSFUNCTION = 13,
    HTTP_SESSION_OPTION_PROGRESSDATA = 14,
    HTTP_SESSION_OPTION_NOPROGRESS = 15,
    HTTP_SESSION_OPTION_SSL_CTX_FUNCTION = 16,
    HTTP_SESSION_OPTION_SSL_CTX_DATA = 17,
    HTTP_SESSION_OPTION_USERAGENT = 18,
    HTTP_SESSION_OPTION_BUFFERSIZE = 19,
    HTTP_SESSION_OPTION_PROXY = 20,
    HTTP_SESSION_OPTION_PROXYPORT = 21,
    HTTP_SESSION_OPTION_PORT = 22,
    HTTP_SESSION_OPTION_SSL_VERIFYPEER = 23,
    HTTP_SESSION_OPTION_SSL_VERIFYHOST = 24,
    HTTP_SESSION_OPTION_URL = 25,
    HTTP_SESSION_OPTION_HTTPHEADER = 26,
    HTTP_SESSION_OPTION_SSLVERSION = 27,
    HTTP_SESSION_OPTION_ERRORBUFFER = 28,
    HTTP_SESSION_OPTION_VERBOSE = 29,
    HTTP_SESSION_OPTION_STDERR = 30,
    HTTP_SESSION_OPTION_NOSIGNAL = 31,
    HTTP_SESSION_OPTION_PROXYUSERNAME = 32,
    HTTP_SESSION_OPTION_PROXYPASSWORD = 33,
    HTTP_SESSION_OPTION_CONNECTTIMEOUT_34 = 34,  // refused
    HTTP_SESSION_OPTION_HTTPGET = 35,
    HTTP_SESSION_OPTION_POST = 36,
    HTTP_SESSION_OPTION_COPYPOSTFIELDS = 37,
    HTTP_SESSION_OPTION_POSTFIELDSIZE = 38,
    HTTP_SESSION_OPTION_LOW_SPEED_LIMIT = 39,
    HTTP_SESSION_OPTION_LOW_SPEED_TIME = 40,
    HTTP_SESSION_OPTION_CONNECTTIMEOUT_41 = 41,  // refused
    HTTP_SESSION_OPTION_FAILONERROR = 42,
    HTTP_SESSION_OPTION_DEBUGFUNCTION = 43,
    HTTP_SESSION_OPTION_RESOLVE = 44,
    HTTP_SESSION_OPTION_TLS12_CIPHERS = 45,
    HTTP_SESSION_OPTION_TLS13_CIPHERS = 46
};

enum HTTP_SESSION_QUERY_TYPE
{
    HTTP_SESSION_QUERY_STATUS_CODE = 0,
    HTTP_SESSION_QUERY_CONTENT_LENGTH = 1,
    HTTP_SESSION_QUERY_LOCATION = 2,
    HTTP_SESSION_QUERY_RAW_HEADERS = 3,
    HTTP_SESSION_QUERY_NOT_SUPPORTED = 4
};

enum HTTP_SESSION_VERB
{
    HTTP_SESSION_VERB_GET = 0,
    HTTP_SESSION_VERB_POST = 1
};

// Bit 0: the connection may be reused; bit 4: redirects are not followed.
enum HTTP_SESSION_REQUEST_FLAGS : uint32_t
{
    HTTP_SESSION_REQUEST_REUSE = 0x1,
    HTTP_SESSION_REQUEST_NO_REDIRECT = 0x10
};

// 4 switches the server-certificate check off; any other value goes to the
// caller's verification function.
enum HTTP_CERT_TRUST_MODE : uint32_t
{
    HTTP_CERT_TRUST_MODE_NO_CHECK = 4
};

class IHttpSession {
public:
    virtual ~IHttpSession() {}

    virtual long OpenRequest(const std::string& url, HTTP_SESSION_REQUEST_FLAGS flags, void* unused,
                             HTTP_SESSION_VERB verb) = 0;
    virtual long CloseRequest() = 0;
    virtual long SetRequestHeader(const std::string& name, const std::string& value) = 0;
    virtual long SetDownloadToBuffer(bool toBuffer) = 0;
    // status receives libcurl's code of a failed transfer.
    virtual long SendRequest(unsigned int& status, bool retry, void* body, unsigned int bodyLength,
                             void* unused) = 0;
    virtual long QueryOption() = 0;
    // On handle (null: the session's own); status receives libcurl's code of
    // a refused setting.
    virtual long SetOption(const void* handle, unsigned int& status, HTTP_SESSION_OPTIONS option, ...) = 0;
    virtual long HttpQueryHeaders(unsigned int& status, HTTP_SESSION_QUERY_TYPE type, void* buffer,
                                  unsigned int* length, unsigned int* unused) = 0;
    virtual long GetServerCert() = 0;
    virtual long GetServerCertThumbprint() = 0;
    virtual long GetProxyServer(char* buffer, size_t& length) = 0;
    virtual long GetProxyUser(char* buffer, size_t& length) = 0;
    virtual long GetProxyPassword(char* buffer, size_t& length) = 0;
    virtual long GetProxyAuthority() = 0;
    virtual long GetStatusCode(unsigned int& status, unsigned int* code) = 0;
    virtual long GetContentLength(unsigned int& status, unsigned int* value) = 0;
    virtual long GetResponseHeaders(unsigned int& status, std::string& headers) = 0;
    // True when the transfer should be tried again.
    virtual bool HandleError(unsigned int curlCode, long& code) = 0;
    virtual long ReadFile() = 0;
    virtual long WriteFile() = 0;
    virtual long SetDestinationFileHandle(void* file) = 0;
    virtual long GetDownloadedFile(std::vector<uint8_t>& out) = 0;
};
