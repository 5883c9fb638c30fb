#pragma once
// The core of the client-side API: the object a client program's object is
// built on. It creates and owns every other part of the API (event manager,
// agent link, connection manager, enrollment link, prompt screen), carries
// the operating-mode word, attaches to and detaches from the agent, decides
// between event mode and non-event mode, and turns the agent's state reports
// into the client's state callbacks with their texts.
//
// Threads: construction, attach, detach and destruction run on the client's
// thread; the agent link calls in on the IPC thread and the connection
// manager on the connect thread. Each shared field is guarded by the lock
// its GUARDED_BY names, held for that access only. The locks live until every
// thread the API started has been joined (destructor).

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Api/AHS/IHeadendSelectionOwner.h"
#include "Api/ConnectRequestLife.h"
#include "Api/EventInst.h"
#include "Api/HostEntry.h"
#include "Api/IAgentIfcOwner.h"
#include "Api/IEventMgrOwner.h"
#include "Api/IPreferenceUpdateCB.h"
#include "Api/PreferenceMgr.h"
#include "Api/RoadRequest.h"
#include "Api/VPNError.h"
#include "Api/VPNStateTexts.h"
#include "Common/TLV/SharedEnums.h"
#include "Common/TLV/StateTlv.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/ThreadAnnotations.h"

class AgentIfc;
class ApiThread;
class CertObj;
class CCEvent;
class CExecutionContext;
class CIpcMessage;
class CScriptingMgr;
class CStoragePath;
class ClientIfcBase;
class ConnectMgr;
class ConnectPromptInfo;
class EventMgr;
class MsgWithArg;
class PreferenceInfo;
class PreferenceMgr;
class ProfileMgr;
class SCEPIfc;
class ProxyIfc;
class UserPreferences;
class VPNStats;

// The kind of client program attaching.
enum ClientType : unsigned int
{
    ClientType_GUI = 0,
    ClientType_GUI_SECOND = 1,
    ClientType_CLI = 2,
    ClientType_MGMT = 3
};

class ClientIfcBase : private IPreferenceUpdateCB,
                      private IAgentIfcOwner,
                      private IEventMgrOwner,
                      private IHeadendSelectionOwner {
public:
    // The component name in the API's logs.
    static const char* const ms_ComponentName;

    // --- Preference callbacks ---
    void OnLoadPreferencesComplete() override;
    bool IsPreferenceOverridable(PreferenceId id) override;
    void OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed) override;

    ~ClientIfcBase() override;
    ClientIfcBase(const ClientIfcBase&) = delete;
    ClientIfcBase& operator=(const ClientIfcBase&) = delete;

    // --- Client callbacks (event mode: client thread, inside ProcessEvents) ---
    void StatsCB(VPNStats& stats) override = 0;
    void StateCB(VPNState state, VPNSubState subState, std::string text) override = 0;
    void BannerCB(const std::string& text) override = 0;
    void PreConnectReminderCB(const std::string& text) override;
    void NoticeCB(const std::string& text, MessageType kind, bool sensitive) override = 0;
    // Ends the process with code as its status.
    void ExitNoticeCB(const std::string& text, int code) override;
    void ServiceReadyCB() override = 0;
    void UserPromptCB(ConnectPromptInfo& prompt) override = 0;
    void WMHintCB(WMHint hint, WMHintReason reason) override;
    void deliverWebLaunchHostCB(const std::string& host) override;
    void CertBlockedCB(const std::string& text) override = 0;
    void CertWarningCB(const std::string& text, const std::list<std::string>& reasons,
                       bool importAllowed) override = 0;
    // A client that does not override this puts the API in non-event mode:
    // every callback then runs on the thread that produced it.
    void EventAvailable() override;

    virtual bool attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect);
    // How long attach waits for the agent link (client thread, before
    // attach). Without a call it waits until the link attaches or its
    // retries end; a client with a deadline of its own sets it here, and
    // attach then fails as with an agent that cannot be reached.
    void setAttachTimeLimit(uint32_t limitMs) { m_attachLimitMs = limitMs; }
    // How long attach waits for the agent's first state once the link is
    // up, before it goes on without it (client thread, before attach); only
    // a shorter wait than the link's own is taken.
    void setAttachStateTimeLimit(uint32_t limitMs);
    // How long the client waits for the agent's report of a session end
    // the connection manager left to it, before it is told without it;
    // only a shorter wait than the manager's own is taken.
    void setAgentEndTimeLimit(uint32_t limitMs);
    // Safe to call more than once.
    virtual void detach();
    virtual void ProcessEvents();
    virtual bool hasFullCapabilities();
    virtual bool isAvailable();

    // --- Operating mode (any thread) ---
    void setOperatingMode(uint32_t bits) override;
    void unsetOperatingMode(uint32_t bits) override;
    // True when any of the bits is set.
    bool isOperatingMode(uint32_t bits) override;
    VPN_TUNNEL_SCOPE getVpnTunnelScope() override;

    bool hasConnectCapabilities();
    bool hasMgmtCapabilities();
    bool isStandaloneConnection() override;
    void setStandaloneConnection(bool standalone);
    bool isVPNServiceReady() override;
    bool isEventShutdown();

    // IPC thread: agent messages for the connection manager or the
    // enrollment link; false when the receiver refused the message.
    bool handleIpcMessage(CIpcMessage* message) override;
    bool processSCEPIpcMessage(CIpcMessage* message);
    bool autoConnectIfEnabled(bool suppressAutoConnect);

    // Owned by this object, which outlives every caller.
    ConnectMgr* getConnectMgr();
    // Whether a connect thread serves the connection manager (event mode).
    bool isUsingEventModel() { return m_bEventMode; }
    // Owned by this object, which outlives every caller.
    AgentIfc* getAgentIfc();
    // Tells the user once per process that the agent cannot be reached.
    void displayAgentAttachMessage();
    // Test seam: the notice above not yet shown.
    static void ResetAgentAttachMessageForTesting();
    // Test seam: called by UserSubmit once the submitted screen is taken and
    // its answers' road decided, with the status lock given back.
    void setSubmitTakenHookForTesting(std::function<void()> hook);

    // --- State (any thread) ---
    VPNState getCurrentState() override;
    VPNSubState getCurrentSubState();
    // The central state change: composes the text, logs it and queues it for
    // StateCB (always forced, so a repeat is reported too).
    void setState(VPNState state, VPNState previous, VPNSubState subState, bool notify,
                  bool refresh) override;
    // A Disconnected the library tells of its own for one request's attempt
    // (a failed road's, the agent-end watch's): the completion it makes is
    // that request's alone (ConnectMgr::setConnectRequestComplete).
    void setDisconnectedFor(const RoadRequest& request, bool notify);
    // IPC thread, at each turn of its loop: a disconnect under way whose
    // bound has passed ends, and the agent's tunnel still up reported in it
    // is told if the agent still says so.
    void checkDisconnectBound() override;
    // Queues the last committed state again.
    void getState();
    std::string getStateText();
    static std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                    const std::string& name);
    static std::string getNetEnvText(NETENV_STATE netEnv, bool shortText);
    static std::string getNetCtrlText(NETCTRL_STATE netCtrl);
    static std::string getNetTypeText(NETWORK_TYPE netType);
    static std::string getNetworkStatusSimpleText(NETENV_STATE netEnv, NETCTRL_STATE netCtrl);
    static std::string getQuarantinedStatusText();
    void setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type,
                          bool browserForRemediation, bool notify) override;
    NETENV_STATE getCurrentNetEnvState() override;
    NETENV_STATE getPreviousNetEnvState();
    NETCTRL_STATE getCurrentNetCtrlState() override;
    NETWORK_TYPE getCurrentNetType() override;
    bool isQZBrowserForCPRemediation();
    // The longer state message the client is shown as a notice or prompt.
    void getStateMessage(VPNState state, VPNState previous, VPNSubState subState, NETENV_STATE netEnv,
                         MsgWithArg& message);
    // The network-access status line of the status prompt.
    std::string getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                     NETCTRL_STATE netCtrl);
    std::string getCaptivePortalDetectedMsg();
    bool policyAllowsCaptivePortalRemediation();
    bool CanRemediateCaptivePortal() override;
    // Puts the network-access status field at the front of the screen.
    void insertStateToConnectPrompt(ConnectPromptInfo& prompt);
    void refreshOperatingModeForCurrentNetStates();
    VPNSubState getPreviousSubState();
    std::string getConnectHost();
    void setLastDisconnectTime(time_t when);
    void resetLastDisconnectTime(time_t when);
    time_t getLastDisconnectTime();

    // --- Toward the client (any thread) ---
    void notice(const std::string& text, MessageType type, bool flag, bool flag2, bool flag3,
                bool flag4) override;
    void notice(MsgWithArg& message, MessageType type, bool flag, bool flag2, bool flag3,
                bool flag4) override;
    void setWMHint(WMHint hint, WMHintReason reason) override;
    void ExitNotice(const std::string& text, int code) override;
    void setStats(VPNStats& stats) override;
    // A screen no request's road made (the agent's, the server selection's,
    // the state's): stamped with no request, which no end reaches, so its
    // answer is never taken for whichever request is live.
    void setUserPrompt(ConnectPromptInfo& prompt) override;
    // A connect road's screen: stamped with the request whose road shows it
    // (ConnectMgr::showRoadScreen).
    void setUserPrompt(ConnectPromptInfo& prompt, const RoadRequest& request);
    // Takes back the screen of request, queued or delivered, once that
    // request has ended; another request's screen stays.
    void withdrawUserPrompt(const RoadRequest& request);
    void deliverActiveHost(const std::string& host, ConnectProtocolType protocol,
                           bool hostIsProfileName) override;
    static std::string getNoticeTypeText(MessageType type);

    // --- Prompts and the user's answers ---
    // Client thread: hands the answered screen on.
    void UserSubmit();
    // A copy of the screen the user last submitted.
    ConnectPromptInfo getConnectPromptInfo();
    void resetConnectPromptPasswordData();
    // For the connection manager's error notices.
    bool isSuppressingConnectionErrorPopups() { return suppressConnectionErrorPopups(); }
    void sendSSoLogoutPrompt(ConnectPromptInfo& prompt);
    // The gateway connection's proxy screen, shown by the road of request
    // (not shown once that request has ended).
    void setProxyAuthPrompts(ProxyIfc* proxy, const std::string& message, RoadRequest request);
    bool getUserResponse();
    bool isUserResponseSet();
    void clearUserSetResponseFlag();
    bool getCertImportResponse();
    void setBanner(const std::string& text);
    void setPreConnectReminder(const std::string& text);
    void setCertBlocked(const std::string& text);
    void setCertWarning(const std::string& text, const std::list<std::string>& reasons, bool importAllowed);
    void setBannerResponse(bool response);
    void setCertBlockedResponse(bool response);
    void setCertWarningResponse(bool accept, bool import);
    void setPreConnectReminderResponse();
    bool requestImportLocalization(const std::string& locale, const std::vector<unsigned char>& data);
    void linuxCertImportWarnUser();
    void linuxCertImportWarnUserResponse(bool response);

    // --- Hosts, preferences, headend selection and enrollment ---
    // The last VPN error (any thread; under the status lock).
    void setLastVpnError(VPNError error);
    VPNError getLastVpnError();

    // Hosts of the loaded profiles; empty when the profiles are not there.
    virtual std::list<std::string> getHostNames();
    virtual std::list<HostEntry> getHostEntries();
    // The management tunnel's host, else the first selected headend, else
    // the user's default host, else the profiles' first host.
    std::string getDefaultHostName() override;
    std::string getMgmtTunnelHostname();
    // Stores the profile's form of a host name or address as the user's
    // default host.
    void setDefaultHost(const std::string& host);
    // The profiles with the preference manager's lock held while the result
    // lives; empty after a logged failure and the notice to the user.
    ProfileMgrHold getProfileMgr();
    // The user's file with the preference manager's lock held while the
    // result lives; empty after a logged failure and the notice.
    PreferenceFileHold getUserPreferences();

    // Client thread. The set stays this object's and is valid until the next
    // getPreferences, a successful savePreferences or destruction.
    PreferenceInfo* getPreferences();
    bool savePreferences();
    void RefreshPreferences();
    bool syncProfileChange(const std::string& profile);

    // Headend selection. AHSSelectedHost runs on the selection run's
    // delivering thread.
    void AHSSelectedHost(unsigned int reason, const std::vector<std::string>& hosts, long rc,
                         const std::string& realm, const std::string& proxyServer) override;
    // Any thread: checks, then hands the run's construction to the IPC thread.
    void startAHS(unsigned int reason, const ProxyIfc& proxy) override;
    bool isAHSHasRun() override;
    bool IsAHSCachingRestricted() override;
    void displayAHSPrompt(bool done);
    std::vector<std::string> getAHSHostList();
    unsigned int getAHSState();
    void setAHSState(unsigned int state);
    bool isAutoConnectPostAHS();
    void setAutoConnectPostAHS(bool autoConnect);
    // The enrollment link, owned by this object: the user's answers to its
    // prompts go to its ProcessSCEPInfoFromPrompt.
    SCEPIfc* getSCEPIfc() { return m_pSCEPIfc.get(); }

    // --- Connect, disconnect and statistics ---
    // Client thread unless said otherwise. connect(host) connects "by the
    // user"; a refusal is false, and the notice and state it sends say why.
    virtual bool connect(const std::string& host);
    virtual bool setNewTunnelGroup(const std::string& group);
    virtual void disconnect();
    virtual void cancel();
    virtual bool isConnected();
    // Any thread: whether the agent answered a connect-host notice of this
    // client with leave to go on. Until then no attempt of this client has
    // brought a tunnel up, so a Connected reported before is another's.
    bool isConnectHostAllowed();
    virtual void startStats();
    virtual void stopStats();
    virtual void resetStats();
    // The statistics arrive through StatsCB, not as a result.
    void getStats();
    void exportStats(const std::string& path);
    // On the caller's own copy of the screen the user submitted. Waits for
    // the agent's answer with no lock of the API core's held (see
    // EventMgr::MainRelease).
    bool decodeSSOToken(ConnectPromptInfo& screen);
    bool isSCEPRedirect();
    void processSCEPRedirect();
    // Any thread; the connection manager takes the certificate over.
    void setEnrollClientCert(CertObj* certificate);
    // Whether the current attempt's posture token has been verified; false
    // without a connection manager. Nothing in the API calls it.
    bool IsRvdTokenVerified() const;

protected:
    ClientIfcBase();

private:
    // setUserPrompt's body: the screen stamped with the request whose road
    // shows it (none: no request's).
    void showPrompt(ConnectPromptInfo& prompt, const RoadRequest& request);

    // --- IAgentIfcOwner, beyond the public operations above ---
    void activateConnectMgrTunnelInitiationCompletionEvent() override;
    void setExternalSSOLogoutUrlFromAgent(const std::string& url) override;
    bool isConnectRequestActive() override;
    bool takeAgentDisconnected() override;
    bool isLastConnectType(ConnectPromptType type) override;
    bool suppressConnectionErrorPopups() override;
    bool connect(const std::string& host, unsigned int reason) override;

    // UserSubmit's steps: the delivered screen copied out (before the token
    // decoding), and the copy made the core's screen and its answers handed
    // on (true when they go to the connection manager, screen then holding
    // them), in the same hold as the copy's unless a token was decoded.
    bool takeSubmittedPrompt(uint32_t& type, ConnectPromptInfo& screen) REQUIRES(*m_pStatusLock);
    bool handOnSubmitted(uint32_t type, ConnectPromptInfo& screen) REQUIRES(*m_pStatusLock);
    bool handOnSubmittedPrompt(uint32_t type) REQUIRES(*m_pStatusLock);
    void submitConnectPrompt(class ConnectMgr* connectMgr) REQUIRES(*m_pStatusLock);
    void answerSelectionProxyScreen(uint64_t screenId, class ConnectMgr* connectMgr) REQUIRES(*m_pStatusLock);
    // attach's steps, in the order they run.
    bool setClientTypeMode(ClientType clientType, bool requestFullCapabilities, bool& managementAttach);
    bool loadAttachPreferences(bool managementAttach);
    bool readAttachPreferences();
    bool startConnectThreadIfNeeded();
    bool enableFipsIfSet();
    // Whether the entry marker lets attach through: empty, as ClientIfc's
    // constructor leaves it, and no exit notice since.
    bool isApiEntryOpen();

    // Whether a notice goes out now (connection-error pop-ups may be
    // suppressed), and as what type.
    bool noticeDelivered(MessageType& type, bool alwaysShow, bool stateMessage, bool sensitive);
    // The client's own Disconnecting once the agent was asked to disconnect,
    // previous the agent's state then: setState's steps for it, with the
    // state and its notice queued in one step of the event manager. Client
    // thread (or whichever thread disconnects).
    void tellOwnDisconnecting(VPNState previous);
    // setState's steps for a disconnected and a new connected state.
    // own: the request a Disconnected of the library's own is for (none:
    // the agent's word).
    bool takeDisconnectedState(class ConnectMgr* connectMgr, VPNState previous, NETENV_STATE netEnv,
                               bool refresh, const RoadRequest& own, uint32_t& failureReason,
                               bool& suppressPrompts, bool& queue);
    // setState's body; own as takeDisconnectedState's.
    void changeState(VPNState state, VPNState previous, VPNSubState subState, bool notify, bool refresh,
                     const RoadRequest& own);
    bool takeConnectedState(class ConnectMgr* connectMgr, bool refresh);
    // setState's tail: the state message or status prompt, then the error
    // notice of a failed connect.
    void setCurrentStatePrompts(VPNState state, VPNState previous, VPNSubState subState, bool notify);
    void setCurrentStateErrorMessage(VPNState state, uint32_t failureReason);
    void connectedStatePrompt(class ConnectMgr* connectMgr, VPNState previous, class UITranslator& translator,
                              ConnectPromptInfo& screen, class MsgWithArg& message, bool& showMessage,
                              bool& statusPrompt, std::string& policyNotice);
    void processMinimize();
    // Clears the user-response-set flag before a question.
    void clearUserResponse();
    // A question's start: clears the user-response-set flag; false, logged
    // under the caller's name, once the event manager has shut down.
    bool startQuestion(const char* caller, const char* what);
    bool lastNoticeWasStateMessage();
    void setLastNoticeWasStateMessage(bool stateMessage);
    void setUserResponse(bool response);

    // Constructor steps.
    void initializeLibraries();
    void moveUntrustedServerMarker();
    // attach step 19: mode bit 0x80 from "EnableAutomaticServerSelection".
    void handleAHSPreferences(unsigned int reason);
    // Reads a preference through this object's acquisition; a result code.
    long readPreference(PreferenceId id, std::string& value);
    // The connection manager, with the "not connected" warning when the
    // agent link is down.
    ConnectMgr* connectMgrChecked();

    // Hosts, preferences, headend selection and enrollment.
    // The enrollment link reaches the connection manager and the disconnect.
    friend class SCEPIfc;
    // Tests tell a thread asleep on the status lock from one asleep elsewhere.
    friend struct ClientIfcBaseTestAccess;
    long reloadPreferences(const std::string& profile);
    // The IPC thread's side of startAHS: builds and starts the run.
    static void OnSelectionStartEvent(void* context, int data);
    void launchHeadendSelection();
    void answerHostSelection(const std::string& address);
    // A proxy-credential screen, built alike for every proxy that asks.
    static ConnectPromptInfo proxyScreen(const ProxyIfc& proxy);
    // The server selection's proxy screen, numbered so that only its answer
    // reaches a selection run; no request's road shows it.
    void showSelectionProxyScreen(const ProxyIfc& proxy);
    // Joins the last run's thread (detach): its result reaches this object.
    void stopHeadendSelection();

    // Connect, disconnect and statistics.
    // connect's ending for a refusal: Disconnected reported again, false.
    bool connectRefused();
    // How connect's steps up to the request ended: refused (connect returns
    // false), queued for the connect thread (true), or taken for an
    // attempt the caller runs on its own thread once the status lock is
    // given back.
    enum class PreparedConnect { Refused, Queued, Taken };
    // The take hands out its request, which the road that runs it carries.
    PreparedConnect prepareConnect(const std::string& requestedHost, unsigned int reason, std::string& host,
                                   TakenConnectRequest& taken, RoadRequest& request) REQUIRES(*m_pStatusLock);
    // connect's checks before the active request's (empty host, service
    // ready, capabilities); host gets the text to connect to.
    bool connectChecksPass(const std::string& requestedHost, std::string& host) REQUIRES(*m_pStatusLock);
    // connect's checks after it (the agent link and the agent's own
    // request, headend selection, always-on); host may change.
    bool connectRoadOpen(std::string& host) REQUIRES(*m_pStatusLock);
    // What the user is told of a connect the request's life refuses
    // (another request active, or an ended one still cleaned up): the
    // notice only when the user asked. False when not refused.
    bool connectRefusedByRequest(ConnectRequestLife::Refusal why, bool agentAsked) REQUIRES(*m_pStatusLock);
    // Whether always-on allows the gateway: the profile must list it.
    bool isHostAllowedByAlwaysOn(const std::string& host);

    CExecutionContext* m_pApiContext;  // acquisition, instance 1
    CExecutionContext* m_pConnectMgrContext;  // acquisition, instance 2
    uint32_t m_attachLimitMs;
    // How long a disconnect the client asked for waits on the agent before
    // the agent's tunnel, still up, is reported again: the agent-end bound,
    // or the client's shorter one. Set on the client's thread before attach,
    // read by whichever thread disconnects (a certificate enrollment's turn
    // among them): atomic rather than locked.
    std::atomic<uint32_t> m_agentEndBoundMs;
    PreferenceMgr* m_pPreferenceMgr;  // this object's acquisition
    CScriptingMgr* m_pScriptingMgr;  // acquisition made by attach

    // The owned parts, declared so that each outlives what refers to it:
    // the locks every thread takes, the prompt screen and the event manager
    // that the agent link and the connection manager fill, the agent link
    // that the connection manager and the enrollment link hold by reference,
    // and last the threads that run them. The destructor frees them in its
    // own order; what it leaves goes backwards from here.
    std::unique_ptr<CManualLock> m_pStatusLock;
    std::unique_ptr<CManualLock> m_pNetworkStateLock;
    // Held across setUserPrompt alone, so that screens reach the event
    // manager one at a time; it guards no field.
    std::unique_ptr<CManualLock> m_pPromptLock;
    std::unique_ptr<CManualLock> m_pModeLock;
    std::unique_ptr<CManualLock> m_pSelectionLock;
    std::unique_ptr<CManualLock> m_pStandaloneLock;
    std::unique_ptr<CManualLock> m_pEnrollmentLock;
    // The screen the user last submitted. Under the status lock, which
    // UserSubmit holds to take a screen over and hand it on: a connected
    // state's reset from another thread must wait for it.
    std::unique_ptr<ConnectPromptInfo> m_pPromptInfo PT_GUARDED_BY(*m_pStatusLock);
    // Test seam (see setSubmitTakenHookForTesting): set by a test's thread,
    // read by any submitting thread.
    std::function<void()> m_submitTakenForTesting GUARDED_BY(*m_pStatusLock);
    std::unique_ptr<PreferenceInfo> m_pPreferenceInfo;
    std::unique_ptr<EventMgr> m_pEventMgr;
    std::unique_ptr<AgentIfc> m_pAgentIfc;
    std::unique_ptr<ConnectMgr> m_pConnectMgr;
    std::unique_ptr<SCEPIfc> m_pSCEPIfc;
    // Made by attach in event mode, joined by detach.
    std::unique_ptr<ApiThread> m_pConnectThread;
    bool m_bAutoEnrollInformed GUARDED_BY(*m_pEnrollmentLock);
    CStoragePath* m_pStoragePath;  // acquisition
    bool m_bPreferencesAvailable;
    bool m_bStandaloneConnection GUARDED_BY(*m_pStandaloneLock);
    // Cleared only by the base EventAvailable, on whichever thread adds the
    // first event, while other threads read it: atomic rather than locked.
    std::atomic<bool> m_bEventMode;
    bool m_bCaptivePortalNotified GUARDED_BY(*m_pNetworkStateLock);
    bool m_bQuarantineNotice GUARDED_BY(*m_pNetworkStateLock);
    bool m_bLastNoticeWasStateMessage GUARDED_BY(*m_pStatusLock);
    bool m_bUserResponse GUARDED_BY(*m_pStatusLock);
    bool m_bUserResponseSet GUARDED_BY(*m_pStatusLock);
    bool m_bSuppressConnectionErrorPopups GUARDED_BY(*m_pStatusLock);
    bool m_bCertImportResponse GUARDED_BY(*m_pStatusLock);
    // Set around the automatic connect on the thread that runs it, read by
    // connect on whichever thread calls it: atomic rather than locked.
    std::atomic<bool> m_bAutoConnectInProgress;
    uint32_t m_operatingMode GUARDED_BY(*m_pModeLock);
    NETENV_STATE m_netEnvState GUARDED_BY(*m_pNetworkStateLock);
    NETENV_STATE m_previousNetEnvState GUARDED_BY(*m_pNetworkStateLock);
    NETCTRL_STATE m_netCtrlState GUARDED_BY(*m_pNetworkStateLock);
    NETWORK_TYPE m_netType GUARDED_BY(*m_pNetworkStateLock);
    bool m_bQZBrowserForCPRemediation GUARDED_BY(*m_pNetworkStateLock);
    // "Unknown" until ClientIfc's constructor empties it; attach refuses
    // any other object. An exit notice leaves its text here, and from then
    // on attach refuses. Written by the thread that reports the exit notice
    // while the client thread checks it: under the standalone lock, which
    // the capability check holds to test the marker with the standalone
    // flag and empty it. Nothing else is taken under that lock.
    std::string m_apiEntryMarker GUARDED_BY(*m_pStandaloneLock);
    // Written by the thread that reports a state and by the connect thread's
    // delay check, read by both: atomic rather than locked. 0 means no
    // connection has been up since the last reset.
    std::atomic<time_t> m_lastDisconnectTime;
    std::vector<std::string> m_headendList GUARDED_BY(*m_pSelectionLock);
    std::unique_ptr<ApiThread> m_pHeadendSelectionThread GUARDED_BY(*m_pSelectionLock);
    bool m_bAutoConnectAfterSelection GUARDED_BY(*m_pSelectionLock);
    bool m_bCurlInitialized;

    // Hosts, preferences, headend selection and enrollment.
    VPNError m_lastVpnError GUARDED_BY(*m_pStatusLock);
    uint32_t m_ahsState GUARDED_BY(*m_pSelectionLock);  // 0 idle, 1 running, 2 done
    // A selection start waiting for the IPC thread, which builds the run:
    // the run's timer joins that thread's timer list, which takes no lock.
    bool m_bSelectionStartPending GUARDED_BY(*m_pSelectionLock);
    unsigned int m_pendingSelectionReason GUARDED_BY(*m_pSelectionLock);
    std::unique_ptr<ProxyIfc> m_pPendingSelectionProxy GUARDED_BY(*m_pSelectionLock);
    // The agent's host-selection request pending when the running selection
    // was launched (0 for none): its answer goes to that request only. Set
    // on the IPC thread, read by the results thread.
    uint64_t m_selectionRequestId GUARDED_BY(*m_pSelectionLock) = 0;
    // The number of the selection's proxy screen whose answer a run may
    // take (each screen gets the next; an answer taken moves it on too).
    // Set by the results thread, read by the submitting thread.
    uint64_t m_selectionScreenId GUARDED_BY(*m_pSelectionLock) = 0;
    // The proxy that screen was shown for (its host and port): the answer's
    // credentials are bound to it and go to no other proxy. Set and read
    // with the number.
    std::string m_selectionProxyHost GUARDED_BY(*m_pSelectionLock);
    std::string m_selectionProxyPort GUARDED_BY(*m_pSelectionLock);
    // The running selection's stop request, shared with the run: detach
    // sets it so that the run and its probes end before it joins the run.
    std::shared_ptr<std::atomic<bool>> m_selectionStop GUARDED_BY(*m_pSelectionLock);
    // On execution context 1's event list, so made before the IPC thread
    // starts and deleted after it is joined.
    std::unique_ptr<CCEvent> m_pSelectionStartEvent;

    // Connect, disconnect and statistics.

    // Whether detach still has to shut this object's agent link down. One
    // per object, not one per process: with two objects alive, the first
    // detach must not make the second skip joining its own IPC thread.
    // Client thread only.
    bool mb_deleteFirstPass = true;
    static const std::string ms_ThreadName;
};
