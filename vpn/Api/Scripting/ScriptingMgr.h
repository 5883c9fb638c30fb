#pragma once
// Runs the administrator's scripts at four moments of a session: OnConnect
// when the tunnel comes up, OnDisconnect when it goes down, and on entering
// and leaving captive-portal remediation. The IPC thread reports state and
// network changes and the session information; the connection manager
// reports that the connection's preferences are loaded. A due OnConnect or
// OnDisconnect waits until both have arrived, then runs on its own
// CScriptThread from the script folder (the install root's "script").
//
// A process-wide, acquisition-counted singleton created by the API's attach.
// Every public operation holds the member lock for its whole length; the
// private steps it calls run under it.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Api/PreferenceIds.h"
#include "Common/TLV/StateTlv.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/ScopedFd.h"
#include "Common/Utility/ThreadAnnotations.h"

class CCEvent;
class CScriptThread;

class CScriptingMgr {
public:
    enum ScriptEvent : uint32_t
    {
        SCRIPT_EVENT_NONE = 0,
        SCRIPT_EVENT_ON_CONNECT = 1,
        SCRIPT_EVENT_ON_DISCONNECT = 2,
        SCRIPT_EVENT_ENTER_CP_REMEDIATION = 3,
        SCRIPT_EVENT_EXIT_CP_REMEDIATION = 4
    };

    // The session state the API holds before the agent's first state report.
    static const uint32_t STATE_UNKNOWN = 9;

    // Reads a preference's effective value: 0 and the value, or the failing
    // code. The API core installs a reader the preference manager answers
    // (PreferenceSeams.cpp) for these two reads (EnableScripting,
    // TerminateScriptOnNextEvent). With no reader installed the manager
    // behaves as it does without a preference manager: nothing runs.
    using PreferenceReader = std::function<long(PreferenceId, std::string&)>;
    static void SetPreferenceReader(const PreferenceReader& reader) EXCLUDES(sm_readerLock);

    static long createSingletonInstance(CScriptingMgr*& instance, bool beforeLogon) EXCLUDES(sm_instanceLock);
    static CScriptingMgr* acquireInstance() EXCLUDES(sm_instanceLock);
    static void releaseInstance(CScriptingMgr* instance) EXCLUDES(sm_instanceLock);

    // IPC thread: the session state changed.
    void TunnelStateChange(uint32_t previousState, uint32_t newState) EXCLUDES(m_lock);
    // IPC thread: the network environment or the remediation permission changed.
    void NetworkStateChange(uint32_t environment, bool remediationAllowed) EXCLUDES(m_lock);
    // IPC thread: the session information arrived (invoking program code == "vg").
    void SetInvokedBySBL(bool invokedBySBL) EXCLUDES(m_lock);
    bool IsInvokedBySBL() EXCLUDES(m_lock);
    // Connect thread: the connection's preferences are loaded.
    void PreferencesReloaded() EXCLUDES(m_lock);
    void SetFullAgentConnection(bool full) EXCLUDES(m_lock);
    void SetSCEPAutoEnrollment(bool autoEnroll) EXCLUDES(m_lock);
    // File names the headend configured for this session. Only a bare file
    // name inside the script folder is ever run; it, like a script found by
    // its prefix, passes getScript's checks first.
    void SetOnConnectScriptName(const std::string& name) EXCLUDES(m_lock);
    void SetOnDisconnectScriptName(const std::string& name) EXCLUDES(m_lock);

    // The IPC thread runs this when the queued-event event is set.
    static void processQueuedEventCB(void* context, int data) EXCLUDES(sm_instanceLock);
    void processQueuedEvent() EXCLUDES(m_lock);

    virtual ~CScriptingMgr() EXCLUDES(m_lock);
    CScriptingMgr(const CScriptingMgr&) = delete;
    CScriptingMgr& operator=(const CScriptingMgr&) = delete;

private:
    struct ScriptCategoryState {
        ScriptEvent pendingEvent = SCRIPT_EVENT_NONE;
        std::unique_ptr<CScriptThread> pScriptThread;  // the category's last launch
        uint32_t requiredConditions = 0;  // launch-condition bits that must all be in
    };

    static const uint32_t LAUNCH_CONDITION_SESSION_INFO = 0x1;
    static const uint32_t LAUNCH_CONDITION_PREFERENCES = 0x2;

    CScriptingMgr(long& result, bool beforeLogon);

    long launchScript(ScriptCategoryState& category) REQUIRES(m_lock);
    bool isEnabled(ScriptEvent event) REQUIRES(m_lock);
    // Finds the script in the script folder, judging every folder, link and
    // the file on the way (a walk one component at a time, never a lookup
    // by path): a regular file owned by root or this user that nobody else
    // can write or put in its place (a parent open to all passes when it is
    // sticky, for the entry below it must be root's or this user's).
    // folderFd gets the judged script folder and script the judged file
    // (both opened); they are the folder the script starts in and the file
    // that runs.
    long getScript(ScriptEvent event, std::string& folder, std::string& fileName, ScopedFd& folderFd,
                   ScopedFd& script) REQUIRES(m_lock);
    static std::string getScriptDir();
    // Runs the reader outside the reader lock; the caller may hold the member lock.
    static long readPreference(PreferenceId id, const char* name, std::string& value) EXCLUDES(sm_readerLock);
    void reapAbandonedScripts() REQUIRES(m_lock);
    void setQueuedEvent() REQUIRES(m_lock);

    std::unique_ptr<CCEvent> m_pQueuedEvent GUARDED_BY(m_lock);  // on execution context 1's event list
    ScriptCategoryState m_tunnel GUARDED_BY(m_lock);
    ScriptCategoryState m_captivePortal GUARDED_BY(m_lock);
    uint32_t m_launchConditions GUARDED_BY(m_lock);
    // Set only in the constructor and read-only afterwards: needs no lock.
    bool m_bBeforeLogon;
    bool m_bFullAgentConnection GUARDED_BY(m_lock);
    bool m_bSCEPAutoEnrollment GUARDED_BY(m_lock);
    bool m_bInvokedBySBL GUARDED_BY(m_lock);
    bool m_bInRemediation GUARDED_BY(m_lock);
    std::string m_onConnectScriptName GUARDED_BY(m_lock);
    std::string m_onDisconnectScriptName GUARDED_BY(m_lock);
    // Scripts left running when their thread was released; collected at
    // later state reports.
    std::vector<pid_t> m_abandonedPids GUARDED_BY(m_lock);
    CManualLock m_lock;

    static CManualLock sm_instanceLock;
    static CScriptingMgr* sm_pInstance GUARDED_BY(sm_instanceLock);
    static uint32_t sm_uiAcquisitionCount GUARDED_BY(sm_instanceLock);
    // Its own lock: the reader is read under the member lock, which must not
    // be held while the instance lock is wanted.
    static CManualLock sm_readerLock;
    static PreferenceReader sm_preferenceReader GUARDED_BY(sm_readerLock);
};
