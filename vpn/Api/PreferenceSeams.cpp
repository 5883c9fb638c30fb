/*
 * Each read or write here goes through one helper that acquires the manager, runs a lambda against
 * it and releases it, and the lambda's code becomes the method's result. Methods that need a
 * pointer into the manager's objects also take a Hold inside the lambda and copy values out before
 * it ends. The adapter declares no fields, so one static object can serve all the seams.
 */
#include "Api/PreferenceSeams.h"

#include "Api/Preference.h"
#include "Api/PreferenceMgr.h"
#include "Api/Scripting/ScriptingMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Logging/AppLog.h"
#include "Common/Proxy/PublicProxies.h"
#include "include/ResultCodes.h"

namespace {

CPreferenceSeams g_seams;

// Runs body with an acquisition of the singleton held for its length.
template <typename Body>
long WithManager(Body body)
{
    PreferenceMgr* manager = PreferenceMgr::acquireInstance();
    if (manager == nullptr) {
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // The count taken above keeps the manager alive while body runs, even if another thread
    // releases its own acquisition meanwhile.
    long rc = body(*manager);
    manager->releaseInstance();
    return rc;
}

}  // namespace

void CPreferenceSeams::Install()
{
    CPublicProxies::SetPreferenceSource(&g_seams);
    CSelectionCache::SetPreferenceSource(&g_seams);
    // This seam takes a callable, not an interface pointer. The lambda captures nothing because
    // g_seams has static storage.
    CScriptingMgr::SetPreferenceReader(
        [](PreferenceId id, std::string& value) { return g_seams.getPreferenceValue(id, value); });
}

void CPreferenceSeams::Remove()
{
    CScriptingMgr::SetPreferenceReader(CScriptingMgr::PreferenceReader());
    CSelectionCache::SetPreferenceSource(nullptr);
    CPublicProxies::SetPreferenceSource(nullptr);
}

long CPreferenceSeams::GetSupportedIPProtocols(ADDR_FAMILY& primary, ADDR_FAMILY& secondary)
{
    return WithManager([&](PreferenceMgr& manager) {
        // The manager's signature demands both flags; they are dropped here, as this interface
        // reports only the families.
        bool ipv6OnlyOverridden = false;
        bool bothOverridden = false;
        return manager.GetSupportedIPProtocols(primary, secondary, ipv6OnlyOverridden, bothOverridden);
    });
}

long CPreferenceSeams::getPreferenceValue(PreferenceId id, std::string& value)
{
    return WithManager([&](PreferenceMgr& manager) { return manager.getPreferenceValue(id, value); });
}

bool CPreferenceSeams::isUserControllable(PreferenceId id)
{
    // A bool cannot carry the error code, so a missing manager, a failed lookup and a null
    // preference all answer false.
    bool controllable = false;
    WithManager([&](PreferenceMgr& manager) {
        // The hold ends with the lambda, before WithManager releases the manager, so the member
        // lock is given back before a last release could delete it.
        PreferenceMgr::Hold hold(manager);
        Preference* preference = nullptr;
        long rc = manager.getPreference(id, preference);
        if (rc == 0 && preference != nullptr) {
            controllable = preference->getPreferenceAttribute(UserControllable);
        }
        return rc;
    });
    return controllable;
}

long CPreferenceSeams::getGlobalProxyHostAndPort(std::string& host, std::string& port)
{
    return WithManager([&](PreferenceMgr& manager) {
        PreferenceMgr::Hold hold(manager);
        UserPreferences* file = nullptr;
        long rc = manager.getParsedPreferenceFile(PreferenceScope_Global, file);
        if (rc != 0) {
            return rc;
        }
        if (file == nullptr) {
            return static_cast<long>(PREFERENCEMGR_ERROR_UNEXPECTED);
        }
        // Both strings are copied under one hold, so host and port come from the same load. On the
        // error paths above they keep the caller's values.
        host = file->getProxyHost();
        port = file->getProxyPort();
        return 0L;
    });
}

long CPreferenceSeams::getAHSCacheXML(std::string& text)
{
    return WithManager([&](PreferenceMgr& manager) {
        return manager.getAutomaticPreferenceValue(PreferenceScope_Global, HeadendSelectionCache, text);
    });
}

long CPreferenceSeams::setAHSCacheXML(const std::string& text)
{
    // No savePreferences follows, so the new text stays in memory until something else saves the
    // global file.
    return WithManager([&](PreferenceMgr& manager) {
        return manager.setAutomaticPreferenceValue(PreferenceScope_Global, HeadendSelectionCache, text);
    });
}

long CPreferenceSeams::getLocalPolicyInfo(LocalQZPolicyInfo& info)
{
    return WithManager([&](PreferenceMgr& manager) { return manager.getLocalPolicyInfo(info); });
}
