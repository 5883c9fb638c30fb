#pragma once
// The mailbox between the threads that produce client callbacks (IPC,
// connect, headend selection, the client itself) and the client. Adding an
// item tells the owner once, through EventAvailable, that work waits;
// ProcessEvents delivers everything in a fixed order on the caller's thread.

#include <list>
#include <string>

#include "Api/EventInst.h"
#include "Api/VPNStats.h"
#include "Common/Utility/ManualLock.h"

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

    // Runs on the client's thread; holds the main lock across every callback.
    void ProcessEvents();

    VPNState getState();
    // The prompt last handed to UserPromptCB; the manager keeps ownership.
    ConnectPromptInfo* getPendingConnectPromptInfo() { return m_deliveredPrompt; }
    void clearPendingConnectPromptInfo();

    void setShutdown();
    void setAttached();
    void unSetAttached();
    bool isShutdown();
    bool isAttached();
    bool isEventAvailable();

    // Steps 1-2 and 4-5 of the add frame, for a caller that adds by hand.
    void activateLock(bool notify);
    void deactivateLock(bool notify);
    EventInst*& getNextEventInstance(std::list<EventInst*>& queue);
    bool isExitNoticeAvailable() const { return !m_exitNoticeText.empty(); }
    bool isWMHintAvailable() const { return !m_hintQueue.empty(); }
    bool isStateAvailable() const { return !m_stateQueue.empty(); }
    bool isMessageAvailable() const { return !m_noticeQueue.empty(); }

    // Cleared by the API core in non-event mode, where items are handled on
    // the producing thread and the main lock is not used.
    void setLockingEnabled(bool enabled) { m_locking = enabled; }

private:
    // Holds the main lock for a scope, when locking is on.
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
    // Frame steps 1-2 on construction and 4-5 on destruction, so that every
    // return path of an add operation tells the owner and unlocks.
    class AddFrame {
    public:
        explicit AddFrame(EventMgr& mgr);
        ~AddFrame();
        AddFrame(const AddFrame&) = delete;
        AddFrame& operator=(const AddFrame&) = delete;

    private:
        EventMgr& m_mgr;
        bool m_taken;
    };

    // Both return whether the lock was taken, for the matching release: the
    // locking flag may change between the two.
    bool beginAdd();
    void endAdd(bool taken);
    bool lockMain();
    void unlockMain(bool taken);
    bool pendingLocked() const;
    void deliverOneLocked();
    static bool isLogoutPrompt(const ConnectPromptInfo* prompt);

    IEventMgrOwner* m_owner;
    std::list<EventInst*> m_noticeQueue;  // owned
    std::list<EventInst*> m_hintQueue;  // owned
    std::list<EventInst*> m_stateQueue;  // owned
    EventInst* m_current;  // owned
    std::string m_exitNoticeText;
    int m_exitCode;
    ConnectPromptInfo* m_deliveredPrompt;  // owned
    ConnectPromptInfo* m_queuedPrompt;  // owned
    bool m_promptQueued;
    bool m_holdStates;
    VPNStats m_stats;
    bool m_statsPending;
    bool m_serviceReadyPending;
    std::string m_activeHost;
    bool m_activeHostPending;
    std::string m_banner;
    bool m_bannerPending;
    std::string m_preConnectReminder;
    bool m_preConnectReminderPending;
    bool m_notifyOwed;
    // Order: main, then shutdown, then attach. The main lock guards the
    // queues, the stored items and every pending flag; it is held across
    // each callback of ProcessEvents and the EventAvailable call of an add.
    CManualLock m_mainLock;
    CManualLock m_shutdownLock;
    CManualLock m_attachLock;
    bool m_shutdown;
    bool m_attached;
    VPNState m_lastState;
    VPNSubState m_lastSubState;
    std::string m_lastStateText;
    bool m_locking;
    std::string m_certText;
    std::list<std::string> m_certReasons;
    bool m_certBlockedPending;
    bool m_certWarningPending;
    bool m_importAllowed;
};
