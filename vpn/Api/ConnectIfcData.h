#pragma once
// The connection record: the state of one connection attempt to a secure
// gateway. The connection manager owns one for its whole life and resets it
// at each attempt; the gateway transport reads the request side from it and
// writes the outcome back; the agent link maps a copy to and from the
// connect-data message. It holds secrets (session cookie, gateway response,
// aggregate-auth request, single-sign-on ids, credentials) and overwrites
// them with zeros before they are released or replaced.
//
// No lock of its own: a record is used by one thread at a time, except the
// posture fields the posture library's callback writes from its own thread,
// the proxy settings and the single-sign-on logout fields, which other
// threads replace or read: sm_ConnectIfcDataLock (one for all records)
// guards those.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "Common/TLV/SharedEnums.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/ProtocolTranslator.h"
#include "Common/Utility/SecureString.h"
#include "Common/Utility/ThreadAnnotations.h"
#include "Common/Utility/TimeVal.h"
#include "Common/Utility/URL.h"
#include "CommonCrypt/Certificates/Certificate.h"

class CCEvent;
class CConnectIfcDataTLV;
class CertObj;
class ProxyIfc;

// Outcome of one gateway exchange (texts in GetResponseTypeString; 15 to 18
// and 28 to 32 have none). 29 is set by nothing.
enum ResponseType : unsigned int
{
    ResponseType_Failed = 0,
    ResponseType_Connected = 1,
    ResponseType_RequestClientCert = 2,
    ResponseType_RequestClientCertPin = 3,
    ResponseType_RequestProxyAuth = 4,
    ResponseType_UserAuthenticated = 5,
    ResponseType_DownloaderSuccess = 6,
    ResponseType_UpdateFileSuccess = 7,
    ResponseType_RvdStubSuccess = 8,
    ResponseType_RvdFailed = 9,
    ResponseType_RvdTokenValid = 10,
    ResponseType_RvdEventFired = 11,
    ResponseType_RvdBypassSuccess = 12,
    ResponseType_HostUnreachable = 13,  // also a failed posture bypass
    ResponseType_ServerCertError = 14,
    ResponseType_ProcessingError = 15,  // the gateway's data could not be processed
    ResponseType_HttpsNotAllowed = 16,  // the gateway forbids the HTTPS fetches
    ResponseType_UntrustedHttps = 17,  // HTTPS refused for an untrusted server certificate
    ResponseType_ServerCertRejected = 18,  // the user rejected the server certificate
    ResponseType_NotSupportedByProfile = 19,
    ResponseType_DnsResolutionFailed = 20,
    ResponseType_NoSourceAddress = 21,
    ResponseType_Ipv6NotSupported = 22,
    ResponseType_NoNetworkConnectivity = 23,
    ResponseType_InternalError = 24,
    ResponseType_CaptivePortal = 25,
    ResponseType_LocalProxyNotAllowed = 26,
    ResponseType_AuthPending = 27,
    ResponseType_MultiCertRequest = 28,  // the gateway asks for a second certificate
    ResponseType_SslHandshakeFailed = 30,
    ResponseType_SignHashFailed = 31,  // the client certificate could not sign
    ResponseType_NoAgentAnswer = 32,  // the agent did not answer the connect-host notice
    ResponseType_ConnectAlreadyPending = 33
};

// Kind of the last response body.
enum ContentType : unsigned int
{
    ContentType_Xml = 0,
    ContentType_Html = 1,
    ContentType_Pkcs12 = 2,
    ContentType_Text = 3,
    ContentType_Unknown = 4
};

// HTTP operation of the next request.
enum Operation : unsigned int
{
    Operation_Get = 1,
    Operation_Post = 2
};

// State of the posture library; 0 until it reports.
enum RVDApiStateType : unsigned int
{
    RVDApiState_None = 0
};

class ConnectIfcData {
public:
    typedef SecureString<std::string> SecureText;
    typedef std::map<std::string, SecureText> CredentialMap;

    ConnectIfcData();
    // Copies only what a record handed to another thread needs; the posture
    // event always stays with the source.
    ConnectIfcData(const ConnectIfcData& other);
    ConnectIfcData& operator=(const ConnectIfcData&) = delete;
    virtual ~ConnectIfcData();

    void reset();

    void setLastError(const char* text, long code);
    const std::string& getLastError() const { return m_lastErrorText; }
    long getLastErrorCode() const { return m_lastErrorCode; }

    void setConfigCookie(const std::string& v) { m_configCookie = v; }
    bool hasConfigCookie() const { return !m_configCookie.empty(); }
    const std::string& getConfigCookie() const { return m_configCookie; }
    void clearConfigCookie() { m_configCookie.clear(); }
    void setGroupURLCookie(const std::string& v) { m_groupUrlCookie = v; }
    bool hasGroupURLCookie() const { return !m_groupUrlCookie.empty(); }
    const std::string& getGroupURLCookie() const { return m_groupUrlCookie; }
    // setBy: the number of the request whose gateway reply gave the cookie
    // (a reply the agent relayed, or a road's own document); 0 when this
    // connection's own exchange set it.
    void setAuthCookie(const std::string& v, uint64_t setBy = 0);
    bool hasAuthCookie() const { return !m_authCookie.empty(); }
    // A cookie that authenticates request: none another request's reply set.
    bool hasAuthCookieFor(uint64_t request) const
    {
        return hasAuthCookie() && (m_authCookieSetBy == 0 || m_authCookieSetBy == request);
    }
    uint64_t authCookieSetBy() const { return m_authCookieSetBy; }
    const std::string& getAuthCookie() const { return m_authCookie; }
    void clearAuthCookie()
    {
        SecureText::Reset(m_authCookie);
        m_authCookieSetBy = 0;
    }
    void setAvailableVersion(const std::string& v) { m_availableVersion = v; }
    bool hasAvailableVersion() const { return !m_availableVersion.empty(); }
    const std::string& getAvailableVersion() const { return m_availableVersion; }
    void clearAvailableVersion() { m_availableVersion.clear(); }

    void setResponseString(const std::string& text);
    void setResponseString(std::string&& text);
    const std::string& getResponseString() const { return m_responseString; }
    void clearResponseString() { SecureText::Reset(m_responseString); }

    void setCertMatchPattern(const std::string& v) { m_certMatchPattern = v; }
    const std::string& getCertMatchPattern() const { return m_certMatchPattern; }
    void setEnrollmentCAHref(const std::string& v) { m_enrollmentCAHref = v; }
    bool hasEnrollmentCAHref() const { return !m_enrollmentCAHref.empty(); }
    std::string getEnrollmentCAHref() const { return m_enrollmentCAHref; }

    void setResponseType(ResponseType type) { m_responseType = type; }
    ResponseType getResponseType() const { return m_responseType; }
    Operation getOpcode() const { return m_opcode; }
    // Stores only GET and POST.
    bool setOpcode(Operation op);

    void setServerCertThumbprint(const std::string& v) { m_serverCertThumbprint = v; }
    bool hasServerCertHash() const { return !m_serverCertThumbprint.empty(); }
    std::string getServerCertThumbprint() const { return m_serverCertThumbprint; }
    void clearServerCertHash() { m_serverCertThumbprint.clear(); }

    // Not owned: the record never deletes the certificate object.
    void setClientAuthCert(CertObj* cert) { m_clientAuthCert = cert; }
    bool hasClientAuthCert() const { return m_clientAuthCert != nullptr; }
    CertObj* getClientAuthCert() const { return m_clientAuthCert; }
    void clearClientAuthCert() { m_clientAuthCert = nullptr; }
    void setClientAuthCertAccepted() { m_clientAuthCertAccepted = true; }
    void clearClientAuthCertAccepted() { m_clientAuthCertAccepted = false; }
    bool isClientAuthCertAccepted() const { return m_clientAuthCertAccepted; }
    void setClientCertThumbprint(const std::string& v) { m_clientCertThumbprint = v; }
    const std::string& getClientCertThumbprint() const { return m_clientCertThumbprint; }

    // The proxy settings are replaced by the client thread (the user's
    // answer to a proxy prompt) while the connect thread sends through them
    // and the IPC thread reads them: each access holds the shared lock, and
    // no pointer into them leaves the record.
    // Takes ownership, deleting the settings held so far.
    void setProxy(ProxyIfc* proxy);
    bool hasProxy() const;
    // A copy of the settings; null when there are none.
    std::unique_ptr<ProxyIfc> getProxy() const;
    // Runs change on the settings under the lock (it must not call out,
    // build, encrypt or log: copy what another ProxyIfc prepared); false,
    // and change not run, when there are none.
    template <typename Change>
    bool updateProxy(Change&& change)
    {
        CManualLockGuard guard(sm_ConnectIfcDataLock);
        if (m_proxy == nullptr) {
            return false;
        }
        change(*m_proxy);
        return true;
    }
    void clearProxy();

    void setHost(std::string text);
    void setURL(std::string text);
    bool hasHost() const { return !m_peerUrl.getHost().empty(); }
    std::string getHost() const { return m_peerUrl.getHost(); }
    void setPort(const std::string& port) { m_peerUrl.setPortText(port); }
    bool hasPort() const { return !m_peerUrl.getPort().empty(); }
    std::string getPort() const { return m_peerUrl.getPort(); }
    void setLocation(const std::string& location) { m_peerUrl.setLocation(location); }
    std::string getLocation() const { return m_peerUrl.getPath(); }
    std::string getURL() const { return m_peerUrl.getURL(URL::PROTOCOL_HTTPS); }
    std::string getHostURL() const { return m_peerUrl.getHostURL(URL::PROTOCOL_HTTPS); }
    const URL& getPeerUrl() const { return m_peerUrl; }
    void setOrigURL() { m_origUrl = m_peerUrl; }
    void setOrigURL(const std::string& text);
    std::string getOrigURL() const { return m_origUrl.getURL(URL::PROTOCOL_HTTPS); }
    std::string getOrigLocation() const { return m_origUrl.getPath(); }

    long updateHostAddresses(const std::string& primary, const std::string& secondary);
    const CIPAddr& getPrimaryAddress() const { return m_primaryAddress; }
    const CIPAddr& getSecondaryAddress() const { return m_secondaryAddress; }

    void setCachedProxyString(const std::string& v) { m_cachedProxyString = v; }
    std::string getCachedProxyString() const { return m_cachedProxyString; }
    void clearCachedProxyString() { m_cachedProxyString.clear(); }
    void setDetermineProxy(bool v) { m_determineProxy = v; }
    bool getDetermineProxy() const { return m_determineProxy; }
    void setDestFilePath(const std::string& v) { m_destFilePath = v; }
    std::string getDestFilePath() const { return m_destFilePath; }

    // Copies the bytes; the record owns its copy.
    void setResponseBlob(const unsigned char* bytes, unsigned int length);
    const unsigned char* getResponseBlob() const { return m_responseBlob.get(); }
    unsigned int getResponseBlobLength() const { return m_responseBlobLength; }
    void clearResponseBlob();
    ContentType getContentType() const { return m_contentType; }
    void setContentType(ContentType type) { m_contentType = type; }

    void setUseEnrollmentCA(bool v) { m_useEnrollmentCA = v; }
    bool useEnrollmentCA() const { return m_useEnrollmentCA; }

    // A name already present keeps its first value.
    void addCredential(const std::string& name, const std::string& value);
    bool hasCredentials() const { return !m_credentials.empty(); }
    void getCredentialNames(std::list<std::string>& names) const;
    SecureText getCredentialValue(const std::string& name) const;
    void getCredentialMapCopy(CredentialMap& target) const;
    void clearCredentialsMap() { m_credentials.clear(); }
    static void clearCredentialsMap(CredentialMap& map) { map.clear(); }

    bool hasRVDData() const;
    bool hasRVDToken() const { return !m_rvdToken.empty(); }
    void clearRVDData();
    const std::string& getRVDToken() const { return m_rvdToken; }
    void setRVDTokenVerified() { m_rvdTokenVerified = 1; }
    bool isRVDTokenVerified() const { return m_rvdTokenVerified != 0; }
    void clearRVDTokenVerified() { m_rvdTokenVerified = 0; }
    void setProcessedRVDData() { m_processedRvdData = 1; }
    bool getProcessedRVDData() const { return m_processedRvdData != 0; }
    void clearProcessedRVDData() { m_processedRvdData = 0; }
    void setVerifyRVDTokenOnly() { m_verifyRvdTokenOnly = 1; }
    bool getVerifyRVDTokenOnly() const { return m_verifyRvdTokenOnly != 0; }
    void clearVerifyRVDTokenOnly() { m_verifyRvdTokenOnly = 0; }
    void setRVDEventFired() { m_rvdEventFired = 1; }
    bool hasRVDEventFired() const { return m_rvdEventFired != 0; }
    void clearRVDEventFired() { m_rvdEventFired = 0; }
    bool createRVDEvent();
    // Owned by the record until removeRVDEvent.
    CCEvent* getRVDEvent() const { return m_rvdEvent.get(); }
    void removeRVDEvent();
    std::string getRVDEventName() const;

    // The posture library's fields: each access holds the shared lock.
    void setUseRvdApi();
    void clearUseRvdApi();
    bool getUseRvdApi() const;
    void setRvdApiInitialized();
    void clearRvdApiInitialized();
    bool isRvdApiInitialized() const;
    void setRVDApiState(RVDApiStateType state);
    void resetRVDApiState();
    RVDApiStateType getRVDApiState() const;
    void setRvdErrorText(const std::string& text);
    void resetRvdErrorText();
    std::string getRvdErrorText() const;
    void setScoutletText(const std::string& text);
    void resetScoutletText();
    std::string getScoutletText() const;
    void setCertAuthTimedOut(bool v);
    bool isCertAuthTimedOut() const;

    void setUserPromptDisplayed() { m_userPromptDisplayed = true; }
    void clearUserPromptDisplayed() { m_userPromptDisplayed = false; }
    bool getUserPromptDisplayed() const { return m_userPromptDisplayed; }
    void setGUI(bool v) { m_gui = v; }
    bool isGUI() const { return m_gui; }

    // Wipes the aggregate-auth request under the shared lock.
    void clearAggAuthData();

    void setSsoSessionId(const std::string& v);
    bool hasSsoSessionId() const { return !m_ssoSessionId.empty(); }
    const std::string& getSsoSessionId() const { return m_ssoSessionId; }
    void clearSsoSessionId() { SecureText::Reset(m_ssoSessionId); }
    void setSsoSessionIdBase64(const std::string& v);
    bool hasSsoSessionIdBase64() const { return !m_ssoSessionIdBase64.empty(); }
    const std::string& getSsoSessionIdBase64() const { return m_ssoSessionIdBase64; }
    void clearSsoSessionIdBase64() { SecureText::Reset(m_ssoSessionIdBase64); }
    void setSsoSessionIdHash(const std::string& v) { m_ssoSessionIdHash = v; }
    bool hasSsoSessionIdHash() const { return !m_ssoSessionIdHash.empty(); }
    const std::string& getSsoSessionIdHash() const { return m_ssoSessionIdHash; }
    void clearSsoSessionIdHash() { m_ssoSessionIdHash.clear(); }
    void setSsoSessionIdHashBase64(const std::string& v) { m_ssoSessionIdHashBase64 = v; }
    bool hasSsoSessionIdHashBase64() const { return !m_ssoSessionIdHashBase64.empty(); }
    const std::string& getSsoSessionIdHashBase64() const { return m_ssoSessionIdHashBase64; }
    void clearSsoSessionIdHashBase64() { m_ssoSessionIdHashBase64.clear(); }
    // The single-sign-on logout address, its final form and the browser
    // mode are also written by the agent link on the IPC thread while the
    // connect thread may read them: every access goes through these, under
    // the shared lock.
    void setSsoLogoutFields(const std::string& logoutUrl, const std::string& finalLogoutUrl,
                            const std::string& browserMode);
    void getSsoLogoutFields(std::string& logoutUrl, std::string& finalLogoutUrl,
                            std::string& browserMode) const;
    void setSsoLogoutUrl(const std::string& url);
    void setSsoLogoutFinalUrl(const std::string& url);
    void setSsoBrowserMode(const std::string& mode);
    std::string getSsoBrowserMode() const;
    void setSsoAuthPollExpireTime(uint64_t milliseconds);
    bool isSsoAuthPollTimeExpired() const;

    void setAggAuthClientCert(CertObj* cert) { m_aggAuthClientCert = cert; }
    bool hasAggAuthClientCert() const { return m_aggAuthClientCert != nullptr; }
    CertObj* getAggAuthClientCert() const { return m_aggAuthClientCert; }
    void clearAggAuthClientCert() { m_aggAuthClientCert = nullptr; }
    void clearMultiClientCertRequestInfo();
    // Signs multiCertRequestData with the certificate's key; Base64 with a
    // line break every 64 characters.
    long HashAndSignMultiCertRequestData(CertObj* cert, std::string& signatureBase64);

    void SetCertificatePins(const std::list<std::string>& pins) { m_certificatePins = pins; }
    const std::list<std::string>& getCertificatePins() const { return m_certificatePins; }

    static const char* GetResponseTypeString(ResponseType type);
    static const char* GetContentTypeString(ContentType type);

    long populateTlvFromData(CConnectIfcDataTLV& message);
    long populateDataFromTlv(const CConnectIfcDataTLV& message);

    // Read and written directly by the connection manager, the gateway
    // transport and the agent link.
    bool m_clientAuthCertNeeded;
    // Set by the connect thread, read by the API core's enrollment check on
    // the IPC thread: atomic, one flag needing no other state with it.
    std::atomic<bool> m_clientAuthCertFailed;
    bool m_multiCertRequestAnswered;
    VPN_TUNNEL_SCOPE m_tunnelScope;
    bool m_usePrimaryAddress;
    bool m_newConnectionRequired;
    std::string m_scoutletWaitUri;
    long m_connectMessageResult;
    bool m_agentResponseReceived;
    int m_pid;
    ConnectProtocolType m_protocolType;
    ProtocolVersion m_protocolVersion;
    USER_AUTH_METHOD m_ikeAuthMethod;
    std::string m_ikeIdentity;
    // Holds passwords: wiped before every reassignment and by clearAggAuthData.
    std::string m_aggAuthRequest;
    std::string m_aggAuthFlag;
    std::string m_basePackageUri;
    bool m_startBeforeLogon;
    std::string m_ssoLoginUrl;
    std::string m_ssoLoginFinalUrl;
    std::string m_ssoTokenCookieName;
    std::string m_ssoErrorCookieName;
    eHashAlg m_hashAlgorithm;  // 0 until the gateway names one
    std::string m_hashAlgorithmName;
    std::string m_multiCertRequestData;
    bool m_multiCertAuthRequested;
    bool m_multiCertAuthRequired;
    bool m_multiCertSecondCertSent;
    std::string m_rvdToken;
    std::string m_rvdTicket;
    std::string m_rvdStubUrl;
    std::string m_rvdStartUrl;
    std::string m_strapPublicKey;
    std::string m_strapDhPublicKey;
    std::string m_gatewayFriendlyName;

    static const char* const DefaultPostureText;

private:
    static CManualLock& sm_ConnectIfcDataLock;

    // populateDataFromTlv's steps, in message order; non-zero is logged.
    long readRequestFromTlv(const CConnectIfcDataTLV& m);
    long readCredentialsFromTlv(const CConnectIfcDataTLV& m);
    long readResponseFromTlv(const CConnectIfcDataTLV& m);
    long readPostureAndProtocolFromTlv(const CConnectIfcDataTLV& m);
    long readProxyFromTlv(const CConnectIfcDataTLV& m);
    long readProxySettingsFromTlv(const CConnectIfcDataTLV& m, const std::string& host, class ProxyIfc& proxy);
    long readProxyCredentialsFromTlv(const CConnectIfcDataTLV& m, class ProxyIfc& proxy);

    std::string m_lastErrorText;
    std::string m_configCookie;
    std::string m_groupUrlCookie;
    std::string m_authCookie;
    uint64_t m_authCookieSetBy = 0;  // see setAuthCookie
    std::string m_availableVersion;
    std::string m_responseString;
    std::string m_certMatchPattern;
    std::string m_enrollmentCAHref;
    ResponseType m_responseType;
    Operation m_opcode;
    std::string m_serverCertThumbprint;
    bool m_clientAuthCertAccepted;
    CertObj* m_clientAuthCert;  // not owned
    std::string m_clientCertThumbprint;
    std::unique_ptr<ProxyIfc> m_proxy GUARDED_BY(sm_ConnectIfcDataLock);
    URL m_peerUrl;
    URL m_origUrl;
    CIPAddr m_primaryAddress;
    CIPAddr m_secondaryAddress;
    std::string m_cachedProxyString;
    bool m_determineProxy;
    CredentialMap m_credentials;
    bool m_useEnrollmentCA;
    ContentType m_contentType;
    std::unique_ptr<unsigned char[]> m_responseBlob;
    unsigned int m_responseBlobLength;
    std::string m_destFilePath;
    std::string m_rvdErrorText GUARDED_BY(sm_ConnectIfcDataLock);
    std::string m_scoutletText GUARDED_BY(sm_ConnectIfcDataLock);
    // Set and cleared by the connect thread, read by the client's thread
    // (ClientIfcBase::IsRvdTokenVerified): atomic, one flag needing no other
    // field with it.
    std::atomic<int> m_rvdTokenVerified;
    int m_processedRvdData;
    int m_verifyRvdTokenOnly;
    bool m_useRvdApi GUARDED_BY(sm_ConnectIfcDataLock);
    bool m_rvdApiInitialized GUARDED_BY(sm_ConnectIfcDataLock);
    bool m_userPromptDisplayed;
    RVDApiStateType m_rvdApiState GUARDED_BY(sm_ConnectIfcDataLock);
    std::unique_ptr<CCEvent> m_rvdEvent;  // never copied
    int m_rvdEventFired;
    bool m_gui;
    long m_lastErrorCode;
    bool m_certAuthTimedOut GUARDED_BY(sm_ConnectIfcDataLock);
    std::string m_ssoLogoutUrl GUARDED_BY(sm_ConnectIfcDataLock);
    std::string m_ssoLogoutFinalUrl GUARDED_BY(sm_ConnectIfcDataLock);
    std::string m_ssoBrowserMode GUARDED_BY(sm_ConnectIfcDataLock);
    std::string m_ssoSessionId;
    std::string m_ssoSessionIdBase64;
    std::string m_ssoSessionIdHash;
    std::string m_ssoSessionIdHashBase64;
    CTimeVal m_ssoAuthPollDeadline;
    CertObj* m_aggAuthClientCert;  // not owned
    std::list<std::string> m_certificatePins;
};
