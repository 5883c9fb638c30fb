#pragma once
// The gateway dialogue's HTTPS client: one request/response cycle per call
// on the one transport it owns, following the gateway's redirects and
// writing the outcome (response type, text, cookies, final URL, last error)
// into the connection record the caller passes in. It also turns outcomes
// into what the user is told and applies the agent's verdict on a host.
//
// Runs only on the connect thread and takes no lock. The callback (the
// connection manager) is not owned.

#include <cstdint>
#include <memory>
#include <string>

#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "Common/Utility/ProtocolTranslator.h"

class CHttpHeaderResponse;
class CIPAddr;
class CTransport;
class ConnectIfcData;
class IConnectIfcCB;

class ConnectIfc {
public:
    // An exchange's receive time-out: the default, or a profile's
    // "AuthenticationTimeout" when it lies within 10 s and the maximum.
    static constexpr unsigned int kDefaultExchangeSeconds = 30;
    static constexpr unsigned int kMaxAuthenticationTimeoutSeconds = 120;
    enum CookieType
    {
        COOKIE_SESSION = 0,  // "gwpass"
        COOKIE_CONFIG = 1,  // "gwpassc"
        COOKIE_CLIENT_CERT_FAILED = 2
    };

    // Without a transport: only the result texts and the agent verdict work;
    // every request fails with CONNECTIFC_ERROR_NOT_INITIALIZED.
    explicit ConnectIfc(IConnectIfcCB* callback);
    // With its transport; rc is 0 or the failure, and an object whose rc is
    // not 0 is to be deleted. The protocol type is not used.
    ConnectIfc(long& rc, ConnectProtocolType protocol, IConnectIfcCB* callback);
    virtual ~ConnectIfc();
    ConnectIfc(const ConnectIfc&) = delete;
    ConnectIfc& operator=(const ConnectIfc&) = delete;

    // The catalogue id of the user text for a failed exchange's code (logged
    // with it), or null for 0 and for the outcomes the dialogue handles
    // itself (proxy authentication, captive portal, HTTP error status).
    static const char* TranslateStatusCode(long code);

    // Writes the agent's answer to the connect-host notice into the record:
    // the STRAP keys always, the agent's proxy when it was asked to determine
    // one, and the peer addresses when the host is allowed. 0 when the
    // connection may go ahead, CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT with
    // the record's response type, last error and response string set on a
    // refusal, CONNECTIFC_ERROR_BAD_PARAMETER for an invalid reason, or the
    // address update's failure.
    long processNotifyAgentConnectResponse(bool allowed, CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason,
                                           const std::string& primaryAddress,
                                           const std::string& secondaryAddress, const std::string& proxy,
                                           const std::string& strapPublicKey,
                                           const std::string& strapDhPublicKey, bool, bool,
                                           bool determineProxy, ConnectIfcData& record);

    // The first request of a connection attempt; 0 or a failure code, the
    // outcome in the record.
    long connect(ConnectIfcData& record);
    // A later request of the same attempt, on the same transport.
    long send(ConnectIfcData& record);
    long requestLogout(ConnectIfcData& record);
    // True drops the transport for good; false only clears the flag.
    void setHttpNotAllowed(bool notAllowed);
    bool isHttpNotAllowed() const { return m_httpNotAllowed; }
    // The gateway's "complete" document authenticated the session: the
    // package fetches are allowed from now on.
    void setAuthenticated() { m_exchangeState = EXCHANGE_AUTHENTICATED; }
    // The agent ran the exchange for us and got through without a
    // configuration cookie: later requests and fetches count as connected.
    void setConnected() { m_exchangeState = EXCHANGE_CONNECTED; }

    // --- Fetches from the gateway ---
    // Each returns 0 or its failure and leaves the outcome (response type,
    // text, last error) in the record.
    //
    // The package area for this platform below the configuration cookie's
    // or the aggregate-auth configuration's base; empty when none answers
    // (the result in the record's last error).
    std::string getPackageURL(ConnectIfcData& record);
    // The downloader script into the record's destination file.
    long getDownloader(ConnectIfcData& record);
    // The package's "update.txt" into the record's response text.
    long getUpdateFileContent(ConnectIfcData& record);
    // The posture module's "update.txt", beside its stub library.
    long getRVDUpdateFileContent(ConnectIfcData& record);
    // The posture module's cache path list on the current host.
    long getRvdDllFileContent(ConnectIfcData& record);
    // The posture stub library into the record's destination file.
    long getRVDStub(ConnectIfcData& record);
    // Posts the credentials to the posture bypass; the outcome is the
    // response type alone, the result that of removing the posture cookie.
    long doRVDBypass(ConnectIfcData& record);
    // Polls the gateway's wait page until it redirects (token valid), the
    // posture event fires or the posture state's limit passes.
    long checkRVDTokenValidity(ConnectIfcData& record);

    // Limits of the posture-token wait in ms, by posture library state 0,
    // 1, 2, then without the library; counted in whole seconds. Not const:
    // tests shorten them.
    static uint64_t sm_RVDApiStateTimeoutValues[4];
    // Test seam: the limits above as the product has them.
    static void ResetRVDApiStateTimeoutValuesForTesting();
    // Passes of the package-area search: a gateway that keeps answering
    // without the platform entry must not keep the connect thread probing.
    static const int sm_maxPackagePasses = 10;

    // The credentials as name=value pairs in name order, joined by the
    // separator; each side percent-encoded when encode is non-zero.
    static std::string getRequestStringFromCredentials(ConnectIfcData& record, const std::string& separator,
                                                       int encode);
    // The aggregate-auth document when the record has one and its flag,
    // else the encoded credentials form.
    std::string getRequestString(ConnectIfcData& record, const std::string& separator, int encode);
    // Spaces and carriage returns off both ends, in place.
    static void TrimWhiteSpace(std::string& text);
    static void TrimSlashes(std::string& text);

    // The cookie as the current response sets it (the last field wins); false
    // when it is absent or set empty.
    bool getCookie(CookieType type, std::string& value) const;
    bool hasCookie(CookieType type) const;
    // The same on any response.
    static bool getCookieFrom(const CHttpHeaderResponse& response, CookieType type, std::string& value);
    std::string getBaseURLFromAggConfig(ConnectIfcData& record);
    std::string getBaseURLFromCfgCookie(ConnectIfcData& record, int slotOffset, bool appendSlot);
    std::string getBaseURL(ConnectIfcData& record, int slotOffset, bool appendSlot);
    static int GetPackageSlot(const std::string& path);

    // Read without a lock by the connection manager's posture callback.
    bool isWaitingForPostureToken() const { return m_postureWait; }
    unsigned int getExchangeState() const { return m_exchangeState; }
    // For the owner and its tests: the transport in use, or null; owned by
    // this object.
    CTransport* getTransport() const { return m_pTransport.get(); }

    static const char* const sm_cookieStrs[3];
    static const unsigned int sm_maxRedirects = 10;

private:
    enum ExchangeState : unsigned int
    {
        EXCHANGE_IDLE = 0,
        EXCHANGE_CONNECTED = 1,
        EXCHANGE_AUTHENTICATED = 2
    };

    long initConnectIfc();
    long AddPersistentHeaders();
    long initTransportData(ConnectIfcData& record, unsigned int& timeout);
    long changeHttpRequestType(ConnectIfcData& record, bool useGet);
    long sendRequest(ConnectIfcData& record, const std::string& url, int timeout, bool useClientCert,
                     bool useGet, const std::string& body);
    long connectExchange(ConnectIfcData& record, unsigned int& timeout);
    long sendExchange(ConnectIfcData& record, unsigned int& timeout);
    long logoutExchange(ConnectIfcData& record);
    long routeRequest(ConnectIfcData& record, unsigned int timeout);
    long sendDirect(ConnectIfcData& record, unsigned int timeout, bool announceFallback);
    void populateStrapHeader(const std::string& publicKey, const std::string& dhPublicKey);
    void SetAggregateAuthFlag(ConnectIfcData& record, const CHttpHeaderResponse& response);
    void convertContentTypeToXML(ConnectIfcData& record);
    // Follows the response's redirects. withinOrigin holds them to the origin
    // of the request just sent: for a document that carries the user's
    // answers or the session (send), whose redirect elsewhere ends with
    // CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED.
    long handleRedirects(ConnectIfcData& record, bool withinOrigin);
    long redirectToOtherHost(ConnectIfcData& record, class URL& target);
    void takeGroupURLCookie(ConnectIfcData& record);
    void notifyAcceptableServerCert(ConnectIfcData& record);
    // The outcome shared by connect and send once the exchange went through.
    void recordSuccess(ConnectIfcData& record);
    // The record's outcome of a failed connect (connecting) or send; returns
    // the code unchanged.
    long recordFailure(ConnectIfcData& record, long rc, bool connecting);
    void recordProxyAuthRequest(ConnectIfcData& record);
    long packageURLSearch(ConnectIfcData& record, std::string& found);
    long preparePackageSearch(ConnectIfcData& record);
    long requestPackageIndex(ConnectIfcData& record, const std::string& base);
    bool followPackageRedirect(ConnectIfcData& record, const class CHttpHeaderResponse& index,
                               bool aggregateAuth, int& slot);
    long downloaderFetch(ConnectIfcData& record);
    long updateFileFetch(ConnectIfcData& record);
    long rvdUpdateFileFetch(ConnectIfcData& record);
    long rvdDllFileFetch(ConnectIfcData& record);
    long rvdStubFetch(ConnectIfcData& record);
    long rvdBypass(ConnectIfcData& record);
    long rvdTokenWait(ConnectIfcData& record, unsigned int index);
    // rvdTokenWait's steps: the page and headers, the timeouts, the polls.
    long aimTokenWait(ConnectIfcData& record, bool& onGateway);
    long setTokenWaitTimeouts();
    long pollTokenWait(ConnectIfcData& record, unsigned int index, bool onGateway, uint64_t& limit,
                       uint64_t& elapsed);
    // Precondition shared by the posture stub and bypass: the exchange state
    // the protocol's posture phase runs in.
    bool inPosturePhase(const ConnectIfcData& record) const;
    // The host the transport points at is not the record's.
    bool hostDiffers(const ConnectIfcData& record) const;
    // Stores a text answer (and its content type) in the record.
    void storeTextAnswer(ConnectIfcData& record);
    // Adds the posture token as a cookie; a record without one is missing
    // its posture data.
    long addPostureCookie(const ConnectIfcData& record);
    // Preconditions shared by the package-area fetches: a transport, an
    // authenticated exchange, the host, the destination file when the fetch
    // writes one (needsFile) and, outside aggregate authentication, the
    // configuration cookie of the gateway in use.
    long packageFetchCheck(const ConnectIfcData& record, bool needsFile) const;
    // Preconditions shared by the posture files fetched from the transport's
    // own host.
    long postureFileCheck(const ConnectIfcData& record) const;
    // Where a posture address the gateway names (the stub URL, its update
    // file, the cache path list, the wait page, the bypass) is fetched: a
    // path goes to the gateway's origin, a URL to its own. onGateway tells
    // whether that is the gateway's origin, the only one the session and
    // posture cookies go to. Anything but HTTPS is refused before a byte is
    // sent (CONNECTIFC_ERROR_BAD_PARAMETER).
    long aimPostureFetch(const ConnectIfcData& record, const std::string& address, std::string& url,
                         bool& onGateway) const;

    std::unique_ptr<CTransport> m_pTransport;  // null without one
    unsigned int m_exchangeState;
    bool m_postureWait;
    bool m_httpNotAllowed;
    IConnectIfcCB* m_pCallback;  // not owned
};
