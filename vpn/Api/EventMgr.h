#pragma once
// The mailbox between the threads that produce client callbacks (IPC,
// connect, headend selection, the agent-end watch's bound, the client
// itself) and the client. Adding an item tells the owner once, through
// EventAvailable, that work waits; ProcessEvents delivers everything in a
// fixed order on the caller's thread.
//
// The order of the API library's locks, written down here once. A thread
// that holds a lock of this list takes only locks further down; each lock
// is recursive, so its holder may take it again. Every lock declared under
// vpn/ is named here, whole on one line, as its class and field joined by
// two colons (a function's static after the function's name and its
// parentheses, one at file scope after its file's name), and no other name
// is written so (scripts/check-locks.py).
//   1. The event manager's main lock, EventMgr::m_mainLock, in event mode:
//      a client's callback runs under it and calls the API from there. In
//      non-event mode it is held only while the manager's own data is
//      touched and never across a callback, EventAvailable or any other
//      call out; under it then only the agent link's state lock,
//      AgentIfc::m_stateLock, a leaf, read for the agent's word against
//      which a tunnel still up is judged in the hold that queues it (so it
//      sits just above the leaves of step 12 there).
//   2. The API core's status lock, ClientIfcBase::m_pStatusLock: connect,
//      the answers and the prompt screen the user submitted. UserSubmit
//      gives it back before the connection manager processes the answers:
//      in non-event mode that runs on to the tunnel's wait, which the IPC
//      thread ends after it took this lock for the agent's states.
//   3. The API core's prompt lock, ClientIfcBase::m_pPromptLock:
//      setUserPrompt alone, which runs no client callback under it (the
//      screen is delivered once it is given back).
//   4. The connection manager's prompt lock, ConnectMgr::m_promptLock (the
//      last connect type).
//   5. The connection manager's lock, ConnectMgr::m_mgrLock: request flags,
//      hosts, the connect events. No lock above is taken under it; the
//      clean-up after a request, which reads the submitted screen, runs
//      outside it.
//   6. The agent link's connect-data lock, AgentIfc::sm_SendAgentConnectLock:
//      held for a whole connect-data request, the wait for its answer
//      included, and around the queueing of the start parameters. Under it:
//      the answer-wait lock and the leaves.
//   7. Locks under which a record is built or read whole, each taken with
//      none of steps 1 to 6 under it and none of its own step held:
//      - the agent link's answer-wait lock, AgentIfc::m_answerWaitLock: the
//        connection record copy and the connect-host answer; the record's
//        copying, parsing and encryption run under it;
//      - the downloader window lock,
//        ConnectMgrDownloaderLaunch.cpp::s_ownDownloaderLock: the IPC
//        thread builds the downloader's arguments under it and the connect
//        thread closes its downloader's window under it; the manager's
//        host is read before it is taken.
//      Under them: the session-key manager's locks (a CDataCrypt made or
//      used: CSingletonObfuscationMgr::sm_instanceLock, then
//      CSingletonObfuscationMgr::m_instanceLock), the leaves of step 12 and
//      logging.
//   8. Locks held across a piece of work that sends, loads or starts
//      something, neither taken under the other:
//      - the certificate-enrollment lock, SCEPIfc::m_lock, held for a turn:
//        the enrollment's fields. Calls into the client that a turn queues
//        (notices, the prompt screen, disconnect) run after it is given
//        back. Under it: the API core's mode lock, the preference
//        manager's locks (step 10), the certificate helper's lock, the
//        certificate store, and the agent link's send (the IPC link's
//        lock);
//      - the scripting manager's instance lock,
//        CScriptingMgr::sm_instanceLock (the manager is made and freed
//        under it), then its member lock, CScriptingMgr::m_lock (the script
//        states, scripts launched and reaped under it). Under them: the
//        preference reader's lock, CScriptingMgr::sm_readerLock, a leaf,
//        and the reader it hands out (the preference manager's locks, step
//        10), a script thread's start, process start and wait, and logging.
//   9. The agent link's single-sign-on decode lock, AgentIfc::m_ssoDecodeLock:
//      the waiting decode's number, its request id and the decoded token.
//      decodeSSOToken builds its request before it takes the lock; under
//      it only the request's frame is made and queued (the session-key
//      manager's locks, as in step 7, and the IPC link's lock), the decode
//      event is reset or set, and logging. The IPC thread records the
//      written request's id after it let go of the IPC link's lock.
//  10. Locks over a send or a load, none of which takes a lock of steps 1
//      to 9 under it, nor one of the other bullet:
//      - the agent link's instance lock, AgentIfc::m_instanceLock: its link
//        flags; sendPreTunnelNotification holds it across the notice, so
//        under it: the API core's mode lock (the tunnel scope) and the IPC
//        link's lock (the queueing);
//      - the preference manager's lock, PreferenceMgr::m_lock, then a
//        preference file's lock, UserPreferences::m_lock: the profiles and
//        the files' values, loaded, read and saved under them (file and XML
//        work, the local policy's and storage path's instance locks), and
//        the owner's override callbacks, which take only the preference
//        manager's lock again and the management tunnel's map lock. The
//        manager's instance lock, PreferenceMgr::sm_instanceLock, is a
//        leaf: the instance is made and loaded outside it.
//  11. The headend selection's locks, on its own threads and the timer's:
//      the timer record's lock, CHeadendSelection::TimerRecord::lock (held
//      while the timer's callback finishes the run), then the finish lock,
//      CHeadendSelection::m_finishLock (finishAHS, which reads the results
//      and starts the results thread), then the results lock,
//      CHeadendSelection::m_resultsLock. Under them: logging and the
//      results thread's start only. The selection cache and the profiles
//      are read outside them, and the results thread writes a fresh result
//      into the cache (the preference locks of step 10) and delivers it to
//      the owner with none of them held.
//  12. Leaves, held for a few statements with no lock of this list taken
//      under them:
//      - the API core's network-state, mode, selection, standalone and
//        enrollment locks: ClientIfcBase::m_pNetworkStateLock,
//        ClientIfcBase::m_pModeLock, ClientIfcBase::m_pSelectionLock,
//        ClientIfcBase::m_pStandaloneLock, ClientIfcBase::m_pEnrollmentLock;
//      - the connection manager's thread-start, event and posture-library
//        locks: ConnectMgr::m_threadStartLock, ConnectMgr::m_eventLock,
//        ConnectMgr::m_rvdApiLock; and its user-authentication lock,
//        ConnectMgr::m_userAuthLock: the agent's kept request, its IKE
//        connection info and its signing request, copied or swapped; the
//        signing, the answer and the password prompt run outside; and its
//        test hook's lock, ConnectMgr::m_testHookLock, held to copy the
//        hook (which runs outside it);
//      - the connection record lock, ConnectIfcData::sm_ConnectIfcDataLock;
//      - the agent link's state lock, AgentIfc::m_stateLock (its states),
//        and its proxy lock, AgentIfc::m_proxyLock, under which proxy
//        settings only have their fields copied (their copies, with a
//        CDataCrypt each, are made and encrypted outside) and nothing is
//        logged;
//      - the IPC link's lock, ApiIpc::m_lock (the send queue, its event and
//        logging), its pending proxy request's lock,
//        ApiIpc::m_proxyRequestLock, and its pending host-selection
//        request's lock, ApiIpc::m_hostSelectionLock (the reply is built
//        and queued after it is given back);
//      - a thread handle's lock, ApiThread::m_lock (across pthread_create);
//      - the agent-end watch's lock, AgentEndWatch::m_lock: the watch's
//        report and the start of its thread run after it is given back;
//      - the gateway connection's door lock, ConnectionDoor::m_lock: who is
//        inside, taken in each of the door's steps (a road's wait for the
//        road inside lets it go);
//      - the statistics lock, VPNStatsBase::sm_statsLock (the statistics
//        are read from the agent's message and their texts translated
//        under it);
//      - the preference manager's instance lock, the selection cache's
//        instance lock, CSelectionCache::sm_instanceLock, a headend probe
//        thread's lock, CHeadendSelection::CSelectionThread::m_lock, the
//        certificate helper's lock, HelperLock()::lock, and the management
//        tunnel's map lock, MapLock()::lock;
//      - the event manager's shutdown lock, EventMgr::m_shutdownLock, then
//        its attach lock, EventMgr::m_attachLock.
//  Below every step: the common layer's and the platform layer's own locks,
//  which call nothing of the API: logging's (CAppLog::SinkGuard()::guard,
//  CASLLogger::sm_instanceLock), the message catalogue's
//  (MsgCatalog::sm_bigGettextLock), the execution contexts'
//  (CExecutionContext::sm_AcquisitionLock), the storage path's
//  (CStoragePath::sm_InstanceLock, prefixLock()::lock, OwnHome::lock), the
//  local policy's (XmlLocalQZPolMgr::sm_instanceLock), the IPC depot's and
//  transport's (CIpcDepot::sm_instanceLock,
//  CIpcTransport::sm_reqMsgIdGeneratorLock), a process wait's
//  (CProcessApi::m_waitLock), OpenSSL's (COpensslUtility::sm_OpenSSLLock),
//  the certificate stores' (CCollectiveCertStore::INSTANCE_INFO::lock,
//  CFileCertificate::sm_verificationLock, CMacCertUtils::sm_staticDataLock),
//  the token code's cancel (CRSASecurIDSDI::m_cancelLock), the signal
//  actions kept for tests (SignalActionsBefore::lock) and the platform's
//  (Keychain.cpp::s_stateLock, MachineIdentity.cpp::g_sourcesLock,
//  bindingLock()::lock, CFLiteMakeConstantString()::lock).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Api/EventInst.h"
#include "Api/VPNStats.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/ThreadAnnotations.h"

class ConnectPromptInfo;
class IEventMgrOwner;
class MsgWithArg;

class EventMgr {
public:
    // owner is not owned and outlives the manager.
    explicit EventMgr(IEventMgrOwner* owner);
    virtual ~EventMgr();

    EventMgr(const EventMgr&) = delete;
    EventMgr& operator=(const EventMgr&) = delete;

    void addMessage(const std::string& text, MessageType kind, bool sensitive);
    void addMessage(MsgWithArg& message, MessageType kind, bool sensitive);
    void setWMHint(WMHint hint, WMHintReason reason);
    // EVENTMGR_ERROR_SSO_LOGOUT_PENDING for Disconnected while a logout
    // prompt is queued or delivered; a repeat of the last state is dropped
    // unless force is set.
    long setState(VPNState state, VPNSubState subState, std::string text, bool force);
    // The agent's state now, read under the main lock (the agent link's
    // state lock, a leaf, is all it takes).
    using AgentWord = std::function<VPNState()>;
    // The agent's tunnel reported up when it already was (a refresh of the
    // network states, a new sub-state, the session information's reply),
    // judged against the agent's word read in the hold that queues it: a
    // report read before the agent said otherwise is stale and dropped.
    // While a disconnect the client asked for is under way it is held, the
    // latest replacing the one before, and told once the span ends by its
    // bound if the agent still says so; any state queued meanwhile is newer
    // news and drops it. Queued as a forced Connected otherwise; true when
    // queued now.
    bool setTunnelStillUp(VPNSubState subState, std::string text, const AgentWord& agentWord);
    // A disconnect the client asks for is about to be sent to the agent:
    // from now it is under way until a state other than Disconnecting is
    // queued (the agent's news: its Disconnected, or a state it moved to)
    // or boundMs pass, after which an agent that took the disconnect and
    // neither acted nor said so is heard again. Begun before the send, so a
    // report of the agent's that comes before the client's Disconnecting is
    // queued is held too. A new connect is taken only once the agent
    // reports its tunnel down, so that report has ended it.
    void disconnectStarting(uint32_t boundMs);
    // The disconnect was sent: the client's own Disconnecting and its notice
    // (none when null) are queued in one step, so no report of the agent's
    // lands between them, and both are told before anything added after
    // them, whichever thread adds it and whichever tells them. False, with
    // nothing queued, when the agent's Disconnected was told already. The
    // tunnel the client was told up, or on its way up (Connecting,
    // Reconnecting), is held from here as the agent's word, as a report of
    // it would be.
    bool ownDisconnecting(std::string text, MsgWithArg* notice);
    // The disconnect could not be sent, or the agent's tunnel was down: the
    // span ends, and the report it held is told if the agent still says so.
    void disconnectNotSent(const AgentWord& agentWord);
    // A disconnect under way whose bound has passed ends here, and the
    // report it held is told if the agent still says so. Called on the IPC
    // thread at each turn of its loop, whose wait has an end of its own, so
    // the bound is kept while the agent is quiet.
    void checkDisconnectBound(const AgentWord& agentWord);
    // Queues the last committed state again, unconditionally.
    void notifyState();
    long setConnectPromptInfo(ConnectPromptInfo& prompt);
    // Null withdraws a pending delivery.
    void setStats(VPNStats* stats);
    void setServiceReady();
    void setActiveHost(const std::string& host);
    void setBanner(const std::string& text);
    void setPreConnectReminder(const std::string& text);
    void setCertBlocked(const std::string& text);
    void setCertWarning(const std::string& text, const std::list<std::string>& reasons, bool importAllowed);
    // An empty text is never delivered.
    void setExitNotice(const std::string& text, int code);

    // Runs on the client's thread; holds the main lock across every callback,
    // except while a callback waits inside a MainRelease. With locking off
    // it runs on whichever thread added an item, and the lock is held only
    // while an item is taken off, never across a callback; while another
    // thread tells the client's own Disconnecting or its notice, it leaves
    // what is queued to that thread, which delivers it once told.
    void ProcessEvents();

    VPNState getState();
    // The screen the calling thread answers (null when none), shared with
    // the manager: a delivery on another thread or the clearing below may
    // drop the manager's share while the caller still reads its copy. Inside
    // a UserPromptCB it is the screen that callback was handed, until it is
    // submitted: in non-event mode another thread may deliver a newer screen
    // meanwhile, which stays for its own answer. Elsewhere it is the screen
    // last handed to UserPromptCB.
    std::shared_ptr<ConnectPromptInfo> getPendingConnectPromptInfo();
    // Drops the manager's shares of the screen the calling thread answers;
    // a UserPromptCB still running keeps its own copy.
    void clearPendingConnectPromptInfo();
    // Drops the manager's shares of this screen only, wherever it is held:
    // a newer screen delivered since it was taken stays delivered.
    void clearPendingConnectPromptInfo(const std::shared_ptr<ConnectPromptInfo>& submitted);
    // Drops the screen stamped with request requestNumber (never 0, no
    // request's), queued or delivered: its request ended as it was shown.
    // A screen of another request stays; a UserPromptCB still running
    // keeps its own copy, which then has nothing to submit.
    void withdrawConnectPromptOfRequest(uint64_t requestNumber);

    void setShutdown();
    void setAttached();
    void unSetAttached();
    bool isShutdown();
    bool isAttached();
    bool isEventAvailable();

    // Steps 1-2 and 4-5 of the add frame, for a caller that adds by hand.
    void activateLock(bool notify) ACQUIRE(m_mainLock);
    void deactivateLock(bool notify) RELEASE(m_mainLock);
    // The item stays owned by the manager until the next call; the caller
    // gets a copy (null for an empty queue), taken under the main lock, since
    // another thread may replace the item as soon as the lock is released.
    std::unique_ptr<EventInst> getNextEventInstance(std::list<std::unique_ptr<EventInst>>& queue);
    // Each reads its queue under the main lock: a producer may be adding.
    bool isExitNoticeAvailable();
    bool isWMHintAvailable();
    bool isStateAvailable();
    bool isMessageAvailable();

    // Test seam: the points where a test's one hook runs, so that it can
    // put another thread's add between two of the manager's steps. Each
    // runs where the callback after it does: with the main lock given back
    // when locking is off, with it held when locking is on (a hook that
    // waits there for another thread's add gives it back in a MainRelease).
    enum class TestPoint
    {
        // The client's own Disconnecting, taken off for telling, before its
        // StateCB.
        OwnDisconnectingTaken,
        // The notice queued with it, taken off for telling, before its
        // NoticeCB.
        OwnNoticeTaken,
    };
    using TestHook = std::function<void(TestPoint)>;

    // Cleared by the API core in non-event mode, where items are handled on
    // the producing thread and the main lock is held only while the data is
    // touched, never across a callback or EventAvailable.
    void setLockingEnabled(bool enabled) { m_locking = enabled; }

    // Holds the main lock for a scope, when locking is on; takes nothing
    // when it is off. It guards no data of the caller's: it only keeps the
    // order of the locks. The main lock comes before any lock of the API
    // core's: a client's callback runs inside ProcessEvents with it held
    // and takes the core's locks from there, so a core operation that holds
    // one of them and adds an item takes the main lock first.
    class MainHold {
    public:
        explicit MainHold(EventMgr& mgr);
        ~MainHold();
        MainHold(const MainHold&) = delete;
        MainHold& operator=(const MainHold&) = delete;

    private:
        EventMgr& m_mgr;
        bool m_taken;
    };

    // Holds back, for its scope, the EventAvailable call of the adds the
    // calling thread makes: the owner is told when the thread's last hold
    // ends, with the main lock held when locking is on. In non-event mode
    // that call delivers the items on the calling thread, so a core
    // operation that holds a lock of its own (the prompt lock) while it adds
    // runs no client callback under it. Other threads' adds are not held
    // back: in non-event mode a question's callback must have run when its
    // add returns.
    class DeliveryHold {
    public:
        explicit DeliveryHold(EventMgr& mgr);
        ~DeliveryHold();
        DeliveryHold(const DeliveryHold&) = delete;
        DeliveryHold& operator=(const DeliveryHold&) = delete;

    private:
        EventMgr& m_mgr;
    };

    // Gives back, for one wait of the calling thread on another thread's
    // answer, every hold that thread has on the main lock (ProcessEvents'
    // own among them when a callback waits), and takes them back afterwards.
    // The IPC thread that brings the answer may first have to add an item,
    // which would otherwise wait for the waiting thread. The caller holds no
    // lock of the API core's across it: the main lock comes first. Producers
    // may add meanwhile; ProcessEvents delivers their items after the
    // callback returns.
    class MainRelease {
    public:
        explicit MainRelease(EventMgr& mgr);
        ~MainRelease();
        MainRelease(const MainRelease&) = delete;
        MainRelease& operator=(const MainRelease&) = delete;

    private:
        EventMgr& m_mgr;
        unsigned long m_holds;
    };

private:
    // Tests set the hook through EventMgrTestAccess; nullptr takes it away.
    friend struct EventMgrTestAccess;
    void setTestHook(TestHook hook);

    // A UserPromptCB running: its thread and the screen it was handed, null
    // once that screen is submitted.
    struct PromptInCallback {
        std::thread::id thread;
        std::shared_ptr<ConnectPromptInfo> screen;
    };

    // Frame steps 1-2 on construction and 4-5 on destruction, so that every
    // return path of an add operation tells the owner and unlocks.
    class SCOPED_CAPABILITY AddFrame {
    public:
        explicit AddFrame(EventMgr& mgr) ACQUIRE(mgr.m_mainLock);
        ~AddFrame() RELEASE();
        AddFrame(const AddFrame&) = delete;
        AddFrame& operator=(const AddFrame&) = delete;

    private:
        EventMgr& m_mgr;
    };

    // Holds the main lock for a scope, in either mode: the data's guard.
    class SCOPED_CAPABILITY DataHold {
    public:
        explicit DataHold(EventMgr& mgr) ACQUIRE(mgr.m_mainLock);
        ~DataHold() RELEASE();
        DataHold(const DataHold&) = delete;
        DataHold& operator=(const DataHold&) = delete;

    private:
        EventMgr& m_mgr;
    };

    // The main lock is taken in either mode: with locking off it is still
    // the guard of the data, which a second producer (the IPC thread beside
    // the client's) reaches at the same time; what changes is only that it
    // is given back around each call out of the manager.
    void beginAdd() ACQUIRE(m_mainLock);
    void endAdd() RELEASE(m_mainLock);
    void lockMain() ACQUIRE(m_mainLock);
    void unlockMain() RELEASE(m_mainLock);
    // Frame step 4: tells the owner when an item is owed and no delivery
    // hold is in force. Returns with the lock held.
    void notifyOwedLocked() REQUIRES(m_mainLock);
    // Calls out of the manager (a callback, EventAvailable, an owner's
    // query): with the main lock held when locking is on, released around
    // the call when it is off.
    template <class Call>
    void callOut(const Call& call) REQUIRES(m_mainLock);
    // MainHold's: the lock only while locking is on, outside the analysis,
    // which cannot follow a hold that depends on the flag.
    bool holdForOrder();
    void releaseForOrder(bool taken);
    bool pendingLocked() const REQUIRES(m_mainLock);
    // Whether item, being taken off its queue, is one of the client's own
    // Disconnecting and its notice.
    bool takingOwnLocked(const EventInst* item) REQUIRES(m_mainLock);
    // The calling thread has told one of them.
    void ownToldLocked() REQUIRES(m_mainLock);
    // Whether another thread is telling one of them now.
    bool anotherTellsOwnLocked() const REQUIRES(m_mainLock);
    // The hook as set now, copied under the main lock to run outside it.
    TestHook testHookLocked() const REQUIRES(m_mainLock);
    // The state is the last one and queued for the client.
    void commitStateLocked(VPNState state, VPNSubState subState, std::string text) REQUIRES(m_mainLock);
    // Ends a disconnect's span, dropping what it held.
    void endDisconnectSpanLocked() REQUIRES(m_mainLock);
    // Ends a disconnect's span and tells the report it held if the agent
    // still says so.
    void endDisconnectSpanTellingHeldLocked(const AgentWord& agentWord) REQUIRES(m_mainLock);
    void deliverOneLocked() REQUIRES(m_mainLock);
    void deliverPromptLocked() REQUIRES(m_mainLock);
    // The calling thread's innermost UserPromptCB entry; rend outside one.
    std::vector<PromptInCallback>::reverse_iterator innermostCallbackLocked() REQUIRES(m_mainLock);
    // The calling thread's innermost UserPromptCB's screen, or outside one
    // the delivered screen.
    std::shared_ptr<ConnectPromptInfo> screenToAnswerLocked() REQUIRES(m_mainLock);
    void releaseScreenLocked(const std::shared_ptr<ConnectPromptInfo>& submitted) REQUIRES(m_mainLock);
    static bool isLogoutPrompt(const ConnectPromptInfo* prompt);

    IEventMgrOwner* m_owner;
    // Order: main, then shutdown, then attach. The main lock guards the
    // queues, the stored items and every pending flag; it is held across
    // each callback of ProcessEvents and the EventAvailable call of an add.
    // Declared before the data they guard, so they outlive it.
    CManualLock m_mainLock;
    CManualLock m_shutdownLock;
    CManualLock m_attachLock;
    std::list<std::unique_ptr<EventInst>> m_noticeQueue GUARDED_BY(m_mainLock);
    std::list<std::unique_ptr<EventInst>> m_hintQueue GUARDED_BY(m_mainLock);
    std::list<std::unique_ptr<EventInst>> m_stateQueue GUARDED_BY(m_mainLock);
    std::unique_ptr<EventInst> m_current GUARDED_BY(m_mainLock);
    std::string m_exitNoticeText GUARDED_BY(m_mainLock);
    int m_exitCode GUARDED_BY(m_mainLock);
    // Shared with the UserPromptCB that shows it, so that a submission
    // inside the callback cannot free what the client still reads.
    std::shared_ptr<ConnectPromptInfo> m_deliveredPrompt GUARDED_BY(m_mainLock);
    // One entry for each UserPromptCB running, innermost last: a submission
    // inside the callback answers that screen, not a newer one another
    // thread delivered.
    std::vector<PromptInCallback> m_promptsInCallback GUARDED_BY(m_mainLock);
    std::unique_ptr<ConnectPromptInfo> m_queuedPrompt GUARDED_BY(m_mainLock);
    bool m_promptQueued GUARDED_BY(m_mainLock);
    bool m_holdStates GUARDED_BY(m_mainLock);
    VPNStats m_stats GUARDED_BY(m_mainLock);
    bool m_statsPending GUARDED_BY(m_mainLock);
    bool m_serviceReadyPending GUARDED_BY(m_mainLock);
    std::string m_activeHost GUARDED_BY(m_mainLock);
    bool m_activeHostPending GUARDED_BY(m_mainLock);
    std::string m_banner GUARDED_BY(m_mainLock);
    bool m_bannerPending GUARDED_BY(m_mainLock);
    std::string m_preConnectReminder GUARDED_BY(m_mainLock);
    bool m_preConnectReminderPending GUARDED_BY(m_mainLock);
    bool m_notifyOwed GUARDED_BY(m_mainLock);
    // One entry for each DeliveryHold in force, naming its thread.
    std::vector<std::thread::id> m_deliveryHolders GUARDED_BY(m_mainLock);
    bool m_shutdown GUARDED_BY(m_shutdownLock);
    bool m_attached GUARDED_BY(m_attachLock);
    VPNState m_lastState GUARDED_BY(m_mainLock);
    VPNSubState m_lastSubState GUARDED_BY(m_mainLock);
    std::string m_lastStateText GUARDED_BY(m_mainLock);
    // Until when a disconnect the client asked for holds back the agent's
    // tunnel reported up again (see disconnectStarting); the epoch when none
    // does. Under the main lock, so that a report is judged in the hold
    // that queues it, ordered with the client's Disconnecting: the
    // disconnecting thread sets it, the IPC and connect threads report.
    std::chrono::steady_clock::time_point m_disconnectAskedUntil GUARDED_BY(m_mainLock);
    // The agent's word inside that span: its tunnel still up, reported
    // there, or the state the client was told before its own Disconnecting
    // (Connected, Connecting or Reconnecting). Told when the span ends by
    // its bound while the agent still says so, dropped by any state queued
    // first. Under the main lock with the span it belongs to.
    struct HeldWord {
        VPNState state;
        VPNSubState subState;
        std::string text;
    };
    std::optional<HeldWord> m_heldWord GUARDED_BY(m_mainLock);
    // The client's own Disconnecting and its notice still queued, which
    // are told before any item added after them, whichever thread adds it:
    // not owned (their queues own them), each dropped as it is taken off.
    // Under the main lock with the queues they are in.
    std::vector<const EventInst*> m_ownQueued GUARDED_BY(m_mainLock);
    // One entry for each of them taken off and being told, naming the
    // thread that tells it, the main lock given back for the callback in
    // non-event mode: until none is left no other thread delivers, since an
    // item added meanwhile, told on its adding thread there and then, would
    // race the teller's callback to the client; the teller delivers it once
    // told. Under the main lock, read by every delivery.
    std::vector<std::thread::id> m_ownTellers GUARDED_BY(m_mainLock);
    // Test seam (see TestPoint): set by a test's thread, copied by the
    // delivering one, under the main lock.
    TestHook m_testHook GUARDED_BY(m_mainLock);
    // Atomic: cleared on the client's thread during attach while the IPC
    // thread may already be adding, and read by every producer.
    std::atomic<bool> m_locking;
    std::string m_certText GUARDED_BY(m_mainLock);
    std::list<std::string> m_certReasons GUARDED_BY(m_mainLock);
    bool m_certBlockedPending GUARDED_BY(m_mainLock);
    bool m_certWarningPending GUARDED_BY(m_mainLock);
    bool m_importAllowed GUARDED_BY(m_mainLock);
};
