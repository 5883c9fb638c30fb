#pragma once
// The connection manager, the body of the connect thread. One per API
// instance, built by the API core right after the agent link and deleted by
// the core's destructor. It owns what one connection attempt needs (the
// connection record, the aggregate-authentication state, the certificate
// API, the token-prompt manager, the prompt screen, hosts, groups and
// request flags) and runs the connect thread's loop: a locked list of
// connect-event ids, drained each time the loop event is set or at least
// every 2000 ms, when the due timers of execution context 2 fire too.
//
// Its class-wide data: the vocabulary of the gateway's "config-auth"
// documents, the holder of the posture library with its entry points, and
// the map from server-certificate confirm-reason bits to the reasons
// reported to the user. Every static below is made before main runs and
// never written afterwards (the posture statics excepted), so readers on any
// thread take no lock.
//
// Threads: the client thread builds and destroys the object, posts requests
// and answers; the IPC thread hands agent messages in and ends the
// tunnel-initiation wait; the connect thread runs every event handler.

#include <cstdint>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "Api/AgentIfc.h"
#include "Api/ApiCert.h"
#include "Api/ApiThread.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/ConnectPromptInfoBase.h"
#include "Api/IConnectIfcCB.h"
#include "Api/ISDIMgrCB.h"
#include "Api/xml/AggAuth.h"
#include "Common/Utility/ExecutionContext.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/Timer.h"

#include "Common/Utility/Win/HModuleMgr.h"
#include "CommonCrypt/Certificates/Certificate.h"

// What the server-certificate confirmation reports, one value per
// confirm-reason bit that has a question for the user.
enum CertConfirmReason : unsigned int
{
    CERT_CONFIRM_UNCLASSIFIED = 0,  // 0x1
    CERT_CONFIRM_NAME_MISMATCH = 1,  // 0x2
    CERT_CONFIRM_EXPIRED = 2,  // 0x4
    CERT_CONFIRM_NOT_YET_VALID = 3,  // 0x8
    CERT_CONFIRM_UNTRUSTED_SOURCE = 4,  // 0x10
    CERT_CONFIRM_WRONG_PURPOSE = 5,  // 0x20
    CERT_CONFIRM_REVOKED = 6,  // 0x40
    CERT_CONFIRM_MALFORMED = 7,  // 0x80
    CERT_CONFIRM_NOT_FIPS_COMPLIANT = 8,  // 0x100
    CERT_CONFIRM_INVALID_DATE = 9,  // 0x200
    CERT_CONFIRM_SIGNATURE_ALGORITHM = 10,  // 0x1000
    CERT_CONFIRM_KEY_TOO_SHORT = 11,  // 0x2000
};

// Entry points of the posture library.
typedef int (*RvdInitFn)();
typedef void (*RvdSetArgFn)(int argumentId, const void* value);
typedef int (*RvdPreloginFn)();
typedef int (*RvdRunFn)();
typedef void (*RvdFreeFn)();

class CCEvent;
class CIpcMessage;
class CPublicProxies;
class CertObj;
class ClientIfcBase;
class ConnectIfc;
class HostProfile;
class LocalRequest;
class MsgWithArg;
class PreferenceMgr;
class ProfileMgr;
class ProxyIfc;
class SDIMgr;
class UserAuthenticationTlv;
class UserPreferences;

class ConnectMgr : public ApiRunnable, public IConnectIfcCB, public ITimerCB {
public:
    // The connect thread's event ids; 12 is what an empty list gives.
    enum ConnectEventId : uint32_t
    {
        CONNECT_EVENT_CONNECT = 0,
        CONNECT_EVENT_USER_RESPONSE = 1,
        CONNECT_EVENT_REQUEST_COMPLETE = 2,
        CONNECT_EVENT_STOP = 3,
        CONNECT_EVENT_IPC_MESSAGE = 4,
        CONNECT_EVENT_UNUSED_5 = 5,
        CONNECT_EVENT_CANCEL_AUTH = 6,
        CONNECT_EVENT_BACKUP_SERVER = 7,
        CONNECT_EVENT_UNUSED_8 = 8,
        CONNECT_EVENT_CHANGE_TUNNEL_GROUP = 9,
        CONNECT_EVENT_UNUSED_10 = 10,
        CONNECT_EVENT_SSO_POLL = 11,
        CONNECT_EVENT_NONE = 12
    };

    // What the agent reports at the end of an EAP authentication.
    struct IKE_CONNECTION_INFO {
        SecureString<std::string> authToken;
        SecureString<std::string> authId;
        std::vector<uint8_t> authData;
        std::string profileUri;
        std::string profileHash;
    };

    // The answers of a form, as (field name, value) pairs; wiped when released.
    typedef std::list<std::pair<std::string, SecureString<std::string>>> CredentialList;

    // Both outlive this object; the API core deletes it after joining the
    // connect thread. Execution context 2 exists before this is built.
    ConnectMgr(ClientIfcBase& client, AgentIfc& agent);
    ~ConnectMgr() override;
    ConnectMgr(const ConnectMgr&) = delete;
    ConnectMgr& operator=(const ConnectMgr&) = delete;

    // The connect thread: reports itself started, then handles posted event
    // ids until a stop id, a lost agent link or a missing loop event.
    void run() override;
    // Client thread: waits up to 8000 ms for the started report, then drops
    // the started event; CONNECTMGR_ERROR_BAD_HANDLE when there is no
    // started event (a second call), EVENT_ERROR_WAIT_TIMEOUT when the
    // thread did not report in time.
    long WaitForConnectThreadToStart();
    // Any thread: ends the waits the connect thread may block in, then posts
    // the stop id at the front of the list.
    void stopEventLoop();
    // Under m_mgrLock (re)creates the loop event.
    long createConnectEvent();
    // Any thread: queues the id (stop at the front) and wakes the loop;
    // dropped while there is no loop event.
    void activateConnectEvent(ConnectEventId id);
    ConnectEventId getNextConnectEventId();
    bool hasConnectEvent();
    // Connect thread (inside CheckExpired): id 0 posts the SSO poll event.
    void OnTimerExpired(void* context, unsigned long id) override;

    void setConnectRequestActive(bool active);
    void setConnectRequestFailed(bool failed);
    bool canConnect();
    long resetConnectMgr();
    // The two-letter code naming the kind of client.
    std::string getInvokedByCode();

    // IConnectIfcCB, for the gateway transport on the connect thread.
    long NotifyAgentOfConnectHostCB(const std::string& host, bool determineProxy) override;
    long NotifyAgentOfAcceptableServerCert(const CIPAddr& address) override;
    std::string GetCaptivePortalDetectedMsg() override;

    // Client thread: false when another request is active or the agent is
    // not Disconnected; with eventMode the attempt runs on the connect
    // thread, else on the caller's. newConnection false connects again to
    // the same host (tunnel-group change, quarantine reconnect).
    bool connectRequest(const std::string& host, bool eventMode, bool newConnection);
    long setConnectRequestComplete(bool eventMode);
    long AttemptBackupServers(bool eventMode);
    long cancelUserAuth(bool eventMode);
    long Disconnect();
    long activateTunnelInitiationCompletionEvent();
    void activateUserResponseEvent();
    void userResponse(bool eventMode);
    long setNewTunnelGroup(const std::string& group);
    // IPC thread: agent messages 24, 25, 28, 34 and 38. With queue set (event
    // mode) all but the downloader-argument requests are copied for the
    // connect thread; the others are handled at once. The message stays the
    // caller's; GLOBAL_ERROR_NULL_POINTER for null.
    long SetInboundIpcMessage(CIpcMessage* message, bool queue);
    // Takes the certificate object over.
    void setEnrollClientCert(CertObj* certificate);
    void setExternalSSOLogoutUrlFromAgent(const std::string& url);
    void setProxyCredentials(const ProxyIfc& proxy);
    void SetQuarantinedReconnect(bool reconnect);

    std::string getConnectHost();
    std::string GetConnectHostCurrent();
    void SetConnectHost(const std::string& host);

    bool isConnectRequestActive();
    bool isConnectRequestFailed();
    bool isAuthCancelled();
    bool isLastConnectType(ConnectPromptType type);
    bool isAggAuthEnabled();
    bool ShouldAutoSCEPEnroll(bool eventMode);
    bool hasBackupServers();
    // Whether the pending local request is a connect request (kind 0).
    bool hasPendingConnectLocalRequest();

    // Element names, attribute names and fixed attribute values of the
    // gateway's documents. Compared exactly and case-sensitively, except the
    // three hash names (see getHashAlgorithmType).
    static const std::string Pin;
    static const std::string PasswordTag;
    static const std::string SecondaryPasswordTag;
    static const std::string HiddenTag;
    static const std::string CertStorePswdTag;
    static const std::string TextTag;
    static const std::string MessageTag;
    static const std::string OptionTag;
    static const std::string InputTag;
    static const std::string RadioTag;
    static const std::string SelectTag;
    static const std::string SSOTokenTag;
    static const std::string ErrorTag;
    static const std::string CaTag;
    static const std::string EnabledTag;
    static const std::string AuthTag;
    static const std::string SuccessTag;
    static const std::string FormTag;
    static const std::string GetTag;
    static const std::string PostTag;
    static const std::string RVDTag;
    static const std::string RVDLinuxTag;
    static const std::string RVDMacTag;
    static const std::string RVDWinCETag;
    static const std::string RvdTokenTag;
    static const std::string ContinueTag;
    static const std::string SubmitTag;
    static const std::string ChallengeTag;
    static const std::string NextPasscodeTag;
    static const std::string NextTokenCodeTag;
    static const std::string UserPinTag;
    static const std::string SyspinTag;
    static const std::string PswdNewTag;
    static const std::string PswdExpTag;
    static const std::string CertEnrollTag;
    static const std::string ChallengePWTag;
    static const std::string EmptyString;
    static const std::string ActionTag;
    static const std::string MethodTag;
    static const std::string IdTag;
    static const std::string TypeTag;
    static const std::string LabelTag;
    static const std::string ValueTag;
    static const std::string NameTag;
    static const std::string StatusTag;
    static const std::string HrefTag;
    static const std::string TokenTag;
    static const std::string TicketTag;
    static const std::string StubUrlTag;
    static const std::string StartUrlTag;
    static const std::string UriTag;
    static const std::string SsoLoginTag;
    static const std::string SsoLogoutTag;
    static const std::string SsoSessionTag;
    static const std::string SsoHashAlgorithmTag;
    static const std::string SsoV2LoginTag;
    static const std::string SsoV2LoginFinalTag;
    static const std::string SsoV2LogoutTag;
    static const std::string SsoV2LogoutFinalTag;
    static const std::string SsoV2TokenCookieNameTag;
    static const std::string SsoV2ErrorCookieNameTag;
    static const std::string SsoV2BrowserModeTag;
    static const std::string HashAlgorithmSha256Element;
    static const std::string HashAlgorithmSha384Element;
    static const std::string HashAlgorithmSha512Element;

    // The posture library: empty until the posture launch loads it; closed at
    // exit if still loaded. The entry points are null until resolved and are
    // cleared again whenever the library is unloaded. Connect thread only.
    static CHModuleMgr sm_RVDMod;
    static RvdInitFn sm_rvd_init;
    static RvdSetArgFn sm_rvd_setarg;
    static RvdPreloginFn sm_rvd_prelogin;
    static RvdRunFn sm_rvd_run;
    static RvdFreeFn sm_rvd_free;

    // Confirm-reason bit to reported reason; bits without a question have no entry.
    static const std::map<unsigned int, CertConfirmReason> sm_certConfirmEnumMap;
    static std::map<unsigned int, CertConfirmReason> createCertConfirmEnumMap();
    // The reasons of every bit of the mask that has one, in ascending bit order.
    static std::list<CertConfirmReason> GetCertConfirmReasonEnums(unsigned int mask);

    // "sha256", "sha384" or "sha512" in any letter case give 6, 7 or 8 and
    // 0; any other name gives 0 and CONNECTMGR_ERROR_UNEXPECTED (logged).
    static long getHashAlgorithmType(const std::string& name, eHashAlg& algorithm);

    // Copies the user's answers to the token prompts between two screens:
    // text and choice fields and "secondary_password", never "password".
    // A field the target lacks is appended when addMissing is set.
    static void copySDIAttributes(const ConnectPromptInfo& source, ConnectPromptInfo& target,
                                  bool addMissing);

    // --- Connect road: requests, agent messages, notices, connection data ---
    // AgentConnectRequestType values of the agent-side connect session.
    static constexpr AgentConnectRequestType AGENT_CONNECT_REQUEST_CONNECT = 0;
    static constexpr AgentConnectRequestType AGENT_CONNECT_REQUEST_SEND = 1;
    static constexpr AgentConnectRequestType AGENT_CONNECT_REQUEST_RELEASE = 2;

    // The connection record of the current attempt; the connect thread's.
    ConnectIfcData& getConnectIfcData() { return m_connectIfcData; }
    // Connect thread (caller's thread without one): one attempt at the host;
    // 0 while the dialogue goes on, CONNECTMGR_ERROR_UNEXPECTED after the
    // failure path.
    long initiateConnect(const std::string& host, bool forceNotify);
    // Logs the session out of the gateway; the reason only reaches the log.
    long requestLogout(const std::string& reason);
    // Sends the "logout" document on the connection's own path.
    long sendAggAuthLogout(const std::string& reason);

    // Requests, hosts and backup servers.
    bool connectNeedsDelay(const std::string& host);
    long HandleConnectFailures(const std::string& hostAddress);
    // Discards the state of the current attempt.
    void resetConnection(bool clearSuppression);
    bool isQuarantinedReconnect();
    void cleanAfterConnect();
    void setConnectHostCurrent(const std::string& host);
    void SetConnectHostFqdn(const std::string& host);
    std::string getConnectHostFqdn();
    void setBackupHostList(const std::string& host);
    std::string getNextBackupServer();
    // The host text that keys the host's preferences.
    void getConvertedHost(std::string& host);
    void setProtocolSettings(const std::string& host);
    // Pointers into the preference manager's objects; null (and an error
    // notice) when the manager is not available.
    UserPreferences* getUserPreferences();
    UserPreferences* getGlobalPreferences();
    ProfileMgr* getProfileMgr();
    std::string getActiveProfile();

    // Connection data and the SSL road.
    long setConnectionData(const std::string& host);
    bool connect(const std::string& host, bool notify, AGGAUTH_VERSION version);
    long doConnectIfcConnect(bool send);
    ConnectIfc* getConnectIfc();

    // Agent-side connect.
    long processNotifyAgentConnectResponse(bool determineProxy);
    long connectViaAgent(AgentConnectRequestType type);
    long notifyAgentConnectFailed(const std::string& hostAddress, bool cancelled);
    // Connect thread: handles the agent messages queued for it.
    void processCachedIpcMessages();
    // The next IKEv2 backup host (IKEv2 relay).
    long connectToNextIkev2BackupHost();
    // Notices to the user. The information text, when set, goes first; the
    // warning flag sends a warning instead of an error (and marks error
    // pop-ups suppressed when the client asks for that).
    void errorNotice(const std::string& text, bool warning, const std::string& information);
    void errorNotice(MsgWithArg& text, bool warning, const std::string& information);
    // The text replaced by a network-state text while the agent sees a
    // network issue (operating-mode bit 0x20).
    void showConnectError(const std::string& text, bool clearFirst, bool warning);
    void showBackupServerAttemptMsg(const std::string& failedHost, const std::string& backupHost);
    void showPreConnectMessage();
    // Connect thread: hands the banner over and waits for the user's answer.
    long bannerRequest(const std::string& banner, bool unused);
    // Connect thread: blocks until the client answers (or stopEventLoop).
    long waitForUserResponse();
    long createUserResponseEvent();
    void deleteUserResponseEvent();
    long createTunnelInitiationCompletionEvent();
    void deleteTunnelInitiationCompletionEvent();
    // Agent messages: dispatch by message id, and the handlers.
    long processIpcMessage(CIpcMessage& message);
    long processRedirectIpcMessage(CIpcMessage& message);
    // The IKEv2 relay's intake of message 24.
    long processUserAuthenticationIpcMessage(CIpcMessage& message);
    // The IKEv2 road (IKEv2 relay) and the dispatch of a gateway exchange.
    long connectIkev2(const std::string& host, bool useRequestedHost, bool notifyAgent);
    long sendAggAuthResponseToAgent(const std::string& text, bool clearCert, bool bannerAccepted,
                                    bool clearAggAuthCert);
    bool userInputValidEap(ConnectPromptInfo& screen);
    void generateResponseIkev2(ConnectPromptInfo& screen);
    bool processIfcData();

    // --- Gateway replies, forms and the user's answers ---
    void sendResponse(ConnectPromptInfo& prompt, bool skipToken);
    void getGroupInfo(std::string& groupSelect, std::string& groupAccess, bool useCachedGroup);

    // --- Certificates in the dialogue and single sign-on ---
    long OnPeerCertVerificationError(const std::string& host, uint32_t confirmReasons,
                                     const std::vector<uint8_t>& certDer) override;
    void handleSsoLogout();
    long resendAuthPollRequest();
    void cleanupSsoData();
    void resetCertRegistration(std::string host);
    void setConnectionDataCertificatePins(HostProfile& host);
    CertObj* nextClientCert(bool remove);
    bool certNeedsAgentConnect(CertObj* certificate);
    long processWarnCertExpiryIpcMessage(CIpcMessage& message);

    // --- Downloader and posture module ---
    void freeRvdApi(const std::string& reason);
    long processDnldrArgsRequest(const CIpcMessage& request);

private:
    // The connect thread's handler of one event id; state is the agent's,
    // read just before the id was taken. Sets stop for id 3.
    void handleConnectEvent(ConnectEventId id, STATE state, bool& stop);
    void handleConnectRequestComplete();
    void handleCancelAuth();
    // The clean-up shared by event 2 and the non-threaded request completion.
    void cleanupConnectRequest();

    // Connect road.
    // Downloader-argument requests are answered at once, on the IPC thread.
    static bool shouldSendToThread(const CIpcMessage& message);
    long addIpcMessage(CIpcMessage& message);
    long getAndClearIpcMessage(CIpcMessage*& message);
    bool isIpcMsgQueueEmpty();
    // What the API core gives the connect road: the headend-selection hosts
    // (best first), the management tunnel's host and the default host.
    std::vector<std::string> clientAHSHostList();
    std::string clientMgmtTunnelHostname();
    void clientSetDefaultHost(const std::string& host);
    // The first client certificate of an attempt (setConnectionData).
    void chooseFirstClientCert(UserPreferences* preferences);

    // Gateway replies, forms and the user's answers.

    // Certificates in the dialogue and single sign-on.

    // Downloader and posture module.

    // Members in the order that fixes their destruction (reverse).
    CTimer* m_ssoPollTimer;  // owned; SSO poll, 3000 ms, on execution context 2
    ClientIfcBase& m_clientIfc;  // not owned
    AgentIfc& m_agentIfc;  // not owned
    ConnectIfc* m_connectIfc;  // owned; the gateway transport of this attempt
    SDIMgr* m_sdiMgr;  // owned
    ConnectIfcData m_connectIfcData;  // reset at each attempt
    CPublicProxies* m_publicProxies;  // one acquisition, held until tunnel initiation
    AggAuth m_aggAuth;
    ApiCert m_apiCert;
    bool m_certAuthHasFailed;
    LocalRequest* m_localRequest;  // owned
    ConnectPromptInfo m_connectPromptInfo;
    std::string m_bannerText;
    std::string m_connectHost;  // [m_mgrLock]
    std::string m_connectGroup;
    std::string m_aggAuthCachedConnectGroup;
    std::string m_connectHostFqdn;
    std::string m_lastFailedHost;
    std::string m_connectHostCurrent;  // [m_mgrLock]
    std::list<CertObj*> m_clientCertList;  // not owned: m_apiCert's listing
    std::list<std::string> m_backupHostList;
    std::multimap<std::string, std::string> m_defaultPromptLabels;
    ConnectPromptType m_lastConnectType;  // [m_promptLock]
    bool m_connectRequestActive;  // [m_mgrLock]
    bool m_connectRequestFailed;  // [m_mgrLock]
    bool m_agentConnectSessionOpen;
    uint32_t m_connectFailureState;
    bool m_freshConnect;
    bool m_authCancelled;  // [m_mgrLock]
    bool m_quarantinedReconnect;
    CCEvent* m_connectEvent;  // owned by run; pointer [m_mgrLock] for others
    CCEvent* m_cancelWaitEvent;  // owned by its waiter [m_mgrLock]
    CCEvent* m_userResponseEvent;  // owned by its waiter [m_mgrLock]
    CCEvent* m_tunnelInitiationCompletionEvent;  // owned by its waiter [m_eventLock]
    CCEvent* m_threadStartedEvent;  // owned until WaitForConnectThreadToStart [m_threadStartLock]
    time_t m_lastFailedConnectTime;
    CManualLock m_mgrLock;
    CManualLock m_promptLock;
    CManualLock m_threadStartLock;
    CManualLock m_rvdApiLock;
    CManualLock m_eventLock;
    std::deque<CIpcMessage*> m_ipcMessageQueue;  // owned [m_mgrLock]
    UserAuthenticationTlv* m_userAuthRequest;  // owned
    std::vector<uint8_t> m_certSigningData;
    CertObj* m_signingCert;  // not owned
    eHashAlg m_certSigningHashAlg;
    bool m_usePeerPrimaryIP;
    std::list<ConnectEventId> m_connectEventList;  // [m_mgrLock]
    uint32_t m_connectionType;  // 0 new, 1 reset, 2 SSL, 3 IKEv2 through the agent
    IKE_CONNECTION_INFO m_ikeConnectionInfo;
    AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE m_agentNotifyConnectResponse;
    CInstanceSmartPtr<CExecutionContext> m_executionContext;  // instance 2

    // What the token-prompt manager asks of the API core: the core's notices
    // and the preference manager singleton. Outlives m_sdiMgr (deleted first).
    class SDIClient : public ISDIMgrCB {
    public:
        explicit SDIClient(ClientIfcBase& client) : m_client(client), m_pPreferenceMgr(nullptr) {}
        void notice(const std::string& text, MessageType type, bool clearFirst, bool alwaysShow,
                    bool reserved, bool confidential) override;
        bool acquirePreferenceMgr() override;
        void releasePreferenceMgr() override;
        long getParsedPreferenceFile(PreferenceScope scope, UserPreferences*& file) override;
        long getPreferenceValue(PreferenceId id, std::string& value) override;

    private:
        ClientIfcBase& m_client;
        PreferenceMgr* m_pPreferenceMgr;  // one acquisition while held
    };
    SDIClient m_sdiClient;
};
