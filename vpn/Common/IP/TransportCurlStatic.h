#pragma once
// The gateway's HTTPS transport over one libcurl easy handle with OpenSSL
// underneath. The trust decision is the program's own: libcurl's and
// OpenSSL's peer and host checks are off and the verify callback hands the
// chain to CCertHelper, then to the owner's ITransportCB. Client keys never
// leave their store: OpenSSL signs through an RSA method and an EC key method
// whose private-key operations call CCertificate::SignHash.
//
// Built and driven by one owner on the connect thread; every callback runs
// inside curl_easy_perform on that thread. No lock is taken. Each transport
// has its own RSA method and EC key method, so several may exist at once.

#include <curl/curl.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Common/IP/CurlShared.h"
#include "Common/IP/Transport.h"
#include "Common/Utility/OpenSSLPtr.h"

class CTransportCurlStatic : public CTransport {
public:
    // result 0 on success; a transport whose result is not 0 must not be used.
    explicit CTransportCurlStatic(long& result);
    ~CTransportCurlStatic() override;

    // A request that offers a client certificate may wait this long to
    // connect, and again as long on top of its receive time-out for the
    // answer (signing with a smart card or a keychain prompt takes the user
    // a while).
    static constexpr unsigned int kClientCertWaitSeconds = 120;

    long SetPeerURL(const std::string& url, bool cache) override;
    long SetConnectTimeout(int seconds) override;
    // libcurl bounds the whole transfer: the connect time-out is added.
    long SetReceiveTimeout(int seconds) override;
    long SetHttpUserAgent(const std::string& userAgent) override;
    long SetUseHttpGet(bool useGet) override;
    long SetHttpVersion(const std::string& version) override;
    long AddRequestHeader(const std::string& name, const std::string& value, bool persistent) override;
    long OnRequestHeaderRemoved() override;
    long SetProxy(const ProxyIfc* proxy) override;
    long SetNoProxy() override;
    long SetGroupURLCookie(const std::string& cookie) override;
    long SetGwpassCookie(const std::string& cookie) override;
    // Once the server has asked for a certificate, the handle is duplicated
    // so that the next request opens a new connection offering it.
    bool SetClientCert(CCertificate* certificate) override;
    void SetClientAuthCertNeeded() override { m_clientCertRequested = true; }
    bool IsClientAuthCertNeeded() override { return m_clientCertRequested; }
    long Disconnect() override { return 1; }
    long SendRequest() override;

    void setCertPasswordError(bool error) { m_certPasswordError = error; }
    std::string URIEncode(const std::string& text);

    // The login name of the process's user; empty when it cannot be read.
    static std::string getUserName();

    static const unsigned int sm_uiMaxRetries = 3;
    static const unsigned int sm_uiTotalRetryTime = 24000;  // ms

private:
    CTransportCurlStatic(const CTransportCurlStatic&) = delete;
    CTransportCurlStatic& operator=(const CTransportCurlStatic&) = delete;

    struct Chunk {
        MallocBytes data;
        size_t length;
    };

    long construct();
    // A request that offers a client certificate waits longer for its answer.
    void raiseReceiveTimeoutForClientCert();
    long setOption(CURLoption option, long value, char importance, long failure);
    long setOption(CURLoption option, const void* value, char importance, long failure);
    long setFunction(CURLoption option, void* function, char importance, long failure);
    long mapCurlError(CURLcode code);
    // SendRequest's steps, in the order they run.
    long pinPeerAddress(const std::string& host, const std::string& hostPort, bool& pinned);
    long setRequestBody(bool& posted);
    long prepareTransfer(bool posted, curl_slist*& cookiesAside);
    long performWithRetries(CURLcode& rc, bool& certRefused);
    void endTransfer(bool pinned, const std::string& hostPort, bool posted, curl_slist* cookiesAside);
    long readResponse(CURLcode rc);
    long readProxyRefusal(long headersResult);
    long setResponseHeaders(std::string& code);
    long setResponseData();
    void clearLocalTransferBuffers();
    void clearResponseHeaderList();
    void wipePostBuffer();
    long judgeServerCertificate(X509_STORE_CTX* storeCtx);
    int supplyClientCertificate(SSL* ssl, X509** x509, EVP_PKEY** pkey);

    static size_t CurlDataCB(char* data, size_t size, size_t count, void* transport);
    static size_t CurlHeaderCB(char* data, size_t size, size_t count, void* transport);
    // libcurl's progress call: asks the owner whether the exchange is
    // abandoned, so that a cancel ends a wait for a silent gateway.
    static int CurlProgressCB(void* transport, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int curl_trace_cb(CURL* handle, curl_infotype type, char* text, size_t length, void* user);
    static CURLcode SslCtxFun(CURL* handle, void* sslCtx, void* transport);
    static int PeerCertVerifyCB(X509_STORE_CTX* storeCtx, void* transport);
    static int ClientCertSetCB(SSL* ssl, X509** x509, EVP_PKEY** pkey);
    static int RsaPrivateEncryptCB(int length, const unsigned char* from, unsigned char* to, RSA* rsa,
                                   int padding);
    static int RsaPublicEncryptCB(int, const unsigned char*, unsigned char*, RSA*, int) { return 0; }
    static int RsaPublicDecryptCB(int, const unsigned char*, unsigned char*, RSA*, int) { return 0; }
    static int RsaPrivateDecryptCB(int, const unsigned char*, unsigned char*, RSA*, int) { return 0; }
    static int EcdsaSign(int type, const unsigned char* digest, int digestLength, unsigned char* signature,
                         unsigned int* signatureLength, const BIGNUM* kinv, const BIGNUM* r, EC_KEY* key);
    static ECDSA_SIG* EcdsaSignSig(const unsigned char* digest, int digestLength, const BIGNUM* kinv,
                                   const BIGNUM* r, EC_KEY* key);
    // Sets the signing flags for the failure of SignHash and logs it.
    void noteSignFailure(long result);

    // The libcurl and OpenSSL objects go in reverse order of declaration:
    // the handle (declared last) before the lists and buffers it points at
    // and before the methods the keys of its connections use, the key
    // before its method. The methods' app data and the key's ex data point
    // at this transport.
    RsaMethodPtr m_pRsaMethod;
    EcKeyMethodPtr m_pEcKeyMethod;
    // The EC key template MapCertToOpenSSL copies its method and ex data from.
    EcKeyPtr m_pECKEY;
    std::string m_urlBuffer;
    std::string m_userAgentBuffer;
    // The only copy of a POST body libcurl reads; wiped after each request.
    std::vector<char> m_postBuffer;
    bool m_certPasswordError;
    bool m_certSignError;
    bool m_clientCertRequested;
    int m_retriesLeft;
    curlshared::CurlList m_headerList;
    curlshared::CurlList m_resolveList;
    std::list<Chunk> m_headerChunks;
    // The body of the transfer in progress, decoded, in one buffer that
    // setResponseData hands over whole; wiped before release.
    MallocBytes m_body;
    size_t m_bodyLength;
    size_t m_bodyCapacity;
    // Decoded bytes of this transfer so far (to memory or to the download
    // file), and whether CurlDataCB ended it for passing the limit or for
    // a download file that took no more bytes.
    size_t m_bodyReceived;
    bool m_bodyTooLarge;
    bool m_fileWriteFailed;
    int m_connectTimeoutCopy;
    // What PeerCertVerifyCB decided for the handshake of this request.
    long m_certVerifyError;
    // "gwpass=" and the session cookie; wiped at destruction.
    std::string m_sessionCookie;
    // The gateway's group-URL cookie field, sent until the session cookie
    // replaces it.
    std::string m_groupURLCookie;
    char m_errorBuffer[CURL_ERROR_SIZE];
    // Last, so that it goes first (see m_pRsaMethod).
    curlshared::CurlHandle m_curl;

public:
    // Both stay the transport's.
    EC_KEY* getEcKeyTemplate() const { return m_pECKEY.get(); }
    RSA_METHOD* getRsaMethod() const { return m_pRsaMethod.get(); }
    // The EC key ex-data slot that holds the transport; one for the process.
    static int sm_iEC_KEY_idx;
};
