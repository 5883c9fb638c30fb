#pragma once
// The probing session of headend selection over one libcurl easy handle:
// bound to one server at construction, with a list of proxies tried in
// turn, the first accepted server certificate pinned for the session's life,
// request headers, body and buffering for one request at a time, and the
// response headers collected over the session.
//
// Each probe builds its own session and uses it on one thread; nothing is
// shared between sessions (each has its own libcurl error buffer), and no
// lock is taken.

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/IP/CurlShared.h"
#include "Common/IP/IHttpSession.h"
#include "CommonCrypt/Certificates/BitmapData.h"
#include "CommonCrypt/Certificates/Certificate.h"

// The caller's server-certificate check: 0 accepts; reasons receives the
// confirm-reason bits of a refusal.
typedef long (*HttpCertVerifyFn)(void* context, X509_STORE_CTX* storeCtx, eCertContextID certContext,
                                 const std::string& serverHost, HTTP_CERT_TRUST_MODE trustMode,
                                 const std::string& thumbprint, uint32_t& reasons);
typedef int (*HttpProgressFn)(void* data, double downloadTotal, double downloaded, double uploadTotal,
                              double uploaded);

class CHttpSessionCurl : public IHttpSession {
public:
    // keptFlag and flag2 take no part in what the session does.
    CHttpSessionCurl(long& result, const std::string& url, const std::string& resolveAddress,
                     const std::list<std::string>& proxies, const std::string& proxyUser,
                     const std::string& proxyPassword, const std::string& cookieValue,
                     const std::string& userAgent, uint16_t port, bool keptFlag, bool flag2,
                     HTTP_CERT_TRUST_MODE trustMode, const std::string& thumbprint, void* verifyContext,
                     HttpCertVerifyFn verify, uint32_t bufferSize, HttpProgressFn progress,
                     void* progressData);
    ~CHttpSessionCurl() override;
    CHttpSessionCurl(const CHttpSessionCurl&) = delete;
    CHttpSessionCurl& operator=(const CHttpSessionCurl&) = delete;

    long OpenRequest(const std::string& url, HTTP_SESSION_REQUEST_FLAGS flags, void* unused,
                     HTTP_SESSION_VERB verb) override;
    long CloseRequest() override;
    long SetRequestHeader(const std::string& name, const std::string& value) override;
    long SetDownloadToBuffer(bool toBuffer) override;
    long SendRequest(unsigned int& status, bool retry, void* body, unsigned int bodyLength,
                     void* unused) override;
    long QueryOption() override;
    long SetOption(const void* handle, unsigned int& status, HTTP_SESSION_OPTIONS option, ...) override;
    long HttpQueryHeaders(unsigned int& status, HTTP_SESSION_QUERY_TYPE type, void* buffer,
                          unsigned int* length, unsigned int* unused) override;
    long GetServerCert() override;
    long GetServerCertThumbprint() override;
    long GetProxyServer(char* buffer, size_t& length) override;
    long GetProxyUser(char* buffer, size_t& length) override;
    long GetProxyPassword(char* buffer, size_t& length) override;
    long GetProxyAuthority() override;
    long GetStatusCode(unsigned int& status, unsigned int* code) override;
    long GetContentLength(unsigned int& status, unsigned int* value) override;
    long GetResponseHeaders(unsigned int& status, std::string& headers) override;
    bool HandleError(unsigned int curlCode, long& code) override;
    long ReadFile() override { return 0; }
    long WriteFile() override;
    long SetDestinationFileHandle(void* file) override;
    long GetDownloadedFile(std::vector<uint8_t>& out) override;

    // The libcurl option of a session option and its name; 10318 (no
    // option) and "!BAD OPTION!" for one that is refused.
    static int TranslateSessionOptions(HTTP_SESSION_OPTIONS option, std::string& name);
    static int TranslateQueryType(HTTP_SESSION_QUERY_TYPE type);
    long TranslateRequestErrorToStatuscode(unsigned int curlCode);
    long SetFailOnHttpError(bool fail);
    void clearCachedProxyCredentials();
    // The proxy's credentials go in NTLM alone, never as Basic: for a
    // password typed for NTLM, which Basic would send in clear base64.
    long limitProxyAuthToNtlm();

    // libcurl's header callback: one response header line per call, from
    // the probed host or a proxy.
    static size_t CurlHeader(char* data, size_t size, size_t count, void* session);

private:
    // SendRequest's transfer with its retries.
    CURLcode performWithRetry(bool retry);
    long setOption(HTTP_SESSION_OPTIONS option, long value);
    long setOption(HTTP_SESSION_OPTIONS option, const void* value);
    long setNextProxy();
    long setNoProxy();
    long getHeader(HTTP_SESSION_QUERY_TYPE type, std::string& out);
    long ServerCertVerify(X509_STORE_CTX* storeCtx);
    long copyOut(const std::string& text, char* buffer, size_t& length);

    static size_t CurlWrite(char* data, size_t size, size_t count, void* file);
    static size_t CurlWriteBuf(char* data, size_t size, size_t count, void* session);
    static CURLcode CurlSslCtx(CURL* handle, void* sslCtx, void* session);
    static int ServerCertVerifyCB(X509_STORE_CTX* storeCtx, void* session);
    static int ClientCertRequestCB(SSL* ssl, X509** x509, EVP_PKEY** pkey);
    static int TraceCB(CURL* handle, curl_infotype type, char* text, size_t length, void* user);

    std::string m_serverHost;
    std::string m_resolveAddress;
    uint16_t m_port;
    // name "=" value of the cookie option, kept alive for libcurl; wiped.
    std::string m_cookie;
    std::string m_userAgent;
    std::string m_rawResponseHeaders;
    std::map<std::string, std::string> m_responseHeaders;
    HTTP_SESSION_VERB m_verb;
    std::vector<char> m_requestBody;
    bool m_downloadToBuffer;
    std::vector<uint8_t> m_downloadBuffer;
    // Set on the handle for the request being sent only.
    curlshared::CurlList m_requestHeaders;
    HTTP_CERT_TRUST_MODE m_trustMode;
    std::string m_serverThumbprint;
    void* m_verifyContext;
    curlshared::CurlList m_resolveList;
    std::string m_resolveRemoval;
    std::string m_currentProxy;
    std::list<std::string> m_proxies;  // not yet tried, front first
    std::string m_proxyUser;
    std::string m_proxyPassword;
    HttpCertVerifyFn m_verify;
    CBitmapData<unsigned int> m_confirmReasons;
    // libcurl's error text for this session alone: sessions run on several
    // threads at once.
    char m_errorBuffer[CURL_ERROR_SIZE];
    // Declared last, so that it goes first: before the lists, texts and
    // buffers above that it points at.
    curlshared::CurlHandle m_curl;
};
