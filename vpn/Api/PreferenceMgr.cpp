/*
 * Answers preference reads from three layers, asked in this order: the user's file, the global
 * file and the current profile. One counted instance is shared by its holders. A load selects the
 * profile, drops from both files what the profile does not leave to the user, copies user values
 * into the global file, then lets the registered callback override values. m_lock guards the
 * layers and must be re-entrant, since methods that hold it call others that take it. The hold
 * classes at the end tie a pointer into the manager to that lock and to a counted reference.
 */
#include "Api/PreferenceMgr.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "Api/HostInitSettings.h"
#include "Api/HostProfile.h"
#include "Api/Preference.h"
#include "Api/PreferenceInfo.h"
#include "Api/ProfileMgr.h"
#include "Api/UserPreferences.h"
#include "Common/IPv6/IPv6Util.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/IPAddrUtil.h"
#include "Common/Utility/NetworkList.h"
#include "Common/Utility/StringUtils.h"
#include "Common/Utility/URIUtility.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "Common/Xml/XmlLocalQZPolMgr.h"
#include "include/ResultCodes.h"

namespace {

const Logging::MessageID MID_ZVCAPI_I_LOADING_DEFAULT_PREFERENCES = 3000;
const Logging::MessageID MID_ZVCAPI_I_LOADING_PREFERENCES_FOR_USER_FROM_PROFILE = 3001;
const Logging::MessageID MID_ZVCAPI_I_CURRENT_PREFERENCES = 3010;

std::string NameOf(PreferenceId id) { return PreferenceBase::getPreferenceNameFromId(id); }

// The flags are held in a local because begin and end must come from one container, and two
// separate calls might yield two. Both preference files are built with the resulting vector.
std::vector<bool> CachingFlags(const LocalQZPolicyInfo& policy)
{
    LocalQZPolicyInfo::CachingFlags flags = policy.RestrictPrefCaching();
    return std::vector<bool>(flags.begin(), flags.end());
}

void LogLoadingPreferences(const std::string& userName, const std::string& profileName)
{
    // An empty profile name means that no profile was asked for, so the message then speaks of
    // defaults and leaves out the user.
    if (profileName.empty()) {
        CAppLog::LogMessage(MID_ZVCAPI_I_LOADING_DEFAULT_PREFERENCES);
    } else {
        CAppLog::LogMessage(MID_ZVCAPI_I_LOADING_PREFERENCES_FOR_USER_FROM_PROFILE,
                            userName.empty() ? "the current user" : userName.c_str(), profileName.c_str());
    }
}

}  // namespace

// sm_instanceLock guards the pointer and the count together. The count is the number of holders,
// the creator included. The pointer is null exactly while the count is zero, and
// createSingletonInstance refuses to start from any other state.
PreferenceMgr* PreferenceMgr::sm_pInstance = nullptr;
CManualLock PreferenceMgr::sm_instanceLock;
unsigned int PreferenceMgr::sm_uiAcquisitionCount = 0;
const std::string PreferenceMgr::EmptyString;

// Loads nothing: the profiles and files come with the first load. The privileged flag matters
// twice later: a privileged process gets no user file without a user name, and only a privileged
// one may save the global file.
PreferenceMgr::PreferenceMgr(bool privileged, IPreferenceUpdateCB* callback)
    : m_callback(callback), m_privileged(privileged)
{}

// The guard is a local of the body, so it lets go of m_lock before that member is itself
// destroyed.
PreferenceMgr::~PreferenceMgr()
{
    CManualLockGuard guard(m_lock);
    m_profileMgr.reset();
    m_globalPreferences.reset();
    m_userPreferences.reset();
    m_localPolicy.reset();
}

// Makes the instance with the caller as its first holder, then loads it unless defer is set. If an
// instance exists already, the call fails with out null. When the load fails, its error is
// returned but out stays set and the acquisition still counts, so the caller has to release it in
// that case too.
long PreferenceMgr::createSingletonInstance(PreferenceMgr*& out, bool privileged,
                                            IPreferenceUpdateCB* callback, VPN_TUNNEL_SCOPE scope, bool defer)
{
    out = nullptr;
    PreferenceMgr* created = nullptr;
    {
        CManualLockGuard guard(sm_instanceLock);
        if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
            return PREFERENCEMGR_ERROR_ALREADY_INITIALIZED;
        }
        created = new PreferenceMgr(privileged, callback);
        sm_pInstance = created;
        sm_uiAcquisitionCount = 1;
    }
    out = created;
    if (defer) {
        return 0;
    }
    // Loaded outside the static lock: the load's callback may acquire the
    // instance.
    // A failed load has been logged where it failed.
    return created->loadPreferences(
        EmptyString, scope == VPN_TUNNEL_SCOPE_MANAGEMENT ? kMgmtTunnelProfileName : "", false, scope);
}

// A non-null result adds one holder, who owes one releaseInstance call. Null means that no
// instance exists; this call does not make one.
PreferenceMgr* PreferenceMgr::acquireInstance()
{
    CManualLockGuard guard(sm_instanceLock);
    if (sm_pInstance == nullptr) {
        return nullptr;
    }
    ++sm_uiAcquisitionCount;
    return sm_pInstance;
}

// Gives up one holder's claim. When the count goes from 1 to 0, the pointer is cleared under the
// static lock, so that a later acquireInstance cannot hand out an instance that is about to go. An
// object that is not the singleton has no count and is deleted at once. The caller must not use
// its pointer after this call.
void PreferenceMgr::releaseInstance(IPreferenceUpdateCB* /*callback*/)
{
    PreferenceMgr* doomed = nullptr;
    {
        CManualLockGuard guard(sm_instanceLock);
        if (this != sm_pInstance) {
            doomed = this;
        } else if (sm_uiAcquisitionCount > 0 && --sm_uiAcquisitionCount == 0) {
            sm_pInstance = nullptr;
            doomed = this;
        }
    }
    // Done after the static lock is released: the destructor waits for m_lock, and a thread that
    // held m_lock while asking for the instance would otherwise deadlock with this one. While
    // holders remain, doomed is null and the delete does nothing.
    delete doomed;
}

// The file's own lock covers only the fetching of the reference. What the caller then does with
// the container is guarded by m_lock, and the reference is good only until a load replaces the
// file.
PreferenceInfo& PreferenceMgr::fileContainer(UserPreferences& file)
{
    CManualLockGuard guard(file.getLock());
    return file.getCurrentControllablePreferences();
}

// A null file counts as holding nothing, and out is then left untouched, so callers set their
// pointer to null beforehand. With a file present, out is written either way, with the preference
// or with null.
bool PreferenceMgr::fileHolds(UserPreferences* file, PreferenceId id, Preference** out)
{
    if (file == nullptr) {
        return false;
    }
    Preference* found = nullptr;
    bool held = fileContainer(*file).getPreference(id, found) && found != nullptr;
    if (out != nullptr) {
        *out = held ? found : nullptr;
    }
    return held;
}

// Gives null before the first load and when the current profile has no settings. The callers turn
// null into PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED.
PreferenceInfo* PreferenceMgr::profilePreferences()
{
    if (m_profileMgr == nullptr) {
        return nullptr;
    }
    HostInitSettings* settings = m_profileMgr->getHostInitSettings(m_currentProfile, true);
    // Owned by the settings, which the profile manager owns.
    return settings == nullptr ? nullptr : settings->m_preferences.get();
}

// Brings the profile layer up to date, then rebuilds both files against it while holding m_lock.
// The two early returns of 0 mean that there was nothing to do: the files stay as they are and the
// callback is not run.
long PreferenceMgr::loadPreferences(const std::string& userName, const std::string& profileName, bool force,
                                    VPN_TUNNEL_SCOPE scope)
{
    {
        CManualLockGuard guard(m_lock);
        bool makeProfileMgr = false;
        // A profile manager serves the tunnel scope it was made for, so another scope replaces it.
        // That counts as a fresh start, and the tests below that could skip the merge do not
        // apply.
        if (m_profileMgr == nullptr) {
            m_tunnelScope = scope;
            makeProfileMgr = true;
        } else if (m_tunnelScope != scope) {
            m_tunnelScope = scope;
            m_profileMgr.reset();
            makeProfileMgr = true;
        }

        if (!makeProfileMgr) {
            // With no profile in use and none asked for, there is nothing to switch to, so without
            // force even the reading of the profiles is skipped.
            if (!force && m_currentProfile.empty() && profileName.empty()) {
                CAppLog::LogMessage(MID_ZVCAPI_I_LOADING_DEFAULT_PREFERENCES);
                return 0;
            }
            bool changed = false;
            long result = m_profileMgr->loadProfiles(changed);
            if (result != 0) {
                APPLOG_RETURN_CODE('E', "ProfileMgr::loadProfiles", result);
                return result;
            }
            // Directories are left out of the comparison because m_currentProfile holds a bare
            // name: "/a/b/corp.xml" and "corp.xml" count as the same profile. The merge is skipped
            // only when the profiles' content, the profile name and the user are all unchanged.
            if (!force && !changed && getFileNameNoPath(m_currentProfile) == getFileNameNoPath(profileName) &&
                m_userName == userName) {
                return 0;
            }
            LogLoadingPreferences(userName, profileName);
        } else {
            m_profileMgr = std::make_unique<ProfileMgr>(m_tunnelScope);
        }

        // This has to come before profilePreferences, which looks up the settings by
        // m_currentProfile.
        setCurrentProfile(profileName);
        m_userName = userName;
        PreferenceInfo* profile = profilePreferences();
        if (profile == nullptr) {
            APPLOG_DEBUG('E', "Profile preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }

        // A policy that cannot be read is logged and does not stop the load. getLocalPolicyInfo
        // resets the object before it reads, so the caching flags are then those of a reset
        // policy.
        LocalQZPolicyInfo policy;
        long result = getLocalPolicyInfo(policy);
        if (result != 0) {
            APPLOG_RETURN_CODE('W', "PreferenceMgr::getLocalPolicyInfo", result);
        }
        const std::vector<bool> caching = CachingFlags(policy);

        // The old file object is destroyed before the new one is built; with make_unique alone,
        // the new one would be constructed while the old still existed. Pointers taken from the
        // old file end here.
        m_globalPreferences.reset();
        m_globalPreferences = std::make_unique<UserPreferences>(PreferenceScope_Global, caching, EmptyString);
        result = mergePreferences(*profile, fileContainer(*m_globalPreferences), PreferenceScope_Global);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "PreferenceMgr::mergePreferences", result);
            return result;
        }

        m_userPreferences.reset();
        // A privileged process without a user name has no user to read for: m_userPreferences
        // stays null and lookups go on to the global file. An unprivileged process gets a user
        // file even when the name is empty.
        if (!m_privileged || !m_userName.empty()) {
            m_userPreferences = std::make_unique<UserPreferences>(PreferenceScope_User, caching, m_userName);
            result = mergePreferences(*profile, fileContainer(*m_userPreferences), PreferenceScope_User);
            if (result != 0) {
                APPLOG_RETURN_CODE('E', "PreferenceMgr::mergePreferences", result);
                return result;
            }

            copyUserValuesToGlobal();
        }
    }
    // Runs after the guarded block, so that the callback's completion call is not made under the
    // lock taken above. The log comes last and therefore shows the overridden values.
    invokePreferenceUpdateCBs();
    logPreferences();
    return 0;
}

// Runs under m_lock, once both files are merged.
void PreferenceMgr::copyUserValuesToGlobal()
{
    // A preference either file may keep answers with the user's value
    // from the global file's object too.
    std::unique_ptr<std::list<Preference*>> globals(fileContainer(*m_globalPreferences).getAllPreferences());
    // With "a" in the global file and "b" in the user's, the global object answers "b" afterwards.
    // The change is made in memory, and a preference that cannot be copied is logged without
    // stopping the others.
    for (Preference* global : *globals) {
        PreferenceId id = global->getPreferenceId();
        if (global->getPreferenceScope() != PreferenceScope_UserOrGlobal) {
            continue;
        }
        Preference* user = nullptr;
        if (!fileHolds(m_userPreferences.get(), id, &user)) {
            APPLOG_RETURN_CODE_MSG('E', "PreferenceInfo::getPreference", 0, "%s", NameOf(id).c_str());
            continue;
        }
        if (!global->setPreferenceValue(user->getPreferenceValue())) {
            APPLOG_RETURN_CODE_MSG('E', "PreferenceInfo::setPreferenceValue", 0, "%s", NameOf(id).c_str());
        }
    }
}

// Trims a file's container against the profile. A preference that the profile does not mark
// UserControllable is deleted from the file, so that a lookup, which asks the files first, gets
// past them to the profile's value. Nothing is added here.
long PreferenceMgr::mergePreferences(PreferenceInfo& profilePreferences, PreferenceInfo& filePreferences,
                                     PreferenceScope /*scope*/)
{
    std::unique_ptr<std::list<Preference*>> all(profilePreferences.getAllPreferences());
    // The list is owned here, the preferences in it by the profile. Removing a parent takes its
    // subtree along, so a child met later in the list is simply not found and is passed over, not
    // reported as an error.
    for (Preference* preference : *all) {
        PreferenceId id = preference->getPreferenceId();
        Preference* stored = nullptr;
        if (!filePreferences.getPreference(id, stored) ||
            preference->getPreferenceAttribute(UserControllable)) {
            continue;
        }
        // The call takes id by reference and could change it, which is why the message asks the
        // profile's preference for the id again.
        if (!filePreferences.removeAndDeletePreference(id, false)) {
            APPLOG_RETURN_CODE_MSG('E', "PreferenceInfo::removeAndDeletePreference",
                                   PREFERENCEMGR_ERROR_UNEXPECTED, "%s",
                                   NameOf(preference->getPreferenceId()).c_str());
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
    }
    return 0;
}

// Finds the profile that serves a host and loads it with an empty user name. An empty profile name
// from the lookup is passed on as it is, and loadPreferences then treats it as no profile asked
// for.
long PreferenceMgr::loadPreferencesForHost(const std::string& host, VPN_TUNNEL_SCOPE scope)
{
    std::string profile;
    VPN_TUNNEL_SCOPE loadScope;
    // The profiles are brought up to date here, so the load below would see
    // no change: it is told, so that files merged under the old profiles
    // (or another scope's) are merged again.
    bool reload = false;
    {
        CManualLockGuard guard(m_lock);
        if (scope != m_tunnelScope || m_profileMgr == nullptr) {
            m_tunnelScope = scope;
            m_profileMgr.reset();
            m_profileMgr = std::make_unique<ProfileMgr>(scope);
            reload = true;
        }
        bool changed = false;
        long result = m_profileMgr->loadProfiles(changed);
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "ProfileMgr::loadProfiles", result);
            return result;
        }
        reload = reload || changed;
        profile = m_profileMgr->getProfileNameFromHost(host);
        // Copied while the lock is held, as another thread may change m_tunnelScope once the guard
        // is gone. The lock is given up before the load so that the callback's completion call
        // does not run under it.
        loadScope = m_tunnelScope;
    }
    return loadPreferences(EmptyString, profile, reload, loadScope);
}

// The first layer that holds the id decides. With "x" in the profile, "y" in the global file and
// nothing in the user's, the result is "y". No lock is taken here: the callers hold m_lock, and
// the pointer still belongs to its layer, so it must not be kept past that hold.
long PreferenceMgr::getPreference(PreferenceId id, Preference*& out)
{
    out = nullptr;
    if (fileHolds(m_userPreferences.get(), id, &out)) {
        return 0;
    }
    // A missing user file is normal for a privileged process and merely counts as a miss above. A
    // missing global file means that no load has got far enough to answer at all.
    if (m_globalPreferences == nullptr) {
        APPLOG_DEBUG('E', "Global preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    if (fileHolds(m_globalPreferences.get(), id, &out)) {
        return 0;
    }
    PreferenceInfo* profile = profilePreferences();
    if (profile == nullptr) {
        APPLOG_DEBUG('E', "Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    if (profile->getPreference(id, out) && out != nullptr) {
        return 0;
    }
    out = nullptr;
    return PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
}

// Copies the value out under the lock, so the caller needs no hold of its own. On failure out is
// empty. A missing preference is the one failure not logged here; callers that mind it log it
// themselves.
long PreferenceMgr::getPreferenceValue(PreferenceId id, std::string& out)
{
    CManualLockGuard guard(m_lock);
    out.clear();
    Preference* preference = nullptr;
    long result = getPreference(id, preference);
    if (result == 0) {
        out = preference->getPreferenceValue();
    } else if (result != PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreference", result, "%s", NameOf(id).c_str());
    }
    return result;
}

// Fills out with the preferences the user may see and change: the profile decides which ones, and
// getPreference supplies the value in effect. On an error, out may already hold some of them.
long PreferenceMgr::getPreferenceInfo(PreferenceScope scope, PreferenceInfo& out)
{
    CManualLockGuard guard(m_lock);
    PreferenceInfo* profile = profilePreferences();
    if (profile == nullptr || m_globalPreferences == nullptr) {
        APPLOG_DEBUG('E', "Profile or global preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    out.setPreferencesType(scope);
    out.setPreferenceHeading("Preferences");
    if ((scope == PreferenceScope_User || scope == PreferenceScope_UserOrGlobal) &&
        m_userPreferences == nullptr && !m_privileged) {
        APPLOG_DEBUG('W', "User preferences have not been loaded.");
    }

    std::unique_ptr<std::list<Preference*>> all(profile->getAllPreferences());
    for (Preference* preference : *all) {
        if (!preference->getPreferenceAttribute(UserControllable) ||
            !preference->getPreferenceAttribute(Available)) {
            continue;
        }
        PreferenceId id = preference->getPreferenceId();
        // UserOrGlobal matches on either side. When User is asked for, ids of scope User and
        // UserOrGlobal pass and Global ones are skipped; when UserOrGlobal is asked for, the scope
        // test skips nothing.
        PreferenceScope tableScope = PreferenceBase::getPreferenceScopeFromId(id);
        if (scope != PreferenceScope_UserOrGlobal && tableScope != PreferenceScope_UserOrGlobal &&
            tableScope != scope) {
            continue;
        }
        Preference* effective = nullptr;
        long result = getPreference(id, effective);
        if (result == PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) {
            APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreference", result, "%s", NameOf(id).c_str());
        }
        if (result != 0) {
            return result;
        }
        if (!out.addNewPreference(NameOf(id), effective->getPreferenceValue(), {},
                                  PreferenceInfoBase::EmptyString)) {
            APPLOG_DEBUG('E', "Error adding preference %s", NameOf(id).c_str());
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
    }

    // The loop above added preferences in id order, so the profile's own order is put back here.
    // The position counts only what out holds: with A, B and C in the profile and B filtered out,
    // A goes to 0 and C to 1, leaving no gap.
    unsigned int position = 0;
    for (Preference* topLevel : profile->getListPreferences()) {
        Preference* listed = nullptr;
        if (!out.getPreference(topLevel->getPreferenceId(), listed) || listed == nullptr) {
            continue;
        }
        if (!out.movePreference(listed, position)) {
            APPLOG_DEBUG('E', "Error moving preference %s", NameOf(topLevel->getPreferenceId()).c_str());
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
        ++position;
    }
    return 0;
}

// Adds one preference to a file's container, then looks it up again, because addNewPreference
// makes the object itself and reports only success. The lookup is needed to copy the profile's
// attributes onto the stored object. The file must not be null; addToPreferenceFiles checks that.
long PreferenceMgr::addToFile(UserPreferences* file, const char* label, PreferenceId id,
                              const std::string& value, const Preference& profilePreference)
{
    PreferenceInfo& container = fileContainer(*file);
    const std::string name = NameOf(id);
    if (!container.addNewPreference(name, value, {}, PreferenceInfoBase::EmptyString)) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceInfo::addNewPreference", PREFERENCEMGR_ERROR_UNEXPECTED,
                               "%s to %s preferences", name.c_str(), label);
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    Preference* added = nullptr;
    if (!container.getPreference(id, added) || added == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceInfo::getPreference", PREFERENCEMGR_ERROR_UNEXPECTED,
                               "%s from %s preferences", name.c_str(), label);
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    for (PreferenceAttribute attribute :
         {Available, UserControllable, UserControlAllowed, PostAuthVerification}) {
        added->setPreferenceAttribute(attribute, profilePreference.getPreferenceAttribute(attribute));
    }
    return 0;
}

// Sets the value in the files of the id's scope that already hold it, then adds it to those that
// do not. A UserOrGlobal preference found only in the user's file is set there and, unless the
// value equals the profile's, added to the global file alone. The changes stay in memory until
// savePreferences.
long PreferenceMgr::updatePreference(PreferenceId id, const std::string& value, bool force)
{
    CManualLockGuard guard(m_lock);
    const std::string name = NameOf(id);
    const PreferenceScope scope = PreferenceBase::getPreferenceScopeFromId(id);

    // The profile's rule is checked before any file is touched: a value the
    // administrator did not hand to the user is refused even where a file
    // already holds one.
    Preference* profilePreference = nullptr;
    long checked = userControlledProfilePreference(id, name, profilePreference);
    if (checked != 0) {
        return checked;
    }

    bool inUser = false;
    if (scope == PreferenceScope_User || scope == PreferenceScope_UserOrGlobal) {
        Preference* stored = nullptr;
        inUser = fileHolds(m_userPreferences.get(), id, &stored);
        if (inUser && !stored->setPreferenceValue(value)) {
            APPLOG_RETURN_CODE_MSG('W', "Preference::setPreferenceValue", PREFERENCEMGR_ERROR_UNEXPECTED,
                                   "%s", name.c_str());
        }
        // A user preference has just one file, so the work is done. A UserOrGlobal one goes on, as
        // the global file has to get the same value.
        if (scope == PreferenceScope_User && inUser) {
            return 0;
        }
    }
    if (m_globalPreferences == nullptr) {
        APPLOG_DEBUG('E', "Global preferences not loaded");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    bool inGlobal = false;
    if (scope == PreferenceScope_Global || scope == PreferenceScope_UserOrGlobal) {
        Preference* stored = nullptr;
        inGlobal = fileHolds(m_globalPreferences.get(), id, &stored);
        if (inGlobal && !stored->setPreferenceValue(value)) {
            APPLOG_RETURN_CODE_MSG('W', "Preference::setPreferenceValue", PREFERENCEMGR_ERROR_UNEXPECTED,
                                   "%s", name.c_str());
        }
        if ((scope == PreferenceScope_Global && inGlobal) ||
            (scope == PreferenceScope_UserOrGlobal && inGlobal && inUser)) {
            return 0;
        }
    }

    // A file that lacks the preference does not need the profile's own value, because a lookup
    // falls through to the profile anyway. With "true" in the profile, an update to "true" adds
    // nothing. force adds it all the same, which storeParentPreference relies on.
    if (value == profilePreference->getPreferenceValue() && !force) {
        return 0;
    }

    long result = storeParentPreference(id);
    if (result != 0) {
        return result;
    }
    return addToPreferenceFiles(id, value, scope, inUser, inGlobal, *profilePreference);
}

// The profile's preference, when the administrator hands it to the user.
long PreferenceMgr::userControlledProfilePreference(PreferenceId id, const std::string& name,
                                                    Preference*& profilePreference)
{
    PreferenceInfo* profile = profilePreferences();
    if (profile == nullptr) {
        APPLOG_DEBUG('E', "Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    if (!profile->getPreference(id, profilePreference) || profilePreference == nullptr) {
        APPLOG_DEBUG('E', "Unable to get preference %s", name.c_str());
        return PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND;
    }
    // Both attributes must be set; one alone is refused. profilePreference has been written by
    // this point, so the caller may use it only when the result is 0.
    if (!profilePreference->getPreferenceAttribute(UserControlAllowed) ||
        !profilePreference->getPreferenceAttribute(UserControllable)) {
        APPLOG_DEBUG('E', "Attempt to allow user control.");
        return PREFERENCEMGR_ERROR_NOT_ALLOWED;
    }
    return 0;
}

// The parent of a child preference is stored too, so that the child finds
// it in the file.
long PreferenceMgr::storeParentPreference(PreferenceId id)
{
    // The parent goes through updatePreference with its value in effect and with force, so it is
    // stored even when that equals the profile's. updatePreference comes back here for the
    // parent's own parent when it has to add one, and the chain ends at an id whose parent is
    // UnknownPreference. An ancestor the user may not control therefore stops the child from being
    // added.
    PreferenceId parent = PreferenceBase::getParentId(id);
    if (parent != UnknownPreference) {
        std::string parentValue;
        long result = getPreferenceValue(parent, parentValue);
        if (result == PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) {
            APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreferenceValue", result, "%s",
                                   NameOf(parent).c_str());
        }
        if (result != 0) {
            return result;
        }
        result = updatePreference(parent, parentValue, true);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Adds the preference to the files of its scope that do not hold it yet.
long PreferenceMgr::addToPreferenceFiles(PreferenceId id, const std::string& value, PreferenceScope scope,
                                         bool inUser, bool inGlobal, Preference& profilePreference)
{
    struct Target {
        PreferenceScope scope;
        const char* label;
    };
    // A single-scope id needs no test of inUser or inGlobal, because updatePreference has already
    // returned if its file held it. For a UserOrGlobal id only the files that lack it are listed,
    // the global one first.
    std::vector<Target> targets;
    if (scope == PreferenceScope_User) {
        targets.push_back({PreferenceScope_User, "User"});
    } else if (scope == PreferenceScope_Global) {
        targets.push_back({PreferenceScope_Global, "Global"});
    } else {
        if (!inGlobal) {
            targets.push_back({PreferenceScope_Global, "Global"});
        }
        if (!inUser) {
            targets.push_back({PreferenceScope_User, "User"});
        }
    }
    for (const Target& target : targets) {
        UserPreferences* file = nullptr;
        long result = getParsedPreferenceFile(target.scope, file);
        if (result != 0 || file == nullptr) {
            // No user file is expected here, so this is not a failure. The user's target is the
            // last in the list, so a global one, if listed, has already been served.
            if (m_privileged && target.scope == PreferenceScope_User && m_userName.empty()) {
                return 0;
            }
            // A missing global file arrives as result 0 with a null pointer, so it gets its error
            // code here.
            if (result == 0) {
                result = PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
            }
            APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getParsedPreferenceFile", result, "%s preferences",
                                   target.label);
            return result;
        }
        result = addToFile(file, target.label, id, value, profilePreference);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Saves one file per call. The global file can be written only in privileged mode, and a
// privileged process without a user name returns 0 without writing a user file. UserOrGlobal
// matches neither branch, so after changing such a preference the caller has to save the User and
// Global scopes separately.
long PreferenceMgr::savePreferences(PreferenceScope scope)
{
    CManualLockGuard guard(m_lock);
    if (scope == PreferenceScope_Global) {
        if (m_globalPreferences == nullptr) {
            APPLOG_DEBUG('E', "Global preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        if (!m_privileged) {
            APPLOG_DEBUG('E', "Attempt to write global preferences while not in privileged mode.");
            return PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE;
        }
        // Raised before the store because updatePreference changes the container without marking
        // the file itself.
        m_globalPreferences->hasUpdates(true);
        if (!m_globalPreferences->storeControllablePreferences()) {
            APPLOG_DEBUG('E', "Error storing global controllable preferences.");
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
        return 0;
    }
    if (scope == PreferenceScope_User) {
        if (m_userPreferences == nullptr) {
            APPLOG_DEBUG('E', "User preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        if (m_privileged && m_userName.empty()) {
            APPLOG_DEBUG('I', "The user name has not been specified.");
            return 0;
        }
        m_userPreferences->hasUpdates(true);
        if (!m_userPreferences->storeControllablePreferences()) {
            APPLOG_DEBUG('E', "Error storing user controllable preferences.");
            return PREFERENCEMGR_ERROR_UNEXPECTED;
        }
    }
    return 0;
}

// Takes no lock: the caller must hold m_lock for as long as it uses the pointer, as
// updatePreference and PreferenceFileHold do.
long PreferenceMgr::getParsedPreferenceFile(PreferenceScope scope, UserPreferences*& out)
{
    out = nullptr;
    if (scope == PreferenceScope_User) {
        // Owned by the manager; valid until the next load, which waits for
        // the caller's hold.
        out = m_userPreferences.get();
        if (out == nullptr) {
            APPLOG_DEBUG('E', "User preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
        return 0;
    }
    if (scope == PreferenceScope_Global) {
        out = m_globalPreferences.get();
        return 0;
    }
    APPLOG_DEBUG('E', "Unknown preference scope.");
    return PREFERENCEMGR_ERROR_UNEXPECTED;
}

long PreferenceMgr::getAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id, std::string& out)
{
    // Held so that a reload on another thread cannot delete the file in use.
    CManualLockGuard guard(m_lock);
    UserPreferences* file = nullptr;
    if (scope == PreferenceScope_Global) {
        file = m_globalPreferences.get();
    } else if (scope == PreferenceScope_User) {
        file = m_userPreferences.get();
    } else {
        // A scope that names no single file counts as success, and out keeps whatever the caller
        // had in it.
        return 0;
    }
    if (file == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getAutomaticPreferenceValue",
                           PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    out = file->getAutomaticPreferenceValue(id);
    return 0;
}

// Changes the file object in memory and marks it for writing only when the change succeeded. As in
// the getter, a scope that names no single file returns 0 and changes nothing.
long PreferenceMgr::setAutomaticPreferenceValue(PreferenceScope scope, AutoPreferenceId id,
                                                const std::string& value)
{
    // Held so that a reload on another thread cannot delete the file in use.
    CManualLockGuard guard(m_lock);
    UserPreferences* file = nullptr;
    if (scope == PreferenceScope_Global) {
        file = m_globalPreferences.get();
        if (file == nullptr) {
            APPLOG_DEBUG('E', "Global preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
    } else if (scope == PreferenceScope_User) {
        file = m_userPreferences.get();
        if (file == nullptr) {
            APPLOG_DEBUG('E', "User preferences have not been loaded.");
            return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
        }
    } else {
        return 0;
    }
    long rc = file->setAutomaticPreferenceValue(id, value);
    if (rc == 0) {
        // Changed in memory: the file's next save writes it.
        file->hasUpdates(true);
    }
    return rc;
}

// Tells a value kept in a file from one that only the profile supplies, a difference
// getPreferenceValue does not show. Before the first load both files are null and the answer is
// false.
bool PreferenceMgr::IsPrefStoredControllablePref(PreferenceId id)
{
    CManualLockGuard guard(m_lock);
    if (m_userPreferences != nullptr && fileHolds(m_userPreferences.get(), id)) {
        return true;
    }
    return fileHolds(m_globalPreferences.get(), id);
}

// Like getParsedPreferenceFile, this takes no lock and counts on the caller's; ProfileMgrHold has
// it by the time it calls.
long PreferenceMgr::getProfileMgr(ProfileMgr*& out)
{
    // Owned by the manager; valid until the next load, which waits for the
    // caller's hold.
    out = m_profileMgr.get();
    if (out == nullptr) {
        APPLOG_DEBUG('E', "Profile preferences have not been loaded.");
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    return 0;
}

std::string PreferenceMgr::getCurrentProfile()
{
    CManualLockGuard guard(m_lock);
    return m_currentProfile;
}

// Only the bare file name is kept. GetCertificatePins depends on this when it puts a directory in
// front of the name.
void PreferenceMgr::setCurrentProfile(const std::string& profile)
{
    CManualLockGuard guard(m_lock);
    m_currentProfile = getFileNameNoPath(profile);
}

VPN_TUNNEL_SCOPE PreferenceMgr::getTunnelScope()
{
    CManualLockGuard guard(m_lock);
    return m_tunnelScope;
}

// Only '/' separates directories. "/a/b/corp.xml" gives "corp.xml", a name without a slash comes
// back whole, and a path that ends in a slash gives an empty string.
std::string PreferenceMgr::getFileNameNoPath(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The reader is made and loaded at first need; later calls copy the values it holds, until
// reloadLocalPolicy reads them again. info is reset first, so a failure does not leave the
// caller's old values in it.
long PreferenceMgr::getLocalPolicyInfo(LocalQZPolicyInfo& info)
{
    CManualLockGuard guard(m_lock);
    info.Reset();
    if (m_localPolicy == nullptr) {
        m_localPolicy = std::make_unique<XmlLocalQZPolMgr>();
        long result = m_localPolicy->LoadLocalKeystrandPolicy();
        if (result != 0) {
            APPLOG_RETURN_CODE('E', "XmlLocalQZPolMgr::LoadLocalKeystrandPolicy", result);
            return PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED;
        }
    }
    info = m_localPolicy->GetLocalPolicyInfo();
    return 0;
}

// Refreshes only the reader, and fails if getLocalPolicyInfo has not made one yet. The preference
// files keep the caching flags they were built with until a load rebuilds them.
long PreferenceMgr::reloadLocalPolicy()
{
    // The reader's values are read under the member lock, so the reload takes
    // it too rather than change them under a concurrent copy.
    CManualLockGuard guard(m_lock);
    if (m_localPolicy == nullptr) {
        return PREFERENCEMGR_ERROR_NULL_POINTER;
    }
    long result = m_localPolicy->LoadLocalKeystrandPolicy();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "XmlLocalQZPolMgr::LoadLocalKeystrandPolicy", result);
        return PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED;
    }
    return 0;
}

// There is one callback, not a list: a new one replaces the one before. It is not deleted here and
// cannot be cleared with null, so it has to outlive the loads that use it.
long PreferenceMgr::addPreferenceUpdateCB(IPreferenceUpdateCB* callback)
{
    if (callback == nullptr) {
        return PREFERENCEMGR_ERROR_BAD_PARAMETER;
    }
    CManualLockGuard guard(m_lock);
    m_callback = callback;
    return 0;
}

// Offers the ids to the callback one at a time, then reports the load as complete. An override
// goes into the object that getPreference finds, so for an id in the user's file the global file's
// copy stays as it was. The pointer is copied under the lock, so one run uses one callback
// throughout, even if another is registered meanwhile.
void PreferenceMgr::invokePreferenceUpdateCBs()
{
    IPreferenceUpdateCB* callback = nullptr;
    {
        CManualLockGuard guard(m_lock);
        callback = m_callback;
    }
    if (callback == nullptr) {
        APPLOG_DEBUG('E', "Callback interface address is NULL.");
        return;
    }
    // UnknownPreference serves as the end of the id range, so a new id has to sit below it to be
    // offered here and listed in logPreferences.
    for (unsigned int raw = 0; raw < UnknownPreference; ++raw) {
        PreferenceId id = static_cast<PreferenceId>(raw);
        if (!PreferenceBase::isValidPreference(id)) {
            continue;
        }
        // Held across the owner's override so that no save or update on
        // another thread sees the container half changed.
        CManualLockGuard guard(m_lock);
        if (!callback->IsPreferenceOverridable(id)) {
            continue;
        }
        Preference* preference = nullptr;
        long result = getPreference(id, preference);
        if (result != 0) {
            if (result != PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) {
                APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreference", result, "%s", NameOf(id).c_str());
            }
            continue;
        }
        // The old value is copied because setPreferenceValue changes the object it came from and
        // the messages below need both. The callback receives the current value in its in-out
        // argument and has to set changed for its own to be taken.
        const std::string before = preference->getPreferenceValue();
        std::string value = before;
        bool changed = false;
        callback->OverridePreferenceValue(id, value, changed);
        if (!changed) {
            continue;
        }
        if (preference->setPreferenceValue(value)) {
            APPLOG_DEBUG('I', "Overrided value for preference %s (from %s to %s)", NameOf(id).c_str(),
                         before.c_str(), value.c_str());
        } else {
            APPLOG_DEBUG('E', "Failed to override value for preference %s (from %s to %s)",
                         NameOf(id).c_str(), before.c_str(), value.c_str());
        }
    }
    callback->OnLoadPreferencesComplete();
}

// Each value is read under its own short lock, so the text is not a snapshot: another thread may
// change a preference between two lines.
void PreferenceMgr::logPreferences()
{
    std::string text;
    for (unsigned int raw = 0; raw < UnknownPreference; ++raw) {
        PreferenceId id = static_cast<PreferenceId>(raw);
        if (!PreferenceBase::isValidPreference(id)) {
            continue;
        }
        // A failed read has been logged by getPreferenceValue; the line is then empty.
        std::string value;
        getPreferenceValue(id, value);
        text += NameOf(id) + ": " + value + "\n";
    }
    CAppLog::LogMessage(MID_ZVCAPI_I_CURRENT_PREFERENCES, text.c_str());
}

// "Undefined" stands both for a policy that could not be loaded and for one whose authorized
// server list is empty. A single entry in that list is enough for "Admin Defined".
std::string PreferenceMgr::GetAdministrativeDomain()
{
    LocalQZPolicyInfo policy;
    if (getLocalPolicyInfo(policy) != 0) {
        return "Undefined";  // logged by getLocalPolicyInfo
    }
    return policy.GetAuthorizedServerList().empty() ? "Undefined" : "Admin Defined";
}

// Turns the IPProtocolSupport value into a first and a second address family. The outputs start as
// IPv4 with IPv6 second where it is supported. They keep those defaults when the preference cannot
// be read, though the error is returned, and when the value is none of the four known ones.
long PreferenceMgr::GetSupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary,
                                            bool& ipv6OnlyOverridden, bool& bothOverridden)
{
    const bool supported = CIPv6Util::IsIPv6VpnConnectionSupported();
    primary = ADDR_FAMILY_IPV4;
    secondary = supported ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_NONE;
    ipv6OnlyOverridden = false;
    bothOverridden = false;

    std::string value;
    long result = getPreferenceValue(IPProtocolSupport, value);
    if (result != 0) {
        APPLOG_RETURN_CODE_MSG('W', "PreferenceMgr::getPreferenceValue", result, "IPProtocolSupport");
        return result;
    }
    const bool asksForIPv6 = value == PreferenceBase::IPv6 || value == PreferenceBase::IPv4_IPv6 ||
                             value == PreferenceBase::IPv6_IPv4;
    // Falls back to IPv4 alone, and the flags tell the caller what was given up. Without support,
    // IPv6_IPv4 yields IPv4 and no second family with bothOverridden set, while plain IPv6 sets
    // ipv6OnlyOverridden. Plain IPv4 does not come here, as nothing is being overridden.
    if (!supported && asksForIPv6) {
        APPLOG_DEBUG(
            'I',
            "The endpoint does not fully support IPv6. IPProtocolSupport value %s is being overridden "
            "and only IPv4 will be used.",
            value.c_str());
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_NONE;
        if (value == PreferenceBase::IPv6) {
            ipv6OnlyOverridden = true;
        } else {
            bothOverridden = true;
        }
    } else if (value == PreferenceBase::IPv4) {
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_NONE;
    } else if (value == PreferenceBase::IPv6) {
        primary = ADDR_FAMILY_IPV6;
        secondary = ADDR_FAMILY_NONE;
    } else if (value == PreferenceBase::IPv4_IPv6) {
        primary = ADDR_FAMILY_IPV4;
        secondary = ADDR_FAMILY_IPV6;
    } else if (value == PreferenceBase::IPv6_IPv4) {
        primary = ADDR_FAMILY_IPV6;
        secondary = ADDR_FAMILY_IPV4;
    }

    // From here on the outcome is checked, not chosen: the two families must differ, the first
    // must be IPv4 or IPv6, and only the second may be absent.
    if (primary == secondary) {
        APPLOG_DEBUG('E', "Primary and secondary IP protocols cannot be the same.");
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    if (primary != ADDR_FAMILY_IPV4 && primary != ADDR_FAMILY_IPV6) {
        APPLOG_DEBUG('E', "Invalid primary IP protocol [%i]", static_cast<int>(primary));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    if (secondary != ADDR_FAMILY_IPV4 && secondary != ADDR_FAMILY_IPV6 && secondary != ADDR_FAMILY_NONE) {
        APPLOG_DEBUG('E', "Invalid secondary IP protocol [%i]", static_cast<int>(secondary));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

// The preferences are read one by one, and a failure in one does not stop those after it.
// AllowedHosts is split into host names and networks, which go to separate lists.
void PreferenceMgr::GetAlwaysOnPreferences(bool& connectFailureOpen, bool& applyLastLocalResourceRules,
                                           bool& captivePortalRemediationAllowed,
                                           unsigned long& remediationTimeout,
                                           std::list<std::string>& allowedHostNames,
                                           CNetworkList& allowedNetworks)
{
    connectFailureOpen = false;
    applyLastLocalResourceRules = false;
    captivePortalRemediationAllowed = false;
    remediationTimeout = 0;
    allowedHostNames.clear();
    allowedNetworks.ResetNetworkList();

    // A value that cannot be read leaves its output reset; getPreferenceValue
    // has logged any failure but a missing preference.
    auto read = [this](PreferenceId id, std::string& value) {
        long result = getPreferenceValue(id, value);
        if (result == PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) {
            APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreferenceValue", result, "%s",
                                   NameOf(id).c_str());
        }
        return result == 0;
    };
    std::string value;
    if (read(ConnectFailurePolicy, value)) {
        connectFailureOpen = value == PreferenceBase::Open;
    }
    if (read(ApplyLastVPNLocalResourceRules, value)) {
        applyLastLocalResourceRules = value == PreferenceBase::PreferenceEnabled;
    }
    if (read(AllowCaptivePortalRemediation, value)) {
        captivePortalRemediationAllowed = value == PreferenceBase::PreferenceEnabled;
    }
    if (read(CaptivePortalRemediationTimeout, value)) {
        // A negative number would wrap to a huge timeout; it counts as unreadable.
        int seconds = std::atoi(value.c_str());
        // atoi gives 0 for text that does not begin with a number, so "30" becomes 30 while "-5"
        // and "abc" both become 0.
        remediationTimeout = seconds > 0 ? static_cast<unsigned long>(seconds) : 0;
    }
    // This is the last read, so returning here skips only the two lists, which were emptied at the
    // start.
    if (!read(AllowedHosts, value)) {
        return;
    }
    // The whole string is put in lower case before it is split, so the host names come out in
    // lower case however they were written.
    std::vector<std::string> entries = CStringUtils::tokenize(CStringUtils::toLower(value), ',');
    // The limit counts entries as they were split, before blank or unusable ones are dropped, so
    // fewer than MaxAllowedHosts may be left at the end.
    if (entries.size() > MaxAllowedHosts) {
        entries.resize(MaxAllowedHosts);
    }
    for (const std::string& raw : entries) {
        std::string entry = CStringUtils::removeLeadingAndTrailingWhitespacesA(raw);
        if (entry.empty()) {
            continue;
        }
        // The host name test comes first, and only what fails it is tried as an address. An entry
        // that is neither is logged and skipped, and the rest of the list still counts.
        if (CURIUtility::ValidateFQDN(entry)) {
            allowedHostNames.push_back(entry);
            continue;
        }
        NETWORK network;
        long result = CIPAddrUtil::ConvertAddressToNetwork(entry.c_str(), network);
        if (result != 0) {
            APPLOG_RETURN_CODE_MSG('E', "CIPAddrUtil::ConvertAddressToNetwork", result, "%s", entry.c_str());
            continue;
        }
        result = allowedNetworks.AddNetwork(network.address, network.mask);
        // A network listed twice is no error, since it is already where it should be.
        if (result != 0 && result != NETWORKLIST_ERROR_ALREADY_IN_LIST) {
            APPLOG_RETURN_CODE_MSG('E', "CNetworkList::AddNetwork", result, "%s", entry.c_str());
        }
    }
}

// Collects the pins of the matching host entry, followed by those of the whole profile. The list
// is empty when no profiles are loaded, when the address leads to no profile, when the profile has
// no settings or no host list, or when pinning is not enabled in it.
std::list<std::string> PreferenceMgr::GetCertificatePins(const std::string& serverAddress,
                                                         ConnectProtocolType protocol)
{
    std::list<std::string> pins;
    CManualLockGuard guard(m_lock);
    if (m_profileMgr == nullptr) {
        APPLOG_DEBUG('E', "Profile preferences have not been loaded.");
        return pins;
    }
    std::string profile;
    // The stored name is bare, so its directory is put back in front. Without a current profile,
    // the server address decides which profile applies.
    if (!m_currentProfile.empty()) {
        profile = ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER) + m_currentProfile;
    } else {
        long result = m_profileMgr->GetProfileNameFromAddress(serverAddress, protocol, profile);
        if (result != 0) {
            APPLOG_RETURN_CODE_MSG('W', "ProfileMgr::GetProfileNameFromAddress", result,
                                   "Server address %s not found in any profile.", serverAddress.c_str());
            return pins;
        }
    }
    HostInitSettings* settings = m_profileMgr->getHostInitSettings(profile, true);
    if (settings == nullptr || !settings->isEnabled(CertificatePinning)) {
        return pins;
    }
    const std::list<HostProfile*>* hosts = m_profileMgr->getProfileHosts(profile);
    if (hosts == nullptr) {
        return pins;
    }
    HostProfile* host = nullptr;
    long result = m_profileMgr->GetHostProfileFromList(hosts, serverAddress, protocol, host);
    // A missing host entry is logged but does not end the search, because the profile's own pins
    // are added below in either case. Two pins on the host and one in the settings give a list of
    // three, the host's first; duplicates are kept.
    if (result == 0 && host != nullptr) {
        pins = host->m_certificatePins;
    } else {
        APPLOG_RETURN_CODE_MSG('W', "ProfileMgr::GetHostProfileFromList", result,
                               "Host entry %s not found in %s profile.", serverAddress.c_str(),
                               profile.c_str());
    }
    pins.insert(pins.end(), settings->m_certificatePins.begin(), settings->m_certificatePins.end());
    return pins;
}

// The hold's lock moves with it from one object to another, which the
// analysis cannot follow; acquire and reset are its only takers and givers,
// on the hold's one thread.
template <typename Object>
bool PreferenceMgrHeld<Object>::acquire() NO_THREAD_SAFETY_ANALYSIS
{
    // The counted reference comes first, because it keeps the manager alive while this thread
    // waits for m_lock. Without an instance nothing is held, and m_result carries the reason.
    m_manager = PreferenceMgr::acquireInstance();
    if (m_manager == nullptr) {
        m_result = PREFERENCEMGR_ERROR_NO_INSTANCE;
        return false;
    }
    m_manager->m_lock.Lock();
    return true;
}

// Finishes what a hold's constructor began. Success without an object is turned into an error,
// which is how a missing global file arrives. On an error the lock and the reference are given
// back at once, so a failed hold keeps no other thread waiting; m_result survives because reset
// does not touch it.
template <typename Object>
void PreferenceMgrHeld<Object>::keep(long rc, Object* object)
{
    m_result = rc == 0 && object == nullptr ? PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED : rc;
    if (m_result != 0) {
        reset();
        return;
    }
    m_object = object;
}

// The lock and the reference change hands without being taken again. The other object is left
// without a manager, so its destructor unlocks and releases nothing.
template <typename Object>
PreferenceMgrHeld<Object>::PreferenceMgrHeld(PreferenceMgrHeld&& other) noexcept
    : m_manager(other.m_manager), m_object(other.m_object), m_result(other.m_result)
{
    other.m_manager = nullptr;
    other.m_object = nullptr;
}

// The hold this object had is given up before the other's is taken over. The self test is needed
// because reset would otherwise drop the very hold being moved.
template <typename Object>
PreferenceMgrHeld<Object>& PreferenceMgrHeld<Object>::operator=(PreferenceMgrHeld&& other) noexcept
{
    if (this != &other) {
        reset();
        m_manager = other.m_manager;
        m_object = other.m_object;
        m_result = other.m_result;
        other.m_manager = nullptr;
        other.m_object = nullptr;
    }
    return *this;
}

template <typename Object>
PreferenceMgrHeld<Object>::~PreferenceMgrHeld()
{
    reset();
}

// May be called repeatedly: a null manager means that nothing is held. It has to run on the thread
// that took the lock. The object pointer is cleared first, since it is valid only under that lock.
template <typename Object>
void PreferenceMgrHeld<Object>::reset() NO_THREAD_SAFETY_ANALYSIS
{
    m_object = nullptr;
    if (m_manager != nullptr) {
        // The lock first: the release may free the manager.
        m_manager->m_lock.Unlock();
        m_manager->releaseInstance();
        m_manager = nullptr;
    }
}

// The member templates are defined in this source file, so other files can link only to the types
// instantiated here. A hold for another object type needs its own line.
template class PreferenceMgrHeld<UserPreferences>;
template class PreferenceMgrHeld<ProfileMgr>;

// Under the lock acquire took (see above).
PreferenceFileHold::PreferenceFileHold(PreferenceScope scope) NO_THREAD_SAFETY_ANALYSIS
{
    // If acquire fails, m_result already has the reason. If the file is found, m_lock stays taken
    // for the life of the hold, and loads, reads and updates on other threads wait until then, so
    // a hold should be short. A scope other than User or Global ends as an error with nothing
    // held.
    if (acquire()) {
        UserPreferences* file = nullptr;
        long rc = manager()->getParsedPreferenceFile(scope, file);
        keep(rc, file);
    }
}

ProfileMgrHold::ProfileMgrHold() NO_THREAD_SAFETY_ANALYSIS
{
    // getProfileMgr must be called after acquire, since it relies on the lock taken there. The
    // pointer may be used only while this hold lasts, because a load for another tunnel scope
    // replaces the profile manager.
    if (acquire()) {
        ProfileMgr* profiles = nullptr;
        long rc = manager()->getProfileMgr(profiles);
        keep(rc, profiles);
    }
}
