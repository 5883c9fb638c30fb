// The configuration side of the API core: the host list and default host,
// the client's view of the preferences, the preference manager's callbacks
// and the hooks of automatic headend selection.

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Api/AHS/HeadendSelection.h"
#include "Api/AgentIfc.h"
#include "Api/ApiThread.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/EventMgr.h"
#include "Api/HostProfile.h"
#include "Api/MgmtTunnelUtil.h"
#include "Api/Preference.h"
#include "Api/PreferenceBase.h"
#include "Api/PreferenceInfo.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/PromptEntry.h"
#include "Api/ProxyIfc.h"
#include "Api/SCEPIfc.h"
#include "Api/Scripting/ScriptingMgr.h"
#include "Api/UserPreferences.h"
#include "Common/IPC/CEvent.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/StringUtils.h"
#include "Common/Utility/URL.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "Common/i18n/MsgWithArg.h"
#include "Common/i18n/UITranslator.h"
#include "include/ResultCodes.h"

namespace {

// Selection states.
constexpr uint32_t kSelectionIdle = 0;
// While this is set, startAHS turns away further starts, and AHSSelectedHost accepts a result in
// this state alone. Each path that gives a run up must therefore put the state back to idle, or no
// later selection could begin.
constexpr uint32_t kSelectionRunning = 1;
// The finished list in m_headendList can be reused in this state. Whether startAHS reuses it or
// runs again depends on the reason it is given.
constexpr uint32_t kSelectionDone = 2;

const char* const kUnexpectedError = "Unable to proceed. Unexpected error occurred.";
const char* const kAutomaticSelection = "Automatic Selection";

// Groups the reasons that lead on to a connection. startAHS uses it to decide on reusing a
// finished result and on connecting afterwards, AHSSelectedHost to choose between auto-connect and
// answering a host request.
bool ReasonConnects(unsigned int reason)
{
    return reason == CHeadendSelection::REASON_CONNECTION ||
           reason == CHeadendSelection::REASON_PROCESS_LAUNCH;
}

// A copy of what read answers from the loaded profiles, taken under the
// preference manager's lock (a load replaces them); with none loaded the
// fault is logged and told once the lock is let go.
template <typename Answer>
Answer ReadProfiles(ClientIfcBase& client, PreferenceMgr* preferences, Answer (ProfileMgr::*read)() const)
{
    Answer answer;
    // The assignment runs inside the callback, so the copy is complete before the lock goes. If
    // nothing is loaded the answer stays default-constructed, which for the lists read here means
    // empty.
    long rc = ProfileMgr::readLoaded(preferences, [&](ProfileMgr& profiles) { answer = (profiles.*read)(); });
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getProfileMgr", rc);
        client.notice(kUnexpectedError, MsgType_Error, false, false, false, false);
    }
    return answer;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hosts

ProfileMgrHold ClientIfcBase::getProfileMgr()
{
    // The hold carries both the profiles and the lock, so the lock lasts as long as the caller
    // keeps the returned object. Callers must test it before using it, and should keep its scope
    // short where other locks or notices follow.
    ProfileMgrHold profiles;
    if (!profiles) {
        // An empty hold holds no lock, so the notice goes out freely.
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getProfileMgr", profiles.result());
        notice(kUnexpectedError, MsgType_Error, false, false, false, false);
    }
    return profiles;
}

PreferenceFileHold ClientIfcBase::getUserPreferences()
{
    // Works like getProfileMgr, but for the user's preference file: test the hold before use, and
    // let it go before asking for something that may raise a notice of its own.
    PreferenceFileHold user(PreferenceScope_User);
    if (!user) {
        // An empty hold holds no lock, so the notice goes out freely.
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getParsedPreferenceFile", user.result());
        notice(kUnexpectedError, MsgType_Error, false, false, false, false);
    }
    return user;
}

std::list<std::string> ClientIfcBase::getHostNames()
{
    // A failed read gives an empty list, so a caller can't tell it from profiles without hosts
    // except by the notice the client receives.
    return ReadProfiles(*this, m_pPreferenceMgr, &ProfileMgr::getHosts);
}

std::list<HostEntry> ClientIfcBase::getHostEntries()
{
    return ReadProfiles(*this, m_pPreferenceMgr, &ProfileMgr::getHostEntries);
}

// Tries the sources in order of precedence: the management tunnel's host, the head of the
// automatic selection, the user's stored default, then the first profile host. With no selection
// made, no stored default and profiles listing A and B, the answer is A; with no hosts at all it
// is an empty string.
std::string ClientIfcBase::getDefaultHostName()
{
    if (isOperatingMode(OperatingMode_MGMT_TUNNEL)) {
        return getMgmtTunnelHostname();
    }
    if (isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION)) {
        // The guard ends with this block, so the selection lock is no longer held when the
        // preference file and the profiles are asked for below.
        CManualLockGuard guard(*m_pSelectionLock);
        if (!m_headendList.empty() && !m_headendList.front().empty()) {
            return m_headendList.front();
        }
    }
    // The hold lives only as long as this if statement. It is gone before getHostNames runs, which
    // takes the profiles under the lock again and may send a notice.
    if (PreferenceFileHold user = getUserPreferences()) {
        std::string host = user->getDefaultHostName();
        if (!host.empty()) {
            return host;
        }
    }
    std::list<std::string> hosts = getHostNames();
    return hosts.empty() ? std::string() : hosts.front();
}

std::string ClientIfcBase::getMgmtTunnelHostname()
{
    // Held to the end: the loop only parses the entries it copies.
    ProfileMgrHold profiles = getProfileMgr();
    if (!profiles) {
        return std::string();
    }
    // The first entry that qualifies wins, so the order of hosts in the profiles matters. An entry
    // qualifies by a path in its name, a path in its address, or a user group; if none does, the
    // result is empty.
    for (const std::string& name : profiles->getHosts()) {
        HostProfile host = profiles->getHostProfile(name);
        long rc = 0;
        URL byName(rc, host.getHostName());
        bool qualifies = rc == 0 && !byName.getPath().empty();
        if (!qualifies) {
            // Clears what parsing the name left behind, so that a name that doesn't parse as a URL
            // still leaves the address its own chance.
            rc = 0;
            URL byAddress(rc, host.getHostAddress());
            qualifies = rc == 0 && !byAddress.getPath().empty();
        }
        if (qualifies || !host.getUserGroup().empty()) {
            return host.getHostName();
        }
    }
    return std::string();
}

void ClientIfcBase::setDefaultHost(const std::string& host)
{
    // In this mode the default comes from the profiles through getMgmtTunnelHostname, so nothing
    // is written to the user's file.
    if (isOperatingMode(OperatingMode_MGMT_TUNNEL)) {
        return;
    }
    // Each host's name and address, copied under a hold of their own: the
    // user's file is asked for after it, so that neither's notice goes out
    // under the other's hold.
    std::vector<std::pair<std::string, std::string>> hosts;
    if (ProfileMgrHold profiles = getProfileMgr()) {
        for (const std::string& name : profiles->getHosts()) {
            hosts.emplace_back(name, profiles->GetHostAddressFromName(name));
        }
    }
    PreferenceFileHold user = getUserPreferences();
    if (!user) {
        return;
    }
    // With no host list to check against, the given text is stored as it stands. This also covers
    // profiles that could not be read, since the list then stays empty.
    if (hosts.empty()) {
        user->setDefaultHostName(host);
        return;
    }
    // Matching ignores case and accepts either the name or the address, but what gets stored is
    // the profile's own name. For an entry named Office, passing OFFICE or its address stores
    // Office; a host that matches no entry leaves the stored default unchanged.
    const std::string wanted = CStringUtils::toLower(host);
    for (const auto& [name, address] : hosts) {
        if (CStringUtils::toLower(name) == wanted || CStringUtils::toLower(address) == wanted) {
            user->setDefaultHostName(name);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Preferences

PreferenceInfo* ClientIfcBase::getPreferences()
{
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('W', "API service not ready.");
    }
    // The previous set is destroyed here, so a pointer returned by an earlier call must not be
    // used after calling this again.
    m_pPreferenceInfo.reset();
    m_pPreferenceInfo = std::make_unique<PreferenceInfo>();
    long rc = m_pPreferenceMgr == nullptr
                  ? PREFERENCEMGR_ERROR_NO_INSTANCE
                  : m_pPreferenceMgr->getPreferenceInfo(PreferenceScope_UserOrGlobal, *m_pPreferenceInfo);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getPreferenceInfo", rc);
        notice("Unable to proceed. Error getting preferences.", MsgType_Error, false, false, false, false);
    }

    // Only options and checkboxes are the client's to edit; a free-text
    // field takes its whole family with it, from the topmost ancestor down.
    std::list<std::pair<Preference*, unsigned int>> sorted;
    m_pPreferenceInfo->getAllPreferencesSorted(sorted);
    // Removal waits until the walk is over, because the sorted list holds plain pointers to
    // preferences that a removal deletes.
    std::list<PreferenceId> doomed;
    for (const std::pair<Preference*, unsigned int>& entry : sorted) {
        Preference* preference = entry.first;
        if (preference == nullptr) {
            APPLOG_DEBUG('W', "NULL pointer.");
            continue;
        }
        PromptType type = preference->getPromptEntry().getPromptType();
        if (type == Prompt_Combo || type == Prompt_Checkbox) {
            continue;
        }
        PreferenceId top = preference->getPreferenceId();
        // Climbs until a preference has no parent. For a text field C under B under A, the loop
        // ends at A, and A is what gets removed.
        while (PreferenceBase::getParentId(top) != UnknownPreference) {
            top = PreferenceBase::getParentId(top);
        }
        doomed.push_back(top);
    }
    for (PreferenceId id : doomed) {
        // Two text fields of one family put the same ancestor on the list twice. The lookup lets
        // the second turn pass without removing something already gone.
        Preference* present = nullptr;
        if (m_pPreferenceInfo->getPreference(id, present)) {
            m_pPreferenceInfo->removeAndDeletePreference(id, false);
        }
    }

    LocalQZPolicyInfo policy;
    if (m_pPreferenceMgr != nullptr) {
        // A failed policy read is logged and doesn't stop the call; the two operating modes are
        // still tested below.
        rc = m_pPreferenceMgr->getLocalPolicyInfo(policy);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "PreferenceMgr::getLocalPolicyInfo", rc);
        }
    }
    // In each of these cases the client gets no chance to edit the setting. Because
    // savePreferences skips whatever is absent from the client's set, the current value stays as
    // it is.
    if (isOperatingMode(OperatingMode_ALWAYS_ON) || isOperatingMode(OperatingMode_SECOND_GUI) ||
        policy.StrictCertTrustMode()) {
        Preference* present = nullptr;
        if (m_pPreferenceInfo->getPreference(BlockUntrustedServers, present)) {
            PreferenceId id = BlockUntrustedServers;
            m_pPreferenceInfo->removeAndDeletePreference(id, false);
        }
    }
    // Ownership stays with this object. The pointer is good until the next getPreferences call or
    // a savePreferences that succeeds.
    return m_pPreferenceInfo.get();
}

bool ClientIfcBase::savePreferences()
{
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('W', "Called when API service not ready.");
        return false;
    }
    if (m_pPreferenceMgr == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getPreferenceInfo", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return false;
    }
    // A fresh set of the current preferences drives the merge. The client's set may have had
    // entries removed by getPreferences, so it can't serve as the full list.
    PreferenceInfo current;
    long rc = m_pPreferenceMgr->getPreferenceInfo(PreferenceScope_UserOrGlobal, current);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getPreferenceInfo", rc);
        notice("Unable to proceed. Error getting preferences.", MsgType_Error, false, false, false, false);
    }
    // Without a set handed out earlier there are no edits to merge, and the save goes ahead with
    // what the manager already has.
    if (m_pPreferenceInfo != nullptr) {
        std::list<Preference*>* all = current.getAllPreferences();
        if (all != nullptr) {
            for (Preference* preference : *all) {
                if (preference == nullptr) {
                    continue;
                }
                PreferenceId id = preference->getPreferenceId();
                const std::string name = PreferenceBase::getPreferenceNameFromId(id);
                Preference* edited = nullptr;
                // Preferences withheld from the client end up here, so a missing entry is normal:
                // it is logged and its value is left alone.
                if (!m_pPreferenceInfo->getPreference(id, edited) || edited == nullptr) {
                    APPLOG_DEBUG('W', "PreferenceMgr::getPreference %s", name.c_str());
                    continue;
                }
                // One refused value is logged and the loop goes on, so the remaining edits are
                // still applied and saved.
                rc = m_pPreferenceMgr->updatePreference(id, edited->getPreferenceValue(), false);
                if (rc != 0) {
                    APPLOG_RETURN_CODE_MSG('W', "PreferenceMgr::updatePreference", rc, "%s", name.c_str());
                }
            }
            // The list returned by getAllPreferences belongs to the caller. Only the list is
            // deleted here, not the preferences it points to.
            delete all;
        }
    }
    // The user's file is written before the agent is asked to store the global part. If either
    // step fails the method returns early and keeps the client's set, so the edits are still there
    // for another attempt.
    rc = m_pPreferenceMgr->savePreferences(PreferenceScope_User);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::savePreferences", rc);
        UITranslator translator;
        notice(translator.translate(UITranslator::ErrorSavingPreferences), MsgType_Error, false, false, false,
               false);
        return false;
    }
    if (!m_pAgentIfc->saveGlobalPreferences()) {
        APPLOG_RETURN_CODE('E', "AgentIfc::saveGlobalPreferences", GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    // Comes after both saves, since it switches automatic selection on or off by the value now in
    // force and may start a run.
    handleAHSPreferences(CHeadendSelection::REASON_PREFERENCES_CHANGE);
    // Ends the life of the set handed out by getPreferences; the client has to fetch a new one
    // before editing again.
    m_pPreferenceInfo.reset();
    return true;
}

long ClientIfcBase::reloadPreferences(const std::string& profile)
{
    if (m_pPreferenceMgr == nullptr) {
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // The scope follows the operating mode, so the management tunnel and the user's tunnel each
    // load their own preferences. The result code is left to the callers, which log it at
    // different levels.
    return m_pPreferenceMgr->loadPreferences(
        "", profile, false,
        isOperatingMode(OperatingMode_MGMT_TUNNEL) ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER);
}

void ClientIfcBase::RefreshPreferences()
{
    // Reloads with the profile already in use. A failure is only logged, because this method has
    // no result to give its caller.
    std::string profile = m_pPreferenceMgr == nullptr ? std::string() : m_pPreferenceMgr->getCurrentProfile();
    long rc = reloadPreferences(profile);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "PreferenceMgr::loadPreferences", rc);
    }
}

bool ClientIfcBase::syncProfileChange(const std::string& profile)
{
    APPLOG_DEBUG('I', "Syncing profile changes");
    long rc = reloadPreferences(profile);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::loadPreferences", rc);
        return false;
    }
    // Called for its effect, not its result: it fills m_pPreferenceInfo from the newly loaded
    // profile, replacing any older edits before savePreferences merges them.
    getPreferences();
    if (!savePreferences()) {
        APPLOG_DEBUG('E', "Save preferences failed.");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Preference-manager callbacks

void ClientIfcBase::OnLoadPreferencesComplete()
{
    // The first load happens inside the constructor, before the parts exist.
    if (m_pEventMgr == nullptr || isOperatingMode(OperatingMode_MGMT_TUNNEL)) {
        return;
    }
    setWMHint(static_cast<WMHint>(4), WMHintReason_None);

    // Held across both the test of the flag and its setting below, so two loads completing
    // together can't both inform the agent.
    CManualLockGuard guard(*m_pEnrollmentLock);
    if (m_bAutoEnrollInformed || m_pConnectMgr == nullptr || m_pSCEPIfc == nullptr) {
        return;
    }
    if (m_pEventMgr->isShutdown() || m_pAgentIfc == nullptr) {
        CAppLog::LogDebugMessage("getCurrentState", __FILE__, __LINE__, 'W', "API service not ready");
        return;
    }
    // The agent is told only while a tunnel is up and the connection manager asks for enrollment.
    // Otherwise the flag stays clear and a later load checks again.
    if (getCurrentState() != VPNSTATE_CONNECTED || !m_pConnectMgr->ShouldAutoSCEPEnroll(true)) {
        return;
    }
    APPLOG_DEBUG('I', "Informing Agent legacy auto SCEP should be performed");
    long rc = m_pSCEPIfc->InformAgentLegacyRequest(m_pConnectMgr->getConnectHost());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPIfc::InformatAgentManualRequest", rc);
        return;
    }
    // Set only after the request went through, so a failed one is tried again at the next load.
    m_bAutoEnrollInformed = true;
}

bool ClientIfcBase::IsPreferenceOverridable(PreferenceId id)
{
    // Overrides belong to the management tunnel's scope. In the user's scope, or without a
    // manager, every preference keeps its loaded value.
    if (m_pPreferenceMgr == nullptr || m_pPreferenceMgr->getTunnelScope() != VPN_TUNNEL_SCOPE_MANAGEMENT) {
        return false;
    }
    return CMgmtTunnelUtil::IsPreferenceOverridable(id);
}

void ClientIfcBase::OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed)
{
    // Cleared first, so that on the early return the caller sees an untouched value and a flag
    // that says so.
    changed = false;
    if (m_pPreferenceMgr == nullptr || m_pPreferenceMgr->getTunnelScope() != VPN_TUNNEL_SCOPE_MANAGEMENT) {
        return;
    }
    CMgmtTunnelUtil::OverridePreferenceValue(id, value, changed);
}

// ---------------------------------------------------------------------------
// Headend-selection hooks

void ClientIfcBase::handleAHSPreferences(unsigned int reason)
{
    std::string value;
    long rc = readPreference(EnableAutomaticServerSelection, value);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreferenceValue", rc,
                               "EnableAutomaticServerSelection");
        return;
    }
    if (value == PreferenceBase::PreferenceEnabled) {
        // Already switched on, so there is nothing to do. This keeps an unrelated preference save
        // from starting another selection.
        if (isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION)) {
            return;
        }
        APPLOG_DEBUG('I', "Automatic server selection is enabled.");
        // The mode is set before startAHS is called, which returns at once without it. If the
        // conditions below don't hold, the mode stays on and a later start can make use of it.
        setOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION);
        uint32_t environment = static_cast<uint32_t>(getCurrentNetEnvState());
        if (m_pEventMgr->isAttached() && getCurrentState() == VPNSTATE_DISCONNECTED &&
            (environment == 32 || environment == 64 || environment == 16)) {
            startAHS(reason, ProxyIfc(static_cast<ProxyType>(0), false));
        }
        return;
    }
    if (!isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION)) {
        return;
    }
    APPLOG_DEBUG('I', "Automatic server selection is disabled.");
    // Must come before getDefaultHostName: with the mode still set, that would return the head of
    // the selected list and not the user's own default.
    unsetOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION);
    deliverActiveHost(getDefaultHostName(), static_cast<ConnectProtocolType>(0), false);
    // Taken only now, after the delivery above, which reaches for the selection lock, the
    // preferences and the event manager on its own.
    CManualLockGuard guard(*m_pSelectionLock);
    m_headendList.clear();
}

bool ClientIfcBase::IsAHSCachingRestricted()
{
    // When the policy can't be read, the answer is false and selection behaves as if caching were
    // allowed.
    if (m_pPreferenceMgr == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getLocalPolicyInfo", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return false;
    }
    LocalQZPolicyInfo policy;
    long rc = m_pPreferenceMgr->getLocalPolicyInfo(policy);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getLocalPolicyInfo", rc);
        return false;
    }
    LocalQZPolicyInfo::CachingFlags flags = policy.RestrictPrefCaching();
    return flags[RestrictPrefCaching_AutomaticServerSelection] || flags[RestrictPrefCaching_All];
}

void ClientIfcBase::startAHS(unsigned int reason, const ProxyIfc& proxy)
{
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('W', "Automatic server selection start received when API service not ready.");
        return;
    }
    if (!isOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION)) {
        return;
    }
    // Starts out true, so profiles that can't be read count the same as profiles without hosts:
    // the mode is switched off and no run starts.
    bool noHosts = true;
    if (ProfileMgrHold profiles = getProfileMgr()) {
        noHosts = profiles->getHosts().empty();
    }
    if (noHosts) {
        unsetOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION);
        APPLOG_DEBUG('E',
                     "No secure gateway is configured in the profiles; automatic server selection is "
                     "switched off.");
        return;
    }
    std::string autoConnect;
    long rc = readPreference(AutoConnectOnStart, autoConnect);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "PreferenceMgr::getPreferenceValue", rc, "AutoConnectOnStart");
        return;
    }
    // Worked out before the selection lock is taken, so the policy read doesn't happen under it.
    const bool restricted = IsAHSCachingRestricted();
    // At launch, a restricted client that won't connect by itself has no use for a result it may
    // not keep, so no run is started.
    if (reason == CHeadendSelection::REASON_PROCESS_LAUNCH && restricted &&
        autoConnect != PreferenceBase::PreferenceEnabled) {
        return;
    }

    // Held to the end of the method: testing the state, marking it running and storing the request
    // form one step, so two callers can't both start a run.
    CManualLockGuard guard(*m_pSelectionLock);
    if (m_ahsState == kSelectionRunning) {
        return;
    }
    if (m_ahsState == kSelectionDone) {
        // A finished result serves a launch, a connection or an unrestricted disconnect. Other
        // reasons, such as a preferences change or a reconnection, go on to a new run.
        if (ReasonConnects(reason) || (reason == CHeadendSelection::REASON_DISCONNECT && !restricted)) {
            APPLOG_DEBUG('I',
                         "Automatic server selection was already performed; the previous one will be used.");
            return;
        }
    } else if (reason == CHeadendSelection::REASON_DISCONNECT && restricted) {
        // Idle, disconnecting and restricted: there is no result to discard and none may be
        // prepared ahead.
        return;
    }
    m_ahsState = kSelectionRunning;
    m_headendList.clear();
    if (restricted) {
        if (ReasonConnects(reason)) {
            // Remembered until the result arrives, when AHSSelectedHost lets autoConnectIfEnabled
            // act on it, provided a host was found.
            m_bAutoConnectAfterSelection = true;
        } else if (reason == CHeadendSelection::REASON_DISCONNECT) {
            // Reached only from the finished state, as the idle case returned above. The list has
            // just been cleared, so going back to idle forgets the restricted result and the next
            // connection selects afresh.
            m_bAutoConnectAfterSelection = false;
            m_ahsState = kSelectionIdle;
            return;
        }
    }
    // The run's overall timer joins the API context's timer list, which
    // takes no lock: the run is built on that context's thread (the IPC
    // thread), woken here through its event.
    if (m_pSelectionStartEvent == nullptr) {
        APPLOG_RETURN_CODE('E', "CHeadendSelection", GLOBAL_ERROR_NOT_INITIALIZED);
        unsetOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION);
        m_ahsState = kSelectionIdle;
        return;
    }
    m_pPendingSelectionProxy.reset();
    m_pPendingSelectionProxy = std::make_unique<ProxyIfc>(proxy);
    m_pendingSelectionReason = reason;
    // The flag, not the event, is what counts as a request. launchHeadendSelection clears it, so a
    // wake-up without a waiting request does nothing.
    m_bSelectionStartPending = true;
    m_pSelectionStartEvent->SetEvent(true);
}

void ClientIfcBase::OnSelectionStartEvent(void* context, int /*data*/)
{
    // The context registered with the event must be the ClientIfcBase object itself, since it is
    // cast back without a check.
    static_cast<ClientIfcBase*>(context)->launchHeadendSelection();
}

void ClientIfcBase::launchHeadendSelection()
{
    std::unique_ptr<ProxyIfc> proxy;
    unsigned int reason = 0;
    std::unique_ptr<ApiThread> previous;
    {
        CManualLockGuard guard(*m_pSelectionLock);
        if (!m_bSelectionStartPending) {
            return;
        }
        m_bSelectionStartPending = false;
        // The request and the old thread are moved out under the lock and dealt with after it.
        // Joining while holding it could block for good on a thread that still needs it.
        proxy = std::move(m_pPendingSelectionProxy);
        reason = m_pendingSelectionReason;
        previous = std::move(m_pHeadendSelectionThread);
    }
    // The previous run delivered its result before the state left 1; its
    // thread is at most finishing its own clean-up.
    if (previous != nullptr) {
        if (previous->isJoinable()) {
            previous->join();
        }
        previous.reset();
    }

    long rc = 0;
    auto run = std::make_unique<CHeadendSelection>(static_cast<IHeadendSelectionOwner*>(this), getDefaultHostName(),
                                                   reason, rc);
    // The constructor reports failure through rc. Both the mode and the running state are undone,
    // or startAHS would refuse every later start.
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CHeadendSelection", rc);
        run.reset();
        proxy.reset();
        unsetOperatingMode(OperatingMode_AUTO_HEADEND_SELECTION);
        CManualLockGuard guard(*m_pSelectionLock);
        m_ahsState = kSelectionIdle;
        return;
    }
    // Before the thread starts: the probe stage reads it without a lock.
    // The run takes the proxy over.
    run->SetProxy(proxy.release());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    run->SetStopRequest(stop);
    // From its start the run deletes itself when it ends.
    auto thread = std::make_unique<ApiThread>(run.release());
    // Ownership moves into the member below, so this plain pointer is kept to start the thread
    // afterwards.
    ApiThread* started = thread.get();
    // Requests are replaced on this thread too, so none slips in between;
    // read before the selection lock, a leaf.
    const uint64_t requestId = m_pAgentIfc->hostSelectionRequestId();
    {
        CManualLockGuard guard(*m_pSelectionLock);
        // Thread, stop flag and request number are all in place before the start, because the
        // result may come in quickly and reads the number.
        m_pHeadendSelectionThread = std::move(thread);
        m_selectionStop = stop;
        m_selectionRequestId = requestId;
    }
    started->start();

    // The placeholder stands as the active host while the run searches; displayAHSPrompt(true)
    // later replaces it with the host found.
    deliverActiveHost(kAutomaticSelection, static_cast<ConnectProtocolType>(0), false);
    displayAHSPrompt(false);
}

void ClientIfcBase::stopHeadendSelection()
{
    std::unique_ptr<ApiThread> thread;
    {
        CManualLockGuard guard(*m_pSelectionLock);
        // Taking the thread out of the member means that one caller joins it, and a second call
        // finds nothing left to wait for.
        thread = std::move(m_pHeadendSelectionThread);
        // The run and its probes end within about a second of this, so the
        // join below does not wait out a probe target that trickles.
        if (m_selectionStop) {
            m_selectionStop->store(true);
            m_selectionStop.reset();
        }
        // A start the IPC thread never picked up will not run any more.
        if (m_bSelectionStartPending) {
            m_bSelectionStartPending = false;
            // No run exists yet that could report a result, so the running state has to be undone
            // here.
            m_ahsState = kSelectionIdle;
        }
        m_pPendingSelectionProxy.reset();
    }
    // Not under the selection lock: the run's result takes it.
    if (thread != nullptr) {
        if (thread->isJoinable()) {
            thread->join();
        }
        thread.reset();
    }
}

void ClientIfcBase::AHSSelectedHost(unsigned int reason, const std::vector<std::string>& hosts, long rc,
                                    const std::string& realm, const std::string& proxyServer)
{
    // Keeps a late result from adding hosts or prompts once the state has been reset.
    if (getAHSState() != kSelectionRunning) {
        APPLOG_DEBUG('W', "Automatic server selection result received while no selection was running.");
        return;
    }
    if (rc == HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED) {
        ProxyIfc proxy(static_cast<ProxyType>(0), false);
        proxy.setProxyRealm(realm);
        // The screen names the proxy that asked: its answer goes there alone.
        // An IPv6 proxy keeps its port: without it, the credentials would
        // be bound to the default port and fail closed at the one that asked.
        std::string host;
        std::string port;
        ProxyIfc::SplitHostData(proxyServer, host, port);
        proxy.setProxyHost(host);
        proxy.setProxyPort(port);
        // Idle before the screen is up: its answer starts the next run,
        // which a selection still marked running would refuse.
        setAHSState(kSelectionIdle);
        showSelectionProxyScreen(proxy);
        return;
    }

    // The names, and the first one's address for a selection that answers
    // a request, copied under the hold: the client is called below.
    std::vector<std::string> names;
    std::string firstAddress;
    if (ProfileMgrHold profiles = getProfileMgr()) {
        for (const std::string& host : hosts) {
            if (!host.empty()) {
                names.push_back(profiles->GetHostNameFromAddress(host, static_cast<ConnectProtocolType>(0)));
            }
        }
        // Only a result that answers a host request uses this address; with no names it stays
        // empty, and the empty answer is passed on.
        if (!names.empty()) {
            firstAddress = profiles->getHostProfile(names.front()).getHostAddress();
        }
    }
    {
        CManualLockGuard guard(*m_pSelectionLock);
        // Appended in the order the run ranked them, since getDefaultHostName and displayAHSPrompt
        // take the front. startAHS emptied the list before the run.
        m_headendList.insert(m_headendList.end(), names.begin(), names.end());
    }
    if (names.empty()) {
        APPLOG_DEBUG('E', "Automatic server selection selected no host.");
    } else {
        APPLOG_DEBUG('I', "Automatic server selection selected %s", names.front().c_str());
    }
    // This code reports new cache entries and not a failure, so the method saves them and carries
    // on with the hosts.
    if (rc == HEADENDSELECTION_ERROR_ADDED_TO_CACHE) {
        APPLOG_DEBUG('I', "Saving the automatic server selection cache to the preferences.");
        m_pAgentIfc->saveGlobalPreferences();
    }
    // Has to follow the insertion above, because the finished prompt shows and delivers the head
    // of the list.
    displayAHSPrompt(true);

    if (ReasonConnects(reason) || reason == CHeadendSelection::REASON_DISCONNECT) {
        {
            CManualLockGuard guard(*m_pSelectionLock);
            // Without a host there is nothing to connect to, so the wish to connect is dropped; it
            // is never switched on here.
            m_bAutoConnectAfterSelection = m_bAutoConnectAfterSelection && !names.empty();
        }
        if (!autoConnectIfEnabled(false)) {
            APPLOG_DEBUG('E', "autoConnectIfEnabled() failed");
        }
        // The wish holds for one selection only; left set, it would carry over into the next one.
        setAutoConnectPostAHS(false);
    } else {
        // This path marks the selection done by itself, before it answers, so the call at the end
        // of this method is skipped.
        answerHostSelection(firstAddress);
        return;
    }
    setAHSState(kSelectionDone);
}

// The results thread. The answer goes to the request the run was launched
// for; when a newer request replaced it, that one gets a run of its own
// once this one is done.
void ClientIfcBase::answerHostSelection(const std::string& address)
{
    uint64_t requestId = 0;
    {
        CManualLockGuard guard(*m_pSelectionLock);
        // Copied out so that the selection lock is free before the agent is called.
        requestId = m_selectionRequestId;
    }
    // Done before the answer: a request that comes after the answer starts
    // its own run, and one that came before is reported by the answer.
    setAHSState(kSelectionDone);
    const bool newerWaits = m_pAgentIfc->setHostSelection(address, requestId);
    if (newerWaits) {
        // The state is done and a reconnection is not a reason to reuse a result, so this gets
        // past startAHS's checks and begins a new run for the waiting request.
        startAHS(CHeadendSelection::REASON_RECONNECTION, ProxyIfc(Proxy_Basic, false));
    }
}

void ClientIfcBase::deliverActiveHost(const std::string& host, ConnectProtocolType protocol,
                                      bool hostIsProfileName)
{
    if (m_pEventMgr->isShutdown()) {
        APPLOG_DEBUG('W', "Received when API service not ready.");
        return;
    }
    // Read before anything changes, so that the comparison further down sees the old default and
    // can tell whether the host is new.
    std::string defaultHost;
    if (isOperatingMode(OperatingMode_MGMT_TUNNEL)) {
        defaultHost = getMgmtTunnelHostname();
    } else {
        if (PreferenceFileHold user = getUserPreferences()) {
            defaultHost = user->getDefaultHostName();
        }
    }
    std::string active = host;
    // A caller that already has a profile name skips the lookup; otherwise the address is turned
    // into its profile name, which is the form that is stored and shown.
    if (!hostIsProfileName) {
        if (ProfileMgrHold profiles = getProfileMgr()) {
            active = profiles->GetHostNameFromAddress(host, protocol);
        }
    }
    // The client learns of the host in any case. The steps after the next check reach into the
    // connection and stored preferences, and need an active tunnel plus either full capabilities
    // or the management agent's connection.
    m_pEventMgr->setActiveHost(active);

    if (!m_pAgentIfc->isTunnelActive() || !(hasFullCapabilities() || m_pAgentIfc->isMgmtAgentConnection())) {
        return;
    }
    connectMgrChecked()->SetConnectHost(active);
    // A standalone connection keeps its host to itself: no default is stored and no preferences
    // are reloaded for it.
    if (isStandaloneConnection()) {
        return;
    }
    if (active != defaultHost) {
        setDefaultHost(active);
        // A new hold, as setDefaultHost took and released its own. It ends before the state
        // message is built and sent.
        if (PreferenceFileHold user = getUserPreferences()) {
            long rc = user->storeAutomaticPreferences();
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "UserPreferences::storeAutomaticPreferences", rc);
            }
        }
        MsgWithArg message;
        getStateMessage(getCurrentState(), static_cast<VPNState>(0xFFFFFFFF), static_cast<VPNSubState>(0),
                        getCurrentNetEnvState(), message);
        notice(message, MsgType_Info, false, false, true, false);
    }
    if (m_pPreferenceMgr != nullptr) {
        long rc = m_pPreferenceMgr->loadPreferencesForHost(host, isOperatingMode(OperatingMode_MGMT_TUNNEL)
                                                                     ? VPN_TUNNEL_SCOPE_MANAGEMENT
                                                                     : VPN_TUNNEL_SCOPE_USER);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "PreferenceMgr::loadPreferencesForHost", rc);
        }
    }
    CScriptingMgr* scripting = CScriptingMgr::acquireInstance();
    if (scripting == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
    } else if (scripting->IsInvokedBySBL()) {
        scripting->PreferencesReloaded();
    }
    refreshOperatingModeForCurrentNetStates();
    // Pairs with acquireInstance above and must run on each path that got an instance, including
    // those where PreferencesReloaded wasn't called.
    if (scripting != nullptr) {
        CScriptingMgr::releaseInstance(scripting);
    }
}

void ClientIfcBase::displayAHSPrompt(bool done)
{
    UITranslator translator;
    ConnectPromptInfo screen("");
    screen.addPromptEntry(new PromptEntry("AHSStatus", "", Prompt_Header));
    if (!done) {
        screen.setMessage("Searching for optimal server. Please wait...");
        screen.setActivity(2);
    } else {
        // getDefaultHostName gives the head of the list here as long as the mode is on; if the
        // selection found nothing, it falls back to the stored default or the first profile host.
        notice("Automatically selected server: " + getDefaultHostName(), MsgType_Info, false, false, false,
               false);
        screen.setMessage(static_cast<uint32_t>(getCurrentNetType()) == 0 ? "On a trusted network."
                                                                          : "Ready to connect.");
        screen.setActivity(1);
        std::string first;
        {
            // The head is copied in a block of its own, so that deliverActiveHost runs without the
            // selection lock. It stays empty if no host was selected.
            CManualLockGuard guard(*m_pSelectionLock);
            if (!m_headendList.empty()) {
                first = m_headendList.front();
            }
        }
        deliverActiveHost(first, static_cast<ConnectProtocolType>(0), false);
    }
    screen.setSubmitButtonName(translator.translate(UITranslator::Connect));
    screen.setConnectPromptType(static_cast<ConnectPromptType>(4));
    setUserPrompt(screen);
}

std::vector<std::string> ClientIfcBase::getAHSHostList()
{
    CManualLockGuard guard(*m_pSelectionLock);
    // Returns a copy, so the caller can go through it while a new run clears or fills the member.
    return m_headendList;
}

unsigned int ClientIfcBase::getAHSState()
{
    CManualLockGuard guard(*m_pSelectionLock);
    return m_ahsState;
}

void ClientIfcBase::setAHSState(unsigned int state)
{
    // Takes the selection lock itself, so it is for callers that don't hold it. Code already under
    // the lock, such as startAHS, writes the field directly.
    CManualLockGuard guard(*m_pSelectionLock);
    m_ahsState = state;
}

// True once a result has been handled, even one with no hosts; a run still going or given up
// counts as not having run.
bool ClientIfcBase::isAHSHasRun() { return getAHSState() == kSelectionDone; }

bool ClientIfcBase::isAutoConnectPostAHS()
{
    CManualLockGuard guard(*m_pSelectionLock);
    return m_bAutoConnectAfterSelection;
}

void ClientIfcBase::setAutoConnectPostAHS(bool autoConnect)
{
    CManualLockGuard guard(*m_pSelectionLock);
    m_bAutoConnectAfterSelection = autoConnect;
}
