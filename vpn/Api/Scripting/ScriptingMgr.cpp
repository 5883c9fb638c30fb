#include "Api/Scripting/ScriptingMgr.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Api/PreferenceBase.h"
#include "Api/Scripting/ScriptThread.h"
#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/ExecutionContext.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Utility/StringUtils.h"
#include "Platform/DescriptorPath.h"
#include "Platform/FileAcl.h"
#include "include/ResultCodes.h"

CScriptingMgr* CScriptingMgr::sm_pInstance = nullptr;
uint32_t CScriptingMgr::sm_uiAcquisitionCount = 0;
CManualLock CScriptingMgr::sm_instanceLock(500);
CManualLock CScriptingMgr::sm_readerLock(500);
CScriptingMgr::PreferenceReader CScriptingMgr::sm_preferenceReader;

namespace {

// A collected (or vanished) process is done with; a running one is kept.
bool waitOnProcess(pid_t pid)
{
    if (pid == 0) {
        return true;
    }
    int status = 0;
    pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited < 0) {
        APPLOG_RETURN_CODE_MSG('W', "waitpid", SCRIPTINGMGR_ERROR_UNEXPECTED, "%d: %s", static_cast<int>(pid),
                               strerror(errno));
        return true;
    }
    return waited == pid;
}

// Owned by someone other than root or this user: the owner may change its
// mode at will.
bool ownedByOthers(const struct stat& info) { return info.st_uid != 0 && info.st_uid != getuid(); }

// Whether someone other than root or this user could write what info
// describes: the mode's others, its group unless that is root's (a member
// could change a file between the check and the run), or an access ACL
// entry (aclResult and writers from reading it). With an access ACL the
// mode's group bits show the ACL's mask, and a named user or group may hold
// write beside the owner. An ACL that cannot be read is taken as one that
// lets others write.
bool othersMayWrite(const struct stat& info, int aclResult, const Platform::AclWriters& writers)
{
    if ((info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0) ||
        aclResult != 0) {
        return true;
    }
    for (uid_t user : writers.users) {
        if (user != 0 && user != getuid()) {
            return true;
        }
    }
    for (gid_t group : writers.groups) {
        if (group != 0) {
            return true;
        }
    }
    return (writers.owningGroup && info.st_gid != 0) || writers.others;
}

// Whether someone other than root or this user could change what the folder
// holds, so that another file runs in the script's place: its owner, or a
// writer through the mode or the access ACL. In a sticky folder only root,
// the folder's owner and an entry's owner may remove or rename the entry,
// and the entry on the way down is judged as the next folder or the script.
// holdsScript: the folder the script is looked up or lies in, where anyone
// who may add an entry can put the first one the prefix search meets.
bool folderLetsOthersChoose(const std::string& folder, bool holdsScript)
{
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || ownedByOthers(info)) {
        return true;
    }
    Platform::AclWriters writers;
    const int aclResult = Platform::ReadPathAclWriters(folder, writers);
    if (!othersMayWrite(info, aclResult, writers)) {
        return false;
    }
    // Sticky parents pass: others move only their own entries; in the script's folder they could add one.
    return holdsScript || (info.st_mode & S_ISVTX) == 0;
}

// folderLetsOthersChoose for the folder and every parent up to "/" (the
// parents of a relative path are left to its real path's walk).
bool pathLetsOthersChoose(std::string folder)
{
    bool holdsScript = true;
    while (!folder.empty()) {
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        if (folderLetsOthersChoose(folder, holdsScript)) {
            return true;
        }
        if (folder == "/") {
            break;
        }
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash == 0 ? 1 : slash);
        holdsScript = false;
    }
    return false;
}

}  // namespace

void CScriptingMgr::SetPreferenceReader(const PreferenceReader& reader)
{
    CManualLockGuard guard(sm_readerLock);
    sm_preferenceReader = reader;
}

long CScriptingMgr::createSingletonInstance(CScriptingMgr*& instance, bool beforeLogon)
{
    instance = nullptr;
    CManualLockGuard guard(sm_instanceLock);
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
        return SCRIPTINGMGR_ERROR_ALREADY_INITIALIZED;
    }
    long rc = 0;
    CScriptingMgr* created = new CScriptingMgr(rc, beforeLogon);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CScriptingMgr::CScriptingMgr", rc);
        delete created;
        return rc;
    }
    sm_pInstance = created;
    sm_uiAcquisitionCount = 1;
    instance = created;
    return 0;
}

CScriptingMgr* CScriptingMgr::acquireInstance()
{
    CManualLockGuard guard(sm_instanceLock);
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

void CScriptingMgr::releaseInstance(CScriptingMgr* instance)
{
    CManualLockGuard guard(sm_instanceLock);
    if (instance == nullptr || instance != sm_pInstance || sm_uiAcquisitionCount == 0) {
        return;
    }
    if (--sm_uiAcquisitionCount == 0) {
        sm_pInstance = nullptr;
        delete instance;
    }
}

CScriptingMgr::CScriptingMgr(long& result, bool beforeLogon)
    : m_launchConditions(0),
      m_bBeforeLogon(beforeLogon),
      m_bFullAgentConnection(false),
      m_bSCEPAutoEnrollment(false),
      m_bInvokedBySBL(false),
      m_bInRemediation(false),
      m_lock(500)
{
    result = 0;
    m_tunnel.requiredConditions = LAUNCH_CONDITION_SESSION_INFO | LAUNCH_CONDITION_PREFERENCES;
    m_captivePortal.requiredConditions = 0;

    CInstanceSmartPtr<CExecutionContext> context(
        CExecutionContext::acquireInstance(CExecutionContext::INSTANCE_ID_API_IPC));
    if (!context) {
        result = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<CExecutionContext>", result);
        return;
    }
    m_pQueuedEvent = std::make_unique<CCEvent>(result, &context->GetEventList(), CCEvent::EVENT_TYPE_PERMANENT,
                                               &CScriptingMgr::processQueuedEventCB, nullptr, 0, 0,
                                               CCEvent::EVENT_HANDLE_NONE, nullptr);
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::CCEvent", result);
    }
}

CScriptingMgr::~CScriptingMgr()
{
    CManualLockGuard guard(m_lock);
    m_pQueuedEvent.reset();
    // Each thread's destructor abandons its script and joins the thread.
    m_tunnel.pScriptThread.reset();
    m_captivePortal.pScriptThread.reset();
    m_tunnel.pendingEvent = SCRIPT_EVENT_NONE;
    m_captivePortal.pendingEvent = SCRIPT_EVENT_NONE;
}

void CScriptingMgr::reapAbandonedScripts()
{
    std::vector<pid_t> stillRunning;
    for (pid_t pid : m_abandonedPids) {
        if (!waitOnProcess(pid)) {
            stillRunning.push_back(pid);
        }
    }
    m_abandonedPids.swap(stillRunning);
}

void CScriptingMgr::TunnelStateChange(uint32_t previousState, uint32_t newState)
{
    CManualLockGuard guard(m_lock);
    reapAbandonedScripts();
    if (m_tunnel.pendingEvent != SCRIPT_EVENT_NONE && newState != STATE_AUTHENTICATING) {
        APPLOG_DEBUG('W', "Ignoring queued scripting event (%d) which was never processed.",
                     static_cast<int>(m_tunnel.pendingEvent));
    }
    if (newState == STATE_CONNECTED &&
        (previousState == STATE_CONNECTING || previousState == STATE_UNKNOWN)) {
        m_tunnel.pendingEvent = SCRIPT_EVENT_ON_CONNECT;
        launchScript(m_tunnel);
    } else if (newState == STATE_DISCONNECTED && previousState == STATE_DISCONNECTING) {
        m_tunnel.pendingEvent = SCRIPT_EVENT_ON_DISCONNECT;
        launchScript(m_tunnel);
    } else if (newState == STATE_AUTHENTICATING) {
        m_tunnel.pendingEvent = SCRIPT_EVENT_NONE;
    }
}

void CScriptingMgr::NetworkStateChange(uint32_t environment, bool remediationAllowed)
{
    CManualLockGuard guard(m_lock);
    reapAbandonedScripts();
    if (environment == NETENV_CAPTIVE_PORTAL && remediationAllowed) {
        if (m_bInRemediation) {
            return;
        }
        m_bInRemediation = true;
        if (m_captivePortal.pendingEvent != SCRIPT_EVENT_NONE) {
            APPLOG_DEBUG('W', "Ignoring queued scripting event %d for EnterCPRemediationScript.",
                         static_cast<int>(m_captivePortal.pendingEvent));
        }
        m_captivePortal.pendingEvent = SCRIPT_EVENT_ENTER_CP_REMEDIATION;
        launchScript(m_captivePortal);
        return;
    }
    if (!m_bInRemediation) {
        return;
    }
    m_bInRemediation = false;
    if (m_captivePortal.pendingEvent != SCRIPT_EVENT_NONE) {
        APPLOG_DEBUG('W', "Ignoring queued scripting event %d for ExitCPRemediationScript.",
                     static_cast<int>(m_captivePortal.pendingEvent));
    }
    m_captivePortal.pendingEvent = SCRIPT_EVENT_EXIT_CP_REMEDIATION;
    launchScript(m_captivePortal);
}

void CScriptingMgr::setQueuedEvent()
{
    if (m_pQueuedEvent == nullptr) {
        return;
    }
    long rc = m_pQueuedEvent->SetEvent(true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CCEvent::SetEvent", rc);
    }
}

void CScriptingMgr::SetInvokedBySBL(bool invokedBySBL)
{
    CManualLockGuard guard(m_lock);
    m_bInvokedBySBL = invokedBySBL;
    m_launchConditions |= LAUNCH_CONDITION_SESSION_INFO;
    setQueuedEvent();
}

bool CScriptingMgr::IsInvokedBySBL()
{
    CManualLockGuard guard(m_lock);
    return m_bInvokedBySBL;
}

void CScriptingMgr::PreferencesReloaded()
{
    CManualLockGuard guard(m_lock);
    m_launchConditions |= LAUNCH_CONDITION_PREFERENCES;
    setQueuedEvent();
}

void CScriptingMgr::SetFullAgentConnection(bool full)
{
    CManualLockGuard guard(m_lock);
    m_bFullAgentConnection = full;
}

void CScriptingMgr::SetSCEPAutoEnrollment(bool autoEnroll)
{
    CManualLockGuard guard(m_lock);
    m_bSCEPAutoEnrollment = autoEnroll;
}

void CScriptingMgr::SetOnConnectScriptName(const std::string& name)
{
    CManualLockGuard guard(m_lock);
    m_onConnectScriptName = name;
}

void CScriptingMgr::SetOnDisconnectScriptName(const std::string& name)
{
    CManualLockGuard guard(m_lock);
    m_onDisconnectScriptName = name;
}

void CScriptingMgr::processQueuedEventCB(void* /*context*/, int /*data*/)
{
    // The instance lock is dropped before the member lock is taken.
    CScriptingMgr* instance = acquireInstance();
    if (instance == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        return;
    }
    instance->processQueuedEvent();
    releaseInstance(instance);
}

void CScriptingMgr::processQueuedEvent()
{
    CManualLockGuard guard(m_lock);
    launchScript(m_tunnel);
    launchScript(m_captivePortal);
}

long CScriptingMgr::readPreference(PreferenceId id, const char* name, std::string& value)
{
    PreferenceReader reader;
    {
        CManualLockGuard guard(sm_readerLock);
        reader = sm_preferenceReader;
    }
    if (!reader) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    long rc = reader(id, value);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreference", rc, "%s", name);
    }
    return rc;
}

bool CScriptingMgr::isEnabled(ScriptEvent /*event*/)
{
    std::string value;
    if (readPreference(EnableScripting, "EnableScripting", value) != 0) {
        return false;
    }
    return value == PreferenceBase::PreferenceEnabled && m_bFullAgentConnection && !m_bBeforeLogon &&
           !m_bSCEPAutoEnrollment;
}

long CScriptingMgr::launchScript(ScriptCategoryState& category)
{
    ScriptEvent event = category.pendingEvent;
    if (event == SCRIPT_EVENT_NONE) {
        return 0;
    }
    if ((m_launchConditions & category.requiredConditions) != category.requiredConditions) {
        return SCRIPTINGMGR_ERROR_INSUFFICIENT_SCRIPT_DATA;
    }

    long rc = 0;
    do {
        if (!isEnabled(event)) {
            rc = SCRIPTINGMGR_ERROR_SCRIPT_IS_NOT_ENABLED;
            break;
        }
        if (category.pScriptThread != nullptr) {
            int abandonedPid = 0;
            category.pScriptThread->Release(abandonedPid, false);
            category.pScriptThread.reset();
            if (abandonedPid != 0) {
                m_abandonedPids.push_back(abandonedPid);
            }
        }
        std::string folder;
        std::string fileName;
        ScopedFd script;
        rc = getScript(event, folder, fileName, script);
        if (rc != 0) {
            break;
        }
        std::string terminate;
        rc = readPreference(TerminateScriptOnNextEvent, "TerminateScriptOnNextEvent", terminate);
        if (rc != 0) {
            break;
        }
        long threadResult = 0;
        category.pScriptThread = std::make_unique<CScriptThread>(
            threadResult, folder, fileName, script.Release(), terminate == PreferenceBase::PreferenceEnabled);
        if (threadResult != 0) {
            APPLOG_RETURN_CODE('E', "CScriptThread::CScriptThread", threadResult);
            rc = threadResult;
        } else {
            rc = category.pScriptThread->Start();
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "CScriptThread::Start", rc);
            }
        }
        if (rc != 0) {
            category.pScriptThread.reset();
        }
    } while (false);

    // After every OnDisconnect the next OnConnect waits for fresh session
    // information and preferences.
    if (event == SCRIPT_EVENT_ON_DISCONNECT) {
        m_launchConditions &= ~category.requiredConditions;
        m_onConnectScriptName.clear();
        m_onDisconnectScriptName.clear();
    }
    category.pendingEvent = SCRIPT_EVENT_NONE;
    return rc;
}

std::string CScriptingMgr::getScriptDir()
{
    CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (!storagePath) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    return storagePath->GetMainPath() + "script";
}

bool CScriptingMgr::openScript(const std::string& folder, const std::string& name, const std::string& which,
                               ScopedFd& script)
{
    const std::string path = folder + "/" + name;
    // Non-blocking: a FIFO planted under the name cannot stall the IPC thread.
    ScopedFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info;
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0) {
        APPLOG_DEBUG('W', "Unable to find %s script %s", which.c_str(), path.c_str());
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        APPLOG_DEBUG('W', "Refusing %s script %s: not a regular file.", which.c_str(), path.c_str());
        return false;
    }
    // Where the opened file lies, every link followed.
    char realFolder[PATH_MAX];
    std::string opened;
    if (realpath(folder.c_str(), realFolder) == nullptr ||
        Platform::ReadDescriptorPath(file.Get(), opened) != 0) {
        APPLOG_DEBUG('W', "Unable to find %s script %s", which.c_str(), path.c_str());
        return false;
    }
    const std::string inside = std::string(realFolder) + "/";
    if (opened.compare(0, inside.size(), inside) != 0) {
        APPLOG_DEBUG('W', "Refusing %s script %s: it resolves outside the script folder.", which.c_str(),
                     path.c_str());
        return false;
    }
    // A file that someone other than root or this user could have written is
    // not run with this user's rights; nor is one in a folder where they
    // could have removed or renamed the script so that another one runs:
    // the folder it was looked up in and the one it lies in, with their
    // parents up to "/".
    Platform::AclWriters writers;
    const int aclResult = Platform::ReadFileAclWriters(file.Get(), writers);
    const std::string lies = opened.substr(0, opened.rfind('/'));
    if (ownedByOthers(info) || othersMayWrite(info, aclResult, writers) || pathLetsOthersChoose(folder) ||
        pathLetsOthersChoose(lies.empty() ? "/" : lies)) {
        APPLOG_DEBUG('W', "Refusing %s script %s: wrong owner or writable by others.", which.c_str(),
                     path.c_str());
        return false;
    }
    script.Reset(file.Release());
    return true;
}

long CScriptingMgr::getScript(ScriptEvent event, std::string& folder, std::string& fileName, ScopedFd& script)
{
    fileName.clear();
    script.Reset(-1);
    folder = getScriptDir();
    long rc = SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;

    const std::string* configured = nullptr;
    const char* which = nullptr;
    if (event == SCRIPT_EVENT_ON_CONNECT && !m_onConnectScriptName.empty()) {
        configured = &m_onConnectScriptName;
        which = "OnConnect";
    } else if (event == SCRIPT_EVENT_ON_DISCONNECT && !m_onDisconnectScriptName.empty()) {
        configured = &m_onDisconnectScriptName;
        which = "OnDisconnect";
    }
    if (configured != nullptr) {
        // The name comes from the gateway: only a bare file name is taken.
        // No search by prefix follows a configured name that cannot be used.
        const std::string& name = *configured;
        if (name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos) {
            APPLOG_DEBUG('W', "Refusing headend configured %s script name \"%s\": not a file name.", which,
                         name.c_str());
            return rc;
        }
        if (!openScript(folder, name, std::string("headend configured ") + which, script)) {
            return rc;
        }
        fileName = name;
        return 0;
    }

    const char* prefix = nullptr;
    switch (event) {
        case SCRIPT_EVENT_ON_CONNECT:
            prefix = "OnConnect";
            break;
        case SCRIPT_EVENT_ON_DISCONNECT:
            prefix = "OnDisconnect";
            break;
        case SCRIPT_EVENT_ENTER_CP_REMEDIATION:
            prefix = "OnEnterCPRemediation";
            break;
        case SCRIPT_EVENT_EXIT_CP_REMEDIATION:
            prefix = "OnExitCPRemediation";
            break;
        default:
            return SCRIPTINGMGR_ERROR_UNRECOGNIZED_SCRIPT_EVENT;
    }

    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return rc;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (CStringUtils::beginsWith(entry->d_name, prefix)) {
            // The first match is the script; one that fails the checks runs
            // nothing, as a refused headend-configured one does.
            if (openScript(folder, entry->d_name, prefix, script)) {
                fileName = entry->d_name;
                rc = 0;
            }
            break;
        }
    }
    closedir(dir);
    return rc;
}
