#include "Common/Utility/StoragePath.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

CStoragePath* CStoragePath::sm_pInstance = nullptr;
unsigned int CStoragePath::sm_uiAcquisitionCount = 0;
CManualLock CStoragePath::sm_InstanceLock(500);

namespace {
const char kInstallRoot[] = "/opt/velmora/keystrand";

// The test seam's prefix. Its own lock (not sm_InstanceLock) because it is
// read by static getters that may run before any instance exists; built on
// first use so that static initialisation order does not matter.
CManualLock& prefixLock()
{
    static auto* lock = new CManualLock;
    return *lock;
}
std::string& prefixValue()
{
    static auto* value = new std::string;
    return *value;
}

// The home directory of a password-database entry: by the real user id
// when name is empty, else by login name. False when there is none.
bool lookUpEntryHome(const std::string& name, std::string& home)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc;
    for (;;) {
        if (name.empty()) {
            rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        } else {
            rc = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        }
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        break;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) {
        return false;
    }
    home = found->pw_dir;
    return true;
}

// The process user's home as last found, and for which real user id: one
// start asks for it several times, each a read of the name-service
// configuration and the password file. A failure is not kept.
struct OwnHome {
    CManualLock lock;
    bool found = false;
    uid_t uid = 0;
    std::string home;
};
OwnHome& ownHome()
{
    static auto* value = new OwnHome;
    return *value;
}

// As lookUpEntryHome, the process user's answer kept.
bool lookUpHome(const std::string& name, std::string& home)
{
    if (!name.empty()) {
        return lookUpEntryHome(name, home);
    }
    OwnHome& own = ownHome();
    const uid_t uid = getuid();
    CManualLockGuard hold(own.lock);
    if (!own.found || own.uid != uid) {
        own.found = lookUpEntryHome(name, own.home);
        own.uid = uid;
    }
    if (own.found) {
        home = own.home;
    }
    return own.found;
}
}  // namespace

CStoragePath::CStoragePath(long& result, const std::string& /*text*/) : m_mainPath(GetInstallRoot() + "/")
{
    result = 0;
}

long CStoragePath::CreateSingletonInstance(CStoragePath*& instance, const std::string& text)
{
    // The first creation runs once on the client thread, inside the API's
    // constructor, before any other thread uses the singleton: no lock.
    if (sm_pInstance == nullptr && sm_uiAcquisitionCount == 0) {
        long result = 0;
        sm_pInstance = new CStoragePath(result, text);
        sm_uiAcquisitionCount = 1;
        instance = sm_pInstance;
        return 0;
    }
    CManualLockGuard hold(sm_InstanceLock);
    instance = sm_pInstance;
    ++sm_uiAcquisitionCount;
    return 0;
}

CStoragePath* CStoragePath::acquireInstance()
{
    CManualLockGuard hold(sm_InstanceLock);
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

void CStoragePath::releaseInstance()
{
    // An instance that is not the registered one is simply deleted. The
    // deletion itself runs after the lock is released.
    bool last = true;
    {
        CManualLockGuard hold(sm_InstanceLock);
        if (this == sm_pInstance) {
            last = sm_uiAcquisitionCount <= 1;
            if (sm_uiAcquisitionCount != 0) {
                --sm_uiAcquisitionCount;
            }
            if (last) {
                sm_pInstance = nullptr;
            }
        }
    }
    if (last) {
        delete this;
    }
}

unsigned int CStoragePath::GetAcquisitionCount()
{
    CManualLockGuard hold(sm_InstanceLock);
    return sm_uiAcquisitionCount;
}

std::string CStoragePath::GetMainPath(long) const { return m_mainPath; }

std::string CStoragePath::GetRelativeMainPath() const { return m_mainPath; }

std::string CStoragePath::GetBinariesPath(long) const { return m_mainPath + "bin/"; }

std::string CStoragePath::GetPreferencePath(bool userScope, const std::string& userName) const
{
    if (!userScope) {
        return GetInstallRoot() + "/";
    }
    return GetUserProgramDataPath(userName);
}

std::string CStoragePath::GetUserProgramDataPath(const std::string& userName) const
{
    std::string home;
    if (!lookUpHome(userName, home)) {
        APPLOG_DEBUG('W', "Error retrieving user pswd struct.");
        return ".";
    }
    return Rooted(home) + "/";
}

std::string CStoragePath::GetVpnProfilesPath(VPN_TUNNEL_SCOPE scope) const
{
    if (scope == VPN_TUNNEL_SCOPE_MANAGEMENT) {
        return m_mainPath + "profile/mgmttun";
    }
    return m_mainPath + "profile";
}

std::string CStoragePath::GetPhoneHomeDataPath() const
{
    return m_mainPath + "CustomerExperienceFeedback" + "/" + "moduledata";
}

std::string CStoragePath::GetUILogPath() const
{
    if (getenv("HOME") == nullptr) {
        APPLOG_DEBUG('W', "Error retrieving user home.");
        return std::string();
    }
    // The password database's home, not HOME's value.
    std::string home;
    if (!lookUpHome(std::string(), home)) {
        APPLOG_DEBUG('W', "Error retrieving user pswd struct.");
        return std::string();
    }
    home = Rooted(home);
    printf("Home directory is %s\n", home.c_str());
    return home + "/" + ".velmora/vpn/log/";
}

long CStoragePath::GetOSTempPath(std::string& path, unsigned long maxLength) const
{
    path = "/tmp/";
    if (path.size() > maxLength) {
        return CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG;
    }
    return 0;
}

std::string CStoragePath::GetInstallRoot() { return Rooted(kInstallRoot); }

void CStoragePath::SetRootPrefix(const std::string& prefix)
{
    CManualLockGuard hold(prefixLock());
    std::string value = prefix;
    while (value.size() > 1 && value.back() == '/') {
        value.pop_back();
    }
    prefixValue() = value == "/" ? std::string() : value;
}

std::string CStoragePath::GetRootPrefix()
{
    CManualLockGuard hold(prefixLock());
    return prefixValue();
}

std::string CStoragePath::Rooted(const std::string& absolutePath)
{
    std::string prefix = GetRootPrefix();
    if (prefix.empty() || absolutePath.empty() || absolutePath[0] != '/') {
        return absolutePath;
    }
    return prefix + absolutePath;
}
