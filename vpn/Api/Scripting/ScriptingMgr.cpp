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
#include <deque>
#include <sstream>
#include <vector>

#include "Api/PreferenceBase.h"
#include "Api/Scripting/ScriptThread.h"
#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/DirPtr.h"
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
// (an O_PATH descriptor) holds, so that another file runs in the script's
// place: its owner, or a writer through the mode or the access ACL. In a
// sticky folder only root, the folder's owner and an entry's owner may
// remove or rename the entry, and the entry on the way down is judged as
// the next folder, link or script. holdsScript: the folder the script is
// looked up or lies in, where anyone who may add an entry can put the first
// one the prefix search meets.
bool folderLetsOthersChoose(int folder, bool holdsScript)
{
    struct stat info;
    if (fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) || ownedByOthers(info)) {
        return true;
    }
    // The ACL is read through the descriptor's name: an O_PATH descriptor
    // takes no attribute calls of its own.
    Platform::AclWriters writers;
    const int aclResult = Platform::ReadPathAclWriters(Platform::DescriptorOpenPath(folder), writers);
    if (!othersMayWrite(info, aclResult, writers)) {
        return false;
    }
    // Sticky parents pass: others move only their own entries; in the script's folder they could add one.
    return holdsScript || (info.st_mode & S_ISVTX) == 0;
}

// As the kernel, which gives up with ELOOP after this many links.
const int kMaxLinksFollowed = 40;

// A lookup that judges every folder it passes through, one component at a
// time from "/", and follows links itself. A lookup by path (stat) judges
// the folders the path's text names, not those the kernel passes: a folder
// reached only as a link target's parent went unjudged, and another user's
// link in a sticky folder passed as the folder it leads to. Every folder is
// held open (O_PATH), so what was judged is what is used afterwards.
class CScriptFolderWalk {
public:
    enum Outcome
    {
        WALK_FOUND,
        WALK_MISSING,
        WALK_REFUSED
    };

    // Walks folder, an absolute path (a relative one is taken from the
    // working directory), and judges the folder reached as the one the
    // script is looked up in.
    Outcome WalkToFolder(const std::string& folder)
    {
        char cwd[PATH_MAX];
        if (folder.empty() || (folder[0] != '/' && getcwd(cwd, sizeof(cwd)) == nullptr)) {
            return WALK_MISSING;
        }
        Outcome outcome = walk(folder[0] == '/' ? folder : std::string(cwd) + "/" + folder, nullptr);
        return outcome == WALK_FOUND ? judgeCurrent(true) : outcome;
    }

    // Walks name from the current folder, following links wherever they
    // lead; entry gets the last component (O_PATH, never a link) and the
    // folder it lies in, judged as one that holds the script, becomes the
    // current one.
    Outcome WalkToEntry(const std::string& name, ScopedFd& entry)
    {
        Outcome outcome = walk(name, &entry);
        return outcome == WALK_FOUND ? judgeCurrent(true) : outcome;
    }

    int Folder() const { return m_trail.back().fd.Get(); }
    // The current folder's path, free of links and dots.
    const std::string& FolderPath() const { return m_trail.back().path; }
    // Where the walk was refused: the folder or link judged.
    const std::string& RefusedAt() const { return m_refusedAt; }

private:
    struct Step {
        Step(int folder, const std::string& folderPath) : fd(folder), path(folderPath) {}
        ScopedFd fd;
        std::string path;
    };

    static void pushComponents(const std::string& path, std::deque<std::string>& pending)
    {
        std::vector<std::string> parts;
        std::string part;
        std::istringstream in(path);
        while (std::getline(in, part, '/')) {
            if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
        }
        pending.insert(pending.begin(), parts.begin(), parts.end());
    }

    static std::string child(const std::string& folder, const std::string& name)
    {
        return folder == "/" ? "/" + name : folder + "/" + name;
    }

    Outcome refuse(const std::string& where)
    {
        m_refusedAt = where;
        return WALK_REFUSED;
    }

    Outcome judgeCurrent(bool holdsScript)
    {
        return folderLetsOthersChoose(Folder(), holdsScript) ? refuse(FolderPath()) : WALK_FOUND;
    }

    // From "/" for an absolute path, which judges "/" again.
    Outcome restartAtRoot()
    {
        m_trail.clear();
        ScopedFd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (root.Get() < 0) {
            return WALK_MISSING;
        }
        m_trail.emplace_back(root.Release(), "/");
        return judgeCurrent(false);
    }

    // entry null: every component is a folder. Otherwise the last one is
    // handed out whatever it is, for the caller to judge.
    Outcome walk(const std::string& path, ScopedFd* entry)
    {
        if (path.empty()) {
            return WALK_MISSING;
        }
        if (path[0] == '/' || m_trail.empty()) {
            const Outcome outcome = restartAtRoot();
            if (outcome != WALK_FOUND) {
                return outcome;
            }
        }
        std::deque<std::string> pending;
        pushComponents(path, pending);
        while (!pending.empty()) {
            const std::string name = pending.front();
            pending.pop_front();
            if (name == "..") {
                // The trail is the path the kernel walks: its parent is the folder before.
                if (m_trail.size() > 1) {
                    m_trail.pop_back();
                }
                continue;
            }
            ScopedFd next(openat(Folder(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat info;
            if (next.Get() < 0 || fstat(next.Get(), &info) != 0) {
                return WALK_MISSING;
            }
            const std::string nextPath = child(FolderPath(), name);
            if (S_ISLNK(info.st_mode)) {
                // The link's owner chooses where the lookup goes on: in a
                // sticky folder anyone may place one.
                if (ownedByOthers(info)) {
                    return refuse(nextPath);
                }
                char target[PATH_MAX];
                const ssize_t length = readlinkat(next.Get(), "", target, sizeof(target));
                if (++m_linksFollowed > kMaxLinksFollowed || length <= 0 ||
                    static_cast<size_t>(length) >= sizeof(target)) {
                    return WALK_MISSING;
                }
                const std::string text(target, static_cast<size_t>(length));
                if (text[0] == '/') {
                    const Outcome outcome = restartAtRoot();
                    if (outcome != WALK_FOUND) {
                        return outcome;
                    }
                }
                pushComponents(text, pending);
                continue;
            }
            if (entry != nullptr && pending.empty()) {
                entry->Reset(next.Release());
                return WALK_FOUND;
            }
            if (!S_ISDIR(info.st_mode)) {
                return WALK_MISSING;
            }
            m_trail.emplace_back(next.Release(), nextPath);
            if (judgeCurrent(false) != WALK_FOUND) {
                return WALK_REFUSED;
            }
        }
        // A name that ends in a folder (a link to one) is handed out as that
        // folder, which lies in the one before it.
        if (entry != nullptr) {
            entry->Reset(fcntl(Folder(), F_DUPFD_CLOEXEC, 0));
            if (m_trail.size() > 1) {
                m_trail.pop_back();
            }
        }
        return WALK_FOUND;
    }

    // "/" first, the current folder last; a deque, since a held descriptor is not moved.
    std::deque<Step> m_trail;
    int m_linksFollowed = 0;
    std::string m_refusedAt;
};

// Opens name in the walk's folder and judges what it opened: a regular
// file, inside the folder once links are followed, owned by root or this
// user and not writable by others (nor by its group, unless that is
// root's). The walk judges every folder and link the lookup passes, and the
// folder the file lies in. Judging the descriptor that is later run leaves
// no moment to swap another file in at the path. which names the script in
// log lines ("OnConnect", "headend configured OnConnect").
bool openScript(CScriptFolderWalk& walk, const std::string& folder, const std::string& name,
                const std::string& which, ScopedFd& script)
{
    const std::string path = folder + "/" + name;
    const std::string inside = walk.FolderPath() + "/";
    auto refuse = [&](const char* reason) {
        APPLOG_DEBUG('W', "Refusing %s script %s: %s.", which.c_str(), path.c_str(), reason);
        return false;
    };
    ScopedFd entry;
    const CScriptFolderWalk::Outcome outcome = walk.WalkToEntry(name, entry);
    if (outcome == CScriptFolderWalk::WALK_REFUSED) {
        // Someone other than root or this user could have put it in the script's place.
        APPLOG_DEBUG('W', "Refusing %s script %s: wrong owner or writable by others (%s).", which.c_str(),
                     path.c_str(), walk.RefusedAt().c_str());
        return false;
    }
    struct stat info;
    if (outcome == CScriptFolderWalk::WALK_MISSING || fstat(entry.Get(), &info) != 0) {
        APPLOG_DEBUG('W', "Unable to find %s script %s", which.c_str(), path.c_str());
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        return refuse("not a regular file");
    }
    if ((walk.FolderPath() + "/").rfind(inside, 0) != 0) {
        return refuse("it resolves outside the script folder");
    }
    // Opened for reading through the judged entry itself, not its path.
    ScopedFd file(open(Platform::DescriptorOpenPath(entry.Get()).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0) {
        APPLOG_DEBUG('W', "Unable to find %s script %s", which.c_str(), path.c_str());
        return false;
    }
    // A file that someone other than root or this user could have written is
    // not run with this user's rights.
    Platform::AclWriters writers;
    const int aclResult = Platform::ReadFileAclWriters(file.Get(), writers);
    if (ownedByOthers(info) || othersMayWrite(info, aclResult, writers)) {
        return refuse("wrong owner or writable by others");
    }
    script.Reset(file.Release());
    return true;
}

// The first entry of the folder (an O_PATH descriptor) whose name begins
// with prefix, in the order the folder yields them.
bool firstEntryWithPrefix(int folder, const char* prefix, std::string& name)
{
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DirPtr dir(listing < 0 ? nullptr : fdopendir(listing));
    if (dir == nullptr) {
        if (listing >= 0) {
            close(listing);
        }
        return false;
    }
    bool found = false;
    while (struct dirent* entry = readdir(dir.get())) {
        if (CStringUtils::beginsWith(entry->d_name, prefix)) {
            name = entry->d_name;
            found = true;
            break;
        }
    }
    return found;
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
        ScopedFd folderFd;
        ScopedFd script;
        rc = getScript(event, folder, fileName, folderFd, script);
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
            threadResult, folder, fileName, script.Release(), folderFd.Release(),
            terminate == PreferenceBase::PreferenceEnabled);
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

long CScriptingMgr::getScript(ScriptEvent event, std::string& folder, std::string& fileName,
                              ScopedFd& folderFd, ScopedFd& script)
{
    fileName.clear();
    folderFd.Reset(-1);
    script.Reset(-1);
    folder = getScriptDir();
    long rc = SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;

    std::string name;
    std::string which;
    const char* prefix = nullptr;
    const std::string* configured = nullptr;
    if (event == SCRIPT_EVENT_ON_CONNECT && !m_onConnectScriptName.empty()) {
        configured = &m_onConnectScriptName;
        which = "headend configured OnConnect";
    } else if (event == SCRIPT_EVENT_ON_DISCONNECT && !m_onDisconnectScriptName.empty()) {
        configured = &m_onDisconnectScriptName;
        which = "headend configured OnDisconnect";
    }
    if (configured != nullptr) {
        // The name comes from the gateway: only a bare file name is taken.
        // No search by prefix follows a configured name that cannot be used.
        name = *configured;
        if (name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos) {
            APPLOG_DEBUG('W', "Refusing %s script name \"%s\": not a file name.", which.c_str(),
                         name.c_str());
            return rc;
        }
    } else {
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
        which = prefix;
    }

    CScriptFolderWalk walk;
    const CScriptFolderWalk::Outcome reached = walk.WalkToFolder(folder);
    if (reached == CScriptFolderWalk::WALK_REFUSED) {
        APPLOG_DEBUG('W', "Refusing %s script in %s: wrong owner or writable by others (%s).", which.c_str(),
                     folder.c_str(), walk.RefusedAt().c_str());
        return rc;
    }
    if (reached == CScriptFolderWalk::WALK_MISSING) {
        if (configured != nullptr) {
            APPLOG_DEBUG('W', "Unable to find %s script %s/%s", which.c_str(), folder.c_str(), name.c_str());
        }
        return rc;
    }
    // The first match is the script; one that fails the checks runs
    // nothing, as a refused headend-configured one does.
    if (prefix != nullptr && !firstEntryWithPrefix(walk.Folder(), prefix, name)) {
        return rc;
    }
    // The judged folder becomes the script's working folder; the walk goes
    // on from it to the script.
    ScopedFd judgedFolder(fcntl(walk.Folder(), F_DUPFD_CLOEXEC, 0));
    if (judgedFolder.Get() < 0 || !openScript(walk, folder, name, which, script)) {
        return rc;
    }
    fileName = name;
    folderFd.Reset(judgedFolder.Release());
    return 0;
}
