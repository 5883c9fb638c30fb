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
//
// The members below are the manager's interface and state. The steps it
// takes on its own account live in collaborators it owns, reaching this
// object through a back reference; what one attempt holds of its own is a
// ConnectMgrAttempt. Pure steps with no manager state stand apart
// (ConnectMgrProfileSync, ConnectMgrSideProgram, ConnectMgrPostureModule).
// Each concern has one source file, holding both the members below that
// serve it and its collaborator's steps (in parentheses):
//   ConnectMgr.cpp                  life, request flags, token-prompt client
//   ConnectMgrEvents.cpp            the connect thread's loop, the posting of
//                                   its events and their handlers
//                                   (ConnectMgrEvents)
//   ConnectMgrRequest.cpp           connect request, the attempt's start and
//                                   failure, hosts, tunnel groups, backup
//                                   servers, preferences (ConnectMgrConnectRoad)
//   ConnectMgrConnection.cpp        connection data, the SSL road's exchange,
//                                   transport callbacks, logouts
//                                   (ConnectMgrConnectRoad)
//   ConnectMgrAgentConnect.cpp      the agent's part in the SSL road
//                                   (ConnectMgrConnectRoad)
//   ConnectMgrAgentMessages.cpp     agent messages: intake, queue, dispatch
//   ConnectMgrResponseDispatch.cpp  processIfcData (ConnectMgrResponseDispatch)
//   ConnectMgrReplyReader.cpp       the gateway's replies (ConnectMgrReplyReader)
//   ConnectMgrFormReader.cpp        the authentication form (ConnectMgrFormReader)
//   ConnectMgrUserAnswer.cpp        the user's answer (ConnectMgrUserAnswer)
//   ConnectMgrNotices.cpp           notices, the banner, the two waits
//   ConnectMgrClientCert.cpp        client certificates, the attempt's first
//                                   one among them (ConnectMgrConnectRoad)
//   ConnectMgrServerCert.cpp        the server-certificate question
//   ConnectMgrEnroll.cpp            enrollment, expiry, certificate passwords
//   ConnectMgrSingleSignOn.cpp      single sign-on (ConnectMgrSingleSignOn)
//   ConnectMgrIkev2Relay.cpp        IKEv2 relayed by the agent
//                                   (ConnectMgrIkev2Relay)
//   ConnectMgrTunnel.cpp            tunnel initiation (ConnectMgrConnectRoad,
//                                   ConnectMgrTunnel)
//   ConnectMgrProfileSync.cpp       profile synchronisation
//                                   (ConnectMgrProfileSync)
//   ConnectMgrDownloaderLaunch.cpp  the downloader (ConnectMgrDownloaderLaunch)
//   ConnectMgrPostureModule.cpp     the posture module's launch and library
//                                   form (ConnectMgrPostureModule)
//   ConnectMgrPostureStub.cpp       the posture module's legacy stub
//   ConnectMgrSideProgram.cpp       the side programs' signer policy, limits
//                                   and files (ConnectMgrSideProgram)
//   ConnectMgrSDI.cpp               token answers copied between screens
//   ConnectMgrTags.cpp              the class-wide data

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Api/ConnectRequestLife.h"
#include "Api/AgentIfc.h"
#include "Api/ApiCert.h"
#include "Api/ApiThread.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/ConnectPromptInfoBase.h"
#include "Api/ConnectionDoor.h"
#include "Api/IConnectIfcCB.h"
#include "Api/ISDIMgrCB.h"
#include "Api/PreferenceMgr.h"
#include "Api/RoadRequest.h"
#include "Api/xml/AggAuth.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/IPC/ProcessApi.h"
#include "Common/Utility/ExecutionContext.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/ThreadAnnotations.h"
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

class AgentEndWatch;
class CCEvent;
class CIpcMessage;
class CPublicProxies;
class CertObj;
class ClientIfcBase;
class ConnectIfc;
class HostProfile;
class IVerifyFileSignature;
class ConnectIfcData;
struct ConnectMgrAttempt;
class ConnectMgrDownloaderLaunch;
class ConnectMgrEvents;
class ConnectMgrConnectRoad;
class ConnectMgrUserAnswer;
class ConnectMgrReplyReader;
class ConnectMgrResponseDispatch;
class ConnectMgrFormReader;
class ConnectMgrSingleSignOn;
class ConnectMgrIkev2Relay;
class LocalRequest;
class MsgWithArg;
class PreferenceMgr;
class ProfileMgr;
class ProxyIfc;
class SDIMgr;
class UserAuthenticationTlv;
class UserPreferences;
class XmlAggAuthMgr;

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

    // How the current attempt reaches the gateway (m_connectionType): not
    // yet at all, reset by a request or a disconnect, SSL through the
    // gateway transport (ConnectIfc), or IKEv2 through the agent.
    enum ConnectionType : uint32_t
    {
        CONNECTION_TYPE_NONE = 0,
        CONNECTION_TYPE_RESET = 1,
        CONNECTION_TYPE_SSL = 2,
        CONNECTION_TYPE_IKEV2 = 3
    };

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
    // Connect thread: takes the next id, with the screen a user response
    // carries (none for any other id, or when the connect thread reads the
    // core's screen itself).
    ConnectEventId getNextConnectEventId(std::optional<ConnectPromptInfo>& screen);
    // The same, and whether the id is an answer for a request that has
    // ended (decided in the take's hold).
    ConnectEventId getNextConnectEventId(std::optional<ConnectPromptInfo>& screen,
                                         bool& answerOfEndedRequest);
    // The same, and the request the event carries (a connect event's, the
    // one its take handed out; an answer's, the one its screen was shown for).
    ConnectEventId getNextConnectEventId(std::optional<ConnectPromptInfo>& screen, bool& answerOfEndedRequest,
                                         RoadRequest& request);
    bool hasConnectEvent();
    // Connect thread (inside CheckExpired): id 0 posts the SSO poll event.
    void OnTimerExpired(void* context, unsigned long id) override;

    // Why a connect would be refused now by the request's life: another
    // request active, or an ended one still cleaned up.
    ConnectRequestLife::Refusal connectRefusal();

    // IConnectIfcCB, for the gateway transport on the connect thread.
    long NotifyAgentOfConnectHostCB(const std::string& host, bool determineProxy) override;
    long NotifyAgentOfAcceptableServerCert(const CIPAddr& address) override;
    std::string GetCaptivePortalDetectedMsg() override;

    // Client thread: false when another request is active or the agent is
    // not Disconnected; with eventMode the attempt runs on the connect
    // thread, else on the caller's. newConnection false connects again to
    // the same host (tunnel-group change, quarantine reconnect).
    bool connectRequest(const std::string& host, bool eventMode, bool newConnection);
    // connectRequest in its two halves, for the API core without the event
    // model: the request is taken (and its host recorded) under the core's
    // status lock, together with the core's own check for an active
    // request, and the attempt then runs after that lock is given back.
    // Without the event model (roadFollows) the attempt's road is counted
    // in the same hold that takes the request, so a request that ends before
    // the road starts is left to it, and the taken request carries that
    // count to runTakenConnectRequest (empty when refused). Every take, the
    // user's and the library's own (reconnects, enrollment, the IKEv2
    // relay, a refused host), is this one step, so the loser's refusal
    // (refusal, when given, as canConnect's) is decided in the same hold.
    // The take makes the request (its object, numbered in the take's
    // hold), which its road holds from the run on.
    TakenConnectRequest takeConnectRequest(const std::string& host, bool roadFollows, RoadRequest& request,
                                           ConnectRequestLife::Refusal* refusal = nullptr);
    TakenConnectRequest takeConnectRequest(const std::string& host, bool roadFollows,
                                           ConnectRequestLife::Refusal* refusal = nullptr);
    bool runTakenConnectRequest(TakenConnectRequest taken, RoadRequest request, const std::string& host,
                                bool eventMode, bool newConnection);
    // A Disconnected state completes a request. own is the request it is
    // for: a road's own report, or the agent-end watch's for the request
    // that armed it, which completes nothing once another was taken (an
    // ended one's completes its own end alone); none for the agent's own
    // word on its session, which completes the latest request. superseded,
    // when given, says whether it was refused for a request taken since.
    long setConnectRequestComplete(bool eventMode, const RoadRequest& own = RoadRequest(),
                                   bool* superseded = nullptr);
    long AttemptBackupServers(bool eventMode);
    // The user's plain cancel: the latest request's.
    long cancelUserAuth(bool eventMode);
    // A cancel made on a screen: the request it was shown for (shownFor),
    // as its answer is; dropped (logged) once that request has ended or
    // another was taken since. A screen no road made (none) cancels the
    // latest request.
    long cancelUserAuth(bool eventMode, const RoadRequest& shownFor);
    long Disconnect();
    long activateTunnelInitiationCompletionEvent();
    void activateUserResponseEvent();
    void userResponse(bool eventMode);
    // The same for a screen the caller took under the API core's status
    // lock: without an event loop another thread's submit may replace the
    // core's copy before it is read here.
    void userResponse(bool eventMode, ConnectPromptInfo& answered);
    // Client thread. While the connect thread runs, the change is made there
    // (changeTunnelGroup) and 0 means it was handed over; its failures are
    // logged there.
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

    // The agent reported Disconnected (IPC thread): false when the client
    // was already told, the agent having stayed silent past the bound.
    bool takeAgentDisconnected();
    // A session came up or a request was taken: an end told to the client
    // without the agent is over, so the agent's next Disconnected is heard.
    void forgetReportedAgentEnd();
    // A shorter bound on the agent's report of a session end (a client with
    // a deadline of its own); stopAgentEndWatch ends that wait at detach.
    void setAgentEndBoundMs(uint32_t boundMs);
    void stopAgentEndWatch();

    bool isConnectRequestActive();
    // A road's screen, shown for the request the road carries and stamped
    // with it; not shown (false, its secrets wiped) once that
    // request has ended, and taken back (false) if it ended as the screen
    // went up.
    bool showRoadScreen(ConnectPromptInfo& screen, RoadRequest request);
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
    static const std::string CertStorePswdTag;
    static const std::string RvdTokenTag;
    static const std::string SsoSessionTag;

    // The posture library: empty until the posture launch loads it; closed at
    // exit if still loaded. The entry points are null until resolved and are
    // cleared again whenever the library is unloaded. Connect thread only.
    static CHModuleMgr sm_RVDMod;
    static RvdInitFn sm_rvd_init;
    static RvdSetArgFn sm_rvd_setarg;
    static RvdPreloginFn sm_rvd_prelogin;
    static RvdRunFn sm_rvd_run;
    static RvdFreeFn sm_rvd_free;

    // Test seam: the points of the manager's roads where a test's one hook
    // (m_testHook) runs, so that it can put a thread's step (a take, a
    // completion, an agent's report) between two of the manager's. Each
    // says the hold it runs in. A hook run under m_mgrLock runs with it
    // held: it takes no lock above m_mgrLock in the order, and a thread it
    // lets in that needs m_mgrLock goes on only once the hook returns (the
    // hook waits for it to sleep on the lock, never for it to finish).
    // Reading the hook takes only its own leaf lock, never m_mgrLock: a
    // thread let in meets m_mgrLock first where its step takes it, not at
    // a seam on its way.
    enum class TestPoint
    {
        // No lock: a request arrives to be taken, before its check.
        RequestArriving,
        // Under m_mgrLock, the take's hold: its check found no request
        // active, before the request is taken.
        RequestFoundFree,
        // Under m_mgrLock, the hold in which a completion posts event 2:
        // after the request's life recorded it, before the post, so a take
        // put there has its connect event queue behind event 2.
        EventTwoPosting,
        // Where a completed request's clean-up can first run, with the
        // request already clear: under m_mgrLock as event 2 is queued in
        // event mode; otherwise with no lock, once the request is decided
        // and cleared, before the clean-up runs there or is left to the
        // running road (whose waits are then ended).
        RequestCompleted,
        // Connect thread, no lock: before it takes each queued event (so a
        // test can end the request between an answer's posting and its
        // handling).
        EventTaking,
        // Connect thread, under m_mgrLock, the hold that reads and clears an
        // ended request's attempt in one: event 2's take, and the tunnel
        // wait's, so a completion can be put there.
        EndedAttemptTakingAtEventTwo,
        EndedAttemptTakingAtTunnelWait,
        // No lock: between the arm of the agent-end watch and the read of
        // the agent's state, where the agent's report may land.
        AgentEndArmed,
        // The signing thread, no lock: once its answer went to the agent,
        // which may already have sent its next request.
        SigningAnswered,
        // The answer's road (the connect thread, or the answering one
        // without the event model), no lock: the answer is built, before
        // its request's end is asked and it goes out, so a test can end the
        // request between the answer's entry and its send.
        AnswerRouting,
        // No lock: a road's screen found its request not ended, before it
        // is shown.
        RoadScreenChecked,
        // No lock: a message the agent relays was found its IKEv2
        // request's, before the relay enters the connection's door (where
        // it asks again).
        RelayedMessageAdmitted,
        // The road's thread, no lock: a restart's pause is about to wait
        // (its request not cancelled when asked), so a test can cancel
        // there.
        RestartPausing,
    };

    // The single-sign-on poll as the connect thread last left it: idle
    // (never armed, or stopped before it was due), armed, or fired (due,
    // and its request on the way) since it was last armed.
    enum class SsoPollState
    {
        Idle,
        Armed,
        Fired
    };

    // --- Connect road: requests, agent messages, notices, connection data ---

    // The connection record of the current attempt; the connect thread's.
    ConnectIfcData& getConnectIfcData() { return m_connectIfcData; }
    // Sends the "logout" document on the connection's own path.
    long sendAggAuthLogout(const std::string& reason);

    // Requests, hosts and backup servers.
    bool connectNeedsDelay(const std::string& host);
    bool isQuarantinedReconnect();
    void setBackupHostList(const std::string& host);
    std::string getNextBackupServer();
    // The host text that keys the host's preferences.
    void getConvertedHost(std::string& host);
    void setProtocolSettings(const std::string& host);

    // Connection data and the SSL road.
    long setConnectionData(const std::string& host);
    long doConnectIfcConnect(bool send);
    ConnectIfc* getConnectIfc();

    // Agent-side connect.
    long processNotifyAgentConnectResponse(bool determineProxy);
    long connectViaAgent(AgentConnectRequestType type);
    // Connect thread: handles the agent messages queued for it.
    void processCachedIpcMessages();
    // Notices to the user. The information text, when set, goes first; the
    // warning flag sends a warning instead of an error (and marks error
    // pop-ups suppressed when the client asks for that).
    void errorNotice(const std::string& text, bool warning, const std::string& information);
    void errorNotice(MsgWithArg& text, bool warning, const std::string& information);
    // The text replaced by a network-state text while the agent sees a
    // network issue (operating-mode bit 0x20).
    void showConnectError(const std::string& text, bool clearFirst, bool warning);
    void showBackupServerAttemptMsg(const std::string& failedHost, const std::string& backupHost);
    // Connect thread: hands the banner over and waits for the user's answer.
    long bannerRequest(const std::string& banner, bool unused);
    // Connect thread: blocks until the client answers (or stopEventLoop).
    long waitForUserResponse();
    // Agent messages: dispatch by message id, and the handlers.
    long processIpcMessage(CIpcMessage& message);
    // Tunnel start and profile synchronisation.
    // Connect thread (caller's thread without one): the next step of the
    // attempt after a gateway exchange, from the outcome the transport left
    // in the record. False when the attempt has ended; the record's restart
    // flag asks the caller to repeat the exchange from the start.
    // The request is the road's, whose screens the dispatch shows.
    bool processIfcData(RoadRequest request = RoadRequest{});
    // Connect thread: hands the authenticated session to the agent, through
    // the downloader or (the local policy bypassing it) with the start
    // parameters, then waits up to 180000 ms for the agent's Connected or
    // Disconnected. The wait event exists before the parameters go out, so
    // an answer however fast ends the wait. request: the road's, whose
    // ended attempt alone the wait cancels.
    long initiateTunnel(RoadRequest request);

    // IKEv2 authentication relayed by the agent. Each request of message 24
    // gets exactly one answer of its kind on its own routing; a request that
    // cannot be served gets a failure answer rather than none, so the agent
    // never waits on silence.
    // Start parameters asking the agent for an IKEv2 connection; the host
    // profile must name IPsec (GLOBAL_ERROR_UNKNOWN otherwise, before
    // anything is sent).
    // request: the road's, which a restart after the agent's refusal asks.
    long connectIkev2(const std::string& host, bool useRequestedHost, bool notifyAgent, RoadRequest request);
    long setPromptAttributeEap(const std::string& message, const std::string& identity,
                               const std::string& password, const std::string& verifyPassword,
                               ConnectPromptInfo& screen);
    // The user's answer to an IKEv2 screen.
    void sendResponseIkev2(ConnectPromptInfo& screen);
    bool userInputValidEap(ConnectPromptInfo& screen);
    long sendEapCredentialsResponseToAgent(std::string identity, std::string password);

    // --- Gateway replies, forms and the user's answers ---
    void sendResponse(ConnectPromptInfo& prompt, bool skipToken);
    // The gateway's error id on a form: retried by the token manager, shown
    // to the user, or left to the certificate path.
    void processAuthError(const std::string& id, const std::string& text, const std::string& url, bool& retry,
                          ConnectPromptInfo& screen);
    // Connect thread: one reply of the gateway. True when it was understood
    // and the dialogue goes on; reply is the document to post next (empty:
    // nothing), the marks tell the IKEv2 relay to drop a certificate.
    // request: the road's whose exchange brought the reply; a certificate
    // password it asks for is that request's screen.
    bool processResponseStringFromSG(const std::string& response, ConnectPromptInfo& screen,
                                     std::string& reply, bool& clearCert, bool& clearAggAuthCert,
                                     RoadRequest request);
    // The client's error on a screen it returns, as an error id and text.
    void getAuthErrInfoFromUserResponseError(UserResponseError error, std::string& text, int& id);
    // New passwords and PINs checked before they leave; a refusal is shown.
    bool userInputValid(AggAuthAnswers answers);
    // The answers into the record: the credential map for a POST, the
    // location's query for a GET (never with a password field). False when
    // a proxy screen's answer was dropped: the attempt's proxy is no longer
    // the one it was shown for, and its own screen is shown instead.
    bool generateResponse(ConnectIfcData& record, ConnectPromptInfo& screen);

    // --- Certificates in the dialogue and single sign-on ---
    // Client certificates of the attempt (connect thread). The candidates
    // belong to m_apiCert; the list only points at them.

    // Server certificates. The transport's question (the thread of the
    // gateway dialogue); blocks until the user answers.
    long OnPeerCertVerificationError(const std::string& host, uint32_t reasons,
                                     const std::vector<uint8_t>& certificate) override;

    // Enrollment, expiry and certificate passwords. The threshold, the
    // warning and the manual enrollment offer go by the settings of the API
    // core's default host (getDefaultHostName), which takes only the core's
    // mode and selection locks: no thread holds them while it calls out.
    void processCertImport(bool checkImportType, RoadRequest request);

    // Single sign-on (connect thread).

    // --- Downloader and posture module ---

    // The module version the gateway offers, trailing CR and LF removed; the
    // fetch's code, or parseRvdVersion's.
    long getRVDAvailableVersion(std::string& version);
    // "librvd.dylib" (and the record's stub URL and use-library flag set)
    // when the gateway's paths file names a library for this platform, else
    // "inst.sh" (flag cleared).
    std::string getRvdDllFileInformation();
    // Downloads the module (the library gzip-compressed, decompressed here),
    // records its version when it went into the cache, and launches it.
    bool launchRemoteRVDStub(const std::string& version, const std::string& file);

    // Connect thread. Fetches the downloader script into a private directory,
    // runs it and removes it; stopEventLoop ends the wait. 0 for exit status 0.
    long launchRemoteDownloader(uint32_t& exitCode);
    bool useCachedDownloader();

    // Asks the gateway to skip the scan; no part of the connect flow calls it.
    bool bypassRVDVerification();

private:
    // The manager's own steps, types and class-wide data: called only by
    // its members, the road classes it befriends and, through
    // CertSsoTestAccess, tests. In the order of the interface above.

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
    void setConnectRequestFailed(bool failed);
    // refusal (when given) gets the request life's reason, None when the
    // request was free and the agent's state refused it.
    bool canConnect(ConnectRequestLife::Refusal* refusal = nullptr);
    // The agent's part of canConnect: Disconnected, else logged.
    bool agentAllowsConnect();
    long resetConnectMgr();
    // The two-letter code naming the kind of client.
    std::string getInvokedByCode();
    // The library's restart of its request (a host refused while the
    // management tunnel ends, a newly imported certificate, a new tunnel
    // group, the IKEv2 relay's): the active request is handed over to the
    // next one, cleared and taken in one hold (ConnectRequestLife::handOver),
    // so a user's connect arriving meanwhile is refused and told as against
    // any active request, and never takes the request between the two.
    // own is the restarting road's request, asked first in that hold: once
    // it has ended, was cancelled or another was taken since, nothing is
    // restarted or cleared (NotOwn in refusal); none is a restart no road
    // asked for (a new tunnel group the user chose). Refused (empty) for an
    // ended request still cleaned up, or when the agent is not Disconnected
    // (the request then cleared in the same hold, as nothing runs it). As
    // takeConnectRequest otherwise.
    TakenConnectRequest handOverConnectRequest(const RoadRequest& own, const char* why,
                                               const std::string& host, bool roadFollows,
                                               RoadRequest& request,
                                               ConnectRequestLife::Refusal* refusal = nullptr);
    // What a restart came to: run (or its connect event queued), refused,
    // or not run as its road's request is no longer its own to restart (the
    // request's end or cancel says the rest).
    enum class Restart
    {
        Run,
        Refused,
        NotOwn,
    };
    // handOverConnectRequest and its run: connectRequest for a restart.
    Restart restartConnectRequest(const RoadRequest& own, const char* why, const std::string& host,
                                  bool eventMode, bool newConnection);
    // The pause before a restart, on the road's thread: up to ms, ended at
    // once by a cancel (endAttemptWaits), and not begun when own is no
    // longer its road's to restart. The restart asks own again after it.
    void pauseBeforeRestart(const RoadRequest& own, uint32_t ms);
    // The pause before a fresh request for the same host when the agent
    // refuses it with stop reason 13 (CONNECT_STOP_REASON_REFUSED), which it
    // gives while the management tunnel is being torn down.
    static constexpr uint32_t kMgmtTunnelTeardownDelayMs = 1000;

    // Element names, attribute names and fixed attribute values of the
    // gateway's documents. Compared exactly and case-sensitively, except the
    // three hash names (see getHashAlgorithmType).
    static const std::string Pin;
    static const std::string PasswordTag;
    static const std::string SecondaryPasswordTag;
    static const std::string HiddenTag;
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

    // The test seam's one hook (see TestPoint).
    using TestHook = std::function<void(TestPoint)>;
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
    // Connect thread (caller's thread without one): one attempt at the host;
    // 0 while the dialogue goes on, CONNECTMGR_ERROR_UNEXPECTED after the
    // failure path.
    long initiateConnect(const std::string& host, bool forceNotify, RoadRequest request);
    // Logs the session out of the gateway; the reason only reaches the log.
    long requestLogout(const std::string& reason);

    // Requests, hosts and backup servers.
    // The failure of request's attempt at hostAddress, told to the agent:
    // not once another request was taken since (logged), whose host the
    // agent would take as failed.
    long HandleConnectFailures(const RoadRequest& request, const std::string& hostAddress);
    // Discards the state of the current attempt.
    void resetConnection(bool clearSuppression);
    // Connect thread: the reconnect the IPC thread asked for, cleared as it is taken.
    bool takeQuarantinedReconnect();
    void cleanAfterConnect();
    void setConnectHostCurrent(const std::string& host);
    void SetConnectHostFqdn(const std::string& host);
    std::string getConnectHostFqdn();
    // Takes the next backup host off the list; false when there is none.
    bool takeNextBackupServer(std::string& host);
    // The file with the preference manager's lock held while the result
    // lives (keep it to the statements that use the file); empty, with an
    // error notice, when the manager or the file is not available.
    PreferenceFileHold getUserPreferences();
    PreferenceFileHold getGlobalPreferences();
    // The profiles with the preference manager's lock held while the result
    // lives (keep it to the statements that read them); empty, with an error
    // notice, when the manager or the profiles are not available.
    ProfileMgrHold getProfileMgr();
    std::string getActiveProfile();

    // Connection data and the SSL road.
    // Runs the gateway exchange from its start, again for each fresh start
    // the dispatch asks for, at most kMaxConnectRestarts times; a cancel or
    // a stop ends it before the next start.
    bool connect(const std::string& host, bool notify, AGGAUTH_VERSION version, RoadRequest request);

    // Agent-side connect.
    long notifyAgentConnectFailed(const std::string& hostAddress, bool cancelled);
    // The next IKEv2 backup host (IKEv2 relay).
    long connectToNextIkev2BackupHost();
    void showPreConnectMessage();
    long createUserResponseEvent();
    void deleteUserResponseEvent();
    long createTunnelInitiationCompletionEvent();
    void deleteTunnelInitiationCompletionEvent();

    // Agent messages: dispatch by message id, and the handlers.
    long processRedirectIpcMessage(CIpcMessage& message);
    // The IKEv2 relay's intake of message 24.
    long processUserAuthenticationIpcMessage(CIpcMessage& message);

    // Tunnel start and profile synchronisation.
    // Versions as ','-separated decimal fields: true when the offered one is
    // newer or the two cannot be compared.
    static bool NewVersionAvailable(const std::string& offered, const std::string& installed);
    long synchronizeProfile();
    // Connect thread: the profile this client's kind gets from the gateway
    // (ReadProfileManifest), logged.
    long getProfileConfiguredOnSG(std::string& profile, std::string& hash, std::string& uri);
    // VerifyProfileFile in the profile directory of the client's tunnel scope.
    long verifyProfileHash(const std::string& fileName, const std::string& expectedHash);
    long verifyAndSync(const std::string& unused, const std::string& fileName,
                       const std::string& expectedHash);
    // Reloads the preferences for the profile (a name that does not reduce
    // is refused) and stores the first of gateway host, the entry's host
    // name or the name for its address that a loaded profile knows as the
    // user's default host.
    long reloadPreferencesAfterUpdates(const std::string& fileName, const std::string& gatewayHost,
                                       const class HostProfile& hostEntry);
    long getServerCertHashFromSGConfig(std::string& hash);

    // IKEv2 authentication relayed by the agent. Each request of message 24
    // gets exactly one answer of its kind on its own routing; a request that
    // cannot be served gets a failure answer rather than none, so the agent
    // never waits on silence.
    long processAggAuthRequest(UserAuthenticationTlv& request);
    long processEapCredentials(UserAuthenticationTlv& request);
    long processCertThumbprintRequest(UserAuthenticationTlv& request);
    long processAggAuthCertThumbprintRequest(UserAuthenticationTlv& request);
    long processCertSigningRequest(UserAuthenticationTlv& request);
    long processAuthCompleteRequest(UserAuthenticationTlv& request);
    long processServerCertRequest(UserAuthenticationTlv& request);
    long processResponseStringFromSGIkev2(const std::string& request, std::string& response, bool& clearCert,
                                          bool& bannerAccepted, bool& clearAggAuthCert);
    void generateResponseIkev2(ConnectPromptInfo& screen);
    // Signs the pending data; again after the certificate password prompt.
    long handleCertSigningRequest();
    long sendAggAuthResponseToAgent(const std::string& text, bool clearCert, bool bannerAccepted,
                                    bool clearAggAuthCert);
    long sendCertThumbprintResponseToAgent(const CCertificateInfoTlv& info, bool aggAuth);
    long sendCertThumbprintFailureResponseToAgent(long status, bool aggAuth);
    long sendCertSigningResponseToAgent(const std::vector<unsigned char>& signature,
                                        const CCertificateInfoTlv& info);
    long sendCertSigningFailureResponseToAgent(long status);
    long sendAuthCompleteResponseToAgent(long status);
    long sendServerCertResponseToAgent(long status);
    long sendUserAuthenticationTlvToAgent(UserAuthenticationTlv& reply);

    // --- Gateway replies, forms and the user's answers ---
    // Connect thread: turns one form page (the flat element list) into the
    // prompt screen and stores what the form announces for later steps in
    // the record; false when the form is refused.
    bool setPromptAttributes(class XmlIfcMgr& form, ConnectPromptInfo& screen);
    // The element's text, "<BR>" as a carriage return, its "paramN"
    // attributes as arguments (working copies wiped), translated; the
    // arguments are substituted by hand, never by printf.
    std::string translateElement(class XmlElement* element, class MsgWithArg& message);
    std::string translateElement(class XmlElement* element);
    // The attribute's value, else empty; the element is not used.
    std::string& getAttribute(class NVAttributes& attributes, class XmlElement* element, std::string& out,
                              const std::string& name);
    std::string& getNameAttribute(class NVAttributes& attributes, class XmlElement* element,
                                  std::string& out);
    // The translated default label of the field the "name" attribute names,
    // or empty (logged) for a name without one.
    std::string& getLabelAttribute(class NVAttributes& attributes, class XmlElement* element,
                                   std::string& out);
    // Pre-fills the enabled user name, second user name and group fields
    // from the preferences, as far as the local policy allows caching.
    void getAutomaticPreferences(class UserPreferences& preferences, ConnectPromptInfo& screen);
    void setAutomaticPreferences(class UserPreferences& preferences, ConnectPromptInfo& screen);
    long processXml(class XmlIfcMgr& form, const std::string& text);
    bool isConnectHostAGroupURL();
    void setConnectGroup(const std::string& group);
    std::string getConnectGroup();
    void setAggAuthCachedConnectGroup(const std::string& group);
    std::string getAggAuthCachedConnectGroup();
    // The gateway's client-services port, on IKEv2 connections only.
    void handleClientServicesPort(const std::string& port);
    // The group and group URL the "init" document carries: the requested
    // group (or the cached one), else the remembered default group with the
    // URL that names the group.
    void getGroupInfo(std::string& group, std::string& groupUrl, bool useCachedGroup);
    void setLastConnectType(ConnectPromptType type);

    // --- Certificates in the dialogue and single sign-on ---
    // Client certificates of the attempt (connect thread). The candidates
    // belong to m_apiCert; the list only points at them.
    void resetCertRegistration(std::string host);
    // Replaces the candidates, machine-store certificates first.
    void setClientCertList(const std::list<CertObj*>& certs);
    // The next valid candidate, null when none. Looking (remove false) never
    // changes the list, so a later taking call returns the same certificate;
    // taking drops it and every invalid candidate before it.
    CertObj* nextClientCert(bool remove);
    CertObj* peekNextClientCert() { return nextClientCert(false); }
    CertObj* getNextClientCert() { return nextClientCert(true); }
    void getCertForSslProtocol(ConnectPromptInfo& screen);
    void getCertForIpsecProtocol();
    void certAuthHasFailed(ConnectPromptInfo& screen);
    // The same, with the certificate-failure document put into reply.
    void certAuthHasFailed(ConnectPromptInfo& screen, std::string& reply);
    // The hash of the client certificate the gateway accepted; empty when it names none.
    std::string getClientAuthCertHash();
    bool certAgentConnectAllowed();
    bool certNeedsAgentConnect(CertObj* cert);
    // Asking the user to pick a certificate is not offered.
    bool getUserCertSelectPrompt() { return false; }
    // Keeps the gateway's request and the strongest hash it offers; false
    // when it offers none this client knows.
    bool setMultiClientCertRequestMessageData(const std::string& request, XmlAggAuthMgr& reader);
    CertObj* getNextAggAuthClientCert();
    // request: the road's; a certificate password it asks for is its screen.
    long createMultiCertAuthReplyXML(CertObj* second, std::string& reply, RoadRequest request);
    long getHashAlgorithmString(std::string& name);
    // "1M" for a machine store, else "1U".
    static std::string getMultiClientCertStoreId(unsigned int storeType);
    void setConnectionDataCertificatePins(HostProfile& host);

    // Server certificates. The transport's question (the thread of the
    // gateway dialogue); blocks until the user answers.
    long verifyServerCert(const std::string& host, const std::vector<unsigned char>& chain,
                          eCertContextID context, unsigned int& reasons);
    long askUserVerifyCert(const std::string& host, const std::vector<unsigned char>& certificate,
                           unsigned int reasons, bool importAllowed, bool& accepted, bool& import);
    long showServerCertBlockedError(const std::string& host);
    long importServerCert(std::vector<unsigned char> certificate);

    // Enrollment, expiry and certificate passwords. The threshold, the
    // warning and the manual enrollment offer go by the settings of the API
    // core's default host (getDefaultHostName), which takes only the core's
    // mode and selection locks: no thread holds them while it calls out.
    bool needsCertEnrollment();
    bool isCertExpiringWithinThreshold(CertObj* cert, long& daysLeft);
    void warnClientCertExpiry(CertObj* cert);
    bool displayGetCertFromExpirationThreshold();
    void updateConnectPromptForManualSCEP(const std::string& host, ConnectPromptInfo& screen);
    // The agent's certificate-expiry warning (message 34); the message stays the caller's.
    long processWarnCertExpiryIpcMessage(CIpcMessage& message);
    // The screens belong to request, the road's that asks (none given: the
    // request whose road started the attempt under way).
    void promptForCertPassword(RoadRequest request);
    ConnectPromptInfo getCertPasswordRequestPrompts(bool pkcs12);
    bool showLinuxCertWarning();
    void ShowUserLinuxCertWarning(bool show);

    // Single sign-on (connect thread).
    long generateSsoSessionId();
    long generateSsoSessionIdHash();
    // The login address with the session hash in place of "{session}";
    // empty when there is no placeholder or no session could be made.
    std::string getSsoLoginUrl(ConnectPromptInfo& screen);
    std::string getSsoLogoutUrl();
    long launchDefaultBrowser(const std::string& url);
    // The poll of request, the one whose answer or reply started it.
    long resendAuthPollRequest(RoadRequest request);
    // Blocks until the client answers the logout screen, when one is shown.
    void handleSsoLogout();
    void cleanupSsoData();

    // --- Downloader and posture module ---
    // Calls rvd_free once per initialisation of the library, under
    // m_rvdApiLock; the reason only reaches the log.
    void freeRvdApi(const std::string& reason);
    // IPC thread. The answer carries the session token and id only encrypted
    // under the session key; without a session key nothing is sent.
    long processDnldrArgsRequest(const CIpcMessage& request);
    long launchDownloader();
    // The posture module's launch, all on the connect thread. Entry from the
    // gateway dialogue when the record holds the posture data: announces the
    // assessment and runs launchRVDStub; true when the module ran (response
    // type 8).
    bool processRVDData();
    // Chooses the module the gateway offers (the cached copy when its
    // version matches, else a fresh download into the private cache or,
    // failing that, a private temporary directory), then checks and runs it.
    // Sets the record's response type to 8 or 9.
    bool launchRVDStub();
    // "<home>/.velmora/vpn/cache/lib64_appid/" of the current user; empty
    // without the storage-path service.
    static std::string getRVDCacheDir();
    // The version file in the cache, and the version it holds (empty when
    // it cannot be read).
    static std::string getRvdUpdateTextPath();
    static std::string getRVDInstalledVersion();
    // True when the cache holds the file as a regular file and its version
    // is exactly the offered one.
    bool useCachedRVDStub(std::string version, std::string file);
    // Launches the cached module; a failed launch frees the library's state.
    bool launchCachedRVDStub(const std::string& file);
    // The library form to doRvdApiLaunch, the stub form to doRVDStubLaunch.
    bool doRvdLaunch(const std::string& path);
    // Loads (once, after its signature check), initialises, hands over the
    // arguments, runs the pre-login check and the scan. False with the
    // record's posture error text (none for an unreadable file).
    bool doRvdApiLaunch(const std::string& path);
    // The legacy stub's command line; empty when the storage-path service is
    // missing, a posture field is empty or no gateway URL comes out.
    std::string buildRVDStubCmdLine();
    // Runs the stub script with /bin/sh after checking its signature (the
    // copy checked is the one run) and waits for it within its limit or a
    // stop. Its arguments are the first 17 blank-separated pieces of the
    // command line, the posture ticket among them: the stub knows no other
    // way to get it. The log gets the line with the ticket and token masked.
    // True for exit status 0; else false with the record's posture error text.
    bool doRVDStubLaunch(const std::string& stubPath);
    // The downloader argument for this connection and operating mode.
    std::string buildDownloaderCmdLine(bool withCd);
    // Connect thread. Runs the installed downloader; its exit status.
    uint32_t launchCachedDownloader();
    // The cancel-wait event ("ConnectMgr - Cancel Wait Event"), made anew,
    // signalled or deleted under m_mgrLock.
    CCEvent* getCancelWaitEvent();
    void setCancelWaitEvent();
    void deleteCancelWaitEvent();
    // Splits text at any of the delimiter characters into its non-empty
    // pieces, appended to pieces.
    static void Split(std::string& text, std::string& delimiters, std::vector<std::string>& pieces);
    // The failure text for the user after a failed assessment (response type 9).
    std::string logAndRetreiveRVDOrScoutletErrorText();
    // The library's state callback: context is the ConnectMgr, state the
    // library's record (u32 state, u32 message kind, NUL-terminated text).
    static void handleRvdApiStateCB(void* context, void* state);

    // ITransportCB, on the thread of an exchange: the road inside the
    // connection's door was abandoned by a cancel.
    bool IsExchangeAbandoned() override;

    // Steps of the manager's own roads, called only by its members and the
    // road classes it befriends.
    // The agent's connect session of the attempt (m_agentConnectSessionOpen
    // in the request's life): opened by the connect road, released once.
    bool isAgentConnectSessionOpen();
    void setAgentConnectSessionOpen(bool open);
    void releaseAgentConnectSession();
    // generateResponse's step for a proxy screen.
    bool answerProxyScreen(ConnectIfcData& record, ConnectPromptInfo& screen);
    // Keeps the agent's signing request until it is signed; a null
    // certificate drops the one kept.
    void keepCertSigningRequest(std::vector<uint8_t> data, CertObj* cert, eHashAlg hashAlg);

    // One posted event: its id and, for a user response the client
    // submitted, the screen the submit took under the API core's status
    // lock (another thread's submit may replace the core's screen before
    // the connect thread comes to the id). The screen's passwords are wiped
    // when the event goes.
    struct ConnectEvent {
        ConnectEventId id;
        std::optional<ConnectPromptInfo> screen;
        // The request the event carries: a connect event's, the one its
        // take handed out; a user response's, the one its screen was shown
        // for; event 2's, the ended request whose clean-up it runs. Set
        // and read in m_connectEventList's holds of m_mgrLock.
        RoadRequest request;
        ~ConnectEvent()
        {
            if (screen) {
                screen->clearPasswordData();
            }
        }
    };
    // The connect thread's loop: one pass over the queued ids.
    bool drainConnectEvents(bool& stop);
    // activateConnectEvent's body, for an event with its screen.
    void queueConnectEvent(ConnectEvent event);
    // Queues the user-response id with its screen, or none where the
    // connect thread reads the core's screen itself.
    void postUserResponse(std::optional<ConnectPromptInfo> screen);

    // processCertImport's first step: what the import needs from the
    // pending request, copied under m_mgrLock so that the import runs
    // without it; false, logged, when no importable request is pending.
    struct CertImportInput;
    bool takeCertImportInput(bool checkImportType, CertImportInput& input);

    // Agent messages: downloader-argument requests are answered at once, on the IPC thread.
    static bool shouldSendToThread(const CIpcMessage& message);
    long addIpcMessage(CIpcMessage& message);
    long getAndClearIpcMessage(CIpcMessage*& message);
    bool isIpcMsgQueueEmpty();

    // Certificates in the dialogue.
    long acceptServerCert(const std::string& host, uint32_t reasons, const std::vector<uint8_t>& certificate,
                          bool restrictServerCertStore);
    void rememberClientCertThumbprint(const std::string& thumbprint);
    // The connect host, or the host part of a group address.
    std::string enrollmentHost();
    // The kind of the pending local request, and whether the user was
    // already asked for it.
    bool isCertPasswordRequest() REQUIRES(m_mgrLock);
    bool isCertEnrollRequest() REQUIRES(m_mgrLock);
    bool isLocalRequestPrompted() REQUIRES(m_mgrLock);
    // The tests' way into the state of an attempt.
    friend struct CertSsoTestAccess;
    // The tests' raw steps: the request taken (true) or cleared (false) as
    // ConnectRequestLife's take and clear, and the cancel mark set.
    void setConnectRequestActive(bool active);
    void setAuthCancelled(bool cancelled);
    // Test seam: the connect loop's once-per-process warnings may be logged again.
    static void ResetLoopWarningForTesting();
    friend void ResetProcessStateForTesting();
    // Gives its road's count back through leaveRoad.
    friend class TakenConnectRequest;

    // cancelUserAuth's steps: the once-per-authentication mark, then the
    // one cancel toward the gateway, the agent and the client. A cancel is
    // for one request: own (the relay's, its IKEv2 attempt's, or a
    // screen's), else the latest taken when it is asked for. It ends that
    // request alone and is dropped once another was taken.
    long cancelRequest(bool eventMode, std::optional<RoadRequest> own);
    // The mark, claimed for the cancel's request (set in request) in one
    // hold; false when taken already or another request was taken since.
    bool takeCancel(std::optional<RoadRequest> own, RoadRequest& request);
    // A cancel of the IKEv2 attempt the relay works for: its own request's.
    long cancelRelayedRequest(bool eventMode);
    // takeCancel's two halves: the mark (false when already taken), and the
    // end of the attempt's waits (side programs, the agent's answer).
    bool claimCancel() REQUIRES(m_mgrLock) { return m_requestLife.claimCancel(); }
    void endAttemptWaits();
    // Where the one cancel differs by the road that runs it.
    struct CancelRoad {
        // The connect thread's cancel logs the gateway session out whatever
        // the protocol and takes a failed logout as a warning; the others
        // only on SSL, as an error.
        bool connectThread;
        // Whether the client is told Disconnected (false: it is already
        // hearing the agent's), and the state's notify flag.
        bool reportState;
        bool notify;
        // The cancel's request, which the client's Disconnected completes.
        RoadRequest request;
    };
    long endCancelledAttempt(const CancelRoad& road);
    // The Disconnected of the attempt of request (the agent's, within the
    // watch's bound, or one made here), which completes that request alone.
    void endAgentSessionOrReport(bool notify, const RoadRequest& request);
    void reportDisconnectedHere(bool notify, const RoadRequest& request);
    // The cancel run by the clean-up of a completed request, by its share of
    // the cancel mark (decided by the step of the life that handed it out).
    long cancelEndedRequest(const ConnectRequestLife::Cleanup& cleanup);
    // A road without the event model on the caller's thread: connect's
    // attempt, or the processing of the user's answers. A request that ends
    // while one runs is cleaned up when the last one returns.
    // A road does not enter while an ended request is being cleaned up (the
    // clean-up writes what the road would): entered() is false, and the
    // road's work goes nowhere.
    class RoadHold {
    public:
        // shownFor: a user answer's road, the request its screen was shown
        // for; the road does not enter once that ended.
        explicit RoadHold(ConnectMgr& mgr, const RoadRequest& shownFor = RoadRequest());
        ~RoadHold();
        RoadHold(const RoadHold&) = delete;
        RoadHold& operator=(const RoadHold&) = delete;
        bool entered() const { return m_entered; }

    private:
        ConnectMgr& m_mgr;
        bool m_entered = true;
    };
    // The answers of an ended request go nowhere, and their secrets are
    // wiped: once the request their screen was shown for has ended, and
    // without the event model also while a clean-up is pending or runs.
    void dropAnswerOfEndedRequest(ConnectPromptInfo* answered);
    void leaveRoad();
    // The clean-up of an ended request without the event model, on the
    // thread counted as the last road, then the clean-up's end.
    void runRequestCleanups(std::optional<ConnectRequestLife::Cleanup> cleanup);
    // Event 2's step: the clean-up of the ended request the event was
    // posted for, event mode only, with its attempt (unless the tunnel wait
    // took it) and its share of the cancel mark, decided in one hold. Empty
    // when none is pending for that request.
    std::optional<ConnectRequestLife::Cleanup> takeRequestEndedAttempt(RoadRequest request);
    // A cancel mark taken for an ended request by a step of its life: the
    // attempt's waits end in the same hold.
    void endWaitsOfTakenCancel(const std::optional<ConnectRequestLife::Cleanup>& cleanup) REQUIRES(m_mgrLock);
    // The connect thread, its loop ended with the agent's link: runs the
    // clean-up of a completion posted meanwhile.
    void endConnectLoop(bool stopped);
    // The tunnel wait's share of its own request's clean-up, once that
    // request ended: its attempt to be cancelled there (event 2's, or the
    // clean-up left to this road), with its share of the cancel mark.
    // Empty: none, or the pending end is another request's.
    std::optional<ConnectRequestLife::Cleanup> takeEndedAttemptCancel(RoadRequest request);

    // What the token-prompt manager asks of the API core: the core's notices
    // and the preference manager singleton.
    class SDIClient : public ISDIMgrCB {
    public:
        explicit SDIClient(ClientIfcBase& client) : m_client(client), m_pPreferenceMgr(nullptr) {}
        void notice(const std::string& text, MessageType type, bool clearFirst, bool alwaysShow,
                    bool reserved, bool confidential) override;
        bool acquirePreferenceMgr() override;
        void releasePreferenceMgr() override;
        long useUserPreferences(const std::function<void(UserPreferences&)>& use) override;
        long getPreferenceValue(PreferenceId id, std::string& value) override;

    private:
        ClientIfcBase& m_client;
        PreferenceMgr* m_pPreferenceMgr;  // one acquisition while held
    };

    // Members in the order that fixes their destruction (reverse): each is
    // declared after what it uses. "Connect thread" below means the caller's
    // thread where the client runs without the event loop.
    CInstanceSmartPtr<CExecutionContext> m_executionContext;  // instance 2
    // SSO poll, 3000 ms, on execution context 2's timer list. Made by the
    // constructor; armed, stopped and fired on the connect thread.
    std::unique_ptr<CTimer> m_ssoPollTimer;
    // Written by the connect thread as it arms, stops and fires the poll,
    // read by tests on theirs: atomic, one value needing no other with it.
    std::atomic<SsoPollState> m_ssoPollState{SsoPollState::Idle};
    // The request the poll was armed for, which its firing carries. Connect
    // thread only: the timer is armed and fired there.
    RoadRequest m_ssoPollRequest;
    ClientIfcBase& m_clientIfc;  // not owned
    AgentIfc& m_agentIfc;  // not owned
    SDIClient m_sdiClient;
    // The door of the one gateway connection below: a road that uses,
    // starts or resets it holds a lease. Declared before the connection, so
    // that it outlives it.
    ConnectionDoor m_connectionDoor;
    // The gateway transport of this attempt. Connect thread (the caller's
    // without the event loop); the IPC thread's downloader answer reads it
    // only inside the own-downloader window, while that thread waits.
    // Used, made and reset only by the road inside m_connectionDoor.
    std::unique_ptr<ConnectIfc> m_connectIfc;
    // Calls back through m_sdiClient; re-made by resetConnection. Connect thread only.
    std::unique_ptr<SDIMgr> m_sdiMgr;
    // Reset at each attempt. Connect thread's; the fields other threads
    // touch carry the record's own lock or are atomic, and the downloader
    // answer reads the rest inside the own-downloader window.
    ConnectIfcData m_connectIfcData;
    // One acquisition, held until tunnel initiation. Connect thread only.
    CPublicProxies* m_publicProxies;
    // The session of this attempt. Connect thread's; the downloader answer
    // reads it inside the own-downloader window.
    AggAuth m_aggAuth;
    ApiCert m_apiCert;  // connect thread only
    // Set by the connect thread, read by the API core's enrollment check on
    // the IPC thread: atomic, one flag needing no other state with it.
    std::atomic<bool> m_certAuthHasFailed;
    // Replaced and deleted by the connect thread and read by the thread
    // reporting a state (hasPendingConnectLocalRequest).
    std::unique_ptr<LocalRequest> m_localRequest GUARDED_BY(m_mgrLock);
    ConnectPromptInfo m_connectPromptInfo;  // the form's screen: connect thread only
    std::string m_bannerText;  // connect thread only
    std::string m_connectHost GUARDED_BY(m_mgrLock);
    std::string m_connectGroup GUARDED_BY(m_mgrLock);
    std::string m_aggAuthCachedConnectGroup GUARDED_BY(m_mgrLock);
    std::string m_connectHostFqdn GUARDED_BY(m_mgrLock);
    std::string m_lastFailedHost;  // connect thread only (the connect-delay rule)
    std::string m_connectHostCurrent GUARDED_BY(m_mgrLock);
    std::list<CertObj*> m_clientCertList;  // not owned: m_apiCert's listing; connect thread only
    std::list<std::string> m_backupHostList GUARDED_BY(m_mgrLock);
    // Filled by the constructor, only read afterwards: no lock.
    std::multimap<std::string, std::string> m_defaultPromptLabels;
    ConnectPromptType m_lastConnectType GUARDED_BY(m_promptLock);
    // The connect request's life: its state from take to clean-up, the
    // roads running it, the ended attempt's clean-up, the connect loop's end
    // and the request's flags (m_connectRequestActive,
    // m_connectRequestFailed, m_authCancelled, m_quarantinedReconnect,
    // m_agentConnectSessionOpen). The client thread takes, the IPC thread
    // completes, the connect thread and the roads' threads clean up: each
    // step in one hold of m_mgrLock.
    ConnectRequestLife m_requestLife GUARDED_BY(m_mgrLock);
    // Test seam: the one hook, run at each TestPoint by testPoint. Set by a
    // test's thread, read by the manager's: under its own leaf lock, held
    // only to copy it.
    CManualLock m_testHookLock;
    TestHook m_testHook GUARDED_BY(m_testHookLock);
    void setTestHook(TestHook hook);
    // Runs the hook at point, if one is set. It takes m_testHookLock only to
    // copy the hook; a caller's hold stays on while it runs.
    void testPoint(TestPoint point);
    // The rest of a take or a hand-over, once the request is taken: its
    // host recorded, the road's count handed to the taken request.
    TakenConnectRequest startTakenConnectRequest(const std::string& host, bool roadFollows);
    // Connect road only: the tunnel wait ended without the tunnel connected
    // (the agent ended the attempt, or the loop is stopping), so the steps
    // of a started tunnel are left out.
    bool m_tunnelNotStarted;
    // Written and read by the road inside the connection's door: the
    // connect thread, or without the event model the thread whose road it is.
    uint32_t m_connectFailureState;
    // Connect thread only: a tunnel-group change is handed over to it.
    bool m_freshConnect;
    // Made and deleted by run; others reach it under m_mgrLock.
    std::unique_ptr<CCEvent> m_connectEvent GUARDED_BY(m_mgrLock);
    // Each made and deleted by its waiter.
    std::unique_ptr<CCEvent> m_cancelWaitEvent GUARDED_BY(m_mgrLock);
    // The restart pauses waiting now, each its road's own on its stack:
    // added and removed by that road, set by a cancel on the cancelling
    // thread, so each is reached only in a hold.
    std::vector<CCEvent*> m_restartPauses GUARDED_BY(m_mgrLock);
    std::unique_ptr<CCEvent> m_userResponseEvent GUARDED_BY(m_mgrLock);
    std::unique_ptr<CCEvent> m_tunnelInitiationCompletionEvent GUARDED_BY(m_eventLock);
    // Deleted by WaitForConnectThreadToStart.
    std::unique_ptr<CCEvent> m_threadStartedEvent GUARDED_BY(m_threadStartLock);
    time_t m_lastFailedConnectTime;  // connect thread only (the connect-delay rule)
    CManualLock m_mgrLock;
    CManualLock m_promptLock;
    CManualLock m_threadStartLock;
    CManualLock m_rvdApiLock;
    CManualLock m_eventLock;
    std::deque<CIpcMessagePtr> m_ipcMessageQueue GUARDED_BY(m_mgrLock);
    // The agent's request being answered: kept on the IPC thread, answered
    // and cleared on the thread the answer comes from. Only the agent's
    // socket orders the two, which the memory model does not see. The
    // handler serving a request holds it too, so an answer sent meanwhile
    // from another thread does not free it under the handler.
    CManualLock m_userAuthLock;
    std::shared_ptr<UserAuthenticationTlv> m_userAuthRequest GUARDED_BY(m_userAuthLock);
    // The agent's signing request, kept on the IPC thread (the connect
    // thread in event mode) and taken, or kept for the certificate
    // password, by the thread that signs: without the loop that is also the
    // thread answering the password prompt, ordered with the IPC thread by
    // the agent's socket alone, as m_userAuthRequest is. The signing and
    // the answers run outside the lock.
    std::vector<uint8_t> m_certSigningData GUARDED_BY(m_userAuthLock);
    CertObj* m_signingCert GUARDED_BY(m_userAuthLock);  // not owned
    eHashAlg m_certSigningHashAlg GUARDED_BY(m_userAuthLock);
    // Connect thread, and the cancel and failed end of the attempt it runs.
    bool m_usePeerPrimaryIP;
    std::list<ConnectEvent> m_connectEventList GUARDED_BY(m_mgrLock);
    // A ConnectionType. Reset by the client thread's connect request and
    // disconnect, set by the connect thread, read by the IPC thread for the
    // downloader's arguments: atomic, each use reading one whole value.
    std::atomic<uint32_t> m_connectionType;
    // Written by the connect thread when the agent's authentication
    // completes, read by the IPC thread for the downloader's arguments: the
    // agent's socket alone orders the two, as for m_userAuthRequest.
    IKE_CONNECTION_INFO m_ikeConnectionInfo GUARDED_BY(m_userAuthLock);
    // Copied from the agent link by the connect road. Connect thread only.
    AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE m_agentNotifyConnectResponse;

    // The own state of the attempt under way (ConnectMgrAttempt.h): made
    // when the attempt starts, dropped when its request is cleaned up, and
    // made on first use by a step that runs outside a started attempt. The
    // road's thread holds its share while it works in it, as the clean-up
    // on another thread drops the manager's.
    std::shared_ptr<ConnectMgrAttempt> attempt();
    // A fresh attempt, for the request whose road starts it; not an IKEv2
    // one until its start parameters go to the agent.
    void startAttempt(RoadRequest request);
    // The attempt under way goes to the agent over IKEv2: the screens the
    // agent relays from here on are its request's.
    void startRelayedAttempt();
    // The request a message the agent relays (of the kind named, for the
    // log) belongs to, decided in one hold: the IKEv2 attempt's. Empty (and
    // logged) when the attempt under way is not an IKEv2 one or its request
    // has ended: the message is served to nobody, a screen shown to nobody.
    std::optional<RoadRequest> relayedRequest(const char* kind = "screen");
    // What a relayed session of request wrote into the shared records (the
    // session's token, id and opaque block, the cookie it set) is wiped.
    // Connect thread, or inside the connection's door.
    void forgetRelayedSession(RoadRequest request, const char* why);
    // As forgetRelayedSession, at the clean-up of request, when it is the
    // request of the IKEv2 attempt the agent relayed for or that request
    // has ended.
    void forgetRelayedSessionOf(RoadRequest request);
    // A relayed message its request cannot take is answered with a failure
    // of its kind where the agent waits for one, and is not read.
    long refuseRelayedMessage(UserAuthenticationTlv& request, const char* kind);
    // A failure of the road's attempt ends the road's request, not one taken
    // since (that request is not this failure's); one hold.
    void endFailedRequest(RoadRequest request);
    // The road's own Disconnected, told to the client once its attempt
    // failed (the connect road's, an answer's road's): the completion that
    // report makes is handed the road's request, and ends it only, never
    // one taken since.
    void reportRoadDisconnected(RoadRequest request);
    // The road's own request cleared once its tunnel started: a request
    // taken since (its road came back late from the tunnel wait) stays.
    void clearOwnRequest(RoadRequest request, const char* why);
    // As clearOwnRequest, for the IKEv2 attempt's request; one hold.
    void clearRelayedRequest(const char* why);
    // Where an answer to a screen shown for request goes, decided in one
    // hold: nowhere once the request ended, to the agent when it is the
    // IKEv2 attempt's, else to the gateway; never by the live connection
    // type alone, which may be another request's by now.
    enum class AnswerRoute
    {
        Dropped,
        Agent,
        Gateway,
    };
    AnswerRoute answerRoute(RoadRequest request);
    // Written by the road starting an attempt, dropped by the clean-up on
    // the thread that runs it, read by the relay on the IPC thread.
    std::shared_ptr<ConnectMgrAttempt> m_attempt GUARDED_BY(m_mgrLock);
    // The request of the IKEv2 attempt the agent relays for (none once an
    // attempt starts, until it goes IKEv2; kept past the clean-up, when
    // its request has ended): set by its road as the start parameters go
    // out, read by the relay on the IPC thread.
    RoadRequest m_relayedRequest GUARDED_BY(m_mgrLock);

    // The manager's own steps, one collaborator per concern. Each works on
    // this object through a back reference, so each is declared last and
    // destroyed first.
    friend class ConnectMgrIkev2Relay;
    std::unique_ptr<ConnectMgrIkev2Relay> m_ikev2Relay;
    friend class ConnectMgrSingleSignOn;
    std::unique_ptr<ConnectMgrSingleSignOn> m_singleSignOn;
    friend class ConnectMgrFormReader;
    std::unique_ptr<ConnectMgrFormReader> m_formReader;
    friend class ConnectMgrResponseDispatch;
    std::unique_ptr<ConnectMgrResponseDispatch> m_responseDispatch;
    friend class ConnectMgrReplyReader;
    std::unique_ptr<ConnectMgrReplyReader> m_replyReader;
    friend class ConnectMgrUserAnswer;
    std::unique_ptr<ConnectMgrUserAnswer> m_userAnswer;
    friend class ConnectMgrConnectRoad;
    std::unique_ptr<ConnectMgrConnectRoad> m_connectRoad;
    friend class ConnectMgrEvents;
    std::unique_ptr<ConnectMgrEvents> m_events;
    friend class ConnectMgrDownloaderLaunch;
    std::unique_ptr<ConnectMgrDownloaderLaunch> m_downloaderLaunch;
    // The bound on the agent's report of a session end left to it; its
    // thread reports through this object, so it is destroyed first.
    std::unique_ptr<AgentEndWatch> m_agentEndWatch;
};

// The order of client-certificate candidates by store type: true when a
// certificate of storeA goes before one of storeB (machine stores first).
bool machineStoreBefore(unsigned int storeA, unsigned int storeB);
