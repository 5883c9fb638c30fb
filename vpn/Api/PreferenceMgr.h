#pragma once
// The one place where the client's effective preferences are put together
// and changed: owns the profile manager, the machine's and the user's
// preference files and a private reader of the local policy. A load takes
// the current profile's client-initialisation settings as the base, drops
// from each file the values the profile does not let the user control and
// lets the owner's callback override values; queries answer from the user
// file, then the global file, then the profile.
//
// A process-wide, acquisition-counted singleton shared by the client,
// connect, IPC and headend-selection threads. The static lock guards the
// instance and its count; the member lock (recursive) is held through every
// query, update, save and load. A file's own lock is taken only to fetch its
// container (order: member lock, then a file's lock).
//
// Pointers handed out (getParsedPreferenceFile, getPreference,
// getProfileMgr) point into objects the manager owns; the next load
// replaces them, so callers fetch them again for each use. A file or the
// profiles are handed out only to a holder of the member lock (a Hold, or a
// PreferenceFileHold or ProfileMgrHold that carries it) and used only while
// that hold lives; the next load waits for it. Under a hold no lock above
// the manager's in the library's order is taken and the client is not
// called: copy the values out, let the hold go, then act on them.

#include <list>
#include <memory>
#include <string>

#include "Api/IPreferenceUpdateCB.h"
#include "Api/PreferenceBase.h"
#include "Api/PreferenceIds.h"
#include "Common/TLV/SharedEnums.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/ManualLock.h"
#include "Common/Utility/ProtocolTranslator.h"

class CNetworkList;
class LocalQZPolicyInfo;
class PreferenceInfo;
class ProfileMgr;
class UserPreferences;
class XmlLocalQZPolMgr;

class PreferenceMgr {
public:
    // The member lock held for a scope: files handed out under it stay
    // valid until it ends.
    class SCOPED_CAPABILITY Hold {
    public:
        explicit Hold(PreferenceMgr& manager) ACQUIRE(manager.m_lock) : m_lock(manager.m_lock) { m_lock.Lock(); }
        ~Hold() RELEASE() { m_lock.Unlock(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        CManualLock& m_lock;  // the manager's; a guard on one thread's stack
    };

    // out is null unless this call made the instance. Unless defer is set the
    // preferences are loaded at once; a failed load is returned, but the
    // instance stays made and handed out. PREFERENCEMGR_ERROR_ALREADY_INITIALIZED
    // when an instance exists.
    static long createSingletonInstance(PreferenceMgr*& out, bool privileged, IPreferenceUpdateCB* callback,
                                        VPN_TUNNEL_SCOPE scope, bool defer);
    // The singleton with one more holder, or null.
    static PreferenceMgr* acquireInstance();
    // One holder less; the last release deletes the singleton. The argument
    // is not used.
    void releaseInstance(IPreferenceUpdateCB* callback = nullptr);

    PreferenceMgr(const PreferenceMgr&) = delete;
    PreferenceMgr& operator=(const PreferenceMgr&) = delete;

    // Loads profiles, local policy, global and user file and merges them.
    // Reloads nothing when user, profile and profile files are unchanged
    // (unless force). The update callback runs after the member lock is
    // released.
    long loadPreferences(const std::string& userName, const std::string& profileName, bool force,
                         VPN_TUNNEL_SCOPE scope);
    long loadPreferencesForHost(const std::string& host, VPN_TUNNEL_SCOPE scope);

    // The effective preference, valid while the caller's hold lives.
    long getPreference(PreferenceId id, Preference*& out) REQUIRES(m_lock);
    long getPreferenceValue(PreferenceId id, std::string& out);
    // Every available, user-controllable preference of the scope with its
    // effective value, in the profile's order.
    long getPreferenceInfo(PreferenceScope scope, PreferenceInfo& out);
    // Stores a new value in the file(s) of the preference's scope, in memory
    // only; savePreferences writes it.
    long updatePreference(PreferenceId id, const std::string& value, bool force);
    long savePreferences(PreferenceScope scope);
    // The loaded file of the scope, valid while the caller's hold lives.
    long getParsedPreferenceFile(PreferenceScope scope, UserPreferences*& out) REQUIRES(m_lock);
    // Under the member lock too, so that a reload cannot delete the file in
    // use; a set also marks the file changed.
    long getAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id, std::string& out);
    long setAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id, const std::string& value);
    bool IsPrefStoredControllablePref(PreferenceId id);
    // The loaded profiles, valid while the caller's hold lives: a load of
    // another scope deletes them.
    long getProfileMgr(ProfileMgr*& out) REQUIRES(m_lock);
    // The member lock, named only in a caller's REQUIRES; it cannot be
    // taken through this (a Hold takes it).
    const CManualLock& memberLock() const VPN_THREAD_ANNOTATION(lock_returned(m_lock)) { return m_lock; }
    std::string getCurrentProfile();
    void setCurrentProfile(const std::string& profile);
    static std::string getFileNameNoPath(const std::string& path);
    // The local policy, read from its file on the first call only.
    long getLocalPolicyInfo(LocalQZPolicyInfo& info);
    long reloadLocalPolicy();
    VPN_TUNNEL_SCOPE getTunnelScope();

    // Settings derived from the preferences, the local policy and the
    // current profile. None holds the member lock of its own.
    std::string GetAdministrativeDomain();
    long GetSupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary, bool& ipv6OnlyOverridden,
                                 bool& bothOverridden);
    void GetAlwaysOnPreferences(bool& connectFailureOpen, bool& applyLastLocalResourceRules,
                                bool& captivePortalRemediationAllowed, unsigned long& remediationTimeout,
                                std::list<std::string>& allowedHostNames, CNetworkList& allowedNetworks);
    std::list<std::string> GetCertificatePins(const std::string& serverAddress, ConnectProtocolType protocol);

    long addPreferenceUpdateCB(IPreferenceUpdateCB* callback);
    // Removes from the file container the values whose profile entry does
    // not carry UserControllable; no lock of its own.
    long mergePreferences(PreferenceInfo& profilePreferences, PreferenceInfo& filePreferences,
                          PreferenceScope scope);
    void invokePreferenceUpdateCBs();
    void logPreferences();
    void moveOldFiles() {}

    // Most preferences an AllowedHosts value may list; the rest are ignored.
    static constexpr unsigned int MaxAllowedHosts = 500;
    static const std::string EmptyString;

private:
    // loadPreferences' last step, under m_lock.
    void copyUserValuesToGlobal() REQUIRES(m_lock);
    // updatePreference's steps, under m_lock.
    long userControlledProfilePreference(PreferenceId id, const std::string& name,
                                         class Preference*& profilePreference) REQUIRES(m_lock);
    long storeParentPreference(PreferenceId id) REQUIRES(m_lock);
    long addToPreferenceFiles(PreferenceId id, const std::string& value, PreferenceScope scope, bool inUser,
                              bool inGlobal, class Preference& profilePreference) REQUIRES(m_lock);
    PreferenceMgr(bool privileged, IPreferenceUpdateCB* callback);
    ~PreferenceMgr();
    template <typename Object>
    friend class PreferenceMgrHeld;

    // The profile's preferences for the current profile; null without a
    // profile manager. Under the member lock.
    PreferenceInfo* profilePreferences() REQUIRES(m_lock);
    // The file's current controllable preferences, fetched under its lock.
    static PreferenceInfo& fileContainer(UserPreferences& file);
    static bool fileHolds(UserPreferences* file, PreferenceId id, Preference** out = nullptr);
    long addToFile(UserPreferences* file, const char* label, PreferenceId id, const std::string& value,
                   const Preference& profilePreference);

    // Replaced by a load under m_lock; the destructor frees them under it too.
    std::unique_ptr<ProfileMgr> m_profileMgr GUARDED_BY(m_lock);
    std::unique_ptr<UserPreferences> m_globalPreferences GUARDED_BY(m_lock);
    std::unique_ptr<UserPreferences> m_userPreferences GUARDED_BY(m_lock);
    IPreferenceUpdateCB* m_callback GUARDED_BY(m_lock);  // not owned
    // Made on first use and reloaded under m_lock, read under it too, so a
    // reload never changes the values under a concurrent copy.
    std::unique_ptr<XmlLocalQZPolMgr> m_localPolicy GUARDED_BY(m_lock);
    const bool m_privileged;
    VPN_TUNNEL_SCOPE m_tunnelScope GUARDED_BY(m_lock) = VPN_TUNNEL_SCOPE_USER;
    std::string m_userName GUARDED_BY(m_lock);
    std::string m_currentProfile GUARDED_BY(m_lock);
    CManualLock m_lock;

    static PreferenceMgr* sm_pInstance GUARDED_BY(sm_instanceLock);
    static CManualLock sm_instanceLock;
    static unsigned int sm_uiAcquisitionCount GUARDED_BY(sm_instanceLock);
};

// An object the manager owns (a loaded preference file, the profiles)
// together with what keeps it valid: one acquisition of the manager and its
// member lock, both given back when this ends (or is moved from). Empty
// when the manager or the object is missing; then nothing is held and
// result() says why. Lives on one thread.
template <typename Object>
class PreferenceMgrHeld {
public:
    PreferenceMgrHeld() = default;
    PreferenceMgrHeld(PreferenceMgrHeld&& other) noexcept;
    PreferenceMgrHeld& operator=(PreferenceMgrHeld&& other) noexcept;
    ~PreferenceMgrHeld();

    long result() const { return m_result; }
    Object* get() const { return m_object; }
    Object* operator->() const { return m_object; }
    Object& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // The manager whose lock is held, so that more of it can be read under
    // the same hold; null when empty.
    PreferenceMgr* manager() const { return m_manager; }

protected:
    // Acquires the manager and takes its lock; false, with the reason kept,
    // when there is no manager.
    bool acquire() NO_THREAD_SAFETY_ANALYSIS;
    // Keeps the object fetched under the lock; when rc or a null object
    // says the fetch failed, gives everything back and keeps the reason.
    void keep(long rc, Object* object);

private:
    void reset() NO_THREAD_SAFETY_ANALYSIS;

    // The holding thread's alone (moved, never shared), as are the two below.
    PreferenceMgr* m_manager = nullptr;
    Object* m_object = nullptr;  // the manager's; valid while held
    long m_result = 0;
};

// A loaded preference file held so. result(): 0,
// PREFERENCEMGR_ERROR_NO_INSTANCE, or getParsedPreferenceFile's code
// (PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED for a missing global file).
class PreferenceFileHold : public PreferenceMgrHeld<UserPreferences> {
public:
    PreferenceFileHold() = default;
    explicit PreferenceFileHold(PreferenceScope scope);
};

// The loaded profiles held so, taken at construction. result(): 0,
// PREFERENCEMGR_ERROR_NO_INSTANCE, or getProfileMgr's code.
class ProfileMgrHold : public PreferenceMgrHeld<ProfileMgr> {
public:
    ProfileMgrHold();
};
