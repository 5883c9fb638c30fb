#pragma once
// The HTTP(S) transport under the gateway dialogue, without the HTTP
// library: what one request needs (peer URL and resolved address, time-outs,
// user agent, body or query, extra request headers, client certificate,
// certificate pins), the parsed outcome of the last exchange, and the
// operations that need no library: the header list, the rewrite of the peer
// URL to the resolved address, the proxy in use, the proxy-authentication
// scheme choice and the translation of certificate errors.
//
// Abstract; one owner drives it on one thread (the connect thread), so it
// takes no lock. The client certificate and the callback are not owned.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/IP/HttpHeader.h"
#include "Common/Utility/FreeWith.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/URL.h"

class CCertificate;
class LocalQZPolicyInfo;
class ProxyIfc;

// The owner's answer to a server certificate the program could not trust.
class ITransportCB {
public:
    virtual ~ITransportCB() {}
    // 0 accepts the certificate; anything else rejects it.
    virtual long OnPeerCertVerificationError(const std::string& host, uint32_t confirmReasons,
                                             const std::vector<uint8_t>& certDer) = 0;
    // Asked during an exchange, on the thread running it: true ends the
    // exchange at once (its owner no longer wants the answer).
    virtual bool IsExchangeAbandoned() { return false; }
};

class CTransport {
public:
    virtual ~CTransport();

    virtual long SetPeerURL(const std::string& url, bool cache);
    virtual void SetPeerAddress(const CIPAddr& address);
    virtual long SetConnectTimeout(int seconds);
    virtual long SetReceiveTimeout(int seconds);
    virtual long SetSendTimeout(int seconds);
    virtual long SetHttpUserAgent(const std::string& userAgent);
    virtual long SetRequestString(const std::string& request);
    virtual long SetUseHttpGet(bool useGet);
    virtual long SetHttpVersion(const std::string& version);
    virtual long AddRequestHeader(const std::string& name, const std::string& value, bool persistent);
    // Removes the non-persistent lines of that header; rebuilds only when
    // something went.
    virtual long RemoveRequestHeader(const std::string& name);
    virtual long ReplaceRequestHeader(const std::string& name, const std::string& value);
    // Points the URL at the resolved address and keeps the name for the
    // server in a Host header, unless a proxy resolves the name.
    virtual long PreparePeerUrlAndHeaderForRequest();
    virtual long RemoveLastFromRequestHeader(const std::string& name);
    // Keeps a copy of its own; the caller keeps the argument. Null drops
    // the copy.
    virtual long SetProxy(const ProxyIfc* proxy);
    // Marks the proxy copy direct; without a copy there is nothing to mark.
    virtual long SetNoProxy();
    // A line of the name and a colon alone: the library drops that header.
    virtual long clearRequestHeader(const std::string& name, bool persistent);
    virtual long SetGroupURLCookie(const std::string& cookie);
    virtual long SendRequest() = 0;
    virtual long IsInternetConnected();
    virtual long Disconnect() = 0;
    virtual bool SetClientCert(CCertificate* certificate);
    virtual long SetGwpassCookie(const std::string& cookie) = 0;
    virtual void SetClientAuthCertNeeded();
    virtual bool IsClientAuthCertNeeded();
    virtual bool GetUserCertSelectPrompt();
    virtual void SetUserCertSelectPrompt(bool prompt);
    virtual long PopulateDNSCache(const std::string& host, uint16_t port, const CIPAddr& address);
    // The implementation rebuilds its own header list from m_requestHeaders.
    virtual long OnRequestHeaderRemoved() = 0;

    std::string GetPeerURL() const;
    std::string GetHost() const { return m_peerURL.getHost(); }
    std::string GetLocation() const { return m_peerURL.getPath(); }
    void CachePeerURLAsOrigURL() { m_cachedPeerURL = m_peerURL; }
    int GetConnectTimeout() const { return m_connectTimeout; }
    int GetReceiveTimeout() const { return m_receiveTimeout; }
    int GetSendTimeout() const { return m_sendTimeout; }
    const std::string& GetHttpUserAgent() const { return m_userAgent; }
    const std::string& GetRequestString() const { return m_requestString; }
    bool GetUseHttpGet() const { return m_useHttpGet; }
    const std::string& GetHttpVersion() const { return m_httpVersion; }
    const CHttpHeaderResponse& GetResponseHeader() const { return m_responseHeader; }
    // The last request ended at the proxy, which refused its tunnel: the
    // response is the proxy's, and nothing reached the peer.
    bool WasTunnelRefused() const { return m_tunnelRefused; }
    void GetResponseData(const uint8_t*& data, size_t& length) const;
    CCertificate* GetClientCert() const { return m_pClientCert; }
    void ClearClientCert() { m_pClientCert = nullptr; }
    uint32_t getCertConfirmReasons() const { return m_certConfirmReasons; }
    void setCertConfirmReasons(uint32_t reasons) { m_certConfirmReasons = reasons; }
    const std::string& GetPeerCertThumbprint() const { return m_peerCertThumbprint; }
    // A redirect to another host must not inherit the old host's certificate.
    void ClearPeerCertThumbprint() { m_peerCertThumbprint.clear(); }
    // The last response's header block as received.
    const std::string& GetRawResponseHeader() const { return m_rawResponseHeader; }
    void setInitialized() { m_initialized = true; }
    void resetInitialized() { m_initialized = false; }
    bool isInitialized() const { return m_initialized; }
    const std::list<std::pair<std::string, bool>>& GetRequestHeaders() const { return m_requestHeaders; }
    const std::vector<std::string>& GetCertificatePins() const { return m_certificatePins; }
    // The proxy copy, owned by the transport; null when none was set.
    const ProxyIfc* GetProxy() const { return m_pProxy.get(); }

    long setDefaultTimeouts();
    void clearResponseBuffers();
    void clearResponseData();
    // Wipes and releases the request body; the next request carries none
    // until SetRequestString gives it one.
    void clearRequestBuffers();
    bool SetFileDownloader(const std::string& path);
    void CloseFileDownloader();

    // Answers are refused past these sizes, counted on decoded bytes while
    // they arrive: a gateway's dialogue answer is a few KiB of XML, and a
    // downloaded program a few MiB. A hostile or broken gateway (a gzip
    // bomb, an endless body) gets CTRANSPORT_ERROR_SET_RESPONSE_DATA
    // instead of the client's memory or disk.
    static const size_t kMaxAnswerBytes = 4 * 1024 * 1024;
    static const size_t kMaxDownloadBytes = 100 * 1024 * 1024;
    // Limits for the requests that follow: an answer held in memory, and a
    // body written to the download file (a size a manifest names, say).
    void SetAnswerSizeLimits(size_t answerBytes, size_t downloadBytes)
    {
        m_answerSizeLimit = answerBytes;
        m_downloadSizeLimit = downloadBytes;
    }
    void SetCertificatePins(const std::vector<std::string>& pins);
    // While set, requests go without any cookie (the jar's, the session and
    // the group-URL cookie): the owner sets it for a fetch the gateway names
    // on another origin than its own, to which its cookies never go.
    void SetCookiesWithheld(bool withheld) { m_cookiesWithheld = withheld; }
    bool GetCookiesWithheld() const { return m_cookiesWithheld; }
    void SetCallback(ITransportCB* callback) { m_pCallback = callback; }

    // "NTLM" or "Basic" when the last 407 offered it (NTLM first), else empty.
    std::string PickProxyAuthScheme() const;
    static long TranslateCertificateErrors(long certError);

    // Replaces the owned local policy with the one the preference manager
    // reads; without a manager, or when the read fails, the code is returned.
    long InitializePolicyInfo();
    // True when "AutomaticVPNPolicy" and "AlwaysOn" are both "true"; without
    // the preference manager neither can be read, and the answer is false.
    bool IsAlwaysOnEnabled() const;

protected:
    CTransport();

    // 0.0.0.0 and :: both mean that the caller resolved nothing.
    static bool IsAllZero(const CIPAddr& address);

    URL m_peerURL;
    // The gateway as the caller named it; the server certificate is judged
    // against its host after the peer URL is rewritten to an address.
    URL m_cachedPeerURL;
    CIPAddr m_peerAddress;
    int m_connectTimeout;
    int m_receiveTimeout;
    int m_sendTimeout;
    uint32_t m_certConfirmReasons;
    std::string m_userAgent;
    // May carry credentials: wiped before it is replaced and at destruction.
    std::string m_requestString;
    std::string m_httpVersion;
    bool m_initialized;
    bool m_useHttpGet;
    bool m_cookiesWithheld = false;
    CHttpHeaderResponse m_responseHeader;
    std::string m_rawResponseHeader;
    // malloc'd, as the transport's receive buffer is handed over whole.
    using MallocBytes = std::unique_ptr<uint8_t[], FreeWith<free>>;
    // A PKCS#12 answer too (the record keeps a copy of its own): wiped
    // before every release, the last one at destruction.
    MallocBytes m_pResponseData;
    size_t m_responseDataLength;
    std::unique_ptr<CCertificate> m_pServerCert;
    CCertificate* m_pClientCert;  // not owned
    std::string m_peerCertThumbprint;
    std::ofstream m_fileDownloader;
    size_t m_answerSizeLimit = kMaxAnswerBytes;
    size_t m_downloadSizeLimit = kMaxDownloadBytes;
    // (line, persistent); a persistent line survives every removal.
    std::list<std::pair<std::string, bool>> m_requestHeaders;
    // Its credentials stay encrypted with the session key. Proxy_None (or
    // no copy) means a direct connection.
    std::unique_ptr<ProxyIfc> m_pProxy;
    bool m_tunnelRefused = false;  // cleared with the response
    ITransportCB* m_pCallback;  // not owned
    std::vector<std::string> m_certificatePins;
    std::unique_ptr<LocalQZPolicyInfo> m_pLocalPolicy;  // never null

private:
    CTransport(const CTransport&) = delete;
    CTransport& operator=(const CTransport&) = delete;
};
