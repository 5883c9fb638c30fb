#pragma once
// The mailbox between the threads that produce client callbacks (IPC,
// connect, headend selection, the client itself) and the client. Adding an
// item tells the owner once, through EventAvailable, that work waits;
// ProcessEvents delivers everything in a fixed order on the caller's thread.

#include <list>
#include <memory>
#include <string>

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
    // except while a callback waits inside a MainRelease.
    void ProcessEvents();

    VPNState getState();
    // The prompt last handed to UserPromptCB; the manager keeps ownership.
    // It is replaced only inside ProcessEvents, on the client's thread.
    ConnectPromptInfo* getPendingConnectPromptInfo();
    void clearPendingConnectPromptInfo();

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

    // Cleared by the API core in non-event mode, where items are handled on
    // the producing thread and the main lock is not used.
    void setLockingEnabled(bool enabled) { m_locking = enabled; }

    // Holds the main lock for a scope, when locking is on. The main lock
    // comes before any lock of the API core's: a client's callback runs
    // inside ProcessEvents with it held and takes the core's locks from
    // there, so a core operation that holds one of them and adds an item
    // takes the main lock first.
    class SCOPED_CAPABILITY MainHold {
    public:
        explicit MainHold(EventMgr& mgr) ACQUIRE(mgr.m_mainLock);
        ~MainHold() RELEASE();
        MainHold(const MainHold&) = delete;
        MainHold& operator=(const MainHold&) = delete;

    private:
        EventMgr& m_mgr;
        bool m_taken;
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
        bool m_taken;
    };

    // Both return whether the lock was taken, for the matching release: the
    // locking flag may change between the two.
    bool beginAdd() ACQUIRE(m_mainLock);
    void endAdd(bool taken) RELEASE(m_mainLock);
    bool lockMain() ACQUIRE(m_mainLock);
    void unlockMain(bool taken) RELEASE(m_mainLock);
    bool pendingLocked() const REQUIRES(m_mainLock);
    void deliverOneLocked() REQUIRES(m_mainLock);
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
    std::unique_ptr<ConnectPromptInfo> m_deliveredPrompt GUARDED_BY(m_mainLock);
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
    bool m_shutdown GUARDED_BY(m_shutdownLock);
    bool m_attached GUARDED_BY(m_attachLock);
    VPNState m_lastState GUARDED_BY(m_mainLock);
    VPNSubState m_lastSubState GUARDED_BY(m_mainLock);
    std::string m_lastStateText GUARDED_BY(m_mainLock);
    bool m_locking;
    std::string m_certText GUARDED_BY(m_mainLock);
    std::list<std::string> m_certReasons GUARDED_BY(m_mainLock);
    bool m_certBlockedPending GUARDED_BY(m_mainLock);
    bool m_certWarningPending GUARDED_BY(m_mainLock);
    bool m_importAllowed GUARDED_BY(m_mainLock);
};
