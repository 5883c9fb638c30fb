#pragma once
// Names every directory the system reads or writes: the install root
// "/opt/velmora/keystrand/" and its parts, users' home directories, the
// per-user log directory and the temporary directory. Every path is composed
// from fixed texts; nothing is read from configuration.
//
// A process-wide, acquisition-counted singleton: the API's constructor
// creates it; other holders acquire it, ask for a path and release it.
//
// Test seam (the one way tests move the file system): SetRootPrefix("/tmp/x")
// re-roots the install root and every home directory under /tmp/x, so the
// install root becomes /tmp/x/opt/velmora/keystrand/ and a home directory
// /home/u becomes /tmp/x/home/u. Rooted() applies the same prefix to any
// other fixed absolute path (for instance "/opt/.velmora/certificates/"),
// so that code outside this class that names machine-wide or per-user files
// follows the seam too. The product never sets it; an empty prefix (the
// default) leaves every path as it is. "/tmp/" is not re-rooted. Set it
// before the code under test runs; the getters read it under a lock.

#include <string>

#include "Common/TLV/SharedEnums.h"
#include "Common/Utility/ManualLock.h"

class CStoragePath {
public:
    // result is set to 0; text has no effect. Also usable outside the singleton.
    CStoragePath(long& result, const std::string& text);
    ~CStoragePath() = default;
    CStoragePath(const CStoragePath&) = delete;
    CStoragePath& operator=(const CStoragePath&) = delete;

    // Singleton protocol. Create hands out the instance (creating it when
    // none exists) and counts one more holder; always returns 0.
    static long CreateSingletonInstance(CStoragePath*& instance, const std::string& text);
    // The instance with one more holder, or null (count unchanged) when none exists.
    static CStoragePath* acquireInstance();
    // One holder less; the last release deletes the singleton. Called on any
    // other CStoragePath object, deletes that object at once.
    void releaseInstance();
    static unsigned int GetAcquisitionCount();

    // The install root with a trailing '/'; the argument has no effect.
    std::string GetMainPath(long unused = 0) const;
    std::string GetRelativeMainPath() const;
    std::string GetBinariesPath(long unused = 0) const;
    // userScope false: the install root with '/'; true: GetUserProgramDataPath.
    std::string GetPreferencePath(bool userScope, const std::string& userName) const;
    // Home directory of userName (the current user when empty) with '/'; "."
    // for an unknown user.
    std::string GetUserProgramDataPath(const std::string& userName) const;
    // "profile/mgmttun" for the management tunnel, else "profile"; no trailing '/'.
    std::string GetVpnProfilesPath(VPN_TUNNEL_SCOPE scope) const;
    std::string GetPhoneHomeDataPath() const;
    // The current user's ".velmora/vpn/log/"; empty when HOME is unset or the
    // user has no password-database entry.
    std::string GetUILogPath() const;
    // path = "/tmp/"; CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG when longer than maxLength.
    long GetOSTempPath(std::string& path, unsigned long maxLength) const;

    // The install root without its trailing '/', re-rooted by the test seam.
    // Needs no instance (the verbose-log configuration reads it).
    static std::string GetInstallRoot();
    // Test seam, see above.
    static void SetRootPrefix(const std::string& prefix);
    static std::string GetRootPrefix();
    // absolutePath under the prefix (unchanged while the prefix is empty).
    static std::string Rooted(const std::string& absolutePath);

private:
    std::string m_mainPath;

    static CStoragePath* sm_pInstance;
    static unsigned int sm_uiAcquisitionCount;
    static CManualLock sm_InstanceLock;
};
